// A whole simulation of a model's blocks on the block host, in the host's
// order: every block through one phase before the next phase starts.
//
//   initialization call, sample times (101), work widths (111), parameter
//   check (112), parameter processing (118), start (117), N steps of outputs
//   (104) with the model's parameter changes, code generation (119), cleanup
//   (107).
//
// Before each outputs call the host puts the block's input signal on its input
// port; the block's simulated board (platform/simulated_board.h) takes it after
// the call, from the start call on, and puts out what the board would.
//
// A block whose call reports an error leaves the run at that call. Cleanup
// runs for every block whose work widths call was made, as that call may have
// left buffers registered. Nothing is kept per step: memory does not grow with
// the number of steps.
#ifndef VELQO_PLATFORM_SIMULATION_H
#define VELQO_PLATFORM_SIMULATION_H

#include "platform/blockhost/block_host.h"
#include "platform/blockhost/host_names.h"
#include "platform/engine/board_output.h"
#include "platform/model/model.h"
#include "platform/mx/interpreter.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vh {

// One call the host made, as it returns; for a trace.
struct TraceEvent {
    std::size_t block = 0;             // index into the model's blocks
    const std::string* name = nullptr; // the block's name in the model
    std::int64_t step = -1;            // the step of an outputs call or a change, else -1
    int flag = 0;                      // kInitializationFlag or the method flag
    const CallOutcome* outcome = nullptr;
};
using TraceObserver = std::function<void(const TraceEvent&)>;
// `done` of `steps` steps have run (the longest block's count).
using ProgressObserver = std::function<void(std::int64_t done, std::int64_t steps)>;

struct SimulationOptions {
    std::optional<std::int64_t> steps; // overrides the model's and the blocks' counts
    TraceObserver trace;               // called after every call, when set
    // When false, the report keeps outcomes and errors only: no declarations,
    // run-time parameters or code-generation pairs are copied.
    bool detail = true;
    // Looked at before each step and before code generation: once it holds a
    // non-zero value (a signal handler sets it), the run stops there, makes no
    // code generation calls and cleans up every block as usual.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Called at the end of a step once `progressEvery` outputs calls were made
    // since the last call, so that an observer that reads the clock costs
    // nothing per step.
    ProgressObserver progress;
    std::int64_t progressEvery = 4096;
    // When set, told what every block's simulated board puts out.
    const BoardOutputObserver* boardOutput = nullptr;
};

struct DialogParamReport {
    std::string name;
    std::string literal; // as the model gave it
    std::uint32_t attribs = 0;
    Tunability tunability = Tunability::HostDefault;
};

// Kept for every parameter of every snapshot: the small fields together.
struct RuntimeParamReport {
    std::string name;
    std::vector<std::int32_t> dims;
    std::vector<double> values; // converted from the data type
    std::int32_t dataType = 0;
    bool registered = false;
    bool noData = false; // registered with entries but a null data pointer
};

// The run-time parameters as the host held them after a parameter processing
// call: at the start (step -1) or after a change at `step`.
struct RuntimeSnapshot {
    std::int64_t step = -1;
    std::vector<RuntimeParamReport> params; // by run-time index
};

struct ChangeReport {
    enum class Outcome {
        Applied,    // check and processing ran again
        Refused,    // the parameter is not tunable, or the value does not fit
        Failed,     // the check or the processing call reported an error
        NotReached, // the block's run ended before the step
    };
    std::int64_t step = 0;
    std::string param;
    std::string literal;
    int line = 0;
    Outcome outcome = Outcome::NotReached;
    std::string reason; // why it was refused or not reached
};

// One channel of the block's simulated board over the run.
struct ChannelReport {
    std::int32_t channel = 0; // one-based
    double first = 0;         // volts at the start
    double last = 0;          // at the end (after the last step put out when the block failed)
    double min = 0;           // over every moment put out
    double max = 0;
    std::int64_t clippedSteps = 0; // steps whose input lay outside the range
    std::int32_t signalMode = 0;   // one-based, as last applied
    std::string modeName;          // the board's name of it, where the database gives one
    // Steps whose input was not a finite number, which the board held through,
    // and the first of them (-1: none).
    std::int64_t notFiniteSteps = 0;
    std::int64_t firstNotFinite = -1;
};

struct BlockError {
    int flag = 0;
    std::int64_t step = -1; // for an outputs call or a change
    std::string message;    // the block's own text, byte for byte
    bool raised = false;    // ended by an error raised during the call
};

struct BlockReport {
    std::string name;
    std::string path;
    bool initialized = false; // the initialization call returned without an error
    // What the block declared.
    std::array<double, 38> sizes{}; // the sizes vector the initialization call returned
    bool haveSizes = false;
    std::int32_t numInputPorts = 0;
    std::vector<std::int32_t> inputWidths;
    std::vector<std::int32_t> directFeedthrough;
    std::int32_t numOutputPorts = 0;
    std::vector<std::int32_t> outputWidths;
    std::int32_t numSampleTimes = 0;
    double period = 0;
    double offset = 0;
    bool haveSampleTime = false; // flag 101 ran without an error
    std::uint32_t options = 0;
    std::int32_t sizeFlags = 0;
    std::vector<DialogParamReport> dialog;
    // What happened.
    std::optional<BlockError> error;
    std::int64_t stepsPlanned = 0;
    std::int64_t stepsRun = 0; // outputs calls that returned without an error
    int boardQueries = 0;      // velqoio calls made by the start call
    std::vector<RuntimeSnapshot> runtime;
    std::vector<ChangeReport> changes;
    std::vector<NameValuePair> rtw;
    bool rtwWritten = false; // flag 119 ran without an error
    bool cleanedUp = false;
    std::vector<Dialog> dialogsShown; // errordlg calls during the block's calls
    std::vector<std::string> violations;
    // The simulated board's channels; empty when the block did not start, or
    // its board is not in the database or has no range for the range index.
    std::vector<ChannelReport> channels;
};

struct SimulationReport {
    std::string model;
    std::string file;
    std::int64_t steps = 0; // the longest run of any block
    std::vector<BlockReport> blocks;
    int blockErrors = 0; // blocks that reported an error
    int refusedChanges = 0;
    bool memoryBreach = false;       // a contract breach, or buffers left after cleanup
    std::int64_t persistentLeft = 0; // persistent blocks the run left behind
    // The step before which the stop flag ended the run: steps 0 to N-1 ran.
    std::optional<std::int64_t> interruptedAt;
};

// Runs `model` on `host`. velqoio must be defined (defineVelqoio). Everything a
// block does goes into the report; throws only LiteralError, for a bad literal
// in a model that parseModel did not check, and std::bad_alloc. The blocks are
// added to the host for the run and removed afterwards.
SimulationReport simulate(BlockHost& host, const Model& model,
                          const SimulationOptions& options = {});

} // namespace vh

#endif
