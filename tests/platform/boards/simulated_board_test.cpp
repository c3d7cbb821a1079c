// The simulated board through the engine: what each channel puts out at the
// start, at each step and at the end, from the run-time parameters the host
// holds, with clipping and quantization at the range edges and across changes.
#include "platform/boards/simulated_board.h"
#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/model_text.h"
#include "tests/fixture.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// A board whose 3-bit codes are the whole volts, 0 to 7 V of [0, 8] and -4
// to 3 V of [-4, 4], and two without a resolution.
const char* const kBoards = R"({"boards": [
  {"name": "TEST-AO3", "analogOutputs": {"channels": 4, "ranges": [[0, 8], [-4, 4]]},
   "resolution": 3},
  {"name": "TEST-FINE", "analogOutputs": {"channels": 2, "ranges": [[-1, 1], [0.5, 1]]}},
  {"name": "TEST-WIDE", "analogOutputs": {"channels": 6, "ranges": [[-1, 1]]}}
]})";

// Drive: t = 0.25 + 0.5 k; channel 2 ramps through 0, 1, 2, 3, 4, 5, channel 4
// steps from 6.4 to -5 at step 3, where the range becomes [-4, 3].
const char* const kModel = R"(steps = 6
[block Drive]
SampleTime = [0.5 0.25]
DrvName = 'TEST-AO3'
DrvAddress = 0
DrvOptions = []
Channels = [2 4]
RangeMode = 3
VoltRange = 1
InitialValue = [2.5 -1]
FinalValue = 9
input = [ramp(2, 0.25); step(1.75, 6.4, -5)]
at 3: VoltRange = 2
at 4: FinalValue = 1.4
at 4: DrvAddress = 1

[block Fine]
SampleTime = 0.1
DrvName = 'TEST-FINE'
DrvAddress = 0
DrvOptions = []
Channels = 1
RangeMode = 1
VoltRange = 1
InitialValue = []
FinalValue = []
input = 0.3
steps = 2

[block Idle]
SampleTime = 0.1
DrvName = 'TEST-FINE'
DrvAddress = 0
DrvOptions = []
Channels = [1 2]
RangeMode = 2
VoltRange = 1
InitialValue = 0.5
FinalValue = -0.25
steps = 1

[block Low]
SampleTime = 0.1
DrvName = 'TEST-FINE'
DrvAddress = 0
DrvOptions = []
Channels = [2 1]
RangeMode = 1
VoltRange = 2
InitialValue = []
FinalValue = []
steps = 4
at 2: VoltRange = 1
)";

struct Seen {
    std::size_t block;
    vh::BoardMoment moment;
    std::int64_t step;
    double time;
    std::vector<double> volts;
    std::vector<bool> clipped;
    double rangeMin, rangeMax;
    std::vector<bool> held;
};

struct Recorder {
    std::map<std::size_t, vh::BoardOutputBlock> begun; // by block
    std::vector<Seen> samples;
    std::vector<vh::BoardChange> changes;
    vh::BoardOutputObserver observer() {
        vh::BoardOutputObserver o;
        o.begin = [this](const vh::BoardOutputBlock& b) { begun[b.block] = b; };
        o.sample = [this](const vh::BoardSample& s) {
            const std::size_t n = begun.at(s.block).channels.size();
            Seen seen{s.block, s.moment, s.step, s.time, {}, {}, s.rangeMin, s.rangeMax, {}};
            for (std::size_t k = 0; k < n; ++k) {
                seen.volts.push_back(s.channels[k].volts);
                seen.clipped.push_back(s.channels[k].clipped);
                seen.held.push_back(s.channels[k].held);
            }
            samples.push_back(std::move(seen));
        };
        o.change = [this](const vh::BoardChange& c) { changes.push_back(c); };
        return o;
    }
    std::vector<Seen> of(std::size_t block) const {
        std::vector<Seen> out;
        for (const Seen& s : samples) {
            if (s.block == block) {
                out.push_back(s);
            }
        }
        return out;
    }
};

class BoardOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        folder_ = velqotest::makeScratchFolder();
        std::ofstream(folder_ + "/boards.json") << kBoards;
        vh::defineVelqoio(folder_ + "/boards.json");
    }
    void TearDown() override {
        vh::defineVelqoio();
        velqotest::removeFolder(folder_);
        EXPECT_TRUE(vh::allocator().violations.empty());
        velqotest::resetHostState();
    }
    vh::SimulationReport run(const std::string& text, Recorder& recorder) {
        const vh::BoardOutputObserver observer = recorder.observer();
        vh::SimulationOptions options;
        options.boardOutput = &observer;
        vh::SimulationReport report =
            vh::simulate(velqotest::host(), vh::parseModel(text, "fixture.model"), options);
        EXPECT_EQ(report.blockErrors, 0);
        return report;
    }
    std::string folder_;
};

