// velqo-host simulate --realtime on the real clock: the moments run and are
// counted, the options that need it, and the overrun limit's exit status with
// every block cleaned up. Nothing here asserts a latency or a duration.
#include "tests/system.h"
#include "tests/xml_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the host program as a child process in a scratch folder and judges each run by its exit
// status, its two captured output streams and the files it leaves behind. The fixture writes a
// default model, `run` starts the program there, and `out` and `err` read back what that run
// printed, so a test must read them before it starts another. Models that need other inputs are
// written beside the default one by the tests themselves. Figures that depend on the machine's
// timing are matched only by the words before them. The last test also parses the JSON report and
// the SVG picture and compares the two channel by channel.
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

// Inputs that overflow to Inf now and then (the board holds) and beyond the
// range (clipped), on two blocks of two rates.
const char kHeldAndClipped[] = "steps = 400\n"
                               "[block A]\n"
                               "SampleTime = 0.001\n"
                               "DrvName = 'PCI-6208'\n"
                               "DrvAddress = 768\n"
                               "DrvOptions = []\n"
                               "Channels = [1 2]\n"
                               "RangeMode = 1\n"
                               "VoltRange = 1\n"
                               "InitialValue = 0\n"
                               "FinalValue = 0\n"
                               "input = [sine(1e308, 50, 1e308, 0); sine(15, 20, 0, 0)]\n"
                               "[block B]\n"
                               "SampleTime = [0.002 0.0005]\n"
                               "DrvName = 'PCI-6208'\n"
                               "DrvAddress = 512\n"
                               "DrvOptions = []\n"
                               "Channels = [3]\n"
                               "RangeMode = 1\n"
                               "VoltRange = 1\n"
                               "InitialValue = 0\n"
                               "FinalValue = 0\n"
                               "input = sine(1e308, 7, 1e308, 0)\n";

class SimulateRealtime : public ::testing::Test {
  protected:
    // The model is written in binary so that its lines end in LF on every platform. A test with
    // its own model adds a second file and names that one instead.
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "m.model", std::ios::binary) << kModel;
    }
    void TearDown() override { velqotest::removeFolder(dir_.string()); }
    // Returns the program's exit status. `dir_` is passed as the run's folder, so tests can give
    // bare names such as m.model and o.csv. The captures land in the same folder and therefore
    // show up when a test lists its entries.
    int run(const std::vector<std::string>& arguments) {
        return velqotest::runProgram(VELQO_HOST_EXE, arguments, dir_.string(), {}, {"VELQO_BOARDS"},
                                     (dir_ / "out").string(), (dir_ / "err").string());
    }
    // Carriage returns are dropped because standard output is text and ends its lines in CR LF on
    // Windows, while the expected strings hold a bare LF. `err` keeps them, so the tests here
    // search it only for fragments that do not reach a line end.
    std::string out() const {
        std::string text = velqotest::readFile(dir_ / "out");
        std::erase(text, '\r');
        return text;
    }
    std::string err() const { return velqotest::readFile(dir_ / "err"); }
    fs::path dir_;
};

// The model sets no step count, so --steps 100 decides it: 100 periods of 1 ms, about a tenth of a
// second at scale 1. The latency and call-time lines are checked only up to "min ", as the figures
// after it differ from run to run.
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

