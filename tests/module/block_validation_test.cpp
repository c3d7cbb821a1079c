// Parameter checks at the start of a simulation (flag 117) and on request
// (flag 112), against boards that a stand-in velqoio describes.
#include "block/analog_output.h"
#include "platform/boards/velqoio.h"
#include "tests/fixture.h"
#include "tests/system.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The expected texts are written out here instead of being taken from the block, so a change to
// the block's wording makes these tests fail.
const char kNoBoard[] = "No data acquisition board has been set";
const char kInitialShape[] =
    "Initial value must be either scalar or a vector of the same length as the number of channels";
const char kFinalShape[] =
    "Final value must be either scalar or a vector of the same length as the number of channels";
const char kModeRange[] = "Analog Output signal mode index must be between 1 and 4";

std::string noChannels(const std::string& board) {
    return "The board \"" + board + "\" has no Analog Output channels";
}
// The bound is passed as text because it is the limit the block prints, which can differ from the
// Size the driver gave: 8.9 is shown as 8 and 1e10 as 2147483647.
std::string channelRange(const std::string& bound, const std::string& board) {
    return "Analog Output channels must be between 1 and " + bound + " for board \"" + board + "\"";
}
std::string voltRange(const std::string& bound, const std::string& board) {
    return "Analog Output signal range index must be between 1 and " + bound + " for board \"" +
           board + "\"";
}

// A capability record as the driver gives it: AnalogOutputs with Size and
// `ranges` rows of [min max].
HostArray* capabilities(double size, std::int32_t ranges) {
    // Size is stored as a double so that a case can supply 0.99, NaN or 1e10. The checks depend on
    // how many rows Ranges has, so no voltage limits are given for them.
    HostArray* outputs = vh::makeStruct({"Size", "Ranges"});
    vh::setField(outputs, 0, "Size", vh::makeScalar(size));
    vh::setField(outputs, 0, "Ranges", vh::makeReal(ranges, 2));
    HostArray* caps = vh::makeStruct({"AnalogOutputs"});
    vh::setField(caps, 0, "AnalogOutputs", outputs);
    return caps;
}

// Runs the block's parameter checks against a driver whose answer each test can shape. A test
// changes size, ranges, answer or the dialog values after SetUp, calls run, and then compares the
// error status and the number of driver queries that call made.
class ValidationTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The lambda captures this and reads size and ranges when the driver is called, so values
        // assigned later in a test body still take effect.
        answer = [this] { return capabilities(size, ranges); };
        // Each query calls answer again and gets a new array. One shared array would not do,
        // because the block destroys the answer it receives and may ask a second time.
        vh::interpreter().define("velqoio", [this](int, HostArray** outputs, int, HostArray**) {
            outputs[0] = answer();
        });
        // The block is initialized once here, before any method flag is run. A raised error stops
        // SetUp, and the test body is then skipped.
        ASSERT_FALSE(blockHost().initialize(*block).raised);
    }

    // Clearing the log first makes queries() count only the driver calls of the latest run, which
    // matters in tests that run the block more than once.
    vh::CallOutcome run(double flag) {
        vh::interpreter().clearLog();
        return blockHost().method(*block, flag);
    }
    int queries() const { return vh::interpreter().countCalls("velqoio"); }

    double size = 8;
    std::int32_t ranges = 3;
    // Replacing this function bypasses size and ranges altogether, which is how malformed answers
    // are supplied.
    std::function<HostArray*()> answer;
};

// --- The order and texts of the messages, and the driver queries each path makes.

struct MessageCase {
    const char* label;
    double flag;
    // Changes the block's dialog values before the run; what it leaves alone keeps the fixture's
    // typical value.
    std::function<void(vh::Block&)> edit;
    // The driver's Size before the block converts it. The fraction is dropped, so 0.99 counts as
    // no channels and 8.9 as eight.
    double size;
    std::int32_t ranges;
    // Without a value, the case expects no error status at all.
    std::optional<std::string> message;
    // Shows how far the checks got: 0 when the name or a value shape stops them, 1 when Size, a
    // channel or the mode does, and 2 when the voltage range is reached, whether it passes or not.
    int queries;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.label;
}

