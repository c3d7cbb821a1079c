// The simulated boards' outputs as CSV in long form, as tidy-data tools read
// it: one row per block, channel and moment, so that its size grows with the
// block-steps and not, as the wide form's does, with blocks times moments.
//
// Columns: time [s], block, channel (one-based), moment (start, step or end),
// step (empty at the start and the end), volts [V], clipped and held (1 or
// 0: the value asked for lay outside the range; it was not a finite number and
// the channel held its voltage). After a run on the clock, wall time [s] and
// skipped follow the time: when the moment's calls started (or, for a moment
// the loop left out after waking for it, the wake-up), empty for the start and
// end and for a moment left out without a wake-up; skipped is 1 for a moment
// left out.
//
// Rows come as the run makes them: every block's start values, then the
// moments in time order, at each the steps (in model order) and then the end
// values of the blocks that end then (in model order); a stopped run's end
// values after the moment it stopped at.
#ifndef VELQO_PLATFORM_OUTPUTS_LONG_H
#define VELQO_PLATFORM_OUTPUTS_LONG_H

#include "platform/engine/board_output.h"
#include "platform/report/block_slots.h"

#include <csignal>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vh {

// Fed with the engine's events. The callbacks never throw: a stream that
// fails stops the writing, and finish() says so; so does a sample of a block
// that has not begun or a moment whose time is not a finite number. Memory:
// each block's row beginnings, and one write's buffer, whatever the steps.
class OutputsLong {
  public:
    explicit OutputsLong(std::ostream& out, bool wallColumns = false);

    void begin(const BoardOutputBlock& block);
    void sample(const BoardSample& sample);

    // Writes what is buffered and flushes. Throws std::runtime_error when the
    // stream failed or a sample could not be written.
    void finish();

    // Callbacks bound to this writer, which must outlive them.
    BoardOutputObserver observer();

    // Once `stop` holds a non-zero value (a signal handler sets it), the
    // writing stops at the next sample and finish() fails.
    void stopOn(const volatile std::sig_atomic_t* stop) { stop_ = stop; }

  private:
    struct Block {
        // Per channel: the row's cells from the block to the moment, with
        // their separators: "Valve drive,2,".
        std::vector<std::string> cells;
        std::size_t longest = 0;
    };

    void writeHeader();
    char* room(std::size_t bytes);
    void flushBuffer();
    void fail(std::string message);
    bool stopped();

    std::ostream& out_;
    bool wallColumns_ = false;
    bool headed_ = false;
    BlockSlots<Block> blocks_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::string error_;
    const volatile std::sig_atomic_t* stop_ = nullptr;
};

} // namespace vh

#endif
