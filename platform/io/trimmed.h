// A text without the blanks at its ends: the one trim of the line-based
// readers (models, signals and their CSV files).
#ifndef VELQO_PLATFORM_TRIMMED_H
#define VELQO_PLATFORM_TRIMMED_H

#include <string>

namespace vh {

// Blanks within a line: a CR is one, as a file written on Windows ends its lines.
inline constexpr char kLineBlanks[] = " \t\r";

// `text` without the characters of `blanks` at its start and end.
inline std::string trimmed(const std::string& text, const char* blanks = kLineBlanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace vh

#endif
