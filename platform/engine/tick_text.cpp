// Ticks to decimal seconds and back.
#include "platform/engine/tick_text.h"

#include "platform/engine/time_base.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vh {

namespace {
constexpr int kFractionDigits = 9; // of kTicksPerSecond
static_assert(kTicksPerSecond == 1'000'000'000);
} // namespace

char* putTicks(char* at, std::int64_t ticks) {
    // Unsigned, so that the most negative count has a magnitude.
    std::uint64_t magnitude = static_cast<std::uint64_t>(ticks);
    if (ticks < 0) {
        *at++ = '-';
        // Unsigned subtraction wraps modulo 2^64, so the lowest int64 value gives 2^63, which the
        // signed type could not hold.
        magnitude = 0 - magnitude;
    }
    const auto per = static_cast<std::uint64_t>(kTicksPerSecond);
    at = std::to_chars(at, at + kTickTextBytes, magnitude / per).ptr;
    std::uint64_t fraction = magnitude % per;
    if (fraction == 0) {
        return at;
    }
    int digits = kFractionDigits;
    // Ends because a zero fraction has already returned. 35'000'000 loses six zeros and becomes
    // 35, with digits down from 9 to 3.
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    *at++ = '.';
    char* end = at + digits;
    // Filled from the right so that leading zeros come out: 35 in three places gives "035".
    for (char* p = end; p != at;) {
        *--p = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return end;
}

std::string ticksText(std::int64_t ticks) {
    char text[kTickTextBytes];
    // putTicks writes no terminating NUL, so the returned end bounds the string.
    return std::string(text, putTicks(text, ticks));
}

std::int64_t ticksOf(double seconds) {
    const double ticks = std::nearbyint(seconds * static_cast<double>(kTicksPerSecond));
    // 2^63 is the first double beyond the range.
    constexpr double kBeyond = 9223372036854775808.0;
    // NaN alone differs from itself; it must be caught before the cast, which is undefined for it.
    if (!(ticks == ticks)) {
        return 0;
    }
    if (ticks >= kBeyond) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly less, because -2^63 itself fits.
    if (ticks < -kBeyond) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ticks);
}

} // namespace vh
