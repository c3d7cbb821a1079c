// The simulation engine on the built module and the built-in boards: the
// host's order, parameter changes, and where a block error stops a block.
#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/literal.h"
#include "platform/model/model_text.h"
#include "platform/mx/host_array.h"
#include "platform/report/outputs_csv.h"
#include "tests/fixture.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <csignal>

#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Outcome = vh::ChangeReport::Outcome;

// One block on a PCI-6208 (8 channels, 4 ranges); `extra` lines go into its
// section, `overrides` replace dialog lines by name.
std::string blockText(const std::string& name, const std::string& extra = "",
                      const std::string& drvName = "'PCI-6208'") {
    return "[block " + name +
           "]\n"
           "SampleTime = [0.01 0.002]\n"
           "DrvName = " +
           drvName +
           "\n"
           "DrvAddress = 768\n"
           "DrvOptions = [0 1]\n"
           "Channels = [1 3]\n"
           "RangeMode = 2\n"
           "VoltRange = 1\n"
           "InitialValue = [0 5]\n"
           "FinalValue = 0\n" +
           extra;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// The calls made, as "flag" or "flag@step", in order.
struct Calls {
    std::vector<std::string> seen;
    vh::SimulationOptions options() {
        vh::SimulationOptions options;
        options.trace = [this](const vh::TraceEvent& e) {
            std::string call = *e.name + ":" + std::to_string(e.flag);
            if (e.step >= 0) {
                call += "@" + std::to_string(e.step);
            }
            seen.push_back(call);
        };
        return options;
    }
};

class Simulation : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        vh::defineVelqoio();
    }
    void TearDown() override {
        EXPECT_TRUE(vh::allocator().violations.empty()) << vh::allocator().violations.front();
        velqotest::resetHostState(); // nothing left for the next test, whatever failed
    }
    vh::SimulationReport run(const std::string& text, const vh::SimulationOptions& options = {}) {
        vh::Model model = vh::parseModel(text, "test.model");
        vh::SimulationReport report = vh::simulate(velqotest::host(), model, options);
        EXPECT_FALSE(report.memoryBreach);
        EXPECT_EQ(report.persistentLeft, 0);
        return report;
    }
};

