// Models that once ran away (an endless outputs file, a picture whose ticks
// never end, a voltage nobody computed): each now ends with its status and a
// small file. Every run is bounded in file size, CPU time and (where the
// sanitizer allows) address space, so that a regression fails here rather than
// filling the machine.
#if !defined(_WIN32)

#include "tests/child_process.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileLimit = 1 << 20; // far above any file of these 20 steps
constexpr std::uint64_t kCpuSeconds = 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kAddressSpace = 0; // AddressSanitizer cannot run with a bound
#else
constexpr std::uint64_t kAddressSpace = std::uint64_t{4} << 30;
#endif

struct Runaway {
    const char* label;
    const char* sampleTime;
    const char* input;
    int status;
    const char* reported; // in the report
    const char* csv;      // the outputs file
    const char* pictured; // in the picture, or nullptr
};

// A block stopped before its first step puts out nothing.
constexpr const char* kNoColumns = "time [s]\n";

void PrintTo(const Runaway& c, std::ostream* out) {
    *out << c.label;
}

const Runaway kRunaways[] = {
    // Constant: one outputs call, its moments all at 0 s.
    {"constant", "Inf", "1", 0, "steps run: 1 of 1\n",
     "time [s],A/ch1 [V],A/ch2 [V]\n0,0,0\n0,1.00006103515625,1.00006103515625\n"
     "0,1.00006103515625,1.00006103515625\n",
     nullptr},
    {"not_a_number", "NaN", "1", 1,
     "block \"A\" (line 3): SampleTime NaN: the period is not a number", kNoColumns, nullptr},
    {"below_a_tick", "5e-324", "1", 1,
     "block \"A\" (line 3): SampleTime 5e-324: the period must be at least 1 ns", kNoColumns,
     nullptr},
    {"inherited", "-1", "1", 1, "block \"A\" (line 3): SampleTime -1: an inherited sample time",
     kNoColumns, nullptr},
    {"negative", "-0.001", "1", 1,
     "block \"A\" (line 3): SampleTime -0.001: the period must be a positive number of seconds",
     kNoColumns, nullptr},
    // A signal that overflows: reported, and the board holds its output.
    {"signal_not_a_number", "0.01", "sine(1e308, 0, 1e308, 1.5)", 0,
     "ch1: first 0 V, last 0 V, min 0 V, max 0 V, 0 of 20 steps clipped, signal mode 1; input "
     "not a number from step 0 (20 of 20 steps): no code written, the output held its last "
     "voltage\n",
     nullptr, "ch2: input not a number from step 0, output held"},
};

class Runaways : public ::testing::TestWithParam<Runaway> {};

TEST_P(Runaways, EndWithTheirStatusAndSmallFiles) {
    const Runaway& c = GetParam();
    const fs::path dir = velqotest::makeScratchFolder();
    std::ofstream(dir / "m.model", std::ios::binary)
        << "steps = 20\n[block A]\nSampleTime = " << c.sampleTime
        << "\nDrvName = 'PCI-6208'\nDrvAddress = 768\nDrvOptions = []\nChannels = [1 2]\n"
           "RangeMode = 1\nVoltRange = 1\nInitialValue = []\nFinalValue = []\ninput = "
        << c.input << "\n";
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    velqotest::ChildSetup setup;
    setup.arguments = {"simulate", "--outputs", "o.csv", "--plot", "o.svg", "m.model"};
    setup.folder = dir.string();
    setup.out = out;
    setup.err = err;
    setup.fileSize = kFileLimit;
    setup.cpuSeconds = kCpuSeconds;
    setup.addressSpace = kAddressSpace;
    const int status = velqotest::finishChild(velqotest::startVelqoHost(setup));
    close(out);
    close(err);
    const std::string report = velqotest::readFile(dir / "out");
    EXPECT_EQ(status, c.status) << velqotest::readFile(dir / "err");
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
    const std::string csv = velqotest::readFile(dir / "o.csv");
    if (c.csv != nullptr) {
        EXPECT_EQ(csv, c.csv);
    }
    EXPECT_EQ(csv.find("nan"), std::string::npos) << csv;
    EXPECT_LT(fs::file_size(dir / "o.svg"), kFileLimit);
    if (c.pictured != nullptr) {
        const std::string svg = velqotest::readFile(dir / "o.svg");
        EXPECT_NE(svg.find(c.pictured), std::string::npos) << svg;
    }
    velqotest::removeFolder(dir.string());
}

INSTANTIATE_TEST_SUITE_P(Table, Runaways, ::testing::ValuesIn(kRunaways),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace

#endif
