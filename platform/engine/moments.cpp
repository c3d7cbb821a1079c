// The engine's moments: the blocks' sample hits in time order, and at each
// moment every block with a hit then makes its step, in block order.
#include "platform/engine/engine_run.h"

#include "platform/engine/hit_queue.h"
#include "platform/engine/time_base.h"

#include <algorithm>
#include <optional>

namespace vh::engine {

namespace {

bool due(const Running& r) {
    return r.active && r.next < r.steps;
}

// The input signal on the block's input port at the moment's time, as the
// host's signal buffers hold it for this step.
void putInput(Running& r, std::int64_t tick) {
    if (r.signal == nullptr) {
        return; // stays 0
    }
    const double t = secondsOf(tick);
    if (r.signal->signals.size() == 1) {
        std::fill_n(r.input, r.inputWidth, r.signal->signals[0].at(t)); // once for all
        return;
    }
    for (std::size_t k = 0; k < r.inputWidth; ++k) {
        r.input[k] = r.signal->at(k, t);
    }
}

// The block's step r.next at moment `tick`: its changes due by then, its
// outputs call and its board's work.
void runStep(Run& run, Running& r, std::int64_t tick, std::int64_t wall) {
    const std::int64_t step = r.next;
    if (r.nextChange < r.model->changes.size() && r.model->changes[r.nextChange].step <= step &&
        !applyChanges(run, r, step)) {
        return;
    }
    putInput(r, tick);
    r.record->sizes.hostArgWord = 0; // an ordinary task
    MomentPacer* const pacer = run.options.pacer;
    const std::int64_t called = pacer != nullptr ? pacer->now() : 0;
    const bool ok = method(run, r, kFlagOutputs, step);
    const std::int64_t returned = pacer != nullptr ? pacer->now() : 0;
    if (pacer != nullptr) {
        pacer->timed(r.index, TimedCall::Outputs, returned - called, tick);
    }
    if (!ok) {
        return;
    }
    ++r.report->stepsRun;
    if (r.board) {
        boardStep(r);
        if (pacer != nullptr) {
            pacer->timed(r.index, TimedCall::Board, pacer->now() - returned, tick);
        }
        boardSample(run, r, BoardMoment::Step, step, wall);
    }
}

// The moment after `now`: the earliest of the queued hits and of the next
// hits of the blocks stepping at `now` that have a step after this one.
std::optional<std::int64_t> momentAfter(const std::vector<Running>& running, const HitQueue& queue,
                                        const std::vector<std::size_t>& atNow) {
    std::optional<std::int64_t> next = queue.first();
    for (std::size_t index : atNow) {
        const Running& r = running[index];
        if (r.next + 1 < r.steps) {
            const std::int64_t t = hitOf(r.periodTicks, r.offsetTicks, r.next + 1);
            next = next ? std::min(*next, t) : t;
        }
    }
    return next;
}

// The first hit of every block that runs; the largest count of moments.
std::int64_t queueFirstHits(Run& run, HitQueue& queue) {
    std::int64_t moments = 0;
    queue.reserve(run.running.size());
    for (std::size_t index = 0; index < run.running.size(); ++index) {
        Running& r = run.running[index];
        if (r.active) {
            moments += r.steps;
            r.hit = hitOf(r.periodTicks, r.offsetTicks, 0);
        }
        if (due(r)) {
            queue.push({r.hit, index});
        }
    }
    return moments;
}

// The pacer's and the stop flag's word on the moment at `now`: false when the
// run ends before it.
bool mayRun(Run& run, std::int64_t now, const HitQueue& queue,
            const std::vector<std::size_t>& atNow, PaceDecision& decision) {
    const bool interrupted = run.stopRequested();
    if (!interrupted && run.options.pacer != nullptr) {
        decision = run.options.pacer->before(now, momentAfter(run.running, queue, atNow));
    }
    if (interrupted || run.stopRequested()) {
        run.report.interruptedAt = run.report.steps;
        run.report.stoppedAt = now;
        return false;
    }
    if (decision.pace == Pace::Stop) {
        run.report.pacerStoppedAt = now;
        run.report.stoppedAt = now;
        return false;
    }
    return true;
}

// The blocks of one moment, each through its step or left out.
std::int64_t stepBlocks(Run& run, HitQueue& queue, const std::vector<std::size_t>& atNow,
                        std::int64_t now, const PaceDecision& decision) {
    std::int64_t calls = 0;
    for (std::size_t index : atNow) {
        Running& r = run.running[index];
        if (!due(r)) {
            continue;
        }
        ++calls;
        if (decision.pace == Pace::Skip) {
            // No call: the board holds what it put out, and the changes due
            // wait for the block's next step.
            if (r.board) {
                boardSample(run, r, BoardMoment::Step, r.next, -1, true);
            }
        } else {
            runStep(run, r, now, decision.wall);
        }
        ++r.next;
        r.hit = hitOf(r.periodTicks, r.offsetTicks, r.next);
        run.report.steps = std::max(run.report.steps, r.next);
        if (due(r)) {
            queue.push({r.hit, index});
        }
    }
    return calls;
}

// The moment after the last step made or left out.
std::int64_t endOf(const std::vector<Running>& running) {
    std::int64_t end = 0;
    for (const Running& r : running) {
        if (!r.constant && r.next > 0) {
            end = std::max(end, r.hit);
        }
    }
    return end;
}

} // namespace

void runMoments(Run& run) {
    HitQueue queue;
    const std::int64_t moments = queueFirstHits(run, queue);
    std::int64_t longest = 0;
    for (const Running& r : run.running) {
        longest = r.active ? std::max(longest, r.steps) : longest;
    }
    if (run.options.beforeMoments) {
        run.options.beforeMoments();
    }
    if (run.options.pacer != nullptr) {
        run.options.pacer->begin(run.running.size(), moments);
    }
    std::vector<std::size_t> atNow;
    atNow.reserve(run.running.size());
    std::int64_t calls = 0; // since the last progress call
    while (const std::optional<std::int64_t> now = queue.first()) {
        run.host.betweenMoments();
        atNow.clear();
        while (queue.first() == now) {
            atNow.push_back(queue.pop().second);
        }
        PaceDecision decision;
        if (!mayRun(run, *now, queue, atNow, decision)) {
            break;
        }
        calls += stepBlocks(run, queue, atNow, *now, decision);
        if (run.options.progress && calls >= run.options.progressEvery) {
            calls = 0;
            run.options.progress(run.report.steps, longest);
        }
    }
    run.report.endTicks = endOf(run.running);
}

std::int64_t ticksAt(const Running& r, std::int64_t step) {
    if (r.constant) {
        return r.offsetTicks;
    }
    return hitOf(r.periodTicks, r.offsetTicks, std::max<std::int64_t>(step, 0));
}

double secondsOf(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

} // namespace vh::engine
