// What the host's calls cost, through mexFunction on the stand-in host: the
// refresh of the run-time parameters (no allocation, no service call), the
// parameter checks with their two board queries, and a dispatch that is
// answered with a message.
#include "platform/block_host.h"
#include "platform/host_array.h"
#include "platform/velqoio.h"

#include <benchmark/benchmark.h>

namespace {

vh::BlockHost& host() {
    static vh::BlockHost blockHost(vh::defaultModulePath());
    return blockHost;
}

vh::Block& configuredBlock(int channels) {
    vh::defineVelqoio();
    vh::Block& block = host().addBlock();
    std::vector<double> list;
    for (int i = 0; i < channels; ++i) {
        list.push_back(1 + i % 8);
    }
    block.setDialog({vh::makeScalar(0.01), vh::makeText("PCI-6208"), vh::makeScalar(768),
                     vh::makeRow({0, 1}), vh::makeRow(list), vh::makeScalar(1), vh::makeScalar(1),
                     vh::makeScalar(0), vh::makeScalar(0)});
    host().initialize(block);
    host().method(block, 111);
    return block;
}

void refresh(benchmark::State& state) {
    vh::Block& block = configuredBlock(int(state.range(0)));
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 118);
        benchmark::DoNotOptimize(outcome.after.callocs);
    }
    host().method(block, 107);
    host().removeBlock(block);
}
BENCHMARK(refresh)->Arg(2)->Arg(64)->Arg(4096);

void startChecks(benchmark::State& state) {
    vh::Block& block = configuredBlock(int(state.range(0)));
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 117);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    host().method(block, 107);
    host().removeBlock(block);
}
BENCHMARK(startChecks)->Arg(2)->Arg(64);

void unexpectedFlag(benchmark::State& state) {
    vh::Block& block = host().addBlock();
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 102);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    host().removeBlock(block);
}
BENCHMARK(unexpectedFlag);

} // namespace

BENCHMARK_MAIN();