void none(vh::Block&) {}
// Takes a function that makes the array, not the array itself. The case table is built during
// static initialization, while the host array is made only when the edit runs inside a test.
auto set(std::int32_t index, std::function<HostArray*()> make) {
    return [index, make](vh::Block& block) { block.setDialogParam(index, make()); };
}
// Channel numbers are compared as they stand, without rounding: on a board of eight, 1.4 is
// accepted, while 8.2 and 0.6 are refused.
auto channels(std::vector<double> values) {
    return set(kChannels, [values] { return vh::makeRow(values); });
}
// The mode is rounded to the nearest integer, with halves going to the even one, before the test
// for 1 to 4. So 0.5 becomes 0 and fails, 4.5 becomes 4 and passes, and 4.6 becomes 5 and fails.
auto rangeMode(double value) {
    return set(kRangeMode, [value] { return vh::makeScalar(value); });
}
auto voltRangeIndex(double value) {
    return set(kVoltRange, [value] { return vh::makeScalar(value); });
}
// Applies a and then b, so where both set the same parameter, b's value stands. Calls can be
// nested to combine three edits.
auto both(std::function<void(vh::Block&)> a, std::function<void(vh::Block&)> b) {
    return [a, b](vh::Block& block) {
        a(block);
        b(block);
    };
}
// Only the number of elements matters to the shape check: it must be 1 or equal the number of
// channels. With an empty channel list a scalar still passes, but two values do not.
auto initialValue(std::int32_t count) {
    return set(kInitialValue, [count] { return vh::makeReal(1, count); });
}
auto finalValue(std::int32_t count) {
    return set(kFinalValue, [count] { return vh::makeReal(1, count); });
}
auto emptyName() {
    return set(kDrvName, [] { return vh::makeText(""); });
}

class MessageOrder : public ValidationTest, public ::testing::WithParamInterface<MessageCase> {};

// Sets up one row of the table, runs its flag once and checks the first message reported, the
// number of queries and the arrays given back.
TEST_P(MessageOrder, ReportsTheFirstFailingTest) {
    const MessageCase& c = GetParam();
    // The driver reads these members during the run, so they must be set before it.
    size = c.size;
    ranges = c.ranges;
    c.edit(*block);
    vh::CallOutcome outcome = run(c.flag);
    // A call that raised has no meaningful status to compare, so the test stops here and prints
    // the host's error.
    ASSERT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(outcome.errorStatus, c.message);
    EXPECT_EQ(queries(), c.queries);
    // The command string and the driver's answer are given back every time.
    EXPECT_EQ(outcome.after.arraysReclaimed, outcome.before.arraysReclaimed);
    // Each query accounts for two destroyed arrays, so a case with two queries expects four and a
    // case that stops before the driver expects none.
    EXPECT_EQ(outcome.after.arraysDestroyed - outcome.before.arraysDestroyed, 2 * c.queries);
}

// The board name in the fixture's dialog. It must be defined above the table, since the table's
// initializers build their messages from it and objects in one source file are initialized in
// order of definition.
const std::string kBoard = "PCI-6208";

