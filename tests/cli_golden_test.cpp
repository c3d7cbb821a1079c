// velqo-host as a user runs it, from the source directory, against expected
// output in tests/golden/. VELQO_UPDATE_GOLDEN=1 rewrites the expected files.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using velqotest::readFile;

namespace {

// Runs the velqo-host program once for each table row, with both output streams sent to files in a
// scratch folder, and compares one assembled text with a golden file. That text holds the command
// line, the exit status, stdout, stderr and, where asked for, the written record. The row's name
// picks the golden file and also becomes the test's name. Everything must be read into memory
// before the folder is removed, and an update rewrites the golden file before the comparison reads
// it. A separate test checks the message for a library without an entry point piece by piece, with
// no golden file.
struct CliCase {
    const char* name;        // the golden file tests/golden/<name>.txt
    // Must not be null: the test reads its first character to decide whether a space follows it in
    // the shown command line.
    const char* environment; // assignments put before the command, may be empty
    const char* arguments;   // as typed at a shell prompt
    // Checked on its own besides being part of the golden text, so rewriting the golden files
    // cannot hide a changed status.
    int exitStatus;
};

// Names must stay unique even after dashes turn into underscores, since they become test names.
// The status can depend on the subcommand: a missing module is expected to give 1 under call but 2
// under simulate.
const CliCase kCases[] = {
    {"call-pci-6208", "", "call @examples/pci-6208.args", 0},
    {"call-four-args", "", "call [] [] [] 0", 0},
    {"call-eight-dialog-params", "",
     "call [] [] [] 0 0.01 \"'PCI-6208'\" 768 '[0 1]' '[1 2]' 1 1 []", 0},
    {"call-bad-flag", "", "call [] [] [] 1", 1},
    {"call-too-few-args", "", "call [] [] 0", 1},
    {"call-bad-literal", "", "call [] [] [] 0 0.01 \"'PCI-6208'\" 768 '[0 1]' '[1 2; 3]' 1 1 [] 0",
     2},
    {"call-bad-literal-in-file", "", "call @tests/data/bad-literal.args", 2},
    {"call-missing-args-file", "", "call [] @examples/no-such.args", 2},
    {"boards", "", "boards", 0},
    {"boards-bad-range", "", "--boards tests/data/bad-boards.json boards", 2},
    {"boards-broken-json", "", "--boards=tests/data/broken-boards.json boards", 2},
    {"boards-from-environment", "VELQO_BOARDS=tests/data/bad-boards.json", "boards", 2},
    {"boards-option-beats-environment", "VELQO_BOARDS=tests/data/no-such.json",
     "--boards tests/data/broken-boards.json boards", 2},
    {"no-subcommand", "", "", 2},
    {"run-pci-6208", "", "run examples/pci-6208.json", 0},
    {"run-bad-channel", "", "run examples/bad-channel.json", 1},
    {"run-pc104-bad-range", "", "run examples/pc104-bad-range.json", 1},
    {"run-missing-model", "", "run examples/no-such.json", 2},
    {"run-bad-literal", "", "run tests/data/bad-literal-model.json", 2},
    {"run-incomplete-model", "", "run tests/data/incomplete-model.json", 2},
    {"run-overflow-model", "", "run tests/data/overflow-model.json", 2},
    {"run-control-bytes", "", "run tests/data/control-bytes-model.json", 1},
    {"call-missing-module", "", "--module tests/data/no-such.mexa64 call [] [] [] 0", 1},
    {"simulate-two-boards", "", "simulate examples/two-boards.model", 0},
    {"simulate-rtw", "", "simulate --steps 3 --rtw @RTW@ examples/two-boards.model", 0},
    {"simulate-no-board", "", "simulate examples/no-board.model", 1},
    {"simulate-unknown-board", "", "simulate examples/unknown-board.model", 1},
    {"simulate-channel-beyond-board", "", "simulate --sizes examples/channel-beyond-board.model",
     1},
    {"simulate-signal-mode-out-of-bounds", "", "simulate examples/signal-mode-out-of-bounds.model",
     1},
    {"simulate-range-out-of-bounds", "", "simulate examples/range-out-of-bounds.model", 1},
    {"simulate-range-change-json", "", "simulate --json examples/range-change-out-of-bounds.model",
     1},
    {"simulate-initial-value-trace", "", "simulate --trace examples/initial-value-length.model", 1},
    {"simulate-rtw-after-error", "", "simulate --rtw @RTW@ examples/no-board.model", 1},
    {"simulate-long-value", "", "simulate --steps 1 tests/data/long-value.model", 1},
    {"simulate-missing-model", "", "simulate examples/no-such.model", 2},
    {"simulate-folder", "", "simulate examples", 2},
    {"simulate-bad-literal", "", "simulate tests/data/bad-literal.model", 2},
    {"simulate-unknown-parameter", "", "simulate tests/data/unknown-parameter.model", 2},
    {"simulate-missing-parameter", "", "simulate tests/data/missing-parameter.model", 2},
    {"simulate-duplicate-block", "", "simulate tests/data/duplicate-block.model", 2},
    {"simulate-missing-module", "",
     "--module tests/data/no-such.mexa64 simulate examples/two-boards.model", 2},
    {"simulate-not-a-module", "",
     "--module tests/data/not-a-module.mexa64 simulate examples/two-boards.model", 2},
    {"simulate-missing-boards", "",
     "--boards tests/data/no-such.json simulate "
     "examples/two-boards.model",
     2},
    {"simulate-bad-steps", "", "simulate --steps -1 examples/two-boards.model", 2},
    {"simulate-options-after-command", "",
     "simulate examples/two-boards.model --boards tests/data/no-such.json", 2},
};

// Names the case in test listings instead of its bytes.
void PrintTo(const CliCase& c, std::ostream* out) {
    *out << c.name;
}

// Output is text: read back with the platform's line ends undone, as the
// golden files have none but line feeds.
std::string readOutput(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    // An empty file, or one that could not be opened, gives an empty string: nothing is inserted
    // and only the fail bit of the string stream is set.
    text << in.rdbuf();
    return text.str();
}

// A case whose text is the platform's own (a loader's message) may have a
// golden file of its own for Windows, <name>.win32.txt.
std::string goldenFile(const std::string& name) {
    std::string base = std::string(VELQO_SOURCE_DIR) + "/tests/golden/" + name;
#if defined(_WIN32)
    // The Windows file is picked only if it already exists, and an update follows the same choice.
    // To give a case its own Windows text, create that file first; otherwise an update on Windows
    // rewrites the common one.
    if (std::ifstream(base + ".win32.txt").good()) {
        return base + ".win32.txt";
    }
#endif
    return base + ".txt";
}

class VelqoHost : public ::testing::TestWithParam<CliCase> {};

TEST_P(VelqoHost, PrintsWhatTheGoldenFileHolds) {
    const CliCase& c = GetParam();
    std::string folder = velqotest::makeScratchFolder();
    std::string out = folder + "/out";
    std::string err = folder + "/err";
    // @RTW@ stands for a file that the command writes and the golden file shows.
    std::vector<std::string> arguments = velqotest::shellWords(c.arguments);
    // Stays empty when the case has no @RTW@ argument, and that later decides whether a record
    // section is added.
    std::string rtw;
    for (std::string& argument : arguments) {
        // Only a whole word is replaced. The row's own text is left as it is, so the command line
        // shown in the golden file keeps the placeholder.
        if (argument == "@RTW@") {
            rtw = folder + "/record.rtw";
            argument = rtw;
        }
    }
    std::vector<std::string> environment = velqotest::shellWords(c.environment);
    int exitStatus = velqotest::runProgram(VELQO_HOST_EXE, arguments, VELQO_SOURCE_DIR, environment,
                                           {"VELQO_BOARDS"}, out, err);
    // For boards-from-environment this gives "$ VELQO_BOARDS=tests/data/bad-boards.json velqo-host
    // boards". For no-subcommand the line ends in a space after velqo-host, which an editor that
    // strips trailing blanks would remove from the golden file.
    std::string shown = std::string("$ ") + c.environment + (*c.environment ? " " : "") +
                        "velqo-host " + c.arguments;
    // A negative status means the program did not run, so there is no output worth comparing.
    ASSERT_GE(exitStatus, 0) << "could not run " << shown;
    // No line feed is added after stdout: if the program's last line lacks one, the stderr heading
    // continues that line and the comparison shows it.
    std::string actual = shown + "\n--- exit status " + std::to_string(exitStatus) +
                         "\n--- stdout\n" + readOutput(out) + "--- stderr\n" + readOutput(err);
    if (!rtw.empty()) {
        // Opened only to learn whether the command wrote the file; its contents come through
        // readOutput like the other texts.
        std::ifstream written(rtw, std::ios::binary);
        actual +=
            written ? "--- @RTW@\n" + readOutput(rtw) : std::string("--- @RTW@ not written\n");
        // The program may print the record's path, which lies in the scratch folder and so cannot
        // stand in a golden file. The loop ends because the replacement does not contain the path.
        for (std::size_t at; (at = actual.find(rtw)) != std::string::npos;) {
            actual.replace(at, rtw.size(), "@RTW@");
        }
    }
    velqotest::removeFolder(folder);

    std::string golden = goldenFile(c.name);
    const char* update = std::getenv("VELQO_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites files; 0 or an empty value leaves them alone.
    if (update != nullptr && std::string(update) == "1") {
        // The temporary stream is closed at the end of this statement, so the comparison below
        // reads the complete file. Binary mode keeps the line feeds as they are.
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
    }
    EXPECT_EQ(exitStatus, c.exitStatus) << actual;
    std::ifstream probe(golden);
    ASSERT_TRUE(probe.good()) << "no " << golden << "; run with VELQO_UPDATE_GOLDEN=1 to write it";
    EXPECT_EQ(actual, readFile(golden))
        << "rewrite with VELQO_UPDATE_GOLDEN=1 if the change is meant";
}

// The module's host calls resolve into the services library, which therefore
// lacks mexFunction: a library a user may well name by mistake.
TEST(VelqoHostModule, LibraryWithoutEntryPointIsAnInputError) {
    std::string folder = velqotest::makeScratchFolder();
    int exitStatus = velqotest::runProgram(
        VELQO_HOST_EXE,
        {"--module", VELQOMX_LIBRARY, "simulate",
         std::string(VELQO_SOURCE_DIR) + "/examples/two-boards.model"},
        VELQO_SOURCE_DIR, {}, {"VELQO_BOARDS"}, folder + "/out", folder + "/err");
    std::string err = readOutput(folder + "/err");
    velqotest::removeFolder(folder);
    EXPECT_EQ(exitStatus, 2);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(err.rfind("velqo-host: module '", 0), 0u) << err;
    EXPECT_NE(err.find("has no mexFunction"), std::string::npos) << err;
    // The first line feed must be the last character. An empty text would pass here, with npos on
    // both sides, but fails the checks above.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// GoogleTest accepts only letters, digits and underscores in a test name, so "call-pci-6208"
// becomes "call_pci_6208".
std::string caseName(const ::testing::TestParamInfo<CliCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Golden, VelqoHost, ::testing::ValuesIn(kCases), caseName);

} // namespace
