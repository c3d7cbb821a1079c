// The real-time loop on a fake clock, through the engine and the built
// module: the deadlines of blocks of two rates with offsets, the moments that
// hold two blocks' hits, the scale, the clock's start, what a late wake-up
// does to the moments without and with catch-up, a sleep cut short by a
// signal, the polling before each deadline, the overrun limit with every
// cleanup, and the figures of known latencies and call times.
#include "platform/boards/velqoio.h"
#include "platform/engine/realtime_loop.h"
#include "platform/engine/simulation.h"
#include "platform/model/model.h"
#include "platform/model/model_text.h"
#include "platform/report/outputs_csv.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000; // ticks and ns

// Moves when slept, pushed or read: a sleep ends at its deadline plus the
// next of `delays`, a reading adds `readCost`.
class FakeClock : public vh::LoopClock {
  public:
    std::int64_t t = 5 * kMs;        // anywhere: deadlines are counted from the loop's start
    std::vector<std::int64_t> slept; // deadlines, from the start
    std::vector<std::int64_t> delays;
    std::int64_t start = t;
    std::int64_t lateBy = 0;       // once `delays` run out
    std::int64_t readCost = 0;     // added by every reading
    std::string* events = nullptr; // an 's' for each sleep

    std::int64_t now() override { return t += readCost; }
    void sleepUntil(std::int64_t deadline) override {
        slept.push_back(deadline - start);
        const std::size_t k = slept.size() - 1;
        t = std::max(t, deadline) + (k < delays.size() ? delays[k] : lateBy);
        if (events != nullptr) {
            *events += 's';
        }
    }
};

std::string blockText(const std::string& name, const std::string& sampleTime, int steps,
                      const std::string& extra = "") {
    return "[block " + name + "]\nSampleTime = " + sampleTime +
           "\nDrvName = 'PCI-6208'\nDrvAddress = 768\nDrvOptions = []\nChannels = [1 2]\n"
           "RangeMode = 1\nVoltRange = 1\nInitialValue = 0\nFinalValue = 0\nsteps = " +
           std::to_string(steps) + "\n" + extra;
}

// A block's call at a moment, as the trace saw it.
struct Call {
    std::string block;
    int flag;
    std::int64_t step;
    std::int64_t tick;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.block << ":" << c.flag << "@" << c.step << "/" << c.tick;
}

class RealtimeLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        vh::defineVelqoio();
    }
    void TearDown() override {
        EXPECT_TRUE(vh::allocator().violations.empty());
        velqotest::resetHostState();
    }
    // Runs `text` on the fake clock; `jumps` pushes the clock on by the
    // given ns when the outputs call of (block, step) returns.
    vh::SimulationReport run(const std::string& text, const vh::RealtimeSettings& settings,
                             const std::vector<std::pair<Call, std::int64_t>>& jumps = {},
                             vh::OutputsCsv* csv = nullptr,
                             const volatile std::sig_atomic_t* stop = nullptr) {
        vh::Model model = vh::parseModel(text, "test.model");
        vh::RealtimeLoop loop(clock_, settings, stop);
        vh::SimulationOptions options;
        options.pacer = &loop;
        options.stop = stop;
        options.trace = [&](const vh::TraceEvent& e) {
            if (e.step < 0) {
                return;
            }
            calls_.push_back({*e.name, e.flag, e.step, e.tick});
            if (e.flag == 104) {
                events_ += 'c';
            }
            for (const auto& [at, ns] : jumps) {
                if (at.block == *e.name && at.step == e.step && e.flag == 104) {
                    clock_.t += ns;
                }
            }
        };
        vh::BoardOutputObserver observer;
        if (csv != nullptr) {
            observer = csv->observer();
            options.boardOutput = &observer;
        }
        vh::SimulationReport report = vh::simulate(velqotest::host(), model, options);
        report.realtime = loop.report();
        EXPECT_FALSE(report.memoryBreach);
        return report;
    }
    std::vector<Call> outputsCalls() const {
        std::vector<Call> seen;
        for (const Call& c : calls_) {
            if (c.flag == 104) {
                seen.push_back(c);
            }
        }
        return seen;
    }
    FakeClock clock_;
    std::vector<Call> calls_;
    std::string events_; // a 'c' for each outputs call, an 's' for each sleep if asked
};

