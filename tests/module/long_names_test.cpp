// Names of 64 KiB through every message that shows a name: the block's name
// and path in the checked setter's messages, and the board's name in every
// board message and in the code-generation text. The initialization call's
// name test has its long names among its own cases.
#include "block/analog_output.h"
#include "tests/fixture.h"

#include <functional>
#include <string>

namespace {

using velqotest::ModuleTest;

const std::string kLongName(65536, 'n');
// The prefix "model/" takes 6 characters, so the whole path comes to 65536, the same length as the
// name.
const std::string kLongPath = "model/" + std::string(65536 - 6, 'p');

// Answers 1 without storing the count, so the record keeps no input ports. That makes port 0 out
// of range for the checked setter.
std::int32_t noPortsSetter(void*, std::int32_t) {
    return 1;
}

using LongNames = ModuleTest;

TEST_F(LongNames, FeedthroughDialogShowsNameAndPath) {
    block->record.setNumInputPorts = noPortsSetter;
    // Through the host's call with a long path (the name must match) ...
    block->rename("velqoao", kLongPath);
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    // ... and straight into the setter with both long.
    block->rename(kLongName, kLongPath);
    vh::beginCall("setter");
    ssSetInputPortDirectFeedThrough(&block->record, 0, 1);
    vh::endCall({});
    // One dialog comes from the initialization and one from the direct call. An assertion, because
    // both are indexed below.
    ASSERT_EQ(vh::interpreter().dialogs.size(), 2u);
    const std::string& first = vh::interpreter().dialogs[0].message;
    const std::string& second = vh::interpreter().dialogs[1].message;
    EXPECT_EQ(first.find("S-function 'velqoao' in block '" + kLongPath + "' is setting"), 0u);
    EXPECT_EQ(second.find("S-function '" + kLongName + "' in block '" + kLongPath + "'"), 0u);
    // The two texts may differ only in the name: "velqoao" has 7 characters, so the second is
    // 65536 - 7 = 65529 longer. A cut of the name or of either path would break this sum.
    EXPECT_EQ(second.size() - first.size(), kLongName.size() - 7);
    // With no ports the upper bound is 0 - 1 = -1.
    EXPECT_NE(second.find("in the range [0..-1].\n"), std::string::npos);
}

// Builds the driver's answer with its nested AnalogOutputs structure. Either argument may be null,
// which gives the cases of a field without a value.
HostArray* capabilities(HostArray* size, HostArray* ranges) {
    HostArray* outputs = vh::makeStruct({"Size", "Ranges"});
    vh::setField(outputs, 0, "Size", size);
    vh::setField(outputs, 0, "Ranges", ranges);
    HostArray* caps = vh::makeStruct({"AnalogOutputs"});
    vh::setField(caps, 0, "AnalogOutputs", outputs);
    return caps;
}

TEST_F(LongNames, BoardMessagesShowTheNameCut) {
    struct Case {
        const char* label;
        std::function<HostArray*()> answer; // null: no answer at all
        std::function<void(vh::Block&)> dialog;
        const char* start; // of the message
    };
    auto keep = [](vh::Block&) {};
    // A valid answer with 8 channels and 2 ranges, so that channel 9 and range index 3 below are
    // each just past the limit.
    auto good = [] { return capabilities(vh::makeScalar(8), vh::makeReal(2, 2)); };
    const Case cases[] = {
        {"no answer", nullptr, keep, "The driver velqoio returned no capabilities"},
        {"no outputs", [] { return vh::makeScalar(1); }, keep,
         "The driver velqoio returned no AnalogOutputs"},
        {"no size", [] { return capabilities(nullptr, vh::makeReal(2, 2)); }, keep,
         "The driver velqoio returned no valid AnalogOutputs.Size"},
        {"no ranges", [] { return capabilities(vh::makeScalar(8), nullptr); }, keep,
         "The driver velqoio returned no valid AnalogOutputs.Ranges"},
        {"no channels", [] { return capabilities(vh::makeScalar(0), vh::makeReal(2, 2)); }, keep,
         "The board \""},
        {"channel", good, [](vh::Block& b) { b.setDialogParam(kChannels, vh::makeRow({9})); },
         "Analog Output channels must be between 1 and 8"},
        {"range", good, [](vh::Block& b) { b.setDialogParam(kVoltRange, vh::makeScalar(3)); },
         "Analog Output signal range index must be between 1 and 2"},
    };
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    vh::interpreter().trapErrors = true;
    // The search below includes both quotes, so a name cut to 78 or 80 characters fails as well.
    const std::string shown(79, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from a fresh dialog; otherwise channel 9 would still be set when the
        // range case runs.
        block->setDialog(velqotest::typicalDialog());
        block->setDialogParam(kDrvName, vh::makeText(kLongName));
        c.dialog(*block);
        // Copied and captured by value, because the interpreter keeps the function after this
        // iteration ends.
        auto answer = c.answer;
        vh::interpreter().define("velqoio", [answer](int, HostArray** outputs, int, HostArray**) {
            // Without an answer the output stays as the caller passed it, which is the "no answer"
            // case.
            if (answer) {
                outputs[0] = answer();
            }
        });
        vh::CallOutcome outcome = blockHost().method(*block, 117);
        ASSERT_TRUE(outcome.errorStatus) << c.label;
        const std::string& message = *outcome.errorStatus;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << c.label << ": " << message;
        EXPECT_NE(message.find("\"" + shown + "\""), std::string::npos) << c.label;
        EXPECT_LT(message.size(), 256u) << c.label;
    }
    vh::interpreter().trapErrors = false;

    // The last case left range index 3 in the dialog, so valid values go back before the
    // code-generation call.
    block->setDialog(velqotest::typicalDialog());
    block->setDialogParam(kDrvName, vh::makeText(kLongName));
    blockHost().method(*block, 119);
    ASSERT_FALSE(block->pairs.empty());
    EXPECT_EQ(block->pairs[0].texts, std::vector<std::string>{shown});
}

} // namespace
