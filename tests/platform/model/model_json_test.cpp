// The JSON form of a model: the same model and the same run as its text twin,
// and the file and line of each mistake.
#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/literal.h"
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/mx/host_array.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Block A lists its changes as steps 4, 2, 2, out of order, so the tests can see them sorted;
// block B has steps of its own and several empty values. The tests below edit both twins by
// searching for exact pieces of them, so a change in spelling here or in the JSON twin has to be
// followed there.
const char kTextTwin[] = "# every field of the format once\n"
                         "steps = 6\n"
                         "[block A]\n"
                         "SampleTime = [0.01 0.002]\n"
                         "DrvName = 'PCI-6208'\n"
                         "DrvAddress = 768\n"
                         "DrvOptions = [0 1]\n"
                         "Channels = [1 3]\n"
                         "RangeMode = 2\n"
                         "VoltRange = 1\n"
                         "InitialValue = [0 5]\n"
                         "FinalValue = 0\n"
                         "at 4: VoltRange = 3\n"
                         "at 2: FinalValue = 1\n"
                         "at 2: RangeMode = 1\n"
                         "[block B]\n"
                         "steps = 3\n"
                         "SampleTime = 0.001\n"
                         "DrvName = 'PCI-6208'\n"
                         "DrvAddress = 768\n"
                         "DrvOptions = []\n"
                         "Channels = 8\n"
                         "RangeMode = 1\n"
                         "VoltRange = 2\n"
                         "InitialValue = []\n"
                         "FinalValue = []\n"
                         "at 1: DrvAddress = 16\n";

// Its twin, laid out so that each key's line is known.
const char kJsonTwin[] =
    "{\"steps\": 6,\n"                                                                       // 1
    " \"blocks\": [\n"                                                                       // 2
    "  {\"name\": \"A\",\n"                                                                  // 3
    "   \"dialog\": {\"SampleTime\": \"[0.01 0.002]\", \"DrvName\": \"'PCI-6208'\",\n"       // 4
    "              \"DrvAddress\": \"768\", \"DrvOptions\": \"[0 1]\",\n"                    // 5
    "              \"Channels\": \" [1 3] \", \"RangeMode\": \"2\", \"VoltRange\": \"1\",\n" // 6
    "              \"InitialValue\": \"[0 5]\", \"FinalValue\": \"0\"},\n"                   // 7
    "   \"changes\": [{\"at\": 4, \"VoltRange\": \"3\"},\n"                                  // 8
    "               {\"at\": 2, \"FinalValue\": \"1\",\n"                                    // 9
    "                \"RangeMode\": \"1\"}]},\n"                                             // 10
    "  {\"steps\": 3, \"name\": \"B\",\n"                                                    // 11
    "   \"dialog\": {\"SampleTime\": \"0.001\", \"DrvName\": \"'PCI-6208'\",\n"              // 12
    "              \"DrvAddress\": \"768\", \"DrvOptions\": \"[]\", \"Channels\": \"8\",\n"  // 13
    "              \"RangeMode\": \"1\", \"VoltRange\": \"2\", \"InitialValue\": \"[]\",\n"  // 14
    "              \"FinalValue\": \"[]\"},\n"                                               // 15
    "   \"changes\": [{\"at\": 1, \"DrvAddress\": \"16\"}]}]}\n";                            // 16

