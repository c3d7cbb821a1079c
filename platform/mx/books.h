// The books of the stand-in host's allocator: which arrays and blocks are
// live, whose they are, and the module call they belong to. What the block
// host and tests may ask of them; their inside is platform/mx/host_state.h.
#ifndef VELQO_PLATFORM_BOOKS_H
#define VELQO_PLATFORM_BOOKS_H

#include "host/host_types.h"
#include "platform/mx/allocator.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vh {

Allocator& allocator();

// The live mxCalloc blocks that calls on one block record made, kept by the
// host beside the record, so that a call on it finds them without a look-up.
// Registered under the record's address: a call given only that address
// finds the same blocks. The books fill it; a block still live when it goes
// is no record's from then on.
struct RecordBlocks {
    struct Kept {
        void* block;
        std::size_t size;
    };
    // The first few in the record's own storage, so that a call's start reads
    // their addresses from lines it has at hand, not from another allocation.
    class List {
      public:
        List() = default;
        List(const List&) = delete;
        List& operator=(const List&) = delete;
        const Kept* begin() const { return data_; }
        const Kept* end() const { return data_ + size_; }
        Kept* begin() { return data_; }
        Kept* end() { return data_ + size_; }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Kept& back() { return data_[size_ - 1]; }
        void push_back(const Kept& kept); // throws std::bad_alloc past the few
        void pop_back();
        void clear();

      private:
        // The module keeps three blocks on a record; with these, a cache line.
        static constexpr std::size_t kFew = 3;
        Kept* data_ = few_;
        std::size_t size_ = 0;
        Kept few_[kFew] = {};
        std::vector<Kept> more_; // all of them, once they are more than the few
    };

    explicit RecordBlocks(const void* record);
    ~RecordBlocks();
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;

    List kept; // first: the line a call reads
    const void* record;
    bool booksOwn = false; // made by a call given only the address
};

// A module call: opened by the block host before it enters the module and
// closed when the call returns, normally or by ModuleError. Closing looks at
// the guard words of the blocks the call made and of those made by earlier
// calls on the same record (`context`: the block record of a method call,
// null for none; or its RecordBlocks), then reclaims the call's
// non-persistent blocks and the temporaries that were neither returned nor
// destroyed. `keep` lists arrays the module returned (plhs). With a record's
// blocks, `name` must outlive the call: the books keep it by reference, as a
// run's every step opens a call.
void beginCall(const std::string& name, const void* context = nullptr);
void beginCall(const std::string& name, RecordBlocks& record);
void beginCall(std::string&& name, RecordBlocks& record) = delete; // a temporary would dangle
void endCall(const std::vector<HostArray*>& keep);
bool inCall();

// True for an array in the books that has not been destroyed.
bool isLiveArray(const HostArray* array);
// How many arrays and mxCalloc blocks the books hold now, for a run that
// checks it gave back all it took.
std::size_t liveArrayCount();
std::size_t liveBlockCount();

} // namespace vh

#endif
