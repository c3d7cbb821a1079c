// Real-to-integer conversions of the module, written once.
//
// A real that has no 32-bit integer value (NaN, an infinity, or one out of
// range) is never wrapped into range: each function says what it gives then.
#ifndef VELQOAO_HOST_CONVERSIONS_H
#define VELQOAO_HOST_CONVERSIONS_H

#include <cmath>
#include <cstdint>
#include <limits>

// Nearest whole number, ties to even, whatever the processor's rounding mode:
// remainder() picks the nearest multiple with ties to even by definition.
inline double roundHalfEven(double value) {
    if (!std::isfinite(value)) {
        return value;
    }
    return value - std::remainder(value, 1.0);
}

// True when `value` lies in [low, high], false for NaN.
inline bool realInRange(double value, double low, double high) {
    return value >= low && value <= high;
}

// Truncation toward zero into a signed 32-bit integer, if the result fits.
inline bool truncateToInt32(double value, std::int32_t* result) {
    // Every real strictly between the bounds truncates into range, and the
    // conversion itself truncates toward zero; NaN fails the test. Cheaper
    // than std::trunc, and every method call takes its flag through here.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return false;
    }
    *result = static_cast<std::int32_t>(value);
    return true;
}

// A whole real saturated to the signed 32-bit range.
inline std::int32_t saturateToInt32(double whole) {
    if (whole >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (whole <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(whole);
}

// The one-based dialog value as a zero-based run-time integer: rounded, ties to
// even, minus one, saturated. NaN gives -1, which is no valid index.
inline std::int32_t zeroBased(double value) {
    if (std::isnan(value)) {
        return -1;
    }
    return saturateToInt32(roundHalfEven(value) - 1.0);
}

// The low 32 bits of the truncation toward zero, exact for every finite real;
// 0 for NaN and the infinities, which have no integer.
inline std::uint32_t truncateLow32(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    double wrapped = std::fmod(std::trunc(value), 4294967296.0); // exact
    if (wrapped < 0) {
        wrapped += 4294967296.0;
    }
    return static_cast<std::uint32_t>(wrapped);
}

#endif
