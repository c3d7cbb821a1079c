// A signal's value at a moment: what the engine reads at every step, apart
// from the readers, so that a host without the stand-in's arrays can take it.
#include "platform/model/signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vh {

double Signal::at(double t) const {
    switch (kind) {
    case SignalKind::Constant:
        return a[0];
    case SignalKind::Step:
        return t < a[0] ? a[1] : a[2];
    case SignalKind::Ramp:
        return t < a[1] ? 0.0 : a[0] * (t - a[1]);
    case SignalKind::Sine: {
        // Cycles first: at t = 0 the angle is the phase whatever the frequency,
        // and an angle that overflows does so alike with or without the x87's
        // wider registers (the argument of sin is a double).
        const double cycles = a[1] * t;
        return a[2] + a[0] * std::sin(2 * std::numbers::pi * cycles + a[3]);
    }
    case SignalKind::Square: {
        const double cycles = a[1] * t;
        return cycles - std::floor(cycles) < a[3] ? a[2] + a[0] : a[2] - a[0];
    }
    case SignalKind::Csv: {
        const auto& times = table->times;
        const auto after = std::upper_bound(times.begin(), times.end(), t);
        return after == times.begin() ? 0.0 : table->values[std::size_t(after - times.begin()) - 1];
    }
    }
    return 0.0;
}

} // namespace vh
