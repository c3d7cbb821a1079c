// velqo-host simulate --outputs-format and --max-output-size: a model of many
// blocks of distinct offsets, whose wide outputs grow as blocks squared, is
// refused before the run in the wide form and written in the long form.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kBlocks = 60;
constexpr int kSteps = 20;

// Each block a millisecond later than the one before: no two share a moment.
std::string distinctOffsets() {
    std::string model = "steps = " + std::to_string(kSteps) + "\n";
    for (int b = 0; b < kBlocks; ++b) {
        model += "[block B" + std::to_string(b) + "]\nSampleTime = [0.1 " +
                 std::to_string(b * 0.001) +
                 "]\nDrvName = 'PCI-6208'\nDrvAddress = 768\nDrvOptions = []\n"
                 "Channels = 1\nRangeMode = 1\nVoltRange = 1\nInitialValue = 0\nFinalValue = 0\n"
                 "input = ramp(1, 0)\n";
    }
    return model;
}

class OutputsForm : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = velqotest::makeScratchFolder();
        std::ofstream(dir_ / "m.model", std::ios::binary) << distinctOffsets();
    }
    void TearDown() override { velqotest::removeFolder(dir_.string()); }
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "simulate");
        arguments.push_back("m.model");
        return velqotest::runProgram(VELQO_HOST_EXE, arguments, dir_.string(), {}, {"VELQO_BOARDS"},
                                     (dir_ / "out").string(), (dir_ / "err").string());
    }
    std::string out() const { return velqotest::readFile(dir_ / "out"); }
    std::string err() const { return velqotest::readFile(dir_ / "err"); }
    fs::path dir_;
};

// The figure a message gives before " bytes in its wide form".
std::uint64_t estimateIn(const std::string& message) {
    const std::size_t end = message.find(" bytes or more in its wide form");
    std::size_t begin = message.rfind(' ', end - 1) + 1;
    std::string digits;
    for (; begin < end; ++begin) {
        digits += message[begin] == ',' ? "" : std::string(1, message[begin]);
    }
    return std::stoull(digits);
}

TEST_F(OutputsForm, TheWideFormOverTheLimitIsRefusedBeforeTheRunNamingTheLongForm) {
    EXPECT_EQ(run({"--outputs", "o.csv", "--max-output-size", "64K"}), 2);
    const std::string message = err();
    EXPECT_EQ(message.rfind("velqo-host: the outputs file o.csv would take ", 0), 0u) << message;
    EXPECT_NE(message.find("over --max-output-size 64 KiB: --outputs-format long writes"),
              std::string::npos)
        << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(out(), ""); // no block was made
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));

    // Under a limit it passes, the file is at least what the message said.
    ASSERT_EQ(run({"--outputs", "o.csv", "--max-output-size", "64M"}), 0) << err();
    const std::uint64_t written = fs::file_size(dir_ / "o.csv");
    EXPECT_GE(written, estimateIn(message));
    EXPECT_GT(written, std::uint64_t{64} << 10);
}

TEST_F(OutputsForm, TheLongFormHasARowPerBlockChannelAndMoment) {
    ASSERT_EQ(run({"--outputs", "o.csv", "--outputs-format", "long", "--max-output-size", "64K"}),
              0)
        << err();
    std::istringstream rows(velqotest::readFile(dir_ / "o.csv"));
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "time [s],block,channel,moment,step,volts [V],clipped,held");
    std::map<std::string, int> perBlock;
    std::map<std::string, int> moments;
    while (std::getline(rows, row)) {
        std::vector<std::string> cells;
        std::istringstream line(row);
        for (std::string cell; std::getline(line, cell, ',');) {
            cells.push_back(cell);
        }
        ASSERT_GE(cells.size(), 7u) << row;
        ++perBlock[cells[1]];
        ++moments[cells[3]];
    }
    EXPECT_EQ(perBlock.size(), std::size_t(kBlocks));
    for (const auto& [block, count] : perBlock) {
        EXPECT_EQ(count, kSteps + 2) << block; // the start, the steps, the end
    }
    EXPECT_EQ(moments["start"], kBlocks);
    EXPECT_EQ(moments["step"], kBlocks * kSteps);
    EXPECT_EQ(moments["end"], kBlocks);
}

// Both options only shape the outputs file.
TEST_F(OutputsForm, TheOptionsNeedOutputs) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--outputs-format", "long"},
          std::vector<std::string>{"--max-output-size", "1M"}}) {
        EXPECT_EQ(run(options), 2);
        EXPECT_EQ(err(), "velqo-host: " + options[0] + " needs --outputs\n");
    }
    EXPECT_EQ(run({"--outputs", "o.csv", "--outputs-format", "tall"}), 2);
    EXPECT_NE(err().find("--outputs-format"), std::string::npos) << err();
}

} // namespace