TEST_F(Simulation, DrivesEveryBlockPhaseByPhase) {
    Calls calls;
    vh::SimulationReport report =
        run("steps = 2\n" + blockText("A") + blockText("B"), calls.options());
    const std::vector<std::string> expected = {"A:0",     "B:0",   "A:101",   "B:101",   "A:111",
                                               "B:111",   "A:112", "B:112",   "A:118",   "B:118",
                                               "A:117",   "B:117", "A:104@0", "B:104@0", "A:104@1",
                                               "B:104@1", "A:119", "B:119",   "A:107",   "B:107"};
    EXPECT_EQ(calls.seen, expected);
    EXPECT_EQ(report.blockErrors, 0);
    EXPECT_EQ(report.steps, 2);

    const vh::BlockReport& a = report.blocks[0];
    EXPECT_EQ(a.path, "test/A");
    EXPECT_TRUE(a.initialized);
    EXPECT_EQ(a.inputWidths, std::vector<std::int32_t>{2});
    EXPECT_EQ(a.directFeedthrough, std::vector<std::int32_t>{1});
    EXPECT_EQ(a.numOutputPorts, 0);
    EXPECT_EQ(a.period, 0.01);
    EXPECT_EQ(a.offset, 0.002);
    EXPECT_EQ(a.sizes[7], 9);
    EXPECT_EQ(a.dialog[1].tunability, vh::Tunability::NotTunable);
    EXPECT_EQ(a.dialog[4].tunability, vh::Tunability::HostDefault);
    EXPECT_EQ(a.dialog[6].tunability, vh::Tunability::Tunable);
    EXPECT_EQ(a.boardQueries, 4); // two by the check, two by the start
    EXPECT_EQ(a.stepsRun, 2);
    ASSERT_EQ(a.runtime.size(), 1u);
    const std::vector<vh::RuntimeParamReport>& params = a.runtime[0].params;
    ASSERT_EQ(params.size(), 5u);
    EXPECT_EQ(params[0].name, "Channels");
    EXPECT_EQ(params[0].dataType, 6);
    EXPECT_EQ(params[0].dims, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(params[0].values, (std::vector<double>{0, 2}));
    EXPECT_EQ(params[1].values, std::vector<double>{1});
    EXPECT_EQ(params[3].values, (std::vector<double>{0, 5}));
    ASSERT_EQ(a.rtw.size(), 3u);
    EXPECT_EQ(a.rtw[0].name, "DrvName");
    EXPECT_EQ(a.rtw[0].texts, std::vector<std::string>{"PCI-6208"});
    EXPECT_TRUE(a.rtwWritten);
    EXPECT_TRUE(a.cleanedUp);
}

// Blocks of different rates make their steps in time order, each at its own
// hits, in block order at a moment both hit; a change comes with its step.
// The times are whole ticks: 0.1 + 0.2 is the 0.3 of 1 x 0.3.
TEST_F(Simulation, BlocksOfDifferentRatesStepInTimeOrder) {
    const std::string text =
        replaced(blockText("Slow", "steps = 3\nat 1: VoltRange = 2\n"), "[0.01 0.002]", "0.3") +
        replaced(blockText("Fast", "steps = 5\n"), "[0.01 0.002]", "[0.2 0.1]");
    struct Seen {
        std::string call;
        std::int64_t tick;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    vh::SimulationOptions options;
    options.trace = [&seen](const vh::TraceEvent& e) {
        if (e.step >= 0) {
            seen.push_back(
                {*e.name + ":" + std::to_string(e.flag) + "@" + std::to_string(e.step), e.tick});
        }
    };
    const vh::SimulationReport report = run(text, options);
    constexpr std::int64_t kTenth = 100'000'000;
    const std::vector<Seen> expected = {
        {"Slow:104@0", 0},          {"Fast:104@0", 1 * kTenth}, {"Slow:112@1", 3 * kTenth},
        {"Slow:118@1", 3 * kTenth}, {"Slow:104@1", 3 * kTenth}, {"Fast:104@1", 3 * kTenth},
        {"Fast:104@2", 5 * kTenth}, {"Slow:104@2", 6 * kTenth}, {"Fast:104@3", 7 * kTenth},
        {"Fast:104@4", 9 * kTenth},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(seen[k].call, expected[k].call) << k;
        EXPECT_EQ(seen[k].tick, expected[k].tick) << k;
    }
    EXPECT_EQ(report.steps, 5);
    EXPECT_EQ(report.blocks[0].changes[0].outcome, Outcome::Applied);
}

// Blocks of one rate step together, yet in block order among the blocks of
// other rates at the same moment, each for its own count.
TEST_F(Simulation, BlocksOfOneRateKeepBlockOrderAndTheirOwnCounts) {
    const auto block = [](const std::string& name, const char* period, int steps) {
        return replaced(blockText(name, "steps = " + std::to_string(steps) + "\n"), "[0.01 0.002]",
                        period);
    };
    Calls calls;
    vh::SimulationOptions options = calls.options();
    run(block("A", "0.002", 3) + block("B", "0.003", 2) + block("C", "0.002", 2), options);
    std::vector<std::string> steps;
    for (const std::string& call : calls.seen) {
        if (call.find(":104@") != std::string::npos) {
            steps.push_back(call);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"A:104@0", "B:104@0", "C:104@0", // 0 ms
                                               "A:104@1", "C:104@1",            // 2 ms
                                               "B:104@1",                       // 3 ms
                                               "A:104@2"}));                    // 4 ms
}

TEST_F(Simulation, StepCountsOfModelBlockAndOptions) {
    const std::string text = "steps = 4\n" + blockText("A", "steps = 2\n") + blockText("B");
    vh::SimulationReport report = run(text);
    EXPECT_EQ(report.blocks[0].stepsRun, 2);
    EXPECT_EQ(report.blocks[1].stepsRun, 4);
    EXPECT_EQ(report.steps, 4);

    vh::SimulationOptions options;
    options.steps = 1;
    report = run(text, options);
    EXPECT_EQ(report.blocks[0].stepsRun, 1);
    EXPECT_EQ(report.blocks[1].stepsRun, 1);

    report = run(blockText("A"));
    EXPECT_EQ(report.blocks[0].stepsRun, vh::kDefaultSteps);
}

TEST_F(Simulation, TunableChangeRunsCheckAndProcessingAgain) {
    Calls calls;
    vh::SimulationReport report =
        run("steps = 3\n" + blockText("A", "at 1: VoltRange = 4\nat 1: InitialValue = [2 3]\n"
                                           "at 2: FinalValue = 7\n"),
            calls.options());
    const std::vector<std::string> steps(calls.seen.begin() + 6, calls.seen.end() - 2);
    EXPECT_EQ(steps, (std::vector<std::string>{"A:104@0", "A:112@1", "A:118@1", "A:104@1",
                                               "A:112@2", "A:118@2", "A:104@2"}));
    const vh::BlockReport& a = report.blocks[0];
    ASSERT_EQ(a.runtime.size(), 3u);
    EXPECT_EQ(a.runtime[1].step, 1);
    EXPECT_EQ(a.runtime[1].params[2].values, std::vector<double>{3});
    EXPECT_EQ(a.runtime[1].params[3].values, (std::vector<double>{2, 3}));
    EXPECT_EQ(a.runtime[1].params[4].values, std::vector<double>{0});
    EXPECT_EQ(a.runtime[2].params[4].values, std::vector<double>{7});
    for (const vh::ChangeReport& change : a.changes) {
        EXPECT_EQ(change.outcome, Outcome::Applied) << change.param;
    }
    EXPECT_EQ(report.blockErrors, 0);
}

// The run's values are the model's, as its reader made them: none is parsed
// again, and a block is given, and a change applies, what the model holds,
// whatever its literal says.
TEST_F(Simulation, TheRunTakesTheModelsValuesAndParsesNone) {
    const auto held = [](HostArray* array) {
        return vh::ModelValue(array, [](const HostArray* made) {
            vh::destroyHostArray(const_cast<HostArray*>(made));
        });
    };
    vh::Model model = vh::parseModel(
        "steps = 3\n" + blockText("A", "at 1: FinalValue = 7\nat 2: VoltRange = 4\n"),
        "test.model");
    vh::ModelBlock& a = model.blocks[0];
    a.values[8] = held(vh::makeScalar(2)); // FinalValue = 0 as written
    a.changes[0].value = held(vh::makeScalar(3));
    a.changes[1].value = held(vh::makeText("x"));
    const std::size_t parsed = vh::literalsParsed();
    const vh::SimulationReport report = vh::simulate(velqotest::host(), model);
    EXPECT_EQ(vh::literalsParsed(), parsed);
    EXPECT_FALSE(report.memoryBreach);
    const vh::BlockReport& run = report.blocks[0];
    ASSERT_EQ(run.runtime.size(), 2u);
    EXPECT_EQ(run.runtime[0].params[4].values, std::vector<double>{2});
    EXPECT_EQ(run.runtime[1].step, 1);
    EXPECT_EQ(run.runtime[1].params[4].values, std::vector<double>{3});
    ASSERT_EQ(run.changes.size(), 2u);
    EXPECT_EQ(run.changes[0].outcome, Outcome::Applied);
    EXPECT_EQ(run.changes[1].outcome, Outcome::Refused);
    EXPECT_NE(run.changes[1].reason.find("not text 1x1"), std::string::npos)
        << run.changes[1].reason;
    EXPECT_EQ(report.blockErrors, 0);
}

TEST_F(Simulation, RefusedChangesKeepTheOldValue) {
    struct Case {
        const char* change;
        const char* reason;
    };
    const Case cases[] = {
        {"at 1: DrvAddress = 16", "DrvAddress is not tunable; the run goes on with 768"},
        {"at 1: Channels = [1 2]",
         "Channels was not declared tunable by the block; the run goes on with [1 3]"},
        {"at 1: InitialValue = 1", "InitialValue is tunable, but a running block keeps its "
                                   "size and kind: real 1x2, not real 1x1; the run goes on "
                                   "with the old value"},
        {"at 1: VoltRange = 'x'", "not text 1x1"},
        {"at 1: VoltRange = int32(2)", "real 1x1, not int32 1x1"},
    };
    for (const Case& c : cases) {
        vh::SimulationReport report =
            run("steps = 2\n" + blockText("A", c.change + std::string("\n")));
        const vh::BlockReport& a = report.blocks[0];
        ASSERT_EQ(a.changes.size(), 1u);
        EXPECT_EQ(a.changes[0].outcome, Outcome::Refused) << c.change;
        EXPECT_NE(a.changes[0].reason.find(c.reason), std::string::npos) << a.changes[0].reason;
        EXPECT_EQ(report.refusedChanges, 1);
        EXPECT_EQ(report.blockErrors, 0);
        EXPECT_EQ(a.stepsRun, 2);
        EXPECT_EQ(a.runtime.size(), 1u) << "no refresh for a refused change";
        EXPECT_EQ(a.rtw[1].real, std::vector<double>{768});
    }
}

TEST_F(Simulation, ABlockErrorStopsThatBlockAtThatCall) {
    struct Case {
        const char* name;
        std::string block;
        int flag;
        std::int64_t step;
        const char* message;
    };
    const Case cases[] = {
        // The check hands the empty name to the driver before the start can test it.
        {"no board", blockText("A", "", "''"), 112, -1, nullptr},
        {"initial value of the wrong length", replaced(blockText("A"), "[0 5]", "[0 5 6]"), 117, -1,
         "Initial value must be either scalar or a vector of the same length as the number of "
         "channels"},
        {"channel beyond the board", replaced(blockText("A"), "[1 3]", "[1 9]"), 112, -1,
         "Analog Output channels must be between 1 and 8 for board \"PCI-6208\""},
        {"range out of bounds after a change", blockText("A", "at 2: VoltRange = 5\n"), 112, 2,
         nullptr},
    };
    for (const Case& c : cases) {
        Calls calls;
        vh::SimulationReport report =
            run("steps = 4\n" + c.block + blockText("B"), calls.options());
        const vh::BlockReport& a = report.blocks[0];
        ASSERT_TRUE(a.error) << c.name;
        EXPECT_EQ(a.error->flag, c.flag) << c.name;
        EXPECT_EQ(a.error->step, c.step) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(a.error->message, c.message);
        }
        EXPECT_TRUE(a.cleanedUp) << c.name; // work widths ran, so cleanup does
        EXPECT_FALSE(a.rtwWritten) << c.name;
        EXPECT_EQ(report.blockErrors, 1) << c.name;
        // Nothing more of A between its error and its cleanup; B runs on.
        std::string failing = "A:" + std::to_string(c.flag);
        if (c.step >= 0) {
            failing += "@" + std::to_string(c.step);
        }
        std::size_t failed = 0;
        while (failed < calls.seen.size() && calls.seen[failed] != failing) {
            ++failed;
        }
        ASSERT_LT(failed, calls.seen.size()) << c.name;
        for (std::size_t k = failed + 1; k < calls.seen.size(); ++k) {
            if (calls.seen[k].rfind("A:", 0) == 0) {
                EXPECT_EQ(calls.seen[k], "A:107") << c.name;
            }
        }
        EXPECT_EQ(report.blocks[1].stepsRun, 4) << c.name;
        EXPECT_FALSE(report.blocks[1].error) << c.name;
    }
}

