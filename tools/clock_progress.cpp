// The moments of a run on the clock as the progress line reads them.
#include "tools/clock_progress.h"

#include "platform/engine/tick_text.h"
#include "platform/engine/time_base.h"

#include <algorithm>
#include <cmath>

namespace vt {

// Forwards the loop's moments to the wrapped pacer and notes on the way what an estimate of the
// time left needs. blockBegun raises the latest final tick over the blocks, before records the
// clock reading of the loop's start once, and secondsLeft combines the two. They share atomics
// instead of a lock, so the reader does not hold up the loop.
ClockProgress::ClockProgress(vh::MomentPacer& loop, vh::LoopClock& clock, double scale)
    : loop_(loop), clock_(clock), scale_(scale) {}

void ClockProgress::begin(std::size_t blocks, std::int64_t moments) {
    loop_.begin(blocks, moments);
}

vh::PaceDecision ClockProgress::before(std::int64_t tick, std::optional<std::int64_t> next) {
    const vh::PaceDecision decision = loop_.before(tick, next);
    if (!started_.load(std::memory_order_relaxed) && decision.wall >= 0) {
        // Once: the loop's start, as the wall time of moment 0 tells it.
        start_.store(clock_.now() - decision.wall, std::memory_order_relaxed);
        // Stored after start_, with release: a reader whose acquire load sees true also sees the
        // start.
        started_.store(true, std::memory_order_release);
    }
    return decision;
}

void ClockProgress::blockBegun(const vh::BoardOutputBlock& block) {
    // The first step falls on the offset itself: 5 steps of 0.1 from 0.05 end at 0.45, not 0.55.
    const double steps = static_cast<double>(std::max<std::int64_t>(block.steps - 1, 0));
    // An infinite period times zero steps would be NaN, so the offset alone counts.
    const double last =
        std::isfinite(block.period) ? block.offset + steps * block.period : block.offset;
    const std::int64_t ticks = vh::ticksOf(last);
    lastTick_.store(std::max(lastTick_.load(std::memory_order_relaxed), ticks),
                    std::memory_order_relaxed);
}

std::optional<double> ClockProgress::secondsLeft() {
    const std::int64_t last = lastTick_.load(std::memory_order_relaxed);
    if (!started_.load(std::memory_order_acquire) || last < 0) {
        return std::nullopt;
    }
    const double end = static_cast<double>(last) * scale_; // ns from the loop's start
    const double elapsed =
        static_cast<double>(clock_.now() - start_.load(std::memory_order_relaxed));
    // A run behind its deadline shows 0, not a negative time.
    return std::max(0.0, (end - elapsed) / static_cast<double>(vh::kTicksPerSecond));
}

} // namespace vt
