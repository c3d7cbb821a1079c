// The records a host keeps per block of the velqoao module inside Octave, the
// services it gives the module through them, and what it reads back.
#ifndef VELQO_PLATFORM_OCTAVE_HOST_BLOCK_H
#define VELQO_PLATFORM_OCTAVE_HOST_BLOCK_H

#include "host/block_params.h"
#include "host/block_record.h"
#include "platform/blockhost/host_names.h"
#include "platform/blockhost/name_value_pair.h"

#include <mex.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vb {

inline constexpr int kDialogParams = int(block_params::kDialogCount);
using block_params::kDialogNames;

using vh::methodName;

using Pair = vh::NameValuePair;

struct RuntimeCopy {
    RuntimeParamRecord record{};
    std::string name;
    std::vector<std::int32_t> dims, indices;
};

struct Block {
    BlockRecord record{};
    HostServices services{};
    PortMethodSlots portSlots{};
    std::string path; // record.blockPath points here
    std::vector<InputPortRecord> inputs;
    std::vector<OutputPortRecord> outputs;
    std::vector<std::vector<double>> outputData;
    std::vector<double> inputData; // the host's signal on input port 0
    std::array<mxArray*, kDialogParams> dialog{};
    std::array<std::uint32_t, kDialogParams> attribs{};
    std::vector<RuntimeParamRecord*> table;
    std::deque<RuntimeCopy> copies;
    double period = 0, offset = 0; // sample time 0, as the block declares it
    std::vector<Pair> pairs;
    bool refusePorts = false; // the port-count setter refuses
};

// One call into the module, as velqo-host's --trace shows it.
struct TraceCall {
    std::string block;
    int flag = 0;           // vh::kInitializationFlag or the method flag
    std::int64_t step = -1; // of an outputs call or a change, else -1
    std::int64_t tick = -1; // the step's moment in the engine's ticks, else -1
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

} // namespace vb

#endif
