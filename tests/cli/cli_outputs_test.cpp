// velqo-host simulate --outputs and --plot: what a small board of known codes
// puts out, from the start through a range change to the end, and the
// README's picture of the example, which must be what the example draws.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Three bits: codes a volt apart in both ranges, 0 to 7 V and -4 to 3 V.
const char kBoards[] = R"({"boards": [{"name": "T-8", "description": "eight codes",
  "analogOutputs": {"channels": 2, "ranges": [[0, 8], [-4, 4]]}, "resolution": 3}]})";

// A ramp of 2 V/s on channel 1 and 7.6 V on channel 2, two steps in each range.
const char kModel[] = "steps = 4\n"
                      "[block A]\n"
                      "SampleTime = 0.5\n"
                      "DrvName = 'T-8'\n"
                      "DrvAddress = 0\n"
                      "DrvOptions = []\n"
                      "Channels = [1 2]\n"
                      "RangeMode = 1\n"
                      "VoltRange = 1\n"
                      "InitialValue = [2.4 9]\n"
                      "FinalValue = -1\n"
                      "input = [ramp(2, 0); 7.6]\n"
                      "at 2: VoltRange = 2\n";

class SimulateOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "boards.json", std::ios::binary) << kBoards;
        std::ofstream(dir_ / "m.model", std::ios::binary) << kModel;
    }
    void TearDown() override { velqotest::removeFolder(dir_.string()); }
    int run(const std::vector<std::string>& arguments) {
        status_ =
            velqotest::runProgram(VELQO_HOST_EXE, arguments, dir_.string(), {}, {"VELQO_BOARDS"},
                                  (dir_ / "out").string(), (dir_ / "err").string());
        return status_;
    }
    std::string err() const { return velqotest::readFile(dir_ / "err"); }
    fs::path dir_;
    int status_ = -1;
};

TEST_F(SimulateOutputs, EachStepLimitedAndOnTheBoardsCodesAcrossARangeChange) {
    ASSERT_EQ(run({"--boards", "boards.json", "simulate", "--outputs", "o.csv", "--plot", "o.svg",
                   "m.model"}),
              0)
        << err();
    EXPECT_EQ(velqotest::readFile(dir_ / "o.csv"),
              "time [s],A/ch1 [V],A/ch2 [V]\n"
              "0,2,7\n"     // the initial values: 2.4 on its code, 9 limited to 8, the top code
              "0,0,7\n"     // 7.6 is within 0 to 8 V and the top code is 7 V
              "0.5,1,7\n"   //
              "1,2,3\n"     // -4 to 4 V from step 2: 7.6 limited to 4, the top code 3 V
              "1.5,3,3\n"   //
              "2,-1,-1\n"); // the final value, one period after the last step
    std::string report = velqotest::readFile(dir_ / "out");
    // Standard output is text: on Windows its lines end in CR LF.
    std::erase(report, '\r');
    EXPECT_NE(report.find("    ch1: first 2 V, last -1 V, min -1 V, max 3 V, 0 of 4 steps "
                          "clipped, signal mode 1\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("    ch2: first 7 V, last -1 V, min -1 V, max 7 V, 2 of 4 steps "
                          "clipped, signal mode 1\n"),
              std::string::npos)
        << report;
    const std::string picture = velqotest::readFile(dir_ / "o.svg");
    EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
    EXPECT_NE(picture.find("VoltRange = 2"), std::string::npos);
    EXPECT_EQ(velqotest::folderEntries(dir_),
              (std::vector<std::string>{"boards.json", "err", "m.model", "o.csv", "o.svg", "out"}));
}

// The time column from the moments' whole ticks: 0.005 + 3 x 0.01 is 0.035,
// not 0.034999999999999996.
TEST_F(SimulateOutputs, TimesAreExactDecimals) {
    std::string model = kModel;
    model.replace(model.find("SampleTime = 0.5"), 16, "SampleTime = [0.01 0.005]");
    std::ofstream(dir_ / "m.model", std::ios::binary) << model;
    ASSERT_EQ(run({"--boards", "boards.json", "simulate", "--outputs", "o.csv", "m.model"}), 0)
        << err();
    std::string times;
    std::istringstream rows(velqotest::readFile(dir_ / "o.csv"));
    std::string row;
    std::getline(rows, row); // the header
    while (std::getline(rows, row)) {
        times += row.substr(0, row.find(',')) + " ";
    }
    EXPECT_EQ(times, "0.005 0.005 0.015 0.025 0.035 0.045 ");
}

// A block that fails its check has no board to show; the other's outputs are
// written all the same, and the picture shows the failed block's error.
TEST_F(SimulateOutputs, ABlockThatFailsItsCheckHasNoColumns) {
    std::ofstream(dir_ / "m.model", std::ios::app | std::ios::binary)
        << "[block B]\nSampleTime = 0.5\nDrvName = 'T-8'\nDrvAddress = 0\nDrvOptions = []\n"
           "Channels = 3\nRangeMode = 1\nVoltRange = 1\nInitialValue = []\nFinalValue = []\n";
    ASSERT_EQ(run({"--boards", "boards.json", "simulate", "--outputs", "o.csv", "--plot", "o.svg",
                   "m.model"}),
              1)
        << err();
    const std::string csv = velqotest::readFile(dir_ / "o.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "time [s],A/ch1 [V],A/ch2 [V]");
    EXPECT_NE(csv.find("\n2,-1,-1\n"), std::string::npos) << csv;
    // The picture says why the block has no outputs.
    const std::string picture = velqotest::readFile(dir_ / "o.svg");
    EXPECT_NE(picture.find("<g class=\"panel failed\" id=\"block-1\">"), std::string::npos);
    EXPECT_NE(picture.find("error at flag 112 (mdlCheckParameters): "), std::string::npos);
}

// The README shows examples/two-boards.svg: it is what the example draws now.
TEST_F(SimulateOutputs, TheReadmesPictureIsWhatTheExampleDraws) {
    const fs::path example = fs::path(VELQO_SOURCE_DIR) / "examples";
    ASSERT_EQ(run({"simulate", "--plot", (dir_ / "p.svg").string(),
                   (example / "two-boards.model").string()}),
              0)
        << err();
    const std::string drawn = velqotest::readFile(dir_ / "p.svg");
    const char* update = std::getenv("VELQO_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(example / "two-boards.svg", std::ios::binary | std::ios::trunc) << drawn;
        FAIL() << "examples/two-boards.svg rewritten: review the diff";
    }
    EXPECT_TRUE(drawn == velqotest::readFile(example / "two-boards.svg"))
        << "examples/two-boards.svg differs from what the example draws; rewrite it with "
           "VELQO_UPDATE_GOLDEN=1";
}

} // namespace
