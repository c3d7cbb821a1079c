// A block's simulated board through the run: its start from the run-time
// parameters the start call left, its step after each outputs call, its
// change with the parameters, its end with the final values; and what it puts
// out, handed to the observer.
#include "platform/engine/engine_run.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vh::engine {

namespace {

// The input port's storage and the signal.
void placeInput(Run& run, Running& r) {
    const std::span<double> input = run.host.inputSignal(r.id);
    r.input = input.empty() ? nullptr : input.data();
    r.inputWidth = input.size();
    r.signal = r.model->signal.empty() ? nullptr : &r.model->signal;
}

void announceBoard(const Run& run, const Running& r, const std::string& board,
                   const BoardParams& params) {
    const BoardOutputObserver* observer = run.options.boardOutput;
    if (observer == nullptr || !observer->begin) {
        return;
    }
    BoardOutputBlock begin;
    begin.block = r.index;
    begin.name = r.model->name;
    begin.board = board;
    for (std::int32_t channel : params.channels) {
        begin.channels.push_back(channel + 1);
    }
    // As run: whole ticks.
    begin.period = r.constant ? std::numeric_limits<double>::infinity() : secondsOf(r.periodTicks);
    begin.offset = secondsOf(r.offsetTicks);
    begin.steps = r.steps;
    observer->begin(begin);
}

// The board's figures into the report.
void reportChannels(Running& r) {
    const BoardParams& params = r.board->params();
    const std::string modeName = r.board->modeName();
    const std::vector<ChannelFigures> figures = r.board->figures();
    r.report->channels.reserve(figures.size());
    for (std::size_t k = 0; k < figures.size(); ++k) {
        ChannelReport& c = r.report->channels.emplace_back();
        c.channel = params.channels[k] + 1;
        c.first = figures[k].first;
        c.last = figures[k].last;
        c.min = figures[k].min;
        c.max = figures[k].max;
        c.clippedSteps = figures[k].clippedSteps;
        c.notFiniteSteps = figures[k].notFiniteSteps;
        c.firstNotFinite = figures[k].firstNotFinite;
        c.signalMode = params.signalMode + 1;
        c.modeName = modeName;
    }
}

} // namespace

// Puts the input port's storage in place and the block's board at its
// initial values, from the run-time parameters the start call left.
void startBoard(Run& run, Running& r) {
    placeInput(run, r);
    if (!r.model->signal.fits(r.inputWidth)) {
        // A model the parser did not check: its input does not fit the port.
        fail(run, r, kFlagStart, -1,
             "input: " + std::to_string(r.model->signal.signals.size()) + " signals for " +
                 std::to_string(r.inputWidth) + (r.inputWidth == 1 ? " channel" : " channels"),
             false);
        return;
    }
    const std::optional<std::string> drvName =
        run.host.textOf(r.values[block_params::kDrvNameParam]);
    if (!drvName || run.entries == nullptr) {
        return;
    }
    const BoardEntry* entry = run.entries->boardEntry(*drvName);
    BoardParams params;
    if (entry == nullptr || !readBoardParams(run.host.runtimeParams(r.id), params) ||
        params.channels.size() != r.inputWidth) {
        return;
    }
    SimulatedBoard board(*entry);
    if (!board.configure(params)) {
        return;
    }
    board.start();
    r.board = &run.boards.emplace_back(std::move(board));
    announceBoard(run, r, *drvName, params);
    boardSample(run, r, BoardMoment::Start, -1);
}

// The final values of a board whose block ran without an error.
void endBoard(Run& run, Running& r) {
    if (r.ended || !r.board) {
        return;
    }
    r.ended = true;
    settleBoard(r);
    if (!r.report->error) {
        r.board->finish();
        boardSample(run, r, BoardMoment::End, r.next);
    }
}

void endBoards(Run& run) {
    std::vector<std::pair<std::int64_t, std::size_t>> left; // ticks, index
    for (const Running& r : run.running) {
        if (r.board && !r.ended) {
            left.emplace_back(ticksAt(r, r.next), r.index);
        }
    }
    std::sort(left.begin(), left.end());
    for (const auto& [ticks, index] : left) {
        endBoard(run, run.running[index]);
    }
    for (Running& r : run.running) {
        if (r.board) {
            reportChannels(r);
        }
    }
}

void sendBoardSample(const Run& run, const Running& r, BoardMoment moment, std::int64_t step,
                     std::int64_t wall, bool skipped) {
    const BoardOutputObserver* observer = run.options.boardOutput;
    BoardSample sample;
    sample.block = r.index;
    sample.moment = moment;
    sample.step = step;
    sample.ticks = ticksAt(r, step);
    sample.time = secondsOf(sample.ticks);
    sample.wall = wall;
    sample.skipped = skipped;
    sample.channels = r.board->outputs();
    sample.rangeMin = r.board->range().min;
    sample.rangeMax = r.board->range().max;
    observer->sample(sample);
}

// With a range index that selects none of its ranges the board keeps the old
// ones.
void changeBoard(Run& run, Running& r, std::int64_t step, const std::vector<std::size_t>& applied) {
    settleBoard(r);
    r.boardSteady = false;
    BoardParams params;
    if (readBoardParams(run.host.runtimeParams(r.id), params)) {
        r.board->configure(params);
    }
    const BoardOutputObserver* observer = run.options.boardOutput;
    if (observer == nullptr || !observer->change) {
        return;
    }
    for (std::size_t k : applied) {
        const ChangeReport& c = r.report->changes[k];
        BoardChange change;
        change.block = r.index;
        change.step = step;
        change.time = secondsOf(ticksAt(r, step));
        change.text = c.param + " = " + c.literal;
        observer->change(change);
    }
}

} // namespace vh::engine
