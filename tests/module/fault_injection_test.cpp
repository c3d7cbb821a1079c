// Faults of the host, each injected in turn at every point a lifecycle reaches:
// the allocator refusing the k-th block or array, the run-time parameter
// service and the name-value writer refusing the k-th request, a driver
// function that fails in any way, and an errordlg that cannot show anything.
// Whatever the fault, the module writes through no null pointer, breaks none of
// the host's memory rules, holds nothing afterwards and says what went wrong.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "tests/fixture.h"

#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

const char kNoRecord[] =
    "MEX level2 S-function \"velqoao\" could not allocate a stand-alone block record";
const char kNoSizes[] = "MEX level2 S-function \"velqoao\" could not create its sizes vector";
const char kNoMemory[] = "Not enough memory for the run-time parameters of the block";
const char kNoQuery[] = "Not enough memory to ask the driver velqoio about board \"PCI-6208\"";
const char kNoCapabilities[] = "The driver velqoio returned no capabilities for board \"PCI-6208\"";

// What the module holds of the host's after some calls: blocks not given back
// and arrays it made that were neither returned, destroyed nor reclaimed.
struct Held {
    std::int64_t blocks = 0;
    std::int64_t persistent = 0;
    std::int64_t arrays = 0;
};

class FaultTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        vh::defineVelqoio();
        start = vh::allocator().counts;
    }

    vh::CallOutcome call(vh::CallOutcome outcome) {
        EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
        returned += outcome.output ? 1 : 0;
        return outcome;
    }
    Held held() const {
        const vh::MemoryCounts& now = vh::allocator().counts;
        Held h;
        h.blocks = (now.callocs - start.callocs) - (now.freed - start.freed) -
                   (now.blocksReclaimed - start.blocksReclaimed);
        h.persistent = now.livePersistentBlocks - start.livePersistentBlocks;
        h.arrays = (now.arraysCreated - start.arraysCreated) -
                   (now.arraysDestroyed - start.arraysDestroyed) -
                   (now.arraysReclaimed - start.arraysReclaimed) - returned;
        return h;
    }
    void expectNothingHeld(const std::string& where) const {
        Held h = held();
        EXPECT_EQ(h.blocks, 0) << where;
        EXPECT_EQ(h.persistent, 0) << where;
        EXPECT_EQ(h.arrays, 0) << where;
    }

    // The host's calls of one simulation, each outcome by flag (0: initialization).
    std::vector<std::pair<double, vh::CallOutcome>> simulate() {
        std::vector<std::pair<double, vh::CallOutcome>> outcomes;
        outcomes.emplace_back(0, call(blockHost().initialize(*block)));
        for (double flag : {101.0, 111.0, 117.0, 112.0, 118.0, 119.0, 104.0, 107.0}) {
            outcomes.emplace_back(flag, call(blockHost().method(*block, flag)));
        }
        return outcomes;
    }
    // The command-line form, with nine dialog values or none.
    vh::CallOutcome commandLine(bool withDialog = true) {
        std::vector<HostArray*> rhs = {vh::makeReal(0, 0), vh::makeReal(0, 0), vh::makeReal(0, 0),
                                       vh::makeScalar(0)};
        if (withDialog) {
            for (HostArray* value : velqotest::typicalDialog()) {
                rhs.push_back(value);
            }
        }
        return call(rawCall(1, rhs, "command line"));
    }

    vh::MemoryCounts start;
    std::int64_t returned = 0;
};

// What one lifecycle gave, beyond the calls that went as usual.
std::string faults(const std::vector<std::pair<double, vh::CallOutcome>>& outcomes) {
    std::string text;
    for (const auto& [flag, outcome] : outcomes) {
        if (outcome.raised) {
            text += std::to_string(int(flag)) + " raised: " + outcome.error + "\n";
        } else if (outcome.errorStatus) {
            text += std::to_string(int(flag)) + ": " + *outcome.errorStatus + "\n";
        }
    }
    return text;
}