// Compares what two models say, not where they say it: the file and the line numbers are left out,
// since they differ between the formats. Arguments go text first, JSON second, and the text model
// counts as the expected one.
void expectSameModel(const vh::Model& text, const vh::Model& json) {
    // The two files must share a stem: "dir/twin.model" and "dir/twin.json" have to give the same
    // name.
    EXPECT_EQ(json.name, text.name);
    EXPECT_EQ(json.steps, text.steps);
    // The loop indexes both lists by the text model's size, so a difference in length has to stop
    // the helper here.
    ASSERT_EQ(json.blocks.size(), text.blocks.size());
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        SCOPED_TRACE(text.blocks[b].name);
        const vh::ModelBlock& t = text.blocks[b];
        const vh::ModelBlock& j = json.blocks[b];
        EXPECT_EQ(j.name, t.name);
        // The literals as kept must match, not just their values. The JSON twin writes Channels as
        // " [1 3] " with a blank at each end, so a reader that kept the text as written would fail
        // here.
        EXPECT_EQ(j.dialog, t.dialog);
        EXPECT_EQ(j.steps, t.steps);
        EXPECT_EQ(j.input, t.input);
        // The parsed values sit behind pointers, and comparing those would compare addresses;
        // describe turns each array into text that can be compared.
        for (std::size_t k = 0; k < vh::kModelDialogParams; ++k) {
            EXPECT_EQ(vh::describe(j.values[k].get()), vh::describe(t.values[k].get()))
                << vh::kDialogParamNames[k];
        }
        ASSERT_EQ(j.changes.size(), t.changes.size());
        for (std::size_t c = 0; c < t.changes.size(); ++c) {
            // Position matters too: changes are compared one by one in the order the reader left
            // them, so both readers must sort alike and keep the same order within a step.
            EXPECT_EQ(std::tie(j.changes[c].step, j.changes[c].param, j.changes[c].literal),
                      std::tie(t.changes[c].step, t.changes[c].param, t.changes[c].literal))
                << "change " << c;
            EXPECT_EQ(vh::describe(j.changes[c].value.get()),
                      vh::describe(t.changes[c].value.get()))
                << "change " << c;
        }
    }
}

TEST(ModelJson, GivesTheModelOfItsTextTwin) {
    const vh::Model text = vh::parseModel(kTextTwin, "dir/twin.model");
    const vh::Model json = vh::parseModel(kJsonTwin, "dir/twin.json");
    expectSameModel(text, json);
    // The file is kept as the path it was given, directory and extension included.
    EXPECT_EQ(json.file, "dir/twin.json");

    // Lines are those of the keys: a block's of its name.
    const vh::ModelBlock& a = json.blocks[0];
    EXPECT_EQ(a.line, 3);
    EXPECT_EQ(a.dialogLines, (std::array<int, vh::kModelDialogParams>{4, 4, 5, 5, 6, 6, 6, 7, 7}));
    // Two entries give three changes, as the entry for step 2 names two parameters and is split
    // into one change for each.
    ASSERT_EQ(a.changes.size(), 3u);
    EXPECT_EQ(a.changes[0].line, 9); // step 2 first, the entry's keys in order
    EXPECT_EQ(a.changes[1].line, 10);
    EXPECT_EQ(a.changes[2].line, 8);
    EXPECT_EQ(json.blocks[1].line, 11);
    EXPECT_EQ(json.blocks[1].changes[0].line, 16);
}

