// Code-generation settings (flag 119) and the checked name-value writer.
#include "block/analog_output.h"
#include "tests/fixture.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using velqotest::ModuleTest;

// Checks what the block sends to the host's name-value writer during code generation and which
// inputs the writer function refuses. Tests reach it through flag 119, through mdlRTW or by
// calling ssWriteRTWNameValuePair themselves, then look at what the host recorded: the requests
// made, the pairs accepted and the error text in the root record. These records add up over calls,
// so tests that loop over cases clear them before each round. The table of writer cases drives one
// parameterized test that expects either a message and no request, or one forwarded request.
const char kTypeMessage[] = "Invalid SSWRITE_VALUE_type passed to ssWriteRTWNameValuePair";
const char kNameMessage[] = "Invalid name passed to ssWriteRTWNameValuePair";
const char kSizeMessage[] = "Invalid number of rows or columns passed to ssWriteRTWNameValuePair";
const char kValueMessage[] = "Invalid value (NULL) passed to ssWriteRTWNameValuePair";
const char kNoWriterMessage[] = "No name-value writer available to ssWriteRTWNameValuePair";

// Gives each test a block that is already initialized, since the code-generation call works on the
// record that initialization filled.
class CodegenTest : public ModuleTest {
  protected:
    // The base class creates the block, so it must run first. A fatal failure here makes
    // GoogleTest skip the test body.
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_FALSE(blockHost().initialize(*block).raised);
    }
    // Fails the test if the call raised an error, but leaves the error status to the caller,
    // because some tests expect one.
    vh::CallOutcome generate() {
        vh::CallOutcome outcome = blockHost().method(*block, 119);
        EXPECT_FALSE(outcome.raised) << outcome.error;
        return outcome;
    }
    // Returns the first pair of that name, so a pair left from an earlier round would hide the new
    // one unless the list is cleared. The reference points into the list and must not be kept
    // across a clear or another write. A missing name throws, which GoogleTest reports as a
    // failure.
    const vh::NameValuePair& pair(const std::string& name) const {
        for (const vh::NameValuePair& p : block->pairs) {
            if (p.name == name) {
                return p;
            }
        }
        throw std::runtime_error("no pair " + name);
    }
};

// --- mdlRTW

TEST_F(CodegenTest, WritesNameAddressAndOptionsInOrder) {
    vh::CallOutcome outcome = generate();
    EXPECT_FALSE(outcome.errorStatus.has_value());
    // Fatal on a wrong count, because the elements are indexed below.
    ASSERT_EQ(block->pairs.size(), 3u);

    const vh::NameValuePair& name = block->pairs[0];
    EXPECT_EQ(name.name, "DrvName");
    EXPECT_EQ(name.code, 1);
    EXPECT_EQ(name.dataType, 0);
    EXPECT_EQ(name.rows, 1);
    EXPECT_EQ(name.columns, 1);
    EXPECT_EQ(name.texts, std::vector<std::string>{"PCI-6208"});

    const vh::NameValuePair& address = block->pairs[1];
    EXPECT_EQ(address.name, "DrvAddress");
    EXPECT_EQ(address.code, 6);
    EXPECT_EQ(address.dataType, 7);
    EXPECT_EQ(address.rows, 1);
    EXPECT_EQ(address.columns, 1);
    // The typical dialog's 768 (0x300) arrives unchanged.
    EXPECT_EQ(address.real, std::vector<double>{768});

    const vh::NameValuePair& options = block->pairs[2];
    EXPECT_EQ(options.name, "DrvOptions");
    EXPECT_EQ(options.code, 7);
    EXPECT_EQ(options.dataType, 0);
    // The dialog holds these options as a row of two, but they are written as one column: two
    // rows, one value each.
    EXPECT_EQ(options.rows, 2);
    EXPECT_EQ(options.columns, 1);
    EXPECT_EQ(options.real, (std::vector<double>{0, 1}));
}

