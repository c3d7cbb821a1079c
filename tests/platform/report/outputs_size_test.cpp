// The outputs file's size before the run: the wide form's rows shared by
// blocks of one period and offset, its columns across all blocks, and the
// long form growing with the block-steps.
#include "platform/report/outputs_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Plan = std::vector<vh::OutputsBlockPlan>;

constexpr std::int64_t kMs = 1'000'000;

// `blocks` blocks of one channel, 100 steps of 10 ms, at offsets `apart` ms
// from each other.
Plan blocks(int count, std::int64_t apart) {
    Plan plan;
    for (int b = 0; b < count; ++b) {
        plan.push_back({10 * kMs, b * apart * kMs, 100, 1});
    }
    return plan;
}

TEST(OutputsSize, BlocksOfDistinctOffsetsGrowTheWideFormAsTheirSquare) {
    const double shared = double(vh::wideOutputsBytes(blocks(20, 0), false));
    const double distinct = double(vh::wideOutputsBytes(blocks(20, 1), false));
    const double twiceAsMany = double(vh::wideOutputsBytes(blocks(40, 1), false));
    // Shared moments: one row set for all; distinct: one row set each.
    EXPECT_GT(distinct, 15 * shared);
    EXPECT_GT(twiceAsMany, 3.5 * distinct);
    EXPECT_LT(twiceAsMany, 4.5 * distinct);
    // The long form grows with the blocks, whatever their offsets.
    const double longForm = double(vh::longOutputsBytes(blocks(20, 1), false));
    // (only the times' texts differ)
    EXPECT_LT(longForm, 1.5 * double(vh::longOutputsBytes(blocks(20, 0), false)));
    EXPECT_GT(double(vh::longOutputsBytes(blocks(40, 1), false)), 1.9 * longForm);
    EXPECT_LT(double(vh::longOutputsBytes(blocks(40, 1), false)), 2.1 * longForm);
}

// A wide row is at least its time, a separator and a character per cell.
TEST(OutputsSize, TheWideEstimateErrsLow) {
    // 2 channels, 3 steps at 0, 1, 2 s, plus the start at 0 and the end at 3.
    const Plan plan = {{1'000'000'000, 0, 3, 2}};
    const std::uint64_t least = 5 * (1 + 1 + 2 * 2); // "0,0,0\n"
    EXPECT_GE(vh::wideOutputsBytes(plan, false), least);
    EXPECT_LE(vh::wideOutputsBytes(plan, false), 2 * least);
    EXPECT_GT(vh::wideOutputsBytes(plan, true), vh::wideOutputsBytes(plan, false));
}

TEST(OutputsSize, HugeModelsSaturate) {
    const Plan plan(1000, {1, 0, std::numeric_limits<std::int64_t>::max() / 2, 1u << 20});
    EXPECT_EQ(vh::wideOutputsBytes(plan, false), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(vh::longOutputsBytes(plan, true), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(vh::wideOutputsBytes({}, false), 0u);
}

} // namespace