// Each literal is parsed once, by the reader, and its value kept beside it:
// the Channels that a list of signals is counted against included.
TEST(ModelJson, BothFormatsParseEachLiteralOnceAndKeepItsValue) {
    std::string text = kTextTwin;
    // Puts an input of two signals into block A, matching its two channels, [1 3]. The 10 is the
    // length of the piece replaced, line break included; the 12 below is likewise that of the JSON
    // piece.
    text.replace(text.find("[block A]\n"), 10, "[block A]\ninput = [sine(1, 5, 2, 0); 1]\n");
    std::string json = kJsonTwin;
    json.replace(json.find("\"name\": \"A\","), 12,
                 "\"name\": \"A\", \"input\": \"[sine(1, 5, 2, 0); 1]\",");
    for (const auto& [source, file] : {std::pair{text, "m.model"}, std::pair{json, "m.json"}}) {
        SCOPED_TRACE(file);
        // The counter runs on through the whole process, so the difference around one call is what
        // counts. It has to be taken before the loops below, which parse literals themselves.
        const std::size_t before = vh::literalsParsed();
        const vh::Model model = vh::parseModel(source, file);
        const std::size_t parsed = vh::literalsParsed() - before;
        std::size_t literals = 0;
        for (const vh::ModelBlock& block : model.blocks) {
            // With nine dialog parameters to a block, three changes in A and one in B, the sum is
            // 9 + 3 + 9 + 1 = 22.
            literals += block.dialog.size() + block.changes.size();
        }
        // A higher count would mean that some literal was parsed again, for instance Channels when
        // the signals are counted. The input expression isn't in the sum, so it must not raise the
        // count either.
        EXPECT_EQ(parsed, literals);
        ASSERT_EQ(model.blocks.size(), 2u);
        // The list holds the sine and the constant 1.
        EXPECT_EQ(model.blocks[0].signal.signals.size(), 2u);
        for (const vh::ModelBlock& block : model.blocks) {
            for (std::size_t k = 0; k < vh::kModelDialogParams; ++k) {
                // Parsing the kept text afresh shows that each value belongs to the literal at the
                // same index, not to a neighbour.
                vh::ArrayPtr again(vh::parseLiteral(block.dialog[k]));
                EXPECT_EQ(vh::describe(block.values[k].get()), vh::describe(again.get()))
                    << block.name << " " << vh::kDialogParamNames[k];
            }
            for (const vh::ParamChange& change : block.changes) {
                vh::ArrayPtr again(vh::parseLiteral(change.literal));
                EXPECT_EQ(vh::describe(change.value.get()), vh::describe(again.get()))
                    << block.name << " line " << change.line;
            }
        }
    }
}

TEST(ModelJson, KeepsTheInputSignalAsWritten) {
    std::string text = kJsonTwin;
    text.replace(text.find("\"steps\": 3,"), 11, "\"input\": \" sine(1, 5, 2, 0)\",");
    const vh::Model model = vh::parseModel(text, "m.json");
    EXPECT_EQ(model.blocks[0].input, "");
    EXPECT_EQ(model.blocks[0].inputLine, 0);
    // The leading blank stays, unlike the blanks around a dialog literal.
    EXPECT_EQ(model.blocks[1].input, " sine(1, 5, 2, 0)");
    EXPECT_EQ(model.blocks[1].inputLine, 11);
}