TEST_F(RealtimeLoop, TwoRatesWithOffsetsSleepToEachMomentsScaledDeadline) {
    // A every 2 ms from 0; B every 3 ms from 1 ms: both hit 4 ms.
    const std::string text = blockText("A", "[0.002 0]", 4) + blockText("B", "[0.003 0.001]", 3);
    struct Case {
        double scale;
        std::vector<std::int64_t> slept; // the first moment is due at the start
    };
    const Case cases[] = {
        {1, {1 * kMs, 2 * kMs, 4 * kMs, 6 * kMs, 7 * kMs}},
        {2, {2 * kMs, 4 * kMs, 8 * kMs, 12 * kMs, 14 * kMs}},
        {0.5, {kMs / 2, 1 * kMs, 2 * kMs, 3 * kMs, 3 * kMs + kMs / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        clock_ = FakeClock{};
        calls_.clear();
        vh::RealtimeSettings settings;
        settings.scale = c.scale;
        const vh::SimulationReport report = run(text, settings);
        EXPECT_EQ(clock_.slept, c.slept);
        EXPECT_EQ(outputsCalls(), (std::vector<Call>{{"A", 104, 0, 0},
                                                     {"B", 104, 0, 1 * kMs},
                                                     {"A", 104, 1, 2 * kMs},
                                                     {"A", 104, 2, 4 * kMs},
                                                     {"B", 104, 1, 4 * kMs},
                                                     {"A", 104, 3, 6 * kMs},
                                                     {"B", 104, 2, 7 * kMs}}));
        EXPECT_EQ(report.realtime->moments, 6); // 4 ms is one moment
        EXPECT_EQ(report.realtime->overruns, 0);
        EXPECT_EQ(report.realtime->latency.max, 0);
        EXPECT_TRUE(report.blocks[0].rtwWritten);
    }
}

// The clock jumps in step 2's outputs call of a 1 ms block, so that moment 3
// starts at 2 ms + the jump: the newest moment whose deadline has passed by
// then runs at once, the older ones are left out, and the loop sleeps to no
// moment that is already due.
TEST_F(RealtimeLoop, AWakeUpPastTheNextDeadlineRunsTheNewestMomentDueAndLeavesOutTheOlder) {
    struct Case {
        const char* what;
        std::int64_t jump;
        std::vector<std::int64_t> skipped; // ms
        std::int64_t latencyMax;           // the late moment's
        std::vector<std::int64_t> slept;   // ms
    };
    const Case cases[] = {
        {"between two deadlines", 3 * kMs + kMs / 2, {3, 4}, kMs / 2, {1, 2, 6, 7, 8, 9}},
        {"a deadline's own moment is due, not passed", 4 * kMs, {3, 4}, kMs, {1, 2, 7, 8, 9}},
        {"exactly on the next deadline, no overrun", 2 * kMs, {}, kMs, {1, 2, 5, 6, 7, 8, 9}},
        {"just past the next deadline", 2 * kMs + 1, {3}, 1, {1, 2, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock_ = FakeClock{};
        calls_.clear();
        const vh::SimulationReport report =
            run(blockText("A", "0.001", 10), vh::RealtimeSettings{}, {{{"A", 104, 2, 0}, c.jump}});
        const vh::RealtimeReport& rt = *report.realtime;
        std::vector<std::int64_t> skipped;
        for (std::int64_t tick : rt.skippedAt) {
            skipped.push_back(tick / kMs);
        }
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(rt.skipped, static_cast<std::int64_t>(c.skipped.size()));
        EXPECT_EQ(rt.overruns, c.skipped.empty() ? 0 : 1);
        const auto ran = static_cast<std::int64_t>(10 - c.skipped.size());
        EXPECT_EQ(rt.moments, ran);
        EXPECT_EQ(rt.latency.count, ran);
        EXPECT_EQ(report.blocks[0].stepsRun, ran);
        EXPECT_EQ(rt.latency.max, c.latencyMax);
        std::vector<std::int64_t> slept;
        for (std::int64_t deadline : clock_.slept) {
            slept.push_back(deadline / kMs);
        }
        EXPECT_EQ(slept, c.slept);
    }
}

// The skipped moments' rows and changes: a change due in a moment left out
// comes with the block's next step.
TEST_F(RealtimeLoop, TheMomentsLeftOutAreSkippedRowsAndTheirChangesWait) {
    const std::string text = blockText("A", "0.001", 10, "at 4: VoltRange = 2\n");
    std::ostringstream out;
    vh::OutputsCsv csv(out, true);
    const vh::SimulationReport report =
        run(text, vh::RealtimeSettings{}, {{{"A", 104, 2, 0}, 3 * kMs + kMs / 2}}, &csv);
    csv.finish();
    ASSERT_EQ(report.blocks[0].changes.size(), 1u);
    EXPECT_EQ(report.blocks[0].changes[0].outcome, vh::ChangeReport::Outcome::Applied);
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), Call{"A", 112, 5, 5 * kMs}), calls_.end());
    const std::string rows = out.str();
    EXPECT_NE(rows.find("\n0.002,0.002,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.003,skipped,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.004,skipped,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.005,0.0055,"), std::string::npos) << rows; // late, at once
    EXPECT_NE(rows.find("\n0.006,0.006,"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("\n0.005,skipped"), std::string::npos) << rows;
}

// Every sleep ends 25 us late, longer than the period: each wake-up still
// runs a moment before the loop sleeps again.
TEST_F(RealtimeLoop, APeriodShorterThanTheWakeUpsLatenessMakesProgressAtEveryWakeUp) {
    for (const char* period : {"1e-5", "2e-6"}) {
        SCOPED_TRACE(period);
        clock_ = FakeClock{};
        clock_.lateBy = 25'000;
        clock_.events = &events_;
        events_.clear();
        const vh::SimulationReport report =
            run(blockText("A", period, 2000), vh::RealtimeSettings{});
        const vh::RealtimeReport& rt = *report.realtime;
        EXPECT_EQ(events_.find("ss"), std::string::npos) << events_;
        EXPECT_NE(events_.back(), 's');
        EXPECT_EQ(static_cast<std::size_t>(rt.moments),
                  static_cast<std::size_t>(std::count(events_.begin(), events_.end(), 'c')));
        EXPECT_GE(rt.moments, static_cast<std::int64_t>(clock_.slept.size()));
        EXPECT_GT(rt.overruns, 0);
        EXPECT_EQ(rt.moments + rt.skipped, 2000);
    }
}

TEST_F(RealtimeLoop, WithCatchUpTheLateMomentsRunBackToBack) {
    vh::RealtimeSettings settings;
    settings.catchUp = true;
    const vh::SimulationReport report =
        run(blockText("A", "0.001", 10), settings, {{{"A", 104, 2, 0}, 3 * kMs + kMs / 2}});
    const vh::RealtimeReport& rt = *report.realtime;
    // Moments 3 and 4 start at 5.5 ms, after the deadlines of 4 and 5 ms.
    EXPECT_EQ(rt.overruns, 2);
    EXPECT_EQ(rt.skipped, 0);
    EXPECT_EQ(rt.moments, 10);
    EXPECT_EQ(report.blocks[0].stepsRun, 10);
    EXPECT_EQ(rt.latency.max, 2 * kMs + kMs / 2);           // moment 3 at 5.5 ms
    EXPECT_EQ(rt.blocks[0].outputs.max, 3 * kMs + kMs / 2); // the jump was in that call
    EXPECT_EQ(rt.blocks[0].outputs.worstAt, 2 * kMs);
    EXPECT_EQ(rt.blocks[0].outputs.count, 10);
}

TEST_F(RealtimeLoop, TheOverrunLimitEndsTheRunThereAndCleansUpEveryBlock) {
    vh::RealtimeSettings settings;
    settings.catchUp = true;
    settings.maxOverruns = 2;
    const std::string text =
        blockText("A", "0.001", 10, "at 8: VoltRange = 2\n") + blockText("B", "[0.002 0.0005]", 5);
    const vh::SimulationReport report =
        run(text, settings, {{{"A", 104, 2, 0}, 3 * kMs + kMs / 2}});
    const vh::RealtimeReport& rt = *report.realtime;
    EXPECT_EQ(rt.overruns, 2);
    // At 5.5 ms: 2.5 ms (B's step 1) overran and ran; 3 ms overran second
    // and ended the run before its calls.
    ASSERT_TRUE(rt.stoppedAt);
    EXPECT_EQ(*rt.stoppedAt, 3 * kMs);
    EXPECT_EQ(report.pacerStoppedAt, rt.stoppedAt);
    EXPECT_EQ(report.blocks[0].stepsRun, 3);
    EXPECT_EQ(report.blocks[1].stepsRun, 2);
    for (const vh::BlockReport& block : report.blocks) {
        EXPECT_TRUE(block.cleanedUp) << block.name;
        EXPECT_FALSE(block.rtwWritten) << block.name;
        EXPECT_FALSE(block.error) << block.name;
    }
    EXPECT_EQ(report.blocks[0].changes[0].reason,
              "the run was ended at 0.003 s, before the block's step 3");
    EXPECT_EQ(report.persistentLeft, 0); // every buffer given back
}

// Wake-ups 1 to 100 us late, one per moment, none near the next deadline.
TEST(RealtimeFigures, KnownLatenciesGiveTheirStatistics) {
    FakeClock clock;
    for (int k = 1; k <= 100; ++k) {
        clock.delays.push_back(k * 1000);
    }
    vh::RealtimeLoop loop(clock, vh::RealtimeSettings{});
    loop.begin(1, 100);
    for (std::int64_t k = 1; k <= 100; ++k) {
        const vh::PaceDecision d = loop.before(k * kMs, (k + 1) * kMs);
        EXPECT_EQ(d.pace, vh::Pace::Run);
        EXPECT_EQ(d.wall, k * kMs + k * 1000);
    }
    const vh::RealtimeReport report = loop.report();
    const vh::LatencyFigures& l = report.latency;
    EXPECT_EQ(l.count, 100);
    EXPECT_EQ(l.min, 1000);
    EXPECT_EQ(l.max, 100'000);
    EXPECT_DOUBLE_EQ(l.mean, 50'500);
    EXPECT_EQ(l.p99, 99'000);
    EXPECT_EQ(l.p999, 100'000);
    EXPECT_TRUE(l.exact);
    // [1, 2) [2, 5) [5, 10) [10, 20) [20, 50) [50, 100) [100, 200) us
    const std::pair<std::int64_t, std::int64_t> bins[] = {
        {1000, 1}, {2000, 3}, {5000, 5}, {10'000, 10}, {20'000, 30}, {50'000, 50}, {100'000, 1}};
    std::int64_t counted = 0;
    for (std::size_t k = 0; k < vh::kLatencyBins; ++k) {
        counted += l.bins[k];
        for (const auto& [from, count] : bins) {
            if (vh::latencyBinFloor(k) == from) {
                EXPECT_EQ(l.bins[k], count) << from;
            }
        }
    }
    EXPECT_EQ(counted, 100);
    EXPECT_EQ(report.overruns, 0);
}

// Its `cut`th sleep ends half-way, as a signal ends it, and raises `flag`
// if it has one (a signal that does not stop the run leaves it down).
class CutClock : public FakeClock {
  public:
    std::size_t cut = 0;
    volatile std::sig_atomic_t* flag = nullptr;
    void sleepUntil(std::int64_t deadline) override {
        if (slept.size() + 1 != cut) {
            FakeClock::sleepUntil(deadline);
            return;
        }
        slept.push_back(deadline - start);
        t += (deadline - t) / 2;
        if (flag != nullptr) {
            *flag = SIGINT;
        }
    }
};

TEST_F(RealtimeLoop, ASleepCutShortBySignalIsNoMomentAndNoLatency) {
    struct Case {
        const char* what;
        bool stops;
        std::int64_t moments; // moment 0 is due at the start: no sleep
    };
    const Case cases[] = {{"a stop", true, 3}, {"another signal", false, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        volatile std::sig_atomic_t stop = 0;
        CutClock clock;
        clock.cut = 3;
        clock.flag = c.stops ? &stop : nullptr;
        vh::RealtimeLoop loop(clock, vh::RealtimeSettings{}, &stop);
        vh::SimulationOptions options;
        options.pacer = &loop;
        options.stop = &stop;
        const vh::SimulationReport report = vh::simulate(
            velqotest::host(), vh::parseModel(blockText("A", "0.001", 10), "t.model"), options);
        const vh::RealtimeReport rt = loop.report();
        EXPECT_EQ(rt.moments, c.moments);
        EXPECT_EQ(rt.latency.count, c.moments);
        EXPECT_EQ(rt.latency.min, 0);
        EXPECT_EQ(rt.latency.max, 0);
        EXPECT_EQ(rt.skipped, 0);
        EXPECT_EQ(report.blocks[0].stepsRun, c.moments);
        EXPECT_EQ(report.interruptedAt.has_value(), c.stops);
    }
}

TEST(RealtimeStart, TheClockStartsWhenTheLoopIsReadyForTheFirstMoment) {
    FakeClock clock;
    vh::RealtimeSettings settings;
    settings.scale = 0.001; // a 1 ms period is 1 us on the clock
    vh::RealtimeLoop loop(clock, settings);
    loop.begin(1, 3);
    clock.t += 5 * kMs; // the work before the first moment
    for (std::int64_t k = 0; k < 3; ++k) {
        const vh::PaceDecision d =
            loop.before(k * kMs, k < 2 ? std::optional(k * kMs + kMs) : std::nullopt);
        EXPECT_EQ(d.pace, vh::Pace::Run) << k;
        EXPECT_EQ(d.wall, k * 1000) << k;
    }
    const vh::RealtimeReport report = loop.report();
    EXPECT_EQ(report.overruns, 0);
    EXPECT_EQ(report.moments, 3);
}

// Each reading of the clock takes 300 ns; the loop sleeps to 50 us before
// each deadline and polls from there, unless the sleep ends after it.
TEST(RealtimeSpin, TheLoopSleepsToSpinBeforeEachDeadlineAndPollsTheClockToIt) {
    constexpr std::int64_t kRead = 300, kSpin = 50'000;
    FakeClock clock;
    clock.readCost = kRead;
    clock.delays = {0, 0, 80'000}; // the third sleep ends 30 us after its moment's deadline
    vh::RealtimeSettings settings;
    settings.spin = kSpin;
    vh::RealtimeLoop loop(clock, settings);
    loop.begin(1, 5);
    const std::int64_t start = clock.start + kRead; // the first reading
    for (std::int64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const vh::PaceDecision d = loop.before(k * kMs, k * kMs + kMs);
        ASSERT_EQ(d.pace, vh::Pace::Run);
        ASSERT_EQ(clock.slept.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(clock.start + clock.slept.back() - start, k * kMs - kSpin);
        if (k == 3) {
            EXPECT_EQ(d.wall, k * kMs + 30'000 + kRead);
        } else {
            EXPECT_GE(d.wall, k * kMs);
            EXPECT_LE(d.wall, k * kMs + kRead);
        }
    }
    const vh::RealtimeReport report = loop.report();
    EXPECT_EQ(report.overruns, 0);
    EXPECT_EQ(report.settings.spin, kSpin);
}

// Calls of known times, given to the loop as the engine gives them: each
// block and each kind of call keeps its own figures.
TEST(RealtimeFigures, EachBlockAndEachKindOfCallKeepsItsOwnFigures) {
    FakeClock clock;
    vh::RealtimeLoop loop(clock, vh::RealtimeSettings{});
    loop.begin(2, 200);
    // Block 0: outputs 100 ns to 10 us, the board 7 ns each; block 1 at
    // 1 ms after each of block 0's moments, no time at all, no board.
    for (std::int64_t k = 1; k <= 100; ++k) {
        loop.timed(0, vh::TimedCall::Outputs, k * 100, k * kMs);
        loop.timed(0, vh::TimedCall::Board, 7, k * kMs);
        loop.timed(1, vh::TimedCall::Outputs, 0, k * kMs + kMs);
    }
    const vh::RealtimeReport report = loop.report();
    ASSERT_EQ(report.blocks.size(), 2u);
    struct Expected {
        const char* what;
        const vh::CallFigures& figures;
        std::int64_t count, min, max, p99, worstAt;
        double mean;
    };
    const Expected expected[] = {
        {"block 0 outputs", report.blocks[0].outputs, 100, 100, 10'000, 9900, 100 * kMs, 5050},
        {"block 0 board", report.blocks[0].board, 100, 7, 7, 7, 1 * kMs, 7},
        // Every call as long: the worst is the first of them.
        {"block 1 outputs", report.blocks[1].outputs, 100, 0, 0, 0, 2 * kMs, 0},
        {"block 1 board", report.blocks[1].board, 0, 0, 0, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(e.figures.count, e.count);
        EXPECT_EQ(e.figures.min, e.min);
        EXPECT_EQ(e.figures.max, e.max);
        EXPECT_EQ(e.figures.p99, e.p99);
        EXPECT_EQ(e.figures.worstAt, e.worstAt);
        EXPECT_DOUBLE_EQ(e.figures.mean, e.mean);
        EXPECT_TRUE(e.figures.exact);
    }
}

// Beyond the values kept, 99.5% of them 1.5 us and the rest 30 us: the
// percentiles are the floors of their bins, [1 us, 2 us) and [20 us, 50 us),
// but none is less than the least value.
TEST(RealtimeFigures, PastTheKeptValuesThePercentilesAreTheirBinsFloorsAndNoLessThanTheLeast) {
    const std::int64_t n = vh::RealtimeLoop::kKeptLatencies + 1000;
    ASSERT_GE(n, vh::RealtimeLoop::kKeptCalls);
    auto lateness = [](std::int64_t k) { return k % 200 == 0 ? 30'000 : 1500; };
    FakeClock clock;
    clock.delays.resize(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        clock.delays[static_cast<std::size_t>(k)] = lateness(k + 1);
    }
    vh::RealtimeLoop loop(clock, vh::RealtimeSettings{});
    loop.begin(1, n);
    for (std::int64_t k = 1; k <= n; ++k) {
        ASSERT_EQ(loop.before(k * kMs, k * kMs + kMs).pace, vh::Pace::Run);
        loop.timed(0, vh::TimedCall::Outputs, lateness(k), k * kMs);
    }
    const vh::RealtimeReport report = loop.report();
    const vh::LatencyFigures& l = report.latency;
    EXPECT_FALSE(l.exact);
    EXPECT_EQ(l.count, n);
    EXPECT_EQ(l.min, 1500);
    EXPECT_EQ(l.p99, 1500);
    EXPECT_EQ(l.p999, 20'000);
    EXPECT_EQ(l.max, 30'000);
    const vh::CallFigures& outputs = report.blocks[0].outputs;
    EXPECT_FALSE(outputs.exact);
    EXPECT_EQ(outputs.count, n);
    EXPECT_EQ(outputs.p99, 1500);
}

TEST(RealtimeFigures, BinsAreOneTwoFiveAPowerOfTenFrom100NsTo1s) {
    EXPECT_EQ(vh::latencyBinFloor(0), 0);
    EXPECT_EQ(vh::latencyBinFloor(1), 100);
    EXPECT_EQ(vh::latencyBinFloor(2), 200);
    EXPECT_EQ(vh::latencyBinFloor(3), 500);
    EXPECT_EQ(vh::latencyBinFloor(4), 1000);
    EXPECT_EQ(vh::latencyBinFloor(vh::kLatencyBins - 1), 1'000'000'000);
}

} // namespace
