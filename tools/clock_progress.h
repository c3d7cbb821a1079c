// The progress of a run on the clock, for the progress line that the writer
// thread shows: the loop's moments, passed through to the real-time loop,
// and the blocks' last moments, so that the time left comes from the clock
// and the run's end, not from a count of steps that blocks of other rates
// reach at other times.
#ifndef VELQO_TOOLS_CLOCK_PROGRESS_H
#define VELQO_TOOLS_CLOCK_PROGRESS_H

#include "platform/engine/board_output.h"
#include "platform/engine/moment_pacer.h"
#include "platform/engine/realtime_loop.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace vt {

class ClockProgress final : public vh::MomentPacer {
  public:
    // `scale` as the loop's: wall time per model time.
    ClockProgress(vh::MomentPacer& loop, vh::LoopClock& clock, double scale);

    void begin(std::size_t blocks, std::int64_t moments) override;
    vh::PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) override;
    std::int64_t now() override { return loop_.now(); }
    void timed(std::size_t block, vh::TimedCall call, std::int64_t ns, std::int64_t tick) override {
        loop_.timed(block, call, ns, tick);
    }

    // The engine's thread, before the loop: a block's last step counts for the end.
    void blockBegun(const vh::BoardOutputBlock& block);
    // Any thread: seconds of wall time to the last moment's deadline; none
    // before the first moment or when no block told its last.
    std::optional<double> secondsLeft();

  private:
    vh::MomentPacer& loop_;
    vh::LoopClock& clock_;
    double scale_;
    std::atomic<std::int64_t> lastTick_{-1}; // the run's last moment, from the blocks
    std::atomic<std::int64_t> start_{0};     // the clock at the loop's start
    std::atomic<bool> started_{false};
};

} // namespace vt

#endif