TEST(ModelJson, TheFirstByteDecidesTheFormat) {
    // A byte-order mark and blanks are skipped before the deciding byte. "[block A]" is the case
    // to watch: a bracket could open a JSON list, but here it begins a block of the text format. A
    // text with nothing after the mark or the blanks isn't JSON.
    const struct {
        const char* text;
        bool json;
    } cases[] = {
        {"{", true},          {"\xEF\xBB\xBF{", true}, {" \t\r\n{", true},
        {"", false},          {" \n", false},          {"# {\n", false},
        {"[block A]", false}, {"x{", false},           {"\xEF\xBB\xBF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vh::isJsonModel(c.text), c.json);
    }
    // Whatever the file is called; a byte-order mark is read past.
    const vh::Model json = vh::parseModel(std::string("\xEF\xBB\xBF") + kJsonTwin, "twin.model");
    // Both go in under the same file name, so the model names agree and the content alone can have
    // chosen the reader.
    expectSameModel(vh::parseModel(kTextTwin, "twin.model"), json);
}

// --- The same run

void expectSameReport(const vh::SimulationReport& text, const vh::SimulationReport& json) {
    // Each check ties the fields of both reports in the same order. A field added to a report is
    // compared once it is named in both lists, so a new one has to be added here by hand.
    EXPECT_EQ(std::tie(json.model, json.steps, json.blockErrors, json.refusedChanges,
                       json.memoryBreach, json.persistentLeft, json.interruptedAt),
              std::tie(text.model, text.steps, text.blockErrors, text.refusedChanges,
                       text.memoryBreach, text.persistentLeft, text.interruptedAt));
    ASSERT_EQ(json.blocks.size(), text.blocks.size());
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const vh::BlockReport& t = text.blocks[b];
        const vh::BlockReport& j = json.blocks[b];
        SCOPED_TRACE(t.path);
        // What the block declared about itself when it was set up: its ports, widths, sample time
        // and options.
        EXPECT_EQ(std::tie(j.name, j.path, j.initialized, j.sizes, j.haveSizes, j.numInputPorts,
                           j.inputWidths, j.directFeedthrough, j.numOutputPorts, j.outputWidths,
                           j.numSampleTimes, j.period, j.offset, j.haveSampleTime, j.options,
                           j.sizeFlags),
                  std::tie(t.name, t.path, t.initialized, t.sizes, t.haveSizes, t.numInputPorts,
                           t.inputWidths, t.directFeedthrough, t.numOutputPorts, t.outputWidths,
                           t.numSampleTimes, t.period, t.offset, t.haveSampleTime, t.options,
                           t.sizeFlags));
        ASSERT_EQ(j.dialog.size(), t.dialog.size());
        for (std::size_t k = 0; k < t.dialog.size(); ++k) {
            EXPECT_EQ(std::tie(j.dialog[k].name, j.dialog[k].literal, j.dialog[k].attribs,
                               j.dialog[k].tunability),
                      std::tie(t.dialog[k].name, t.dialog[k].literal, t.dialog[k].attribs,
                               t.dialog[k].tunability));
        }
        // Checked apart from the contents, so an error on just one side is a failure without
        // reading an absent one.
        EXPECT_EQ(j.error.has_value(), t.error.has_value());
        if (j.error && t.error) {
            // The step and the message must match, so both runs have to fail at the same moment
            // and for the same reason.
            EXPECT_EQ(std::tie(j.error->flag, j.error->step, j.error->message, j.error->raised),
                      std::tie(t.error->flag, t.error->step, t.error->message, t.error->raised));
        }
        EXPECT_EQ(std::tie(j.stepsPlanned, j.stepsRun, j.boardQueries, j.rtwWritten, j.cleanedUp,
                           j.violations),
                  std::tie(t.stepsPlanned, t.stepsRun, t.boardQueries, t.rtwWritten, t.cleanedUp,
                           t.violations));
        // The snapshots of the run-time parameters are matched by position, first the steps and
        // then the parameters in each; the sizes are asserted at both levels because the loops
        // index both sides.
        ASSERT_EQ(j.runtime.size(), t.runtime.size());
        for (std::size_t s = 0; s < t.runtime.size(); ++s) {
            EXPECT_EQ(j.runtime[s].step, t.runtime[s].step);
            ASSERT_EQ(j.runtime[s].params.size(), t.runtime[s].params.size());
            for (std::size_t p = 0; p < t.runtime[s].params.size(); ++p) {
                const vh::RuntimeParamReport& jp = j.runtime[s].params[p];
                const vh::RuntimeParamReport& tp = t.runtime[s].params[p];
                EXPECT_EQ(
                    std::tie(jp.name, jp.dims, jp.values, jp.dataType, jp.registered, jp.noData),
                    std::tie(tp.name, tp.dims, tp.values, tp.dataType, tp.registered, tp.noData));
            }
        }
        ASSERT_EQ(j.changes.size(), t.changes.size());
        for (std::size_t c = 0; c < t.changes.size(); ++c) {
            const vh::ChangeReport& jc = j.changes[c];
            const vh::ChangeReport& tc = t.changes[c];
            // Outcome and reason are included, so a change refused in one run must be refused in
            // the other on the same grounds.
            EXPECT_EQ(std::tie(jc.step, jc.param, jc.literal, jc.outcome, jc.reason),
                      std::tie(tc.step, tc.param, tc.literal, tc.outcome, tc.reason));
        }
        ASSERT_EQ(j.rtw.size(), t.rtw.size());
        for (std::size_t r = 0; r < t.rtw.size(); ++r) {
            const vh::NameValuePair& jr = j.rtw[r];
            const vh::NameValuePair& tr = t.rtw[r];
            // The records written for code generation, in the order written, with their numbers
            // compared exactly.
            EXPECT_EQ(std::tie(jr.name, jr.code, jr.dataType, jr.rows, jr.columns, jr.texts,
                               jr.real, jr.imag),
                      std::tie(tr.name, tr.code, tr.dataType, tr.rows, tr.columns, tr.texts,
                               tr.real, tr.imag));
        }
        // Dialogs count as part of the behaviour: the same ones, with the same text, title and
        // mode, in the same order.
        ASSERT_EQ(j.dialogsShown.size(), t.dialogsShown.size());
        for (std::size_t d = 0; d < t.dialogsShown.size(); ++d) {
            EXPECT_EQ(std::tie(j.dialogsShown[d].message, j.dialogsShown[d].title,
                               j.dialogsShown[d].mode),
                      std::tie(t.dialogsShown[d].message, t.dialogsShown[d].title,
                               t.dialogsShown[d].mode));
        }
    }
}

