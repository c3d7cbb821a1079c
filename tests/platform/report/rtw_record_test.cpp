// The code-generation record on its own: its nesting, the run-time parameters
// as the run left them, and texts escaped so that none ends a line or a
// string of the record.
#include "platform/report/rtw_record.h"
#include "tests/platform/report/report_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velqotest::hasLine;
using velqotest::linesOf;

// Renders reports as code-generation records and compares lines or whole nested pieces of the
// text, indentation included. Some reports come from a real run of the module through the fixture;
// the others are built here with one block and no run-time parameters, so that a single setting or
// path can be varied. Settings go in as name-value pairs and are read back from the line that
// starts with their name. The escaping cases use the same texts as a setting, a path and a model
// name.
vh::SimulationReport withPairs(std::vector<vh::NameValuePair> pairs) {
    vh::SimulationReport report;
    report.model = "m";
    report.blocks.resize(1);
    report.blocks[0].name = "AO";
    report.blocks[0].path = "m/AO";
    report.blocks[0].rtw = std::move(pairs);
    return report;
}

// The value of the first setting, as the record writes it after the pair's name.
std::string settingOf(const vh::NameValuePair& pair) {
    const std::string text = vh::rtwRecordText(withPairs({pair}));
    // Six spaces are the indentation of a setting inside its block, and the space after the name
    // keeps "P" from matching a longer name that starts with it.
    const std::string start = "      " + pair.name + " ";
    for (const std::string& line : linesOf(text)) {
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test.
        if (line.rfind(start, 0) == 0) {
            return line.substr(start.size());
        }
    }
    // The failure is not fatal: the caller goes on with an empty text, and its own comparison then
    // fails as well.
    ADD_FAILURE() << "no setting " << pair.name << " in:\n" << text;
    return "";
}

TEST(RtwRecord, ARunOfTheModuleAsNestedRecords) {
    const vh::SimulationReport report = velqotest::simulateText(velqotest::reportModel());
    const std::string text = vh::rtwRecordText(report);
    const std::vector<std::string> lines = linesOf(text);
    // An assertion, because the fixed indices below would read past the end of a shorter record.
    ASSERT_GE(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "# code-generation record of model tiny, written by velqo-host");
    EXPECT_EQ(lines[1], "Model {");
    EXPECT_EQ(lines[2], "  Name \"tiny\"");
    EXPECT_EQ(lines[3], "  NumBlocks 1");
    EXPECT_EQ(lines.back(), "}");
    // The model text gives Channels = [1 2], while the run-time parameter holds [0, 1]: the module
    // counts from zero there. The settings further down keep the numbers as they were written.
    EXPECT_NE(text.find("  Block {\n"
                        "    Type S-Function\n"
                        "    Name \"AO\"\n"
                        "    Path \"tiny/AO\"\n"
                        "    FunctionName \"velqoao\"\n"
                        "    RunTimeParameter {\n"
                        "      Name \"Channels\"\n"
                        "      DataType int32\n"
                        "      Dimensions [1, 2]\n"
                        "      Value [0, 1]\n"
                        "    }\n"),
              std::string::npos)
        << text;
    // The closing brace of the block is part of the search, which fixes the settings as the last
    // thing in it.
    EXPECT_NE(text.find("    SFcnParamSettings {\n"
                        "      DrvName \"PCI-6208\"\n"
                        "      DrvAddress 768\n"
                        "      DrvOptions [0, 1]\n"
                        "    }\n"
                        "  }\n"),
              std::string::npos)
        << text;
}

