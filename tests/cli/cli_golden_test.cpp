// velqo-host as a user runs it, from the source folder. Each command's whole
// output stands once in a golden file of tests/golden/, section by section;
// every other run is checked by its status, its standard error and the lines
// of its report that matter, so that a changed line fails the cases about it
// and not every case that happens to print it. VELQO_UPDATE_GOLDEN=1 rewrites
// the golden files and fails, so that the diff is reviewed before it is kept.
#include "tests/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using velqotest::readFile;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;
using velqotest::linesOf;

// One input file a case brings along; runVelqoHost writes it before the program starts. The text
// is a std::string, so it may hold zero bytes, as the control_bytes_escaped case needs.
struct File {
    const char* name; // in the case's scratch folder, @DIR@
    std::string text;
};

// What is left of one run once its scratch folder is gone: copies of the outputs and the record,
// with the paths of this machine put back to their @NAME@ forms so that they compare equal from
// run to run.
struct Ran {
    // Keeps the @NAME@ words unexpanded, since this line is also the first line of a golden file.
    std::string shown; // the command as typed
    // Stays below 0 until a run sets it; the golden test takes a negative status to mean the
    // program could not be run.
    int status = -1;
    std::string out;
    std::string err;
    // Tells a record that was never written from one that is empty; `record` is "" in both cases.
    bool recordWritten = false;
    std::string record;
};

// Output is text: read back with the platform's line ends undone.
std::string readOutput(const fs::path& path) {
    // Opened in text mode, so on Windows CR LF is read as LF, while elsewhere the bytes come
    // through as they are. A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces from left to right and goes on behind each replacement, so a `to` that contains `from`
// cannot loop: "a" to "aa" in "aba" gives "aabaa". An empty `from` changes nothing; without that
// check find would match at every position and the text would grow without end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
         at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// Runs velqo-host in the source folder with `arguments` as typed at a shell
// prompt. A leading NAME=VALUE goes into its environment. @DIR@ stands for a
// scratch folder holding `files`, @RTW@ for a record file in it, @BREAKER@
// for the fixture module that breaks the host's memory rules and @VELQOMX@
// for the services library, which has no mexFunction; its output shows them
// by these names again.
Ran runVelqoHost(const std::string& arguments, const std::vector<File>& files = {}) {
    // A new folder for each run keeps the files, outputs and record of one case apart from
    // another's.
    const fs::path dir = velqotest::makeScratchFolder();
    for (const File& file : files) {
        // Binary mode keeps line ends and control bytes exactly as the case gives them. The stream
        // is a temporary, so the file is closed at the end of this statement, before velqo-host
        // reads it.
        std::ofstream(dir / file.name, std::ios::binary) << file.text;
    }
    // The order matters on the way back from path to name: the record's path begins with the
    // folder's, so @RTW@ has to come before @DIR@. The other way round, the output would show
    // "@DIR@/record.rtw" where the tables and golden files expect "@RTW@".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"@RTW@", (dir / "record.rtw").string()},
        {"@DIR@", dir.string()},
        {"@BREAKER@", RULE_BREAKER},
        {"@VELQOMX@", VELQOMX_LIBRARY},
    };
    std::vector<std::string> words = velqotest::shellWords(arguments);
    std::vector<std::string> environment;
    // A first word with '=' anywhere in it is taken for the environment, so a case cannot begin
    // with an option written as --name=value; put another word first or give the value as a word
    // of its own.
    if (!words.empty() && words[0].find('=') != std::string::npos) {
        environment.push_back(words[0]);
        words.erase(words.begin());
    }
    // Names are expanded after the split into words, so a scratch path with a space in it stays
    // inside one argument.
    for (std::string& word : words) {
        for (const auto& [name, value] : names) {
            replaceAll(word, name, value);
        }
    }
    Ran ran;
    ran.shown = "$ velqo-host " + arguments;
    // The outputs go to files in the scratch folder while the program works in the source folder;
    // that is why the tables can write examples/ and tests/data/ as relative paths.
    ran.status =
        velqotest::runProgram(VELQO_HOST_EXE, words, VELQO_SOURCE_DIR, environment,
                              {"VELQO_BOARDS"}, (dir / "out").string(), (dir / "err").string());
    // Everything wanted from the scratch folder has to be read before removeFolder below; a new
    // output file needs its read here too.
    ran.out = readOutput(dir / "out");
    ran.err = readOutput(dir / "err");
    ran.recordWritten = fs::exists(dir / "record.rtw");
    ran.record = ran.recordWritten ? readOutput(dir / "record.rtw") : "";
    velqotest::removeFolder(dir.string());
    // The reverse of the expansion above, done on all three texts, because messages, reports and
    // records can all quote a path.
    for (std::string* text : {&ran.out, &ran.err, &ran.record}) {
        for (const auto& [name, value] : names) {
            replaceAll(*text, value, name);
        }
    }
    return ran;
}

