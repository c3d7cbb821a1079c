// A second block on the module's shell, through mexFunction: the host sees the
// fixture's own S-function name, sizes and methods, not the analog output's.
#include "platform/blockhost/block_host.h"
#include "platform/mx/host_array.h"
#include "tests/fixture.h"
#include "tests/fixtures/second_block/constant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The module is loaded on first use and the host is then shared by all tests here. Whatever a test
// leaves in it, such as blocks or an error status, must be cleared in TearDown or the next test
// sees it.
vh::BlockHost& constantHost() {
    static vh::BlockHost host(SECOND_BLOCK);
    return host;
}

const std::string kName = constant_block::kName;
// Start of the shell's own error texts. It is built from kName, which must stay defined above it,
// since these constants are initialized in order.
const std::string kIdentity = "MEX level2 S-function \"" + kName + "\"";

class SecondBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        block = &addBlock(kName);
        // The one dialog value. Its three elements give the output port width 3 and the output
        // values that the tests expect.
        block->setDialog({vh::makeRow({1.5, -2, 4})});
    }
    // Runs after a failed assertion too, so it first closes a call that may still be open, then
    // removes the blocks from the shared host. The violations are read before the host state is
    // reset.
    void TearDown() override {
        if (vh::inCall()) {
            vh::endCall({});
        }
        for (vh::Block* b : blocks) {
            constantHost().removeBlock(*b);
        }
        constantHost().root().errorStatus = nullptr;
        // The message is evaluated only on failure, so front() is never called on an empty list.
        EXPECT_TRUE(vh::allocator().violations.empty())
            << "first violation: " << vh::allocator().violations.front();
        velqotest::resetHostState();
    }
    // Remembers each block so that TearDown removes it from the shared host. Tests must add blocks
    // through here, not through the host directly.
    vh::Block& addBlock(const std::string& name) {
        blocks.push_back(&constantHost().addBlock(name, "model/Constant"));
        return *blocks.back();
    }
    // A call with these right-hand arguments, which are destroyed afterwards.
    static vh::CallOutcome rawCall(std::int32_t nlhs, std::vector<HostArray*> rhs) {
        // Two output slots, so nlhs may be at most 2. They start out null.
        HostArray* plhs[2] = {nullptr, nullptr};
        vh::CallOutcome outcome =
            constantHost().call(nlhs, plhs, std::int32_t(rhs.size()), rhs.data(), "raw call");
        // The right-hand arguments stay the caller's, so they are freed here, after the call and
        // also when it raised an error.
        for (HostArray* array : rhs) {
            vh::destroyHostArray(array);
        }
        return outcome;
    }
    vh::Block* block = nullptr;
    std::vector<vh::Block*> blocks;
};

// Returns an empty vector when there is no output, so the caller's comparison fails instead of
// reading a missing value.
std::vector<double> sizesOf(const vh::CallOutcome& outcome) {
    EXPECT_FALSE(outcome.raised) << outcome.error;
    if (!outcome.output) {
        ADD_FAILURE() << "no sizes vector";
        return {};
    }
    return outcome.output->real;
}

// What the fixture declares with its one dialog value, as the shell returns it.
std::vector<double> declaredSizes(std::int32_t sizeFlags) {
    // Entries not set below are expected to be zero, because the tests compare the whole vector.
    std::vector<double> sizes(kNumBlockSizes, 0.0);
    sizes[2] = 1; // one output port
    sizes[6] = 1; // one sample time
    sizes[7] = constant_block::kNumDialogParams;
    sizes[19] = kRecordVersion;
    // The expected options are the fixture's own with bit 0x2000 set in addition.
    sizes[23] = constant_block::kOptions | 0x2000;
    sizes[31] = sizeFlags;
    return sizes;
}

