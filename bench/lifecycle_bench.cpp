// Whole lifecycles of a block, repeated: what stays behind in resident memory.
#include "bench/support.h"

namespace {

using bench::host;

// A block from its addition to its removal, through the calls velqo-host run
// makes, with a step of outputs between the start and the end.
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

} // namespace
