// The outputs file's size before the run, in whole rows and cells, in long
// double so that a model of millions of blocks saturates instead of wrapping.
#include "platform/report/outputs_size.h"

#include "platform/engine/tick_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace vh {

namespace {

// Start and end values: a row each, beside the steps.
constexpr long double kEndRows = 2;

std::size_t tickBytes(std::int64_t ticks) {
    char text[kTickTextBytes];
    return std::size_t(putTicks(text, ticks) - text);
}

// The time of the block's last moment, its end values' (saturated).
std::int64_t lastTicks(const OutputsBlockPlan& block) {
    const long double last = static_cast<long double>(block.offsetTicks) +
                             static_cast<long double>(block.steps) * block.periodTicks;
    constexpr auto kMost = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
    return last >= kMost ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(std::max<long double>(last, 0));
}

std::uint64_t saturated(long double bytes) {
    constexpr auto kMost = static_cast<long double>(std::numeric_limits<std::uint64_t>::max());
    return bytes >= kMost ? std::numeric_limits<std::uint64_t>::max()
                          : static_cast<std::uint64_t>(bytes);
}

// A voltage's cell at its shortest: its separator and one character.
constexpr long double kCellBytes = 2;

// Pairs of row sets and block offsets beyond which the voltages go uncounted,
// so that the estimate stays quick for any model.
constexpr long double kMostPairs = 5e7;

// The rows of one set of blocks at or after `ticks`: its start, steps and end.
long double rowsFrom(std::int64_t period, std::int64_t offset, std::int64_t steps,
                     std::int64_t ticks) {
    const long double start = offset >= ticks ? 1 : 0;
    const long double end = offset + static_cast<long double>(steps) * period >= ticks ? 1 : 0;
    if (offset >= ticks || period <= 0) {
        return start + (offset >= ticks ? static_cast<long double>(steps) : 0) + end;
    }
    const long double before = std::ceil(static_cast<long double>(ticks - offset) / period);
    return std::max<long double>(0, static_cast<long double>(steps) - before) + end;
}

} // namespace

std::uint64_t wideOutputsBytes(const std::vector<OutputsBlockPlan>& blocks, bool wallColumn) {
    // Rows per set of blocks that share every moment, each row with its time.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, long double> rowBytes;
    std::map<std::int64_t, long double> cellsFrom; // channels by the offset their block starts at
    long double cells = 0;
    for (const OutputsBlockPlan& block : blocks) {
        cells += static_cast<long double>(block.channels);
        cellsFrom[block.offsetTicks] += static_cast<long double>(block.channels);
        // The time, and the wall time as long; the separators and the line end.
        const long double time = static_cast<long double>(tickBytes(lastTicks(block)));
        const long double lead = (wallColumn ? 2 * time + 1 : time) + 1;
        rowBytes[{block.periodTicks, block.offsetTicks, block.steps}] =
            (static_cast<long double>(block.steps) + kEndRows) * lead;
    }
    long double rows = 0, leads = 0;
    for (const auto& [key, bytes] : rowBytes) {
        rows += static_cast<long double>(std::get<2>(key)) + kEndRows;
        leads += bytes;
    }
    // Every cell has its separator; a voltage only from its block's start on.
    long double voltages = 0;
    if (static_cast<long double>(rowBytes.size()) * static_cast<long double>(cellsFrom.size()) <=
        kMostPairs) {
        for (const auto& [offset, channels] : cellsFrom) {
            long double from = 0;
            for (const auto& [key, bytes] : rowBytes) {
                from += rowsFrom(std::get<0>(key), std::get<1>(key), std::get<2>(key), offset);
            }
            voltages += channels * from;
        }
    }
    return saturated(leads + rows * cells + voltages);
}

std::uint64_t longOutputsBytes(const std::vector<OutputsBlockPlan>& blocks, bool wallColumns) {
    long double bytes = 0;
    for (const OutputsBlockPlan& block : blocks) {
        const long double time = static_cast<long double>(tickBytes(lastTicks(block)));
        // Time, block and channel (a character each at least), "step," and its
        // number, volts, clipped, held and the line end; the wall time and skipped.
        const long double row =
            time + (wallColumns ? time + 3 : 0) + 1 + 2 + 2 + 5 + 1 + 3 * kCellBytes + 1;
        bytes += static_cast<long double>(block.channels) *
                 (static_cast<long double>(block.steps) + kEndRows) * row;
    }
    return saturated(bytes);
}

} // namespace vh
