// velqo-host simulate: a model's blocks through a whole simulation in the
// host's order, with its report and, on request, its code-generation record.
#ifndef VELQO_TOOLS_SIMULATE_COMMAND_H
#define VELQO_TOOLS_SIMULATE_COMMAND_H

#include "tools/command.h"
#include "tools/common_options.h"
#include "tools/outputs_form.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vt {

struct SimulateRequest {
    std::string modelFile;
    std::optional<std::int64_t> steps; // instead of the model's
    bool trace = false;                // every call as it is made
    bool json = false;                 // the report as JSON
    bool sizes = false;                // each block's whole sizes vector
    bool quiet = false;                // no progress line
    std::optional<std::string> rtwFile;
    std::optional<std::string> outputsFile; // the simulated boards' outputs, CSV
    OutputsForm outputsForm;                // wide or long, and the wide form's limit
    std::optional<std::string> plotFile;    // and as a picture, SVG
    // On the clock: each moment at its deadline, start + time x scale.
    bool realtime = false;
    std::optional<double> realtimeScale;     // wall time per model time
    bool catchUp = false;                    // late moments back to back, not left out
    std::optional<std::int64_t> maxOverruns; // the overrun that ends the run
    std::optional<int> priority;             // SCHED_FIFO level of the loop
    std::optional<int> cpu;                  // the loop's processor
    std::optional<std::int64_t> spin;        // us before each deadline to poll the clock from
};

// Returns the exit status; throws Failure for bad input.
int runSimulate(const CommandSettings& settings, const SimulateRequest& request);

// Registers `simulate` and its options on the program.
RegisteredCommand addSimulateCommand(CLI::App& program, CommonOptions& common);

} // namespace vt

#endif
