// The inside of the books (platform/mx/books.h), shared by the array library
// and the module operations. Not for use outside libvelqomx.
#ifndef VELQO_PLATFORM_HOST_STATE_H
#define VELQO_PLATFORM_HOST_STATE_H

#include "platform/mx/allocator.h"
#include "platform/mx/array_type.h"
#include "platform/mx/books.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELQO_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQO_POOL_POISON 1
#endif
#endif
#ifdef VELQO_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace vh::detail {

// The books' nodes come from a free list of their own: every array and block
// passes through several tables, and a heap allocation for each entry was
// most of what a host call cost. A node on the list is poisoned, so that a
// read of one after its erase still shows under the address sanitizer; the
// list itself is kept outside the nodes, where the leak checker finds them.
template <typename T> struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <typename U> PoolAllocator(const PoolAllocator<U>&) {}

    T* allocate(std::size_t n) {
        std::vector<void*>& list = freeList();
        if (n != 1 || list.empty()) {
            return static_cast<T*>(::operator new(n * sizeof(T)));
        }
        void* node = list.back();
        list.pop_back();
#ifdef VELQO_POOL_POISON
        ASAN_UNPOISON_MEMORY_REGION(node, sizeof(T));
#endif
        return static_cast<T*>(node);
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        try {
            freeList().push_back(p);
        } catch (const std::bad_alloc&) {
            ::operator delete(p); // no room to keep it: given back instead
            return;
        }
#ifdef VELQO_POOL_POISON
        ASAN_POISON_MEMORY_REGION(p, sizeof(T));
#endif
    }
    template <typename U> bool operator==(const PoolAllocator<U>&) const {
        return true;
    }

  private:
    // Never given back: the books live as long as the program.
    static std::vector<void*>& freeList() {
        static auto* list = new std::vector<void*>;
        return *list;
    }
};

template <typename K, typename V>
using PoolMap =
    std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, PoolAllocator<std::pair<const K, V>>>;
template <typename K>
using PoolSet = std::unordered_set<K, std::hash<K>, std::equal_to<K>, PoolAllocator<K>>;

struct ArrayEntry {
    std::uint64_t call = 0;      // serial of the call it was made in; 0 outside
    bool handedToModule = false; // counted in arraysCreated
};

struct BlockEntry {
    std::size_t size = 0;
    std::uint64_t call = 0; // 0: made outside a call, never reclaimed
    bool persistent = false;
    RecordBlocks* record = nullptr; // of the call that made it, if it had one
};

enum class BlockFate { Freed, Reclaimed };

struct HostState {
    Allocator allocator;

    PoolMap<const HostArray*, ArrayEntry> arrays; // live ones
    // Destroyed arrays are kept (emptied) for a while so that their addresses are
    // not reused: a second destroy is then told apart from a destroy of a new array.
    PoolSet<const HostArray*> destroyed;
    std::deque<HostArray*> destroyedOrder;
    PoolSet<HostArray*> callTemps; // made during the open call

    PoolMap<void*, BlockEntry> blocks; // live mxCalloc blocks
    // Blocks made during the open call, so that closing it looks at these only
    // and not at every persistent block of every block instance.
    std::vector<void*> callBlocks;
    // The records' blocks by the record's address, for a call given only
    // that; the block host's calls bring their own.
    PoolMap<const void*, RecordBlocks*> records;
    // Freed or reclaimed blocks, held back for the same reason.
    PoolMap<const void*, BlockFate> goneBlocks;
    std::deque<std::pair<void*, std::size_t>> goneOrder;
    std::size_t goneBytes = 0;

    int depth = 0;            // open calls; more than 1 only after a breach
    std::uint64_t serial = 0; // serial of the last call opened
    // The open call's name: the caller's own, or this copy of it.
    const std::string* callName = &callNameCopy;
    std::string callNameCopy;
    RecordBlocks* record = nullptr; // the open call's record, if it has one
};

// Never destroyed, so that host arrays held by other statics can be released
// during exit.
HostState& state();

// Records a contract breach, naming the operation and the current call.
void violation(const std::string& operation, const std::string& what);

// Counts an entry the books take during a call; throws std::bad_alloc at the
// one the exhaustion plan names.
void growBooks();

// Lets a block of `size` bytes go, freed or reclaimed: scribbled over and its
// address held back for a while, so that a later use of it is told.
void letGo(void* block, const BlockEntry& entry, BlockFate fate);
// A breach when the module wrote outside `block`, told by `operation`.
void checkGuards(const char* operation, void* block, std::size_t size);
// Drops `block` from the blocks kept for `record` (null: none).
void forgetRecord(void* block, RecordBlocks* record);

// Takes a new array into the books: a temporary of the open call, else the host's.
HostArray* track(HostArray* array);
// Destroys an array and its fields for good (no ownership checks).
void retire(HostArray* array);
bool isDestroyed(const HostArray* array);
// The same for a handle known to point at an array (kept, or still live):
// reads its mark instead of looking it up.
inline bool isRetired(const HostArray* array) {
    return array->destroyed;
}

} // namespace vh::detail

#endif
