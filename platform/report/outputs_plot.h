// The simulated boards' outputs as an SVG picture: a panel per block, each
// channel's voltage over time, the selected range's limits, the clipped steps,
// the parameter changes, the first step whose input was not a number and the
// block's error.
#ifndef VELQO_PLATFORM_OUTPUTS_PLOT_H
#define VELQO_PLATFORM_OUTPUTS_PLOT_H

#include "platform/engine/board_output.h"
#include "platform/engine/realtime_loop.h"
#include "platform/engine/simulation.h"
#include "platform/report/block_slots.h"
#include "platform/report/svg_element.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vh {

// Collects what the picture needs from the engine's events; write() draws it.
// Memory per block is bounded whatever the steps: each channel keeps at most
// kBuckets buckets of its samples (the lowest and highest value of each, and
// its first clipped sample), the range at most kBuckets pieces, and at most
// kChanges parameter changes (the rest only counted).
//
// What tests find in the SVG: <g class="panel" id="block-B"> per block (B its
// index in the model), in it <polyline class="channel" data-channel="N">
// per channel, <polyline class="range-min">/<polyline class="range-max">,
// <path class="clip" data-channel="N"> per marked clip,
// <g class="change"> per parameter change, holding its <line> and <text>,
// <g class="held" data-channel="N"> per channel whose input was not a number
// at some step, holding its <line> at the first such step and its <text>, and
// <g class="error"> for the block's error, holding its <text> and, for an
// error at a step, its <line>; <rect class="lost"> over each stretch whose
// samples the writer behind a run on the clock lost. A block that never began (it failed before)
// gets <g class="panel failed" id="block-B"> with its <text class="error">.
class OutputsPlot {
  public:
    static constexpr std::size_t kBuckets = 512;
    static constexpr std::size_t kChanges = 64;

    void begin(const BoardOutputBlock& block);
    void sample(const BoardSample& sample);
    void change(const BoardChange& change);
    // After the run: the errors the blocks reported, marked where they came.
    void errors(const SimulationReport& report);
    // A run on the clock: its latency panel goes below the blocks' panels.
    void latency(const RealtimeReport& run) { realtime_ = run; }

    // Callbacks bound to this collector, which must outlive them.
    BoardOutputObserver observer();

    // Writes the picture. Throws std::runtime_error when the stream fails,
    // or when stopped.
    void write(std::ostream& out) const;

    // Once `stop` holds a non-zero value (a signal handler sets it), write()
    // stops at the next block or channel.
    void stopOn(const volatile std::sig_atomic_t* stop) { stop_ = stop; }

    // What write() draws of each block.
    struct Point {
        double time = 0;
        double volts = 0;
    };
    // Samples of one stretch of time, per channel.
    struct Bucket {
        std::int64_t samples = 0;
        std::vector<Point> low, high; // per channel
        std::vector<std::int64_t> clips;
        std::vector<Point> firstClip;
    };
    // A channel's steps whose input was not a finite number (the board held
    // its output), and the first of them.
    struct Held {
        std::int64_t steps = 0;
        std::int64_t firstStep = -1;
        double firstTime = 0;
    };
    // The selected range from `time` on (pieces merged show the widest).
    struct Range {
        double time = 0;
        double min = 0;
        double max = 0;
    };
    // A stretch whose samples were lost: from the first lost moment to the
    // next sample (to the panel's last, while none came).
    struct Gap {
        double from = 0;
        double to = 0;
    };
    struct Panel {
        BoardOutputBlock block;
        std::vector<Bucket> buckets;
        std::int64_t perBucket = 1; // samples a bucket takes before the next starts
        std::vector<Range> ranges;
        std::vector<BoardChange> changes;
        std::int64_t changesLeftOut = 0;
        std::vector<std::int64_t> clipped; // per channel, all of them
        std::vector<Held> held;            // per channel
        std::vector<Gap> gaps;             // at most kChanges
        bool losing = false;               // a gap is open
        bool any = false;
        double first = 0, last = 0; // times of the first and last samples
        bool began = true;          // false: a block that failed before its start
        std::optional<BlockError> error;
    };

  private:
    static void halveBuckets(Panel& panel);
    static void halveRanges(Panel& panel);
    static void noteHeld(Panel& panel, const BoardSample& sample);
    static bool noteLost(Panel& panel, const BoardSample& sample);

    BlockSlots<Panel> panels_;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    std::optional<RealtimeReport> realtime_;
};

} // namespace vh

#endif