TEST_F(Simulation, ChangesAfterTheRunEndsAreNotReached) {
    vh::SimulationReport report = run("steps = 2\n" + blockText("A", "at 2: VoltRange = 2\n") +
                                      blockText("B", "at 1: VoltRange = 9\nat 3: VoltRange = 2\n"));
    const vh::ChangeReport& late = report.blocks[0].changes[0];
    EXPECT_EQ(late.outcome, Outcome::NotReached);
    EXPECT_EQ(late.reason, "the run ended after 2 steps");
    EXPECT_EQ(report.blocks[1].changes[0].outcome, Outcome::Failed);
    EXPECT_EQ(report.blocks[1].changes[1].reason, "the block stopped at mdlCheckParameters");
}

TEST_F(Simulation, WithoutDetailKeepsOutcomesOnly) {
    vh::SimulationOptions options;
    options.detail = false;
    vh::SimulationReport report =
        run("steps = 3\n" + blockText("A", "at 1: VoltRange = 2\n") + blockText("B", "", "''"),
            options);
    EXPECT_TRUE(report.blocks[0].runtime.empty());
    EXPECT_TRUE(report.blocks[0].rtw.empty());
    EXPECT_TRUE(report.blocks[0].dialog.empty());
    EXPECT_EQ(report.blocks[0].stepsRun, 3);
    EXPECT_EQ(report.blocks[0].changes[0].outcome, Outcome::Applied);
    ASSERT_TRUE(report.blocks[1].error);
    EXPECT_EQ(report.blockErrors, 1);
}

