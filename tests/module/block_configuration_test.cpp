// What the block declares in the initialization call, its sample time, its
// outputs, and the checked direct-feedthrough setter's dialog.
#include "tests/fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

using velqotest::ModuleTest;
using vh::makeReal;
using vh::makeRow;
using vh::makeScalar;

// A host setter that keeps an existing port array, so that attribute bits set
// before the call can be seen afterwards.
InputPortRecord keptPorts[1];
std::int32_t keepPortsSetter(void* context, std::int32_t count) {
    auto* block = static_cast<vh::Block*>(context);
    // The count is taken as given while keptPorts has one entry, so this setter only suits a block
    // that asks for at most one input port.
    block->record.sizes.numInputPorts = count;
    // The record ends up pointing at this file's static array and not at one the host made, which
    // is why the tests that use this setter put inputPorts back to null at their end.
    block->record.inputPorts = keptPorts;
    return 1;
}
// A host setter that makes no port at all.
std::int32_t noPortsSetter(void*, std::int32_t) {
    // Returns the same 1 as the setters that do change the record, but leaves count and array
    // alone, so the feedthrough setting that follows finds no port to act on.
    return 1;
}

// A host setter that leaves the count at its lowest value.
std::int32_t lowestCountSetter(void* context, std::int32_t) {
    static_cast<vh::Block*>(context)->record.sizes.numInputPorts =
        std::numeric_limits<std::int32_t>::min();
    return 1;
}

using Declaration = ModuleTest;

TEST_F(Declaration, WrongParameterCountOnlyDeclaresNine) {
    // One value too few and one too many, on either side of the expected nine.
    for (std::size_t count : {8u, 10u}) {
        SCOPED_TRACE(::testing::Message() << count << " values");
        std::vector<HostArray*> values = velqotest::typicalDialog();
        if (count == 8) {
            // The vector holds plain pointers, so pop_back alone would drop the last array without
            // destroying it.
            vh::destroyHostArray(values.back());
            values.pop_back();
        } else {
            values.push_back(makeScalar(1));
        }
        block->setDialog(values);
        // Presets that differ from what a full declaration leaves (one sample time, a count8 of 0,
        // options 0x301A), so a declaration that ran on despite the wrong count would show in the
        // checks below.
        std::fill(block->attribs.begin(), block->attribs.end(), 0x7u);
        block->record.sizes.sizeFlags = 0xFF;
        block->record.sizes.numSampleTimes = 5;
        block->record.sizes.count8 = 8;
        block->record.sizes.options = 0x1;
        blockHost().initialize(*block);
        EXPECT_EQ(block->record.sizes.numDialogParamsExpected, 9);
        EXPECT_EQ(block->record.sizes.numInputPorts, 0) << count;
        EXPECT_EQ(block->record.sizes.sizeFlags, 0xFF) << count;
        EXPECT_EQ(block->record.sizes.numSampleTimes, 5) << count;
        EXPECT_EQ(block->record.sizes.count8, 8) << count;
        // Options is the one preset that changes: the 0x1 set above survives and 0x2000 is added,
        // 0x1 | 0x2000 = 0x2001.
        EXPECT_EQ(block->record.sizes.options, 0x2001u) << count;
        for (std::uint32_t word : block->attribs) {
            EXPECT_EQ(word, 0x7u) << count;
        }
    }
}