TEST_F(FaultTest, EveryBlockOfALifecycleRefusedInTurn) {
    std::vector<std::string> expected = {"111: " + std::string(kNoMemory) + "\n",
                                         "111: " + std::string(kNoMemory) + "\n",
                                         "111: " + std::string(kNoMemory) + "\n"};
    std::size_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        vh::allocator().setCallocRefusals({std::int64_t(k)});
        block->runtimeRequests.clear();
        std::vector<std::pair<double, vh::CallOutcome>> outcomes = simulate();
        std::string gave = faults(outcomes);
        if (vh::allocator().callocs.requests < std::int64_t(k)) {
            EXPECT_EQ(gave, "");
            break;
        }
        ASSERT_LE(k, expected.size()) << gave;
        EXPECT_EQ(gave, expected[k - 1]);
        // The registration stopped at the parameter that had no buffer, and
        // kept the buffers of those before it until the cleanup.
        EXPECT_EQ(block->runtimeRequests.size(), k);
        EXPECT_EQ(outcomes[2].first, 111);
        EXPECT_EQ(outcomes[2].second.after.livePersistentBlocks -
                      outcomes[2].second.before.livePersistentBlocks,
                  std::int64_t(k) - 1);
        expectNothingHeld("block " + std::to_string(k));
    }
    EXPECT_EQ(k, expected.size() + 1);
    expectNothingHeld("no refusal");
}

// The host's own memory running out at any entry of its books during a call
// (an array made, a block, the driver's answer) is not the block's error: the
// block host closes the call's books and passes std::bad_alloc on, however
// the call ends. A cleanup call after it gives every buffer back.
TEST_F(FaultTest, HostMemoryExhaustedAtEveryBookEntryInTurn) {
    for (vh::CallEnding ending : velqotest::callEndings()) {
        blockHost().setCallEnding(ending);
        const char* name = vh::callEndingName(ending);
        SCOPED_TRACE(name);
        std::set<double> failedAt;
        std::int64_t k = 1;
        for (;; ++k) {
            SCOPED_TRACE("entry " + std::to_string(k));
            vh::allocator().setBookExhaustion(k);
            std::optional<double> thrownAt;
            std::vector<std::pair<double, vh::CallOutcome>> outcomes;
            for (double flag : {0.0, 101.0, 111.0, 112.0, 118.0, 117.0, 104.0, 119.0, 107.0}) {
                try {
                    outcomes.emplace_back(flag, call(flag == 0 ? blockHost().initialize(*block)
                                                               : blockHost().method(*block, flag)));
                } catch (const std::bad_alloc&) {
                    thrownAt = flag;
                    break;
                }
            }
            if (!thrownAt) {
                EXPECT_LT(vh::allocator().bookEntries.requests, k) << name;
                EXPECT_EQ(faults(outcomes), "") << name;
                break;
            }
            failedAt.insert(*thrownAt);
            EXPECT_FALSE(vh::inCall()) << name << " entry " << k;
            EXPECT_EQ(faults(outcomes), "") << name << " entry " << k;
            EXPECT_TRUE(vh::allocator().violations.empty())
                << name << " entry " << k << ": " << vh::allocator().violations.front();
            if (*thrownAt >= 111.0) {
                call(blockHost().method(*block, 107));
            }
            expectNothingHeld(std::string(name) + " entry " + std::to_string(k));
        }
        EXPECT_GT(k, 1) << name;
        // Entries of the initialization call, the registration and the driver's query.
        EXPECT_TRUE(failedAt.count(0.0) && failedAt.count(111.0) && failedAt.count(112.0)) << name;
    }
}

TEST_F(FaultTest, EveryBlockOfACommandLineCallRefusedInTurn) {
    std::size_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        vh::allocator().setCallocRefusals({std::int64_t(k)});
        vh::interpreter().dialogs.clear();
        vh::CallOutcome outcome = commandLine();
        if (vh::allocator().callocs.requests < std::int64_t(k)) {
            ASSERT_FALSE(outcome.raised) << outcome.error;
            EXPECT_EQ(outcome.output->real[3], 1);
            break;
        }
        if (k <= 4) {
            // The record, its services, its dialog handles and attribute words.
            EXPECT_TRUE(outcome.raised);
            EXPECT_EQ(outcome.error, kNoRecord) << "block " << k;
        } else {
            // The input port array: no port, which the checked setter reports.
            ASSERT_FALSE(outcome.raised) << outcome.error;
            EXPECT_EQ(outcome.output->real[3], 0);
            ASSERT_EQ(vh::interpreter().dialogs.size(), 1u);
            EXPECT_NE(vh::interpreter().dialogs[0].message.find("only 0 input port(s)"),
                      std::string::npos);
        }
        expectNothingHeld("block " + std::to_string(k));
    }
    EXPECT_EQ(k, 6u);
}

