// What a simulation reports of each block and of the whole run.
#ifndef VELQO_PLATFORM_SIMULATION_REPORT_H
#define VELQO_PLATFORM_SIMULATION_REPORT_H

#include "platform/blockhost/host_names.h"
#include "platform/blockhost/name_value_pair.h"
#include "platform/engine/host_calls.h"
#include "platform/engine/realtime_loop.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh {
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
    // As run, in whole ticks of the time base: the nearest to the declared
    // period and offset; 0 and 0 for a constant block or one refused.
    std::int64_t periodTicks = 0;
    std::int64_t offsetTicks = 0;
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
    std::vector<ShownDialog> dialogsShown; // errordlg calls during the block's calls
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
    // The stop flag ended the run: the longest block's count of steps then,
    // made or left out. Each block's own count is its stepsRun; the moment is
    // stoppedAt.
    std::optional<std::int64_t> interruptedAt;
    // The moment, in ticks, at which the pacer ended the run.
    std::optional<std::int64_t> pacerStoppedAt;
    // The moment, in ticks, that the stop flag or the pacer ended the run
    // before: no block made a step at or after it. After the last moment:
    // endTicks.
    std::optional<std::int64_t> stoppedAt;
    // The moment after the last step made or left out: each block's next
    // hit, the latest of them.
    std::int64_t endTicks = 0;
    // A run on the clock: filled by whoever ran the loop.
    std::optional<RealtimeReport> realtime;
};

} // namespace vh

#endif
