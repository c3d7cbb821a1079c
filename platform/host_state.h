// The services library's own state, shared by its array helpers and the module
// operations. Not for use outside libvelqomx.
#ifndef VELQO_PLATFORM_HOST_STATE_H
#define VELQO_PLATFORM_HOST_STATE_H

#include "platform/host_array.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vh::detail {

struct ArrayEntry {
    std::uint64_t call = 0;      // serial of the call it was made in; 0 outside
    bool handedToModule = false; // counted in arraysCreated
};

struct BlockEntry {
    std::size_t size = 0;
    std::uint64_t call = 0; // 0: made outside a call, never reclaimed
    bool persistent = false;
};

enum class BlockFate { Freed, Reclaimed };

struct HostState {
    Allocator allocator;

    std::unordered_map<const HostArray*, ArrayEntry> arrays; // live ones
    // Destroyed arrays are kept (emptied) for a while so that their addresses are
    // not reused: a second destroy is then told apart from a destroy of a new array.
    std::unordered_set<const HostArray*> destroyed;
    std::deque<HostArray*> destroyedOrder;
    std::unordered_set<HostArray*> callTemps; // made during the open call

    std::unordered_map<void*, BlockEntry> blocks; // live mxCalloc blocks
    // Blocks made during the open call, so that closing it looks at these only
    // and not at every persistent block of every block instance.
    std::vector<void*> callBlocks;
    // Freed or reclaimed blocks, held back for the same reason.
    std::unordered_map<const void*, BlockFate> goneBlocks;
    std::deque<std::pair<void*, std::size_t>> goneOrder;
    std::size_t goneBytes = 0;

    int depth = 0;            // open calls; more than 1 only after a breach
    std::uint64_t serial = 0; // serial of the last call opened
    std::string callName;
};

// Never destroyed, so that host arrays held by other statics can be released
// during exit.
HostState& state();

// Records a contract breach, naming the operation and the current call.
void violation(const std::string& operation, const std::string& what);
std::string pointerText(const void* pointer);

// Counts an entry the books take during a call; throws std::bad_alloc at the
// one the exhaustion plan names.
void growBooks();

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