// Gives a test the block definition on a freshly reset host. The reset comes once for each test,
// not for each run.
class ModelJsonRun : public ::testing::Test {
  protected:
    void SetUp() override {
        velqotest::resetHostState();
        // Comes after the reset, which would otherwise act on what this sets up.
        vh::defineVelqoio();
    }
    // Resets once more, so that the tests that follow in this process don't start from what these
    // runs left behind.
    void TearDown() override { velqotest::resetHostState(); }
    // Two runs within one test share the host with no reset between them, so equal reports also
    // show that the first run left nothing behind that changes the second.
    vh::SimulationReport run(const vh::Model& model) {
        return vh::simulate(velqotest::host(), model);
    }
};

TEST_F(ModelJsonRun, RunsAsItsTextTwin) {
    const vh::SimulationReport text = run(vh::parseModel(kTextTwin, "twin.model"));
    const vh::SimulationReport json = run(vh::parseModel(kJsonTwin, "twin.json"));
    // Comparing alone would also pass if both runs had stopped early with the same error; the two
    // checks below rule that out for the parts they name.
    expectSameReport(text, json);
    // The run got as far as a refused change and the code-generation call.
    EXPECT_EQ(json.refusedChanges, 1);
    EXPECT_TRUE(json.blocks[1].rtwWritten);
}

TEST_F(ModelJsonRun, TheExampleRunsAsItsTextTwin) {
    // The directory comes in as a macro, so the build has to define it as a string.
    const std::string examples = std::string(VELQO_SOURCE_DIR) + "/examples/";
    const vh::Model text = vh::loadModel(examples + "two-boards.model");
    const vh::Model json = vh::loadModel(examples + "two-boards.json");
    expectSameModel(text, json);
    // C++ leaves open which argument is evaluated first, so either model may run first; the
    // reports must agree in both cases.
    expectSameReport(run(text), run(json));
}

// --- Mistakes

struct BadJson {
    // Becomes the end of the test's name through caseName, so it must be unique in the table and
    // hold just letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::string text;
    // Counted from 1; 0 marks a mistake that belongs to no line, such as a model without "blocks".
    int line;
    const char* why; // a part of the message
};

// GoogleTest finds this through the namespace of BadJson, so the two must stay together. Without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadJson& c, std::ostream* out) {
    *out << c.name;
}

// One block, its dialog on lines 3 to 6; `extra` members follow on line 7.
std::string block(const std::string& extra = "", const std::string& head = "") {
    return "{" + head +
           "\"blocks\": [\n"
           " {\"name\": \"A\",\n"
           "  \"dialog\": {\"SampleTime\": \"0.001\", \"DrvName\": \"'PCI-6208'\",\n"
           "             \"DrvAddress\": \"768\", \"DrvOptions\": \"[]\", \"Channels\": \"[1 "
           "2]\",\n"
           "             \"RangeMode\": \"1\", \"VoltRange\": \"2\", \"InitialValue\": \"[0 5]\",\n"
           "             \"FinalValue\": \"0\"}" +
           (extra.empty() ? "" : ",\n  " + extra) + "}]}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Replaces the first match only. If the piece isn't found, find gives npos and replace throws
    // std::out_of_range, so a pattern that no longer fits block() can't go unnoticed as an
    // unchanged text. The table is built before main, where such an exception ends the program.
    return text.replace(text.find(from), from.size(), to);
}

