// velqo-host given bad input: malformed literals, argument files, board
// databases and models, files it cannot read, options it does not take. Each
// is refused with its status (2, or 1 for a module that call cannot load),
// nothing on standard output and a message on standard error that says what
// is wrong and where. Each parser's own mistakes are tabled with the parser;
// here one case per kind of input shows what the command line makes of them,
// and the mistakes of the reader that only velqo-host has (argument files) are
// all here.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using velqotest::readFile;

namespace {

struct File {
    const char* name; // in the case's folder; a name ending in '/' is a folder
    std::string text;
};

struct BadInput {
    const char* label;
    std::vector<File> files;
    std::string arguments; // as typed at a shell prompt, in the case's folder;
                           // a leading NAME=VALUE is put into the environment
    std::string message;   // part of standard error; all of it when `whole`
    bool whole = false;
    int status = 2;
};

void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.label;
}

// The nine dialog lines of a text model's block, then `more`.
std::string textBlock(const std::string& more = "") {
    return "SampleTime = 0.001\nDrvName = 'PCI-6208'\nDrvAddress = 768\nDrvOptions = []\n"
           "Channels = [1 2]\nRangeMode = 1\nVoltRange = 1\nInitialValue = []\nFinalValue = 0\n" +
           more;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

std::string call(const std::string& literal) {
    return "call [] [] [] 0 0.01 \"'PCI-6208'\" 768 '[0 1]' " + literal + " 1 1 [] []";
}

const BadInput kCases[] = {
    // One per kind of input, the whole message: the file and line, or the argument.
    {"text_model",
     {{"m.model",
       "# A matrix left open on line 7.\n[block AO]\n" + replaced(textBlock(), "[1 2]", "[1 2")}},
     "simulate m.model",
     "velqo-host: m.model:7: bad literal for Channels: expected ']' to close the matrix at "
     "position 4 of [1 2\n",
     true},
    {"json_model",
     {{"m.json",
       "{\"blocks\": [\n  {\"name\": \"AO\",\n   \"dialog\": {\"Channels\": \"[1 2\"}}]}\n"}},
     "simulate m.json",
     "velqo-host: m.json:3: bad literal for Channels: expected ']' to close the matrix at "
     "position 4 of [1 2\n",
     true},
    {"literal_argument",
     {},
     call("'[1 2; 3]'"),
     "velqo-host: argument 9: expected 2 elements in row 1 as in row 0, found 1 at position 6\n"
     "  [1 2; 3]\n"
     "        ^\n",
     true},
    {"arguments_file",
     {{"bad.args", "% One bad literal among good ones\n[]\n[]\n\n[]\n0\n0.01\n"
                   "% a text without its closing quote\n'PCI-6208\n"}},
     "call @bad.args",
     "velqo-host: argument 6: expected the closing quote of the text at position 9\n"
     "  'PCI-6208\n"
     "           ^\n"
     "  (from bad.args, line 9)\n",
     true},
    {"boards_file",
     {{"b.json", "{\n  \"boards\": [\n    {\n      \"name\": \"AO-2\",\n      \"analogOutputs\": "
                 "{\"channels\": 2, \"ranges\": [[-10, 10], [5, 0]]}\n    }\n  ]\n}\n"}},
     "--boards b.json boards",
     "velqo-host: b.json, line 5, column 62: boards[0] (AO-2) analogOutputs.ranges[1]: expected "
     "min below max\n",
     true},

    {"record_argument",
     {},
     "call [] '[8; 5200229]' [] 0",
     "argument 2 has the form of the host's record argument"},

    // Argument files.
    {"arguments_missing", {}, "call [] @none.args", "cannot read arguments from none.args: "},
    {"arguments_folder",
     {{"args/", ""}},
     "call [] @args",
     "cannot read arguments from args: it is a folder"},

    // Files that cannot be read: our words, then the system's reason.
    {"text_model_missing",
     {},
     "simulate none.model",
     "velqo-host: none.model: cannot read the model: "},
    {"text_model_folder",
     {{"m/", ""}},
     "simulate m",
     "velqo-host: m: cannot read the model: it is a folder\n",
     true},
    {"boards_missing",
     {},
     "--boards none.json boards",
     "velqo-host: none.json: cannot read the board database: "},
    {"boards_missing_after_the_command",
     {},
     "simulate m.model --boards none.json",
     "velqo-host: none.json: cannot read the board database: "},
    {"boards_folder",
     {{"db/", ""}},
     "--boards db boards",
     "velqo-host: db: cannot read the board database: it is a folder\n",
     true},
    {"module_missing",
     {{"m.model", "[block A]\n" + textBlock()}},
     "--module none.mexa64 simulate m.model",
     "velqo-host: cannot load module 'none.mexa64': "},
    {"module_not_a_module",
     {{"x.mexa64", "not a shared library"}, {"m.model", "[block A]\n" + textBlock()}},
     "--module x.mexa64 simulate m.model",
     "velqo-host: cannot load module 'x.mexa64': "},
    // The services library is what the module's host calls resolve to, so it
    // lacks mexFunction: a library a user may well name by mistake.
    {"module_without_entry_point",
     {{"m.model", "[block A]\n" + textBlock()}},
     "--module @VELQOMX@ simulate m.model",
     "velqo-host: module '@VELQOMX@' has no mexFunction: "},
    {"call_module_missing",
     {},
     "--module none.mexa64 call [] [] [] 0",
     "velqo-host: cannot load module 'none.mexa64': ",
     false,
     1},
    // The options every command takes may follow call's name too, before its ARGs.
    {"call_module_after_the_command",
     {},
     "call --module none.mexa64 [] [] [] 0",
     "velqo-host: cannot load module 'none.mexa64': ",
     false,
     1},
    {"call_module_before_and_after",
     {},
     "--module a.mexa64 call --module b.mexa64 [] [] [] 0",
     "--module given more than once"},

    // A record that cannot be written is refused before the run.
    {"record_is_a_folder",
     {{"records/", ""}, {"m.model", "[block A]\n" + textBlock()}},
     "simulate --rtw records m.model",
     "velqo-host: cannot write the code-generation record records: it is a folder\n",
     true},

    // Options and the environment.
    {"no_command",
     {},
     "",
     "velqo-host: A subcommand is required (velqo-host --help lists the options)\n",
     true},
    {"unknown_command",
     {},
     "--boards b.json simulat m.model",
     "velqo-host: unknown command \"simulat\": the commands are call, boards and simulate "
     "(velqo-host --help)\n",
     true},
    {"steps_negative",
     {},
     "simulate --steps -1 m.model",
     "velqo-host: --steps: a whole number of 0 or more, not \"-1\" (velqo-host --help lists the "
     "options)\n",
     true},
    {"call_ending_unknown",
     {},
     "VELQO_CALL_ENDING=unwind " + call("[1 2]"),
     "VELQO_CALL_ENDING is 'unwind'; it takes throw or longjmp"},
    {"boards_from_environment",
     {{"b.json", "{"}},
     "VELQO_BOARDS=b.json boards",
     "b.json, line 1, column 2: malformed JSON"},
    {"boards_option_beats_environment",
     {{"b.json", "{"}},
     "VELQO_BOARDS=none.json --boards=b.json boards",
     "velqo-host: b.json, line 1, column 2: malformed JSON"},
};

class VelqoHostBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(VelqoHostBadInput, IsRefusedWithAClearMessage) {
    const BadInput& c = GetParam();
    std::filesystem::path dir = velqotest::makeScratchFolder();
    for (const File& file : c.files) {
        std::string name = file.name;
        if (name.back() == '/') {
            std::filesystem::create_directories(dir / name);
        } else {
            std::ofstream(dir / name, std::ios::binary) << file.text;
        }
    }
    std::vector<std::string> arguments = velqotest::shellWords(c.arguments);
    std::vector<std::string> environment;
    if (!arguments.empty() && arguments[0].find('=') != std::string::npos) {
        environment.push_back(arguments[0]);
        arguments.erase(arguments.begin());
    }
    const std::string library = VELQOMX_LIBRARY;
    for (std::string& argument : arguments) {
        if (argument == "@VELQOMX@") {
            argument = library;
        }
    }
    std::string out = (dir / "out").string();
    std::string err = (dir / "err").string();
    int status = velqotest::runProgram(VELQO_HOST_EXE, arguments, dir.string(), environment,
                                       {"VELQO_BOARDS"}, out, err);
    std::string shownOut = readFile(out);
    // Text: the platform's line ends undone.
    std::string shownErr;
    for (char ch : readFile(err)) {
        if (ch != '\r') {
            shownErr += ch;
        }
    }
    velqotest::removeFolder(dir.string());
    if (std::size_t at = shownErr.find(library); at != std::string::npos) {
        shownErr.replace(at, library.size(), "@VELQOMX@");
    }

    EXPECT_EQ(status, c.status) << shownErr;
    EXPECT_EQ(shownOut, "");
    EXPECT_EQ(shownErr.rfind("velqo-host: ", 0), 0u) << shownErr;
    if (c.whole) {
        EXPECT_EQ(shownErr, c.message);
    } else {
        EXPECT_NE(shownErr.find(c.message), std::string::npos) << shownErr;
        EXPECT_EQ(shownErr.find('\n'), shownErr.size() - 1) << "one line: " << shownErr;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VelqoHostBadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace

namespace {

// --help names every status the README's table lists.
TEST(VelqoHostHelp, ListsEveryExitStatus) {
    const std::string readme = readFile(std::filesystem::path(VELQO_SOURCE_DIR) / "README.md");
    const std::size_t table = readme.find("# Exit status");
    ASSERT_NE(table, std::string::npos);
    std::vector<std::string> statuses;
    std::istringstream lines(
        readme.substr(table, readme.find("\n\n", readme.find("|", table)) - table));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cells(line);
        std::string pipe;
        std::string status;
        if (cells >> pipe >> status && pipe == "|" && status != "status" && status[0] != '-') {
            statuses.push_back(status);
        }
    }
    ASSERT_GE(statuses.size(), 6u);

    const std::filesystem::path dir = velqotest::makeScratchFolder();
    const int status = velqotest::runProgram(VELQO_HOST_EXE, {"--help"}, dir.string(), {}, {},
                                             (dir / "out").string(), (dir / "err").string());
    const std::string help = readFile(dir / "out");
    velqotest::removeFolder(dir.string());
    EXPECT_EQ(status, 0);
    const std::string footer = help.substr(help.find("Exit status"));
    for (const std::string& listed : statuses) {
        EXPECT_NE(footer.find(listed), std::string::npos) << listed << " in:\n" << footer;
    }
}

} // namespace

namespace {

std::string helpOf(const std::vector<std::string>& arguments) {
    const std::filesystem::path dir = velqotest::makeScratchFolder();
    const int status = velqotest::runProgram(VELQO_HOST_EXE, arguments, dir.string(), {}, {},
                                             (dir / "out").string(), (dir / "err").string());
    std::string help = readFile(dir / "out");
    velqotest::removeFolder(dir.string());
    EXPECT_EQ(status, 0);
    std::erase(help, '\r'); // Windows' line ends
    return help;
}

// Each option's value has one label: CLI11 adds a check's description to it
// otherwise (--steps N:N).
TEST(VelqoHostHelp, LabelsEachValueOnce) {
    for (const char* command : {"call", "boards", "simulate"}) {
        const std::string help = helpOf({command, "--help"}) + helpOf({"--help"});
        EXPECT_NE(help.find("--boards FILE "), std::string::npos) << help;
        EXPECT_EQ(help.find(":FILE"), std::string::npos) << help;
        EXPECT_EQ(help.find(":BYTES"), std::string::npos) << help;
    }
    const std::string simulate = helpOf({"simulate", "--help"});
    for (const char* labelled :
         {"--steps N ", "--cpu K ", "--realtime-scale S ", "--priority N "}) {
        EXPECT_NE(simulate.find(labelled), std::string::npos) << labelled << " in:\n" << simulate;
    }
}

// call's help is whole in itself: the usage names the ARGs, the options it
// takes are listed, and nothing sends the reader back to the same help.
TEST(VelqoHostHelp, CallsHelpNamesItsArguments) {
    const std::string help = helpOf({"call", "--help"});
    EXPECT_NE(help.find("call [OPTIONS] ARG...\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  --boards FILE"), std::string::npos) << help;
    EXPECT_NE(help.find("  --module FILE"), std::string::npos) << help;
    EXPECT_EQ(help.find("see call --help"), std::string::npos) << help;
    EXPECT_EQ(helpOf({"--help"}).find("see call --help"), std::string::npos);
}

// boards loads no module and runs no simulation: its help lists no status
// that only those give.
TEST(VelqoHostHelp, BoardsListsOnlyItsOwnStatuses) {
    const std::string help = helpOf({"boards", "--help"});
    const std::string footer = help.substr(help.find("Exit status"));
    EXPECT_NE(footer.find("0 success"), std::string::npos) << footer;
    EXPECT_NE(footer.find("2 a usage or input error"), std::string::npos) << footer;
    EXPECT_NE(footer.find("141"), std::string::npos) << footer;
    for (const char* absent : {"1 the module", "3 the module", "4 a run", "128 + N"}) {
        EXPECT_EQ(footer.find(absent), std::string::npos) << absent << " in:\n" << footer;
    }
}

} // namespace
