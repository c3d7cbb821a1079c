// Escaping, cutting and grouping for the texts a message shows.
#include "platform/io/display_text.h"

#include <cstdio>

namespace vh {

namespace {

// Bytes that start a character, not continue one.
bool startsCharacter(unsigned char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx: of the two bytes C3 A9, the first counts
    // and the second does not.
    return (c & 0xC0) != 0x80;
}

} // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters in the test against 0x20.
        const auto c = static_cast<unsigned char>(text[k]);
        char escape[8];
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c == 0xC2 && k + 1 < text.size() &&
                   static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[k + 1]) <= 0x9F) {
            // A C1 control: some terminals act on it as on an escape sequence.
            std::snprintf(escape, sizeof escape, "\\u%04X",
                          static_cast<unsigned char>(text[k + 1]));
            out += escape;
            ++k;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string cutText(std::string_view shown, std::size_t characters) {
    std::size_t count = 0;
    std::size_t cut = shown.size();
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (startsCharacter(static_cast<unsigned char>(shown[k]))) {
            // Marks the start of the first character beyond the limit, so a sequence is not split.
            // Counting goes on to the end for the number left out: "abcde" cut at 2 gives "ab",
            // then "3 more".
            if (count == characters) {
                cut = k;
            }
            ++count;
        }
    }
    if (count <= characters) {
        return std::string(shown);
    }
    return std::string(shown.substr(0, cut)) + "\u2026 " + groupedNumber(count - characters) +
           " more";
}

std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes where a multiple of three digits remains: in 4094, at k = 1.
        if (k > 0 && (digits.size() - k) % 3 == 0) {
            out += ',';
        }
        out += digits[k];
    }
    return out;
}

} // namespace vh
