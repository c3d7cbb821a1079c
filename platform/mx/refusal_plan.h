// Which requests of one kind a host answers as if out of memory: the tests'
// and the fuzzer's way to make the allocator, the books or a block host's
// service refuse a chosen request.
#ifndef VELQO_PLATFORM_REFUSAL_PLAN_H
#define VELQO_PLATFORM_REFUSAL_PLAN_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vh {

// Request positions to refuse, counted from 1 at the first request since the
// plan was set; e.g. {1} refuses the very next one, {2} the one after it.
struct RefusalPlan {
    std::vector<std::int64_t> positions;
    std::int64_t requests = 0; // counted so far

    // Starts counting again with new positions.
    void plan(std::vector<std::int64_t> refused) {
        positions = std::move(refused);
        requests = 0;
    }
    // Counts a request; true when it is to be refused.
    bool refuseNext() {
        ++requests;
        return !positions.empty() &&
               std::find(positions.begin(), positions.end(), requests) != positions.end();
    }
};

} // namespace vh

#endif
