// velqo-host given bad input: malformed literals, board databases and models.
// Each is refused with exit status 2, nothing on standard output and a message
// on standard error that says what is wrong and where.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using velqotest::readFile;

namespace {

// Runs velqo-host once for each row of a table and checks its exit status, standard output and
// standard error. A row names the files to create, the command line and a fragment of the expected
// message. Small builders wrap the bad piece of a row in ordinary surroundings, so that the row
// shows little more than what is wrong. The test body creates the files in a scratch folder,
// splits the command line, runs the program, reads both outputs back and removes the folder before
// it checks anything. The rows share no state beyond constants, so they can run in any order.
struct File {
    // Must not be empty, since the test looks at its last character. Entries are created in list
    // order and writing a file makes no folders, so a file inside a folder needs that folder's
    // entry before it.
    const char* name; // in the case's folder; a name ending in '/' is a folder
    // Written to the file byte for byte; ignored when the entry is a folder.
    std::string text;
};

struct BadInput {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only, as GoogleTest demands.
    const char* label;
    // Empty where the fault lies in the arguments or the environment, or where a missing file is
    // the point of the case.
    std::vector<File> files;
    std::string arguments; // as typed at a shell prompt, in the case's folder;
                           // a leading NAME=VALUE is put into the environment
    std::string message;   // part of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.label;
}

// A model file with nine dialog values, `channels` as given and `extra` fields after them.
std::string model(const std::string& channels = "\"[1 2]\"", const std::string& extra = "") {
    // Both parameters are pasted in as raw JSON: `channels` brings its own quotes, so "5" gives a
    // number instead of a text, and `extra` has to begin with a comma. Messages in the table
    // depend on the exact length of this text. The value of Channels starts at column 117, already
    // two objects deep, so in a run of '[' the 62nd reaches level 64 at column 178 and the next
    // one, at column 179, is the first too deep.
    return "{\"dialog\": {\"SampleTime\": \"0.001\", \"DrvName\": \"'PCI-6208'\", "
           "\"DrvAddress\": \"768\", \"DrvOptions\": \"[0 1]\", \"Channels\": " +
           channels +
           ", \"RangeMode\": \"1\", \"VoltRange\": \"1\", \"InitialValue\": \"0\", "
           "\"FinalValue\": \"0\"" +
           extra + "}}";
}

// The nine dialog lines of a text model's block, then `more`.
std::string textBlock(const std::string& more = "") {
    return "SampleTime = 0.001\nDrvName = 'PCI-6208'\nDrvAddress = 768\nDrvOptions = []\n"
           "Channels = [1 2]\nRangeMode = 1\nVoltRange = 1\nInitialValue = []\nFinalValue = 0\n" +
           more;
}

// One entry of a board list. Both parameters are raw JSON, so a name carries its own quotes:
// "\"A\"" gives the name A and "\"\"" an empty one.
std::string board(const std::string& name, const std::string& outputs) {
    return "{\"name\": " + name + ", \"analogOutputs\": " + outputs + "}";
}
// Has to be defined above kCases: both are initialised at run time, in the order they stand in the
// file, and the rows copy this text.
const std::string kOutputs = "{\"channels\": 2, \"ranges\": [[0, 10]]}";

// Puts the literal under test in the ninth place after "call". Messages count arguments from 0, so
// a fault in it is reported as argument 8. The result is still split as a shell would, so a
// literal with blanks or quotes in it has to bring an outer pair of quotes, as '[1 2' does.
std::string call(const std::string& literal) {
    return "call [] [] [] 0 0.01 \"'PCI-6208'\" 768 '[0 1]' " + literal + " 1 1 [] []";
}

const BadInput kCases[] = {
    // Literals.
    {"literal_unclosed_matrix", {}, call("'[1 2'"), "argument 8: expected ']' to close the matrix"},
    {"literal_ragged_rows", {}, call("'[1; 2 3]'"), "expected 1 element in row 1 as in row 0"},
    {"literal_unclosed_text", {}, call("\"'abc\""), "expected the closing quote of the text"},
    {"literal_bad_exponent", {}, call("1e"), "expected the digits of an exponent after 'e'"},
    {"literal_trailing_letters", {}, call("NaNx"), "found 'x' at position 3"},
    {"literal_double_comma", {}, call("'[1,,2]'"), "expected a number before ','"},
    {"literal_empty", {}, call("''"), "found nothing at position 0"},
    {"literal_lone_minus", {}, call("-"), "expected a number, found the end of the literal"},
    {"literal_extra_bracket", {}, call("'[1 2]]'"), "expected the end of the literal"},
    {"literal_nested_matrices",
     {},
     call("'" + std::string(20000, '[') + "'"),
     "a matrix holds numbers only"},
    {"literal_in_file",
     {{"bad.args", "[]\n[]\n[]\n0\n0.01\n'PCI-6208\n"}},
     "call @bad.args",
     "(from bad.args, line 6)"},
    {"record_argument",
     {},
     "call [] '[8; 5200229]' [] 0",
     "argument 1 has the form of the host's record argument"},
    {"arguments_missing", {}, "call [] @none.args", "cannot read arguments from none.args"},
    {"arguments_folder",
     {{"args/", ""}},
     "call [] @args",
     "cannot read arguments from args: it is a folder"},
    // Board databases.
    {"boards_empty", {{"b.json", ""}}, "--boards b.json boards", "b.json, line 1, column 1"},
    {"boards_unclosed", {{"b.json", "{\"boards\": ["}}, "--boards b.json boards", "malformed JSON"},
    {"boards_not_an_object",
     {{"b.json", "[]"}},
     "--boards b.json boards",
     "top level: expected an object"},
    {"boards_no_list",
     {{"b.json", "{}"}},
     "--boards b.json boards",
     "expected \"boards\": a list of boards"},
    {"boards_no_name",
     {{"b.json", "{\"boards\": [{\"analogOutputs\": " + kOutputs + "}]}"}},
     "--boards b.json boards",
     "boards[0]: expected a \"name\""},
    {"boards_empty_name",
     {{"b.json", "{\"boards\": [" + board("\"\"", kOutputs) + "]}"}},
     "--boards b.json boards",
     "boards[0] name: expected the board's name as a non-empty text"},
    {"boards_twice",
     {{"b.json",
       "{\"boards\": [" + board("\"A\"", kOutputs) + ", " + board("\"A\"", kOutputs) + "]}"}},
     "--boards b.json boards",
     "boards[1] (A) name: a second board named 'A'"},
    {"boards_negative_channels",
     {{"b.json", "{\"boards\": [" + board("\"A\"", "{\"channels\": -2, \"ranges\": []}") + "]}"}},
     "--boards b.json boards",
     "analogOutputs.channels: expected a whole number of channels"},
    {"boards_half_range",
     {{"b.json", "{\"boards\": [" + board("\"A\"", "{\"channels\": 2, \"ranges\": [[0]]}") + "]}"}},
     "--boards b.json boards",
     "analogOutputs.ranges[0]: expected a pair [min, max] of numbers"},
    {"boards_number_too_large",
     {{"b.json",
       "{\"boards\": [" + board("\"A\"", "{\"channels\": 1e400, \"ranges\": []}") + "]}"}},
     "--boards b.json boards",
     "number overflow parsing '1e400'"},
    {"boards_missing",
     {},
     "--boards none.json boards",
     "none.json: cannot read the board database"},
    {"boards_folder",
     {{"db/", ""}},
     "--boards db boards",
     "db: cannot read the board database: it is a folder"},
    {"call_ending_unknown",
     {},
     "VELQO_CALL_ENDING=unwind " + call("[1 2]"),
     "VELQO_CALL_ENDING is 'unwind'; it takes throw or longjmp"},
    {"boards_from_environment",
     {{"b.json", "{"}},
     "VELQO_BOARDS=b.json boards",
     "b.json, line 1, column 2: malformed JSON"},
    {"boards_nested_deeply",
     {{"b.json", "{\"boards\": [{\"name\": \"A\", \"x\": " + std::string(50000, '[') +
                     std::string(50000, ']') + "}]}"}},
     "--boards b.json boards",
     "b.json, line 1, column 93: malformed JSON: nested deeper than 64 levels"},
    {"boards_nested_deeply_from_environment",
     {{"b.json", "{\"boards\": [{\"name\": \"A\", \"x\": " + std::string(50000, '[')}},
     "VELQO_BOARDS=b.json boards",
     "nested deeper than 64 levels"},
    // Models.
    {"model_empty", {{"m.json", ""}}, "run m.json", "m.json, line 1, column 1: malformed JSON"},
    {"model_nested_deeply",
     {{"m.json", model(std::string(50000, '[') + std::string(50000, ']'))}},
     "run m.json",
     "m.json, line 1, column 179: malformed JSON: nested deeper than 64 levels"},
    {"model_key_twice",
     {{"m.json", model("\"[1 2]\"", ",\n \"Channels\": \"[1]\"")}},
     "run m.json",
     "m.json, line 2, column 11: key \"Channels\" given twice in one object (first on line 1)"},
    {"model_not_an_object",
     {{"m.json", "[]"}},
     "run m.json",
     "expected an object with \"block\" and \"dialog\""},
    {"model_no_dialog",
     {{"m.json", "{\"block\": {\"name\": \"velqoao\"}}"}},
     "run m.json",
     "expected \"dialog\": the nine dialog values"},
    {"model_value_not_text",
     {{"m.json", model("5")}},
     "run m.json",
     "dialog: Channels must be a literal text"},
    {"model_unknown_parameter",
     {{"m.json", model("\"[1 2]\"", ", \"Colour\": \"1\"")}},
     "run m.json",
     "dialog: unknown parameter \"Colour\""},
    {"model_bad_literal",
     {{"m.json", model("\"[1 2\"")}},
     "run m.json",
     "Channels: expected ']' to close the matrix at position 4"},
    {"model_too_few_values",
     {{"m.json", "{\"dialog\": {\"SampleTime\": \"1\"}}"}},
     "run m.json",
     "dialog: DrvName is missing"},
    {"model_block_name_not_text",
     {{"m.json", "{\"block\": {\"name\": 5}, \"dialog\": {}}"}},
     "run m.json",
     "block: expected \"name\" and \"path\" as texts"},
    {"model_missing", {}, "run none.json", "cannot read the model none.json"},
    {"model_folder", {{"m/", ""}}, "run m", "cannot read the model m: it is a folder"},
    // Text models.
    {"text_model_empty", {{"m.model", ""}}, "simulate m.model", "m.model: no block"},
    {"text_model_no_equals",
     {{"m.model", "[block A]\nSampleTime 0.001\n"}},
     "simulate m.model",
     "m.model:2: expected \"Name = literal\""},
    {"text_model_nameless_block",
     {{"m.model", "[block ]\n" + textBlock()}},
     "simulate m.model",
     "m.model:1: the block has no name"},
    {"text_model_unknown_section",
     {{"m.model", "[blocks A]\n" + textBlock()}},
     "simulate m.model",
     "m.model:1: unknown section \"[blocks A]\""},
    {"text_model_open_section",
     {{"m.model", "[block A\n" + textBlock()}},
     "simulate m.model",
     "m.model:1: a section header ends with ']'"},
    {"text_model_negative_steps",
     {{"m.model", "steps = -1\n[block A]\n" + textBlock()}},
     "simulate m.model",
     "m.model:1: steps must be a whole number of 0 or more, not \"-1\""},
    {"text_model_huge_steps",
     {{"m.model", "steps = 1e30\n[block A]\n" + textBlock()}},
     "simulate m.model",
     "steps must be a whole number of 0 or more, not \"1e30\""},
    {"text_model_change_step",
     {{"m.model", "[block A]\n" + textBlock("at x: VoltRange = 1\n")}},
     "simulate m.model",
     "m.model:11: the step of a change must be a whole number"},
    {"text_model_change_colon",
     {{"m.model", "[block A]\n" + textBlock("at 5 VoltRange = 1\n")}},
     "simulate m.model",
     "m.model:11: expected \"at STEP: Name = literal\""},
    {"text_model_change_unknown",
     {{"m.model", "[block A]\n" + textBlock("at 5: Colour = 1\n")}},
     "simulate m.model",
     "m.model:11: unknown parameter \"Colour\""},
    {"text_model_change_literal",
     {{"m.model", "[block A]\n" + textBlock("at 5: VoltRange = [1\n")}},
     "simulate m.model",
     "m.model:11: bad literal for VoltRange: expected ']'"},
    {"text_model_outside_block",
     {{"m.model", "Channels = [1]\n[block A]\n" + textBlock()}},
     "simulate m.model",
     "m.model:1: Channels outside a block"},
    {"text_model_twice",
     {{"m.model", "[block A]\n" + textBlock("Channels = [1]\n")}},
     "simulate m.model",
     "m.model:11: Channels given twice in block \"A\" (first on line 6)"},
    {"text_model_control_byte",
     {{"m.model", "[block A]\nSampleTime = 0.001\x01\n"}},
     "simulate m.model",
     "m.model:2: bad literal for SampleTime"},
    {"text_model_folder", {{"m/", ""}}, "simulate m", "it is a folder"},
};

// Empty, as a case needs nothing beyond its row; it exists to tie the test to the table below.
class VelqoHostBadInput : public ::testing::TestWithParam<BadInput> {};

// The checks are all EXPECT, so one run reports every mismatch of a case, most of them with the
// standard error shown beside it.
TEST_P(VelqoHostBadInput, IsRefusedWithAClearMessage) {
    const BadInput& c = GetParam();
    // A folder for each case keeps files of the same name, such as the many b.json and m.json,
    // from meeting each other.
    std::filesystem::path dir = velqotest::makeScratchFolder();
    for (const File& file : c.files) {
        std::string name = file.name;
        if (name.back() == '/') {
            std::filesystem::create_directories(dir / name);
        } else {
            // Binary mode keeps line ends and control bytes as the row gives them. The stream is a
            // temporary, so the file is flushed and closed at the end of this statement, before
            // the program starts.
            std::ofstream(dir / name, std::ios::binary) << file.text;
        }
    }
    std::vector<std::string> arguments = velqotest::shellWords(c.arguments);
    std::vector<std::string> environment;
    // Only the first word is looked at, and any '=' in it makes it a setting. "VELQO_BOARDS=b.json
    // boards" thus leaves the single argument "boards", while "--boards b.json boards" stays
    // whole.
    if (!arguments.empty() && arguments[0].find('=') != std::string::npos) {
        environment.push_back(arguments[0]);
        arguments.erase(arguments.begin());
    }
    // The captured outputs lie beside the case's own files, so no row may name a file "out" or
    // "err".
    std::string out = (dir / "out").string();
    std::string err = (dir / "err").string();
    int status = velqotest::runProgram(VELQO_HOST_EXE, arguments, dir.string(), environment,
                                       {"VELQO_BOARDS"}, out, err);
    // Both outputs have to be read before the folder goes, as they are stored in it.
    std::string shownOut = readFile(out);
    std::string shownErr = readFile(err);
    // Done ahead of the checks, so a failed expectation leaves no folder behind.
    velqotest::removeFolder(dir.string());

    EXPECT_EQ(status, 2) << shownErr;
    EXPECT_EQ(shownOut, "");
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for the prefix; text printed before it gives npos and fails.
    EXPECT_EQ(shownErr.rfind("velqo-host: ", 0), 0u) << shownErr;
    // A fragment anywhere in the output is enough, so a row can leave out the parts it does not
    // care about. It must not be empty, since an empty text is found in everything.
    EXPECT_NE(shownErr.find(c.message), std::string::npos) << shownErr;
}

// Names each test by its label instead of its index, so a case keeps its name when rows are added
// or moved, and can be picked with a filter such as *literal_empty.
INSTANTIATE_TEST_SUITE_P(Table, VelqoHostBadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