// A module that declares no dialog parameters fails the initialization call;
// it never reached work widths, so it has nothing to clean up.
TEST_F(Simulation, BlockFailingItsInitializationGetsNoFurtherCall) {
    static vh::BlockHost echo(ECHO_MODULE);
    Calls calls;
    vh::SimulationReport report =
        vh::simulate(echo, vh::parseModel(blockText("A"), "echo.model"), calls.options());
    EXPECT_EQ(calls.seen, std::vector<std::string>{"A:0"});
    const vh::BlockReport& a = report.blocks[0];
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->flag, vh::kInitializationFlag);
    EXPECT_EQ(a.error->message, "velqoao expects 0 dialog parameters, 9 given");
    EXPECT_FALSE(a.initialized);
    EXPECT_FALSE(a.cleanedUp);
    EXPECT_EQ(report.blockErrors, 1);
}

// A block that breaks the host's memory rules: the breach stands in its report
// and marks the run, and a buffer left after the cleanup counts as one too;
// the block's own outcome is unchanged.
TEST_F(Simulation, BreachesOfTheMemoryRulesMarkTheRun) {
    static vh::BlockHost breaker(RULE_BREAKER);
    struct Case {
        const char* rule;
        const char* violation; // the start of the one breach, or none
        std::int64_t left;
    };
    const Case cases[] = {
        {"keep", nullptr, 0},
        {"doublefree", "mxFree: block 0x", 0},
        {"persist", nullptr, 1},
        {"destroyarg", "mxDestroyArray: array 0x", 0},
        {"overrun", "mxCalloc: block 0x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::string text =
            "steps = 2\n" + blockText("A", "", std::string("'") + c.rule + "'");
        vh::SimulationReport report = vh::simulate(breaker, vh::parseModel(text, "breaker.model"));
        const vh::BlockReport& a = report.blocks[0];
        EXPECT_EQ(report.memoryBreach, c.violation != nullptr || c.left != 0);
        EXPECT_EQ(report.persistentLeft, c.left);
        if (c.violation != nullptr) {
            EXPECT_EQ(a.violations.size(), 1u);
            for (const std::string& violation : a.violations) {
                EXPECT_EQ(violation.rfind(c.violation, 0), 0u) << violation;
            }
        } else {
            EXPECT_TRUE(a.violations.empty()) << a.violations.front();
        }
        EXPECT_FALSE(a.error);
        EXPECT_EQ(a.stepsRun, 2);
        EXPECT_TRUE(a.cleanedUp);
        EXPECT_EQ(report.blockErrors, 0);
        vh::allocator().violations.clear();
    }
}

// A stop (a signal handler's flag) is seen between steps: the step under way
// ends for every block, code generation is left out, and every block gets
// its cleanup call, so that its buffers go back.
TEST_F(Simulation, StopFlagEndsTheRunBetweenStepsAndCleansUpEveryBlock) {
    volatile std::sig_atomic_t stop = 0;
    Calls calls;
    vh::SimulationOptions options = calls.options();
    const vh::TraceObserver record = options.trace;
    options.trace = [&](const vh::TraceEvent& e) {
        record(e);
        if (e.flag == 104 && e.step == 5 && e.block == 0) {
            stop = SIGINT;
        }
    };
    options.stop = &stop;
    vh::SimulationReport report =
        run("steps = 1000\n" + blockText("A", "at 500: VoltRange = 2\n") + blockText("B"), options);
    ASSERT_TRUE(report.interruptedAt);
    EXPECT_EQ(*report.interruptedAt, 6);
    EXPECT_EQ(report.steps, 6);
    const std::vector<std::string> tail(calls.seen.end() - 4, calls.seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"A:104@5", "B:104@5", "A:107", "B:107"}));
    for (const vh::BlockReport& block : report.blocks) {
        EXPECT_FALSE(block.error);
        EXPECT_EQ(block.stepsRun, 6);
        EXPECT_FALSE(block.rtwWritten);
        EXPECT_TRUE(block.cleanedUp);
    }
    EXPECT_EQ(report.blockErrors, 0);
    EXPECT_EQ(report.blocks[0].changes[0].outcome, Outcome::NotReached);
    EXPECT_EQ(report.blocks[0].changes[0].reason,
              "the run was interrupted at 0.062 s, before the block's step 6");
    ASSERT_TRUE(report.stoppedAt);
    EXPECT_EQ(*report.stoppedAt, 62'000'000); // step 6 at 0.002 + 6 x 0.01 s
}

