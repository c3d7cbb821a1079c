// libFuzzer target: any text, in the text format or in JSON, is a model or a
// ModelError with a line inside the text; a model that parses is simulated on
// the stand-in host with the module, and the host's books must show no breach
// and hold nothing more afterwards.
#include "platform/blockhost/block_host.h"
#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/mx/books.h"
#include "platform/mx/interpreter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// More steps only repeat the outputs call; a change at a later step is then
// reported as not reached, which is a path of its own.
constexpr std::int64_t kMostSteps = 32;

vh::BlockHost& blockHost() {
    static vh::BlockHost* host = [] {
        auto* h = new vh::BlockHost(vh::defaultModulePath());
        vh::defineVelqoio();
        return h;
    }();
    return *host;
}

[[noreturn]] void breach(const std::string& what) {
    std::fprintf(stderr, "host's books: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vh::BlockHost& host = blockHost();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A signal's CSV file is looked for beside the model, here in a folder that
    // does not exist; a path of folders could name any file of this machine
    // (a device that never ends), so such a text is left alone.
    if (text.find("csv") != std::string::npos && text.find('/') != std::string::npos) {
        return 0;
    }
    const std::string file = "/nonexistent-velqo-fuzz/fuzz.model";
    vh::Model model;
    try {
        model = vh::parseModel(text, file);
    } catch (const vh::ModelError& e) {
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        if (e.file != file) {
            breach("a model error names " + e.file + ", which the model cannot have opened");
        }
        if (e.line < 0 || e.line > lines) {
            breach("a model error names line " + std::to_string(e.line) + " of " +
                   std::to_string(lines));
        }
        return 0;
    }

    const std::size_t arraysBefore = vh::liveArrayCount();
    const std::size_t blocksBefore = vh::liveBlockCount();
    std::int64_t steps = model.steps.value_or(vh::kDefaultSteps);
    for (const vh::ModelBlock& block : model.blocks) {
        steps = std::max(steps, block.steps.value_or(0));
    }
    vh::SimulationOptions options;
    if (steps > kMostSteps) {
        options.steps = kMostSteps;
    }
    vh::SimulationReport report = vh::simulate(host, model, options);
    if (report.memoryBreach) {
        for (const vh::BlockReport& block : report.blocks) {
            for (const std::string& violation : block.violations) {
                std::fprintf(stderr, "%s: %s\n", block.name.c_str(), violation.c_str());
            }
        }
        breach("the run broke the host's memory rules");
    }
    if (report.persistentLeft != 0) {
        breach(std::to_string(report.persistentLeft) + " persistent blocks left after cleanup");
    }
    if (vh::liveBlockCount() != blocksBefore) {
        breach(std::to_string(vh::liveBlockCount() - blocksBefore) + " mxCalloc blocks still held");
    }
    if (vh::liveArrayCount() != arraysBefore) {
        breach(std::to_string(vh::liveArrayCount() - arraysBefore) + " arrays still held");
    }
    vh::interpreter().dialogs.clear();
    vh::interpreter().clearLog();
    return 0;
}
