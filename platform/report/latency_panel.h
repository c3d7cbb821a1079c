// The picture's latency panel for a run on the clock: the wake-ups' lateness
// as a histogram over the logarithmic bins, one bar per bin.
//
// What tests find in the SVG: <g class="latency"> holding one
// <rect class="latency-bin" data-from="NS" data-count="N"> per bin with
// wake-ups.
#ifndef VELQO_PLATFORM_LATENCY_PANEL_H
#define VELQO_PLATFORM_LATENCY_PANEL_H

#include "platform/engine/realtime_loop.h"

#include <string>

namespace vh {

// Appends the panel to `body` from `top` down, `width` wide; returns the
// bottom, gap included.
double appendLatencyPanel(std::string& body, const LatencyFigures& latency, double top,
                          double width);

} // namespace vh

#endif