// Blocks of two rates stopped together: each has run its own steps, the run
// names the moment it stopped at, and a change is not reached by its own
// block's count.
TEST_F(Simulation, AStoppedRunOfTwoRatesKeepsEachBlocksOwnSteps) {
    volatile std::sig_atomic_t stop = 0;
    vh::SimulationOptions options;
    options.trace = [&](const vh::TraceEvent& e) {
        if (e.flag == 104 && e.step == 9 && e.block == 0) {
            stop = SIGINT; // after fast's step 9 at 0.092 s
        }
    };
    options.stop = &stop;
    const std::string slow = replaced(blockText("slow", "at 4: VoltRange = 2\n"),
                                      "SampleTime = [0.01 0.002]", "SampleTime = 0.03");
    vh::SimulationReport report = run("steps = 20\n" + blockText("fast") + slow, options);
    ASSERT_TRUE(report.stoppedAt);
    EXPECT_EQ(*report.stoppedAt, 102'000'000); // fast's step 10 is the first not made
    EXPECT_EQ(report.blocks[0].stepsRun, 10);
    EXPECT_EQ(report.blocks[1].stepsRun, 4); // 0, 0.03, 0.06, 0.09 s
    EXPECT_EQ(report.blocks[1].changes[0].outcome, Outcome::NotReached);
    EXPECT_EQ(report.blocks[1].changes[0].reason,
              "the run was interrupted at 0.102 s, before the block's step 4");
}

