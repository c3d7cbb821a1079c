// Whole lifecycles of a block, repeated, and the module loaded, used and
// unloaded, repeated: what stays behind in resident memory.
#include "bench/support.h"

#include <filesystem>
#include <random>
#include <string>

namespace {

using bench::host;

// A block from its addition to its removal, through the host's calls one by
// one, with a step of outputs between the start and the end.
void lifecycle() {
    vh::Block& block = host().addBlock();
    block.setDialog(bench::dialogValues(2));
    host().initialize(block);
    for (double flag : {101, 111, 117, 118, 104, 119, 107}) {
        vh::CallOutcome outcome = host().method(block, flag);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    host().removeBlock(block);
}

// The host keeps the last few thousand destroyed arrays and freed blocks to
// catch a second release; the warm-up fills those before the start is taken.
constexpr int kWarmUpLifecycles = 2000;

void soak(benchmark::State& state) {
    const double kib = double(bench::pageBytes()) / 1024;
    std::int64_t first = bench::residentPages();
    for (int i = 0; i < kWarmUpLifecycles; ++i) {
        lifecycle();
    }
    std::int64_t start = bench::residentPages();
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        lifecycle();
    }
    std::int64_t end = bench::residentPages();
    bench::reportAllocations(state, before);
    state.counters["resident KiB before warm-up"] = double(first) * kib;
    state.counters["resident KiB at start"] = double(start) * kib;
    state.counters["resident KiB at end"] = double(end) * kib;
    state.counters["pages gained, start to end"] = double(end - start);
}
BENCHMARK(soak)->Iterations(10000)->Repetitions(1)->Unit(benchmark::kMicrosecond);

// A host of its own over a copy of the module, so that each round really loads
// and unloads it, through one lifecycle.
void loadUseUnload(const std::string& module) {
    vh::BlockHost own(module);
    vh::Block& block = own.addBlock();
    block.setDialog(bench::dialogValues(2));
    own.initialize(block);
    for (double flag : {101, 111, 117, 118, 104, 119, 107}) {
        vh::CallOutcome outcome = own.method(block, flag);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
}

void loadUnload(benchmark::State& state) {
    const double kib = double(bench::pageBytes()) / 1024;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("velqo-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path copy =
        dir / std::filesystem::path(vh::defaultModulePath()).filename();
    std::filesystem::copy_file(vh::defaultModulePath(), copy);
    // The loader's first-use costs, and the host's books filled as for soak.
    for (int i = 0; i < kWarmUpLifecycles; ++i) {
        lifecycle();
    }
    for (int i = 0; i < 20; ++i) {
        loadUseUnload(copy.string());
    }
    std::int64_t start = bench::residentPages();
    for (auto _ : state) {
        loadUseUnload(copy.string());
    }
    std::int64_t end = bench::residentPages();
    state.counters["resident KiB at start"] = double(start) * kib;
    state.counters["resident KiB at end"] = double(end) * kib;
    state.counters["pages gained, start to end"] = double(end - start);
    std::filesystem::remove_all(dir);
}
BENCHMARK(loadUnload)->Iterations(1000)->Repetitions(1)->Unit(benchmark::kMicrosecond);

} // namespace
