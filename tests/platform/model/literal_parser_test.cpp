// The literal parser: what it accepts, the values the host then sees, and where
// it says a bad literal goes wrong.
#include "platform/blockhost/block_host.h"
#include "platform/model/literal.h"
#include "platform/mx/host_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN equals nothing, itself included, so a row that expects it can't be checked with ==;
// expectReals compares through sameReal for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One accepted literal and the array it must give. Rows of kGood fill the fields by position, so a
// new field belongs at the end with a default, or the rows have to change.
struct GoodLiteral {
    const char* text;
    ArrayClass arrayClass;
    std::int32_t rows;
    std::int32_t columns;
    // Column by column, as the array stores them: "[1 2; 3 4]" is {1, 3, 2, 4}. A Char row leaves
    // it empty, since its characters are checked through chars.
    std::vector<double> real;
    std::vector<double> imag; // set for a complex result
    // A flag of its own, because the imaginary parts can't tell: "0+0i" must come out complex
    // though its one imaginary part is 0.
    bool complex = false;
    std::string chars = "";
};

// Equal as the module sees them: NaN matches NaN, and -0 does not match 0.
bool sameReal(double a, double b) {
    // NaN has to be settled first, as == would call two NaNs different. A NaN against a number is
    // a mismatch.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // == holds for -0 and 0, so the sign bits decide between them: -0 against 0 passes the first
    // half and fails the second.
    return a == b && std::signbit(a) == std::signbit(b);
}

void expectReals(const std::vector<double>& actual, const std::vector<double>& expected,
                 const char* what) {
    // The loop indexes both vectors by the expected size, so a difference in length has to stop
    // here. The assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_TRUE(sameReal(actual[k], expected[k]))
            << what << " element " << k << ": " << actual[k] << " instead of " << expected[k];
    }
}