// The host's memory running out in a block's call ends the run with
// std::bad_alloc, not as that block's error; every block whose work widths ran
// still gets its cleanup call, so nothing is left behind.
TEST_F(Simulation, HostMemoryExhaustedInACallEndsTheRunAfterCleanup) {
    const std::string text = "steps = 3\n" + blockText("A") + blockText("B");
    vh::allocator().setBookExhaustion(std::numeric_limits<std::int64_t>::max());
    run(text);
    const std::int64_t entries = vh::allocator().bookEntries.requests;
    ASSERT_GT(entries, 4);
    const std::int64_t persistentBefore = vh::allocator().counts.livePersistentBlocks;
    for (std::int64_t at : {std::int64_t{1}, entries / 2, entries}) {
        Calls calls;
        vh::allocator().setBookExhaustion(at);
        EXPECT_THROW(
            vh::simulate(velqotest::host(), vh::parseModel(text, "test.model"), calls.options()),
            std::bad_alloc)
            << "entry " << at;
        EXPECT_EQ(vh::allocator().counts.livePersistentBlocks, persistentBefore) << "entry " << at;
        EXPECT_FALSE(vh::inCall());
        EXPECT_TRUE(vh::allocator().violations.empty()) << vh::allocator().violations.front();
        if (at == entries / 2) {
            EXPECT_EQ(std::vector<std::string>(calls.seen.end() - 2, calls.seen.end()),
                      (std::vector<std::string>{"A:107", "B:107"}));
        }
    }
}

TEST_F(Simulation, StopBeforeTheStepsRunsNoOutputsCall) {
    volatile std::sig_atomic_t stop = SIGTERM;
    Calls calls;
    vh::SimulationOptions options = calls.options();
    options.stop = &stop;
    vh::SimulationReport report = run(blockText("A"), options);
    ASSERT_TRUE(report.interruptedAt);
    EXPECT_EQ(*report.interruptedAt, 0);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"A:0", "A:101", "A:111", "A:112", "A:118",
                                                    "A:117", "A:107"}));
    EXPECT_TRUE(report.blocks[0].cleanedUp);
}

// A period that is not a whole number of nanoseconds runs at the nearest
// whole ticks, and the signal is taken at the moment's time as run: 1.5 ns
// runs at 2 ns, so a ramp of 1 V a nanosecond gives 0, 2 and 4 V there.
TEST_F(Simulation, SignalsAreTakenAtTheMomentsTimeAsRun) {
    std::vector<std::pair<double, double>> seen; // time, channel 1's volts
    vh::BoardOutputObserver observer;
    observer.sample = [&](const vh::BoardSample& sample) {
        if (sample.moment == vh::BoardMoment::Step) {
            EXPECT_EQ(sample.time, static_cast<double>(sample.ticks) / 1e9);
            seen.emplace_back(sample.time, sample.channels[0].volts);
        }
    };
    vh::SimulationOptions options;
    options.boardOutput = &observer;
    const std::string text = replaced(blockText("A", "input = ramp(1e9, 0)\n"),
                                      "SampleTime = [0.01 0.002]", "SampleTime = 1.5e-9");
    const vh::SimulationReport report = run("steps = 3\n" + text, options);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].first, 2e-9 * static_cast<double>(k));
        EXPECT_NEAR(seen[k].second, 2.0 * static_cast<double>(k), 1e-3); // the board's codes
    }
    EXPECT_EQ(report.blocks[0].period, 1.5e-9); // as declared
    EXPECT_EQ(report.blocks[0].periodTicks, 2); // as run
}

