// What the host makes of the sample time a block declares at flag 101, before
// any step: a real host refuses what it cannot schedule, and so does this one.
//
// A discrete [period offset] needs a finite period of at least one tick of the
// engine's time base, an offset in [0, period), and a last moment (offset +
// steps x period) that a signed 64-bit tick count holds. Of the platform's
// special periods, Inf (constant, offset 0) runs: its outputs are computed
// once, so the block gets one outputs call. -1 (inherited) and 0 (continuous)
// are refused: a model here connects no driving block to inherit from, and the
// engine steps discrete blocks only, with no solver.
#ifndef VELQO_PLATFORM_SAMPLE_TIME_H
#define VELQO_PLATFORM_SAMPLE_TIME_H

#include <cstdint>
#include <string>

namespace vh {

enum class SampleKind {
    Discrete,
    Constant, // one outputs call, at the offset
};

struct SampleTimeCheck {
    bool ok = false;
    SampleKind kind = SampleKind::Discrete;
    std::string why; // when refused: what is wrong, for "SampleTime <value>: <why>"
    // When run: the period and offset in whole ticks of the time base, the
    // nearest to those declared; what the engine schedules. A constant
    // block's one call is at tick 0, its period one tick.
    std::int64_t periodTicks = 1;
    std::int64_t offsetTicks = 0;
};

// `steps` is the block's planned count of outputs calls.
SampleTimeCheck checkSampleTime(double period, double offset, std::int64_t steps);

// "0.01", or "[0.01 0.005]" with an offset: the declared values as a literal.
std::string sampleTimeText(double period, double offset);

} // namespace vh

#endif
