// A whole simulation of a model's blocks on a host of the module
// (platform/engine/host_calls.h), in the host's order: every block through
// one phase before the next phase starts.
//
//   initialization call, sample times (101), work widths (111), parameter
//   check (112), parameter processing (118), start (117), the steps of
//   outputs (104) with the model's parameter changes, code generation (119),
//   cleanup (107).
//
// The steps run in time order, as a real-time target schedules them: each
// block's sample hits lie at offset + k x period in whole ticks of the common
// time base (platform/engine/time_base.h), and at each moment every block
// with a hit then makes its step, in block order.
//
// Before each outputs call the host puts the block's input signal on its input
// port, taken at the moment's time from its ticks; the block's simulated board
// (platform/boards/simulated_board.h) takes it after the call, from the start
// call on, and puts out what the board would.
//
// A block whose call reports an error leaves the run at that call. Cleanup
// runs for every block whose work widths call was made, as that call may have
// left buffers registered. Nothing is kept per step: memory does not grow with
// the number of steps.
#ifndef VELQO_PLATFORM_ENGINE_H
#define VELQO_PLATFORM_ENGINE_H

#include "platform/blockhost/host_names.h"
#include "platform/engine/board_output.h"
#include "platform/engine/host_calls.h"
#include "platform/engine/moment_pacer.h"
#include "platform/engine/realtime_loop.h"
#include "platform/engine/simulation_report.h"
#include "platform/model/model.h"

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
    std::int64_t tick = -1;            // the moment of a step, in ticks, else -1
    int flag = 0;                      // kInitializationFlag or the method flag
    const CallReport* outcome = nullptr;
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
    // When set, asked before each moment whether and when to run it, and told
    // what each call in the loop took.
    MomentPacer* pacer = nullptr;
    // Called once just before the first moment, after every start call.
    std::function<void()> beforeMoments;
    // Called once after the last moment or the stop: the end values of the
    // blocks that had not yet reached their end moment follow.
    std::function<void()> afterMoments;
};

// Runs `model` on `host`, the simulated boards' entries from `boards` (null:
// no simulated boards). The model's texts are the report's; the values are
// the host's (HostCalls::dialogValue, changeValue), never parsed here.
// Everything a block does goes into the report; throws only what the host
// throws and std::bad_alloc. The blocks are added to the host for the run and
// removed afterwards, every one that reached its work widths call cleaned up.
SimulationReport runSimulation(HostCalls& host, BoardEntries* boards, const Model& model,
                               const SimulationOptions& options = {});

} // namespace vh

#endif
