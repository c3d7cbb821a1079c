// The model text format: what a valid model gives, and the file and line of
// each mistake.
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const char kBlockBody[] = "SampleTime = 0.001\n"
                          "DrvName = 'PCI-6208'\n"
                          "DrvAddress = 768\n"
                          "DrvOptions = []\n"
                          "Channels = [1 2]\n"
                          "RangeMode = 1\n"
                          "VoltRange = 2\n"
                          "InitialValue = [0 5]\n"
                          "FinalValue = 0\n";

TEST(ModelParser, ReadsBlocksStepsAndChanges) {
    std::string text = "\xEF\xBB\xBF# a model\r\n"
                       "steps = 20   # every block\n"
                       "[block AO 1]\n" +
                       std::string(kBlockBody) +
                       "at 9: VoltRange = 3\n"
                       "at 2: FinalValue = 1   # before the one above\n"
                       "at 9: RangeMode = 2\n"
                       "[ block Two ]\n"
                       "DrvName = 'a#b'   # the first '#' is text\n" +
                       kBlockBody + "steps = 5\n";
    // The second section sets DrvName twice: drop the later line.
    text.replace(text.rfind("DrvName = 'PCI-6208'\n"), 21, "");
    vh::Model model = vh::parseModel(text, "dir/demo.model");
    // The name comes from the path, without its folder and extension.
    EXPECT_EQ(model.name, "demo");
    EXPECT_EQ(model.steps, 20);
    ASSERT_EQ(model.blocks.size(), 2u);
    const vh::ModelBlock& first = model.blocks[0];
    EXPECT_EQ(first.name, "AO 1");
    EXPECT_EQ(first.line, 3);
    // Values are kept as source text, quotes included, and indexed by the parameter's place in
    // kBlockBody, from 0: DrvName is 1, InitialValue 7.
    EXPECT_EQ(first.dialog[1], "'PCI-6208'");
    EXPECT_EQ(first.dialog[7], "[0 5]");
    // The 20 steps of the model are not copied into a block that sets none of its own.
    EXPECT_FALSE(first.steps);
    ASSERT_EQ(first.changes.size(), 3u);
    EXPECT_EQ(first.changes[0].step, 2);
    EXPECT_EQ(first.changes[0].param, 8);
    EXPECT_EQ(first.changes[0].line, 14);
    EXPECT_EQ(first.changes[1].param, 6); // same step: file order
    EXPECT_EQ(first.changes[2].param, 5);
    EXPECT_EQ(model.blocks[1].name, "Two");
    EXPECT_EQ(model.blocks[1].dialog[1], "'a#b'");
    EXPECT_EQ(model.blocks[1].steps, 5);
}

struct BadModel {
    const char* name;
    std::string text;
    // 0 when the mistake belongs to the whole file; the message then carries no line number.
    int line;
    const char* why; // a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadModel. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadModel& c, std::ostream* out) {
    *out << c.name;
}

std::string block(const std::string& extra = "") {
    return "[block A]\n" + std::string(kBlockBody) + extra;
}

// Changes the first match only. `from` must occur in the text: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// Cuts one parameter's line out of a block, newline included, so the lines after it move up by
// one. The name must be in the body, or erase throws std::out_of_range.
std::string without(const std::string& name) {
    std::string text = block();
    std::size_t at = text.find(name + " =");
    return text.erase(at, text.find('\n', at) - at + 1);
}

class ModelParserError : public ::testing::TestWithParam<BadModel> {};

TEST_P(ModelParserError, NamesFileAndLine) {
    const BadModel& c = GetParam();
    try {
        vh::parseModel(c.text, "m.model");
        // Reached only when nothing was thrown, so a mistake that goes unnoticed fails the case.
        FAIL() << "parsed";
    } catch (const vh::ModelError& e) {
        EXPECT_EQ(e.line, c.line) << e.what();
        EXPECT_NE(e.why.find(c.why), std::string::npos) << e.what();
        // The full message is rebuilt from its parts, which pins the format: "m.model:11: " before
        // the reason, or "m.model: " when the line is 0.
        std::string prefix = c.line > 0 ? "m.model:" + std::to_string(c.line) + ": " : "m.model: ";
        EXPECT_EQ(std::string(e.what()), prefix + e.why);
    }
}

