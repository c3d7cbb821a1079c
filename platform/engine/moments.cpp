// The engine's moments: the blocks' sample hits in time order, and at each
// moment every block with a hit then makes its step, in block order; then the
// end values of the blocks whose end moment (one period after their last
// step) is this one, in block order, so that an end comes before every later
// step and a writer holds nothing for it.
#include "platform/engine/engine_run.h"

#include "platform/engine/hit_queue.h"
#include "platform/engine/time_base.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// The blocks of one sample time, which step at the same moments: one entry
// in the hit queue for all of them, so that a moment costs its rates, not a
// heap operation per block.
struct RateGroup {
    std::int64_t periodTicks = 1;
    std::int64_t offsetTicks = 0;
    std::int64_t next = 0;           // the step its running blocks make next
    std::int64_t endStep = 0;        // the largest step count of its blocks due now
    std::vector<std::size_t> blocks; // in block order
};

struct Moments {
    std::vector<RateGroup> groups;
    HitQueue queue;                     // the groups' next hits
    HitQueue ends;                      // the end moments of the blocks that made their last step
    std::vector<std::size_t> groupsNow; // the groups stepping now
    std::vector<std::size_t> atNow;     // their blocks due now, in block order
};

// The groups of the blocks that run, in the order of their first blocks,
// each queued at its first hit; room for everything the moments use.
std::int64_t makeGroups(Run& run, Moments& m) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> byRate;
    std::int64_t moments = 0;
    for (std::size_t index = 0; index < run.running.size(); ++index) {
        const Running& r = run.running[index];
        moments += r.active ? r.steps : 0;
        if (!due(r)) {
            continue;
        }
        const auto [at, added] =
            byRate.try_emplace({r.periodTicks, r.offsetTicks}, m.groups.size());
        if (added) {
            RateGroup& group = m.groups.emplace_back();
            group.periodTicks = r.periodTicks;
            group.offsetTicks = r.offsetTicks;
        }
        m.groups[at->second].blocks.push_back(index);
    }
    m.queue.reserve(m.groups.size());
    m.ends.reserve(run.running.size());
    for (std::size_t g = 0; g < m.groups.size(); ++g) {
        m.queue.push({hitOf(m.groups[g].periodTicks, m.groups[g].offsetTicks, 0), g});
    }
    m.groupsNow.reserve(m.groups.size());
    m.atNow.reserve(run.running.size());
    return moments;
}

// The groups whose hit is `now`, and their blocks due, in block order.
void takeMoment(Run& run, Moments& m, std::int64_t now) {
    m.groupsNow.clear();
    m.atNow.clear();
    while (m.queue.first() == now) {
        RateGroup& group = m.groups[m.queue.pop().second];
        m.groupsNow.push_back(static_cast<std::size_t>(&group - m.groups.data()));
        group.endStep = 0;
        for (std::size_t index : group.blocks) {
            const Running& r = run.running[index];
            if (due(r)) {
                m.atNow.push_back(index);
                group.endStep = std::max(group.endStep, r.steps);
            }
        }
    }
    if (m.groupsNow.size() > 1) {
        std::sort(m.atNow.begin(), m.atNow.end()); // within the room reserved
    }
}

// The moment after `now`: the earliest of the queued hits and of the next
// hits of the groups stepping now that have a step after this one.
std::optional<std::int64_t> momentAfter(const Moments& m) {
    std::optional<std::int64_t> next = m.queue.first();
    for (std::size_t g : m.groupsNow) {
        const RateGroup& group = m.groups[g];
        if (group.next + 1 < group.endStep) {
            const std::int64_t t = hitOf(group.periodTicks, group.offsetTicks, group.next + 1);
            next = next ? std::min(*next, t) : t;
        }
    }
    return next;
}

// The pacer's and the stop flag's word on the moment at `now`: false when the
// run ends before it.
bool mayRun(Run& run, std::int64_t now, const Moments& m, PaceDecision& decision) {
    const bool interrupted = run.stopRequested();
    if (!interrupted && run.options.pacer != nullptr) {
        decision = run.options.pacer->before(now, momentAfter(m));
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

// A block that has no step left owes its end values, at its end moment.
void queueEnd(Run& run, Moments& m, std::size_t index) {
    const Running& r = run.running[index];
    if (r.board && r.active && r.next == r.steps && !r.report->error) {
        m.ends.push({ticksAt(r, r.next), index});
    }
}

// The blocks of one moment, each through its step or left out; those that
// made their last step owe their ends.
std::int64_t stepBlocks(Run& run, Moments& m, std::int64_t now, const PaceDecision& decision) {
    for (std::size_t index : m.atNow) {
        Running& r = run.running[index];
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
        run.report.steps = std::max(run.report.steps, r.next);
        if (r.next == r.steps) {
            queueEnd(run, m, index);
        }
    }
    return static_cast<std::int64_t>(m.atNow.size());
}

// Each group stepping now at its next hit, while a block of it has a step left.
void requeue(Run& run, Moments& m) {
    for (std::size_t g : m.groupsNow) {
        RateGroup& group = m.groups[g];
        ++group.next;
        const bool any = std::any_of(group.blocks.begin(), group.blocks.end(),
                                     [&](std::size_t index) { return due(run.running[index]); });
        if (any) {
            m.queue.push({hitOf(group.periodTicks, group.offsetTicks, group.next), g});
        }
    }
}

// The end values due before the next moment's steps: every end before it.
void giveEnds(Run& run, Moments& m) {
    const std::optional<std::int64_t> next = m.queue.first();
    while (m.ends.first() && (!next || *m.ends.first() < *next)) {
        endBoard(run, run.running[m.ends.pop().second]);
    }
}

// The moment after the last step made or left out.
std::int64_t endOf(const std::vector<Running>& running) {
    std::int64_t end = 0;
    for (const Running& r : running) {
        if (!r.constant && r.next > 0) {
            end = std::max(end, hitOf(r.periodTicks, r.offsetTicks, r.next));
        }
    }
    return end;
}

} // namespace

void runMoments(Run& run) {
    Moments m;
    const std::int64_t moments = makeGroups(run, m);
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
    // A block of no steps ends at the time of its step 0.
    for (std::size_t index = 0; index < run.running.size(); ++index) {
        queueEnd(run, m, index);
    }
    giveEnds(run, m);
    std::int64_t calls = 0; // since the last progress call
    while (const std::optional<std::int64_t> now = m.queue.first()) {
        run.host.betweenMoments();
        takeMoment(run, m, *now);
        PaceDecision decision;
        if (!mayRun(run, *now, m, decision)) {
            break;
        }
        calls += stepBlocks(run, m, *now, decision);
        requeue(run, m);
        giveEnds(run, m);
        if (run.options.progress && calls >= run.options.progressEvery) {
            calls = 0;
            run.options.progress(run.report.steps, longest);
        }
    }
    run.report.endTicks = endOf(run.running);
    if (run.options.afterMoments) {
        run.options.afterMoments();
    }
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
