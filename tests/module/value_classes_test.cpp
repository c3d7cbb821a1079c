// Dialog values and FLAGs of other classes than double, as a user may type
// them: int32([1 2]), single(0.5), 'ab', logical(1). Every number the module
// reads is read by value, a character by its code; the data of another class
// are never read as reals (the sanitizer build sees any over-read), and
// options of text, which have none, are not written.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "platform/mx/host_array.h"
#include "tests/fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

// Values are given as doubles whatever the class, and makeOfClass turns them into an array of that
// class. The result is a row, so {2, 1} gives 1 by 2, while an empty list gives 0 by 0. The column
// count is taken before values is moved from, since a moved-from vector no longer tells its size.
HostArray* of(ArrayClass arrayClass, std::vector<double> values) {
    const auto columns = static_cast<std::int32_t>(values.size());
    const std::vector<std::int32_t> dims = {columns == 0 ? 0 : 1, columns};
    return vh::makeOfClass(arrayClass, dims, std::move(values));
}

// The expected messages are compared whole with EXPECT_EQ, so a change to the wording, the quotes
// or the spacing in the module has to be made here as well.
const char kFlagMessage[] =
    "The 4th right hand argument, FLAG, passed to MEX level2 S-function \"velqoao\" must be an "
    "integer";
const char kChannelMessage[] = "Analog Output channels must be between 1 and 8 for board "
                               "\"PCI-6208\"";
const char kModeMessage[] = "Analog Output signal mode index must be between 1 and 4";
const char kRangeMessage[] = "Analog Output signal range index must be between 1 and 4 for board "
                             "\"PCI-6208\"";
const char kInitialMessage[] =
    "Initial value must be either scalar or a vector of the same length as the number of channels";
const char kValueMessage[] = "Invalid value (NULL) passed to ssWriteRTWNameValuePair";
const char kFinalMessage[] =
    "Final value must be either scalar or a vector of the same length as the number of channels";

// On the built-in boards: PCI-6208 has 8 channels.
class ValueClasses : public ModuleTest {
  protected:
    // The base set-up comes first. With velqoio defined afterwards, the interpreter can run and
    // count the calls the block makes to it, which FlagOfAnyNumericClass relies on.
    void SetUp() override {
        ModuleTest::SetUp();
        vh::defineVelqoio();
    }
};

