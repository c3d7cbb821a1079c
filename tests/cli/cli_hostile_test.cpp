// velqo-host given hostile files and options: endless devices, read errors,
// inputs as the output, options twice, empty names, unwritable output. Each is
// refused or reported with its status and one line on standard error, and the
// old record in the folder is left as it was, with no temporary beside it.
#if !defined(_WIN32)

#include "tests/child_process.h"
#include "tests/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using velqotest::readFile;

namespace {

namespace fs = std::filesystem;

const std::string kOldRecord = "old record\n";

struct File {
    const char* name; // in the case's folder; ending in '/' a folder
    std::string text; // its contents
    const char* link; // when set, a hard link to this file of the folder instead
};

struct Hostile {
    const char* label;
    std::vector<File> files;
    std::string arguments; // shell words; a leading NAME=VALUE goes into the environment;
                           // @LF@ stands for a line feed
    int status;
    std::string message; // part of the one line on standard error
    bool report = false; // the run took place: its report is on standard output
};

void PrintTo(const Hostile& c, std::ostream* out) {
    *out << c.label;
}

const Hostile kCases[] = {
    // Options.
    {"rtw_empty",
     {},
     "simulate --rtw '' m.model",
     2,
     "--rtw: expected a file for the record, not an empty text"},
    {"boards_empty",
     {},
     "--boards '' boards",
     2,
     "--boards: expected a board database file, not an empty text"},
    {"boards_empty_after_command",
     {},
     "simulate m.model --boards ''",
     2,
     "--boards: expected a board database file"},
    {"module_empty", {}, "--module '' simulate m.model", 2, "--module: expected a module file"},
    {"steps_twice", {}, "simulate --steps 3 --steps 4 m.model", 2, "--steps given more than once"},
    {"flag_twice", {}, "simulate --json --json m.model", 2, "--json given more than once"},
    {"rtw_twice",
     {},
     "simulate --rtw old.rtw --rtw old.rtw m.model",
     2,
     "--rtw given more than once"},
    {"boards_before_and_after_command",
     {{"b.json", "{\"boards\": []}", nullptr}},
     "--boards b.json simulate m.model --boards b.json",
     2,
     "--boards given more than once"},
    {"max_input_size_not_a_size",
     {},
     "--max-input-size lots boards",
     2,
     "--max-input-size: a number of bytes such as 1048576, 512K, 256M or 2G, not \"lots\""},
    {"max_input_from_environment_not_a_size",
     {},
     "VELQO_MAX_INPUT=lots boards",
     2,
     "VELQO_MAX_INPUT: expected a number of bytes"},
    // Inputs that never end, fail to read or are too large.
    {"model_endless",
     {},
     "simulate /dev/zero",
     2,
     "/dev/zero: cannot read the model: it holds more than 256 MiB, the input size limit "
     "(raise it with --max-input-size or VELQO_MAX_INPUT)"},
    {"json_model_nested_deep",
     {{"m.json", "{\"blocks\": " + std::string(50000, '[') + std::string(50000, ']') + "}",
       nullptr}},
     "simulate m.json",
     2,
     "m.json:1: column 75: malformed JSON: nested deeper than 64 levels"},
    {"boards_endless",
     {},
     "--boards /dev/zero boards",
     2,
     "/dev/zero: cannot read the board database: it holds more than 256 MiB"},
    {"boards_from_environment_endless",
     {},
     "VELQO_BOARDS=/dev/zero simulate m.model",
     2,
     "/dev/zero: cannot read the board database: it holds more than 256 MiB"},
    {"arguments_endless",
     {},
     "call @/dev/zero",
     2,
     "cannot read arguments from /dev/zero: it holds more than 256 MiB"},
#if defined(__linux__)
    {"model_read_error",
     {},
     "simulate /proc/self/mem",
     2,
     "/proc/self/mem: cannot read the model: Input/output error"},
#endif
    {"model_over_the_limit",
     {},
     "--max-input-size 512 simulate m.model",
     2,
     "m.model: cannot read the model: it holds more than 512 bytes"},
    {"model_over_a_limit_from_environment",
     {},
     "VELQO_MAX_INPUT=900 simulate m.model",
     2,
     "m.model: cannot read the model: it holds more than 900 bytes"},
    // The record's file.
    {"rtw_is_the_model",
     {},
     "simulate --rtw m.model m.model",
     2,
     "cannot write the code-generation record m.model: it is the model m.model (the same file)"},
    {"rtw_is_a_hard_link_of_the_model",
     {{"hard.rtw", "", "m.model"}},
     "simulate --rtw hard.rtw m.model",
     2,
     "cannot write the code-generation record hard.rtw: it is the model m.model"},
    {"rtw_is_the_board_database",
     {{"b.json", "{\"boards\": []}", nullptr}},
     "--boards b.json simulate --rtw b.json m.model",
     2,
     "cannot write the code-generation record b.json: it is the board database b.json"},
    {"rtw_is_the_module",
     {{"x.mexa64", "not loaded before the check", nullptr}},
     "--module x.mexa64 simulate --rtw x.mexa64 m.model",
     2,
     "cannot write the code-generation record x.mexa64: it is the module x.mexa64"},
    {"rtw_is_a_folder",
     {{"sub/", "", nullptr}},
     "simulate --rtw sub m.model",
     2,
     "cannot write the code-generation record sub: it is a folder"},
    {"rtw_in_a_missing_folder",
     {},
     "simulate --rtw none/x.rtw m.model",
     2,
     "cannot write the code-generation record none/x.rtw: its folder none does not exist"},
    {"rtw_under_a_file",
     {},
     "simulate --rtw m.model/x.rtw m.model",
     2,
     "cannot write the code-generation record m.model/x.rtw: Not a directory"},
    {"rtw_on_a_full_device",
     {},
     "simulate --steps 3 --rtw /dev/full m.model",
     2,
     "cannot write the code-generation record /dev/full: No space left on device",
     true},
    // The outputs file and the picture are checked as the record is.
    {"outputs_empty",
     {},
     "simulate --outputs '' m.model",
     2,
     "--outputs: expected a file for the outputs, not an empty text"},
    {"plot_twice",
     {},
     "simulate --plot a.svg --plot b.svg m.model",
     2,
     "--plot given more than once"},
    {"outputs_is_the_model",
     {},
     "simulate --outputs m.model m.model",
     2,
     "cannot write the outputs file m.model: it is the model m.model (the same file)"},
    {"plot_is_the_outputs_file",
     {},
     "simulate --outputs o.csv --plot ./o.csv m.model",
     2,
     "cannot write the picture ./o.csv: it is also the outputs file"},
    {"plot_is_a_hard_link_of_the_outputs_file",
     {{"o.csv", "old outputs", nullptr}, {"p.svg", "", "o.csv"}},
     "simulate --outputs o.csv --plot p.svg m.model",
     2,
     "cannot write the picture p.svg: it is also the outputs file"},
    {"outputs_is_the_record",
     {},
     "simulate --rtw x --outputs x m.model",
     2,
     "cannot write the outputs file x: it is also the code-generation record"},
    {"outputs_is_an_input_signals_file",
     {{"s.model",
       "[block A]\nSampleTime = 0.001\nDrvName = 'PCI-6208'\nDrvAddress = 768\n"
       "DrvOptions = []\nChannels = 1\nRangeMode = 1\nVoltRange = 1\n"
       "InitialValue = []\nFinalValue = 0\ninput = csv('s.csv', 2)\n",
       nullptr},
      {"s.csv", "0,1\n", nullptr}},
     "simulate --outputs s.csv s.model",
     2,
     "cannot write the outputs file s.csv: it is an input signal's file"},
    {"plot_in_a_missing_folder",
     {},
     "simulate --plot none/p.svg m.model",
     2,
     "cannot write the picture none/p.svg: its folder none does not exist"},
    {"outputs_on_a_full_device",
     {},
     "simulate --steps 3 --outputs /dev/full m.model",
     2,
     "cannot write the outputs file /dev/full: No space left on device",
     true},
    {"plot_on_a_full_device",
     {},
     "simulate --steps 3 --plot /dev/full m.model",
     2,
     "cannot write the picture /dev/full: No space left on device",
     true},
    // Names with control bytes stay on their one line.
    {"file_name_with_a_line_feed",
     {},
     "simulate 'no@LF@such.model'",
     2,
     "no\\nsuch.model: cannot read the model: No such file or directory"},
    {"board_key_with_nul_and_line_feed",
     {{"b.json", "{\"boards\": [{\"name\": \"A\", \"k\\u0000\\nx\": 1}]}", nullptr}},
     "--boards b.json boards",
     2,
     "boards[0] (A) k\\x00\\nx: 'k\\x00\\nx' cannot name a field"},
    {"model_parameter_with_an_escape",
     {{"e.model", "[block A]\nSample\x1B[2JTime\x01 = 1\n", nullptr}},
     "simulate e.model",
     2,
     "e.model:2: expected a parameter name before '=', not \"Sample\\x1B[2JTime\\x01\""},
    {"json_model_with_a_nul",
     {{"n.json", std::string("{\"blocks\": []}\n\0{\"not\": \"read\"}", 30), nullptr}},
     "simulate n.json",
     2,
     "n.json:2: column 1: a NUL byte: JSON text holds none"},
    {"board_name_with_a_line_feed",
     {{"b.json", "{\"boards\": [{\"name\": \"A\\nB\"}]}", nullptr}},
     "--boards b.json boards",
     2,
     "boards[0] (A\\nB) name: a board name holds no control characters"},
};

// A folder with the old record, a model and what the case adds.
fs::path caseFolder(const std::vector<File>& files) {
    const fs::path dir = velqotest::makeScratchFolder();
    std::ofstream(dir / "old.rtw", std::ios::binary) << kOldRecord;
    fs::copy_file(fs::path(VELQO_SOURCE_DIR) / "examples/two-boards.model", dir / "m.model");
    for (const File& file : files) {
        const std::string name = file.name;
        if (name.back() == '/') {
            fs::create_directories(dir / name);
        } else if (file.link != nullptr) {
            fs::create_hard_link(dir / file.link, dir / name);
        } else {
            std::ofstream(dir / name, std::ios::binary) << file.text;
        }
    }
    return dir;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome runIn(const fs::path& dir, std::vector<std::string> arguments,
              std::vector<std::string> environment = {}, std::uint64_t addressSpace = 0) {
    const fs::path outputs = velqotest::makeScratchFolder();
    const int out = open((outputs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    velqotest::ChildSetup setup;
    setup.arguments = std::move(arguments);
    setup.folder = dir.string();
    setup.environment = std::move(environment);
    setup.out = out;
    setup.err = err;
    setup.addressSpace = addressSpace;
    const int status = velqotest::finishChild(velqotest::startVelqoHost(setup));
    close(out);
    close(err);
    Outcome outcome{status, readFile(outputs / "out"), readFile(outputs / "err")};
    velqotest::removeFolder(outputs);
    return outcome;
}

void expectOneLine(const std::string& err, const std::string& message) {
    EXPECT_EQ(err.rfind("velqo-host: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
}

class VelqoHostHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(VelqoHostHostile, IsRefusedAndLeavesTheOldRecord) {
    const Hostile& c = GetParam();
    const fs::path dir = caseFolder(c.files);
    const std::vector<std::string> before = velqotest::folderEntries(dir);
    std::vector<std::string> arguments = velqotest::shellWords(c.arguments);
    std::vector<std::string> environment;
    if (!arguments.empty() && arguments[0].find('=') != std::string::npos) {
        environment.push_back(arguments[0]);
        arguments.erase(arguments.begin());
    }
    for (std::string& argument : arguments) {
        for (std::size_t at; (at = argument.find("@LF@")) != std::string::npos;) {
            argument.replace(at, 4, "\n");
        }
    }
    const Outcome outcome = runIn(dir, arguments, environment);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    expectOneLine(outcome.err, c.message);
    if (c.report) {
        EXPECT_NE(outcome.out.find("block errors"), std::string::npos) << outcome.out;
    } else {
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(readFile(dir / "old.rtw"), kOldRecord);
    EXPECT_EQ(readFile(dir / "m.model"),
              readFile(fs::path(VELQO_SOURCE_DIR) / "examples/two-boards.model"));
    EXPECT_EQ(velqotest::folderEntries(dir), before);
    velqotest::removeFolder(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, VelqoHostHostile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Output that cannot be written

class VelqoHostOutput : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = caseFolder({}); }
    void TearDown() override { velqotest::removeFolder(dir_); }
    Outcome runWithOutput(int out, const std::vector<std::string>& arguments) {
        const fs::path outputs = velqotest::makeScratchFolder();
        const int err = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        velqotest::ChildSetup setup;
        setup.arguments = arguments;
        setup.folder = dir_.string();
        setup.out = out;
        setup.err = err;
        const int status = velqotest::finishChild(velqotest::startVelqoHost(setup));
        close(err);
        Outcome outcome{status, "", readFile(outputs / "err")};
        velqotest::removeFolder(outputs);
        return outcome;
    }
    fs::path dir_;
};

// The program and the stand-in library it runs on are inputs of the run too:
// written over, they would take the next run with them. Also through a link.
TEST_F(VelqoHostOutput, NeitherTheProgramNorItsLibraryIsWrittenOver) {
    fs::create_symlink(VELQO_HOST_EXE, dir_ / "self");
    const struct {
        std::string file;
        const char* role;
    } cases[] = {
        {VELQO_HOST_EXE, "it is velqo-host itself "},
        {"self", "it is velqo-host itself "},
        {VELQOMX_LIBRARY, "it is the stand-in library "},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--outputs", "--plot"}) {
            SCOPED_TRACE(c.file + " as " + option);
            const fs::path file = fs::absolute(dir_ / c.file);
            const auto size = fs::file_size(file);
            const auto time = fs::last_write_time(file);
            const Outcome outcome =
                runIn(dir_, {"simulate", "--steps", "1", option, c.file, "m.model"});
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.out, "");
            expectOneLine(outcome.err, c.role);
            EXPECT_EQ(fs::file_size(file), size);
            EXPECT_EQ(fs::last_write_time(file), time);
        }
    }
}

TEST_F(VelqoHostOutput, AReportToAFullDeviceIsAnError) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    for (const char* command : {"simulate", "boards"}) {
        std::vector<std::string> arguments = {command};
        if (std::string(command) == "simulate") {
            arguments.push_back("m.model");
        }
        const Outcome outcome = runWithOutput(full, arguments);
        EXPECT_EQ(outcome.status, 2) << command;
        expectOneLine(outcome.err, "cannot write to standard output: No space left on device");
    }
    close(full);
}

TEST_F(VelqoHostOutput, AClosedStandardOutputIsAnErrorAndTakesNoFileItsPlace) {
    const Outcome outcome = runWithOutput(
        velqotest::kClosed, {"simulate", "--steps", "3", "--rtw", "new.rtw", "m.model"});
    EXPECT_EQ(outcome.status, 2);
    expectOneLine(outcome.err, "cannot write to standard output: Bad file descriptor");
    // The record went to its file, not to descriptor 1.
    EXPECT_EQ(readFile(dir_ / "new.rtw").rfind("# code-generation record of model m", 0), 0u);
}

// Also in the middle of a long trace: the run stops there, writes no file,
// and does not call the closed pipe a signal.
TEST_F(VelqoHostOutput, APipeWithoutAReaderEndsQuietly) {
    const std::vector<std::vector<std::string>> runs = {
        {"simulate", "--trace", "--steps", "100000000000", "--rtw", "old.rtw", "--outputs", "o.csv",
         "--max-output-size", "16384G", "m.model"},
        {"simulate", "--steps", "3", "--rtw", "old.rtw", "m.model"}};
    for (const std::vector<std::string>& arguments : runs) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        const Outcome outcome = runWithOutput(ends[1], arguments);
        close(ends[1]);
        EXPECT_EQ(outcome.status, 141);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(velqotest::folderEntries(dir_), (std::vector<std::string>{"m.model", "old.rtw"}));
    }
}

// The outcome is known before the report is printed: the JSON says the status
// the process ends with.
TEST_F(VelqoHostOutput, JsonSaysTheStatusOfAnUnwritableRecord) {
    const Outcome outcome =
        runIn(dir_, {"simulate", "--json", "--steps", "3", "--rtw", "/dev/full", "m.model"});
    EXPECT_EQ(outcome.status, 2);
    expectOneLine(outcome.err, "cannot write the code-generation record /dev/full");
    const auto report = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(report["exitStatus"], 2);
    EXPECT_EQ(report["interruptedAt"], nullptr);
}

// SIGINT right after the temporary is complete, before the rename (a test
// hook raises it there): the old record stays, no temporary is left.
TEST_F(VelqoHostOutput, ASignalBetweenTemporaryAndRenameKeepsTheOldRecord) {
    for (const auto& [which, status] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
        const Outcome outcome =
            runIn(dir_, {"simulate", "--steps", "3", "--rtw", "old.rtw", "m.model"},
                  {std::string("VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME=") + which});
        EXPECT_EQ(outcome.status, status);
        expectOneLine(outcome.err, std::string("interrupted by SIG") + which +
                                       " at 0.035 s; old.rtw not written");
        // After the last step: at the moment after it, Test rig's 0.005 + 3 x 0.01 s.
        EXPECT_NE(outcome.out.find("interrupted at 0.035 s by SIG"), std::string::npos);
        EXPECT_EQ(readFile(dir_ / "old.rtw"), kOldRecord);
        EXPECT_EQ(velqotest::folderEntries(dir_), (std::vector<std::string>{"m.model", "old.rtw"}));
    }
    // The outputs file, written as the run went, and the picture go the same way.
    const Outcome outcome = runIn(
        dir_, {"simulate", "--steps", "3", "--outputs", "o.csv", "--plot", "o.svg", "m.model"},
        {"VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME=INT"});
    EXPECT_EQ(outcome.status, 130);
    expectOneLine(outcome.err, "interrupted by SIGINT at 0.035 s; o.csv, o.svg not written");
    EXPECT_EQ(velqotest::folderEntries(dir_), (std::vector<std::string>{"m.model", "old.rtw"}));
}

// The host's memory runs out inside a module call (a test hook makes an entry
// of its books fail): status 2 and one line, as anywhere else, not a block's
// error; neither the report nor the record is written.
TEST_F(VelqoHostOutput, HostMemoryExhaustedInAModuleCallIsAnError) {
    // Entries to fail at: the first, and a later one.
    const std::vector<std::pair<std::vector<std::string>, std::vector<const char*>>> commands = {
        {{"simulate", "--steps", "3", "--rtw", "old.rtw", "m.model"}, {"1", "40"}},
        {{"call", "[]", "[]", "[]", "0", "0.01", "'PCI-6208'", "768", "[0 1]", "[1 2]", "1", "1",
          "[]", "[]"},
         {"1", "2"}},
    };
    for (const auto& [arguments, entries] : commands) {
        for (const char* ending : {"throw", "longjmp"}) {
            for (const char* at : entries) {
                const Outcome outcome = runIn(dir_, arguments,
                                              {std::string("VELQO_HOST_TEST_EXHAUST_BOOKS=") + at,
                                               std::string("VELQO_CALL_ENDING=") + ending});
                const std::string label = arguments[0] + " " + ending + " " + at;
                EXPECT_EQ(outcome.status, 2) << label;
                EXPECT_EQ(outcome.err, "velqo-host: out of memory\n") << label;
                EXPECT_EQ(outcome.out, "") << label;
                EXPECT_EQ(readFile(dir_ / "old.rtw"), kOldRecord) << label;
            }
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__) && defined(__linux__)
// What velqo-host maps once it reads its model, in bytes: the model is a
// FIFO, whose opening for writing returns once velqo-host has opened it, and
// which gives nothing until its size has been read from /proc.
std::uint64_t mappedAtStart(const fs::path& dir) {
    const fs::path fifo = dir / "wait.model";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        return 0;
    }
    velqotest::ChildSetup setup;
    setup.arguments = {"simulate", fifo.string()};
    setup.folder = dir.string();
    const velqotest::Child child = velqotest::startVelqoHost(setup);
    // Without a reader yet, the opening fails (ENXIO) instead of waiting.
    int writer = -1;
    for (int tries = 0; tries < 3000 && writer < 0; ++tries) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::uint64_t kib = 0;
    std::ifstream status("/proc/" + std::to_string(child.pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            kib = std::stoull(line.substr(7));
        }
    }
    if (writer >= 0) {
        close(writer); // lets it go on, to an empty model
    } else {
        kill(child.pid, SIGKILL);
    }
    velqotest::finishChild(child);
    fs::remove(fifo);
    return kib * 1024;
}

// Memory runs out while an endless device is read under a raised limit: an
// error with a message, not an abort. The bound on the address space is what
// the program maps at its start and some room, whatever the machine's
// libraries map. (AddressSanitizer cannot run with a bound on the address
// space.)
TEST_F(VelqoHostOutput, RunningOutOfMemoryIsAnInputError) {
    const std::uint64_t mapped = mappedAtStart(dir_);
    ASSERT_GT(mapped, 0u);
    constexpr std::uint64_t kRoom = std::uint64_t{256} << 20;
    const Outcome outcome =
        runIn(dir_, {"simulate", "/dev/zero"}, {"VELQO_MAX_INPUT=64G"}, mapped + kRoom);
    EXPECT_EQ(outcome.status, 2);
    expectOneLine(outcome.err, "velqo-host: out of memory");
}
#endif

} // namespace

#endif
