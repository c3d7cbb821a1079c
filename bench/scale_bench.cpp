// Cost at scale: a model of many blocks parsed and simulated, a database of
// many boards loaded, each at two sizes ten times apart. The table prints how
// much more time ten times the input costs (goal: at most 12 times).
#include "bench/support.h"

#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/model_text.h"
#include "platform/mx/host_array.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// scripts/bench --quick takes a tenth of each size, so that CI's run stays short.
std::int64_t smallSize() {
    return std::getenv("VELQO_BENCH_QUICK") != nullptr ? 500 : 10000;
}

const std::string& modelText(std::int64_t blocks, bool json = false) {
    static std::map<std::pair<std::int64_t, bool>, std::string> texts;
    std::string& text = texts[{blocks, json}];
    if (text.empty()) {
        text = json ? bench::modelJson(blocks, 5) : bench::modelText(blocks, 5);
    }
    return text;
}

const std::string& boardsText(std::int64_t boards) {
    static std::map<std::int64_t, std::string> texts;
    std::string& text = texts[boards];
    if (text.empty()) {
        text = "{\"boards\": [\n";
        for (std::int64_t k = 0; k < boards; ++k) {
            text += k == 0 ? "" : ",\n";
            text += "  {\"name\": \"B-" + std::to_string(k) +
                    "\", \"description\": \"PCI, 8 outputs\", \"analogOutputs\": {\"channels\": "
                    "8, \"ranges\": [[-10, 10], [0, 10]]}, \"resolution\": 16}";
        }
        text += "\n]}\n";
    }
    return text;
}

// The model's text parsed and every block run through the default 10 steps.
void scaleModel(benchmark::State& state, bool json) {
    const std::string& text = modelText(state.range(0), json);
    for (auto _ : state) {
        vh::Model model = vh::parseModel(text, "scale.model");
        vh::SimulationReport report = vh::simulate(bench::host(), model);
        if (report.blockErrors != 0 || report.memoryBreach) {
            state.SkipWithError("a block reported an error or broke the host's memory rules");
        }
        benchmark::DoNotOptimize(report.steps);
    }
    state.counters["blocks"] = double(state.range(0));
}

void scaleBlocks(benchmark::State& state) {
    scaleModel(state, false);
}

// The same model in JSON.
void scaleJsonBlocks(benchmark::State& state) {
    scaleModel(state, true);
}

// A CSV signal of about 1 MB, written once, that every block of a model uses.
const std::string& signalFile() {
    static const std::string path = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / "velqo-bench-signal.csv";
        std::ofstream out(file, std::ios::binary);
        out << "time, volts\n";
        for (int row = 0; row < 50000; ++row) {
            out << row * 0.001 << ", " << (row % 200) * 0.05 - 5 << "\n";
        }
        return file.string();
    }();
    return path;
}

// A model whose blocks all read one CSV file, parsed: the file is read and its
// column made into a table once, so that the cost is the blocks', not the
// blocks' times the file's.
void scaleCsvSignalBlocks(benchmark::State& state) {
    const std::string text = bench::modelText(state.range(0), 5, "csv('" + signalFile() + "', 2)");
    for (auto _ : state) {
        vh::Model model = vh::parseModel(text, "scale.model");
        benchmark::DoNotOptimize(model.blocks.size());
    }
    state.counters["blocks"] = double(state.range(0));
}

// The database's text parsed and the driver made over it, with one query for
// its last board.
void scaleBoards(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::string& text = boardsText(count);
    const std::string last = "B-" + std::to_string(count - 1);
    for (auto _ : state) {
        auto database =
            std::make_shared<const vh::BoardDatabase>(vh::parseBoardDatabase(text, "scale.json"));
        vh::InterpreterFunction velqoio = vh::makeVelqoio(database);
        HostArray* inputs[2] = {vh::makeText("GetIOCaps"), vh::makeText(last)};
        HostArray* outputs[1] = {nullptr};
        velqoio(1, outputs, 2, inputs);
        if (outputs[0] == nullptr) {
            state.SkipWithError("no answer for the last board");
        }
        for (HostArray* array : {inputs[0], inputs[1], outputs[0]}) {
            vh::destroyHostArray(array);
        }
    }
    state.counters["boards"] = double(count);
}

const int kRegistered = [] {
    const std::int64_t small = smallSize();
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> rows[] = {
        {"scale_blocks", scaleBlocks},
        {"scale_json_blocks", scaleJsonBlocks},
        {"scale_boards", scaleBoards},
        {"scale_csv_signal_blocks", scaleCsvSignalBlocks}};
    for (const auto& [name, function] : rows) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(small)
            ->Arg(small * 10)
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

} // namespace
