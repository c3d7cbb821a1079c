// velqo_block: velqo-host's engine inside GNU Octave. The blocks (a struct
// array, or a model file that velqo_model reads) run on the Octave host
// (octave_host.h) in the engine's order: every block through one phase before
// the next, the steps in time order across the blocks' rates, with the
// host's sample-time checks and the model's changes.
//
//   report = velqo_block(blocks, steps, 'RefuseInputPorts', false, 'Trace', false)
//
// `blocks` is a struct array, each element with the nine dialog values as
// fields and, optionally, Name, Literals (a cell of nine texts, as the report
// shows the values), SampleTimeLine, Steps and Changes (a struct array of
// Step, Parameter, Value, Literal, Line); or the name of a model file. The
// report holds what `velqo-host simulate --json` reports; with 'Trace', also
// every call as `--trace` shows it.
#include "platform/engine/engine.h"
#include "platform/octave/engine_report.h"
#include "platform/octave/host_report.h"
#include "platform/octave/octave_host.h"
#include "platform/octave/octave_model.h"

#include <mex.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vb;

constexpr const char* kUsage =
    "usage: report = velqo_block(blocks or model file, steps, 'RefuseInputPorts', false, "
    "'Trace', false)";

struct Arguments {
    std::optional<std::int64_t> steps; // for every block, instead of the model's
    bool refusePorts = false;
    bool trace = false;
};

Arguments readArguments(int nlhs, int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || nlhs > 1) {
        mexErrMsgIdAndTxt("velqo_block:usage", "%s", kUsage);
    }
    Arguments arguments;
    const std::int64_t steps = nrhs >= 2 ? stepCountOf(prhs[1], -1, "the step count") : -1;
    if (steps >= 0) {
        arguments.steps = steps;
    }
    for (int k = 2; k < nrhs; k += 2) {
        const std::string option = textOf(prhs[k]);
        if (k + 1 == nrhs) {
            mexErrMsgIdAndTxt("velqo_block:usage", "option '%s' needs a value", option.c_str());
        }
        const bool on = mxGetScalar(prhs[k + 1]) != 0;
        if (option == "RefuseInputPorts") {
            arguments.refusePorts = on;
        } else if (option == "Trace") {
            arguments.trace = on;
        } else {
            mexErrMsgIdAndTxt("velqo_block:usage", "unknown option '%s'", option.c_str());
        }
    }
    return arguments;
}

// The blocks of a struct array, or of the model file that velqo_model reads.
void readModel(const mxArray* given, OctaveModel& model) {
    if (!mxIsChar(given)) {
        if (!mxIsStruct(given)) {
            mexErrMsgIdAndTxt("velqo_block:usage",
                              "the blocks must be a struct array or a model file");
        }
        readBlocks(given, "velqo_block", "", model);
        return;
    }
    mxArray* input = const_cast<mxArray*>(given);
    mxArray* outputs[2] = {nullptr, nullptr};
    mexCallMATLAB(2, outputs, 1, &input, "velqo_model");
    const std::string name = textOf(outputs[1]);
    mxDestroyArray(outputs[1]);
    readBlocks(outputs[0], name, textOf(given), model);
    mxDestroyArray(outputs[0]);
}

// As velqo-host's --trace ends a line.
std::string outcomeText(const vh::CallReport& call) {
    if (call.raised) {
        return "error raised: " + call.error;
    }
    if (call.errorStatus) {
        return "error status: " + *call.errorStatus;
    }
    return "ok";
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const Arguments arguments = readArguments(nlhs, nrhs, prhs);
    OctaveModel model;
    readModel(prhs[0], model);
    OctaveHost host(model, arguments.refusePorts);
    std::vector<TraceCall> trace;
    vh::SimulationOptions options;
    options.steps = arguments.steps;
    if (arguments.trace) {
        options.trace = [&trace](const vh::TraceEvent& event) {
            trace.push_back(
                {*event.name, event.flag, event.step, event.tick, outcomeText(*event.outcome)});
        };
    }
    // No simulated board: a model's input is not read here.
    const vh::SimulationReport report = vh::runSimulation(host, nullptr, model.model, options);
    plhs[0] = reportOf(report, host.buffersLeft());
    if (arguments.trace) {
        mxAddField(plhs[0], "trace");
        mxSetField(plhs[0], 0, "trace", reportTrace(trace));
    }
}