// The fraction is dropped toward zero first, then the result is taken modulo 2^32. So -1.5 becomes
// -1 and then 4294967295, -0.9 becomes 0, and 4294967296 + 768 leaves 768. Infinities and NaN give
// 0.
TEST_F(CodegenTest, AddressIsTruncatedToItsLow32Bits) {
    const double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double dialog;
        // Kept as a double because the host records the values it receives as doubles.
        double written;
    } cases[] = {{768.9, 768},
                 {-1.5, 4294967295.0},
                 {4294967295.0, 4294967295.0},
                 {4294967296.0, 0},
                 {4294967296.0 + 768, 768},
                 {-4294967297.0, 4294967295.0},
                 {-0.9, 0},
                 // Beyond what a 64-bit integer holds, where a plain cast gives 0
                 // or its "indefinite" value on every x86.
                 {1e19, 2313682944.0},
                 {-1e19, 1981284352.0},
                 {9223372036854775808.0 + 4096, 4096},
                 {1e15 + 768, 2764473088.0},
                 {1e300, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {kInf, 0},
                 {-kInf, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Without this, pair() would find the first round's address in every later round.
        block->pairs.clear();
        block->setDialogParam(kDrvAddress, vh::makeScalar(c.dialog));
        generate();
        EXPECT_EQ(pair("DrvAddress").real, std::vector<double>{c.written});
    }
}

// An empty matrix still produces the third pair, with a row count of 0, so the host sees the name
// whether or not there are options.
TEST_F(CodegenTest, EmptyOptionsAreWrittenWithNoRows) {
    block->setDialogParam(kDrvOptions, vh::makeReal(0, 0));
    generate();
    ASSERT_EQ(block->pairs.size(), 3u);
    EXPECT_EQ(pair("DrvOptions").code, 7);
    EXPECT_EQ(pair("DrvOptions").rows, 0);
    EXPECT_TRUE(pair("DrvOptions").real.empty());
}

// Options are written as their real data, which text, a struct or a cell has
// not: the writer's value check stops at them, as at any null value, and
// nothing of them reaches the host. Without elements there is no value to
// check, and they are written with no rows.
TEST_F(CodegenTest, OptionsWithoutRealDataStopAtTheValueCheck) {
    // The table holds functions instead of arrays, so each array is made only when its round
    // starts.
    const struct {
        const char* label;
        HostArray* (*make)();
        bool refused;
    } cases[] = {
        {"text", [] { return vh::makeText("ab"); }, true},
        {"one character", [] { return vh::makeText("\x01"); }, true},
        {"struct", [] { return vh::makeStruct({"Gain"}); }, true},
        {"struct row", [] { return vh::makeStruct({"Gain"}, 1, 3); }, true},
        {"empty text", [] { return vh::makeText(""); }, false},
        {"empty struct", [] { return vh::makeStruct({"Gain"}, 0, 0); }, false},
    };
    BlockRecord& root = blockHost().root();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        block->pairs.clear();
        block->writerRequests.clear();
        // A message left by a refused case would otherwise make the next accepted one fail.
        root.errorStatus = nullptr;
        block->setDialogParam(kDrvOptions, c.make());
        vh::beginCall("mdlRTW");
        // Called directly instead of through generate(), because the function's own return value
        // is checked too; beginCall and endCall stand in for the host's bracket around it.
        const std::int32_t result = mdlRTW(&block->record);
        vh::endCall({});
        ASSERT_GE(block->pairs.size(), 2u);
        EXPECT_EQ(block->pairs[0].name, "DrvName");
        EXPECT_EQ(block->pairs[1].name, "DrvAddress");
        if (c.refused) {
            EXPECT_EQ(result, 0);
            ASSERT_NE(root.errorStatus, nullptr);
            EXPECT_STREQ(root.errorStatus, kValueMessage);
            // The name and address went out before the options were checked, and the third request
            // was stopped before it reached the host's writer.
            EXPECT_EQ(block->writerRequests.size(), 2u);
            EXPECT_EQ(block->pairs.size(), 2u);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(root.errorStatus, nullptr);
            ASSERT_EQ(block->pairs.size(), 3u);
            EXPECT_EQ(block->pairs[2].code, 7);
            EXPECT_EQ(block->pairs[2].rows, 0);
            EXPECT_TRUE(block->pairs[2].real.empty());
        }
    }
    root.errorStatus = nullptr;
}

