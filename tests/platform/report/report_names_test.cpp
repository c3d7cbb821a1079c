// The renderings the reports and the commands share.
#include "platform/report/report_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Checks the shared renderings against fixed tables: hex texts, type names, size lines and outcome
// names. The values sit on both sides of a limit where there is one, such as 4294967295 and
// 4294967296 for hex. A value without a rendering gives an empty text or "unknown", not a failure,
// and the size lines build on this.
TEST(ReportNames, HexForWholeNumbersOfThirtyTwoBitsOnly) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0x0"},
        {12314, "0x301A"},
        {4294967295.0, "0xFFFFFFFF"},
        {4294967296.0, ""},
        {-1, ""},
        {0.5, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(vh::hexText(c.value), c.expected);
    }
}

TEST(ReportNames, DataTypesAndWhatAPairCarries) {
    EXPECT_STREQ(vh::dataTypeName(0), "double");
    EXPECT_STREQ(vh::dataTypeName(8), "boolean");
    // 8 is the last known type, so 9 and -1 are the nearest values outside the range on either
    // side; neither may be used as an index.
    EXPECT_STREQ(vh::dataTypeName(9), "unknown");
    EXPECT_STREQ(vh::dataTypeName(-1), "unknown");
    struct Case {
        std::int32_t code;
        std::int32_t dataType;
        const char* expected;
    };
    // Code 0 or 2 makes the pair text whatever its data type. In 0x10006 the low part, 6, names
    // int32, and 0x10000 alone leaves 0, which is double.
    const Case cases[] = {
        {0, 0, "text"},
        {2, 7, "text"}, // the data type of a text pair is not read
        {3, 7, "uint32"},
        {9, 0x10000, "complex double"},
        {10, 0x10006, "complex int32"},
        {4, 9, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ", " + std::to_string(c.dataType));
        vh::NameValuePair pair;
        pair.code = c.code;
        pair.dataType = c.dataType;
        EXPECT_EQ(vh::pairTypeName(pair), c.expected);
    }
}

TEST(ReportNames, SizesVectorElementsWithTheirMeaning) {
    // The index is padded to 2 characters and the value to 13, which keeps the columns aligned.
    // The hex text is added for the record version but not for a plain count such as the input
    // ports.
    EXPECT_EQ(vh::sizeLine(19, 5200229),
              "19      5200229  recordVersion: record version (0x4F5965)");
    EXPECT_EQ(vh::sizeLine(3, 1), " 3            1  numInputPorts: input ports");
    EXPECT_EQ(vh::sizeLine(9, -1), " 9           -1  count9: further count");
    EXPECT_EQ(vh::sizeLine(0, 0), " 0            0  (host's)");
    // The parentheses stay even though hexText gives an empty text for 0.5.
    EXPECT_EQ(vh::sizeMeaning(31, 0.5), "sizeFlags: size flags ()") << "no hex for a fraction";
}

TEST(ReportNames, OutcomesOfAChange) {
    using Outcome = vh::ChangeReport::Outcome;
    EXPECT_STREQ(vh::outcomeName(Outcome::Applied), "applied");
    EXPECT_STREQ(vh::outcomeName(Outcome::Refused), "refused");
    EXPECT_STREQ(vh::outcomeName(Outcome::Failed), "failed");
    EXPECT_STREQ(vh::outcomeName(Outcome::NotReached), "not reached");
}

} // namespace