// These texts also feed the prefix test below, so a row added here is tried there at each length
// it can be cut to.
const GoodLiteral kGood[] = {
    {"[]", ArrayClass::Double, 0, 0, {}, {}},
    {"  [ ]  ", ArrayClass::Double, 0, 0, {}, {}},
    {"[;]", ArrayClass::Double, 0, 0, {}, {}},
    {"0", ArrayClass::Double, 1, 1, {0.0}, {}},
    {"-0", ArrayClass::Double, 1, 1, {-0.0}, {}},
    {"[-0 0]", ArrayClass::Double, 1, 2, {-0.0, 0.0}, {}},
    {"NaN", ArrayClass::Double, 1, 1, {kNaN}, {}},
    {"Inf", ArrayClass::Double, 1, 1, {kInf}, {}},
    {"-Inf", ArrayClass::Double, 1, 1, {-kInf}, {}},
    {"inf", ArrayClass::Double, 1, 1, {kInf}, {}},
    {"1e3", ArrayClass::Double, 1, 1, {1000}, {}},
    {"2.5E-1", ArrayClass::Double, 1, 1, {0.25}, {}},
    {".5", ArrayClass::Double, 1, 1, {0.5}, {}},
    {"5.", ArrayClass::Double, 1, 1, {5}, {}},
    {"+2", ArrayClass::Double, 1, 1, {2}, {}},
    {"1e999", ArrayClass::Double, 1, 1, {kInf}, {}},
    {"0.1", ArrayClass::Double, 1, 1, {0.1}, {}},
    {"768", ArrayClass::Double, 1, 1, {768}, {}},
    {"1 - 3", ArrayClass::Double, 1, 1, {-2}, {}},
    {"[1 2 3]", ArrayClass::Double, 1, 3, {1, 2, 3}, {}},
    {"[1,2,3]", ArrayClass::Double, 1, 3, {1, 2, 3}, {}},
    {"[1, 2 ,3]", ArrayClass::Double, 1, 3, {1, 2, 3}, {}},
    {"[1;2]", ArrayClass::Double, 2, 1, {1, 2}, {}},
    {"[1 2; 3 4]", ArrayClass::Double, 2, 2, {1, 3, 2, 4}, {}},
    {"[1 2\n3 4]", ArrayClass::Double, 2, 2, {1, 3, 2, 4}, {}},
    {"[1 2;]", ArrayClass::Double, 1, 2, {1, 2}, {}},
    {"[0.01 0]", ArrayClass::Double, 1, 2, {0.01, 0}, {}},
    // A sign after a blank starts an element; between blanks it subtracts.
    {"[1 -2]", ArrayClass::Double, 1, 2, {1, -2}, {}},
    {"[1 - 2]", ArrayClass::Double, 1, 1, {-1}, {}},
    {"[1-2]", ArrayClass::Double, 1, 1, {-1}, {}},
    {"[NaN -Inf]", ArrayClass::Double, 1, 2, {kNaN, -kInf}, {}},
    {"2i", ArrayClass::Double, 1, 1, {0}, {2}, true},
    {"0+0i", ArrayClass::Double, 1, 1, {0}, {0}, true},
    {"1-2j", ArrayClass::Double, 1, 1, {1}, {-2}, true},
    {"1.5 + 2.5i", ArrayClass::Double, 1, 1, {1.5}, {2.5}, true},
    {"[1 2i]", ArrayClass::Double, 1, 2, {1, 0}, {0, 2}, true},
    {"[0i; 3]", ArrayClass::Double, 2, 1, {0, 3}, {0, 0}, true},
    {"[1+1i 2-0i]", ArrayClass::Double, 1, 2, {1, 2}, {1, 0}, true},
    {"'PCI board'", ArrayClass::Char, 1, 9, {}, {}, false, "PCI board"},
    {"''", ArrayClass::Char, 0, 0, {}, {}, false, ""},
    {"'it''s'", ArrayClass::Char, 1, 4, {}, {}, false, "it's"},
    {"''''", ArrayClass::Char, 1, 1, {}, {}, false, "'"},
    {" 'a; [b], c' ", ArrayClass::Char, 1, 9, {}, {}, false, "a; [b], c"},
    // Other classes, converted as the interpreter converts: to the nearest
    // integer with ties away from zero, saturated, NaN 0.
    {"int32(0)", ArrayClass::Int32, 1, 1, {0}, {}},
    {"int32([1 2])", ArrayClass::Int32, 1, 2, {1, 2}, {}},
    {" int8 ( [2.5 -2.5; 200 -Inf] ) ", ArrayClass::Int8, 2, 2, {3, 127, -3, -128}, {}},
    {"uint8([-1 NaN 255.5])", ArrayClass::Uint8, 1, 3, {0, 0, 255}, {}},
    {"int16(-40000)", ArrayClass::Int16, 1, 1, {-32768}, {}},
    {"uint16(Inf)", ArrayClass::Uint16, 1, 1, {65535}, {}},
    {"uint32(4294967295.4)", ArrayClass::Uint32, 1, 1, {4294967295.0}, {}},
    {"int64(1e19)", ArrayClass::Int64, 1, 1, {9223372036854775807.0}, {}},
    {"uint64(-5)", ArrayClass::Uint64, 1, 1, {0}, {}},
    {"single(0.1)", ArrayClass::Single, 1, 1, {double(0.1f)}, {}},
    {"single(1e39)", ArrayClass::Single, 1, 1, {kInf}, {}},
    {"logical([0 -2 0.5])", ArrayClass::Logical, 1, 3, {0, 1, 1}, {}},
    {"int32([])", ArrayClass::Int32, 0, 0, {}, {}},
    {"double(2i)", ArrayClass::Double, 1, 1, {0}, {2}, true},
};