// A block that ends early beside one that runs on: its end values, given
// at its end moment, go through the ring mid-run without ending the writer.
TEST_F(SimulateRealtime, AnEarlyEndMidRunLeavesTheRowsThoseOfAPlainRun) {
    // Early's 20 steps run from 0 to 0.019 s and its end falls at 0.020 s, while Late, shifted by
    // half a millisecond, goes on to 0.1995 s. The shift keeps the two blocks from sharing a
    // moment, so each moment has a row of its own.
    std::ofstream(dir_ / "early.model", std::ios::binary) << "[block Early]\n"
                                                             "steps = 20\n"
                                                             "SampleTime = 0.001\n"
                                                             "DrvName = 'PCI-6208'\n"
                                                             "DrvAddress = 768\n"
                                                             "DrvOptions = []\n"
                                                             "Channels = 1\n"
                                                             "RangeMode = 1\n"
                                                             "VoltRange = 1\n"
                                                             "InitialValue = 0\n"
                                                             "FinalValue = -3\n"
                                                             "input = ramp(100, 0)\n"
                                                             "[block Late]\n"
                                                             "steps = 200\n"
                                                             "SampleTime = [0.001 0.0005]\n"
                                                             "DrvName = 'PCI-6208'\n"
                                                             "DrvAddress = 512\n"
                                                             "DrvOptions = []\n"
                                                             "Channels = 2\n"
                                                             "RangeMode = 1\n"
                                                             "VoltRange = 1\n"
                                                             "InitialValue = 0\n"
                                                             "FinalValue = 4\n"
                                                             "input = ramp(10, 1)\n";
    // The run without the clock gives the reference rows.
    ASSERT_EQ(run({"simulate", "--outputs", "plain.csv", "early.model"}), 0) << err();
    // Scale 0.1 squeezes the model's 0.2 s into about 20 ms. Catch-up is needed for the
    // comparison: a skipped moment would make the two files differ on a busy machine.
    ASSERT_EQ(run({"simulate", "--realtime", "--catch-up", "--realtime-scale", "0.1", "--outputs",
                   "clock.csv", "early.model"}),
              0)
        << err();
    std::vector<std::string> rows = velqotest::linesOf(velqotest::readFile(dir_ / "clock.csv"));
    for (std::string& row : rows) {
        const std::size_t first = row.find(',');
        ASSERT_NE(first, std::string::npos) << row;
        // Erases from the first comma up to, but not including, the second, which removes the
        // second column from the header and the data alike. A start row, whose wall time is empty,
        // goes from "0,,0,0" to "0,0,0".
        row.erase(first, row.find(',', first + 1) - first); // the wall time
    }
    const std::vector<std::string> plain =
        velqotest::linesOf(velqotest::readFile(dir_ / "plain.csv"));
    EXPECT_EQ(rows, plain);
    // Equality alone would also hold for two files cut short in the same way, so the total is
    // pinned too: 225 lines.
    EXPECT_EQ(plain.size(), 1 + 2 + 20 + 200 + 2u); // header, starts, moments, ends
}

// The first six entries leave out --realtime; the other eight give it, with a value that is out of
// range or malformed. Each must end with status 2, the status of a refused command line.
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
        // One step keeps the run short should an option be accepted by mistake.
        std::vector<std::string> arguments = {"simulate", "--steps", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("m.model");
        // --catch-up stands alone in its entry, so the second word is added only where there is
        // one.
        SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
        EXPECT_EQ(run(arguments), 2);
        // Only the program's prefix is checked here; the wording for a refused scale has its own
        // test.
        EXPECT_NE(err().find("velqo-host: "), std::string::npos) << err();
    }
}