TEST_F(FaultTest, EveryArrayOfALifecycleRefusedInTurn) {
    // The sizes vector, then the command text of each of the four board queries.
    std::vector<std::string> expected = {
        "0 raised: " + std::string(kNoSizes) + "\n", "117: " + std::string(kNoQuery) + "\n",
        "117: " + std::string(kNoQuery) + "\n", "112: " + std::string(kNoQuery) + "\n",
        "112: " + std::string(kNoQuery) + "\n"};
    std::size_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE("array " + std::to_string(k));
        vh::allocator().setArrayRefusals({std::int64_t(k)});
        std::string gave = faults(simulate());
        if (vh::allocator().arrays.requests < std::int64_t(k)) {
            EXPECT_EQ(gave, "");
            break;
        }
        ASSERT_LE(k, expected.size()) << gave;
        EXPECT_EQ(gave, expected[k - 1]) << "array " << k;
        expectNothingHeld("array " + std::to_string(k));
    }
    EXPECT_EQ(k, expected.size() + 1);

    for (bool withDialog : {true, false}) {
        SCOPED_TRACE(withDialog ? "command line with nine values" : "command line without");
        vh::allocator().setArrayRefusals({1});
        vh::CallOutcome outcome = commandLine(withDialog);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.error, kNoSizes);
        expectNothingHeld("command line");
    }
}

// Request 1 is the count, 2 to 6 the parameters in order. Nothing is offered
// after the refused request; the refused parameter's buffer goes back at once,
// those accepted before it at the cleanup; the host's message, if it gave one,
// stands.
TEST_F(FaultTest, EveryRuntimeRequestRefusedInTurn) {
    ASSERT_FALSE(call(blockHost().initialize(*block)).raised);
    struct Case {
        std::int64_t refused;
        std::int64_t buffersMade; // mxCalloc requests
        std::int64_t buffersKept; // after the refusal
    };
    const Case cases[] = {{1, 0, 0}, {2, 1, 0}, {3, 2, 1}, {4, 3, 2}, {5, 3, 3}, {6, 3, 3}};
    for (bool withMessage : {false, true}) {
        for (const Case& c : cases) {
            std::string where =
                "request " + std::to_string(c.refused) + (withMessage ? " with a message" : "");
            SCOPED_TRACE(where);
            block->runtimeRequests.clear();
            block->runtimeRefusals = vh::Refusals{{{c.refused}, 0}, std::nullopt};
            if (withMessage) {
                block->runtimeRefusals.message = "host refused";
            }
            vh::CallOutcome outcome = call(blockHost().method(*block, 111));
            ASSERT_EQ(block->runtimeRequests.size(), std::size_t(c.refused));
            EXPECT_FALSE(block->runtimeRequests.back().accepted);
            EXPECT_EQ(block->runtimeRequests[0].operation, 0);
            EXPECT_EQ(block->runtimeRequests[0].argument, 5);
            for (std::size_t i = 1; i < block->runtimeRequests.size(); ++i) {
                EXPECT_EQ(block->runtimeRequests[i].operation, 1);
                EXPECT_EQ(block->runtimeRequests[i].argument, std::int32_t(i - 1));
            }
            if (withMessage) {
                EXPECT_EQ(outcome.errorStatus, "host refused");
            } else {
                EXPECT_FALSE(outcome.errorStatus);
            }
            EXPECT_EQ(outcome.after.callocs - outcome.before.callocs, c.buffersMade);
            EXPECT_EQ(held().persistent, c.buffersKept);
            EXPECT_FALSE(call(blockHost().method(*block, 118)).errorStatus);
            call(blockHost().method(*block, 107));
            expectNothingHeld(where);
        }
    }
}