TEST(LiteralParser, GoodLiterals) {
    for (const GoodLiteral& c : kGood) {
        SCOPED_TRACE(c.text);
        vh::ArrayPtr array;
        // The raw pointer goes straight into its owner, so a failed check further down doesn't
        // leak the array. A refused literal ends the whole test here, and the rows after it aren't
        // tried.
        ASSERT_NO_THROW(array.reset(vh::parseLiteral(c.text)));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->arrayClass, c.arrayClass);
        // Two dimensions exactly, also for a scalar (1 by 1) and for the empty "[]" (0 by 0).
        EXPECT_EQ(array->dims, (std::vector<std::int32_t>{c.rows, c.columns}));
        EXPECT_EQ(array->complex, c.complex);
        // Characters are compared as text; the numeric checks below don't apply to them.
        if (c.arrayClass == ArrayClass::Char) {
            EXPECT_EQ(array->text, c.chars);
            continue;
        }
        expectReals(array->real, c.real, "real");
        if (c.complex) {
            expectReals(array->imag, c.imag, "imaginary");
        }
        if (c.arrayClass != ArrayClass::Double) {
            // Classes other than double also carry their elements in the class's own width:
            // "int32([1 2])" must hold 2 * 4 = 8 bytes, and "int32([])" none.
            EXPECT_EQ(array->bytes.size(), c.real.size() * vh::elementBytes(c.arrayClass));
        }
    }
}

// A value of another class is shown with its class, in the syntax it is typed in.
TEST(LiteralParser, ValuesOfOtherClassesAreShownWithTheirClass) {
    // Each text is spelled just as describe writes it, with no blank after a semicolon, so the
    // round trip can be compared character by character. The int64 case is the lowest value of its
    // class, -2^63.
    for (const char* text : {"int32(5)", "uint8([1 2;3 4])", "single(0.5)", "logical([1 0])",
                             "int64(-9223372036854775808)"}) {
        vh::ArrayPtr array(vh::parseLiteral(text));
        EXPECT_EQ(vh::describe(array.get()), text);
        vh::ArrayPtr again(vh::parseLiteral(vh::describe(array.get())));
        // The stored bytes are compared as well as the text, since two different values could be
        // shown alike.
        EXPECT_EQ(again->bytes, array->bytes) << text;
    }
}

// The module sees a complex literal as complex even when its imaginary parts
// are all zero, and -0 with its sign bit.
TEST(LiteralParser, HostApiSeesComplexZeroAndNegativeZero) {
    vh::ArrayPtr zero(vh::parseLiteral("0+0i"));
    EXPECT_TRUE(mxIsComplex(zero.get()));
    // The real and the imaginary part make one element, not two.
    EXPECT_EQ(mxGetNumberOfElements(zero.get()), 1);
    vh::ArrayPtr negative(vh::parseLiteral("-0"));
    EXPECT_FALSE(mxIsComplex(negative.get()));
    // A comparison with 0 would pass for either zero; the sign bit is what tells -0 apart.
    EXPECT_TRUE(std::signbit(mxGetScalar(negative.get())));
}

struct BadLiteral {
    // A std::string, unlike the text of GoodLiteral, so that a row can build its text, as the one
    // with 20,000 brackets does.
    std::string text;
    // Offset in bytes from 0. Where something is missing at the end it equals the length: "[1 2"
    // has 4 bytes and is refused at 4.
    std::size_t position;
    // Searched for within the message, so a row need quote just the part that matters to it.
    const char* messagePart;
};

