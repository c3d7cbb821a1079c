// A simulation of 1,000 blocks driven as velqo-host simulate drives them: the
// engine over a model text, with the steps given on the command line.
#include "bench/support.h"

#include "platform/engine/simulation.h"
#include "platform/model/model_text.h"

#include <fstream>
#include <string>

namespace {

constexpr int kBlocks = 1000;

// Blocks alternate between two boards, with a tunable change halfway; without
// an input signal (0 V), or with a sine beyond the range on every channel, so
// that the board clips and rounds at every step.
const vh::Model& model(bool inputs) {
    static const vh::Model plain = vh::parseModel(bench::modelText(kBlocks, 500), "bench.model");
    static const vh::Model sine =
        vh::parseModel(bench::modelText(kBlocks, 500, "sine(12, 50, 1, 0)"), "bench.model");
    return inputs ? sine : plain;
}

// Peak resident memory since the last reset, in KiB; -1 where the kernel
// does not say.
double peakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6));
        }
    }
    return -1;
}

// Starts the peak anew at the current resident size; false where that is
// not allowed.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void run(benchmark::State& state, bool inputs) {
    vh::SimulationOptions options;
    // A run past the change first, so that the host's bounded books (the
    // quarantine of destroyed arrays, the interpreter's log) are as full as
    // any longer run leaves them.
    options.steps = 600;
    vh::simulate(bench::host(), model(inputs), options);
    options.steps = state.range(0);
    const double kib = double(bench::pageBytes()) / 1024;
    const double before = double(bench::residentPages()) * kib;
    const bool peakKnown = resetPeak();
    bench::Tally tally = bench::tally();
    for (auto _ : state) {
        vh::SimulationReport report = vh::simulate(bench::host(), model(inputs), options);
        if (report.blockErrors != 0 || report.memoryBreach) {
            state.SkipWithError("a block reported an error or broke the host's memory rules");
        }
        benchmark::DoNotOptimize(report.steps);
    }
    bench::reportAllocations(state, tally);
    // The table divides the time of a run by this.
    state.counters["block-steps"] = double(kBlocks) * double(state.range(0));
    state.counters["resident KiB before"] = before;
    state.counters["peak resident KiB"] = peakKnown ? peakKib() : -1;
}
void simulate(benchmark::State& state) {
    run(state, false);
}
void simulate_inputs(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(simulate)->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(simulate_inputs)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
