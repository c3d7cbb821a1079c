// The picture's axes: round ticks over any finite span, computed in halves so
// that no difference of two ends overflows.
#include "platform/report/plot_axis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vh {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// A span narrower than this, or than the values' own resolution, is taken as
// none: ticks across it would not read apart, or not even differ.
constexpr double kNarrowest = 1e-300;
constexpr double kResolution = 1e-12; // of the larger end's magnitude
// Beyond these, fixed notation grows long: the exponent says it shorter.
constexpr int kMostDecimals = 12;
constexpr double kLargestFixed = 1e15;

} // namespace

double clampFinite(double value) {
    return std::clamp(value, -kLargest, kLargest);
}

double halfSpan(double lo, double hi) {
    return hi / 2 - lo / 2;
}

bool tooNarrow(double lo, double hi) {
    const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
    return !(halfSpan(lo, hi) > std::max(kNarrowest, magnitude * kResolution) / 2);
}

Axis roundAxis(double lo, double hi, int ticks, bool outward) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0;
        hi = 1;
    }
    if (lo > hi) {
        std::swap(lo, hi); // the first and the last moment out of time order
    }
    if (tooNarrow(lo, hi)) {
        const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
        const double pad = magnitude < kNarrowest ? 1 : magnitude * 0.1;
        lo = clampFinite(lo - pad);
        hi = clampFinite(hi + pad);
    }
    const double raw = halfSpan(lo, hi) / ticks * 2;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / power;
    const double nice = mantissa < 1.5 ? 1 : mantissa < 3 ? 2 : mantissa < 7 ? 5 : 10;
    Axis axis;
    axis.step = nice * power;
    if (outward) {
        axis.lo = std::floor(lo / axis.step + 1e-9) * axis.step;
        axis.hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
        // A tick beyond the largest number is no tick: the end stays where it was.
        axis.lo = std::isfinite(axis.lo) ? axis.lo : lo;
        axis.hi = std::isfinite(axis.hi) ? axis.hi : hi;
    } else {
        const double margin = halfSpan(lo, hi) * 0.12;
        axis.lo = clampFinite(lo - margin);
        axis.hi = clampFinite(hi + margin);
    }
    axis.first = std::ceil(axis.lo / axis.step - 1e-9) * axis.step;
    axis.first = std::isfinite(axis.first) ? axis.first : axis.lo;
    axis.decimals = std::max(0, int(-std::floor(std::log10(axis.step) + 1e-9)));
    return axis;
}

Axis axisEndingAt(double lo, double hi, int ticks) {
    Axis axis = roundAxis(lo, hi, ticks, true);
    // Not where the ticks were widened for a span too narrow to draw.
    if (std::isfinite(hi) && hi > axis.lo && !tooNarrow(axis.lo, hi)) {
        axis.hi = hi;
    }
    return axis;
}

std::string tickText(double value, const Axis& axis) {
    if (std::fabs(value) < axis.step * 1e-6) {
        return "0"; // not the rounding's leftover
    }
    char text[64];
    std::to_chars_result written{};
    if (axis.decimals <= kMostDecimals &&
        std::max(std::fabs(axis.lo), std::fabs(axis.hi)) < kLargestFixed) {
        written = std::to_chars(text, text + sizeof text, value + 0.0, std::chars_format::fixed,
                                axis.decimals);
    } else {
        // As many digits as tell neighbouring ticks apart.
        const double digits =
            std::floor(std::log10(std::fabs(value))) - std::floor(std::log10(axis.step) + 1e-9);
        written = std::to_chars(text, text + sizeof text, value + 0.0,
                                std::chars_format::scientific, int(std::clamp(digits, 0.0, 16.0)));
    }
    std::string shown(text, written.ec == std::errc() ? written.ptr : text);
    return shown.find_first_not_of("-0.") == std::string::npos ? "0" : shown;
}

} // namespace vh
