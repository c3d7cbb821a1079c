// The first wait of more than a day, noted on the loop's path, told off it.
#include "tools/long_wait.h"

#include "platform/engine/tick_text.h"

#include <cstdio>

namespace vt {

vh::PaceDecision LongWaitWatch::before(std::int64_t tick, std::optional<std::int64_t> next) {
    if (!noted_ && next) {
        // The ticks' difference, not the scaled wall time: no overflow.
        if (waitSeconds(*next - tick) > kLongWaitSeconds) {
            noted_ = true;
            fromTick_.store(tick, std::memory_order_relaxed);
            gap_.store(*next - tick, std::memory_order_release);
        }
    }
    return loop_.before(tick, next);
}

std::string LongWaitWatch::takeWarning() {
    const std::int64_t gap = gap_.load(std::memory_order_acquire);
    if (gap == 0 || warned_.exchange(true)) {
        return "";
    }
    const double wait = waitSeconds(gap);
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.3g s (%.3g days)", wait, wait / kLongWaitSeconds);
    return std::string("warning: the moment after ") +
           vh::ticksText(fromTick_.load(std::memory_order_relaxed)) + " s lies " + figures +
           " away on the clock at this --realtime-scale";
}

} // namespace vt
