// Texts from files, models and the module, made safe to show on a terminal or
// in a one-line message: one function for every place that shows them.
#ifndef VELQO_PLATFORM_DISPLAY_TEXT_H
#define VELQO_PLATFORM_DISPLAY_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

// `text` with its control characters escaped: tab, line feed and carriage
// return as \t, \n, \r; NUL, the other C0 bytes and DEL as \xHH; the C1
// controls (U+0080 to U+009F) as \uHHHH. Everything else, backslashes and
// UTF-8 included, is kept as it is. NUL is a byte like any other here, so a
// message built from the result is never cut short.
std::string displayText(std::string_view text);

// `shown` cut after `characters` characters (UTF-8 sequences count as one),
// ending with "… 4,094 more" to say how many were left out; `shown` itself
// when it is no longer.
std::string cutText(std::string_view shown, std::size_t characters);

// 4094 as "4,094".
std::string groupedNumber(std::uint64_t value);

} // namespace vh

#endif