TEST_F(FaultTest, EveryWriterRequestRefusedInTurn) {
    ASSERT_FALSE(call(blockHost().initialize(*block)).raised);
    for (bool withMessage : {false, true}) {
        for (std::int64_t k = 1; k <= 3; ++k) {
            std::string where =
                "pair " + std::to_string(k) + (withMessage ? " with a message" : "");
            SCOPED_TRACE(where);
            block->pairs.clear();
            block->writerRequests.clear();
            block->writerRefusals = vh::Refusals{{{k}, 0}, std::nullopt};
            if (withMessage) {
                block->writerRefusals.message = "writer refused";
            }
            vh::CallOutcome outcome = call(blockHost().method(*block, 119));
            // The pairs after the refused one are not offered.
            EXPECT_EQ(block->writerRequests.size(), std::size_t(k));
            EXPECT_EQ(block->pairs.size(), std::size_t(k - 1));
            EXPECT_EQ(outcome.errorStatus,
                      withMessage ? std::optional<std::string>("writer refused") : std::nullopt);
            expectNothingHeld(where);
        }
    }
}

// A driver that fails while the host gives the module a status instead of
// ending its call: the block reports the board unanswered and keeps nothing.
TEST_F(FaultTest, FailingDriverWithATrappingHost) {
    struct Case {
        const char* label;
        std::function<void()> define;
    };
    const Case cases[] = {
        {"raises",
         [] {
             vh::interpreter().define("velqoio", [](int, HostArray**, int, HostArray**) {
                 throw vh::InterpreterError("velqoio: no board");
             });
         }},
        {"returns nothing",
         [] { vh::interpreter().define("velqoio", [](int, HostArray**, int, HostArray**) {}); }},
        {"undefined", [] { vh::interpreter().undefine("velqoio"); }},
    };
    ASSERT_FALSE(call(blockHost().initialize(*block)).raised);
    for (const Case& c : cases) {
        c.define();
        for (bool trap : {true, false}) {
            vh::interpreter().trapErrors = trap;
            for (double flag : {117.0, 112.0}) {
                vh::CallOutcome outcome = call(blockHost().method(*block, flag));
                std::string where = std::string(c.label) + (trap ? ", trapped, " : ", ") +
                                    std::to_string(int(flag));
                SCOPED_TRACE(where);
                if (trap) {
                    EXPECT_FALSE(outcome.raised) << where;
                    EXPECT_EQ(outcome.errorStatus, kNoCapabilities) << where;
                    EXPECT_EQ(outcome.after.arraysReclaimed, outcome.before.arraysReclaimed)
                        << where;
                } else {
                    // This host ends the call with the driver's error.
                    EXPECT_TRUE(outcome.raised) << where;
                    EXPECT_NE(outcome.error.find("velqoio"), std::string::npos) << where;
                }
                expectNothingHeld(where);
            }
        }
    }
}

std::int32_t noPortsSetter(void*, std::int32_t) {
    return 1;
}

std::int32_t portRequestValue = -1;
void portRequest(BlockRecord*, std::int32_t, std::int32_t value) {
    portRequestValue = value;
}

// A host record that lacks its sub-records and arrays: nothing is read or
// written through the missing ones, and a port request gets 0 for its argument.
TEST_F(FaultTest, RecordWithoutItsSubRecordsAndArrays) {
    block->record.hostServices = nullptr;
    block->record.portMethodSlots = nullptr;
    block->record.sampleTimePeriods = nullptr;
    block->record.sampleTimeOffsets = nullptr;
    block->record.dialogParamAttribs = nullptr;
    std::string gave = faults(simulate());
    EXPECT_EQ(gave, "119: No name-value writer available to ssWriteRTWNameValuePair\n");
    block->record.sizes.numOutputPorts = 2;
    block->record.outputPorts = nullptr;
    block->record.methods.mdlSetInputPortDataType = portRequest;
    for (double flag = 100; flag <= 134; ++flag) {
        call(blockHost().method(*block, flag));
    }
    EXPECT_EQ(portRequestValue, 0);
    block->record.sizes.numOutputPorts = 0;
    expectNothingHeld("no sub-records");
}