// Flag 117 tests the board name, the initial value and the final value before it asks the driver;
// flag 112 skips these three. Both then query once and test Size, each channel and the mode, and
// query again for the voltage range. Rows that break two rules at once pin this order: mode 5 with
// range index 9 reports the mode after a single query.
const MessageCase kMessageCases[] = {
    {"StartPasses", 117, none, 8, 3, std::nullopt, 2},
    {"CheckPasses", 112, none, 8, 3, std::nullopt, 2},
    {"EmptyNameBeforeShapes", 117, both(emptyName(), initialValue(3)), 8, 3, kNoBoard, 0},
    {"InitialBeforeFinal", 117, both(channels({1, 2, 3, 4}), both(initialValue(2), finalValue(3))),
     8, 3, kInitialShape, 0},
    {"FinalShape", 117, finalValue(3), 8, 3, kFinalShape, 0},
    {"ScalarValuesFit", 117, both(initialValue(1), finalValue(1)), 8, 3, std::nullopt, 2},
    {"ValuesPerChannelFit", 117, both(initialValue(2), finalValue(2)), 8, 3, std::nullopt, 2},
    {"CountNotShapeMatters", 117,
     both(channels({1, 2, 3, 4}), set(kInitialValue,
                                      [] {
                                          // A 2-by-2 array holds four elements for four channels,
                                          // so it passes although it is not a vector.
                                          return vh::makeReal(2, 2, {0, 0, 0, 0});
                                      })),
     8, 3, std::nullopt, 2},
    {"NoChannelsScalarValue", 117, both(channels({}), initialValue(1)), 8, 3, std::nullopt, 2},
    {"NoChannelsTwoValues", 117, both(channels({}), finalValue(2)), 8, 3, kFinalShape, 0},
    {"NoChannelsStillQueries", 112, channels({}), 8, 3, std::nullopt, 2},
    {"NoChannelsStillChecksSize", 112, channels({}), 0, 3, noChannels(kBoard), 1},
    {"CheckIgnoresEmptyName", 112, emptyName(), 8, 3, std::nullopt, 2},
    {"CheckIgnoresShapes", 112, both(initialValue(3), finalValue(3)), 8, 3, std::nullopt, 2},
    {"SizeZero", 117, none, 0, 3, noChannels(kBoard), 1},
    {"SizeNegative", 112, none, -2, 3, noChannels(kBoard), 1},
    {"SizeNaN", 112, none, kNaN, 3, noChannels(kBoard), 1},
    {"SizeBelowOne", 112, none, 0.99, 3, noChannels(kBoard), 1},
    {"StopsAtFirstBadChannel", 117, channels({1, 9, 0}), 8, 3, channelRange("8", kBoard), 1},
    // Every channel is checked, and the bound shown is the board's, not the count.
    {"BadChannelPastTheFourth", 112, channels({1, 2, 3, 4, 5, 9}), 8, 3, channelRange("8", kBoard),
     1},
    {"EveryChannelOfTheBoard", 117, channels({8, 7, 6, 5, 4, 3, 2, 1}), 8, 3, std::nullopt, 2},
    {"WideBoardBound", 112, channels({1, 2, 3, 4, 5, 16, 17}), 16, 3, channelRange("16", kBoard),
     1},
    {"ChannelZero", 112, channels({0}), 8, 3, channelRange("8", kBoard), 1},
    {"LastChannel", 112, channels({8}), 8, 3, std::nullopt, 2},
    {"ChannelsAreNotRounded", 112, channels({1.4, 8}), 8, 3, std::nullopt, 2},
    {"ChannelAboveSize", 112, channels({8.2}), 8, 3, channelRange("8", kBoard), 1},
    {"ChannelBelowOne", 112, channels({0.6}), 8, 3, channelRange("8", kBoard), 1},
    {"ChannelNaN", 112, channels({1, kNaN}), 8, 3, channelRange("8", kBoard), 1},
    {"ChannelInfinite", 112, channels({kInf}), 8, 3, channelRange("8", kBoard), 1},
    {"FractionalSizeTruncated", 112, channels({8.95}), 8.9, 3, channelRange("8", kBoard), 1},
    {"HugeSizeBounded", 112, channels({3e9}), 1e10, 3, channelRange("2147483647", kBoard), 1},
    {"HugeSizeChannel", 112, channels({2147483647}), 1e10, 3, std::nullopt, 2},
    {"InfiniteSize", 112, channels({5}), kInf, 3, std::nullopt, 2},
    {"ModeHalfToEvenZero", 112, rangeMode(0.5), 8, 3, kModeRange, 1},
    {"ModeRoundsUp", 112, rangeMode(0.6), 8, 3, std::nullopt, 2},
    {"ModeHalfToEvenTwo", 112, rangeMode(2.5), 8, 3, std::nullopt, 2},
    {"ModeHalfToEvenFour", 112, rangeMode(4.5), 8, 3, std::nullopt, 2},
    {"ModeFive", 112, rangeMode(4.6), 8, 3, kModeRange, 1},
    {"ModeNaN", 112, rangeMode(kNaN), 8, 3, kModeRange, 1},
    {"ModeInfinite", 112, rangeMode(kInf), 8, 3, kModeRange, 1},
    {"ModeWrapsToOne", 112, rangeMode(4294967297.0), 8, 3, kModeRange, 1},
    {"ModeEmpty", 112, set(kRangeMode, [] { return vh::makeReal(0, 0); }), 8, 3, kModeRange, 1},
    {"ModeBeforeRange", 112, both(rangeMode(5), voltRangeIndex(9)), 8, 3, kModeRange, 1},
    {"LastRange", 112, voltRangeIndex(3), 8, 3, std::nullopt, 2},
    {"RangeAboveRows", 112, voltRangeIndex(4), 8, 3, voltRange("3", kBoard), 2},
    {"RangeHalfToEvenFour", 112, voltRangeIndex(3.5), 8, 3, voltRange("3", kBoard), 2},
    {"RangeHalfToEvenTwo", 112, voltRangeIndex(2.5), 8, 3, std::nullopt, 2},
    {"RangeHalfToEvenZero", 112, voltRangeIndex(0.5), 8, 3, voltRange("3", kBoard), 2},
    {"RangeNaN", 112, voltRangeIndex(kNaN), 8, 3, voltRange("3", kBoard), 2},
    {"RangeInfinite", 117, voltRangeIndex(-kInf), 8, 3, voltRange("3", kBoard), 2},
    {"RangeWrapsToOne", 112, voltRangeIndex(4294967297.0), 8, 3, voltRange("3", kBoard), 2},
    {"NoRanges", 112, none, 8, 0, voltRange("0", kBoard), 2},
};

