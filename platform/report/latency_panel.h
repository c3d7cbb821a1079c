// The picture's latency panel for a run on the clock: the wake-ups' lateness
// as a histogram over the logarithmic bins from the first to the last with
// wake-ups (and the period's), counts on a logarithmic axis and written over
// each bar, the period marked, and the overruns named.
//
// What tests find in the SVG: <g class="latency"> holding one
// <rect class="latency-bin" data-from="NS" data-count="N"> per bin with
// wake-ups, a <text class="bin-count"> over each, a <text class="bin-edge">
// per bin edge drawn, <line class="period" data-ns="NS"> at the period, and
// <text class="overruns">.
#ifndef VELQO_PLATFORM_LATENCY_PANEL_H
#define VELQO_PLATFORM_LATENCY_PANEL_H

#include "platform/engine/realtime_loop.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vh {

struct LatencyPanel {
    LatencyFigures latency;
    double periodNs = 0; // the shortest block period on the clock; 0 for none
    double scale = 1;    // wall time per model time
    std::int64_t overruns = 0;
    std::int64_t skipped = 0;
    bool catchUp = false;
    std::optional<std::int64_t> stoppedAt; // the tick the overrun limit ended the run at
};

// Appends the panel to `body` from `top` down, `width` wide; returns the
// bottom, gap included.
double appendLatencyPanel(std::string& body, const LatencyPanel& panel, double top, double width);

} // namespace vh

#endif
