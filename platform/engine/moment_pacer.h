// What the engine asks before each moment of a run, so that something other
// than the engine can put the moments on a clock (the real-time loop) while
// the engine keeps their order and their calls.
#ifndef VELQO_PLATFORM_MOMENT_PACER_H
#define VELQO_PLATFORM_MOMENT_PACER_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vh {

enum class Pace {
    Run,  // make the moment's calls now
    Skip, // leave the moment out: its calls are not made
    Stop, // end the run here, as an interruption does, with every cleanup
};

struct PaceDecision {
    Pace pace = Pace::Run;
    std::int64_t wall = -1; // ns from the loop's start at which the calls start; -1 none
};

enum class TimedCall {
    Outputs, // the block's outputs call
    Board,   // the simulated board's work on what the call left
};

class MomentPacer {
  public:
    virtual ~MomentPacer() = default;
    // Once, before the first moment and outside the loop, so that it may
    // allocate: the number of blocks and at most how many moments will come.
    virtual void begin(std::size_t blocks, std::int64_t moments) = 0;
    // Before the moment at `tick`; `next` is the following moment's tick, none
    // for the last. Called on the loop's path: no allocation, no I/O.
    virtual PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) = 0;
    // The loop's clock, in ns, to time the calls of a moment.
    virtual std::int64_t now() = 0;
    virtual void timed(std::size_t block, TimedCall call, std::int64_t ns, std::int64_t tick) = 0;
};

} // namespace vh

#endif