// Makes the initialization-form call by hand with each flag in fourth place. Whether the flag was
// taken shows twice, in the error text and in the version the module writes into the record.
TEST_F(ValueClasses, FlagOfAnyNumericClass) {
    // No error means that the flag is accepted as zero. int8(1) is a well-formed integer and so
    // fails later than the others, with the message for an invalid flag; a fraction, a wrong
    // element count, a logical or a text gets kFlagMessage.
    struct Case {
        const char* label;
        HostArray* flag;
        std::optional<std::string> error;
    };
    Case cases[] = {
        {"int32(0)", of(ArrayClass::Int32, {0}), std::nullopt},
        {"single(0)", of(ArrayClass::Single, {0}), std::nullopt},
        {"uint8(0)", of(ArrayClass::Uint8, {0}), std::nullopt},
        {"int8(1)", of(ArrayClass::Int8, {1}),
         "Invalid flag passed to MEX level2 S-function \"velqoao\""},
        {"single(0.5)", of(ArrayClass::Single, {0.5}), kFlagMessage},
        {"int32([0 0])", of(ArrayClass::Int32, {0, 0}), kFlagMessage},
        {"int32([])", of(ArrayClass::Int32, {}), kFlagMessage},
        {"logical(0)", of(ArrayClass::Logical, {0}), kFlagMessage},
        {"'0'", vh::makeText("0"), kFlagMessage},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Zeroed before each case, because an accepted flag leaves its version in the shared
        // record. Without this a refused case would see the number of the case before it.
        block->record.sizes.recordVersion = 0;
        vh::CallOutcome outcome = rawCall(
            1, {vh::makeReal(0, 0), recordArgument(&block->record), vh::makeReal(0, 0), c.flag},
            c.label);
        if (c.error) {
            // A refusal must come before the module touches the record, so the zero set above has
            // to be still there.
            EXPECT_EQ(outcome.error, *c.error);
            EXPECT_EQ(block->record.sizes.recordVersion, 0);
        } else {
            EXPECT_FALSE(outcome.raised) << outcome.error;
            EXPECT_EQ(block->record.sizes.recordVersion, 5200229);
        }
    }
    // A method call's flag of another class is read by value as well.
    blockHost().initialize(*block);
    // A method call is told apart by its output count of -1 and finds its block in the second
    // output slot, where the record's address travels cast to an array pointer. The record is not
    // an array and must not be destroyed with the arguments.
    HostArray* plhs[2] = {nullptr, reinterpret_cast<HostArray*>(&block->record)};
    std::vector<HostArray*> rhs = {vh::makeReal(0, 0), vh::makeReal(0, 0), vh::makeReal(0, 0),
                                   of(ArrayClass::Int32, {117})};
    vh::CallOutcome start = blockHost().call(-1, plhs, 4, rhs.data(), "method int32(117)");
    // Dereferencing the status in the message is sound because googletest evaluates the streamed
    // part just when the expectation fails, which is when there is a status.
    EXPECT_FALSE(start.errorStatus.has_value()) << *start.errorStatus;
    // A missing error status would not by itself show that 117 was acted on; the count of velqoio
    // calls does.
    EXPECT_EQ(vh::interpreter().countCalls("velqoio"), 2);
    // The old flag is destroyed before its slot is reused. The loop at the end then releases the
    // four arrays still held in rhs, each of them once.
    vh::destroyHostArray(rhs[3]);
    rhs[3] = vh::makeText("o"); // 111 as a character code: no flag
    vh::CallOutcome text = blockHost().call(-1, plhs, 4, rhs.data(), "method 'o'");
    EXPECT_EQ(text.errorStatus, "Invalid flag encountered in simulink");
    for (HostArray* array : rhs) {
        vh::destroyHostArray(array);
    }
}