// The labels become part of the test names, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, MessageOrder, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The final-value message is the block's copy in its own buffer, which the host
// reads after the call; the initial-value message is a constant.
TEST_F(ValidationTest, FinalValueMessageIsTheBuffersCopy) {
    // The typical dialog has two channels, so three values are neither a scalar nor one per
    // channel.
    block->setDialogParam(kFinalValue, vh::makeReal(1, 3));
    vh::CallOutcome outcome = run(117);
    ASSERT_EQ(outcome.errorStatus, std::string(kFinalShape));
    // Whether the address can be written tells the block's own buffer from a string constant,
    // which the text alone could not.
    EXPECT_TRUE(velqotest::isWritableMemory(outcome.errorStatusAddress));

    // The final value is still wrong here, but the initial value is tested first and so its
    // message is the one reported.
    block->setDialogParam(kInitialValue, vh::makeReal(1, 3));
    outcome = run(117);
    ASSERT_EQ(outcome.errorStatus, std::string(kInitialShape));
    EXPECT_FALSE(velqotest::isWritableMemory(outcome.errorStatusAddress));
}

TEST_F(ValidationTest, PassingChecksLeaveTheErrorStatusAlone) {
    // The text is set before the run and must survive it: a passing check may neither clear the
    // status nor overwrite it.
    blockHost().root().errorStatus = "left by the host";
    vh::CallOutcome outcome = run(117);
    EXPECT_EQ(outcome.errorStatus, "left by the host");
}

// --- The board name: shown with spaces for '_' and '/', passed on unchanged.

TEST_F(ValidationTest, DisplayNameReplacesUnderscoresAndSlashes) {
    block->setDialogParam(kDrvName, vh::makeText("My_Board/PCI_6208"));
    // A board without channels fails after the first query, which gives a message containing the
    // name and exactly one logged call to inspect.
    size = 0;
    vh::CallOutcome outcome = run(117);
    EXPECT_EQ(outcome.errorStatus, noChannels("My Board PCI 6208"));
    ASSERT_EQ(vh::interpreter().calls.size(), 1u);
    const vh::InterpreterCall& call = vh::interpreter().calls[0];
    EXPECT_EQ(call.function, "velqoio");
    // The log keeps inputs as descriptions, so the expected ones are made with the same function.
    // The second must match the dialog value, with its underscores and slash intact.
    EXPECT_EQ(call.inputs,
              (std::vector<std::string>{vh::describe(vh::ArrayPtr(vh::makeText("GetIOCaps")).get()),
                                        vh::describe(block->dialog[kDrvName])}));
    // The replacement must work on a copy; changing the dialog text itself would also alter the
    // name sent with the second query.
    EXPECT_EQ(block->dialog[kDrvName]->text, "My_Board/PCI_6208");
}

