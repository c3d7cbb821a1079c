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
    explicit RecordBlocks(const void* record);
    ~RecordBlocks();
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;

    const void* record;
    std::vector<Kept> kept;
    bool booksOwn = false; // made by a call given only the address
};

// A module call: opened by the block host before it enters the module and
// closed when the call returns, normally or by ModuleError. Closing looks at
// the guard words of the blocks the call made and of those made by earlier
// calls on the same record (`context`: the block record of a method call,
// null for none; or its RecordBlocks), then reclaims the call's
// non-persistent blocks and the temporaries that were neither returned nor
// destroyed. `keep` lists arrays the module returned (plhs).
void beginCall(const std::string& name, const void* context = nullptr);
void beginCall(const std::string& name, RecordBlocks& record);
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
