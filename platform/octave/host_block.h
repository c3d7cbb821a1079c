// The records a host keeps per block of the velqoao module inside Octave, the
// services it gives the module through them, and what it reads back.
#ifndef VELQO_PLATFORM_OCTAVE_HOST_BLOCK_H
#define VELQO_PLATFORM_OCTAVE_HOST_BLOCK_H

#include "platform/blockhost/host_names.h"
#include "platform/blockhost/name_value_pair.h"
#include "shell/block_params.h"
#include "shell/block_record.h"

#include <mex.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vb {

inline constexpr int kDialogParams = int(block_params::kDialogCount);
using block_params::kDialogNames;
inline constexpr std::int64_t kDefaultSteps = 10;

using vh::methodName;

using Pair = vh::NameValuePair;

struct ParamShot {
    std::string name;
    std::int32_t dataType = 0;
    std::vector<double> dims, values;
    bool registered = false, noData = false;
};

struct Snapshot {
    std::int64_t step = -1;
    std::vector<ParamShot> params;
};

struct Change {
    std::int64_t step = 0;
    int param = 0;
    mxArray* value = nullptr;
    std::string literal;
    double line = 0;
    std::string outcome = "not reached", reason;
};

struct RuntimeCopy {
    RuntimeParamRecord record{};
    std::string name;
    std::vector<std::int32_t> dims, indices;
};

struct Block {
    BlockRecord record{};
    HostServices services{};
    PortMethodSlots portSlots{};
    std::string name, path;
    std::vector<InputPortRecord> inputs;
    std::vector<OutputPortRecord> outputs;
    std::vector<std::vector<double>> outputData;
    std::vector<double> inputData; // the host's signal on input port 0
    std::array<mxArray*, kDialogParams> dialog{};
    std::array<std::uint32_t, kDialogParams> attribs{};
    std::array<std::string, kDialogParams> literals;         // the values now
    std::array<std::string, kDialogParams> declaredLiterals; // as the block was added
    std::vector<RuntimeParamRecord*> table;
    std::deque<RuntimeCopy> copies;
    double period = 0, offset = 0;
    int sampleTimeLine = 0; // in the model file; 0 for none
    std::vector<Pair> pairs;
    std::vector<double> sizes;
    std::vector<Snapshot> runtime;
    std::vector<Change> changes;
    std::size_t nextChange = 0;
    std::int64_t steps = kDefaultSteps, stepsRun = 0;
    bool active = false, widthsRan = false, initialized = false, haveSampleTime = false;
    bool rtwWritten = false, cleanedUp = false, refusePorts = false;
    bool failed = false;
    int errorFlag = 0;
    std::int64_t errorStep = -1;
    std::string errorMessage;
};

// One call into the module, as velqo-host's --trace shows it.
struct TraceCall {
    const Block* block = nullptr;
    int flag = 0;           // vh::kInitializationFlag or the method flag
    std::int64_t step = -1; // of an outputs call or a change, else -1
    std::string outcome;    // "ok", "error raised: TEXT" or "error status: TEXT"
};

// The host's blocks, which the run-time parameter service finds by record.
std::vector<Block*>& liveBlocks();

// The host's slots of a block record.
std::int32_t setNumInputPorts(void* context, std::int32_t count);
std::int32_t setNumOutputPorts(void* context, std::int32_t count);
std::int32_t runtimeParamService(BlockRecord* record, std::int32_t operation, std::int32_t a,
                                 void* b);
std::int32_t nameValueWriter(void* context, std::int32_t code, const char* name, const void* value,
                             std::int32_t dataType, std::int32_t rows, std::int32_t columns);

// The block's run-time parameters as the host holds them now.
Snapshot snapshot(const Block& block, std::int64_t step);

} // namespace vb

#endif