TEST_F(BoardOutputs, StartStepsAndEndClippedAndQuantizedAcrossChanges) {
    Recorder recorder;
    const vh::SimulationReport report = run(kModel, recorder);
    ASSERT_EQ(recorder.begun.size(), 4u);
    EXPECT_EQ(recorder.begun[0].name, "Drive");
    EXPECT_EQ(recorder.begun[0].board, "TEST-AO3");
    EXPECT_EQ(recorder.begun[0].channels, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(recorder.begun[0].period, 0.5);
    EXPECT_EQ(recorder.begun[0].offset, 0.25);
    EXPECT_EQ(recorder.begun[0].steps, 6);

    using M = vh::BoardMoment;
    struct Row {
        M moment;
        std::int64_t step;
        double time;
        std::vector<double> volts;
        std::vector<bool> clipped;
        double min, max;
    };
    const bool T = true;
    const bool F = false;
    const Row drive[] = {
        {M::Start, -1, 0.25, {3, 0}, {F, T}, 0, 8}, // 2.5 ties up; -1 below the range
        {M::Step, 0, 0.25, {0, 6}, {F, F}, 0, 8},   // 6.4 to the nearest code
        {M::Step, 1, 0.75, {1, 6}, {F, F}, 0, 8},
        {M::Step, 2, 1.25, {2, 6}, {F, F}, 0, 8},
        {M::Step, 3, 1.75, {3, -4}, {F, T}, -4, 4}, // the new range from its step on
        // 4 V lies within -4 to 4 V, above the top code: 3 V, not clipped.
        {M::Step, 4, 2.25, {3, -4}, {F, T}, -4, 4},
        {M::Step, 5, 2.75, {3, -4}, {T, T}, -4, 4},
        {M::End, 6, 3.25, {1, 1}, {F, F}, -4, 4}, // the final value changed at step 4
    };
    const std::vector<Seen> seen = recorder.of(0);
    ASSERT_EQ(seen.size(), std::size(drive));
    for (std::size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE("Drive sample " + std::to_string(k));
        EXPECT_EQ(seen[k].moment, drive[k].moment);
        EXPECT_EQ(seen[k].step, drive[k].step);
        EXPECT_DOUBLE_EQ(seen[k].time, drive[k].time);
        EXPECT_EQ(seen[k].volts, drive[k].volts);
        EXPECT_EQ(seen[k].clipped, drive[k].clipped);
        EXPECT_EQ(seen[k].rangeMin, drive[k].min);
        EXPECT_EQ(seen[k].rangeMax, drive[k].max);
    }

    // Only applied changes, with their step's time; DrvAddress is refused.
    std::vector<vh::BoardChange> changes;
    std::copy_if(recorder.changes.begin(), recorder.changes.end(), std::back_inserter(changes),
                 [](const vh::BoardChange& c) { return c.block == 0; });
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].text, "VoltRange = 2");
    EXPECT_EQ(changes[0].step, 3);
    EXPECT_DOUBLE_EQ(changes[0].time, 1.75);
    EXPECT_EQ(changes[1].text, "FinalValue = 1.4");
    EXPECT_EQ(changes[1].step, 4);

    struct Figures {
        std::int32_t channel;
        double first, last, min, max;
        std::int64_t clipped;
    };
    const Figures figures[] = {{2, 3, 1, 0, 3, 1}, {4, 0, 1, -4, 6, 3}};
    ASSERT_EQ(report.blocks[0].channels.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("channel " + std::to_string(figures[k].channel));
        const vh::ChannelReport& c = report.blocks[0].channels[k];
        EXPECT_EQ(c.channel, figures[k].channel);
        EXPECT_EQ(c.first, figures[k].first);
        EXPECT_EQ(c.last, figures[k].last);
        EXPECT_EQ(c.min, figures[k].min);
        EXPECT_EQ(c.max, figures[k].max);
        EXPECT_EQ(c.clippedSteps, figures[k].clipped);
        EXPECT_EQ(c.signalMode, 3);
        EXPECT_EQ(c.modeName, "");
    }
}