TEST_F(ValidationTest, BothQueriesGetTheDialogName) {
    block->setDialogParam(kDrvName, vh::makeText("a_b"));
    // Index 7 exceeds the three ranges, a failure found only after the second query, so the log
    // holds both calls.
    block->setDialogParam(kVoltRange, vh::makeScalar(7));
    vh::CallOutcome outcome = run(112);
    EXPECT_EQ(outcome.errorStatus, voltRange("3", "a b"));
    ASSERT_EQ(vh::interpreter().calls.size(), 2u);
    for (const vh::InterpreterCall& call : vh::interpreter().calls) {
        EXPECT_EQ(call.inputs.at(1), vh::describe(block->dialog[kDrvName]));
    }
}

// The underscore at index 10 lies inside the part that is kept, so this covers cutting and
// replacement together. Channel 12 on a board of eight produces the message that shows the name.
TEST_F(ValidationTest, LongNameIsCutTo79Characters) {
    std::string name(100, 'x');
    name[10] = '_';
    block->setDialogParam(kDrvName, vh::makeText(name));
    block->setDialogParam(kChannels, vh::makeRow({12}));
    vh::CallOutcome outcome = run(112);
    std::string shown = name.substr(0, 79);
    shown[10] = ' ';
    EXPECT_EQ(outcome.errorStatus, channelRange("8", shown));
}

// A numeric name does not stop the check: the driver is still asked, and its Size of 0 leads to a
// message with nothing between the quotes.
TEST_F(ValidationTest, NameThatIsNotTextShowsEmpty) {
    block->setDialogParam(kDrvName, vh::makeScalar(6208));
    size = 0;
    vh::CallOutcome outcome = run(112);
    EXPECT_EQ(outcome.errorStatus, noChannels(""));
}

// --- Driver answers the block cannot use: a message naming the board, and
// everything it was given destroyed.

struct AnswerCase {
    const char* label;
    // Called once for each query, so a case that reaches the second query gets two separate
    // arrays.
    std::function<HostArray*()> answer;
    std::optional<std::string> message; // none: every test passes
    // 1 when AnalogOutputs, Size or the channels fail, 2 when the check gets as far as Ranges.
    int queries;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.label;
}

HostArray* withOutputs(HostArray* outputs) {
    HostArray* caps = vh::makeStruct({"AnalogOutputs"});
    vh::setField(caps, 0, "AnalogOutputs", outputs);
    return caps;
}
// The struct starts with no fields and gets only those listed, so leaving out a name gives an
// answer in which that field is missing, not merely empty.
HostArray* outputsWith(std::vector<std::pair<std::string, HostArray*>> fields) {
    HostArray* outputs = vh::makeStruct({});
    for (auto& [name, value] : fields) {
        vh::setField(outputs, 0, name, value);
    }
    return withOutputs(outputs);
}

const std::string kNoOutputs =
    "The driver velqoio returned no AnalogOutputs for board \"PCI-6208\"";
const std::string kBadSize =
    "The driver velqoio returned no valid AnalogOutputs.Size for board \"PCI-6208\"";
const std::string kNoChannels = "The board \"PCI-6208\" has no Analog Output channels";
const std::string kBadRanges =
    "The driver velqoio returned no valid AnalogOutputs.Ranges for board \"PCI-6208\"";

class DriverAnswer : public ValidationTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DriverAnswer, IsReportedNamingTheBoard) {
    // The remaining dialog values are the typical ones, which pass, so the outcome depends on the
    // driver's answer alone.
    answer = GetParam().answer;
    vh::CallOutcome outcome = run(117);
    ASSERT_FALSE(outcome.raised) << outcome.error;
    EXPECT_EQ(outcome.errorStatus, GetParam().message);
    EXPECT_EQ(queries(), GetParam().queries);
    // An unchanged count means the block destroyed the arrays itself and left none for the host to
    // reclaim when the call ended.
    EXPECT_EQ(outcome.after.arraysReclaimed, outcome.before.arraysReclaimed);
    // Nothing asked that a host may answer by raising or reading past the end.
    EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
}

