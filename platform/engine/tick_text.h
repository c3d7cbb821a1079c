// A count of ticks as seconds in decimal, exactly: 35'000'000 ticks read
// "0.035", never 0.034999999999999996.
#ifndef VELQO_PLATFORM_TICK_TEXT_H
#define VELQO_PLATFORM_TICK_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vh {

// The longest text: "-9223372036.854775808".
inline constexpr std::size_t kTickTextBytes = 24;

// Writes the text at `at` (room for kTickTextBytes) and returns its end; no
// trailing zeros and no point for whole seconds ("1", "0.5", "9.965").
char* putTicks(char* at, std::int64_t ticks);
std::string ticksText(std::int64_t ticks);

// Seconds to the nearest tick, saturated at the int64 range; NaN gives 0.
std::int64_t ticksOf(double seconds);

} // namespace vh

#endif
