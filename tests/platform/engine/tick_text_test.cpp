// Seconds to whole ticks of the engine's time base, and a step's moment in
// ticks: to the nearest tick, and saturated where a tick count ends.
#include "platform/engine/hit_queue.h"
#include "platform/engine/tick_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();

// Seconds as a double are rarely a whole number of nanoseconds: the nearest
// tick, never the one below it.
TEST(TickText, SecondsGoToTheNearestTick) {
    // 0.00013 s times 10^9 is 129,999.99999999999 ns in doubles.
    ASSERT_LT(0.00013 * 1e9, 130'000.0);
    EXPECT_EQ(vh::ticksOf(0.00013), 130'000);
    EXPECT_EQ(vh::ticksOf(-0.00013), -130'000);
    EXPECT_EQ(vh::ticksOf(0.0045), 4'500'000); // 4,499,999.999... ns as a double
    EXPECT_EQ(vh::ticksOf(1.4e-9), 1);
    EXPECT_EQ(vh::ticksOf(0.6e-9), 1);
    EXPECT_EQ(vh::ticksOf(0.4e-9), 0);
    EXPECT_EQ(vh::ticksOf(std::nan("")), 0);
}

// The seconds that make exactly 2^63 ns, the first count beyond the range.
double secondsOfTwoTo63() {
    const double target = std::ldexp(1.0, 63);
    double s = target / 1e9;
    for (int k = 0; k < 8 && s * 1e9 != target; ++k) {
        s = std::nextafter(s, s * 1e9 < target ? 1e300 : 0.0);
    }
    return s;
}

TEST(TickText, ACountBeyondTheRangeSaturatesFromExactly2To63) {
    const double s = secondsOfTwoTo63();
    ASSERT_EQ(s * 1e9, std::ldexp(1.0, 63));
    EXPECT_EQ(vh::ticksOf(s), kLast);
    EXPECT_EQ(vh::ticksOf(1e300), kLast);
    EXPECT_EQ(vh::ticksOf(std::numeric_limits<double>::infinity()), kLast);
    // The last double below 2^63 still fits, exactly.
    EXPECT_LT(vh::ticksOf(std::nextafter(s, 0.0)), kLast);
    EXPECT_GT(vh::ticksOf(std::nextafter(s, 0.0)), kLast - 4096);
    // -2^63 is a count; below it saturates.
    EXPECT_EQ(vh::ticksOf(-s), kFirst);
    EXPECT_EQ(vh::ticksOf(-1e300), kFirst);
}

// A step's moment past the last tick (the moment after a long run's last
// step) is the last tick, never a wrapped, earlier one.
TEST(HitQueue, AMomentBeyondTheLastTickSaturates) {
    EXPECT_EQ(vh::hitOf(10, 5, 3), 35);
    EXPECT_EQ(vh::hitOf(1'000'000, 0, kLast / 1'000'000), kLast / 1'000'000 * 1'000'000);
    EXPECT_EQ(vh::hitOf(1'000'000, 0, kLast / 1'000'000 + 1), kLast); // the product overflows
    EXPECT_EQ(vh::hitOf(kLast, 1, 1), kLast);                         // the sum overflows
    EXPECT_EQ(vh::hitOf(2, 0, kLast), kLast);
}

TEST(HitQueue, EarliestFirstAndInBlockOrderAtATie) {
    vh::HitQueue queue;
    queue.reserve(4);
    EXPECT_FALSE(queue.first());
    for (const vh::HitQueue::Hit& hit : {vh::HitQueue::Hit{30, 0}, {10, 2}, {10, 1}, {20, 3}}) {
        queue.push(hit);
    }
    EXPECT_EQ(queue.first(), 10);
    EXPECT_EQ(queue.pop(), (vh::HitQueue::Hit{10, 1}));
    EXPECT_EQ(queue.pop(), (vh::HitQueue::Hit{10, 2}));
    EXPECT_EQ(queue.pop(), (vh::HitQueue::Hit{20, 3}));
    EXPECT_EQ(queue.pop(), (vh::HitQueue::Hit{30, 0}));
    EXPECT_FALSE(queue.first());
}

} // namespace
