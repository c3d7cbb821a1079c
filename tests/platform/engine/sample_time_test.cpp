// The host's check of a declared sample time, at its edges: the engine's
// 1 ns time base, the offset's [0, period), the last moment of a long run, and
// the platform's special periods.
#include "platform/engine/sample_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    double period;
    double offset;
    std::int64_t steps;
    const char* why; // "" when it runs
    vh::SampleKind kind = vh::SampleKind::Discrete;
};

const Case kCases[] = {
    {0.01, 0, 1000, ""},
    {0.01, 0.005, 1000, ""},
    {1e-9, 0, 1000, ""},                           // one tick
    {0.5, -0.0, 10, ""},                           // -0 is 0
    {kInf, 0, 1000, "", vh::SampleKind::Constant}, // steps do not matter
    {kNaN, 0, 10, "the period is not a number"},
    {-1, 0, 10, "an inherited sample time (-1)"},
    {-1, 0.5, 10, "an inherited sample time (-1)"},
    {0, 0, 10, "a continuous sample time (0)"},
    {0, 1, 10, "a continuous sample time (0)"},
    {kInf, 1, 10, "a constant sample time (Inf) takes offset 0"},
    {-kInf, 0, 10, "the period must be a positive number of seconds"},
    {-0.001, 0, 10, "the period must be a positive number of seconds"},
    {5e-324, 0, 10, "the period must be at least 1 ns"},
    {0.99e-9, 0, 10, "the period must be at least 1 ns"},
    {0.01, kNaN, 10, "the offset must be a finite number of seconds"},
    {0.01, kInf, 10, "the offset must be a finite number of seconds"},
    {0.01, -0.001, 10, "the offset must be at least 0 and below the period"},
    {0.01, 0.01, 10, "the offset must be at least 0 and below the period"},
    // Below the period, but the same whole tick.
    {0.01, 0.01 - 1e-12, 10, "the offset must be below the period by at least 1 ns"},
    {1e10, 0, 1, "the period does not fit the engine's time base"},
    // 2^63 - 1 ns is about 292 years: 10 ms steps reach it after 9.2e11.
    {0.01, 0, 922337203685, ""},
    {0.01, 0, 922337203686, "922337203686 steps of 0.01 s end beyond the engine's last moment"},
    {0.01, 0.005, 922337203685, "922337203685 steps of 0.01 s end beyond"},
    {1e9, 0, 9, ""},
    {1e9, 0, 10, "10 steps of 1e+09 s end beyond"},
};

TEST(SampleTime, TheHostRunsWhatItCanScheduleAndSaysWhyNot) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(vh::sampleTimeText(c.period, c.offset) + " for " + std::to_string(c.steps));
        const vh::SampleTimeCheck check = vh::checkSampleTime(c.period, c.offset, c.steps);
        const std::string why = c.why;
        EXPECT_EQ(check.ok, why.empty()) << check.why;
        if (why.empty()) {
            EXPECT_EQ(check.kind, c.kind);
        } else {
            EXPECT_EQ(check.why.rfind(why, 0), 0u) << check.why;
        }
    }
}

// What the engine schedules: the check's whole ticks, the nearest to the
// declared period and offset.
TEST(SampleTime, TheCheckGivesTheTicksRun) {
    struct Ticks {
        double period;
        double offset;
        std::int64_t periodTicks;
        std::int64_t offsetTicks;
    };
    const Ticks cases[] = {
        {0.001, 0, 1'000'000, 0},
        {0.01, 0.005, 10'000'000, 5'000'000},
        {0.00052, 0.00013, 520'000, 130'000}, // 519,999.99... and 129,999.99... ns in doubles
        {1.5e-9, 0, 2, 0},                    // not a whole number of ns
        {1e-9, 0, 1, 0},
    };
    for (const Ticks& c : cases) {
        SCOPED_TRACE(vh::sampleTimeText(c.period, c.offset));
        const vh::SampleTimeCheck check = vh::checkSampleTime(c.period, c.offset, 10);
        ASSERT_TRUE(check.ok) << check.why;
        EXPECT_EQ(check.periodTicks, c.periodTicks);
        EXPECT_EQ(check.offsetTicks, c.offsetTicks);
    }
    const vh::SampleTimeCheck constant = vh::checkSampleTime(kInf, 0, 10);
    EXPECT_EQ(constant.periodTicks, 1);
    EXPECT_EQ(constant.offsetTicks, 0);
}

TEST(SampleTime, TheDeclaredValuesAsALiteral) {
    EXPECT_EQ(vh::sampleTimeText(0.01, 0), "0.01");
    EXPECT_EQ(vh::sampleTimeText(1e-320, 0), "1e-320");
    EXPECT_EQ(vh::sampleTimeText(0.01, 0.005), "[0.01 0.005]");
    EXPECT_EQ(vh::sampleTimeText(kNaN, kInf), "[NaN Inf]");
    EXPECT_EQ(vh::sampleTimeText(-kInf, 0), "-Inf");
}

} // namespace
