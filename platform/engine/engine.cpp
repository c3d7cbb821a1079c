// The simulation engine: a model's blocks through the host's phases.
#include "platform/engine/engine.h"

#include "platform/engine/engine_run.h"

#include <algorithm>
#include <utility>

namespace vh {

namespace {

using engine::Run;
using engine::Running;

// The setup phases after the initialization call, every block through one
// before the next.
constexpr int kSetupFlags[] = {kFlagSetupSampleTimes, kFlagSetWorkWidths, kFlagCheckParameters,
                               kFlagProcessParameters, kFlagStart};

void setup(Run& run) {
    for (int flag : kSetupFlags) {
        for (Running& r : run.running) {
            if (!r.active) {
                continue;
            }
            r.widthsRan = r.widthsRan || flag == kFlagSetWorkWidths;
            if (!engine::method(run, r, flag, -1)) {
                continue;
            }
            if (flag == kFlagSetupSampleTimes) {
                engine::takeSampleTime(run, r);
            } else if (flag == kFlagProcessParameters && run.options.detail) {
                r.report->runtime.push_back(
                    engine::snapshotRuntimeParams(run.host.runtimeParams(r.id), -1));
            }
        }
    }
    for (Running& r : run.running) {
        if (r.active) {
            engine::startBoard(run, r);
        }
    }
}

// Code generation, unless the run was stopped.
void generateCode(Run& run) {
    if (run.stopRequested() && !run.stopped()) {
        // After the last moment: the run's end is where it stopped.
        run.report.interruptedAt = run.report.steps;
        run.report.stoppedAt = run.report.endTicks;
    }
    if (run.stopped()) {
        return;
    }
    for (Running& r : run.running) {
        if (r.active && engine::method(run, r, kFlagRTW, -1)) {
            r.report->rtwWritten = true;
            if (run.options.detail) {
                // The block is removed after its cleanup; the report keeps its pairs.
                r.report->rtw = run.host.takePairs(r.id);
            }
        }
    }
}

// Ends every block's run: cleanup where work widths ran, then the blocks go.
void finish(Run& run) {
    for (Running& r : run.running) {
        if (r.record == nullptr) {
            continue;
        }
        if (r.widthsRan) {
            r.report->cleanedUp = engine::method(run, r, kFlagCleanup, -1);
        }
        for (ChangeReport& c : r.report->changes) {
            if (c.outcome == ChangeReport::Outcome::NotReached && c.reason.empty()) {
                c.reason = engine::notReachedReason(run, r);
            }
        }
        run.host.removeBlock(r.id);
        r.record = nullptr;
    }
}

void runAll(Run& run) {
    for (std::size_t k = 0; k < run.model.blocks.size(); ++k) {
        engine::addBlock(run, run.running[k], k);
    }
    for (Running& r : run.running) {
        engine::initialize(run, r);
    }
    setup(run);
    engine::runMoments(run);
    engine::endBoards(run);
    generateCode(run);
}

} // namespace

SimulationReport runSimulation(HostCalls& host, BoardEntries* boards, const Model& model,
                               const SimulationOptions& options) {
    Run run(host, boards, model, options);
    run.report.model = model.name;
    run.report.file = model.file;
    run.report.blocks.resize(model.blocks.size());
    const std::int64_t persistentBefore = host.persistentBlocks();
    run.running.resize(model.blocks.size());
    run.boards.reserve(run.running.size());
    try {
        runAll(run);
    } catch (...) {
        finish(run);
        throw;
    }
    finish(run);
    if (persistentBefore >= 0) {
        const std::int64_t left = host.persistentBlocks() - persistentBefore;
        run.report.persistentLeft = left;
        run.report.memoryBreach = run.report.memoryBreach || left != 0;
    }
    return std::move(run.report);
}

} // namespace vh
