// The real-time loop on a fake clock, through the engine and the built
// module: the deadlines of blocks of two rates with offsets, the moments that
// hold two blocks' hits, the scale, what a clock that jumps does to the
// moments without and with catch-up, the overrun limit with every cleanup,
// and the figures of known wake-up latencies.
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

// Moves only when slept or pushed: a sleep ends at its deadline plus the
// next of `delays` (0 once they run out).
class FakeClock : public vh::LoopClock {
  public:
    std::int64_t t = 5 * kMs;        // anywhere: deadlines are counted from the loop's start
    std::vector<std::int64_t> slept; // deadlines, from the start
    std::vector<std::int64_t> delays;
    std::int64_t start = t;

    std::int64_t now() override { return t; }
    void sleepUntil(std::int64_t deadline) override {
        slept.push_back(deadline - start);
        const std::size_t k = slept.size() - 1;
        t = std::max(t, deadline) + (k < delays.size() ? delays[k] : 0);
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
                             vh::OutputsCsv* csv = nullptr) {
        vh::Model model = vh::parseModel(text, "test.model");
        vh::RealtimeLoop loop(clock_, settings);
        vh::SimulationOptions options;
        options.pacer = &loop;
        options.trace = [&](const vh::TraceEvent& e) {
            if (e.step < 0) {
                return;
            }
            calls_.push_back({*e.name, e.flag, e.step, e.tick});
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

// The clock jumps 3.5 ms in step 2's outputs call of a 1 ms block: moment 3
// starts after moment 4's deadline.
TEST_F(RealtimeLoop, AfterAnOverrunTheLoopLeavesOutThePassedMomentsAndTheirChangesWait) {
    const std::string text = blockText("A", "0.001", 10, "at 4: VoltRange = 2\n");
    std::ostringstream out;
    vh::OutputsCsv csv(out, true);
    const vh::SimulationReport report =
        run(text, vh::RealtimeSettings{}, {{{"A", 104, 2, 0}, 3 * kMs + kMs / 2}}, &csv);
    csv.finish();
    const vh::RealtimeReport& rt = *report.realtime;
    EXPECT_EQ(rt.overruns, 1);
    EXPECT_EQ(rt.skipped, 3);
    EXPECT_EQ(rt.skippedAt, (std::vector<std::int64_t>{3 * kMs, 4 * kMs, 5 * kMs}));
    EXPECT_EQ(rt.moments, 7);
    EXPECT_EQ(report.blocks[0].stepsRun, 7);
    // The change of step 4 comes with the next step run, 6.
    ASSERT_EQ(report.blocks[0].changes.size(), 1u);
    EXPECT_EQ(report.blocks[0].changes[0].outcome, vh::ChangeReport::Outcome::Applied);
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), Call{"A", 112, 6, 6 * kMs}), calls_.end());
    // The loop slept to 6 ms, the next deadline still ahead of 5.5 ms.
    EXPECT_EQ(clock_.slept.back(), 9 * kMs);
    EXPECT_NE(std::find(clock_.slept.begin(), clock_.slept.end(), 6 * kMs), clock_.slept.end());
    const std::string rows = out.str();
    EXPECT_NE(rows.find("\n0.002,0.002,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.003,skipped,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.005,skipped,"), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n0.006,0.006,"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("\n0.006,skipped"), std::string::npos) << rows;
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

TEST(RealtimeFigures, BinsAreOneTwoFiveAPowerOfTenFrom100NsTo1s) {
    EXPECT_EQ(vh::latencyBinFloor(0), 0);
    EXPECT_EQ(vh::latencyBinFloor(1), 100);
    EXPECT_EQ(vh::latencyBinFloor(2), 200);
    EXPECT_EQ(vh::latencyBinFloor(3), 500);
    EXPECT_EQ(vh::latencyBinFloor(4), 1000);
    EXPECT_EQ(vh::latencyBinFloor(vh::kLatencyBins - 1), 1'000'000'000);
}

} // namespace