// At most 79 characters are written: a name of 100 is cut to its first 79, and one of exactly 79
// passes whole. Input that is not text gives an empty name, not an error.
TEST_F(CodegenTest, NameIsAlwaysATerminatedText) {
    const struct {
        const char* label;
        HostArray* (*make)();
        std::string written;
    } cases[] = {
        {"long", [] { return vh::makeText(std::string(100, 'n')); }, std::string(79, 'n')},
        {"exactly 79", [] { return vh::makeText(std::string(79, 'm')); }, std::string(79, 'm')},
        {"not text",
         [] {
             // These numbers are the character codes of "PCI", yet a numeric row is not taken as
             // text.
             return vh::makeRow({80, 67, 73});
         },
         ""},
        {"empty", [] { return vh::makeText(""); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        block->pairs.clear();
        block->setDialogParam(kDrvName, c.make());
        generate();
        EXPECT_EQ(pair("DrvName").texts, std::vector<std::string>{c.written});
    }
}

TEST_F(CodegenTest, ResultIsTheLastWritersAnswer) {
    vh::beginCall("mdlRTW");
    EXPECT_NE(mdlRTW(&block->record), 0);
    // The first call returned nonzero; with a refusal planned in the host's writer, the same call
    // must return 0.
    block->writerRefusals = vh::Refusals{{{2}, 0}, std::nullopt};
    EXPECT_EQ(mdlRTW(&block->record), 0);
    vh::endCall({});
}

// With the services record present but its writer slot null, the block reports an error text and
// makes no request.
TEST_F(CodegenTest, EmptyWriterSlotIsNeverCalled) {
    block->services.nameValueWriter = nullptr;
    vh::CallOutcome outcome = generate();
    EXPECT_EQ(outcome.errorStatus, kNoWriterMessage);
    EXPECT_TRUE(block->writerRequests.empty());
}

// --- The writer's checks, per code

struct WriterCase {
    const char* label;
    std::int32_t code;
    const char* name;
    // In the table this is a text for codes 0 and 1, an array of elements for codes 3 to 8, and
    // for codes 9 and 10 an array of two pointers, real part first and imaginary part second.
    const void* value;
    // Their order is data type, rows, columns, as far as the code takes them. Code 2 takes the row
    // count alone, codes 0 and 1 take nothing.
    std::vector<std::int32_t> args; // after the value
    const char* message;            // null: forwarded
    // What the host should have recorded; read only for forwarded cases, so refused rows just hold
    // zeros.
    std::int32_t dataType, rows, columns;
};
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.label;
}

// Six elements cover the largest shape in the table, such as 2 by 3 or 6 by 1.
const double kReals[6] = {1, 2, 3, 4, 5, 6};
const double kImag[6] = {0, 0, 0, 0, 0, 0};
// Without an imaginary part: accepted with data type 0, refused with kComplex.
const void* const kRealPair[2] = {kReals, nullptr};
const void* const kComplexPair[2] = {kReals, kImag};
const void* const kNoRealPair[2] = {nullptr, kImag};
const std::uint32_t kAddress = 768;
// Passed as the data type, it makes the writer require an imaginary part, and it reaches the host
// unchanged.
const std::int32_t kComplex = 0x10000;

// The rows also fix the order of the checks: code, name, size, value. Code11 has a null name and
// value but gets the type message, and Code7SizeBeforeValue has a bad count and a null value but
// gets the size message. Codes 2, 7 and 9 accept zero rows, recorded as 0 by 1, and then a null
// value is fine. For matrices one zero dimension is refused, as in 0 by 3, while codes 5 and 10
// accept 0 by 0.
const WriterCase kWriterCases[] = {
    {"Code11", 11, nullptr, nullptr, {}, kTypeMessage, 0, 0, 0},
    {"CodeMinus1", -1, "x", kReals, {0}, kTypeMessage, 0, 0, 0},
    {"CodeHuge", 1 << 30, "x", kReals, {}, kTypeMessage, 0, 0, 0},
    {"Code0Text", 0, "x", "text", {}, nullptr, 0, 1, 1},
    {"Code1Text", 1, "DrvName", "PCI-6208", {}, nullptr, 0, 1, 1},
    {"Code1Null", 1, "x", nullptr, {}, kValueMessage, 0, 0, 0},
    {"Code0NullName", 0, nullptr, "text", {}, kNameMessage, 0, 0, 0},
    {"Code2NoRows", 2, "x", nullptr, {0}, nullptr, 0, 0, 1},
    {"Code2Negative", 2, "x", nullptr, {-1}, kSizeMessage, 0, 0, 0},
    {"Code3EmptyName", 3, "", kReals, {0}, kNameMessage, 0, 0, 0},
    {"Code3", 3, "x", kReals, {0}, nullptr, 0, 1, 1},
    {"Code3Null", 3, "x", nullptr, {0}, kValueMessage, 0, 0, 0},
    {"Code4", 4, "x", kReals, {0, 3}, nullptr, 0, 3, 1},
    {"Code5", 5, "x", kReals, {0, 2, 3}, nullptr, 0, 2, 3},
    {"Code5NoRows", 5, "x", kReals, {0, 0, 3}, kSizeMessage, 0, 0, 0},
    {"Code5NoColumns", 5, "x", kReals, {0, 3, 0}, kSizeMessage, 0, 0, 0},
    {"Code5Empty", 5, "x", nullptr, {0, 0, 0}, nullptr, 0, 0, 0},
    {"Code5Null", 5, "x", nullptr, {0, 2, 3}, kValueMessage, 0, 0, 0},
    {"Code5NameBeforeSize", 5, "", nullptr, {0, -1, 3}, kNameMessage, 0, 0, 0},
    {"Code6", 6, "DrvAddress", &kAddress, {7}, nullptr, 7, 1, 1},
    {"Code7NegativeCount", 7, "x", kReals, {0, -1}, kSizeMessage, 0, 0, 0},
    {"Code7NoRowsNull", 7, "x", nullptr, {0, 0}, nullptr, 0, 0, 1},
    {"Code7SizeBeforeValue", 7, "x", nullptr, {0, -1}, kSizeMessage, 0, 0, 0},
    {"Code7", 7, "x", kReals, {0, 6}, nullptr, 0, 6, 1},
    {"Code8", 8, "x", kReals, {0, 3, 2}, nullptr, 0, 3, 2},
    {"Code8NegativeColumns", 8, "x", kReals, {0, 2, -1}, kSizeMessage, 0, 0, 0},
    {"Code8NoColumnsNull", 8, "x", nullptr, {0, 2, 0}, kSizeMessage, 0, 0, 0},
    {"Code9RealPair", 9, "x", kRealPair, {0, 2}, nullptr, 0, 2, 1},
    {"Code9ComplexNeedsImag", 9, "x", kRealPair, {kComplex, 2}, kValueMessage, 0, 0, 0},
    {"Code9Complex", 9, "x", kComplexPair, {kComplex, 2}, nullptr, kComplex, 2, 1},
    {"Code9NoReal", 9, "x", kNoRealPair, {0, 2}, kValueMessage, 0, 0, 0},
    {"Code9NoRealComplex", 9, "x", kNoRealPair, {kComplex, 2}, kValueMessage, 0, 0, 0},
    {"Code9Null", 9, "x", nullptr, {0, 2}, kValueMessage, 0, 0, 0},
    {"Code9NoRows", 9, "x", nullptr, {0, 0}, nullptr, 0, 0, 1},
    {"Code10", 10, "x", kComplexPair, {kComplex, 2, 3}, nullptr, kComplex, 2, 3},
    {"Code10Empty", 10, "x", nullptr, {kComplex, 0, 0}, nullptr, kComplex, 0, 0},
    {"Code10NoRows", 10, "x", kComplexPair, {0, 0, 2}, kSizeMessage, 0, 0, 0},
};

// WithParamInterface adds only the parameter, since CodegenTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class WriterChecks : public CodegenTest, public ::testing::WithParamInterface<WriterCase> {};

// The number of arguments in a call is fixed when it is compiled, so each length of the list needs
// a call of its own.
std::int32_t write(BlockRecord* record, const WriterCase& c) {
    const std::vector<std::int32_t>& a = c.args;
    switch (a.size()) {
    case 0:
        return ssWriteRTWNameValuePair(record, c.code, c.name, c.value);
    case 1:
        return ssWriteRTWNameValuePair(record, c.code, c.name, c.value, a[0]);
    case 2:
        return ssWriteRTWNameValuePair(record, c.code, c.name, c.value, a[0], a[1]);
    // Taken for three arguments, as in Code5 with {0, 2, 3}. A longer list would lose the rest, so
    // a code with more arguments needs another case.
    default:
        return ssWriteRTWNameValuePair(record, c.code, c.name, c.value, a[0], a[1], a[2]);
    }
}

TEST_P(WriterChecks, ChecksThenForwards) {
    const WriterCase& c = GetParam();
    BlockRecord& root = blockHost().root();
    root.errorStatus = nullptr;
    vh::beginCall("ssWriteRTWNameValuePair");
    std::int32_t result = write(&block->record, c);
    vh::endCall({});
    // A refusal shows in three places: the result is 0, the root record holds the message, and the
    // host's writer was not called at all.
    if (c.message != nullptr) {
        EXPECT_EQ(result, 0);
        ASSERT_NE(root.errorStatus, nullptr);
        EXPECT_STREQ(root.errorStatus, c.message);
        EXPECT_TRUE(block->writerRequests.empty());
    } else {
        EXPECT_NE(result, 0);
        EXPECT_EQ(root.errorStatus, nullptr);
        ASSERT_EQ(block->writerRequests.size(), 1u);
        EXPECT_EQ(block->writerRequests[0].operation, c.code);
        ASSERT_EQ(block->pairs.size(), 1u);
        // A case without a message must have a name that is not null, because it is compared as a
        // string here.
        EXPECT_EQ(block->pairs[0].name, c.name);
        EXPECT_EQ(block->pairs[0].dataType, c.dataType);
        EXPECT_EQ(block->pairs[0].rows, c.rows);
        EXPECT_EQ(block->pairs[0].columns, c.columns);
    }
    root.errorStatus = nullptr;
}

// Labels serve as test names without conversion, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WriterChecks, ::testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CodegenTest, WriterWithoutServicesRecord) {
    // Kept so that the record is whole again before TearDown hands the block back to the host.
    HostServices* services = block->record.hostServices;
    block->record.hostServices = nullptr;
    BlockRecord& root = blockHost().root();
    root.errorStatus = nullptr;
    EXPECT_EQ(ssWriteRTWNameValuePair(&block->record, 1, "DrvName", "x"), 0);
    EXPECT_STREQ(root.errorStatus, kNoWriterMessage);
    block->record.hostServices = services;
    root.errorStatus = nullptr;
}

// When the host's own writer refuses, the function returns 0 but adds no message, unlike a failed
// check, which sets one.
TEST_F(CodegenTest, RefusedWriteKeepsTheHostsMessage) {
    block->writerRefusals = vh::Refusals{{{1}, 0}, std::nullopt};
    BlockRecord& root = blockHost().root();
    // A marker text: finding it afterwards shows that the message was neither cleared nor
    // replaced.
    root.errorStatus = "before";
    vh::beginCall("ssWriteRTWNameValuePair");
    EXPECT_EQ(ssWriteRTWNameValuePair(&block->record, 1, "DrvName", "x"), 0);
    vh::endCall({});
    EXPECT_STREQ(root.errorStatus, "before");
    root.errorStatus = nullptr;
}

} // namespace
