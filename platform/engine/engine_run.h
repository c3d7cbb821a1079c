// The engine's state during one run, shared by its parts: the phases
// (engine.cpp), the calls and their errors (block_calls.cpp), the moments
// (moments.cpp), a block's board (block_board.cpp) and the parameter changes
// (param_changes.cpp). Only those files include it.
#ifndef VELQO_PLATFORM_ENGINE_RUN_H
#define VELQO_PLATFORM_ENGINE_RUN_H

#include "host/block_params.h"
#include "platform/boards/simulated_board.h"
#include "platform/engine/engine.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vh::engine {

// What every step reads comes first, each block's on lines of its own: a
// step through many blocks reads its block's lines and nothing beside them.
struct alignas(64) Running {
    BlockRecord* record = nullptr; // the host's, for the outputs call's task word
    const ModelBlock* model = nullptr;
    BlockReport* report = nullptr;
    SimulatedBoard* board = nullptr;     // in Run::boards, from the start call on
    const InputSignal* signal = nullptr; // null for none
    double* input = nullptr;             // input port 0's values
    std::size_t inputWidth = 0;
    std::int64_t steps = 0;
    std::int64_t next = 0;        // the next step to make or leave out
    std::int64_t periodTicks = 1; // of sample time 0, as the check gave it
    std::int64_t offsetTicks = 0;
    std::size_t nextChange = 0;
    std::uint32_t boardRepeats = 0;
    BlockId id{};
    bool active = false;
    bool widthsRan = false;
    // The board put out 0 V asked for and will again until a change: its
    // steps are counted here, not made, so that they read only these lines.
    bool boardSteady = false;
    bool constant = false; // a constant sample time: one outputs call, at the offset
    bool ended = false;    // its board's end values are given
    std::size_t index = 0;
    // The dialog values now, and their texts (the model's, which outlive the run).
    std::array<HostValue, block_params::kDialogCount> values{};
    std::array<const std::string*, block_params::kDialogCount> literals{};
};

struct Run {
    Run(HostCalls& h, BoardEntries* e, const Model& m, const SimulationOptions& o)
        : host(h), entries(e), model(m), options(o) {}

    HostCalls& host;
    BoardEntries* entries; // null: no simulated boards
    const Model& model;
    const SimulationOptions& options;
    SimulationReport report;
    std::vector<Running> running;
    // The blocks' boards side by side, in block order, as the steps go
    // through them; reserved for every block, so that none moves.
    std::vector<SimulatedBoard> boards;

    bool stopRequested() const { return options.stop != nullptr && *options.stop != 0; }
    // Ended by the stop flag or the pacer.
    bool stopped() const { return report.stoppedAt.has_value(); }
};

// The calls and their errors (block_calls.cpp).
void addBlock(Run& run, Running& r, std::size_t k);
void initialize(Run& run, Running& r);
// Takes in what a call reported; true when it reported no error.
bool settle(Run& run, Running& r, int flag, std::int64_t step, const CallReport& outcome);
// A method call; true when it reported no error.
inline bool method(Run& run, Running& r, int flag, std::int64_t step) {
    const CallReport& outcome = run.host.method(r.id, flag);
    const bool quiet = !outcome.raised && !outcome.errorStatus && !outcome.fatalErrorFlag &&
                       outcome.violations.empty() && outcome.dialogs.empty() &&
                       outcome.boardQueries == 0;
    if (quiet && !run.options.trace) {
        return true; // every step, nearly: nothing to take in
    }
    return settle(run, r, flag, step, outcome);
}
void fail(Run& run, Running& r, int flag, std::int64_t step, const std::string& message,
          bool raised);
void takeSampleTime(Run& run, Running& r);
// Why a change of the block's was not reached.
std::string notReachedReason(const Run& run, const Running& r);

// The moments (moments.cpp): in time order; at each, every block with a hit
// then, in block order.
void runMoments(Run& run);
// Ticks of a step's moment; a constant block's are all at its offset.
std::int64_t ticksAt(const Running& r, std::int64_t step);
// Seconds of a tick count, as signals and outputs read the moment.
double secondsOf(std::int64_t ticks);

// A block's board (block_board.cpp; the step's part here, inline, as every
// step makes it).
void startBoard(Run& run, Running& r);
// The board's end values, once: at the block's end moment, or after the stop.
void endBoard(Run& run, Running& r);
// The end values of the boards not yet ended (a stopped run's), in time
// order, and every board's figures into the report.
void endBoards(Run& run);
// The board takes the parameters from this step on.
void changeBoard(Run& run, Running& r, std::int64_t step, const std::vector<std::size_t>& applied);
void sendBoardSample(const Run& run, const Running& r, BoardMoment moment, std::int64_t step,
                     std::int64_t wall, bool skipped);

// What the board puts out now, to the observer when there is one.
inline void boardSample(const Run& run, const Running& r, BoardMoment moment, std::int64_t step,
                        std::int64_t wall = -1, bool skipped = false) {
    if (run.options.boardOutput != nullptr && run.options.boardOutput->sample) {
        sendBoardSample(run, r, moment, step, wall, skipped);
    }
}

// The counted steps into the board, before anything reads or changes it.
inline void settleBoard(Running& r) {
    if (r.boardRepeats != 0) {
        r.board->repeat(r.boardRepeats);
        r.boardRepeats = 0;
    }
}

// The board's work on what the outputs call left on the input port.
inline void boardStep(Running& r) {
    if (r.boardSteady) {
        if (++r.boardRepeats == std::numeric_limits<std::uint32_t>::max()) {
            settleBoard(r);
        }
        return;
    }
    // Without a signal the port holds 0: not read again.
    r.board->write(r.signal != nullptr ? r.input : nullptr);
    r.boardSteady = r.signal == nullptr && r.board->steady();
}

// The parameter changes (param_changes.cpp): those due by `step`, then one
// check and one processing call for all that were taken. False when the
// block stopped.
bool applyChanges(Run& run, Running& r, std::int64_t step);
// The block's run-time parameters as the host holds them now.
RuntimeSnapshot snapshotRuntimeParams(std::span<RuntimeParamRecord* const> table,
                                      std::int64_t step);

} // namespace vh::engine

#endif
