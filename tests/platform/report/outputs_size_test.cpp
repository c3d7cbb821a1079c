// The outputs file's size before the run, against what the writers write for
// the same blocks: the wide form's rows shared by blocks at one moment, its
// columns across all blocks, and the long form growing with the block-steps.
#include "platform/report/outputs_csv.h"
#include "platform/report/outputs_long.h"
#include "platform/report/outputs_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using Plan = std::vector<vh::OutputsBlockPlan>;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// `count` blocks of one channel, 100 steps of 100 ms, `apart` ms apart.
Plan blocks(int count, std::int64_t apart) {
    Plan plan;
    for (int b = 0; b < count; ++b) {
        plan.push_back({100 * kMs, b * apart * kMs, 100, 1});
    }
    return plan;
}

// The run's samples in the engine's order (every start, the steps in time
// order, every end), each voltage 0, into `observer`.
void feed(const Plan& plan, const vh::BoardOutputObserver& observer) {
    std::vector<std::int32_t> numbers;
    for (std::size_t b = 0; b < plan.size(); ++b) {
        vh::BoardOutputBlock block;
        block.block = b;
        block.name = "b";
        block.channels.assign(plan[b].channels, 1);
        observer.begin(block);
    }
    const std::vector<vh::ChannelSample> channels(64);
    const auto give = [&](std::size_t b, vh::BoardMoment moment, std::int64_t step,
                          std::int64_t ticks) {
        vh::BoardSample s;
        s.block = b;
        s.moment = moment;
        s.step = step;
        s.ticks = ticks;
        s.time = double(ticks) / double(kSecond);
        s.channels = channels.data();
        observer.sample(s);
    };
    std::vector<std::tuple<std::int64_t, std::size_t, std::int64_t>> steps;
    for (std::size_t b = 0; b < plan.size(); ++b) {
        give(b, vh::BoardMoment::Start, -1, plan[b].offsetTicks);
        for (std::int64_t k = 0; k < plan[b].steps; ++k) {
            steps.emplace_back(plan[b].offsetTicks + k * plan[b].periodTicks, b, k);
        }
    }
    std::sort(steps.begin(), steps.end());
    for (const auto& [ticks, b, k] : steps) {
        give(b, vh::BoardMoment::Step, k, ticks);
    }
    for (std::size_t b = 0; b < plan.size(); ++b) {
        give(b, vh::BoardMoment::End, plan[b].steps,
             plan[b].offsetTicks + plan[b].steps * plan[b].periodTicks);
    }
}

std::uint64_t wideWritten(const Plan& plan) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    feed(plan, csv.observer());
    csv.finish();
    return out.str().size() - out.str().find('\n') - 1; // the header aside
}

std::uint64_t longWritten(const Plan& plan) {
    std::ostringstream out;
    vh::OutputsLong csv(out);
    feed(plan, csv.observer());
    csv.finish();
    return out.str().size() - out.str().find('\n') - 1;
}

// With every voltage one character, what the estimate leaves out is small:
// it is no more than the file, and not far below it.
TEST(OutputsSize, TheEstimatesErrLowAgainstTheWriters) {
    const std::pair<const char*, Plan> cases[] = {
        {"one block", {{kSecond, 0, 3, 2}}},
        {"one moment for all", blocks(20, 0)},
        {"distinct offsets", blocks(20, 1)},
        {"periods that share moments", {{kSecond, 0, 40, 1}, {2 * kSecond, 0, 20, 3}}},
        {"a constant block beside", {{10 * kMs, 5 * kMs, 30, 1}, {0, 0, 1, 2}}},
    };
    for (const auto& [what, plan] : cases) {
        SCOPED_TRACE(what);
        const double wide = double(wideWritten(plan));
        EXPECT_LE(double(vh::wideOutputsBytes(plan, false)), wide);
        EXPECT_GE(double(vh::wideOutputsBytes(plan, false)), 0.9 * wide);
        EXPECT_GT(vh::wideOutputsBytes(plan, true), vh::wideOutputsBytes(plan, false));
        const double longForm = double(longWritten(plan));
        EXPECT_LE(double(vh::longOutputsBytes(plan, false)), longForm);
        EXPECT_GE(double(vh::longOutputsBytes(plan, false)), 0.3 * longForm);
    }
}

TEST(OutputsSize, BlocksOfDistinctOffsetsGrowTheWideFormAsTheirSquare) {
    const double shared = double(vh::wideOutputsBytes(blocks(20, 0), false));
    const double distinct = double(vh::wideOutputsBytes(blocks(20, 1), false));
    const double twiceAsMany = double(vh::wideOutputsBytes(blocks(40, 1), false));
    EXPECT_GT(distinct, 15 * shared);
    EXPECT_GT(twiceAsMany, 3.5 * distinct);
    EXPECT_LT(twiceAsMany, 4.5 * distinct);
    // The long form grows with the blocks, whatever their offsets (only the
    // times' texts differ).
    const double longForm = double(vh::longOutputsBytes(blocks(20, 1), false));
    EXPECT_LT(longForm, 1.5 * double(vh::longOutputsBytes(blocks(20, 0), false)));
    EXPECT_GT(double(vh::longOutputsBytes(blocks(40, 1), false)), 1.9 * longForm);
    EXPECT_LT(double(vh::longOutputsBytes(blocks(40, 1), false)), 2.1 * longForm);
}

// Past the moments counted one by one, the sets of blocks: quick, and still
// growing as blocks squared.
TEST(OutputsSize, ManyMomentsAreCountedBySets) {
    Plan plan;
    for (int b = 0; b < 100; ++b) {
        plan.push_back({kSecond, b * kMs, 100'000, 1});
    }
    const double bytes = double(vh::wideOutputsBytes(plan, false));
    // 100 x 100,002 rows of 100 cells at one byte each at least.
    EXPECT_GT(bytes, 100.0 * 100'002 * 100);
    EXPECT_LT(bytes, 100.0 * 100'002 * 240);
}

TEST(OutputsSize, HugeModelsSaturate) {
    const Plan plan(1000, {1, 0, std::numeric_limits<std::int64_t>::max() / 2, 1u << 20});
    EXPECT_EQ(vh::wideOutputsBytes(plan, false), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(vh::longOutputsBytes(plan, true), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(vh::wideOutputsBytes({}, false), 0u);
}

} // namespace