// Records what the engine tells the pacer before each moment.
struct PacerLog : vh::MomentPacer {
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> seen; // tick, next
    void begin(std::size_t, std::int64_t) override {}
    vh::PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) override {
        seen.emplace_back(tick, next);
        return {};
    }
    std::int64_t now() override { return 0; }
    void timed(std::size_t, vh::TimedCall, std::int64_t, std::int64_t) override {}
};

// The deadline after each moment, which the loop's overrun test reads: the
// earliest next hit of every block, those stepping now included, and none
// past a block's last step.
TEST_F(Simulation, ThePacerIsToldTheEarliestNextMomentAndNoneAfterTheLast) {
    PacerLog pacer;
    vh::SimulationOptions options;
    options.pacer = &pacer;
    const std::string a =
        replaced(blockText("A", "steps = 3\n"), "SampleTime = [0.01 0.002]", "SampleTime = 0.002");
    const std::string b =
        replaced(blockText("B", "steps = 2\n"), "SampleTime = [0.01 0.002]", "SampleTime = 0.003");
    run(a + b, options);
    constexpr std::int64_t kMs = 1'000'000;
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> expected = {
        {0, 2 * kMs},           // A and B step at 0: A's 2 ms comes first
        {2 * kMs, 3 * kMs},     // B's second and last step
        {3 * kMs, 4 * kMs},     // B has no step after this one
        {4 * kMs, std::nullopt} // A's last step: no moment after it
    };
    EXPECT_EQ(pacer.seen, expected);
}

// A block on a PCI-6208 at `sampleTime`, making `steps` steps.
std::string rateBlock(const std::string& name, const std::string& sampleTime, int steps) {
    return replaced(blockText(name, "steps = " + std::to_string(steps) + "\n"),
                    "SampleTime = [0.01 0.002]", "SampleTime = " + sampleTime);
}

// The samples as (block, moment, ticks), in the order the engine gives them.
struct SampleOrder {
    std::vector<std::tuple<std::size_t, vh::BoardMoment, std::int64_t>> seen;
    vh::BoardOutputObserver observer;
    SampleOrder() {
        observer.sample = [this](const vh::BoardSample& sample) {
            seen.emplace_back(sample.block, sample.moment, sample.ticks);
        };
    }
};

// Stops the run at the first moment at or after `at`.
struct StopAt : PacerLog {
    std::int64_t at = 0;
    vh::PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) override {
        PacerLog::before(tick, next);
        return {tick >= at ? vh::Pace::Stop : vh::Pace::Run, -1};
    }
};

