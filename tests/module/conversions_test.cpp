// The module's real-to-integer conversions at the edges of the 32-bit range.
#include "host/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The fraction is dropped before the range is judged, so -2147483648.75 still fits while
// 2147483648.0 does not. The value 4294967397 is 2^32 + 101 and must be refused, not wrapped to
// 101.
TEST(Conversions, TruncationFitsOrRefusesAtTheRangeEdges) {
    struct Case {
        double value;
        bool fits;
        std::int32_t result;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {104.9, true, 104},
        {-104.9, true, -104},
        {-0.5, true, 0},
        {2147483647.0, true, 2147483647},
        {2147483647.75, true, 2147483647},
        {2147483648.0, false, 0},
        {-2147483648.0, true, std::numeric_limits<std::int32_t>::min()},
        {-2147483648.75, true, std::numeric_limits<std::int32_t>::min()},
        {-2147483649.0, false, 0},
        {4294967397.0, false, 0},
        {std::nan(""), false, 0},
        {inf, false, 0},
        {-inf, false, 0},
    };
    for (const Case& c : cases) {
        // No case expects 7, so finding it afterwards shows that a refused conversion left the
        // caller's variable untouched.
        std::int32_t result = 7;
        EXPECT_EQ(truncateToInt32(c.value, &result), c.fits) << c.value;
        EXPECT_EQ(result, c.fits ? c.result : 7) << c.value;
    }
}

} // namespace