TEST_F(BoardOutputs, EmptyValuesLeaveTheOutputAndNoInputIsZero) {
    Recorder recorder;
    const vh::SimulationReport report = run(kModel, recorder);
    struct Row {
        std::size_t block;
        std::vector<std::vector<double>> volts; // start, steps, end
    };
    const Row rows[] = {
        // No initial value: 0 V, not a code; no final value: the last step's.
        {1, {{0}, {0.3}, {0.3}, {0.3}}},
        // No input: 0 V at every step.
        {2, {{0.5, 0.5}, {0, 0}, {-0.25, -0.25}}},
        // No input below the range, clipped at steps 0 and 1, then within the new one.
        {3, {{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(report.blocks[row.block].name);
        const std::vector<Seen> seen = recorder.of(row.block);
        ASSERT_EQ(seen.size(), row.volts.size());
        for (std::size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].volts, row.volts[k]) << "sample " << k;
        }
        EXPECT_EQ(seen.back().moment, vh::BoardMoment::End);
    }
    EXPECT_EQ(report.blocks[2].channels.at(1).signalMode, 2);
    for (const vh::ChannelReport& c : report.blocks[3].channels) {
        EXPECT_EQ(c.clippedSteps, 2) << "channel " << c.channel;
        EXPECT_EQ(c.max, 0.5) << "channel " << c.channel;
    }
}

TEST_F(BoardOutputs, FiguresWithoutAnObserverAreTheSame) {
    Recorder recorder;
    const vh::SimulationReport observed = run(kModel, recorder);
    const vh::SimulationReport plain =
        vh::simulate(velqotest::host(), vh::parseModel(kModel, "fixture.model"));
    for (std::size_t b = 0; b < plain.blocks.size(); ++b) {
        const auto& a = observed.blocks[b].channels;
        const auto& p = plain.blocks[b].channels;
        ASSERT_EQ(a.size(), p.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(p[k].last, a[k].last);
            EXPECT_EQ(p[k].clippedSteps, a[k].clippedSteps);
        }
    }
}

TEST_F(BoardOutputs, ABlockThatFailsHasNoEnd) {
    std::string text = kModel;
    // A range the check refuses stops Drive at step 3; the others run on.
    text.replace(text.find("at 3: VoltRange = 2"), 19, "at 3: VoltRange = 3");
    Recorder recorder;
    const vh::BoardOutputObserver observer = recorder.observer();
    vh::SimulationOptions options;
    options.boardOutput = &observer;
    const vh::SimulationReport report =
        vh::simulate(velqotest::host(), vh::parseModel(text, "fixture.model"), options);
    ASSERT_TRUE(report.blocks[0].error.has_value());
    const std::vector<Seen> seen = recorder.of(0);
    ASSERT_EQ(seen.size(), 4u); // start and steps 0 to 2
    EXPECT_EQ(seen.back().moment, vh::BoardMoment::Step);
    EXPECT_EQ(report.blocks[0].channels.at(0).last, 2);
    EXPECT_EQ(recorder.of(1).back().moment, vh::BoardMoment::End);
}

// An input that overflows to Inf or NaN has no code: the channel holds what it
// put out (at the start its power-on 0 V), and the steps are counted apart
// from the clipped ones, with the first of them; within four channels and
// beyond, where the figures live on the heap.
TEST_F(BoardOutputs, AValueThatIsNotANumberHoldsTheOutputAndIsCounted) {
    const std::string text = R"(steps = 4
[block Overflow]
SampleTime = 1
DrvName = 'TEST-AO3'
DrvAddress = 0
DrvOptions = []
Channels = [1 2]
RangeMode = 1
VoltRange = 1
InitialValue = [NaN 4]
FinalValue = [Inf 1]
input = [ramp(1e308, 0); 2]

[block Wide]
SampleTime = 1
DrvName = 'TEST-WIDE'
DrvAddress = 0
DrvOptions = []
Channels = [1 2 3 4 5 6]
RangeMode = 1
VoltRange = 1
InitialValue = 0.5
FinalValue = []
input = sine(1e308, 0, 1e308, 1.5)
)";
    Recorder recorder;
    const vh::SimulationReport report = run(text, recorder);
    // Channel 1: 0, 1e308 (clipped to the top code, 7 V), then Inf from step 2.
    const std::vector<Seen> seen = recorder.of(0);
    ASSERT_EQ(seen.size(), 6u); // start, four steps, end
    const std::vector<std::vector<double>> volts = {{0, 4}, {0, 2}, {7, 2}, {7, 2}, {7, 2}, {7, 1}};
    const std::vector<bool> held = {true, false, false, true, true, true};
    for (std::size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].volts, volts[k]);
        EXPECT_EQ(seen[k].held, (std::vector<bool>{held[k], false}));
        EXPECT_FALSE(seen[k].clipped[0] && seen[k].held[0]);
    }
    const vh::ChannelReport& overflow = report.blocks[0].channels.at(0);
    EXPECT_EQ(overflow.first, 0);
    EXPECT_EQ(overflow.max, 7);
    EXPECT_EQ(overflow.clippedSteps, 1);
    EXPECT_EQ(overflow.notFiniteSteps, 2);
    EXPECT_EQ(overflow.firstNotFinite, 2);
    EXPECT_EQ(report.blocks[0].channels.at(1).notFiniteSteps, 0);
    EXPECT_EQ(report.blocks[0].channels.at(1).firstNotFinite, -1);
    // NaN at every step: every channel stays at its initial value.
    for (const vh::ChannelReport& c : report.blocks[1].channels) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(c.notFiniteSteps, 4);
        EXPECT_EQ(c.firstNotFinite, 0);
        EXPECT_EQ(c.clippedSteps, 0);
        EXPECT_EQ(c.min, 0.5);
        EXPECT_EQ(c.last, 0.5);
    }
}

