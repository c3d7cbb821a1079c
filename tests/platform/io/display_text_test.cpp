// Names and texts shown on a terminal or in a message: control bytes escaped,
// long values cut with a mark that says how much is left out.
#include "platform/io/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Shown {
    std::string text;
    std::string shown;
};

TEST(DisplayText, EscapesControlCharactersAndKeepsTheRest) {
    const Shown cases[] = {
        {"PCI-6208", "PCI-6208"},
        {std::string("PCI\0-6208", 9), "PCI\\x00-6208"}, // a NUL does not end the text
        {"line\nfeed\r\ttab", "line\\nfeed\\r\\ttab"},
        {"\x1b[2J\x07\x7f", "\\x1B[2J\\x07\\x7F"},
        {"C:\\models\\a.model", "C:\\models\\a.model"},           // backslashes as they are
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"}, // UTF-8 as it is
        {"\xc2\x9b"
         "31m",
         "\\u009B31m"},                           // a C1 control (CSI)
        {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009F"}, // the first and the last C1 control
        {"\xc2\xa0", "\xc2\xa0"},                 // no-break space is no control
        {"\xc2\x7f", "\xc2\\x7F"},                // DEL after a lead byte is DEL
        {"", ""},
    };
    for (const Shown& c : cases) {
        EXPECT_EQ(vh::displayText(c.text), c.shown) << c.shown;
    }
}

TEST(DisplayText, CutsLongTextsWithACountOfWhatIsLeft) {
    EXPECT_EQ(vh::cutText("abc", 3), "abc");
    EXPECT_EQ(vh::cutText("abcd", 3), "abc\xe2\x80\xa6 1 more");
    EXPECT_EQ(vh::cutText(std::string(4158, 'x'), 64),
              std::string(64, 'x') + "\xe2\x80\xa6 4,094 more");
    // Characters, not bytes: a UTF-8 sequence is never split.
    EXPECT_EQ(vh::cutText("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9\xe2\x80\xa6 1 more");
    EXPECT_EQ(vh::cutText("", 0), "");
}

TEST(DisplayText, GroupsDigitsInThrees) {
    EXPECT_EQ(vh::groupedNumber(0), "0");
    EXPECT_EQ(vh::groupedNumber(999), "999");
    EXPECT_EQ(vh::groupedNumber(4094), "4,094");
    EXPECT_EQ(vh::groupedNumber(1000000000000), "1,000,000,000,000");
}

} // namespace
