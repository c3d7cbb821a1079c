// A simulate run on the system's clock, with its writer thread.
#include "tools/realtime_run.h"

#include "platform/engine/engine.h"
#include "platform/engine/simulation_report.h"
#include "tools/command.h"
#include "tools/interrupt.h"
#include "tools/output_writers.h"
#include "tools/progress.h"
#include "tools/writer_placement.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

namespace vt {

namespace {

// A test's way to make the writer fall behind: VELQO_HOST_TEST_RING_SLOTS=N
// makes the ring that small, VELQO_HOST_TEST_WRITER_STALL_MS=T holds the
// writer thread that long before its first pass.
std::size_t testRingSlots() {
    const char* slots = std::getenv("VELQO_HOST_TEST_RING_SLOTS");
    return slots != nullptr ? std::strtoul(slots, nullptr, 10) : SampleRing::kDefaultSlots;
}
void testWriterStall() {
    if (const char* ms = std::getenv("VELQO_HOST_TEST_WRITER_STALL_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(ms, nullptr, 10)));
    }
}

constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;

vh::RealtimeSettings settingsOf(const SimulateRequest& request) {
    vh::RealtimeSettings settings;
    settings.scale = request.realtimeScale.value_or(1.0);
    settings.catchUp = request.catchUp;
    settings.maxOverruns = request.maxOverruns.value_or(0);
    settings.spin = request.spin.value_or(0) * kNanosecondsPerMicrosecond;
    return settings;
}

} // namespace

void checkRealtimeOptions(const SimulateRequest& request) {
    if (request.realtime) {
        return;
    }
    const std::pair<bool, const char*> needing[] = {
        {request.realtimeScale.has_value(), "--realtime-scale"},
        {request.catchUp, "--catch-up"},
        {request.maxOverruns.has_value(), "--max-overruns"},
        {request.priority.has_value(), "--priority"},
        {request.cpu.has_value(), "--cpu"},
        {request.spin.has_value(), "--spin"},
    };
    for (const auto& [given, name] : needing) {
        if (given) {
            throw Failure{kUsageError, std::string(name) + " needs --realtime"};
        }
    }
}

void checkWriterCpu(const SimulateRequest& request) {
    if (request.realtime && request.cpu && !otherCpuThan(*request.cpu)) {
        throw Failure{kUsageError, "--cpu " + std::to_string(*request.cpu) +
                                       ": the only CPU this process may use; the writer "
                                       "thread needs another"};
    }
}

RealtimeRun::RealtimeRun(const SimulateRequest& request, const vh::BoardOutputObserver& target)
    : loop(clock, settingsOf(request), &stopSignal), watch(loop, settingsOf(request).scale),
      pacer(watch, clock, settingsOf(request).scale), ring(target, testRingSlots()) {
    ring.interruptOn(&stopSignal);
    // The blocks' begins tell the progress line the run's end, with or
    // without writers; only writers need the samples.
    const vh::BoardOutputObserver toRing = ring.observer();
    observer.begin = [this, toRing](const vh::BoardOutputBlock& block) {
        pacer.blockBegun(block);
        toRing.begin(block);
    };
    if (target.sample) {
        observer.sample = toRing.sample;
        observer.change = toRing.change;
    }
}

void RealtimeRun::wire(vh::SimulationOptions& options, const SimulateRequest& request) {
    options.pacer = &pacer;
    options.boardOutput = &observer;
    // The loop only notes its progress, two stores a moment; the writer shows it.
    options.progressEvery = 1;
    options.progress = [this](std::int64_t now, std::int64_t all) {
        done.store(now, std::memory_order_relaxed);
        steps.store(all, std::memory_order_relaxed);
    };
    options.beforeMoments = [this, &request] {
        ring.prepare();
        hold = placeLoop(LoopPlacement{request.priority, request.cpu}, notes);
    };
    // The end values given mid-run go through the ring; those of a
    // stopped run's blocks follow the moments, from the engine's thread.
    options.afterMoments = [this] { ring.endMoments(); };
}

void RealtimeRun::startWriter(const SimulateRequest& request, ProgressLine& progress,
                              OutputWriters& writers) {
    writers.writeOnWriterThread(ring);
    const std::optional<int> cpu = request.cpu;
    ring.startWriter(
        [this, &progress] {
            const std::string warning = watch.takeWarning();
            if (!warning.empty()) {
                progress.erase();
                std::cerr << "velqo-host: " << warning << "\n";
            }
            const std::int64_t all = steps.load(std::memory_order_relaxed);
            const std::int64_t now = done.load(std::memory_order_relaxed);
            if (const std::optional<double> left = pacer.secondsLeft()) {
                progress.updateOnClock(now, all, *left);
            } else if (all > 0) {
                progress.update(now, all);
            }
        },
        [cpu] {
            if (cpu) {
                keepOffCpu(*cpu);
            }
            testWriterStall();
        });
}

void RealtimeRun::finish(OutputWriters& writers, vh::SimulationReport* report) {
    ring.stop();
    writers.writeOnThisThread();
    const vh::PlacementInForce inForce = hold.inForce();
    hold = PlacementHold(); // all given back before any file is written
    if (report != nullptr) {
        report->realtime = loop.report();
        report->realtime->placement = inForce;
        report->realtime->droppedRows = ring.dropped();
        report->realtime->notes = notes;
    }
}

} // namespace vt