TEST_F(BoardOutputs, MoreChannelsThanTheBoardKeepsInItself) {
    // Six channels: the board's figures live on the heap beyond four.
    const std::string text = R"([block Wide]
SampleTime = 1
DrvName = 'TEST-WIDE'
DrvAddress = 0
DrvOptions = []
Channels = [6 5 4 3 2 1]
RangeMode = 1
VoltRange = 1
InitialValue = [0 0 0 0 0 2]
FinalValue = -3
input = [0.5 -2 1 -1 0.25 ramp(1, 0)]
steps = 2
)";
    Recorder recorder;
    const vh::SimulationReport report = run(text, recorder);
    const std::vector<Seen> seen = recorder.of(0);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].volts, (std::vector<double>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(seen[0].clipped, (std::vector<bool>{false, false, false, false, false, true}));
    EXPECT_EQ(seen[2].volts, (std::vector<double>{0.5, -1, 1, -1, 0.25, 1}));
    EXPECT_EQ(seen[2].clipped, (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(seen[3].volts, (std::vector<double>(6, -1)));
    ASSERT_EQ(report.blocks[0].channels.size(), 6u);
    EXPECT_EQ(report.blocks[0].channels[0].channel, 6);
    EXPECT_EQ(report.blocks[0].channels[1].clippedSteps, 2);
    EXPECT_EQ(report.blocks[0].channels[5].first, 1);
    EXPECT_EQ(report.blocks[0].channels[5].min, -1);
    EXPECT_EQ(report.blocks[0].channels[5].max, 1);
}

TEST_F(BoardOutputs, AnInputThatDoesNotFitThePortStopsTheBlockAtTheStart) {
    // A model made without the parser, which refuses such an input at its line.
    vh::Model model = vh::parseModel(kModel, "fixture.model");
    model.blocks[1].signal = vh::parseInputSignal("[1; 2]", "fixture.model", 1);
    Recorder recorder;
    const vh::BoardOutputObserver observer = recorder.observer();
    vh::SimulationOptions options;
    options.boardOutput = &observer;
    const vh::SimulationReport report = vh::simulate(velqotest::host(), model, options);
    ASSERT_TRUE(report.blocks[1].error.has_value());
    EXPECT_EQ(report.blocks[1].error->flag, 117);
    EXPECT_EQ(report.blocks[1].error->message, "input: 2 signals for 1 channel");
    EXPECT_EQ(report.blocks[1].stepsRun, 0);
    EXPECT_TRUE(recorder.of(1).empty());
    EXPECT_TRUE(report.blocks[1].channels.empty());
    EXPECT_FALSE(report.blocks[0].error.has_value());
}

TEST(SimulatedBoardEntry, ResolutionAndModeNamesFromTheDatabaseEntry) {
    struct Row {
        const char* extra;
        int resolution;
    };
    const Row rows[] = {
        {"", 0},
        {R"({"resolution": 12})", 12},
        {R"({"resolution": 0})", 0},
        {R"({"resolution": 60})", 0},
        {R"({"resolution": 12.5})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        vh::Board board;
        board.ranges = {{-1, 1}};
        board.extraJson = row.extra;
        EXPECT_EQ(vh::boardEntry(board).resolution, row.resolution);
    }
    // The names come from the database's "modes", which the driver's
    // capabilities do not carry.
    const vh::BoardDatabase database = vh::parseBoardDatabase(
        R"({"boards": [{"name": "M", "analogOutputs": {"channels": 1, "ranges": [[-1, 1]]},
            "modes": ["unipolar", "bipolar"]}]})",
        "modes.json");
    EXPECT_EQ(database.boards.at(0).modes, (std::vector<std::string>{"unipolar", "bipolar"}));
    EXPECT_EQ(database.boards.at(0).extraJson, "");
    EXPECT_EQ(vh::boardEntry(database.boards.at(0)).modes, database.boards.at(0).modes);
    vh::SimulatedBoard simulated(vh::boardEntry(database.boards.at(0)));
    vh::BoardParams params;
    params.channels = {0};
    params.signalMode = 1;
    ASSERT_TRUE(simulated.configure(params));
    EXPECT_EQ(simulated.modeName(), "bipolar");
    params.signalMode = 2;
    ASSERT_TRUE(simulated.configure(params));
    EXPECT_EQ(simulated.modeName(), "");
    params.range = 1; // the board has one range
    EXPECT_FALSE(simulated.configure(params));
    EXPECT_EQ(simulated.params().range, 0);
}

} // namespace
