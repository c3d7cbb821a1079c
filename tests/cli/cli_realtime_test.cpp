// velqo-host simulate --realtime on the real clock: the moments run and are
// counted, the options that need it, and the overrun limit's exit status with
// every block cleaned up. Nothing here asserts a latency or a duration.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kModel[] = "[block A]\n"
                      "SampleTime = 0.001\n"
                      "DrvName = 'PCI-6208'\n"
                      "DrvAddress = 768\n"
                      "DrvOptions = []\n"
                      "Channels = [1 2]\n"
                      "RangeMode = 1\n"
                      "VoltRange = 1\n"
                      "InitialValue = 0\n"
                      "FinalValue = 0\n"
                      "input = [1; 2]\n";

class SimulateRealtime : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "m.model", std::ios::binary) << kModel;
    }
    void TearDown() override { velqotest::removeFolder(dir_.string()); }
    int run(const std::vector<std::string>& arguments) {
        return velqotest::runProgram(VELQO_HOST_EXE, arguments, dir_.string(), {}, {"VELQO_BOARDS"},
                                     (dir_ / "out").string(), (dir_ / "err").string());
    }
    std::string out() const {
        std::string text = velqotest::readFile(dir_ / "out");
        std::erase(text, '\r');
        return text;
    }
    std::string err() const { return velqotest::readFile(dir_ / "err"); }
    fs::path dir_;
};

TEST_F(SimulateRealtime, AHundredMomentsAtOneMillisecondRunAndAreReported) {
    // Catch-up, so that a busy machine runs them all too.
    ASSERT_EQ(run({"simulate", "--realtime", "--catch-up", "--steps", "100", "m.model"}), 0)
        << err();
    const std::string report = out();
    EXPECT_NE(report.find("\nreal time: 100 moments on the clock at scale 1, late moments "
                          "caught up; ordinary priority, any CPU, memory not locked\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  steps run: 100 of 100\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  wake-up latency: min "), std::string::npos) << report;
    EXPECT_NE(report.find("  block \"A\": outputs call min "), std::string::npos) << report;
}

TEST_F(SimulateRealtime, TheLoopsOptionsNeedRealtimeAndSensibleValues) {
    const std::vector<std::vector<std::string>> refused = {
        {"--priority", "80"},
        {"--cpu", "0"},
        {"--spin", "20"},
        {"--catch-up"},
        {"--max-overruns", "3"},
        {"--realtime-scale", "2"},
        {"--realtime", "--realtime-scale", "0"},
        {"--realtime", "--realtime-scale", "-1"},
        {"--realtime", "--realtime-scale", "inf"},
        {"--realtime", "--max-overruns", "0"},
        {"--realtime", "--priority", "100"},
        {"--realtime", "--cpu", "-1"},
        {"--realtime", "--spin", "0"},
        {"--realtime", "--spin", "1.5"},
    };
    for (const std::vector<std::string>& options : refused) {
        std::vector<std::string> arguments = {"simulate", "--steps", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("m.model");
        SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
        EXPECT_EQ(run(arguments), 2);
        EXPECT_NE(err().find("velqo-host: "), std::string::npos) << err();
    }
}

// A scale refused says why, beyond "not a number": the double's range, or
// the sign that the number reader does not take.
TEST_F(SimulateRealtime, ARefusedScaleNamesItsReason) {
    const struct {
        const char* scale;
        const char* reason;
    } cases[] = {
        {"1e400", "not \"1e400\", which is beyond the largest double (about 1.8e308)"},
        {"1e-400", "not \"1e-400\", which is below the smallest double and reads as 0"},
        {"+2", "a number greater than 0 without a sign, not \"+2\""},
        {"-1e400", "a number greater than 0, not \"-1e400\""},
        {"nan", "a finite number greater than 0, not \"nan\""},
        {"2s", "a number greater than 0, not \"2s\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(run({"simulate", "--realtime", "--realtime-scale", c.scale, "m.model"}), 2);
        EXPECT_NE(err().find("velqo-host: --realtime-scale: "), std::string::npos) << err();
        EXPECT_NE(err().find(c.reason), std::string::npos) << err();
    }
}

// At a scale of 1e-9 every deadline lies at the start: the loop overruns at
// once, and the limit ends the run there.
TEST_F(SimulateRealtime, TheOverrunLimitEndsTheRunWithItsStatusAndEveryCleanup) {
    EXPECT_EQ(
        run({"simulate", "--realtime", "--realtime-scale", "1e-9", "--catch-up", "--max-overruns",
             "1", "--steps", "100", "--outputs", "o.csv", "--rtw", "o.rtw", "m.model"}),
        4);
    const std::string report = out();
    EXPECT_NE(report.find("  overruns: 1, skipped moments: 0\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" reached --max-overruns 1; no code generation, every block cleaned "
                          "up\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  cleanup: done\n"), std::string::npos) << report;
    EXPECT_NE(err().find("velqo-host: the run ended at "), std::string::npos) << err();
    EXPECT_NE(err().find("o.rtw not written: the run ended at its overrun limit"),
              std::string::npos)
        << err();
    EXPECT_FALSE(fs::exists(dir_ / "o.rtw"));
    const std::string rows = velqotest::readFile(dir_ / "o.csv");
    EXPECT_EQ(rows.rfind("time [s],wall time [s],A/ch1 [V],A/ch2 [V]\n0,,0,0\n", 0), 0u) << rows;
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A 300 KiB stack leaves less room than the loop's stack asks to fault in:
// the run says so and goes on. (The sanitizers' own stack use is not the
// program's.)
TEST_F(SimulateRealtime, ASmallStackLimitFaultsInLessStackAndTheRunGoesOn) {
    const int status = velqotest::runProgram(
        "/bin/sh",
        {"-c",
         "ulimit -s 300 && exec \"$0\" simulate --realtime --priority 1 --steps 20 "
         "--outputs o.csv m.model",
         VELQO_HOST_EXE},
        dir_.string(), {}, {"VELQO_BOARDS"}, (dir_ / "out").string(), (dir_ / "err").string());
    ASSERT_EQ(status, 0) << err();
    EXPECT_NE(out().find("\n  the loop's stack faulted in to "), std::string::npos) << out();
    EXPECT_NE(out().find("KiB: the stack limit (ulimit -s) leaves no more; the run goes on\n"),
              std::string::npos)
        << out();
    EXPECT_EQ(velqotest::folderEntries(dir_),
              (std::vector<std::string>{"err", "m.model", "o.csv", "out"}));
}
#endif

} // namespace