TEST_F(SecondBlock, HostRecordGetsTheFixturesSizesAndSlots) {
    // A slot the host filled itself, which the fixture's descriptor leaves empty.
    const RecordStatusMethodFn hostRtw = [](BlockRecord*) -> std::int32_t { return 1; };
    // Set before the initialization, so that the last check can tell a slot left alone from one
    // overwritten, even with null.
    block->record.methods.mdlRTW = hostRtw;
    vh::CallOutcome outcome = constantHost().initialize(*block);
    EXPECT_EQ(sizesOf(outcome), declaredSizes(0));
    // The width follows the dialog value {1.5, -2, 4}, which has three elements.
    EXPECT_EQ(block->record.outputPorts[0].width, 3);

    // Only the slots of the fixture's descriptor are written.
    const MethodSlots& slots = block->record.methods;
    EXPECT_NE(slots.mdlInitializeSizes, nullptr);
    EXPECT_NE(slots.mdlCheckParameters, nullptr);
    EXPECT_NE(slots.mdlOutputs, nullptr);
    // The list needs one common pair type, so only slots of the same function type can be added to
    // it.
    for (auto [name, slot] : {std::pair{"mdlSetupSampleTimes", slots.mdlSetupSampleTimes},
                              std::pair{"mdlStart", slots.mdlStart},
                              std::pair{"mdlProcessParameters", slots.mdlProcessParameters},
                              std::pair{"mdlGetTimeOfNextVarHit", slots.mdlGetTimeOfNextVarHit},
                              std::pair{"mdlZeroCrossings", slots.mdlZeroCrossings},
                              std::pair{"mdlCleanup", slots.mdlCleanup}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(slots.mdlSetWorkWidths, nullptr);
    EXPECT_EQ(slots.mdlRTW, hostRtw);
}

TEST_F(SecondBlock, StandaloneRecordServesTheFixture) {
    // No block record is passed: three empty arrays for time, state and input, then flag 0, which
    // asks for the sizes, then the dialog value. Its two elements instead of three change nothing
    // in the sizes, as the port's width is not part of them.
    vh::CallOutcome outcome =
        rawCall(1, {vh::makeReal(0, 0), vh::makeReal(0, 0), vh::makeReal(0, 0), vh::makeScalar(0),
                    vh::makeRow({7, 8})});
    // Bit 1 of sizeFlags: the shell's own port-count setters ran.
    EXPECT_EQ(sizesOf(outcome), declaredSizes(0x2));
}

TEST_F(SecondBlock, NameTestAndMessagesNameTheFixture) {
    struct Case {
        const char* what;
        std::string blockName;
    };
    // The near misses differ from kName by one character at the end, so a comparison of only a
    // common prefix would accept them.
    const Case cases[] = {
        {"the analog output's name", "velqoao"},
        {"one character more", kName + "x"},
        {"one character less", kName.substr(0, kName.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vh::Block& other = addBlock(c.blockName);
        other.setDialog({vh::makeScalar(1)});
        vh::CallOutcome outcome = constantHost().initialize(other);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.error, "S-function name mismatch. Name in source is \"#define "
                                 "S_FUNCTION_NAME " +
                                     kName + "\", whereas name of the S-function MEX file is \"" +
                                     c.blockName + "\". The source needs to be updated");
        // The mismatch must be raised before any slot is written, so the record of a wrongly named
        // block keeps its null methods.
        EXPECT_EQ(other.record.methods.mdlOutputs, nullptr);
    }

    // Two arguments, below the minimum of four, so the call ends in the shell's own message, which
    // must carry the fixture's name.
    vh::CallOutcome few = rawCall(0, {vh::makeReal(0, 0), vh::makeReal(0, 0)});
    EXPECT_TRUE(few.raised);
    EXPECT_EQ(few.error, kIdentity + " must be called with at least 4 right hand arguments");
}

TEST_F(SecondBlock, MethodCallsReachTheFixturesMethods) {
    ASSERT_FALSE(constantHost().initialize(*block).raised);
    vh::hostSetNumOutputPorts(block, 1);
    // The port gets room for the three dialog values before flag 104 writes them.
    block->setOutputPortWidth(0, 3);

    EXPECT_EQ(constantHost().method(*block, 104).errorStatus, std::nullopt);
    EXPECT_EQ(block->outputData[0], (std::vector<double>{1.5, -2, 4}));

    // Flag 112 reaches the parameter check: it accepts the numeric row, then refuses the text put
    // in its place with the fixture's own message.
    EXPECT_EQ(constantHost().method(*block, 112).errorStatus, std::nullopt);
    block->setDialogParam(0, vh::makeText("one"));
    EXPECT_EQ(constantHost().method(*block, 112).errorStatus, constant_block::kValueMessage);
}

TEST_F(SecondBlock, MethodsTheFixtureLacksAreUnexpected) {
    ASSERT_FALSE(constantHost().initialize(*block).raised);
    struct Case {
        double flag;
        const char* message;
    };
    // Flags 101, 107 and 117 run the block's own methods directly: without
    // them in the descriptor, they are unexpected calls like the slot flags.
    const Case cases[] = {
        {101, "Unexpected call to mdlSetupSampleTimes"},
        {107, "Unexpected call to mdlCleanup"},
        {111, "Unexpected call to mdlSetWorkWidths"},
        {117, "Unexpected call to mdlStart"},
        {118, "Unexpected call to mdlProcessParameters"},
        {119, "Unexpected call to mdlRTW"},
        {108, "To have nonsampled zero crossings, you must define MDL_ZERO_CROSSINGS and have a "
              "mdlZeroCrossings routine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // The status is optional, and an empty one never equals a message, so a flag that passes
        // silently fails here too.
        EXPECT_EQ(constantHost().method(*block, c.flag).errorStatus, c.message);
    }
    // With its slot filled by the host, 117 still finds no method of the block's.
    block->record.methods.mdlStart = [](BlockRecord*) {};
    EXPECT_EQ(constantHost().method(*block, 117).errorStatus, "Unexpected call to mdlStart");
}

} // namespace