// The checked setter's dialog when errordlg cannot show it: the block still
// marks the fatal error and the call goes on, or ends with errordlg's own error,
// whichever way the host ends it. The message buffer is the host allocator's:
// the module frees it when the dialog returns, the host reclaims it otherwise.
TEST_F(FaultTest, FailingErrordlg) {
    struct Case {
        const char* label;
        std::function<void()> define;
        const char* error; // of a host that ends the call
    };
    const Case cases[] = {
        {"raises",
         [] {
             vh::interpreter().define("errordlg", [](int, HostArray**, int, HostArray**) {
                 throw vh::InterpreterError("errordlg: no display");
             });
         },
         "errordlg: no display"},
        {"undefined", [] { vh::interpreter().undefine("errordlg"); },
         "Undefined function 'errordlg'"},
    };
    block->record.setNumInputPorts = noPortsSetter;
    for (const Case& c : cases) {
        c.define();
        for (vh::CallEnding ending : velqotest::callEndings()) {
            blockHost().setCallEnding(ending);
            for (bool trap : {true, false}) {
                vh::interpreter().trapErrors = trap;
                block->services.fatalErrorFlag = 0;
                const vh::MemoryCounts before = vh::allocator().counts;
                vh::CallOutcome outcome = call(blockHost().initialize(*block));
                const vh::MemoryCounts& after = vh::allocator().counts;
                std::string where = std::string(c.label) + (trap ? ", trapped" : "") + ", " +
                                    vh::callEndingName(ending);
                SCOPED_TRACE(where);
                EXPECT_EQ(block->services.fatalErrorFlag, 1u) << where;
                EXPECT_TRUE(vh::interpreter().dialogs.empty()) << where;
                EXPECT_EQ(after.callocs - before.callocs, 1) << where;
                if (trap) {
                    ASSERT_FALSE(outcome.raised) << where << ": " << outcome.error;
                    EXPECT_EQ(outcome.output->real[7], 9) << where;
                    EXPECT_EQ(after.freed - before.freed, 1) << where;
                } else {
                    EXPECT_TRUE(outcome.raised) << where;
                    EXPECT_EQ(outcome.error, c.error) << where;
                    EXPECT_EQ(after.blocksReclaimed - before.blocksReclaimed, 1) << where;
                }
                expectNothingHeld(where);
            }
        }
    }
}

// Without room for the message the setter reports nothing, and the
// declaration goes on.
TEST_F(FaultTest, NoRoomForTheFeedthroughMessage) {
    block->record.setNumInputPorts = noPortsSetter;
    vh::allocator().setCallocRefusals({1});
    vh::CallOutcome outcome = call(blockHost().initialize(*block));
    EXPECT_EQ(vh::allocator().counts.callocsRefused - start.callocsRefused, 1);
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(block->services.fatalErrorFlag, 0u);
    EXPECT_TRUE(vh::interpreter().dialogs.empty());
    EXPECT_EQ(vh::interpreter().countCalls("errordlg"), 0);
    EXPECT_EQ(block->record.sizes.options, 0x101Au | 0x2000u);
    expectNothingHeld("no message buffer");
}

TEST_F(FaultTest, ErrordlgTextsRefusedInTurn) {
    block->record.setNumInputPorts = noPortsSetter;
    // Title, mode and message; then the sizes vector.
    for (std::int64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE("array " + std::to_string(k));
        vh::interpreter().dialogs.clear();
        block->services.fatalErrorFlag = 0;
        vh::allocator().setArrayRefusals({k});
        vh::CallOutcome outcome = call(blockHost().initialize(*block));
        std::string where = "array " + std::to_string(k);
        EXPECT_EQ(block->services.fatalErrorFlag, 1u) << where;
        EXPECT_EQ(vh::interpreter().dialogs.size(), k <= 3 ? 0u : 1u) << where;
        EXPECT_EQ(outcome.error, k <= 3 ? "" : kNoSizes) << where;
        expectNothingHeld(where);
    }
}

} // namespace