// Each block's end values come at its end moment, one period after its last
// step: after every step before it and the steps of that moment, before
// every later one, and the ends of one moment in block order. A stopped
// run's ends come after the stop, in time order.
TEST_F(Simulation, EachBlocksEndComesAtItsOwnMomentInTimeOrder) {
    using M = vh::BoardMoment;
    constexpr std::int64_t kMs = 1'000'000;
    // Steps at 0, 2, 4 ms; at 0, 3, 6, 9 ms; at 0 ms; none. Ends at 6, 12, 6
    // and 1 ms (D's step 0).
    const std::string text = rateBlock("A", "0.002", 3) + rateBlock("B", "0.003", 4) +
                             rateBlock("C", "0.006", 1) + rateBlock("D", "[0.004 0.001]", 0);
    const std::vector<std::tuple<std::size_t, M, std::int64_t>> starts = {
        {0, M::Start, 0}, {1, M::Start, 0}, {2, M::Start, 0}, {3, M::Start, kMs}};
    struct Case {
        const char* name;
        std::optional<std::int64_t> stopAt;
        std::vector<std::tuple<std::size_t, M, std::int64_t>> after; // the starts
    };
    const std::vector<Case> cases = {
        {"whole run",
         std::nullopt,
         {{0, M::Step, 0},
          {1, M::Step, 0},
          {2, M::Step, 0},
          {3, M::End, kMs},
          {0, M::Step, 2 * kMs},
          {1, M::Step, 3 * kMs},
          {0, M::Step, 4 * kMs},
          {1, M::Step, 6 * kMs},
          {0, M::End, 6 * kMs},
          {2, M::End, 6 * kMs},
          {1, M::Step, 9 * kMs},
          {1, M::End, 12 * kMs}}},
        {"stopped at 3 ms",
         3 * kMs,
         {{0, M::Step, 0},
          {1, M::Step, 0},
          {2, M::Step, 0},
          {3, M::End, kMs},
          {0, M::Step, 2 * kMs},
          {1, M::End, 3 * kMs},
          {0, M::End, 4 * kMs},
          {2, M::End, 6 * kMs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleOrder order;
        StopAt pacer;
        vh::SimulationOptions options;
        options.boardOutput = &order.observer;
        if (c.stopAt) {
            pacer.at = *c.stopAt;
            options.pacer = &pacer;
        }
        run(text, options);
        std::vector<std::tuple<std::size_t, M, std::int64_t>> want = starts;
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(order.seen, want);
    }
}

// The engine told that the moments are over once, before the ends that
// follow a stop and after every end given at its own moment.
TEST_F(Simulation, TheObserverIsToldWhenTheMomentsAreOver) {
    constexpr std::int64_t kMs = 1'000'000;
    const std::string text = rateBlock("A", "0.002", 2) + rateBlock("B", "0.001", 10);
    for (const std::optional<std::int64_t> stopAt :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(5 * kMs)}) {
        std::vector<std::string> seen;
        vh::BoardOutputObserver observer;
        observer.sample = [&](const vh::BoardSample& sample) {
            if (sample.moment == vh::BoardMoment::End) {
                seen.push_back("end " + std::to_string(sample.block));
            }
        };
        StopAt pacer;
        vh::SimulationOptions options;
        options.boardOutput = &observer;
        options.afterMoments = [&] { seen.push_back("over"); };
        if (stopAt) {
            pacer.at = *stopAt;
            options.pacer = &pacer;
        }
        run(text, options);
        // A ends at 4 ms, before either the stop or B's end.
        const std::vector<std::string> want = {"end 0", stopAt ? "over" : "end 1",
                                               stopAt ? "end 1" : "over"};
        EXPECT_EQ(seen, want);
    }
}

// The outputs file driven by the engine: a fast block that ends early beside
// a slow one that runs on. Its end comes at its moment, so the rows after it
// go out as they complete and the rows held stay a handful, whatever the
// slow block's steps.
TEST_F(Simulation, AnEarlyEndHoldsNoRowsOfTheOutputsFile) {
    constexpr int kSlowSteps = 2000;
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    std::size_t most = 0;
    vh::BoardOutputObserver observer;
    observer.begin = [&](const vh::BoardOutputBlock& block) { csv.begin(block); };
    observer.sample = [&](const vh::BoardSample& sample) {
        csv.sample(sample);
        most = std::max(most, csv.heldMoments());
    };
    vh::SimulationOptions options;
    options.boardOutput = &observer;
    run(rateBlock("Fast", "0.001", 50) + rateBlock("Slow", "1", kSlowSteps), options);
    csv.finish();
    EXPECT_LE(most, 4u);
    const std::vector<std::string> lines = velqotest::linesOf(out.str());
    // The header, the start, the moments of the fast block and of the slow
    // one after it, its end at 50 ms and the slow one's.
    ASSERT_EQ(lines.size(), 1 + 1 + 50 + (kSlowSteps - 1) + 2u);
    EXPECT_EQ(lines[52].substr(0, lines[52].find(',')), "0.05");
    EXPECT_EQ(lines[53].substr(0, lines[53].find(',')), "1");
}

// The observer is called once per so many outputs calls, at the end of a
// step, with the steps done and the longest block's count.
TEST_F(Simulation, ProgressObserverIsCalledEverySoManyCalls) {
    std::vector<std::int64_t> seen;
    vh::SimulationOptions options;
    options.progressEvery = 10;
    options.progress = [&](std::int64_t done, std::int64_t steps) {
        EXPECT_EQ(steps, 40);
        seen.push_back(done);
    };
    vh::SimulationReport report = run("steps = 40\n" + blockText("A") + blockText("B"), options);
    EXPECT_FALSE(report.interruptedAt);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 10, 15, 20, 25, 30, 35, 40}));
}

} // namespace
