// What the outputs file will weigh, worked out before the run from the
// blocks' periods, offsets, steps and channels: the wide form has a row per
// moment of any block and a column per block channel, so blocks of distinct
// offsets make it grow as blocks squared; the long form grows with the
// block-steps.
#ifndef VELQO_PLATFORM_OUTPUTS_SIZE_H
#define VELQO_PLATFORM_OUTPUTS_SIZE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vh {

// A block as the outputs file will see it.
struct OutputsBlockPlan {
    std::int64_t periodTicks = 0;
    std::int64_t offsetTicks = 0;
    std::int64_t steps = 0; // outputs calls: 1 for a constant block
    std::size_t channels = 0;
};

// Bytes, saturated at the largest count. Both err low, a voltage counted as
// one character (the wide form's cells before their block starts as their
// separator alone). The wide form's rows are counted one by one up to about
// four million; beyond, per set of blocks of one period, offset and steps
// (blocks of one period but different offsets never share a moment), so that
// moments that blocks of different periods share are counted once for each.
std::uint64_t wideOutputsBytes(const std::vector<OutputsBlockPlan>& blocks, bool wallColumn);
std::uint64_t longOutputsBytes(const std::vector<OutputsBlockPlan>& blocks, bool wallColumns);

} // namespace vh

#endif
