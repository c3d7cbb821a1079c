// A long simulation on a terminal: its progress line on stderr, rewritten in
// place and erased at the end; none with --quiet or off a terminal; SIGINT,
// SIGTERM and every other signal that ends a program stop it between steps
// with a report, every block cleaned up, no record written, no temporary left
// and the status 128 + the signal's number; one ignored at the start stays so.
#if !defined(_WIN32)

#include "platform/engine/tick_text.h"
#include "tests/child_process.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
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
// The outputs file's temporary in its folder during a run: on Linux it has
// no name until the run is complete.
#if defined(__linux__)
constexpr std::size_t kNamedTemporaries = 0;
#else
constexpr std::size_t kNamedTemporaries = 1;
#endif
// Days of steps, yet within the engine's time base at 10 ms (about 32 years):
// only a signal ends it.
const std::vector<std::string> kEndless = {"simulate", "--steps", "100000000000",
                                           "--rtw",    "old.rtw", "m.model"};

class LongRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "old.rtw", std::ios::binary) << kOldRecord;
        fs::copy_file(fs::path(VELQO_SOURCE_DIR) / "examples/two-boards.model", dir_ / "m.model");
    }
    void TearDown() override {
        // Neither the record nor a temporary of it: the run wrote nothing.
        EXPECT_EQ(readFile(dir_ / "old.rtw"), kOldRecord);
        EXPECT_EQ(velqotest::folderEntries(dir_), (std::vector<std::string>{"m.model", "old.rtw"}));
        velqotest::removeFolder(dir_);
    }
    velqotest::Child start(const std::vector<std::string>& arguments, bool terminal, int err = -1,
                           int out = -1) {
        velqotest::ChildSetup setup;
        setup.arguments = arguments;
        setup.folder = dir_.string();
        setup.terminal = terminal;
        setup.err = err;
        setup.out = out;
        return velqotest::startVelqoHost(setup);
    }
    fs::path dir_;
};

TEST_F(LongRun, ShowsItsProgressOnATerminalAndStopsCleanlyAtASignal) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        velqotest::Child child = start(kEndless, true);
        ASSERT_GT(child.pid, 0);
        std::string seen;
        // Two updates: the line is rewritten in place.
        const bool progress = velqotest::readTerminalUntil(child, "\rstep ", 30, seen) &&
                              velqotest::readTerminalUntil(child, "\rstep ", 30, seen);
        kill(child.pid, signal);
        velqotest::readTerminalToEnd(child, seen);
        EXPECT_EQ(velqotest::finishChild(child), status) << seen;
        ASSERT_TRUE(progress) << seen;

        const std::regex line("\rstep [0-9,]+ of 100,000,000,000, [0-9,]+ steps/s, "
                              "[0-9,]+ (d [0-9]+ h|h [0-9]+ min|min [0-9]+ s|s) left");
        EXPECT_TRUE(std::regex_search(seen, line)) << seen;
        // Erased before the report: blanks over the last line, then the report.
        const std::size_t last = seen.rfind("\rstep ");
        const std::size_t erased = seen.find("\r", last + 1);
        ASSERT_NE(erased, std::string::npos);
        const std::size_t blanks = seen.find_first_not_of(' ', erased + 1);
        ASSERT_NE(blanks, std::string::npos);
        EXPECT_GT(blanks, erased + 20) << "the line is blanked out";
        EXPECT_EQ(seen[blanks], '\r');
        EXPECT_EQ(seen.find("\rstep ", blanks), std::string::npos) << "no line after the erase";
        EXPECT_EQ(seen.compare(blanks + 1, 15, "model m (m.mode"), 0) << seen.substr(blanks);

        EXPECT_TRUE(std::regex_search(
            seen, std::regex("\ninterrupted at [0-9.]+ s by " +
                             std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             ": no code generation, every block cleaned up")))
            << seen;
        EXPECT_NE(seen.find("cleanup: done"), std::string::npos);
        EXPECT_EQ(seen.find("code-generation settings"), std::string::npos);
        EXPECT_NE(seen.find("velqo-host: interrupted by "), std::string::npos);
        EXPECT_NE(seen.find("; old.rtw not written"), std::string::npos);
    }
}

// A scale that puts the next moment more than a day away is told once, from
// the writer's side, while the loop waits for it.
TEST_F(LongRun, WarnsOnceOfAMomentMoreThanADayAway) {
    velqotest::Child child = start(
        {"simulate", "--realtime", "--realtime-scale", "1e9", "--rtw", "old.rtw", "m.model"}, true);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    const bool warned = velqotest::readTerminalUntil(child, " away on the clock", 30, seen);
    kill(child.pid, SIGTERM);
    velqotest::readTerminalToEnd(child, seen);
    EXPECT_EQ(velqotest::finishChild(child), 143) << seen;
    ASSERT_TRUE(warned) << seen;
    const std::string warning = "velqo-host: warning: the moment after 0 s lies 1e+06 s (11.6 "
                                "days) away on the clock at this --realtime-scale";
    EXPECT_NE(seen.find(warning), std::string::npos) << seen;
    EXPECT_EQ(seen.find("velqo-host: warning:", seen.find(warning) + 1), std::string::npos)
        << "once: " << seen;
}

