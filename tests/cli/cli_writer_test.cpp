// The writer behind a run, as a user meets it: a reader of the outputs that
// stops reading holds the run only until a signal, which ends it with its
// status; a reader that goes, or the file-size limit, ends a run on the clock
// as it ends a plain one; a writer that falls behind the loop loses samples,
// says so, marks them and never shows a stale value. POSIX only: pipes and
// signals.
#if !defined(_WIN32)

#include "tests/child_process.h"
#include "tests/system.h"
#include "tools/writer_placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two blocks of two rates whose values change at every step, so that a
// stale cell shows.
const char kModel[] = "[block Fast]\n"
                      "SampleTime = 0.001\n"
                      "DrvName = 'PCI-6208'\n"
                      "DrvAddress = 768\n"
                      "DrvOptions = []\n"
                      "Channels = [1 2]\n"
                      "RangeMode = 1\n"
                      "VoltRange = 1\n"
                      "InitialValue = 0\n"
                      "FinalValue = 0\n"
                      "input = [sine(4, 3, 0, 0); sine(2, 7, 0, 1)]\n"
                      "[block Slow]\n"
                      "SampleTime = [0.003 0.001]\n"
                      "DrvName = 'PCI-6208'\n"
                      "DrvAddress = 512\n"
                      "DrvOptions = []\n"
                      "Channels = [3]\n"
                      "RangeMode = 1\n"
                      "VoltRange = 1\n"
                      "InitialValue = 0\n"
                      "FinalValue = 0\n"
                      "input = sine(5, 1, 0, 0)\n";

// With the scale at 0.001 the clock runs a thousand times faster than model time: Fast's 1 ms
// steps fall due 1 µs apart, and 3000 of them take 3 ms if the loop keeps up.
const std::vector<std::string> kOnTheClock = {"--realtime", "--catch-up", "--realtime-scale",
                                              "0.001"};

// Each test gets its own scratch folder with the model and one stderr file, which every child
// started in that test shares. A test that runs several children therefore sees their messages one
// after another unless it empties the file between them.
class WriterStall : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "m.model", std::ios::binary) << kModel;
        // O_APPEND makes each write land at the file's current end. After a test cuts the file to
        // nothing, the next child's text starts at byte 0 and not behind a gap of zero bytes.
        err_ = open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    }
    void TearDown() override {
        close(err_);
        velqotest::removeFolder(dir_.string());
    }
    // The first argument must be the subcommand: the clock options go in right behind it, so
    // "simulate --steps 3" becomes "simulate --realtime ... --steps 3". An empty list is not
    // allowed with `realtime`.
    velqotest::ChildSetup setup(std::vector<std::string> arguments, bool realtime) {
        velqotest::ChildSetup s;
        if (realtime) {
            arguments.insert(arguments.begin() + 1, kOnTheClock.begin(), kOnTheClock.end());
        }
        s.arguments = std::move(arguments);
        s.folder = dir_.string();
        s.err = err_;
        return s;
    }
    // Reads the whole file by its path, whatever the offset of `err_`, so it can be called at any
    // time and more than once.
    std::string err() const { return velqotest::readFile(dir_ / "err"); }
    fs::path dir_;
    int err_ = -1;
};

// Until the pipe holds `bytes` that no one reads; false after 30 s.
bool fillsUp(int readEnd, int bytes) {
    // 3000 looks, 10 ms apart, make up the 30 s.
    for (int k = 0; k < 3000; ++k) {
        int held = 0;
        // FIONREAD counts the waiting bytes without taking them out. A read here would make room
        // and let the writer go on.
        if (ioctl(readEnd, FIONREAD, &held) == 0 && held >= bytes) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(WriterStall, AReaderThatStopsReadingHoldsTheRunOnlyUntilASignal) {
    struct Case {
        int signal;
        bool realtime;
    };
    // Four signals on the clock, and SIGTERM once more for a plain run.
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true},
                         Case{SIGUSR1, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.realtime ? " on the clock" : ""));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Fast's 100,000,000 steps are 100,000 s of model time, still 100 s at the scale of 0.001,
        // so the run cannot be over before the pipe is full.
        velqotest::ChildSetup s =
            setup({"simulate", "--steps", "100000000", "--outputs", "/dev/stdout", "m.model"},
                  c.realtime);
        s.out = ends[1];
        const velqotest::Child child = velqotest::startVelqoHost(s);
        // The child has its own copy of the write end; this one would otherwise stay open, one
        // more for each case.
        close(ends[1]);
#if defined(F_GETPIPE_SZ)
        const int capacity = fcntl(ends[0], F_GETPIPE_SZ);
#else
        const int capacity = 4096; // at least
#endif
        // A failed fcntl gives -1, and then 4096 bytes have to do as the sign that the pipe is
        // filling.
        EXPECT_TRUE(fillsUp(ends[0], capacity > 0 ? capacity : 4096));
        kill(child.pid, c.signal);
        EXPECT_EQ(velqotest::finishChild(child), 128 + c.signal) << err();
        // Closed only after the child has ended. With no reader left, its write would fail with a
        // broken pipe, and the status would no longer tell of the signal sent.
        close(ends[0]);
    }
}