// --- Golden files: one per command, and the report as JSON.

struct Golden {
    // Used twice: as the golden file's name and, with '-' turned into '_', as the test's name.
    // Keep it unique and to letters, digits and dashes.
    const char* name; // tests/golden/<name>.txt
    const char* arguments;
};

// A new row needs its golden file as well: run once with VELQO_UPDATE_GOLDEN=1, which writes it
// and fails, then once without. The row with --rtw @RTW@ is the one whose file gets a fifth
// section, for the record.
const Golden kGolden[] = {
    {"call-pci-6208", "call @examples/pci-6208.args"},
    {"simulate-two-boards", "simulate --rtw @RTW@ examples/two-boards.model"},
    {"simulate-two-boards-json", "simulate --json examples/two-boards.model"},
    // A database of the tests' own: adding a board to the built-in one breaks no test.
    {"boards", "--boards tests/data/boards.json boards"},
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages;
// otherwise it would show the struct's raw bytes.
void PrintTo(const Golden& c, std::ostream* out) {
    *out << c.name;
}

// A golden file's sections: the command, then "--- exit status N", "--- stdout",
// "--- stderr" and, when the command writes one, "--- @RTW@" with the record.
using Sections = std::vector<std::pair<std::string, std::string>>;

// Lays a run out in the form that sectionsOf takes apart again. Each marker after an output relies
// on that output ending in a newline: "abc" without one would give the line "abc--- stderr", which
// no longer starts with "--- " and so opens no section.
std::string goldenText(const Ran& ran) {
    std::string text = ran.shown + "\n--- exit status " + std::to_string(ran.status) +
                       "\n--- stdout\n" + ran.out + "--- stderr\n" + ran.err;
    if (ran.recordWritten) {
        text += "--- @RTW@\n" + ran.record;
    }
    return text;
}

// Splits at lines that start with "$ " or "--- " and gathers the lines below each as its body. "$
// velqo-host boards", "--- exit status 0", "--- stdout", "A", "--- stderr" gives four sections, of
// which only "--- stdout" has a body, "A\n". An output line with such a start opens a section too,
// but does so alike in the golden text and the new one.
Sections sectionsOf(const std::string& text) {
    Sections sections;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("$ ", 0) == 0 || line.rfind("--- ", 0) == 0) {
            // The title is kept whole, so the exit status is compared as part of a title and its
            // section has an empty body.
            sections.emplace_back(line, "");
        } else if (!sections.empty()) {
            // Lines before the first title are dropped, since back() on an empty vector is
            // undefined. Each kept line gets a "\n" whether or not the text had one there, which
            // is why the golden test compares the whole texts once more at its end.
            sections.back().second += line + "\n";
        }
    }
    return sections;
}

// The first line where two texts part, for a failure message.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> want = linesOf(expected);
    const std::vector<std::string> got = linesOf(actual);
    // Runs to the longer text's end so that surplus lines on either side are found; the two bounds
    // checks come first in the condition and keep the indexing inside both vectors.
    for (std::size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
        if (k >= want.size() || k >= got.size() || want[k] != got[k]) {
            return "line " + std::to_string(k + 1) +
                   ":\n  expected: " + (k < want.size() ? want[k] : "(nothing)") +
                   "\n  actual:   " + (k < got.size() ? got[k] : "(nothing)");
        }
    }
    // Reached when each line agrees although the texts do not, as when just one of them ends its
    // last line.
    return "the same lines; line ends differ";
}

// The fixture holds no state; it exists to give the tests their suite name and their Golden
// parameter.
class VelqoHostGolden : public ::testing::TestWithParam<Golden> {};

