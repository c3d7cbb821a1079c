// What the stand-in host's allocator counts and refuses, as plain records that
// its books keep and the block host and tests read.
#ifndef VELQO_PLATFORM_ALLOCATOR_H
#define VELQO_PLATFORM_ALLOCATOR_H

#include "platform/mx/refusal_plan.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vh {

// What the allocator counted. Counters only grow; compare two snapshots.
struct MemoryCounts {
    std::int64_t callocs = 0;        // blocks handed out by mxCalloc
    std::int64_t callocsRefused = 0; // mxCalloc calls answered with null
    std::int64_t madePersistent = 0;
    std::int64_t freed = 0;           // blocks given back with mxFree
    std::int64_t blocksReclaimed = 0; // non-persistent blocks reclaimed at call end
    std::int64_t arraysCreated = 0;   // by the module: mxCreate* during a call
    std::int64_t arraysDestroyed = 0; // by the module: mxDestroyArray
    std::int64_t arraysReclaimed = 0; // temporaries left at call end
    std::int64_t livePersistentBlocks = 0;
};

struct Allocator {
    MemoryCounts counts;
    // Contract breaches, each naming the operation and the call it happened in:
    // double free, free of an unknown block, destroy of an array of the host's...
    std::vector<std::string> violations;
    RefusalPlan callocs; // mxCalloc requests answered with null
    RefusalPlan arrays;  // mxCreate* requests answered with null
    void setCallocRefusals(std::vector<std::int64_t> positions) {
        callocs.plan(std::move(positions));
    }
    void setArrayRefusals(std::vector<std::int64_t> positions) {
        arrays.plan(std::move(positions));
    }
    // A test's way to exhaust the host's own memory: the Nth entry the books
    // take during a module call (an array made, an mxCalloc block), counted
    // from 1 at the next, throws std::bad_alloc as books that cannot grow do.
    // 0: never. Unlike a refusal, this is the host's failure, not the module's.
    RefusalPlan bookEntries;
    void setBookExhaustion(std::int64_t position) {
        bookEntries.plan(position > 0 ? std::vector<std::int64_t>{position}
                                      : std::vector<std::int64_t>{});
    }
};

} // namespace vh

#endif