// The refresh reads the new values by value into the registered buffers.
TEST_F(ValueClasses, RefreshReadsEveryClassByValue) {
    // The order matters: method 111 registers the run-time parameters, and 118 refreshes the
    // buffers registered then. The ASSERTs stop the test early, as the checks below read through
    // runtimeParams, which would be null without registration.
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    ASSERT_FALSE(blockHost().method(*block, 111).errorStatus.has_value());
    // Each expected entry is the typed value rounded, halves to even, and then lowered by one.
    // single(3.5) rounds to 4 and is stored as 3, while single(2.5) rounds to 2 and is stored as
    // 1. No range is checked here: logical(0) becomes -1 and uint16(65535) becomes 65534. Each
    // case gives two channels, since the check reads two channel entries.
    struct Case {
        const char* label;
        HostArray* channels;
        HostArray* rangeMode;
        HostArray* voltRange;
        std::vector<std::int32_t> entries; // Channels, RangeMode, VoltRange
    };
    Case cases[] = {
        {"int32",
         of(ArrayClass::Int32, {2, 1}),
         of(ArrayClass::Int32, {4}),
         of(ArrayClass::Int32, {2}),
         {1, 0, 3, 1}},
        {"single",
         of(ArrayClass::Single, {3.5, 8}),
         of(ArrayClass::Single, {2.5}),
         of(ArrayClass::Single, {1}),
         {3, 7, 1, 0}},
        {"logical",
         of(ArrayClass::Logical, {1, 1}),
         of(ArrayClass::Logical, {1}),
         of(ArrayClass::Logical, {0}),
         {0, 0, 0, -1}},
        {"char",
         vh::makeText("\x03\x04"),
         vh::makeText("\x02"),
         vh::makeText("\x03"),
         {2, 3, 1, 2}},
        {"uint16",
         of(ArrayClass::Uint16, {7, 65535}),
         of(ArrayClass::Uint8, {3}),
         of(ArrayClass::Int64, {-1}),
         {6, 65534, 2, -2}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // setDialogParam hands the array to the block, which destroys the one it replaces, so the
        // arrays of the table need no clean-up here.
        block->setDialogParam(kChannels, c.channels);
        block->setDialogParam(kRangeMode, c.rangeMode);
        block->setDialogParam(kVoltRange, c.voltRange);
        vh::CallOutcome refresh = blockHost().method(*block, 118);
        EXPECT_FALSE(refresh.errorStatus.has_value());
        // The data pointers are fetched again after each refresh. Run-time parameters 0, 1 and 2
        // are Channels, RangeMode and VoltRange, all held as int32.
        const auto* channels =
            static_cast<const std::int32_t*>(block->record.runtimeParams[0]->data);
        const auto* mode = static_cast<const std::int32_t*>(block->record.runtimeParams[1]->data);
        const auto* range = static_cast<const std::int32_t*>(block->record.runtimeParams[2]->data);
        EXPECT_EQ((std::vector<std::int32_t>{channels[0], channels[1], mode[0], range[0]}),
                  c.entries);
    }
    vh::CallOutcome cleanup = blockHost().method(*block, 107);
    // Three blocks are freed, one for each buffer read above, however many refreshes came before.
    EXPECT_EQ(cleanup.after.freed - cleanup.before.freed, 3);
}

// Options of another numeric class need a block for their reals; without one the
// block says so and writes no options.
TEST_F(ValueClasses, OptionsWithoutMemoryForTheirReals) {
    // Runs method 119 twice on the same int32 options, first with the allocation refused and then
    // with it granted.
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    block->setDialogParam(kDrvOptions, of(ArrayClass::Int32, {1, 2}));
    // Position 1 refuses the first calloc of the method, which is the one for the two reals of
    // int32([1 2]).
    vh::allocator().setCallocRefusals({1});
    vh::CallOutcome outcome = blockHost().method(*block, 119);
    EXPECT_EQ(outcome.errorStatus, "Not enough memory for the driver options of the block");
    // DrvName and DrvAddress are written before the options and stay written; the failure holds
    // back the third pair alone.
    EXPECT_EQ(block->pairs.size(), 2u);
    // Given, the block is the call's and goes back when the call returns.
    vh::allocator().setCallocRefusals({});
    // The pairs of the failed attempt are dropped so that the second writing starts with an empty
    // list.
    block->pairs.clear();
    vh::CallOutcome written = blockHost().method(*block, 119);
    EXPECT_FALSE(written.errorStatus.has_value());
    // The module leaves the block for the host to reclaim at the end of the call. An unchanged
    // persistent count shows that it was not made to outlive the call.
    EXPECT_EQ(written.after.blocksReclaimed - written.before.blocksReclaimed, 1);
    EXPECT_EQ(written.after.livePersistentBlocks, written.before.livePersistentBlocks);
}

// One row of the table below. The value is a function and not an array, so that it is built inside
// its own test, when the fixture is up, and not while the table is initialized before main. The
// check runs after the method even if an error status is expected.
struct DialogCase {
    const char* label;
    int param;
    std::function<HostArray*()> value;
    double flag;
    std::optional<std::string> status; // the method's errorStatus
    std::function<void(const vh::Block&)> check;
};
// googletest finds this overload by argument-dependent lookup and prints the label in place of the
// raw bytes of the case.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.label;
}