// Compares in three stages: the number of sections, then each pair by title and body, and last the
// texts byte for byte. A failure in one section does not hide those in the next.
TEST_P(VelqoHostGolden, PrintsWhatTheGoldenFileHolds) {
    const Golden& c = GetParam();
    const Ran ran = runVelqoHost(c.arguments);
    // Stands before the rewriting below, so a program that could not be run never replaces a good
    // golden file.
    ASSERT_GE(ran.status, 0) << "could not run " << ran.shown;
    const std::string actual = goldenText(ran);
    const std::string golden = std::string(VELQO_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt";
    // The value has to be exactly "1"; unset, empty or anything else compares as usual.
    const char* update = std::getenv("VELQO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        // Binary mode writes "\n" alone on Windows too, so a rewrite there does not change each
        // line of the file.
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
        // FAIL also returns from the test, so the fresh file is not compared with the text it was
        // just written from.
        FAIL() << golden << " rewritten: review the diff";
    }
    // Tells a golden file that is not there from one that differs, and stops before there is
    // anything to compare.
    ASSERT_TRUE(std::ifstream(golden).good())
        << "no " << golden << "; run with VELQO_UPDATE_GOLDEN=1 to write it";
    const std::string expected = readFile(golden);
    const Sections want = sectionsOf(expected);
    const Sections got = sectionsOf(actual);
    // Stays true while nothing has differed; it decides whether the byte comparison at the end has
    // something new to say.
    bool agree = want.size() == got.size();
    // Sections are paired by position, not by title. A golden file of five sections against a run
    // that wrote no record reports "--- @RTW@ missing" at k = 4; a section gone from the middle
    // makes the ones after it differ in title as well.
    for (std::size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
        if (k >= want.size() || k >= got.size()) {
            ADD_FAILURE() << "section " << (k < want.size() ? want[k].first : got[k].first)
                          << (k < want.size() ? " missing" : " not in the golden file");
            // One side has no section k, so the comparisons below must not be reached.
            continue;
        }
        SCOPED_TRACE(want[k].first);
        agree = agree && got[k] == want[k];
        // A changed exit status shows up here, because the number is part of the title.
        EXPECT_EQ(got[k].first, want[k].first);
        // EXPECT_TRUE on the comparison keeps the message to the first line that parts; EXPECT_EQ
        // would print both bodies as well.
        EXPECT_TRUE(got[k].second == want[k].second)
            << firstDifference(want[k].second, got[k].second)
            << "\n(rewrite with VELQO_UPDATE_GOLDEN=1 if the change is meant)";
    }
    // Catches what the split into lines evens out, such as a missing newline at the very end. It
    // is skipped when a section already differed, since the texts then differ anyway.
    if (agree) {
        EXPECT_TRUE(actual == expected) << "the same lines, but a line's end differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Command, VelqoHostGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in a test's name,
                             // so "call-pci-6208" becomes "call_pci_6208". Two names that differ
                             // just in '-' against '_' would collide.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

// --- Runs checked by the lines that matter

// A line of an output: whole, or only its start (what follows is a system's
// text or a list that grows, such as the board list).
struct Line {
    // Not explicit, so a table row can give a plain literal for a whole line. The overload is
    // needed beside the std::string one: from a literal to std::string to Line would be two
    // user-defined conversions, and C++ makes at most one implicitly.
    Line(const char* text) : text(text) {}
    Line(std::string text, bool start = false) : text(std::move(text)), start(start) {}
    std::string text;
    bool start = false;
    // rfind with position 0 tests the beginning alone and does not search the rest of the line.
    bool matches(const std::string& line) const {
        return start ? line.rfind(text, 0) == 0 : line == text;
    }
};
// For lines whose end differs between runs or systems, such as a block's address after "0x".
Line startOf(std::string text) {
    return Line(std::move(text), true);
}

// The lines an output must hold: exactly these (`whole`), or these among others.
struct Lines {
    std::vector<Line> lines;
    bool whole = false;
};
// Number and order count too; only({}) therefore demands that the stream stays empty.
Lines only(std::vector<Line> lines) {
    return {std::move(lines), true};
}
// Order and other lines do not count; holding({}) accepts any output whose last line is ended, and
// leaves the rest to the case's notInOut.
Lines holding(std::vector<Line> lines) {
    return {std::move(lines), false};
}

// Checks one stream against a case's lines. An ASSERT in here leaves this function but not the
// calling test, so standard error is still checked when standard output has the wrong number of
// lines.
void expectLines(const std::string& output, const Lines& expected, const char* stream) {
    SCOPED_TRACE(stream);
    const std::vector<std::string> lines = linesOf(output);
    // An empty output has no last line, and back() on an empty string is undefined.
    if (!output.empty()) {
        EXPECT_EQ(output.back(), '\n') << "the last line is not ended";
    }
    if (expected.whole) {
        // Has to be an ASSERT: the loop below indexes both lists with one counter.
        ASSERT_EQ(lines.size(), expected.lines.size()) << output;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_TRUE(expected.lines[k].matches(lines[k]))
                << "line " << k + 1 << ": " << lines[k] << "\n  expected"
                << (expected.lines[k].start ? " a start of: " : ": ") << expected.lines[k].text;
        }
        return;
    }
    // Each expected line is looked for in the whole output, so two expectations may be met by the
    // same line.
    for (const Line& line : expected.lines) {
        bool found = false;
        for (const std::string& actual : lines) {
            found = found || line.matches(actual);
        }
        EXPECT_TRUE(found) << "no line" << (line.start ? " starting " : " ") << line.text
                           << "\nin:\n"
                           << output;
    }
}

// One row of kRuns. The label becomes the test's name unchanged, so it has to be unique and made
// of letters, digits and underscores.
struct RunCase {
    const char* label;
    std::string arguments;
    int status;
    Lines out;
    Lines err;
    // This and the next field have defaults, so a row without files or forbidden texts can stop
    // after `err`.
    std::vector<File> files = {};
    // Searched as parts of the whole output, unlike `out` and `err`, which go line by line. "at
    // step 1 " carries its space so that it does not match "at step 10".
    std::vector<std::string> notInOut = {}; // texts standard output must not hold
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.label;
}

// Changes the first occurrence alone. `from` has to be in the text: otherwise find returns npos
// and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

// A model of one block whose board is `drvName`.
std::string textModel(const std::string& drvName) {
    return "steps = 2\n[block AO]\nSampleTime = 0.001\nDrvName = '" + drvName +
           "'\nDrvAddress = 768\nDrvOptions = []\nChannels = [1 2]\nRangeMode = 1\n"
           "VoltRange = 1\nInitialValue = []\nFinalValue = 0\n";
}

// Voltage range 4 on a PC/104 board that has three.
const char kPc104BadRange[] = "[block AO]\nSampleTime = [0.01 0.005]\nDrvName = 'PC104_AO4/12'\n"
                              "DrvAddress = 512\nDrvOptions = []\nChannels = [1 2 3 4]\n"
                              "RangeMode = 2\nVoltRange = 4\nInitialValue = 0\n"
                              "FinalValue = [0 0 0 0]\n";

// Driver options given as text.
const char kTextOptions[] = "[block AO]\nSampleTime = 0.01\nDrvName = 'PCI-6208'\n"
                            "DrvAddress = 768\nDrvOptions = 'ab'\nChannels = [1 2]\n"
                            "RangeMode = 1\nVoltRange = 1\nInitialValue = []\nFinalValue = []\n";

// Closes standard error after the message about the block itself. It says "1 block", so it fits
// runs in which exactly one block failed.
const char kBlockError[] = "velqo-host: 1 block reported an error";
const char kBreach[] = "velqo-host: the module broke the host's memory rules";
// Ends where the names of the boards begin, so it belongs inside startOf; a new built-in board
// then changes no case.
const char kBoardList[] = " (boards in boards/boards.json (built in): ";

// Status 1 stands for an error from a block or a call, 3 for a broken memory rule. A failed
// simulation still prints its report, so such rows check the "checks:" line on standard output and
// the message on standard error. Numbers agree between rows: option word 0x301A is 3 * 4096 + 26 =
// 12314, and Test rig's step 1 at 0.015 s lies 0.01 s after its step 0 at 0.005 s. The name with a
// zero byte needs the s suffix, as a plain literal would end at "PCI".
const RunCase kRuns[] = {
    // Models whose checks fail.
    {"no_board", "simulate examples/no-board.model", 1,
     holding({startOf(std::string("  checks: error at flag 112 (mdlCheckParameters): velqoio: "
                                  "unknown board ''") +
                      kBoardList)}),
     only({startOf("velqo-host: examples/no-board.model:8: block \"AO\" (line 6), DrvName: "
                   "velqoio: unknown board ''"),
           kBlockError})},
    {"unknown_board", "simulate examples/unknown-board.model", 1,
     holding({startOf(std::string("  checks: error at flag 112 (mdlCheckParameters): velqoio: "
                                  "unknown board 'PCI-6028'") +
                      kBoardList)}),
     only({startOf("velqo-host: examples/unknown-board.model:8: block \"AO\" (line 6), DrvName: "
                   "velqoio: unknown board 'PCI-6028'"),
           kBlockError})},
    {"channel_beyond_board", "simulate examples/channel-beyond-board.model", 1,
     holding({"  checks: error at flag 112 (mdlCheckParameters): Analog Output channels must be "
              "between 1 and 8 for board \"PCI-6208\""}),
     only({"velqo-host: examples/channel-beyond-board.model:11: block \"AO\" (line 6), Channels: "
           "Analog Output channels must be between 1 and 8 for board \"PCI-6208\"",
           kBlockError})},
    {"signal_mode_out_of_bounds", "simulate examples/signal-mode-out-of-bounds.model", 1,
     holding({"  checks: error at flag 112 (mdlCheckParameters): Analog Output signal mode index "
              "must be between 1 and 4"}),
     only({"velqo-host: examples/signal-mode-out-of-bounds.model:12: block \"AO\" (line 6), "
           "RangeMode: Analog Output signal mode index must be between 1 and 4",
           kBlockError})},
    {"range_out_of_bounds", "simulate examples/range-out-of-bounds.model", 1,
     holding({"  checks: error at flag 112 (mdlCheckParameters): Analog Output signal range index "
              "must be between 1 and 4 for board \"PCI-6208\""}),
     only({"velqo-host: examples/range-out-of-bounds.model:13: block \"AO\" (line 6), VoltRange: "
           "Analog Output signal range index must be between 1 and 4 for board \"PCI-6208\"",
           kBlockError})},
    {"range_change_out_of_bounds", "simulate examples/range-change-out-of-bounds.model", 1,
     holding({"  checks: error at step 50, flag 112 (mdlCheckParameters): Analog Output signal "
              "range index must be between 1 and 4 for board \"PCI-6208\"",
              "  at step 50: VoltRange = 5 (line 16): failed"}),
     only({"velqo-host: examples/range-change-out-of-bounds.model:16: block \"AO\" (line 6), "
           "VoltRange: Analog Output signal range index must be between 1 and 4 for board "
           "\"PCI-6208\"",
           kBlockError})},
    {"initial_value_length", "simulate examples/initial-value-length.model", 1,
     holding({"  checks: error at flag 117 (mdlStart): Initial value must be either scalar or a "
              "vector of the same length as the number of channels"}),
     only({"velqo-host: examples/initial-value-length.model:14: block \"AO\" (line 6), "
           "InitialValue: Initial value must be either scalar or a vector of the same length as "
           "the number of channels",
           kBlockError})},
    {"no_record_after_an_error", "simulate --rtw @RTW@ examples/no-board.model", 1,
     holding({startOf("  checks: error at flag 112 (mdlCheckParameters): ")}),
     only({"velqo-host: @RTW@ not written: a block reported an error",
           startOf("velqo-host: examples/no-board.model:8: block \"AO\" (line 6), DrvName: "),
           kBlockError})},
    // Options of text have no real data: the writer's value check stops code
    // generation, and the record is not written.
    {"options_without_real_data",
     "simulate --rtw @RTW@ @DIR@/m.model",
     1,
     holding({"  checks: error at flag 119 (mdlRTW): Invalid value (NULL) passed to "
              "ssWriteRTWNameValuePair"}),
     only({"velqo-host: @RTW@ not written: a block reported an error",
           "velqo-host: @DIR@/m.model:5: block \"AO\" (line 1), DrvOptions: Invalid value (NULL) "
           "passed to ssWriteRTWNameValuePair",
           kBlockError}),
     {{"m.model", kTextOptions}}},
    // The message names the board with spaces for '_' and '/'.
    {"range_beyond_a_board_of_three",
     "simulate @DIR@/m.model",
     1,
     holding({"  checks: error at flag 112 (mdlCheckParameters): Analog Output signal range index "
              "must be between 1 and 3 for board \"PC104 AO4 12\""}),
     only({"velqo-host: @DIR@/m.model:8: block \"AO\" (line 1), VoltRange: Analog Output signal "
           "range index must be between 1 and 3 for board \"PC104 AO4 12\"",
           kBlockError}),
     {{"m.model", kPc104BadRange}}},

    // The module breaking the host's memory rules: the breach in the report, status 3.
    {"simulate_double_free",
     "--module @BREAKER@ simulate @DIR@/m.model",
     3,
     holding({"  checks: ok", startOf("  memory contract breach: mxFree: block 0x"),
              "0 block errors, 0 changes refused, persistent blocks left: 0"}),
     only({kBreach}),
     {{"m.model", textModel("doublefree")}}},
    {"simulate_write_past_a_block",
     "--module @BREAKER@ simulate @DIR@/m.model",
     3,
     holding({"  checks: ok", startOf("  memory contract breach: mxCalloc: block 0x"),
              "0 block errors, 0 changes refused, persistent blocks left: 0"}),
     only({kBreach}),
     {{"m.model", textModel("overrun")}}},
    {"simulate_persistent_block_left",
     "--module @BREAKER@ simulate @DIR@/m.model",
     3,
     holding({"  checks: ok", "0 block errors, 0 changes refused, persistent blocks left: 1"}),
     only({kBreach}),
     {{"m.model", textModel("persist")}}},
    {"simulate_host_array_destroyed",
     "--module @BREAKER@ simulate @DIR@/m.model",
     3,
     holding({startOf("  memory contract breach: mxDestroyArray: array 0x")}),
     only({kBreach}),
     {{"m.model", textModel("destroyarg")}}},
    {"simulate_rules_kept",
     "--module @BREAKER@ simulate @DIR@/m.model",
     0,
     holding({"  checks: ok", "0 block errors, 0 changes refused, persistent blocks left: 0"}),
     only({}),
     {{"m.model", textModel("keep")}},
     {"breach"}},

    // What the README promises of the output.
    {"trace_on_standard_output", "simulate --trace --steps 1 examples/initial-value-length.model",
     1,
     holding({"trace: AO: initialization call mdlInitializeSizes: ok",
              "trace: AO: flag 117 mdlStart: error status: Initial value must be either scalar or "
              "a vector of the same length as the number of channels",
              "trace: AO: flag 107 mdlCleanup: ok"}),
     only({"velqo-host: examples/initial-value-length.model:14: block \"AO\" (line 6), "
           "InitialValue: Initial value must be either scalar or a vector of the same length as "
           "the number of channels",
           kBlockError})},
    {"trace_on_standard_error_under_json",
     "simulate --json --trace --steps 1 examples/two-boards.model",
     0,
     holding({}),
     holding({"trace: Valve drive: initialization call mdlInitializeSizes: ok",
              "trace: Test rig: flag 104 mdlOutputs at step 0 (0.005 s): ok",
              "trace: Test rig: flag 107 mdlCleanup: ok"}),
     {},
     {"trace:"}},
    // A constant block's one outputs call is a step: none when no step is asked for.
    {"constant_block_of_no_steps",
     "simulate --trace --steps 0 @DIR@/m.model",
     0,
     holding({"trace: AO: flag 117 mdlStart: ok", "  steps run: 0 of 0"}),
     only({}),
     {{"m.model", replaced(textModel("PCI-6208"), "SampleTime = 0.001", "SampleTime = Inf")}},
     {"mdlOutputs"}},
    {"constant_block_of_many_steps",
     "simulate --trace --steps 5 @DIR@/m.model",
     0,
     holding({"trace: AO: flag 104 mdlOutputs at step 0 (0 s): ok", "  steps run: 1 of 1"}),
     only({}),
     {{"m.model", replaced(textModel("PCI-6208"), "SampleTime = 0.001", "SampleTime = Inf")}},
     {"at step 1 "}},
    // One of a thing is not "1 boards".
    {"boards_one",
     "--boards @DIR@/one.json boards",
     0,
     holding({startOf("1 board in "), "ONE"}),
     only({}),
     {{"one.json", "{\"boards\": [{\"name\": \"ONE\", \"analogOutputs\": {\"channels\": 2, "
                   "\"ranges\": [[-10, 10]]}, \"resolution\": 16}]}\n"}}},
    // Each step's moment beside it: the blocks' steps of one number lie apart.
    {"trace_tells_each_steps_moment", "simulate --trace --steps 2 examples/two-boards.model", 0,
     holding({"trace: Valve drive: flag 104 mdlOutputs at step 0 (0 s): ok",
              "trace: Valve drive: flag 104 mdlOutputs at step 1 (0.001 s): ok",
              "trace: Test rig: flag 104 mdlOutputs at step 0 (0.005 s): ok",
              "trace: Test rig: flag 104 mdlOutputs at step 1 (0.015 s): ok",
              "trace: Valve drive: flag 119 mdlRTW: ok"}),
     only({})},
    {"sizes_vector_in_the_report", "simulate --sizes --steps 1 examples/two-boards.model", 0,
     holding(
         {"    sizes vector:", "      19      5200229  recordVersion: record version (0x4F5965)",
          "      23        12314  options: options word (0x301A)"}),
     only({})},
    {"long_value_cut", "simulate --steps 1 tests/data/long-value.model", 1,
     holding({"      InitialValue  [0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 "
              "1\u2026 3,937 more tunable"}),
     only({startOf("velqo-host: tests/data/long-value.model:16: block \"Valve drive\" (line 8), "
                   "InitialValue: Initial value must"),
           kBlockError})},
    {"control_bytes_escaped",
     "simulate @DIR@/m.model",
     1,
     holding({"      DrvName       'PCI\\x00-6208\\t\\x1B[2J\\x07' not tunable",
              startOf(std::string("  checks: error at flag 112 (mdlCheckParameters): velqoio: "
                                  "unknown board 'PCI\\x00-6208\\t\\x1B[2J\\x07'") +
                      kBoardList)}),
     only({startOf("velqo-host: @DIR@/m.model:4: block \"AO\" (line 2), DrvName: velqoio: unknown "
                   "board 'PCI\\x00-6208\\t\\x1B[2J\\x07'"),
           kBlockError}),
     {{"m.model", textModel("PCI\0-6208\t\x1B[2J\a"s)}}},

    // Outputs of call besides the sizes vector of the golden file.
    {"call_without_dialog_values", "call [] [] [] 0", 0,
     holding({"   7            9  numDialogParamsExpected: parameters expected",
              "  19      5200229  recordVersion: record version (0x4F5965)",
              "  23         8192  options: options word (0x2000)"}),
     only({"velqo-host: warning: velqoao expects 9 dialog parameters, 0 given"})},
    {"call_with_eight_dialog_values",
     "call [] [] [] 0 0.01 \"'PCI-6208'\" 768 '[0 1]' '[1 2]' 1 1 []", 0,
     holding({"   7            9  numDialogParamsExpected: parameters expected"}),
     only({"velqo-host: warning: velqoao expects 9 dialog parameters, 8 given"})},
    // A model's name is its file's without the last extension only.
    {"model_name_with_dots",
     "simulate --json --steps 1 --rtw @RTW@ @DIR@/two.boards.model",
     0,
     holding({"  \"model\": \"two.boards\","}),
     only({}),
     {{"two.boards.model", textModel("PCI-6208")}}},
    // A rule broken during a command-line call: status 3, the breach named.
    {"call_double_free", "--module @BREAKER@ call [] [] [] 0 0.01 \"'doublefree'\"", 3, only({}),
     holding({startOf("velqo-host: memory contract breach: mxFree: block 0x")})},
    {"call_host_array_destroyed", "--module @BREAKER@ call [] [] [] 0 0.01 \"'destroyarg'\"", 3,
     only({}), holding({startOf("velqo-host: memory contract breach: mxDestroyArray: array 0x")})},
    {"call_bad_flag", "call [] [] [] 1", 1, only({}),
     only({"velqo-host: Invalid flag passed to MEX level2 S-function \"velqoao\""})},
    {"call_too_few_arguments", "call [] [] 0", 1, only({}),
     only({"velqo-host: MEX level2 S-function \"velqoao\" must be called with at least 4 right "
           "hand arguments"})},
};

class VelqoHostRun : public ::testing::TestWithParam<RunCase> {};

// The checks here are EXPECTs, so a wrong status still shows which lines differ. Rules that hold
// for the whole table, about records and JSON, stand here and not in the rows.
TEST_P(VelqoHostRun, GivesItsStatusAndTheLinesThatMatter) {
    const RunCase& c = GetParam();
    const Ran ran = runVelqoHost(c.arguments, c.files);
    SCOPED_TRACE(ran.shown);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    expectLines(ran.out, c.out, "stdout");
    expectLines(ran.err, c.err, "stderr");
    // A `holding` list can say what is there but not what is absent; this is the other half.
    for (const std::string& text : c.notInOut) {
        EXPECT_EQ(ran.out.find(text), std::string::npos) << text << " in:\n" << ran.out;
    }
    // Applies to all failing rows, though it can only bite where the row passes --rtw @RTW@. A
    // successful row is not asked for a record, since most do not request one.
    if (c.status != 0) {
        EXPECT_FALSE(ran.recordWritten) << "a record after a failed run";
    }
    // The JSON report is one object and says the status the process ends with.
    const std::vector<std::string> words = velqotest::shellWords(c.arguments);
    // Looks for --json as a word of its own, after the same split the run uses, so a mention
    // inside a quoted argument does not count.
    if (std::find(words.begin(), words.end(), "--json") != words.end()) {
        // The last argument turns exceptions off: bad JSON gives a discarded value, and the next
        // line fails with the output shown. Text before or after the object is bad JSON as well,
        // so a trace line on standard output would be caught here.
        const auto report = nlohmann::json::parse(ran.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << ran.out;
        EXPECT_EQ(report["exitStatus"], c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VelqoHostRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.label); });

// --- The JSON report's values

nlohmann::json jsonReport(const Ran& ran) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. On bad JSON the failure is noted and the caller gets a discarded value.
    const auto report = nlohmann::json::parse(ran.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << ran.out;
    return report;
}

// JSON has no NaN or infinities: such reals are the texts "NaN", "Inf", "-Inf".
TEST(VelqoHostJson, NonFiniteRealsAreTexts) {
    const std::string model = "[block AO]\nSampleTime = 0.01\nDrvName = 'PCI-6208'\n"
                              "DrvAddress = 768\nDrvOptions = [NaN -Inf]\nChannels = [1 2]\n"
                              "RangeMode = 1\nVoltRange = 1\nInitialValue = [NaN Inf]\n"
                              "FinalValue = -Inf\n";
    // The declared offset is reported as declared, though the host refuses it.
    std::string refused = model;
    // The first "0.01" in the model is SampleTime's, and 4 is its length; the line becomes
    // "SampleTime = [0.01 Inf]", an infinite offset.
    refused.replace(refused.find("0.01"), 4, "[0.01 Inf]");
    const Ran declared =
        runVelqoHost("simulate --json --steps 1 @DIR@/m.model", {{"m.model", refused}});
    // The run fails, yet the report is still complete enough to read the offset from.
    EXPECT_EQ(declared.status, 1) << declared.err;
    EXPECT_EQ(jsonReport(declared)["blocks"][0]["declared"]["offset"], "Inf");
    // The model as first written, with its finite sample time, succeeds: NaN and infinities among
    // the parameter values are no error.
    const Ran ran = runVelqoHost("simulate --json --steps 1 @DIR@/m.model", {{"m.model", model}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const nlohmann::json report = jsonReport(ran);
    const nlohmann::json& block = report["blocks"][0];
    // Positions count from 0: 3 holds the model's InitialValue and 4 its FinalValue, while entry 2
    // of codeGeneration holds DrvOptions. The scalar -Inf comes back as an array of one.
    const nlohmann::json& parameters = block["runtimeParameters"][0]["parameters"];
    EXPECT_EQ(parameters[3]["values"], nlohmann::json::parse(R"(["NaN", "Inf"])"));
    EXPECT_EQ(parameters[4]["values"], nlohmann::json::parse(R"(["-Inf"])"));
    EXPECT_EQ(block["codeGeneration"][2]["value"], nlohmann::json::parse(R"(["NaN", "-Inf"])"));
}

TEST(VelqoHostJson, SizesVectorIsPartOfTheDeclaration) {
    const Ran ran = runVelqoHost("simulate --json --sizes --steps 1 examples/two-boards.model");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const nlohmann::json sizes = jsonReport(ran)["blocks"][1]["declared"]["sizes"];
    // Stops the test before the indexing below if the vector is shorter. The positions are those
    // of the text report, where 7, 19 and 23 carry the same meaning in the kRuns rows.
    ASSERT_EQ(sizes.size(), 38u) << sizes;
    EXPECT_EQ(sizes[3], 1);
    EXPECT_EQ(sizes[7], 9);
    EXPECT_EQ(sizes[19], 5200229);
    EXPECT_EQ(sizes[23], 0x301A);
}

TEST(VelqoHostJson, AFailingBlockReportsWhereAndWhy) {
    // The same model as the range_change_out_of_bounds row, here to show that the JSON report
    // carries the step, flag and message which the text report spreads over its lines.
    const Ran ran = runVelqoHost("simulate --json examples/range-change-out-of-bounds.model");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "velqo-host: examples/range-change-out-of-bounds.model:16: block \"AO\" (line "
              "6), VoltRange: Analog Output signal range index must be between 1 and 4 "
              "for board \"PCI-6208\"\n" +
                  std::string(kBlockError) + "\n");
    const nlohmann::json report = jsonReport(ran);
    // Objects compare equal whatever the order of their keys, but an extra or missing key fails.
    // In the raw string \" reaches the JSON parser as written and becomes a plain quote there.
    EXPECT_EQ(report["blocks"][0]["error"],
              nlohmann::json::parse(R"({"flag": 112, "method": "mdlCheckParameters", "step": 50,
                  "message": "Analog Output signal range index must be between 1 and 4 for board \"PCI-6208\""})"));
    EXPECT_EQ(report["blocks"][0]["changes"][0]["outcome"], "failed");
    EXPECT_EQ(report["blockErrors"], 1);
    EXPECT_EQ(report["exitStatus"], 1);
}

TEST(VelqoHostJson, BreachesAreListedPerBlock) {
    // The breaking module under --json: the breach has to appear in the block's own list, and the
    // report's status has to match the process's 3.
    const Ran ran = runVelqoHost("--module @BREAKER@ simulate --json @DIR@/m.model",
                                 {{"m.model", textModel("doublefree")}});
    EXPECT_EQ(ran.status, 3);
    const nlohmann::json report = jsonReport(ran);
    const nlohmann::json& breaches = report["blocks"][0]["memoryBreaches"];
    // An ASSERT, so that breaches[0] exists below; it also makes sure one double free is reported
    // once.
    ASSERT_EQ(breaches.size(), 1u) << breaches;
    // The address after "0x" changes from run to run, so the beginning alone is compared.
    EXPECT_EQ(breaches[0].get<std::string>().rfind("mxFree: block 0x", 0), 0u) << breaches;
    EXPECT_EQ(report["exitStatus"], 3);
}

} // namespace