#if defined(F_SETPIPE_SZ)
// The picture, written at the end, to a FIFO whose reader never reads.
TEST_F(WriterStall, APictureToAReaderThatStopsReadingEndsAtASignal) {
    const fs::path fifo = dir_ / "picture.svg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the open return though no writer exists yet. A blocking one would wait here
    // for a child that is started only further down.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096); // the picture is larger
    const velqotest::Child child = velqotest::startVelqoHost(
        setup({"simulate", "--steps", "3000", "--plot", "picture.svg", "m.model"}, false));
    EXPECT_TRUE(fillsUp(reader, 4096));
    kill(child.pid, SIGTERM);
    EXPECT_EQ(velqotest::finishChild(child), 128 + SIGTERM);
    close(reader);
    // One line in all: the stop is told once, with no second message about the unfinished picture.
    const std::vector<std::string> lines = velqotest::linesOf(err());
    ASSERT_EQ(lines.size(), 1u) << err();
    EXPECT_EQ(lines[0].rfind("velqo-host: interrupted by SIGTERM", 0), 0u) << err();
}
#endif

TEST_F(WriterStall, AReaderThatGoesEndsARunOnTheClockQuietlyAsAPlainOne) {
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "on the clock" : "plain");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Closed before the child starts, so its very first write to the pipe already finds no
        // reader.
        close(ends[0]);
        velqotest::ChildSetup s = setup(
            {"simulate", "--steps", "100000000", "--outputs", "/dev/stdout", "m.model"}, realtime);
        s.out = ends[1];
        const int status = velqotest::finishChild(velqotest::startVelqoHost(s));
        close(ends[1]);
        // 141 is 128 + 13, the number of SIGPIPE.
        EXPECT_EQ(status, 141);
        // Nothing is written in either round, so the shared file needs no emptying in between.
        EXPECT_EQ(err(), "");
    }
}

TEST_F(WriterStall, TheFileSizeLimitEndsARunOnTheClockAsAPlainOne) {
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "on the clock" : "plain");
        velqotest::ChildSetup s = setup({"simulate", "--steps", "100000000", "--outputs", "o.csv",
                                         "--max-output-size", "16G", "m.model"},
                                        realtime);
        // 65,536 bytes, far below the 16G given to --max-output-size, so this limit is the one the
        // run meets.
        s.fileSize = 1 << 16;
        EXPECT_EQ(velqotest::finishChild(velqotest::startVelqoHost(s)), 128 + SIGXFSZ);
        EXPECT_NE(err().find("interrupted by SIGXFSZ"), std::string::npos) << err();
        // Neither o.csv nor a temporary of it remains.
        EXPECT_EQ(velqotest::folderEntries(dir_), (std::vector<std::string>{"err", "m.model"}));
        // Without this the message of the plain round would satisfy the check of the round on the
        // clock.
        ftruncate(err_, 0);
    }
}

// The rows of an outputs file by their time and place among the rows of
// that time, without the wall time.
std::map<std::string, std::vector<std::string>> rowsOf(const std::string& csv, bool wall) {
    // Two rows of the same time T get the keys "T#0" and "T#1", so neither overwrites the other.
    std::map<std::string, std::vector<std::string>> rows;
    std::map<std::string, int> seen;
    const std::vector<std::string> lines = velqotest::linesOf(csv);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (std::size_t comma; (comma = lines[k].find(',', from)) != std::string::npos;) {
            cells.push_back(lines[k].substr(from, comma - from));
            from = comma + 1;
        }
        // The text behind the last comma, which no comma ends; a row that ends in a comma gets an
        // empty last cell.
        cells.push_back(lines[k].substr(from));
        const std::string time = cells[0];
        // Drops the time, already in the key, and with `wall` the wall time in the second column,
        // so that rows of both kinds of run line up cell by cell. With `wall` a row must have at
        // least two cells.
        cells.erase(cells.begin(), cells.begin() + (wall ? 2 : 1));
        rows[time + "#" + std::to_string(seen[time]++)] = cells;
    }
    return rows;
}