const AnswerCase kAnswerCases[] = {
    {"NotAStruct", [] { return vh::makeScalar(8); }, kNoOutputs, 1},
    {"Text", [] { return vh::makeText("AnalogOutputs"); }, kNoOutputs, 1},
    {"NoAnalogOutputs",
     [] {
         // The nested record is well formed but sits under another field name, so the block has to
         // look the field up by name.
         HostArray* caps = vh::makeStruct({"AnalogInputs"});
         vh::setField(caps, 0, "AnalogInputs", capabilities(8, 3));
         return caps;
     },
     kNoOutputs, 1},
    {"EmptyStruct", [] { return vh::makeStruct({"AnalogOutputs"}, 0, 0); }, kNoOutputs, 1},
    {"EmptyOutputs", [] { return withOutputs(vh::makeStruct({"Size"}, 0, 0)); }, kBadSize, 1},
    {"OutputsNotAStruct", [] { return withOutputs(vh::makeScalar(8)); }, kBadSize, 1},
    {"NoSize",
     [] {
         return outputsWith({{"Ranges", vh::makeReal(3, 2)}});
     },
     kBadSize, 1},
    // Size is read by value and Ranges by its rows, whatever their class, as
    // the host's own readers give them; only a missing field is the driver's
    // fault. A Size without a positive number fails the channel count.
    {"SizeText", // '8' is the character's code, 56
     [] {
         return outputsWith({{"Size", vh::makeText("8")}, {"Ranges", vh::makeReal(3, 2)}});
     },
     std::nullopt, 2},
    {"SizeEmpty",
     [] {
         // Size is present but holds no number, so the message is about missing channels and not
         // about an invalid Size.
         return outputsWith({{"Size", vh::makeReal(0, 0)}, {"Ranges", vh::makeReal(3, 2)}});
     },
     kNoChannels, 1},
    {"SizeComplex",
     [] {
         // The real part, 8, serves as the channel count and the imaginary part is ignored.
         return outputsWith(
             {{"Size", vh::makeComplex(1, 1, {8}, {1})}, {"Ranges", vh::makeReal(3, 2)}});
     },
     std::nullopt, 2},
    {"SizeStruct",
     [] {
         return outputsWith({{"Size", vh::makeStruct({})}, {"Ranges", vh::makeReal(3, 2)}});
     },
     kNoChannels, 1},
    {"SizeInt32",
     [] {
         // The integer 1 is read by its value, giving a board with one channel. The typical second
         // channel is then out of range, and the bound shown is 1.
         return outputsWith({{"Size", vh::makeOfClass(ArrayClass::Int32, {1, 1}, {1})},
                             {"Ranges", vh::makeReal(3, 2)}});
     },
     "Analog Output channels must be between 1 and 1 for board \"PCI-6208\"", 1},
    {"NoRanges",
     [] {
         // Ranges is looked at only after Size, the channels and the mode have passed, so its
         // absence is reported after the second query.
         return outputsWith({{"Size", vh::makeScalar(8)}});
     },
     kBadRanges, 2},
    {"RangesText", // one row: VoltRange 1 passes
     [] {
         return outputsWith({{"Size", vh::makeScalar(8)}, {"Ranges", vh::makeText("0 10")}});
     },
     std::nullopt, 2},
    {"RangesEmptyText",
     [] {
         return outputsWith({{"Size", vh::makeScalar(8)}, {"Ranges", vh::makeText("")}});
     },
     "Analog Output signal range index must be between 1 and 0 for board \"PCI-6208\"", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, DriverAnswer, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.label); });

// One range per row, whatever Ranges holds: a 4-by-1 struct array has four.
TEST_F(ValidationTest, RangesOfAStructArrayCountItsRows) {
    // The same four-row answer serves both runs below: index 2 passes, and index 5 fails with 4 as
    // the bound.
    answer = [] {
        return outputsWith(
            {{"Size", vh::makeScalar(8)}, {"Ranges", vh::makeStruct({"Min"}, 4, 1)}});
    };
    block->setDialogParam(kVoltRange, vh::makeScalar(2));
    vh::CallOutcome outcome = run(117);
    // The streamed dereference is evaluated only if the expectation fails, and then the optional
    // does hold a value.
    EXPECT_FALSE(outcome.errorStatus.has_value()) << *outcome.errorStatus;
    EXPECT_EQ(queries(), 2);
    block->setDialogParam(kVoltRange, vh::makeScalar(5));
    EXPECT_EQ(run(112).errorStatus,
              "Analog Output signal range index must be between 1 and 4 for board \"PCI-6208\"");
}