// Makes each row a test of its own, so one failing case doesn't hide the others.
class ModelJsonError : public ::testing::TestWithParam<BadJson> {};

TEST_P(ModelJsonError, NamesFileAndLine) {
    const BadJson& c = GetParam();
    try {
        vh::parseModel(c.text, "m.json");
        // A text that parses ends the case here. Other exceptions than ModelError aren't caught
        // and fail it too.
        FAIL() << "parsed";
    } catch (const vh::ModelError& e) {
        EXPECT_EQ(e.line, c.line) << e.what();
        EXPECT_NE(e.why.find(c.why), std::string::npos) << e.what();
        std::string prefix = c.line > 0 ? "m.json:" + std::to_string(c.line) + ": " : "m.json: ";
        // The whole message is compared, so why holds the reason alone and the place is put in
        // front just once.
        EXPECT_EQ(std::string(e.what()), prefix + e.why);
    }
}

const BadJson kBadJson[] = {
    // The text as JSON.
    {"malformed", replaced(block(), "\"A\",", "\"A\",,"), 2,
     "column 15: malformed JSON: syntax error"},
    {"unfinished", "{\"blocks\": [\n", 2, "malformed JSON"},
    {"nested_too_deep", "{\"blocks\": " + std::string(70, '[') + std::string(70, ']') + "}", 1,
     "nested deeper than 64 levels"},
    {"key_twice", "{\"steps\": 1,\n \"steps\": 2}", 2,
     "key \"steps\" given twice in one object (first on line 1)"},
    // The model.
    {"no_blocks", "{\"steps\": 5}", 0, "no block"},
    {"blocks_not_a_list", "{\"blocks\": {}}", 1, "\"blocks\" is a list"},
    {"no_block_in_the_list", "{\n\"blocks\": []}", 2, "no block"},
    {"unknown_model_key", block("", "\"description\": \"x\",\n"), 1,
     "unknown key \"description\" in a model (its keys are steps and blocks)"},
    {"steps_negative", block("", "\"steps\": -1, "), 1,
     "steps must be a whole number of 0 or more, not \"-1\""},
    {"steps_fraction", block("", "\"steps\": 2.5, "), 1, "whole number"},
    {"steps_beyond_64_bits", block("", "\"steps\": 9223372036854775808, "), 1, "whole number"},
    {"steps_in_quotes", block("", "\"steps\": \"5\", "), 1, "written without quotes"},
    // A block.
    {"block_not_an_object", "{\"blocks\": [\n 1]}", 2, "a block is an object"},
    {"block_without_name", replaced(block(), "\"name\": \"A\",", ""), 2, "the block has no name"},
    {"name_not_a_text", replaced(block(), "\"A\"", "1"), 2, "the block's name must be a JSON text"},
    {"name_empty", replaced(block(), "\"A\"", "\"\""), 2, "the block has no name"},
    {"name_with_a_slash", replaced(block(), "\"A\"", "\"A/B\""), 2,
     "block name \"A/B\" has one of [ ] / \" or a control character"},
    {"name_with_a_control_byte", replaced(block(), "\"A\"", "\"A\\tB\""), 2, "control character"},
    {"name_with_a_space_at_an_end", replaced(block(), "\"A\"", "\"A \""), 2,
     "begins or ends with a space"},
    {"block_twice", replaced(block(), "}]}", "},\n" + block().substr(12)), 8,
     "block \"A\" given twice (first on line 2)"},
    {"unknown_block_key", block("\"Steps\": 3"), 7,
     "unknown key \"Steps\" in a block (its keys are name, dialog, steps, input and changes)"},
    {"block_steps_negative", block("\"steps\": -3"), 7, "steps must be a whole number"},
    {"input_not_a_text", block("\"input\": 0"), 7, "input must be a JSON text in quotes, not 0"},
    {"input_unknown_signal", block("\"input\": \"wobble(1)\""), 7, "unknown signal \"wobble\""},
    {"input_too_many_signals", block("\"input\": \"[1; 2; 3]\""), 7, "3 signals for 2 channels"},
    // The dialog.
    {"no_dialog", "{\"blocks\": [\n {\"name\": \"A\"}]}", 2,
     "block \"A\" lacks SampleTime, DrvName"},
    {"dialog_not_an_object", "{\"blocks\": [\n {\"name\": \"A\",\n \"dialog\": []}]}", 3,
     "\"dialog\" is an object"},
    {"missing_parameter", replaced(block(), "\"VoltRange\": \"2\", ", ""), 2,
     "block \"A\" lacks VoltRange"},
    {"unknown_parameter", replaced(block(), "\"FinalValue\"", "\"Gain\": \"1\", \"FinalValue\""), 6,
     "unknown parameter \"Gain\""},
    {"wrong_case", replaced(block(), "\"VoltRange\"", "\"voltRange\""), 5,
     "did you mean VoltRange?"},
    {"value_not_a_text", replaced(block(), "\"768\"", "768"), 4,
     "DrvAddress must be a literal in a JSON text, as in \"768\", not 768"},
    {"bad_literal", replaced(block(), "\"[1 2]\"", "\"[1 2\""), 4,
     "bad literal for Channels: expected ']' to close the matrix at position 4 of [1 2"},
    {"blank_value", replaced(block(), "\"[0 5]\"", "\" \""), 5,
     "InitialValue has no value: write [] for an empty one"},
    {"value_on_two_lines", replaced(block(), "\"[1 2]\"", "\"[1\\n2]\""), 4,
     "Channels spans lines"},
    // The changes.
    {"changes_not_a_list", block("\"changes\": {}"), 7, "\"changes\" is a list"},
    {"change_not_an_object", block("\"changes\": [\n 5]"), 8, "a change is an object"},
    {"change_without_a_step", block("\"changes\": [{\"VoltRange\": \"1\"}]"), 7,
     "a change without \"at\""},
    {"step_negative", block("\"changes\": [{\"at\": -1, \"VoltRange\": \"1\"}]"), 7,
     "the step of a change must be a whole number"},
    {"step_in_quotes", block("\"changes\": [{\"at\": \"1\", \"VoltRange\": \"1\"}]"), 7,
     "written without quotes"},
    {"change_of_nothing", block("\"changes\": [{\"at\": 1}]"), 7,
     "the change at step 1 names no parameter"},
    {"change_of_an_unknown_parameter", block("\"changes\": [{\"at\": 1, \"Colour\": \"1\"}]"), 7,
     "unknown parameter \"Colour\" (the parameters are SampleTime"},
    {"change_twice",
     block("\"changes\": [{\"at\": 4, \"VoltRange\": \"1\"},\n{\"VoltRange\": "
           "\"2\", \"at\": 4}]"),
     8, "VoltRange changed twice at step 4 (first on line 7)"},
    {"change_with_a_bad_literal", block("\"changes\": [{\"at\": 4,\n \"Channels\": \"[1 2\"}]"), 8,
     "bad literal for Channels"},
    {"change_value_not_a_text", block("\"changes\": [{\"at\": 4, \"VoltRange\": 1}]"), 7,
     "VoltRange must be a literal in a JSON text"},
};

std::string caseName(const ::testing::TestParamInfo<BadJson>& info) {
    // Failures then read as Mistakes/ModelJsonError.NamesFileAndLine/malformed instead of ending
    // in a bare index, and one case can be picked with a filter.
    return info.param.name;
}

// ValuesIn takes the whole table, so a row added to kBadJson becomes a test with nothing to change
// here.
INSTANTIATE_TEST_SUITE_P(Mistakes, ModelJsonError, ::testing::ValuesIn(kBadJson), caseName);

} // namespace