// Off a terminal or with --quiet, no progress line; a twin on a terminal,
// started after them, shows when they have run long enough to have shown one.
TEST_F(LongRun, QuietOrOffATerminalShowsNoProgress) {
    const fs::path outputs = velqotest::makeScratchFolder();
    const int err = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open((outputs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    velqotest::Child quiet = start(
        {"simulate", "--quiet", "--steps", "100000000000", "--rtw", "old.rtw", "m.model"}, true);
    velqotest::Child plain = start(kEndless, false, err, out);
    velqotest::Child twin = start(kEndless, true);
    std::string twinSeen;
    const bool progress = velqotest::readTerminalUntil(twin, "\rstep ", 30, twinSeen) &&
                          velqotest::readTerminalUntil(twin, "\rstep ", 30, twinSeen);
    for (const velqotest::Child& child : {quiet, plain, twin}) {
        kill(child.pid, SIGINT);
    }
    std::string seen;
    velqotest::readTerminalToEnd(quiet, seen);
    velqotest::readTerminalToEnd(twin, twinSeen);
    EXPECT_EQ(velqotest::finishChild(quiet), 130) << seen;
    EXPECT_EQ(velqotest::finishChild(plain), 130);
    EXPECT_EQ(velqotest::finishChild(twin), 130) << twinSeen;
    ASSERT_TRUE(progress) << twinSeen;
    EXPECT_EQ(seen.find('\r' + std::string("step")), std::string::npos) << seen;
    EXPECT_NE(seen.find("interrupted at "), std::string::npos) << seen;

    close(err);
    close(out);
    const std::string errors = readFile(outputs / "err");
    const std::string report = readFile(outputs / "out");
    velqotest::removeFolder(outputs);
    EXPECT_TRUE(std::regex_match(
        errors,
        std::regex("velqo-host: interrupted by SIGINT at [0-9.]+ s; old.rtw not written\n")))
        << errors;
    std::smatch at;
    ASSERT_TRUE(std::regex_search(report, at, std::regex("steps run: ([0-9]+) of 100000000000")));
    // Valve drive's steps are each millisecond, and Test rig's moments are
    // among them: the run stopped at the one after Valve drive's last step.
    const std::int64_t valveSteps = std::stoll(at[1].str());
    EXPECT_NE(
        report.find("interrupted at " + vh::ticksText(valveSteps * 1'000'000) + " s by SIGINT"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("0 block errors"), std::string::npos);
}

#if defined(__linux__)
// Every signal that ends a process by default stops the run as SIGTERM does:
// the old record kept, the outputs' temporary removed, also from a folder
// renamed during the run, and 128 + the signal's number.
TEST_F(LongRun, EveryEndingSignalLeavesNoTemporary) {
    const std::vector<std::pair<int, const char*>> signals = {
        {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGALRM, "SIGALRM"}, {SIGXFSZ, "SIGXFSZ"}, {SIGTERM, "SIGTERM"}};
    for (const auto& [signal, name] : signals) {
        const fs::path scratch = velqotest::makeScratchFolder();
        fs::create_directory(scratch / "run");
        const int err = open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        velqotest::Child child =
            start({"simulate", "--steps", "100000000000", "--rtw", "old.rtw", "--outputs",
                   (scratch / "run" / "o.csv").string(), "--max-output-size", "16384G", "m.model"},
                  false, err);
        const bool caught = velqotest::waitForDispositions(child, {signal}, {}, 30);
        EXPECT_EQ(velqotest::folderEntries(scratch / "run").size(), kNamedTemporaries) << name;
        fs::rename(scratch / "run", scratch / "moved");
        kill(child.pid, signal);
        EXPECT_EQ(velqotest::finishChild(child), 128 + signal) << name;
        close(err);
        EXPECT_TRUE(caught) << name;
        EXPECT_EQ(velqotest::folderEntries(scratch / "moved"), std::vector<std::string>{}) << name;
        EXPECT_NE(readFile(scratch / "err").find(std::string("interrupted by ") + name),
                  std::string::npos)
            << readFile(scratch / "err");
        velqotest::removeFolder(scratch);
    }
}

// SIGKILL cannot be caught: only a temporary without a name is sure to go
// with the process (the fixture's end checks the folder).
#if defined(__linux__)
TEST_F(LongRun, AKillLeavesNoTemporary) {
    velqotest::Child child =
        start({"simulate", "--steps", "100000000000", "--rtw", "old.rtw", "--outputs", "o.csv",
               "--max-output-size", "16384G", "--plot", "p.svg", "m.model"},
              false);
    // Catching SIGINT: the run is under way, its outputs file open.
    EXPECT_TRUE(velqotest::waitForDispositions(child, {SIGINT}, {}, 30));
    kill(child.pid, SIGKILL);
    EXPECT_EQ(velqotest::finishChild(child), 1000 + SIGKILL);
}
#endif

// A FIFO as the outputs file: with no reader yet, the open waits and says so;
// the reader then gets the rows.
TEST_F(LongRun, AFifoWithoutAReaderIsWaitedForAloud) {
    const fs::path scratch = velqotest::makeScratchFolder();
    const fs::path fifo = scratch / "o.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    velqotest::Child child =
        start({"simulate", "--steps", "3", "--outputs", fifo.string(), "m.model"}, true);
    std::string seen;
    const bool told = velqotest::readTerminalUntil(child, "(a FIFO)", 30, seen);
    // The child's open, waiting, is the writer this open waits for.
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string rows;
    char piece[4096];
    for (ssize_t got; (got = read(reader, piece, sizeof piece)) > 0;) {
        rows.append(piece, static_cast<std::size_t>(got));
    }
    close(reader);
    velqotest::readTerminalToEnd(child, seen);
    EXPECT_EQ(velqotest::finishChild(child), 0) << seen;
    velqotest::removeFolder(scratch);
    EXPECT_TRUE(told) << seen;
    EXPECT_NE(seen.find("velqo-host: waiting for a process to read the outputs file " +
                        fifo.string() + " (a FIFO)"),
              std::string::npos)
        << seen;
    EXPECT_EQ(rows.rfind("time [s],", 0), 0u) << rows;
}

// Outputs to a device go as the run goes: a stop says what it got.
TEST_F(LongRun, AStopSaysWhatADeviceGot) {
    const fs::path scratch = velqotest::makeScratchFolder();
    const int err = open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    velqotest::Child child = start({"simulate", "--steps", "100000000000", "--rtw", "old.rtw",
                                    "--outputs", "/dev/null", "m.model"},
                                   false, err);
    EXPECT_TRUE(velqotest::waitForDispositions(child, {SIGINT}, {}, 30));
    kill(child.pid, SIGINT);
    EXPECT_EQ(velqotest::finishChild(child), 130);
    close(err);
    const std::string errors = readFile(scratch / "err");
    velqotest::removeFolder(scratch);
    EXPECT_TRUE(std::regex_match(
        errors, std::regex("velqo-host: interrupted by SIGINT at [0-9.]+ s; old.rtw not written; "
                           "/dev/null got the outputs of the steps before the stop, the last of "
                           "them perhaps in part\n")))
        << errors;
}

// On the clock the line comes within seconds even when the steps are few a
// second (ten times slower than the model: 110 calls a second), and its time
// left is the clock's to the run's end.
TEST_F(LongRun, OnTheClockItsProgressComesWhateverTheRate) {
    std::vector<std::string> arguments = kEndless;
    arguments.insert(arguments.begin() + 1, {"--realtime", "--realtime-scale", "10"});
    velqotest::Child child = start(arguments, true);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    const bool progress = velqotest::readTerminalUntil(child, " left on the clock", 30, seen) &&
                          velqotest::readTerminalUntil(child, "\rstep ", 30, seen);
    kill(child.pid, SIGINT);
    velqotest::readTerminalToEnd(child, seen);
    EXPECT_EQ(velqotest::finishChild(child), 130) << seen;
    ASSERT_TRUE(progress) << seen;
    const std::regex line("\rstep [0-9,]+ of 100,000,000,000, [0-9,]+ (d [0-9]+ h|h [0-9]+ "
                          "min|min [0-9]+ s|s) left on the clock");
    EXPECT_TRUE(std::regex_search(seen, line)) << seen;
}

// A signal the run was started ignoring (nohup) stays ignored: SIGTERM goes
// by, the SIGINT after it stops the run.
TEST_F(LongRun, ASignalIgnoredAtStartStaysIgnored) {
    velqotest::ChildSetup setup;
    setup.arguments = kEndless;
    setup.folder = dir_.string();
    setup.ignored = {SIGTERM, SIGHUP};
    const fs::path scratch = velqotest::makeScratchFolder();
    const int err = open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setup.err = err;
    velqotest::Child child = velqotest::startVelqoHost(setup);
    EXPECT_TRUE(velqotest::waitForDispositions(child, {SIGINT}, {SIGTERM, SIGHUP}, 30));
    kill(child.pid, SIGTERM);
    kill(child.pid, SIGHUP);
    // Had either been caught, it would be the reason given: the first wins.
    EXPECT_TRUE(velqotest::waitUntilDelivered(child, {SIGTERM, SIGHUP}, 30));
    kill(child.pid, SIGINT);
    EXPECT_EQ(velqotest::finishChild(child), 130);
    close(err);
    const std::string errors = readFile(scratch / "err");
    velqotest::removeFolder(scratch);
    EXPECT_EQ(errors.rfind("velqo-host: interrupted by SIGINT", 0), 0u) << errors;
}
#endif

} // namespace

#endif
