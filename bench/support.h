// What the benchmarks share: allocation counts, resident memory, the block
// host, and the table of figures printed after the run.
#ifndef VELQO_BENCH_SUPPORT_H
#define VELQO_BENCH_SUPPORT_H

#include "platform/blockhost/block_host.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Allocations so far: mxCalloc blocks of the stand-in host, operator new, and
// malloc/calloc/realloc (mxCalloc's own calloc included; operator new is not).
struct Tally {
    std::int64_t callocs = 0;
    std::int64_t news = 0;
    std::int64_t mallocs = 0;
};
Tally tally();
// False where a sanitizer owns malloc and operator new: only mxCalloc counts.
bool countsHeap();

// Sets the counters mxCalloc, new and malloc to the allocations per iteration
// since `before`.
void reportAllocations(benchmark::State& state, const Tally& before);

// Resident memory of the process, in pages, and the page size in bytes.
std::int64_t residentPages();
std::int64_t pageBytes();

// A model of `blocks` blocks alternating between boards PCI-6208 (2 channels)
// and VQ-AO16 (4), each with a change of VoltRange at step `changeStep`, and
// `input` as every block's input signal ("" for none).
std::string modelText(std::int64_t blocks, std::int64_t changeStep, const std::string& input = "");
// The same model in JSON.
std::string modelJson(std::int64_t blocks, std::int64_t changeStep);

// One host and module for the whole run, as a host loads a module once.
vh::BlockHost& host();
// The nine dialog values of a block on board PCI-6208 with `channels` channels
// (1 to 8, repeated), no initial or final value.
std::vector<HostArray*> dialogValues(int channels);
// A block added to host() with those values, through initialization and the
// registration of its run-time parameters.
vh::Block& configuredBlock(int channels);
// Cleanup (107) and removal.
void dropBlock(vh::Block& block);

// The right-hand arguments of a method call, made once: [], [], [], flag.
struct MethodArgs {
    vh::ArrayPtr empty[3];
    vh::ArrayPtr flag;
    HostArray* prhs[4];
    explicit MethodArgs(double flagValue);
};

// One host call through the entry point: opens the call in the host's books,
// enters mexFunction, closes the call.
void hostMethodCall(vh::Block& block, MethodArgs& args);

} // namespace bench

#endif