TEST(RtwRecord, RunTimeParametersAsTheLastChangeLeftThem) {
    const vh::SimulationReport report =
        velqotest::simulateText(velqotest::reportModel("at 1: VoltRange = 3\n"));
    ASSERT_EQ(report.blocks[0].runtime.size(), 2u) << "the start's and the change's";
    const std::string text = vh::rtwRecordText(report);
    // This 2 is not the start's VoltRange = 2 left unchanged: the parameter is counted from zero,
    // so the change to 3 at step 1 is recorded as 2.
    EXPECT_NE(text.find("      Name \"VoltRange\"\n"
                        "      DataType int32\n"
                        "      Dimensions [1, 1]\n"
                        "      Value 2\n"),
              std::string::npos)
        << text;

    // One that is not registered has no record.
    vh::SimulationReport few = withPairs({});
    // The first of the two parameters stays default-constructed and must be passed over; the
    // second one is filled in.
    vh::RuntimeSnapshot shot;
    shot.params.resize(2);
    shot.params[1] = {"Kept", {1, 1}, {4}, 0, true, false};
    few.blocks[0].runtime = {shot};
    const std::string kept = vh::rtwRecordText(few);
    // The first and last occurrence being the same rules out a second record, but it would also
    // hold if there were none; the next check closes that gap.
    EXPECT_EQ(kept.find("RunTimeParameter {"), kept.rfind("RunTimeParameter {")) << kept;
    EXPECT_TRUE(hasLine(kept, "      Name \"Kept\"")) << kept;
}

TEST(RtwRecord, SettingsOfEachCodeAndShape) {
    struct Case {
        const char* label;
        vh::NameValuePair pair;
        const char* expected;
    };
    // The code decides the shape, not the number of elements: one text under code 2 still gets
    // brackets, under code 1 it does not. A text pair with no text gives empty quotes, so the
    // writer may not read a first element blindly. The imaginary part carries its own sign, 1 and
    // -3 giving 1-3i. For -0.0 the sign bit has to be looked at, since -0.0 < 0 is false and a
    // comparison would print a plus.
    const Case cases[] = {
        {"text", {"P", 1, 0, 1, 1, {"PCI-6208"}, {}, {}}, "\"PCI-6208\""},
        {"text_without_one", {"P", 0, 0, 1, 1, {}, {}, {}}, "\"\""},
        {"texts", {"P", 2, 0, 2, 1, {"a", "b"}, {}, {}}, "[\"a\", \"b\"]"},
        {"one_text_of_a_list", {"P", 2, 0, 1, 1, {"a"}, {}, {}}, "[\"a\"]"},
        {"scalar", {"P", 6, 7, 1, 1, {}, {768}, {}}, "768"},
        {"vector", {"P", 7, 0, 2, 1, {}, {0, 1.5}, {}}, "[0, 1.5]"},
        {"empty", {"P", 7, 0, 0, 0, {}, {}, {}}, "[]"},
        {"complex", {"P", 9, 0x10000, 1, 2, {}, {1, 2}, {-3, 0.5}}, "[1-3i, 2+0.5i]"},
        {"complex_negative_zero", {"P", 9, 0x10000, 1, 1, {}, {1}, {-0.0}}, "1-0i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(settingOf(c.pair), c.expected);
    }
}

// Quotes, backslashes and control characters as the record's strings escape
// them; UTF-8 as it is.
TEST(RtwRecord, TextsAreEscapedWithinTheirQuotes) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // The control characters are built with an explicit length of 4, because a plain C string
    // would end at the leading zero byte. Those without a short escape become three octal digits,
    // 0x1b giving \033; the fixed width keeps a digit that follows from being read as part of the
    // escape.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\boards", R"("C:\\boards")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("\0\x01\x1b\x7f", 4), R"("\000\001\033\177")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(settingOf({"P", 1, 0, 1, 1, {c.text}, {}, {}}), c.expected);
        vh::SimulationReport report = withPairs({});
        report.blocks[0].path = c.text;
        // Matching the whole line also shows that a newline in the path did not split it.
        EXPECT_TRUE(hasLine(vh::rtwRecordText(report), std::string("    Path ") + c.expected));
    }
    // The model's name in the comment line is shown, not quoted: it cannot
    // start a line of its own there either.
    vh::SimulationReport report = withPairs({});
    report.model = "m\nModel {";
    const std::vector<std::string> lines = linesOf(vh::rtwRecordText(report));
    EXPECT_EQ(lines[0], "# code-generation record of model m\\nModel {, written by velqo-host");
    // Name still being the third line proves that the newline in the model's name added no line
    // above it.
    EXPECT_EQ(lines[2], "  Name \"m\\nModel {\"");
}

} // namespace
