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

// Moments beyond which the rows are counted per set of blocks instead of
// one by one, so that the estimate stays quick for any model.
constexpr std::int64_t kMostMerged = std::int64_t{1} << 22;

using Group = std::tuple<std::int64_t, std::int64_t, std::int64_t>; // period, offset, steps

// The wide form's rows one by one, in the order the file has them (a moment's
// start, step and end rows apart), each row's time at its own length and each
// block's voltages from its start on.
long double mergedBytes(const std::vector<OutputsBlockPlan>& blocks,
                        const std::map<Group, long double>& groups, long double cells,
                        bool wallColumn) {
    std::vector<std::pair<std::int64_t, long double>> started; // offset, channels
    for (const OutputsBlockPlan& block : blocks) {
        started.emplace_back(block.offsetTicks, static_cast<long double>(block.channels));
    }
    std::sort(started.begin(), started.end());
    // (tick, kind): 0 start, 1 step, 2 end; a step's group and index beside it.
    using Event = std::tuple<std::int64_t, int, std::size_t, std::int64_t>;
    std::vector<Event> heap;
    std::vector<Group> keys;
    for (const auto& [key, unused] : groups) {
        const auto& [period, offset, steps] = key;
        heap.emplace_back(offset, 0, keys.size(), -1);
        heap.emplace_back(lastTicks({period, offset, steps, 0}), 2, keys.size(), -1);
        if (steps > 0) {
            heap.emplace_back(offset, 1, keys.size(), 0);
        }
        keys.push_back(key);
    }
    const auto later = [](const Event& a, const Event& b) { return a > b; };
    std::make_heap(heap.begin(), heap.end(), later);
    long double bytes = 0, voltages = 0;
    std::size_t next = 0; // into started
    std::pair<std::int64_t, int> row{0, -1};
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const auto [tick, kind, group, step] = heap.back();
        heap.pop_back();
        const auto& [period, offset, steps] = keys[group];
        if (kind == 1 && step + 1 < steps && period > 0) {
            heap.emplace_back(offset + (step + 1) * period, 1, group, step + 1);
            std::push_heap(heap.begin(), heap.end(), later);
        }
        if (std::pair{tick, kind} == row) {
            continue;
        }
        row = {tick, kind};
        for (; next < started.size() && started[next].first <= tick; ++next) {
            voltages += started[next].second;
        }
        const auto time = static_cast<long double>(tickBytes(tick));
        bytes += time + 1 + (wallColumn ? kCellBytes : 0) + cells + voltages;
    }
    return bytes;
}

} // namespace

std::uint64_t wideOutputsBytes(const std::vector<OutputsBlockPlan>& blocks, bool wallColumn) {
    // Rows per set of blocks that share every moment, each row with its time.
    std::map<Group, long double> rowBytes;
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
    if (rows <= static_cast<long double>(kMostMerged)) {
        return saturated(mergedBytes(blocks, rowBytes, cells, wallColumn));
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
    // At their shortest: "0,b,1,step,0,0,0,0" and its line end, the start's
    // "start," and the end's "end," with no step; ",,0" for the wall time and skipped.
    constexpr long double kStepRow = 19, kStartRow = 19, kEndRow = 17, kWall = 3;
    long double bytes = 0;
    for (const OutputsBlockPlan& block : blocks) {
        const long double rows = static_cast<long double>(block.steps) + kEndRows;
        bytes += static_cast<long double>(block.channels) *
                 (static_cast<long double>(block.steps) * kStepRow + kStartRow + kEndRow +
                  (wallColumns ? rows * kWall : 0));
    }
    return saturated(bytes);
}

} // namespace vh
