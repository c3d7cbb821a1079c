// The progress line of a run on the clock: the time left is the wall time to
// the deadline of the run's last moment, whichever block has it, from the
// loop's start and the scale; a fake clock and a fake loop drive it.
#include "tools/clock_progress.h"
#include "tools/progress.h"

#include <gtest/gtest.h>

namespace {

class FakeClock : public vh::LoopClock {
  public:
    std::int64_t now() override { return now_; }
    void sleepUntil(std::int64_t deadline) override { now_ = deadline; }
    std::int64_t now_ = 5'000'000'000; // ns; not 0, as a monotonic clock's
};

// Puts each moment at its deadline: `wall` is ns from the loop's start.
class FakeLoop : public vh::MomentPacer {
  public:
    explicit FakeLoop(FakeClock& clock, double scale) : clock_(clock), scale_(scale) {}
    void begin(std::size_t, std::int64_t) override {}
    vh::PaceDecision before(std::int64_t tick, std::optional<std::int64_t>) override {
        const auto wall = static_cast<std::int64_t>(static_cast<double>(tick) * scale_);
        if (!started_) {
            start_ = clock_.now_;
            started_ = true;
        }
        clock_.now_ = start_ + wall;
        return {vh::Pace::Run, wall};
    }
    std::int64_t now() override { return clock_.now_; }
    void timed(std::size_t, vh::TimedCall, std::int64_t, std::int64_t) override {}
    FakeClock& clock_;
    double scale_;
    std::int64_t start_ = 0;
    bool started_ = false;
};

vh::BoardOutputBlock blockOf(double period, double offset, std::int64_t steps) {
    vh::BoardOutputBlock block;
    block.period = period;
    block.offset = offset;
    block.steps = steps;
    return block;
}

TEST(ClockProgress, TimeLeftRunsToTheLatestBlocksLastMomentOnTheClock) {
    FakeClock clock;
    FakeLoop loop(clock, 2.0); // twice as slowly as model time
    vt::ClockProgress progress(loop, clock, 2.0);
    // 10,000 steps of 1 ms end at 9.999 s, 10,000 of 10 ms (offset 5 ms) at 99.995 s.
    progress.blockBegun(blockOf(0.001, 0, 10000));
    progress.blockBegun(blockOf(0.01, 0.005, 10000));
    EXPECT_FALSE(progress.secondsLeft()) << "before the first moment";
    progress.before(0, std::nullopt);
    EXPECT_DOUBLE_EQ(*progress.secondsLeft(), 2 * 99.995);
    // The fast block's last step: its count is done, the run is not.
    progress.before(9'999'000'000, std::nullopt);
    EXPECT_NEAR(*progress.secondsLeft(), 2 * (99.995 - 9.999), 1e-9);
    // The clock goes on between moments, and so does the time left.
    clock.now_ += 3'000'000'000;
    EXPECT_NEAR(*progress.secondsLeft(), 2 * (99.995 - 9.999) - 3, 1e-9);
    clock.now_ += 1'000'000'000'000;
    EXPECT_EQ(*progress.secondsLeft(), 0);
}

TEST(ClockProgress, NoBlockTellsItsEndNoTimeLeftIsShown) {
    FakeClock clock;
    FakeLoop loop(clock, 1.0);
    vt::ClockProgress progress(loop, clock, 1.0);
    progress.before(0, std::nullopt);
    EXPECT_FALSE(progress.secondsLeft());
}

TEST(ClockProgress, TheLineSaysTheStepsAndTheTimeLeftOnTheClock) {
    EXPECT_EQ(vt::ProgressLine::clockText(1200, 5000, 9.2),
              "step 1,200 of 5,000, 10 s left on the clock");
    EXPECT_EQ(vt::ProgressLine::clockText(0, 10, 3700),
              "step 0 of 10, 1 h 01 min left on the clock");
}

} // namespace
