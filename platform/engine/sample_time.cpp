// The host's check of a declared sample time.
#include "platform/engine/sample_time.h"

#include "platform/engine/tick_text.h"
#include "platform/engine/time_base.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vh {

namespace {

// Decides whether a declared period and offset can be scheduled, and renders the pair as a literal
// for messages. The special periods and malformed reals are sorted out first, in seconds; only a
// finite positive period with an offset below it goes on to be converted to ticks and tested for
// range. Each refusal carries its reason, and an accepted pair carries the ticks.
constexpr double kInheritedPeriod = -1;
constexpr double kContinuousPeriod = 0;
constexpr std::int64_t kLastTick = std::numeric_limits<std::int64_t>::max();

// A real as the reports write it (formatReal's rendering), without the host's
// array library: the Octave host makes this check too.
std::string realText(double value) {
    // The two non-finite cases come first because to_chars would write them in lower case, as nan
    // and inf.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Inf" : "Inf";
    }
    char text[32];
    // Gives the shortest text that reads back as the same double, at most 24 characters, so the
    // buffer always suffices. No terminator is written, hence the end pointer.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

SampleTimeCheck refused(std::string why) {
    return SampleTimeCheck{false, SampleKind::Discrete, std::move(why), 1, 0};
}

// Refuses a period or offset that the tick count cannot hold.
SampleTimeCheck checkTicks(double period, double offset, std::int64_t steps) {
    const double tick = 1.0 / static_cast<double>(kTicksPerSecond);
    // Compared in seconds, before rounding: 0.6 ns would otherwise round up to a whole tick and
    // pass.
    if (period < tick) {
        return refused("the period must be at least 1 ns, the engine's time base");
    }
    // Saturated: no period of whole ticks converts to the last tick count.
    const std::int64_t periodTick = ticksOf(period);
    if (periodTick == kLastTick) {
        return refused("the period does not fit the engine's time base: at most 2^63 - 1 ns "
                       "(about 292 years)");
    }
    const std::int64_t offsetTick = ticksOf(offset);
    // Reals that differ can still round to one tick: period 0.01 with offset 0.0099999999 gives
    // 10000000 ticks for both.
    if (offsetTick >= periodTick) {
        return refused("the offset must be below the period by at least 1 ns, the engine's "
                       "time base");
    }
    // Dividing keeps the test itself from overflowing, and steps > 0 guards the division. With 10
    // steps and offset 0, the longest period is 922337203685477580 ticks.
    if (steps > 0 && periodTick > (kLastTick - offsetTick) / steps) {
        return refused(std::to_string(steps) + (steps == 1 ? " step" : " steps") + " of " +
                       realText(period) +
                       " s end beyond the engine's last moment, 2^63 - 1 ns (about 292 years)");
    }
    return SampleTimeCheck{true, SampleKind::Discrete, "", std::max<std::int64_t>(1, periodTick),
                           offsetTick};
}

} // namespace

SampleTimeCheck checkSampleTime(double period, double offset, std::int64_t steps) {
    // NaN fails every equality and ordering test below, so it gets its own message here.
    if (std::isnan(period)) {
        return refused("the period is not a number");
    }
    if (period == kInheritedPeriod) {
        return refused("an inherited sample time (-1) takes its rate from a driving block, and "
                       "a model here connects none: give the period in seconds");
    }
    if (period == kContinuousPeriod) {
        return refused("a continuous sample time (0) needs a solver, and this host runs discrete "
                       "steps only: give the period in seconds");
    }
    if (period == std::numeric_limits<double>::infinity()) {
        // A NaN offset also compares unequal to 0 and is refused.
        if (offset != 0) {
            return refused("a constant sample time (Inf) takes offset 0");
        }
        return SampleTimeCheck{true, SampleKind::Constant, "", 1, 0};
    }
    if (!(period > 0) || std::isinf(period)) {
        return refused("the period must be a positive number of seconds");
    }
    if (!std::isfinite(offset)) {
        return refused("the offset must be a finite number of seconds");
    }
    if (!(offset >= 0 && offset < period)) {
        return refused("the offset must be at least 0 and below the period");
    }
    return checkTicks(period, offset, steps);
}

std::string sampleTimeText(double period, double offset) {
    // An offset of NaN takes the bracketed form, so refused values can be shown too.
    if (offset == 0) {
        return realText(period);
    }
    return "[" + realText(period) + " " + realText(offset) + "]";
}

} // namespace vh
