// The simulated board of the stand-in target: what the target's code would put
// on a block's analog outputs, from only what that code has: the five run-time
// parameters as the host's run-time service holds them, the board's entry in
// the database and the block's input signal.
//
// At the start each selected channel takes the initial value (none given: it
// stays at its power-on 0 V, exactly; one value: every channel; one per channel); at each step the
// input, limited to the selected range's [min, max] and, where the database
// gives a resolution in bits, rounded to the nearest of the range's 2^bits
// codes, min + k x (max - min) / (2^bits - 1), both limits being codes (ties to
// the upper code); after the last step the final value by the
// same rules, except that a channel without a final value keeps its last
// voltage. A value that is not a finite number (NaN, or an overflow to Inf)
// has no code: the board writes none and the output holds what it put out
// last (at the start, its power-on 0 V), as a converter keeps its last code. It
// is not clipped but counted apart, with the first step it came at. The signal
// mode is carried, not applied: its meaning is the board's.
#ifndef VELQO_PLATFORM_SIMULATED_BOARD_H
#define VELQO_PLATFORM_SIMULATED_BOARD_H

#include "host/block_record.h"
#include "platform/boards/board_database.h"
#include "platform/boards/channel_sample.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vh {

// The five run-time parameters as the target's code receives them.
struct BoardParams {
    std::vector<std::int32_t> channels; // zero-based
    std::int32_t signalMode = 0;        // zero-based
    std::int32_t range = 0;             // zero-based, into the board's ranges
    std::vector<double> initial;
    std::vector<double> final;
};

// Reads them from the host's copies of the registered records, by run-time
// index (host/block_params.h). False when an entry is missing, is registered
// under another name or of another data type, or declares entries without
// data.
bool readBoardParams(std::span<RuntimeParamRecord* const> table, BoardParams& params);

// What the simulated board takes from a database entry.
struct BoardEntry {
    std::vector<VoltageRange> ranges;
    int resolution = 0;             // bits; 0 where the entry gives none
    std::vector<std::string> modes; // the board's names of its signal modes, if any
};

// The entry's ranges, its modes' names and its "resolution" (a whole number of
// 1 to kMaxResolutionBits bits, else none).
BoardEntry boardEntry(const Board& board);

// One channel's figures over a run: every moment counts for the minimum and
// maximum, only the steps for the clipped count.
struct ChannelFigures {
    double first = 0; // at the start
    double last = 0;  // at the end, or after the last step put out
    double min = 0;
    double max = 0;
    std::int64_t clippedSteps = 0;
    // Steps whose input was not a finite number, and the first of them (-1: none).
    std::int64_t notFiniteSteps = 0;
    std::int64_t firstNotFinite = -1;
};

class SimulatedBoard {
  public:
    explicit SimulatedBoard(BoardEntry entry);

    // Takes new parameters; the first call fixes the channel count. False, and
    // nothing changed, when the range index selects none of the board's ranges.
    bool configure(const BoardParams& params);
    void start();                     // the initial values
    void write(const double* values); // one input value per channel; null: 0 on every channel
    void finish();                    // the final values
    // The last write asked for 0 V on every channel; nothing changed since.
    bool steady() const { return steadyZero_; }
    // That write made `times` more: the same output, counted in the figures.
    void repeat(std::uint64_t times);

    std::size_t channelCount() const { return n_; }
    const double* volts() const { return n_ <= kInline ? inline_ : cold_->heap.data(); }
    // Per channel, what it puts out now: its voltage, clipped and held, one
    // record each; valid until the board's next call.
    const ChannelSample* outputs();
    VoltageRange range() const { return {limits_.min, limits_.max}; }
    const BoardParams& params() const { return cold_->params; }
    // The board's name of the current signal mode; "" when it names none.
    std::string modeName() const;
    std::vector<ChannelFigures> figures() const;

    // The selected range, and its codes where the board has a resolution.
    struct Limits {
        double min = 0;
        double max = 0;
        double codes = 0; // the top code, 2^bits - 1; 0 without a resolution
        double perVolt = 0;
        double perCode = 0;
    };

  private:
    // What no step reads.
    struct Cold {
        BoardEntry entry;
        BoardParams params;
        std::vector<double> first; // volts at the start
        // The per-channel figures beyond kInline channels, as inline_ holds them.
        std::vector<double> heap;
        std::unique_ptr<bool[]> heapClipped;
        // Per channel, apart from what every step reads: a value without a code
        // is rare.
        std::unique_ptr<bool[]> held;
        std::vector<std::int64_t> notFiniteSteps;
        std::vector<std::int64_t> firstNotFinite;
        std::vector<ChannelSample> outputs; // what outputs() hands on
    };

    // The values of this write that have no code hold their channel's voltage.
    void hold(const double* values, std::size_t n, std::int64_t step);

    // Applies initial or final values; `keep` leaves channels without one as they are.
    void setAll(const std::vector<double>& values, bool keep);
    double* store() { return n_ <= kInline ? inline_ : cold_->heap.data(); }
    bool* clippedNow() { return n_ <= kInline ? inlineClipped_ : cold_->heapClipped.get(); }

    // What every step reads, together in three cache lines: a step through
    // many blocks otherwise waits on memory more than it computes.
    static constexpr std::size_t kInline = 4; // channels
    Limits limits_;
    std::uint32_t n_ = 0;
    bool started_ = false;
    // The last step put out 0 V asked for, and nothing changed since.
    bool steadyZero_ = false;
    bool anyHeld_ = false;             // some channel's flag in cold_->held is set
    std::int64_t stepsWritten_ = 0;    // the step the next write is
    bool inlineClipped_[kInline] = {}; // not a vector<bool>: handed on as bool*
    // n entries each: volts now, minimum, maximum, clipped steps (exact in a
    // double); up to kInline channels here, else in cold_->heap.
    double inline_[4 * kInline] = {};
    std::unique_ptr<Cold> cold_;
};

} // namespace vh

#endif
