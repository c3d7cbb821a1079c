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

namespace {

struct CliCase {
    const char* name;        // the golden file tests/golden/<name>.txt
    const char* environment; // assignments put before the command, may be empty
    const char* arguments;   // as typed at a shell prompt
    int exitStatus;
};

const CliCase kCases[] = {
    {"call-pci-6208", "", "call @examples/pci-6208.args", 0},
    {"call-four-args", "", "call [] [] [] 0", 0},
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
    {"call-missing-module", "", "--module tests/data/no-such.mexa64 call [] [] [] 0", 1},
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
    text << in.rdbuf();
    return text.str();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A case whose text is the platform's own (a loader's message) may have a
// golden file of its own for Windows, <name>.win32.txt.
std::string goldenFile(const std::string& name) {
    std::string base = std::string(VELQO_SOURCE_DIR) + "/tests/golden/" + name;
#if defined(_WIN32)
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
    std::vector<std::string> environment = velqotest::shellWords(c.environment);
    int exitStatus =
        velqotest::runProgram(VELQO_HOST_EXE, velqotest::shellWords(c.arguments), VELQO_SOURCE_DIR,
                              environment, {"VELQO_BOARDS"}, out, err);
    std::string shown = std::string("$ ") + c.environment + (*c.environment ? " " : "") +
                        "velqo-host " + c.arguments;
    ASSERT_GE(exitStatus, 0) << "could not run " << shown;
    std::string actual = shown + "\n--- exit status " + std::to_string(exitStatus) +
                         "\n--- stdout\n" + readOutput(out) + "--- stderr\n" + readOutput(err);
    velqotest::removeFolder(folder);

    std::string golden = goldenFile(c.name);
    const char* update = std::getenv("VELQO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
    }
    EXPECT_EQ(exitStatus, c.exitStatus) << actual;
    std::ifstream probe(golden);
    ASSERT_TRUE(probe.good()) << "no " << golden << "; run with VELQO_UPDATE_GOLDEN=1 to write it";
    EXPECT_EQ(actual, readFile(golden))
        << "rewrite with VELQO_UPDATE_GOLDEN=1 if the change is meant";
}

std::string caseName(const ::testing::TestParamInfo<CliCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Golden, VelqoHost, ::testing::ValuesIn(kCases), caseName);

} // namespace