// The declaration on a record whose every field the block writes holds
// another value before: each is written, none is merely left as it was, and
// the words the block does not declare keep theirs. (The bits it keeps of
// sizeFlags, the port's attributes and the tunability words have their own
// tables below.)
TEST_F(Declaration, OverwritesEveryDeclaredFieldOfAPresetRecord) {
    BlockSizes& sizes = block->record.sizes;
    // Views the sizes record as 38 consecutive 32-bit words, so that words without a check of
    // their own can be compared too. A change to the layout or length of BlockSizes must be
    // followed here and in the set of declared indices.
    auto* words = reinterpret_cast<std::uint32_t*>(&sizes);
    for (std::uint32_t k = 0; k < 38; ++k) {
        // Gives each word its own value by placing its index in two bytes: word 10 becomes
        // 0xA0000A0A. A word copied from a neighbour would therefore show as well as one
        // overwritten.
        words[k] = 0xA0000000u | (k << 8) | k;
    }
    // Has to come after the fill, which would otherwise overwrite the count of 3. Starting from
    // three real output ports lets the checks see both the count and the host's port list go down
    // to zero.
    vh::hostSetNumOutputPorts(block, 3);
    block->record.setNumInputPorts = keepPortsSetter;
    // Width 99 and a cleared feedthrough flag differ from the expected 2 and 1, so neither check
    // can pass on a value left from before.
    keptPorts[0] = {99, 0, 0u};

    blockHost().initialize(*block);
    EXPECT_EQ(sizes.numDialogParamsExpected, 9);
    EXPECT_EQ(sizes.numInputPorts, 1);
    EXPECT_EQ(keptPorts[0].width, 2);
    EXPECT_EQ(keptPorts[0].directFeedthrough, 1);
    EXPECT_EQ(sizes.numOutputPorts, 0);
    EXPECT_EQ(block->outputPorts.size(), 0u);
    EXPECT_EQ(sizes.count8, 0);
    EXPECT_EQ(sizes.count9, 0);
    EXPECT_EQ(sizes.count10, 0);
    EXPECT_EQ(sizes.numSampleTimes, 1);
    EXPECT_EQ(sizes.options, 0x101Au | 0x2000u);
    EXPECT_EQ(sizes.recordVersion, 5200229);
    // Indices of the words the call may change: ten of the 38. The other 28 must still hold their
    // pattern exactly. sizeFlags is among the ten although this test does not check its value.
    const std::set<int> declared = {2, 3, 6, 7, 8, 9, 10, 19, 23, 31};
    for (std::uint32_t k = 0; k < 38; ++k) {
        if (declared.count(int(k)) == 0) {
            EXPECT_EQ(words[k], 0xA0000000u | (k << 8) | k) << "word " << k;
        }
    }
    // Takes the static array out of the record again, so that whatever runs after the test does
    // not find a port array the host never made.
    block->record.inputPorts = nullptr;
}

TEST_F(Declaration, InputWidthIsTheNumberOfChannels) {
    struct Case {
        HostArray* channels;
        std::int32_t width;
    };
    // The width follows the element count and not one dimension: a 2 by 2 value gives 4. An empty
    // value still declares one port, of width 0.
    Case cases[] = {{makeRow({1, 2, 3}), 3}, {makeReal(0, 0), 0}, {makeReal(2, 2), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " channels");
        block->setDialogParam(4, c.channels);
        blockHost().initialize(*block);
        ASSERT_EQ(block->inputPorts.size(), 1u);
        EXPECT_EQ(block->inputPorts[0].width, c.width);
        EXPECT_EQ(block->inputPorts[0].directFeedthrough, 1);
        EXPECT_EQ(block->record.sizes.numOutputPorts, 0);
        EXPECT_EQ(block->record.sizes.numSampleTimes, 1);
        EXPECT_EQ(block->record.sizes.options, 0x101Au | 0x2000u);
    }
}

TEST_F(Declaration, SizeFlagsKeepTheHostsBits) {
    struct Case {
        std::int32_t before, after;
    };
    // Bits 0x38 are cleared, bit 0x04 is set and the rest stay: 0xFF without 0x38 is 0xC7, which
    // already has 0x04, while 0xFFFFFF38 becomes 0xFFFFFF00 and then 0xFFFFFF04.
    for (Case c : {Case{0xFF, 0xC7}, Case{0x00, 0x04}, Case{0x1FF, 0x1C7},
                   Case{std::int32_t(0xFFFFFF38), std::int32_t(0xFFFFFF04)}}) {
        block->record.sizes.sizeFlags = c.before;
        blockHost().initialize(*block);
        EXPECT_EQ(block->record.sizes.sizeFlags, c.after) << std::hex << c.before;
    }
}

