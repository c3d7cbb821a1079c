// What each block's simulated board puts out during a simulation, as the
// engine hands it on, moment by moment, to whoever records it (the outputs
// file, the picture, the report's per-channel figures).
#ifndef VELQO_PLATFORM_BOARD_OUTPUT_H
#define VELQO_PLATFORM_BOARD_OUTPUT_H

#include "platform/boards/channel_sample.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vh {

// What is known of a block's board once its run-time parameters are in place
// (after the start call), before the first step.
struct BoardOutputBlock {
    std::size_t block = 0;              // index into the model's blocks
    std::string name;                   // the block's name in the model
    std::string board;                  // DrvName
    std::vector<std::int32_t> channels; // one-based, in the block's order
    double period = 0;                  // seconds
    double offset = 0;
    std::int64_t steps = 0; // planned
};

enum class BoardMoment {
    Start, // the initial values, at the time of step 0
    Step,  // an outputs call
    End,   // the final values, one period after the last step run
};

// The board's outputs of one block at one moment; `channels` holds one record
// per channel and is valid only during the call that receives it. The
// samples come in time order: the engine runs the moments in time order,
// and at one moment the steps, in block order, before the ends, in block
// order. A block's end comes at its own end moment; a stopped run's ends
// come after the moment it stopped at, in time order.
struct BoardSample {
    std::size_t block = 0;
    BoardMoment moment = BoardMoment::Step;
    std::int64_t step = -1; // the step; -1 at the start; at the end the steps run
    double time = 0;        // seconds: offset + step x period
    std::int64_t ticks = 0; // the same moment in whole ticks of the time base
    std::int64_t wall = -1; // on the clock: ns from the loop's start; -1 off the loop
    bool skipped = false;   // the loop left the moment out: the channels hold
    // The writer behind the loop had no room for this block's samples from
    // here until its next one: the channels' values then are not known, and
    // `channels` is null.
    bool lost = false;
    const ChannelSample* channels = nullptr;
    double rangeMin = 0; // the selected range, in volts
    double rangeMax = 0;
};

// A parameter change that took effect, for the picture's markers.
struct BoardChange {
    std::size_t block = 0;
    std::int64_t step = 0;
    double time = 0;
    std::string text; // "VoltRange = 4"
};

struct BoardOutputObserver {
    std::function<void(const BoardOutputBlock&)> begin; // once per block that starts
    std::function<void(const BoardSample&)> sample;
    std::function<void(const BoardChange&)> change;
};

} // namespace vh

#endif
