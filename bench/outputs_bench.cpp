// The outputs file of 1,000 blocks of two channels each over 10,000 steps (a
// tenth of the steps under scripts/bench --quick): the writer fed as the engine
// feeds it, into memory that discards the bytes and into a file, against the
// same number of bytes written to a file in 64 KiB pieces. The voltages are
// new codes each step (the most numbers to format), held for 100 steps, or
// every block's a 1 Hz sine of 16-bit codes at 1 kHz steps (channel 2 a
// quarter period late): a quantized wave comes back to the same values.
#include "bench/support.h"

#include "platform/report/outputs_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kBlocks = 1000;
constexpr int kChannels = 2;

std::int64_t steps() {
    return std::getenv("VELQO_BENCH_QUICK") != nullptr ? 1000 : 10000;
}

// Counts the bytes and keeps none.
class Discard : public std::streambuf {
  public:
    std::int64_t bytes = 0;

  protected:
    std::streamsize xsputn(const char*, std::streamsize count) override {
        bytes += count;
        return count;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

// A voltage as a 16-bit board puts it out over -10 V to 10 V, whose text runs
// to 17 digits: a new code each `hold` steps, from a hash of block and time.
double voltage(int block, std::int64_t step, int channel, std::int64_t hold) {
    std::uint64_t state = std::uint64_t(block) * 2654435761u + std::uint64_t(step / hold) * 40503u +
                          std::uint64_t(channel);
    state ^= state >> 13;
    state *= 0x9E3779B97F4A7C15u;
    const double code = double((state >> 40) & 0xFFFF);
    return -10 + code * 20 / 65536;
}

// The same voltage range as a sine of 1,000 steps a period, quantized; from a
// table, so that the bench times the writer and not std::sin.
double sineVoltage(std::int64_t step, int channel) {
    static const std::vector<double> wave = [] {
        std::vector<double> volts(1000);
        for (std::size_t k = 0; k < volts.size(); ++k) {
            const double turn = double(k) / double(volts.size());
            const double code = std::round((std::sin(turn * 6.283185307179586) + 1) * 32767.5);
            volts[k] = -10 + code * 20 / 65536;
        }
        return volts;
    }();
    return wave[std::size_t((step + 250 * channel) % 1000)];
}

// Bench argument for the sine: held 0 steps.
constexpr std::int64_t kSine = 0;

std::string path() {
    return (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR"))
                                             : std::string("/tmp")) +
           "/velqo-bench-outputs.csv";
}

// The stream of one run, written by the CSV writer into `out`.
void writeRun(std::ostream& out, std::int64_t count, std::int64_t hold) {
    vh::OutputsCsv csv(out);
    for (int b = 0; b < kBlocks; ++b) {
        vh::BoardOutputBlock block;
        block.block = std::size_t(b);
        block.name = "Valve drive " + std::to_string(b);
        block.board = "PCI-6208";
        block.channels = {1, 2};
        block.period = 0.001;
        block.steps = count;
        csv.begin(block);
    }
    vh::ChannelSample records[kChannels];
    vh::BoardSample sample;
    sample.rangeMin = -10;
    sample.rangeMax = 10;
    for (std::int64_t k = 0; k < count; ++k) {
        sample.step = k;
        sample.time = double(k) * 0.001;
        sample.ticks = k * 1'000'000; // 1 ms, as the engine gives them
        for (int b = 0; b < kBlocks; ++b) {
            sample.block = std::size_t(b);
            for (int c = 0; c < kChannels; ++c) {
                records[c].volts = hold == kSine ? sineVoltage(k, c) : voltage(b, k, c, hold);
            }
            sample.channels = records;
            csv.sample(sample);
        }
    }
    csv.finish();
}

void report(benchmark::State& state, std::int64_t bytes, std::int64_t count) {
    state.counters["block-steps"] = double(kBlocks) * double(count);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["MB/s"] =
        benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void csvMemory(benchmark::State& state) {
    const std::int64_t count = steps();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        Discard sink;
        std::ostream out(&sink);
        writeRun(out, count, state.range(0));
        bytes = sink.bytes;
    }
    report(state, bytes, count);
}

void csvFile(benchmark::State& state) {
    const std::int64_t count = steps();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        writeRun(out, count, state.range(0));
        out.close();
        if (out) {
            bytes = std::int64_t(std::ifstream(path(), std::ios::binary | std::ios::ate).tellg());
        }
    }
    std::remove(path().c_str());
    if (bytes <= 0) {
        state.SkipWithError("the file was not written");
    }
    report(state, bytes, count);
}

// The file's bytes without the writer: what the disk takes.
void csvFloor(benchmark::State& state) {
    const std::int64_t count = steps();
    static std::int64_t bytes = [count] {
        Discard sink;
        std::ostream out(&sink);
        writeRun(out, count, 1);
        return sink.bytes;
    }();
    const std::string piece(1 << 16, '7');
    for (auto _ : state) {
        std::FILE* file = std::fopen(path().c_str(), "wb");
        if (file == nullptr) {
            state.SkipWithError("no file to write");
            break;
        }
        for (std::int64_t left = bytes; left > 0; left -= std::int64_t(piece.size())) {
            std::fwrite(piece.data(), 1, std::size_t(std::min<std::int64_t>(left, 1 << 16)), file);
        }
        std::fclose(file);
    }
    std::remove(path().c_str());
    report(state, bytes, count);
}

// The argument: steps a value is held, 1 for a new one each step, 0 the sine.
const int kRegistered = [] {
    benchmark::RegisterBenchmark("csv_floor", csvFloor)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> rows[] = {{"csv_memory", csvMemory},
                                                     {"csv_file", csvFile}};
    for (const auto& [name, function] : rows) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(1)
            ->Arg(100)
            ->Arg(kSine)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

} // namespace