TEST_F(Declaration, PortAttributesKeepTheHostsBits) {
    block->record.setNumInputPorts = keepPortsSetter;
    // Bit 0x04 is cleared and 0x22 is set, with the other bits kept: 0xFF becomes 0xFB, and 0x100
    // becomes 0x122.
    for (auto [before, after] : {std::pair{0x00u, 0x22u}, std::pair{0x04u, 0x22u},
                                 std::pair{0xFFu, 0xFBu}, std::pair{0x100u, 0x122u}}) {
        // Clears the width of 2 that the previous pass left, so the width check proves a new write
        // in each pass.
        keptPorts[0] = {};
        keptPorts[0].portAttribs = before;
        blockHost().initialize(*block);
        EXPECT_EQ(keptPorts[0].portAttribs, after) << std::hex << before;
        EXPECT_EQ(keptPorts[0].width, 2);
    }
    block->record.inputPorts = nullptr;
}

TEST_F(Declaration, TunabilityBitsPerParameter) {
    // The low three bits are replaced by 1 (fixed) or 2 (tunable) and the higher bits stay: 0x07
    // gives 0x01 or 0x02, 0xF0 gives 0xF1 or 0xF2.
    for (auto [before, fixed, tunable] :
         {std::tuple{0x07u, 0x01u, 0x02u}, std::tuple{0xF0u, 0xF1u, 0xF2u},
          std::tuple{0x04u, 0x01u, 0x02u}}) {
        std::fill(block->attribs.begin(), block->attribs.end(), before);
        blockHost().initialize(*block);
        for (int index : {0, 1, 2, 3}) {
            EXPECT_EQ(block->attribs[index], fixed) << "parameter " << index;
        }
        EXPECT_EQ(block->attribs[4], before) << "Channels keeps the host's word";
        for (int index : {5, 6, 7, 8}) {
            EXPECT_EQ(block->attribs[index], tunable) << "parameter " << index;
        }
    }
}

TEST_F(Declaration, MisusedFeedthroughSetterShowsTheFatalErrorDialog) {
    block->record.setNumInputPorts = noPortsSetter;
    block->rename("velqoao", "model/Analog Output");
    vh::CallOutcome outcome = blockHost().initialize(*block);
    // The misuse raises nothing and sets no error status; it shows only in the fatal error flag
    // and the dialog.
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_FALSE(outcome.errorStatus);
    EXPECT_EQ(block->services.fatalErrorFlag, 1u);
    ASSERT_EQ(vh::interpreter().dialogs.size(), 1u);
    const vh::Dialog& dialog = vh::interpreter().dialogs[0];
    EXPECT_EQ(dialog.title, "Fatal Error");
    EXPECT_EQ(dialog.mode, "modal");
    // Port 1 in the text is index 0. The range ends at count - 1, which for a count of 0 reads
    // [0..-1].
    EXPECT_EQ(dialog.message,
              "S-function 'velqoao' in block 'model/Analog Output' is setting or clearing the "
              "direct feedthrough flag for port 1. However, the S-function's mdlInitializeSizes "
              "routine has configured the block to have only 0 input port(s). Setting of "
              "clearing the direct feedthrough flag for an invalid port index will cause a "
              "segmentation violation. Please verify that all calls to "
              "ssSetInputPortDirectFeedThrough are using port indices in the range [0..-1].\n");
    // The declaration goes on.
    EXPECT_EQ(block->record.sizes.options, 0x101Au | 0x2000u);
}

// The lowest count has no count - 1; the message then shows the count itself
// as the last index (the sanitizer build sees any overflow).
TEST_F(Declaration, FeedthroughCheckAtTheLowestPortCount) {
    block->record.setNumInputPorts = lowestCountSetter;
    vh::CallOutcome outcome = blockHost().initialize(*block);
    EXPECT_FALSE(outcome.raised) << outcome.error;
    ASSERT_EQ(vh::interpreter().dialogs.size(), 1u);
    const std::string& message = vh::interpreter().dialogs[0].message;
    EXPECT_NE(message.find("to have only -2147483648 input port(s)"), std::string::npos);
    EXPECT_NE(message.find("in the range [0..-2147483648].\n"), std::string::npos);
    EXPECT_EQ(block->services.fatalErrorFlag, 1u);
}

