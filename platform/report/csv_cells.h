// The cells both outputs files write: a number in the shortest text that
// reads back as the same double, and a text cell quoted as CSV readers expect.
#ifndef VELQO_PLATFORM_CSV_CELLS_H
#define VELQO_PLATFORM_CSV_CELLS_H

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace vh {

// The longest shortest text of a double: "-2.2250738585072014e-308".
inline constexpr std::size_t kCsvNumberBytes = 24;

// Writes the number at `at` (room for kCsvNumberBytes) and returns its end.
inline char* putCsvNumber(char* at, double value) {
    return std::to_chars(at, at + kCsvNumberBytes, value).ptr;
}

// Appends `cell`, quoted when it holds a separator, a quote or a line break.
inline void appendCsvCell(std::string& out, std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

} // namespace vh

#endif