// The functions from here on build the checks for the table. Each returned lambda captures its
// expected value by copy, because it runs long after the builder has returned.
auto period(double expected) {
    return [expected](const vh::Block& b) { EXPECT_EQ(b.periods[0], expected); };
}
// NaN compares unequal to itself, so an expected NaN offset needs a test of its own; EXPECT_EQ
// would fail even on the right result.
auto periodAndOffset(double period, double offset) {
    return [period, offset](const vh::Block& b) {
        EXPECT_EQ(b.periods[0], period);
        if (std::isnan(offset)) {
            EXPECT_TRUE(std::isnan(b.offsets[0])) << b.offsets[0];
        } else {
            EXPECT_EQ(b.offsets[0], offset);
        }
    };
}
// Expects the full set of three pairs, with the address second. A failing ASSERT leaves just the
// lambda, not the test, which is enough to guard the indexing after it.
auto address(double expected) {
    return [expected](const vh::Block& b) {
        ASSERT_EQ(b.pairs.size(), 3u);
        EXPECT_EQ(b.pairs[1].real, std::vector<double>{expected});
    };
}
// The name is the first pair written, so one pair suffices here and the rest are not looked at.
auto drvName(const std::string& expected) {
    return [expected](const vh::Block& b) {
        ASSERT_FALSE(b.pairs.empty());
        EXPECT_EQ(b.pairs[0].texts, std::vector<std::string>{expected});
    };
}
// The options are the third pair and must arrive as doubles whatever class was typed, with as many
// rows as values. For an empty value that means a pair with 0 rows and no reals, not a missing
// pair.
auto options(std::vector<double> expected) {
    return [expected](const vh::Block& b) {
        ASSERT_EQ(b.pairs.size(), 3u);
        EXPECT_EQ(b.pairs[2].dataType, 0);
        EXPECT_EQ(b.pairs[2].rows, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(b.pairs[2].real, expected);
    };
}
// The pairs written up to and including `last`, and none after it.
auto pairsUpTo(const std::string& last) {
    // Equal counts of requests and pairs rule out a further request that left no pair behind.
    return [last](const vh::Block& b) {
        ASSERT_FALSE(b.pairs.empty());
        EXPECT_EQ(b.pairs.back().name, last);
        EXPECT_EQ(b.writerRequests.size(), b.pairs.size());
    };
}
// `read` entries of `value` and then -1, no valid index, up to `count`.
std::vector<std::int32_t> beyondTheBuffer(std::size_t read, std::int32_t value, std::size_t count) {
    // beyondTheBuffer(79, 4, 200) gives 79 fours followed by 121 entries of -1. fill_n does not
    // look at the vector's end, so read must not exceed count.
    std::vector<std::int32_t> entries(count, -1);
    std::fill_n(entries.begin(), read, value);
    return entries;
}
// The length of expected decides how far the registered buffer is read, so it must not be longer
// than the typed value. A shorter list would leave the tail unchecked.
auto channelEntries(std::vector<std::int32_t> expected) {
    return [expected](const vh::Block& b) {
        ASSERT_NE(b.record.runtimeParams, nullptr);
        const auto* data = static_cast<const std::int32_t*>(b.record.runtimeParams[0]->data);
        EXPECT_EQ(std::vector<std::int32_t>(data, data + expected.size()), expected);
    };
}
// The index counts run-time parameters, not dialog parameters: 3 is InitialValue and 4 is
// FinalValue. The entry itself must exist; its data pointer alone is null.
auto noData(std::size_t runtimeIndex) {
    return [runtimeIndex](const vh::Block& b) {
        ASSERT_NE(b.record.runtimeParams, nullptr);
        EXPECT_EQ(b.record.runtimeParams[runtimeIndex]->data, nullptr);
    };
}
// For cases settled by the error status alone. It has to stand before the table, which copies it
// during initialization in the order of the file.
const std::function<void(const vh::Block&)> kNothingMore = [](const vh::Block&) {};

// The flag picks the method and with it what a case can show: 112 checks the values, 111 registers
// them, 117 starts the block, 119 writes the name-value pairs and 101 sets the sample time. The
// same value can therefore pass one method and fail another.
const DialogCase kDialogCases[] = {
    // Channels: each channel number by value, checked and registered alike.
    {"ChannelsInt32", kChannels,
     [] {
         return of(ArrayClass::Int32, {1, 2});
     },
     112, std::nullopt, kNothingMore},
    {"ChannelsInt32Beyond", kChannels,
     [] {
         // 9 is one above the board's eight channels; the valid 1 in front shows that the check
         // goes on past the first entry.
         return of(ArrayClass::Int32, {1, 9});
     },
     112, kChannelMessage, kNothingMore},
    {"ChannelsSingle", kChannels,
     [] {
         return of(ArrayClass::Single, {1, 8});
     },
     112, std::nullopt, kNothingMore},
    {"ChannelsSingleBelow", kChannels, [] { return of(ArrayClass::Single, {0.5}); }, 112,
     kChannelMessage, kNothingMore},
    {"ChannelsLogical", kChannels,
     [] {
         return of(ArrayClass::Logical, {1, 1});
     },
     112, std::nullopt, kNothingMore},
    {"ChannelsLogicalZero", kChannels,
     [] {
         // A logical false counts as channel 0, one below the lowest.
         return of(ArrayClass::Logical, {1, 0});
     },
     112, kChannelMessage, kNothingMore},
    {"ChannelsTextCodes", kChannels, [] { return vh::makeText("\x01\x08"); }, 112, std::nullopt,
     kNothingMore},
    {"ChannelsText", kChannels, [] { return vh::makeText("ab"); }, 112, kChannelMessage,
     kNothingMore},
    {"ChannelsEmptyUint8", kChannels, [] { return of(ArrayClass::Uint8, {}); }, 112, std::nullopt,
     kNothingMore},
    {"ChannelsInt32Start", kChannels,
     [] {
         return of(ArrayClass::Int32, {2, 1});
     },
     117, std::nullopt, kNothingMore},
    {"ChannelsInt32Registered", kChannels,
     [] {
         return of(ArrayClass::Int32, {1, 2});
     },
     111, std::nullopt, channelEntries({0, 1})},
    {"ChannelsSingleRegistered", kChannels,
     [] {
         // Rounding comes before the subtraction, halves to even: 1.5 and 2.5 both become 2 and
         // are stored as 1. Subtracting first would turn 2.5 into 1.5 and then into 2.
         return of(ArrayClass::Single, {1.5, 2.5, 3});
     },
     111, std::nullopt, channelEntries({1, 1, 2})},
    {"ChannelsLogicalRegistered", kChannels,
     [] {
         // The same value that method 112 refuses is registered without complaint, its zero as -1.
         return of(ArrayClass::Logical, {1, 0});
     },
     111, std::nullopt, channelEntries({0, -1})},
    {"ChannelsTextRegistered", kChannels, [] { return vh::makeText("ab"); }, 111, std::nullopt,
     channelEntries({96, 97})},
    {"ChannelsUint64Registered", kChannels,
     [] {
         // 1e19 is far beyond int32 and is held at the largest int32. The result is 2147483647 and
         // not one less, so the subtraction comes before the limit is applied.
         return of(ArrayClass::Uint64, {3, 1e19});
     },
     111, std::nullopt, channelEntries({2, 2147483647})},
    // A char value is read through a buffer of 80 bytes: its first 79
    // characters by their codes, 0 to 255, and no more.
    {"ChannelsText79", kChannels, [] { return vh::makeText(std::string(79, '\x02')); }, 112,
     std::nullopt, kNothingMore},
    {"ChannelsText79Registered", kChannels, [] { return vh::makeText(std::string(79, '\x08')); },
     111, std::nullopt, channelEntries(std::vector<std::int32_t>(79, 7))},
    {"ChannelsText80", kChannels, [] { return vh::makeText(std::string(80, '\x02')); }, 112,
     kChannelMessage, kNothingMore},
    {"ChannelsText200Registered", kChannels, [] { return vh::makeText(std::string(200, '\x05')); },
     111, std::nullopt, channelEntries(beyondTheBuffer(79, 4, 200))},
    {"ChannelsTextHighCodesRegistered", kChannels, [] { return vh::makeText("\x80\xc8\xff"); }, 111,
     std::nullopt, channelEntries({127, 199, 254})},
    {"ChannelsInt8Registered", kChannels,
     [] {
         // -128 less one is -129, which int8 cannot hold, so the subtraction has to be done in a
         // wider type than the value's own.
         return of(ArrayClass::Int8, {-128, 127});
     },
     111, std::nullopt, channelEntries({-129, 126})},
    // DrvName: a value that is not text names no board.
    {"DrvNameInt32", kDrvName,
     [] {
         // The name is written as empty text and the method still reports no error.
         return of(ArrayClass::Int32, {80, 67, 73});
     },
     119, std::nullopt, drvName("")},
    {"DrvNameLogical", kDrvName, [] { return of(ArrayClass::Logical, {1}); }, 119, std::nullopt,
     drvName("")},
    // RangeMode: one number, by value; a character by its code.
    {"RangeModeInt32", kRangeMode, [] { return of(ArrayClass::Int32, {4}); }, 112, std::nullopt,
     kNothingMore},
    {"RangeModeSingle", kRangeMode, [] { return of(ArrayClass::Single, {4.6}); }, 112, kModeMessage,
     kNothingMore},
    {"RangeModeInt8Zero", kRangeMode, [] { return of(ArrayClass::Int8, {0}); }, 112, kModeMessage,
     kNothingMore},
    {"RangeModeText", kRangeMode, [] { return vh::makeText("\x02"); }, 112, std::nullopt,
     kNothingMore},
    {"RangeModeTextDigit", kRangeMode, [] { return vh::makeText("2"); }, 112, kModeMessage,
     kNothingMore},
    {"RangeModeLogical", kRangeMode, [] { return of(ArrayClass::Logical, {1}); }, 112, std::nullopt,
     kNothingMore},
    {"RangeModeLogicalZero", kRangeMode, [] { return of(ArrayClass::Logical, {0}); }, 112,
     kModeMessage, kNothingMore},
    {"RangeModeEmptyInt32", kRangeMode, [] { return of(ArrayClass::Int32, {}); }, 112, kModeMessage,
     kNothingMore},
    // VoltRange: one number, by value, as RangeMode.
    {"VoltRangeInt32", kVoltRange, [] { return of(ArrayClass::Int32, {4}); }, 112, std::nullopt,
     kNothingMore},
    {"VoltRangeUint8Beyond", kVoltRange, [] { return of(ArrayClass::Uint8, {5}); }, 112,
     kRangeMessage, kNothingMore},
    {"VoltRangeText", kVoltRange, [] { return vh::makeText("\x01"); }, 112, std::nullopt,
     kNothingMore},
    {"VoltRangeTextBeyond", kVoltRange, [] { return vh::makeText("\x05"); }, 112, kRangeMessage,
     kNothingMore},
    // SampleTime: the period and offset by value from a numeric value.
    {"SampleTimeInt32", kSampleTime, [] { return of(ArrayClass::Int32, {2}); }, 101, std::nullopt,
     periodAndOffset(2, 0)},
    {"SampleTimeSinglePair", kSampleTime,
     [] {
         // Both fractions are exact in single precision, so they can be compared with the doubles
         // without a tolerance.
         return of(ArrayClass::Single, {0.5, 0.25});
     },
     101, std::nullopt, periodAndOffset(0.5, 0.25)},
    {"SampleTimeInt32Pair", kSampleTime,
     [] {
         return of(ArrayClass::Int32, {4, 1});
     },
     101, std::nullopt, periodAndOffset(4, 1)},
    {"SampleTimeTextPair", kSampleTime, [] { return vh::makeText("ab"); }, 101, std::nullopt,
     periodAndOffset(7, std::nan(""))},
    {"SampleTimeEmptyInt32", kSampleTime, [] { return of(ArrayClass::Int32, {}); }, 101,
     std::nullopt, periodAndOffset(7, 0)},
    {"SampleTimeText", kSampleTime, [] { return vh::makeText("a"); }, 101, std::nullopt, period(7)},
    // DrvAddress: one number, by value, truncated.
    {"DrvAddressUint16", kDrvAddress, [] { return of(ArrayClass::Uint16, {768}); }, 119,
     std::nullopt, address(768)},
    {"DrvAddressSingle", kDrvAddress, [] { return of(ArrayClass::Single, {768.75}); }, 119,
     std::nullopt, address(768)},
    {"DrvAddressText", kDrvAddress, [] { return vh::makeText("0"); }, 119, std::nullopt,
     address(48)},
    {"DrvAddressTextHighCode", kDrvAddress, [] { return vh::makeText("\xc8"); }, 119, std::nullopt,
     address(200)},
    // DrvOptions: a numeric or logical value written as the reals it stands for.
    {"DrvOptionsInt32", kDrvOptions,
     [] {
         return of(ArrayClass::Int32, {1, -2});
     },
     119, std::nullopt, options({1, -2})},
    {"DrvOptionsSingle", kDrvOptions, [] { return of(ArrayClass::Single, {0.5}); }, 119,
     std::nullopt, options({0.5})},
    {"DrvOptionsLogical", kDrvOptions,
     [] {
         return of(ArrayClass::Logical, {1, 0, 1});
     },
     119, std::nullopt, options({1, 0, 1})},
    {"DrvOptionsEmptyInt16", kDrvOptions, [] { return of(ArrayClass::Int16, {}); }, 119,
     std::nullopt, options({})},
    // Unsigned and signed classes each by their own sign, beyond what the
    // class of the other sign holds.
    {"DrvOptionsUint8High", kDrvOptions,
     [] {
         // Read as signed bytes these would come out as -56 and -1.
         return of(ArrayClass::Uint8, {200, 255});
     },
     119, std::nullopt, options({200, 255})},
    {"DrvOptionsInt16Negative", kDrvOptions,
     [] {
         // Read as unsigned these would come out as 65534 and 32768; -32768 is the lowest int16.
         return of(ArrayClass::Int16, {-2, -32768});
     },
     119, std::nullopt, options({-2, -32768})},
    {"DrvOptionsUint32High", kDrvOptions,
     [] {
         // Read as signed these would come out as -1294967296 and -1; 4294967295 is the highest
         // uint32.
         return of(ArrayClass::Uint32, {3e9, 4294967295.0});
     },
     119, std::nullopt, options({3e9, 4294967295.0})},
    // Text is no number to write: it has no real data, and the writer stops.
    {"DrvOptionsText", kDrvOptions, [] { return vh::makeText("ab"); }, 119, kValueMessage,
     pairsUpTo("DrvAddress")},
    // InitialValue and FinalValue are handed on as the dialog's own reals, which
    // another class has not: refused, and registered with nothing described.
    {"InitialValueInt32", kInitialValue, [] { return of(ArrayClass::Int32, {1}); }, 117,
     kInitialMessage, kNothingMore},
    {"InitialValueText", kInitialValue, [] { return vh::makeText("a"); }, 117, kInitialMessage,
     kNothingMore},
    {"FinalValueSingle", kFinalValue,
     [] {
         // A wrong class gets the same message as a wrong length.
         return of(ArrayClass::Single, {1, 2});
     },
     117, kFinalMessage, kNothingMore},
    {"FinalValueText", kFinalValue, [] { return vh::makeText("ab"); }, 117, kFinalMessage,
     kNothingMore},
    // Registered, the reals of another class are none: nothing is pointed at.
    {"FinalValueTextRegistered", kFinalValue, [] { return vh::makeText("ab"); }, 111, std::nullopt,
     noData(4)},
    {"InitialValueLogicalRegistered", kInitialValue, [] { return of(ArrayClass::Logical, {1}); },
     111, std::nullopt, noData(3)},
};

// Takes the parameter through WithParamInterface because the fixture already has a base of its
// own, whose set-up is needed here too.
class DialogValueClasses : public ValueClasses, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogValueClasses, AreReadByValueOrRefused) {
    const DialogCase& c = GetParam();
    // Initialization runs on the fixture's own dialog; the value under test is put in afterwards,
    // so that just the method called below meets it.
    ASSERT_FALSE(blockHost().initialize(*block).raised);
    // The presets make an untouched field visible. Cases that expect a period of 7 say that the
    // method left it alone, while no case expects the offset 9: an empty int32 gives 0 and a text
    // pair NaN, so the offset is written even then.
    block->periods[0] = 7;
    block->offsets[0] = 9;
    block->setDialogParam(c.param, c.value());
    vh::CallOutcome outcome = blockHost().method(*block, c.flag);
    // A method reports a refusal through the error status. A raised error would be wrong even for
    // the cases that expect a failure.
    EXPECT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(outcome.errorStatus, c.status);
    c.check(*block);
}

// googletest builds the test names from the labels, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DialogValueClasses, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