TEST_F(Declaration, FeedthroughDialogTakesLongNames) {
    block->record.setNumInputPorts = noPortsSetter;
    // A path far longer than usual: the closing quote after it and the final newline show that
    // neither the name nor the text behind it was cut off.
    std::string path(2000, 'p');
    block->rename("velqoao", path);
    blockHost().initialize(*block);
    ASSERT_EQ(vh::interpreter().dialogs.size(), 1u);
    EXPECT_NE(vh::interpreter().dialogs[0].message.find("in block '" + path + "'"),
              std::string::npos);
    EXPECT_EQ(vh::interpreter().dialogs[0].message.back(), '\n');
}

using SampleTimes = ModuleTest;

TEST_F(SampleTimes, PeriodAndOffsetFromTheDialogValue) {
    struct Case {
        HostArray* sampleTime;
        double period, offset;
    };
    // A scalar gives offset 0, elements past the second are ignored, and a column is read like a
    // row.
    Case cases[] = {{makeScalar(0.01), 0.01, 0.0},
                    {makeRow({0.01, 0.005}), 0.01, 0.005},
                    {makeRow({0.1, 0.2, 0.3}), 0.1, 0.2},
                    {makeReal(2, 1, {0.5, 0.1}), 0.5, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "period " << c.period << ", offset " << c.offset);
        block->setDialogParam(0, c.sampleTime);
        blockHost().method(*block, 101);
        EXPECT_EQ(block->periods[0], c.period);
        EXPECT_EQ(block->offsets[0], c.offset);
    }
    // An empty value has no period to give (a host would read past its end):
    // the host's period stands.
    block->setDialogParam(0, makeReal(0, 0));
    block->periods[0] = 7;
    block->offsets[0] = 9;
    blockHost().method(*block, 101);
    EXPECT_EQ(block->periods[0], 7);
    // Unlike the period, the offset is written even for an empty value: the preset 9 becomes 0.
    EXPECT_EQ(block->offsets[0], 0.0);
}

// The host may ask for the sample time of a block it gave no dialog values.
TEST_F(SampleTimes, WithoutDialogValuesNothingIsRead) {
    block->setDialog({});
    block->periods[0] = 7;
    block->offsets[0] = 9;
    vh::CallOutcome outcome = blockHost().method(*block, 101);
    EXPECT_FALSE(outcome.errorStatus);
    EXPECT_EQ(block->periods[0], 7);
    // With no dialog values at all the offset is left alone too, whereas an empty value sets it to
    // 0.
    EXPECT_EQ(block->offsets[0], 9);
}

using Outputs = ModuleTest;

TEST_F(Outputs, DeclaredBlockHasNothingToWrite) {
    blockHost().initialize(*block);
    // A shallow copy: the comparison below covers the record's own bytes, including its pointers,
    // but not the data they point at.
    BlockRecord before = block->record;
    for (std::int32_t task : {0, -2, 3}) {
        SCOPED_TRACE(::testing::Message() << "task " << task);
        block->record.sizes.hostArgWord = task;
        // The task is written to both records, so a difference in the comparison can only come
        // from the output call.
        before.sizes.hostArgWord = task;
        EXPECT_FALSE(blockHost().method(*block, 104).errorStatus);
        EXPECT_EQ(std::memcmp(&before, &block->record, sizeof before), 0);
    }
}

TEST_F(Outputs, OutputPortsAreZeroed) {
    double first[3] = {1, 2, 3}, second[1] = {4};
    OutputPortRecord ports[2] = {{3, first}, {1, second}};
    block->record.sizes.numOutputPorts = 2;
    block->record.outputPorts = ports;
    blockHost().method(*block, 104);
    EXPECT_EQ(first[0] + first[1] + first[2] + second[0], 0.0);
    // Negative zero compares equal to 0.0, so the sum alone would not tell it from positive zero.
    EXPECT_FALSE(std::signbit(first[0]));
    // ports and its data live on this function's stack while the block belongs to the fixture, so
    // the record must let go of them before the test returns.
    block->record.sizes.numOutputPorts = 0;
    block->record.outputPorts = nullptr;
}

} // namespace