TEST_F(WriterStall, AWriterThatFallsBehindMarksWhatItLostAndShowsNoStaleValue) {
    // The plain run gives the reference: its rows hold the right value for every time.
    ASSERT_EQ(velqotest::finishChild(velqotest::startVelqoHost(setup(
                  {"simulate", "--steps", "3000", "--outputs", "plain.csv", "m.model"}, false))),
              0);
    velqotest::ChildSetup s =
        setup({"simulate", "--steps", "3000", "--outputs", "o.csv", "m.model"}, true);
    // A ring of four samples and a writer that starts late: it cannot keep up.
    s.environment = {"VELQO_HOST_TEST_RING_SLOTS=4", "VELQO_HOST_TEST_WRITER_STALL_MS=200"};
    EXPECT_EQ(velqotest::finishChild(velqotest::startVelqoHost(s)), 5);
    EXPECT_NE(err().find(" samples of the outputs lost: the writer fell behind the loop"),
              std::string::npos)
        << err();
    const std::string csv = velqotest::readFile(dir_ / "o.csv");
    // The mark has to stand in the wall-time column, which rowsOf drops; in a later one it would
    // be compared with the plain run's value below and differ.
    EXPECT_NE(csv.find(",lost,"), std::string::npos);
    const auto plain = rowsOf(velqotest::readFile(dir_ / "plain.csv"), false);
    const auto onTheClock = rowsOf(csv, true);
    EXPECT_LT(onTheClock.size(), plain.size());
    std::size_t compared = 0;
    for (const auto& [key, cells] : onTheClock) {
        const auto same = plain.find(key);
        ASSERT_NE(same, plain.end()) << key;
        ASSERT_EQ(cells.size(), same->second.size()) << key;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // An empty cell claims no value, so it is not stale; one that is filled must match the
            // plain run's for the same time.
            if (!cells[c].empty()) {
                EXPECT_EQ(cells[c], same->second[c]) << "row " << key << ", column " << c;
                ++compared;
            }
        }
    }
    // Keeps the test from passing on rows that are all empty, or on no rows.
    EXPECT_GT(compared, 0u);
}

#if defined(__linux__)
// The first CPU this thread may run on.
int firstAllowedCpu(const cpu_set_t& set) {
    // Goes up from CPU 0, so the lowest number in the set wins; -1 if the set is empty.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return -1;
}

TEST(WriterPlacement, TheWriterThreadRunsOnEveryAllowedCpuButTheLoops) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one CPU only";
    }
    const int loop = firstAllowedCpu(allowed);
    EXPECT_TRUE(vt::otherCpuThan(loop));
    cpu_set_t writer;
    // Affinity belongs to a thread, so a thread of its own takes the change and the test's keeps
    // its mask. `writer` is read only after the join.
    std::thread([&] {
        vt::keepOffCpu(loop);
        sched_getaffinity(0, sizeof writer, &writer);
    }).join();
    EXPECT_FALSE(CPU_ISSET(loop, &writer));
    EXPECT_EQ(CPU_COUNT(&writer), CPU_COUNT(&allowed) - 1);
}

// A process kept to one CPU cannot pin the loop there and keep the writer off it.
TEST_F(WriterStall, ALoopPinnedToTheOnlyCpuIsRefused) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int only = firstAllowedCpu(allowed);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(only, &one);
    // A child inherits this mask, so velqo-host starts with a single CPU allowed.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    velqotest::ChildSetup s =
        setup({"simulate", "--cpu", std::to_string(only), "--steps", "3", "m.model"}, true);
    const int status = velqotest::finishChild(velqotest::startVelqoHost(s));
    // Put back before the checks, so that later tests in this process are not left on one CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(status, 2);
    // The whole text is compared: the refusal is all that the run says.
    EXPECT_EQ(err(), "velqo-host: --cpu " + std::to_string(only) +
                         ": the only CPU this process may use; the writer thread needs another\n");
}
#endif

} // namespace

#endif