// The position is where the offending piece starts, not where the parser noticed. In "[1 2; 3]"
// the short row is known at the bracket, offset 7, but reported at its first element, 6. A value
// that can't be converted is reported at the start of the argument: in "logical([1 NaN])" that is
// the '[' at 8, not the NaN.
const BadLiteral kBad[] = {
    {"", 0, "expected a number, '[' or a quoted text"},
    {"   ", 3, "expected a number, '[' or a quoted text"},
    {"[1 2", 4, "expected ']' to close the matrix"},
    {"[1 2; 3]", 6, "expected 2 elements in row 1 as in row 0, found 1"},
    {"[1; 2 3]", 4, "expected 1 element in row 1 as in row 0, found 2"},
    {"'PCI board", 10, "expected the closing quote of the text"},
    {"1 2", 2, "expected the end of the literal, found '2'"},
    {"[1 2] 3", 6, "expected the end of the literal"},
    {"[1 2]]", 5, "expected the end of the literal, found ']'"},
    {"abc", 0, "expected a number, '[' or a quoted text, found 'a'"},
    {"1e", 2, "expected the digits of an exponent"},
    {"1e+", 3, "expected the digits of an exponent"},
    {"12x", 2, "found 'x'"},
    {"1..2", 2, "found '.'"},
    {"Infinity", 3, "found 'i'"},
    {"NaNi", 3, "found 'i'"},
    {"--1", 1, "expected a number, found '-'"},
    {"1+", 2, "expected a number, found the end of the literal"},
    {"[1,,2]", 3, "expected a number before ','"},
    {"[1 'a']", 3, "a matrix holds numbers only"},
    {"[[1 2]]", 1, "a matrix holds numbers only"},
    {"int33(1)", 0, "unknown class 'int33'"},
    {"char(65)", 0, "unknown class 'char'"},
    {"int32(1", 7, "expected ')' to close int32(...)"},
    {"int32(1 2)", 8, "expected ')' to close int32(...), found '2'"},
    {"int32('a')", 6, "expected a number or '[' as the argument of int32"},
    {"int32()", 6, "expected a number or '[' as the argument of int32"},
    {"int32(2i)", 6, "complex values of class int32 are not supported"},
    {"logical([1 NaN])", 8, "NaN cannot be converted to logical"},
    {"int32(1) 2", 9, "expected the end of the literal"},
    {"\"PCI board\"", 0, "double-quoted strings are not supported"},
    {"[1 2;\n3]", 6, "expected 2 elements in row 1"},
    {"[1 2 x]", 5, "expected a number, found 'x'"},
    {"'a' 'b'", 4, "expected the end of the literal, found '''"},
    {"NaNx", 3, "found 'x'"},
    {"-", 1, "expected a number, found the end of the literal"},
    // Refused where the nesting starts, with no depth of recursion.
    {std::string(20000, '['), 1, "a matrix holds numbers only"},
};

TEST(LiteralParser, BadLiteralsNameWhatWasExpectedAndWhere) {
    for (const BadLiteral& c : kBad) {
        SCOPED_TRACE(c.text);
        try {
            vh::ArrayPtr array(vh::parseLiteral(c.text));
            // Reached when a bad literal is accepted; the failure shows what it was taken for.
            ADD_FAILURE() << "parsed as " << vh::describe(array.get());
        } catch (const vh::LiteralError& e) {
            // Just LiteralError is caught, so an exception of another type fails the test instead
            // of passing for a refusal.
            EXPECT_EQ(e.position, c.position) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

// Every prefix of every literal, good or bad, either parses or is refused
// with a position inside the text: nothing else escapes.
TEST(LiteralParser, EveryPrefixParsesOrIsRefusedWithinTheText) {
    std::vector<std::string> texts;
    for (const GoodLiteral& c : kGood) {
        texts.emplace_back(c.text);
    }
    for (const BadLiteral& c : kBad) {
        // A text of n bytes is parsed n + 1 times below, which would make 20,001 parses of the
        // nested one.
        if (c.text.size() < 256) { // not the deep nesting, whose prefixes are all alike
            texts.emplace_back(c.text);
        }
    }
    texts.emplace_back("[1e-3, -2.5e+2i; .5 NaN]");
    // The length is given because the text holds a NUL: built from the pointer alone, the string
    // would end after 'a.
    texts.emplace_back(std::string("'a\0b'", 5));
    // Bytes beyond ASCII, which are negative where char is signed, outside and inside a matrix.
    texts.emplace_back("\xff[\x80]");
    for (const std::string& text : texts) {
        // Runs from the empty prefix up to the whole text, both included.
        for (std::size_t length = 0; length <= text.size(); ++length) {
            std::string prefix = text.substr(0, length);
            SCOPED_TRACE(prefix);
            try {
                vh::ArrayPtr array(vh::parseLiteral(prefix));
                EXPECT_NE(array, nullptr);
            } catch (const vh::LiteralError& e) {
                // At most the size, not below it: a cut text often fails at its end, as "[1" does
                // for want of a bracket.
                EXPECT_LE(e.position, prefix.size());
            }
        }
    }
}

} // namespace
