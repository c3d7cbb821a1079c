// The picture's axes: ticks at round numbers over any finite span, a bounded
// count of them, and their texts.
#ifndef VELQO_PLATFORM_PLOT_AXIS_H
#define VELQO_PLATFORM_PLOT_AXIS_H

#include <string>

namespace vh {

// Ticks at multiples of 1, 2 or 5 times a power of ten, from `first` on,
// over the span [lo, hi] the panel shows.
struct Axis {
    double lo = 0;
    double hi = 1;
    double step = 1;
    double first = 0;
    int decimals = 0;
};

// `value` within the finite numbers.
double clampFinite(double value);

// Half of hi - lo, which itself may overflow.
double halfSpan(double lo, double hi);

// Whether [lo, hi] is too narrow for ticks to read apart, or even differ.
bool tooNarrow(double lo, double hi);

// About `ticks` ticks over [lo, hi]. `outward`: the span widened to the ticks
// around it; otherwise by a margin, so that lines at its ends stay clear of
// the frame. Any finite ends give finite ticks a round step apart.
Axis roundAxis(double lo, double hi, int ticks, bool outward);

// A time axis: from a round tick at or before `lo`, ending at `hi` itself,
// where the run ends, not at the tick after it.
Axis axisEndingAt(double lo, double hi, int ticks);

// Ticks drawn at most per tick asked for; the rounding gives at most 1.5 per
// tick asked for and two more at the ends, so this only bounds the loop.
constexpr int kTicksPerAsked = 3;

// Calls `draw` with each tick's value, in increasing order: a bounded count
// whatever the axis.
template <class Draw> void forEachTick(const Axis& axis, int ticks, Draw draw) {
    const double last = clampFinite(axis.hi + axis.step * 1e-6);
    for (int k = 0; k < ticks * kTicksPerAsked; ++k) {
        // In halves: k steps from the first may reach past the largest number
        // before the last tick does.
        const double value = 2 * (axis.first / 2 + k * (axis.step / 2));
        if (!(value <= last)) {
            break;
        }
        draw(value);
    }
}

// A tick's text: as many decimals as the step needs, or an exponent where
// those would grow long.
std::string tickText(double value, const Axis& axis);

} // namespace vh

#endif