const BadModel kBadModels[] = {
    {"empty", "# nothing\n", 0, "no block"},
    {"missing_parameter", "\n" + without("VoltRange"), 2, "block \"A\" lacks VoltRange"},
    {"unknown_parameter", block("Gain = 2\n"), 11, "unknown parameter \"Gain\""},
    {"wrong_case", block("voltrange = 2\n"), 11, "did you mean VoltRange?"},
    {"duplicate_parameter", block("Channels = 1\n"), 11, "Channels given twice"},
    {"duplicate_block", block() + block(), 11, "block \"A\" given twice (first on line 1)"},
    {"bad_literal", block("at 3: Channels = [1 2\n"), 11, "bad literal for Channels"},
    {"empty_value", "[block A]\nSampleTime =\n", 2, "has no value"},
    {"parameter_outside_block", "SampleTime = 1\n" + block(), 1, "outside a block"},
    {"change_outside_block", "at 1: VoltRange = 1\n", 1, "outside a block"},
    {"steps_twice", "steps = 1\nsteps = 2\n" + block(), 2, "steps given twice"},
    {"steps_not_a_number", block("steps = 1e3\n"), 11, "whole number"},
    {"step_negative", block("at -1: VoltRange = 1\n"), 11, "whole number"},
    {"step_too_large", block("at 99999999999999999999: VoltRange = 1\n"), 11, "whole number"},
    {"change_twice", block("at 4: VoltRange = 1\nat 4: VoltRange = 2\n"), 12,
     "VoltRange changed twice at step 4 (first on line 11)"},
    {"change_without_colon", block("at 4 VoltRange = 1\n"), 11, "at STEP: Name = literal"},
    {"unknown_section", "[blocks A]\n", 1, "unknown section"},
    {"unnamed_block", "[block]\n", 1, "no name"},
    {"unclosed_header", "[block A\n", 1, "ends with ']'"},
    {"no_equals", block("VoltRange 2\n"), 11, "expected \"Name = literal\""},
    {"blank_block_name", "[block ]\n" + std::string(kBlockBody), 1, "the block has no name"},
    {"steps_negative", "steps = -1\n" + block(), 1,
     "steps must be a whole number of 0 or more, not \"-1\""},
    {"steps_too_large", "steps = 1e30\n" + block(), 1,
     "steps must be a whole number of 0 or more, not \"1e30\""},
    {"step_not_a_number", block("at x: VoltRange = 1\n"), 11,
     "the step of a change must be a whole number"},
    {"change_of_an_unknown_parameter", block("at 5: Colour = 1\n"), 11,
     "unknown parameter \"Colour\""},
    {"bad_dialog_literal", "# an open matrix\n" + replaced(block(), "[1 2]", "[1 2"), 7,
     "bad literal for Channels: expected ']' to close the matrix at position 4 of [1 2"},
    {"control_byte_in_a_literal", "[block A]\nSampleTime = 0.001\x01\n", 2,
     "bad literal for SampleTime"},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the names in the table must keep to that.
std::string caseName(const ::testing::TestParamInfo<BadModel>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Mistakes, ModelParserError, ::testing::ValuesIn(kBadModels), caseName);

TEST(ModelParser, UnreadableFileIsAnErrorOfTheFile) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent/m.model", "No such file or directory"},
        {"/tmp", "it is a folder"},
    };
#if defined(__linux__)
    // Read to an end or to the size limit, every read checked.
    cases.emplace_back("/dev/zero", "it holds more than 64 KiB, the input size limit (raise it "
                                    "with VELQO_MAX_INPUT)");
    // This file opens, but reading at offset 0 fails because nothing is mapped at that address.
    // The failed read must not pass for the end of the file.
    cases.emplace_back("/proc/self/mem", "Input/output error");
#endif
    // Has to be set before the loads: /dev/zero never ends, and its expected message quotes this
    // limit as 64 KiB.
    velqotest::setEnvironment("VELQO_MAX_INPUT", "64K");
    for (const auto& [file, why] : cases) {
        try {
            vh::loadModel(file);
            ADD_FAILURE() << file;
        } catch (const vh::ModelError& e) {
            EXPECT_EQ(e.line, 0);
            EXPECT_EQ(e.why, "cannot read the model: " + why) << e.what();
        }
    }
    velqotest::unsetEnvironment("VELQO_MAX_INPUT");
}

} // namespace