TEST_F(ValidationTest, DriverWithoutAnswerEndsTheCall) {
    // This host ends the call when the driver assigns no output; the block's
    // command string goes with the call's other temporaries.
    answer = [] { return static_cast<HostArray*>(nullptr); };
    vh::CallOutcome outcome = run(117);
    EXPECT_TRUE(outcome.raised);
    EXPECT_NE(outcome.error.find("velqoio"), std::string::npos) << outcome.error;
    // The call is logged even though it produced no output, and the block gets no chance to ask
    // again.
    EXPECT_EQ(queries(), 1);
}

TEST_F(ValidationTest, DriverErrorEndsTheCall) {
    // Takes the place of the driver function defined in SetUp.
    vh::interpreter().define("velqoio", [](int, HostArray**, int, HostArray**) {
        throw vh::InterpreterError("velqoio: unknown board");
    });
    vh::CallOutcome outcome = run(117);
    EXPECT_TRUE(outcome.raised);
    EXPECT_NE(outcome.error.find("unknown board"), std::string::npos);
}

// A host that cannot make the command text: the driver is not asked with a
// null argument, and the block says why it could not check the board.
TEST_F(ValidationTest, NoCommandTextNoQuery) {
    // Both flags are tried because each reaches the driver query by its own path, 117 only after
    // the name and shape checks.
    for (double flag : {112.0, 117.0}) {
        SCOPED_TRACE(::testing::Message() << "flag " << flag);
        // Set anew in each pass so that both runs meet a refusal. The dialog arrays already exist,
        // so the first array requested during the call is the command text.
        vh::allocator().setArrayRefusals({1});
        vh::CallOutcome outcome = run(flag);
        EXPECT_FALSE(outcome.raised);
        EXPECT_EQ(outcome.errorStatus,
                  "Not enough memory to ask the driver velqoio about board \"PCI-6208\"");
        EXPECT_EQ(queries(), 0);
        EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
    }
}

// --- The built-in board database through the real driver function.

TEST_F(ValidationTest, BuiltInBoards) {
    // From here the driver looks boards up by name, and the fixture's size, ranges and answer no
    // longer have any effect.
    vh::defineVelqoio();
    // The expected bounds come from the database: range index 4 passes on the first board, while
    // the third has a single range. The fourth is passed to the driver under its own name but
    // shown with spaces.
    const struct {
        const char* board;
        std::vector<double> channels;
        double voltRange;
        std::optional<std::string> message;
        int queries;
    } cases[] = {
        {"PCI-6208", {1, 8}, 4, std::nullopt, 2},
        {"PCI-6208", {9}, 1, channelRange("8", "PCI-6208"), 1},
        {"VQ-MF1612", {1, 2}, 2, voltRange("1", "VQ-MF1612"), 2},
        {"PC104_AO4/12", {5}, 1, channelRange("4", "PC104 AO4 12"), 1},
        {"VQ-DIO48", {1}, 1, noChannels("VQ-DIO48"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        // Each case sets the board, the channels and the range index, so none of them carries over
        // from the case before.
        block->setDialogParam(kDrvName, vh::makeText(c.board));
        block->setDialogParam(kChannels, vh::makeRow(c.channels));
        block->setDialogParam(kVoltRange, vh::makeScalar(c.voltRange));
        vh::CallOutcome outcome = run(117);
        ASSERT_FALSE(outcome.raised) << outcome.error;
        EXPECT_EQ(outcome.errorStatus, c.message);
        EXPECT_EQ(queries(), c.queries);
    }
}

// The driver raises for a name it does not know, which ends the call, so the text checked is the
// host's error and not a status set by the block.
TEST_F(ValidationTest, UnknownBoardIsTheDriversError) {
    vh::defineVelqoio();
    block->setDialogParam(kDrvName, vh::makeText("No-Such-Board"));
    vh::CallOutcome outcome = run(112);
    EXPECT_TRUE(outcome.raised);
    EXPECT_NE(outcome.error.find("No-Such-Board"), std::string::npos) << outcome.error;
}

} // namespace