// A scale refused says why, beyond "not a number": the double's range, or
// the sign that the number reader does not take.
TEST_F(SimulateRealtime, ARefusedScaleNamesItsReason) {
    // Each reason is a fragment of the message, not the whole of it. "-1e400" is both negative and
    // too large for a double, and the message must give the plain "greater than 0" reason, not the
    // range.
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
    // The last of the 100 deadlines is at 0.099 s of model time, which the scale turns into less
    // than a tenth of a nanosecond. Status 4 sets this ending apart from the 2 of a refused
    // command line. Both an outputs file and an .rtw file are asked for, because the first must
    // survive the early end and the second must not be written.
    EXPECT_EQ(
        run({"simulate", "--realtime", "--realtime-scale", "1e-9", "--catch-up", "--max-overruns",
             "1", "--steps", "100", "--outputs", "o.csv", "--rtw", "o.rtw", "m.model"}),
        4);
    const std::string report = out();
    // A limit of 1 stops the run at its first overrun, and with catch-up no moment is skipped, so
    // both counts are exact despite the real clock.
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
    // Only the beginning of the file is compared: the header and the start row, whose wall-time
    // cell is empty.
    EXPECT_EQ(rows.rfind("time [s],wall time [s],A/ch1 [V],A/ch2 [V]\n0,,0,0\n", 0), 0u) << rows;
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A 300 KiB stack leaves less room than the loop's stack asks to fault in:
// the run says so and goes on. (The sanitizers' own stack use is not the
// program's.)
TEST_F(SimulateRealtime, ASmallStackLimitFaultsInLessStackAndTheRunGoesOn) {
    // The limit has to be in place before the program starts, so a shell sets it and then replaces
    // itself with the program, whose status is thus the one returned. `$0` is the argument after
    // the script, the program's path. With `&&`, a shell that cannot set the limit fails the test
    // instead of running without it.
    const int status = velqotest::runProgram(
        "/bin/sh",
        {"-c",
         "ulimit -s 300 && exec \"$0\" simulate --realtime --priority 1 --steps 20 "
         "--outputs o.csv m.model",
         VELQO_HOST_EXE},
        dir_.string(), {}, {"VELQO_BOARDS"}, (dir_ / "out").string(), (dir_ / "err").string());
    ASSERT_EQ(status, 0) << err();
    // The size reached is left out of the match, as it depends on how much stack is already in
    // use.
    EXPECT_NE(out().find("\n  the loop's stack faulted in to "), std::string::npos) << out();
    EXPECT_NE(out().find("KiB: the stack limit (ulimit -s) leaves no more; the run goes on\n"),
              std::string::npos)
        << out();
    // The run must leave nothing beyond the model, the outputs file and the two captures.
    EXPECT_EQ(velqotest::folderEntries(dir_),
              (std::vector<std::string>{"err", "m.model", "o.csv", "out"}));
}
#endif

// What a channel's panel shows: the step of its held mark (-1: none), the
// count its legend gives as clipped and its crosses.
struct Shown {
    std::int64_t heldFrom = -1;
    std::int64_t clipped = 0;
    std::size_t crosses = 0;
};

// Reads one channel's marks out of a block's panel. Whatever the panel does not show keeps its
// default, so a channel with no held mark gives -1 and one whose legend names no clipped count
// gives 0.
Shown shownOf(const xml::Node& panel, std::int64_t channel) {
    Shown shown;
    const std::string number = std::to_string(channel);
    static const std::regex heldText(R"(from step ([0-9]+), output held)");
    for (const xml::Node& held : xml::all(panel, "g[@class='held']")) {
        std::smatch match;
        const std::string text = xml::text(xml::select(held, "text"));
        if (xml::attribute(held, "data-channel") == number &&
            std::regex_search(text, match, heldText)) {
            shown.heldFrom = std::stoll(match[1]);
        }
    }
    // Built anew for each call since it holds the channel number. The anchor and the space after
    // the number keep channel 1 from matching the legend of channel 10.
    const std::regex legend("^ch" + number + R"( \(([0-9,]+) clipped\))");
    for (const xml::Node& label : xml::all(panel, "g[@class='legend']/text")) {
        std::smatch match;
        std::string text = xml::text(label);
        if (std::regex_search(text, match, legend)) {
            std::string digits = match[1];
            // The legend groups its digits, so "1,234" must become "1234"; `stoll` would otherwise
            // stop at the comma and return 1.
            std::erase(digits, ',');
            shown.clipped = std::stoll(digits);
        }
    }
    shown.crosses = xml::all(panel, "path[@class='clip'][@data-channel='" + number + "']").size();
    return shown;
}

// The picture of a run on the clock is drawn from what the writer thread was
// handed: its held marks and clipped crosses agree with the report's counts
// in every run, as copies of the channels' records, not of a board the loop
// goes on writing.
TEST_F(SimulateRealtime, ThePicturesHeldMarksAndClippedCrossesAreTheReports) {
    std::ofstream(dir_ / "held.model", std::ios::binary) << kHeldAndClipped;
    // How the loop and the writer thread interleave differs between runs, so a single agreeing run
    // would show little.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt));
        // At scale 0.01 block B's 400 steps of 2 ms, 0.8 s of model time, take about 8 ms.
        ASSERT_EQ(run({"simulate", "--realtime", "--catch-up", "--realtime-scale", "0.01", "--json",
                       "--plot", "p.svg", "held.model"}),
                  0)
            << err();
        const nlohmann::json report = nlohmann::json::parse(out());
        xml::Document doc;
        // `load` returns its error text, so an empty string means the picture parsed.
        ASSERT_EQ(doc.load(velqotest::readFile(dir_ / "p.svg")), "");
        // These totals keep the checks below from passing emptily: a report and a picture that
        // both showed nothing would agree on every channel.
        std::size_t held = 0;
        std::size_t clipped = 0;
        for (std::size_t b = 0; b < report["blocks"].size(); ++b) {
            // Panel ids count blocks from 0, in the order of the report's blocks.
            const xml::Node panel =
                xml::select(doc.node(), "//*[@id='block-" + std::to_string(b) + "']");
            for (const nlohmann::json& channel : report["blocks"][b]["boardOutputs"]) {
                const std::int64_t number = channel["channel"];
                SCOPED_TRACE("block " + std::to_string(b) + " ch" + std::to_string(number));
                const Shown shown = shownOf(panel, number);
                const nlohmann::json& first = channel["firstNotFiniteStep"];
                // The report gives null for a channel whose input stayed finite, which is mapped
                // to the -1 that `Shown` starts with.
                EXPECT_EQ(shown.heldFrom, first.is_null() ? -1 : first.get<std::int64_t>());
                const std::int64_t steps = channel["clippedSteps"];
                EXPECT_EQ(shown.clipped, steps);
                // Crosses are compared only as present or absent; the exact count is checked
                // through the legend.
                EXPECT_EQ(shown.crosses > 0, steps > 0);
                held += shown.heldFrom >= 0 ? 1 : 0;
                clipped += steps > 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(held, 2u); // the model's two overflowing inputs
        // All three channels clip: the two that overflow at times are also far beyond the range on
        // steps where their input is still finite.
        EXPECT_EQ(clipped, 3u);
    }
}

} // namespace
