// A simulate run on the system's clock: the loop, its samples and progress
// through a ring to a writer thread off the loop's CPU, and the options only
// such a run takes.
#ifndef VELQO_TOOLS_REALTIME_RUN_H
#define VELQO_TOOLS_REALTIME_RUN_H

#include "platform/engine/board_output.h"
#include "platform/engine/realtime_loop.h"
#include "platform/engine/system_clock.h"
#include "tools/clock_progress.h"
#include "tools/long_wait.h"
#include "tools/loop_placement.h"
#include "tools/sample_ring.h"
#include "tools/simulate_command.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vh {
struct SimulationOptions;
struct SimulationReport;
} // namespace vh

namespace vt {

class ProgressLine;
struct OutputWriters;

// The options that only a run on the clock takes.
void checkRealtimeOptions(const SimulateRequest& request);

// The writer thread never shares the pinned loop's CPU: it needs another.
void checkWriterCpu(const SimulateRequest& request);

// The loop on the system's clock, its samples and progress through a ring to
// a writer thread.
struct RealtimeRun {
    vh::SystemClock clock;
    vh::RealtimeLoop loop;
    LongWaitWatch watch; // in front of the loop: a wait beyond a day, noted
    ClockProgress pacer; // the engine's pacer: the moments seen by the progress line
    SampleRing ring;
    vh::BoardOutputObserver observer;
    std::vector<std::string> notes;
    PlacementHold hold; // while the loop runs
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> steps{0};

    RealtimeRun(const SimulateRequest& request, const vh::BoardOutputObserver& target);

    // The engine's options for a run on this loop.
    void wire(vh::SimulationOptions& options, const SimulateRequest& request);
    // The writer thread, off the loop's CPU, with the progress line; before the run.
    void startWriter(const SimulateRequest& request, ProgressLine& progress,
                     OutputWriters& writers);
    // After the run: the writer ended, the placement given back, the loop's
    // figures in the report.
    void finish(OutputWriters& writers, vh::SimulationReport* report);
};

} // namespace vt

#endif
