// What the host's calls cost the module, each beside its floor: a method call
// against the method through a function pointer, the refresh over channel
// counts, the initialization call against building its sizes vector by hand,
// and the parameter check against looking the board up.
//
// "mexFunction" runs open the call in the host's books, enter the module with
// arguments made once, and close the call: what a host call through the
// stand-in costs at least. "BlockHost" runs go through vh::BlockHost as
// velqo-host does.
#include "bench/support.h"

#include "platform/boards/velqoio.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"

#include <cstring>

namespace vh {
// The text of the built-in board database.
extern const char* const kDefaultBoardsJson;
} // namespace vh

namespace {

using bench::host;

// --- Outputs (104): the method has no output port to clear, so the figure is
// the cost of reaching it.

void outputs_floor(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        OutputsMethodFn method = block.record.methods.mdlOutputs;
        benchmark::DoNotOptimize(method);
        method(&block.record, 0);
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(outputs_floor);

void outputs_mexFunctionBare(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::MethodArgs args(104);
    vh::MexFunctionFn entry = host().entryPoint();
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        HostArray* plhs[2] = {nullptr, reinterpret_cast<HostArray*>(&block.record)};
        entry(-1, plhs, 4, args.prhs);
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(outputs_mexFunctionBare);

void outputs_mexFunction(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::MethodArgs args(104);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        bench::hostMethodCall(block, args);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(outputs_mexFunction);

void outputs_blockHost(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 104);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(outputs_blockHost);

// --- Refresh of the run-time parameters (118).

void refresh_mexFunction(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(int(state.range(0)));
    bench::MethodArgs args(118);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        bench::hostMethodCall(block, args);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(refresh_mexFunction)->Arg(1)->Arg(8)->Arg(64);

void refresh_blockHost(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(int(state.range(0)));
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 118);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(refresh_blockHost)->Arg(1)->Arg(8)->Arg(64);

// --- The initialization call. Each run keeps the sizes vector as the host
// does and destroys it afterwards, floor included.

void initialize_floor(benchmark::State& state) {
    static const std::string name = "bench sizes by hand";
    vh::Block& block = bench::configuredBlock(2);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        vh::beginCall(name);
        HostArray* sizes = mxCreateDoubleMatrix(kNumBlockSizes, 1, 0);
        double* element = mxGetPr(sizes);
        std::int32_t words[kNumBlockSizes];
        std::memcpy(words, &block.record.sizes, sizeof words);
        for (int k = 0; k < kNumBlockSizes; ++k) {
            element[k] = double(words[k]);
        }
        vh::endCall({sizes});
        vh::destroyHostArray(sizes);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
}
BENCHMARK(initialize_floor);

// Right-hand arguments 0 to 3 of an initialization call, with `record` (null:
// from the command line) in argument 1, then the dialog values.
struct InitArgs {
    std::vector<vh::ArrayPtr> owned;
    std::vector<HostArray*> prhs;
    InitArgs(const BlockRecord* record, std::vector<HostArray*> dialog) {
        HostArray* recordArgument =
            record != nullptr
                ? vh::makeReal(2, 1,
                               {double(reinterpret_cast<std::uintptr_t>(record)), kRecordVersion})
                : vh::makeReal(0, 0);
        for (HostArray* array :
             {vh::makeReal(0, 0), recordArgument, vh::makeReal(0, 0), vh::makeScalar(0)}) {
            owned.emplace_back(array);
        }
        for (HostArray* value : dialog) {
            owned.emplace_back(value);
        }
        for (const vh::ArrayPtr& array : owned) {
            prhs.push_back(array.get());
        }
    }
};

void initializeLoop(benchmark::State& state, InitArgs& args) {
    static const std::string name = "bench initialization call";
    vh::MexFunctionFn entry = host().entryPoint();
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        HostArray* plhs[1] = {nullptr};
        vh::beginCall(name);
        entry(1, plhs, std::int32_t(args.prhs.size()), args.prhs.data());
        vh::endCall({plhs[0]});
        vh::destroyHostArray(plhs[0]);
    }
    bench::reportAllocations(state, before);
}

void initialize_hostRecord(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    InitArgs args(&block.record, {});
    initializeLoop(state, args);
    bench::dropBlock(block);
}
BENCHMARK(initialize_hostRecord);

void initialize_standalone(benchmark::State& state) {
    InitArgs args(nullptr, bench::dialogValues(2));
    initializeLoop(state, args);
}
BENCHMARK(initialize_standalone);

// --- The parameter check (112) and its two board queries, against a lookup
// in the parsed database and, for scale, a parse of it.

void check_floor(benchmark::State& state) {
    std::shared_ptr<const vh::BoardDatabase> database = vh::activeBoardDatabase();
    const std::string name = "PCI-6208";
    for (auto _ : state) {
        const vh::Board* board = database->find(name);
        benchmark::DoNotOptimize(board);
    }
}
BENCHMARK(check_floor);

void check_query(benchmark::State& state) {
    static const std::string name = "bench board query";
    vh::ArrayPtr command(vh::makeText("GetIOCaps"));
    vh::ArrayPtr board(vh::makeText("PCI-6208"));
    HostArray* inputs[2] = {command.get(), board.get()};
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        HostArray* caps = nullptr;
        vh::beginCall(name);
        mexCallMATLAB(1, &caps, 2, inputs, "velqoio");
        mxDestroyArray(caps);
        vh::endCall({});
    }
    bench::reportAllocations(state, before);
    vh::interpreter().clearLog();
}
BENCHMARK(check_query);

// What handing out the answer costs by itself: a copy of the capability
// struct made in the call and destroyed by the module.
void check_answer(benchmark::State& state) {
    static const std::string name = "bench board answer";
    vh::ArrayPtr command(vh::makeText("GetIOCaps"));
    vh::ArrayPtr board(vh::makeText("PCI-6208"));
    HostArray* inputs[2] = {command.get(), board.get()};
    HostArray* answer = nullptr;
    mexCallMATLAB(1, &answer, 2, inputs, "velqoio");
    vh::ArrayPtr kept(answer);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        vh::beginCall(name);
        mxDestroyArray(vh::copyArray(kept.get()));
        vh::endCall({});
    }
    bench::reportAllocations(state, before);
    vh::interpreter().clearLog();
}
BENCHMARK(check_answer);

void check_mexFunction(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::MethodArgs args(112);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        bench::hostMethodCall(block, args);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
    vh::interpreter().clearLog();
}
BENCHMARK(check_mexFunction);

void check_blockHost(benchmark::State& state) {
    vh::Block& block = bench::configuredBlock(2);
    bench::Tally before = bench::tally();
    for (auto _ : state) {
        vh::CallOutcome outcome = host().method(block, 112);
        benchmark::DoNotOptimize(outcome.errorStatus);
    }
    bench::reportAllocations(state, before);
    bench::dropBlock(block);
    vh::interpreter().clearLog();
}
BENCHMARK(check_blockHost);

void check_parse(benchmark::State& state) {
    for (auto _ : state) {
        vh::BoardDatabase database = vh::parseBoardDatabase(vh::kDefaultBoardsJson, "bench");
        benchmark::DoNotOptimize(database.boards.data());
    }
}
BENCHMARK(check_parse);

} // namespace
