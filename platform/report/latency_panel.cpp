// The latency panel of the picture: one function per thing drawn, over the
// slots of the bins shown.
#include "platform/report/latency_panel.h"

#include "platform/engine/tick_text.h"
#include "platform/io/display_text.h"
#include "platform/mx/host_array.h"
#include "platform/report/realtime_report.h"
#include "platform/report/svg_element.h"

#include <algorithm>
#include <cmath>

namespace vh {

namespace {

// Layout, in pixels.
constexpr double kLeft = 72;
constexpr double kRight = 20;
constexpr double kTitle = 20;       // the title's line
constexpr double kOverrunLine = 18; // the overruns' line
constexpr double kCountRoom = 16;   // the counts over the tallest bar
constexpr double kBars = 140;       // the tallest bar
constexpr double kShortest = 3;     // a bin of one wake-up
constexpr double kEdgeLabels = 16;  // the bins' edges under the bars
constexpr double kAxisLabel = 18;
constexpr double kGap = 14;
// Estimates label widths without font metrics: drawEdges uses it to thin out labels, drawPeriod to
// choose a side for its text.
constexpr double kCharWidth = 6; // about, of the 10-pixel labels
constexpr const char* kBarColour = "#4a78b5";
// Also colours the overruns' line as soon as there is an overrun.
constexpr const char* kPeriodColour = "#c00000";
constexpr const char* kGridColour = "#e4e4e4";

// The bins shown, first to last, and where they are drawn.
struct Slots {
    // Both ends are included, so the range holds last - first + 1 bins and slot() cannot divide by
    // zero while first <= last.
    std::size_t first = 0, last = 0;
    double left = 0, width = 0;
    double base = 0; // the bars' foot
    int decades = 1; // of the count axis
    double slot() const { return width / double(last - first + 1); }
    // The subtraction is unsigned, so bin must not be below first. One past last is fine and gives
    // the right edge of the last slot.
    double x(std::size_t bin) const { return left + slot() * double(bin - first); }
    // Needs a count of at least 1, as the logarithm of 0 is minus infinity. With 3 decades, 1
    // wake-up is 3 pixels high, 100 are 3 + 137 * 2 / 3 = about 94, and 1000 reach the full 140.
    double height(std::int64_t count) const {
        return kShortest + (kBars - kShortest) * std::log10(double(count)) / decades;
    }
};

// Climbs until the next bin's floor lies above ns, so a value exactly on a floor belongs to the
// bin it opens. The last bin has no upper end and takes everything beyond; a negative value or NaN
// stays in bin 0.
std::size_t binOf(double ns) {
    std::size_t bin = 0;
    while (bin + 1 < kLatencyBins && ns >= double(latencyBinFloor(bin + 1))) {
        ++bin;
    }
    return bin;
}

// From the first bin with wake-ups to the last, widened to the period's.
Slots slotsOf(const LatencyPanel& panel, double top, double width) {
    Slots slots;
    const auto& bins = panel.latency.bins;
    const auto filled = [](std::int64_t count) { return count > 0; };
    const auto first = std::find_if(bins.begin(), bins.end(), filled);
    const auto last = std::find_if(bins.rbegin(), bins.rend(), filled);
    const std::size_t period = binOf(panel.periodNs);
    // With no wake-ups at all both ends fall on the period's bin, so there is still one slot to
    // draw. Otherwise the last bin is counted from the back: a reverse distance of 0 means bin
    // kLatencyBins - 1.
    slots.first = first == bins.end() ? period : std::size_t(first - bins.begin());
    slots.last =
        first == bins.end() ? period : kLatencyBins - 1 - std::size_t(last - bins.rbegin());
    // A period of 0 stands for none and must not stretch the range down to the bin of 0. For a
    // real one the widening is what lets periodX call x() with the period's bin.
    if (panel.periodNs > 0) {
        slots.first = std::min(slots.first, period);
        slots.last = std::max(slots.last, period);
    }
    slots.left = kLeft;
    slots.width = width - kLeft - kRight;
    slots.base = top + kTitle + kOverrunLine + kCountRoom + kBars;
    const std::int64_t most = *std::max_element(bins.begin(), bins.end());
    // Rounds up to whole decades: 500 wake-ups need 3, and so do 1000. The inner maximum keeps the
    // logarithm off 0, the outer one keeps height() from dividing by 0 when the fullest bin has a
    // single wake-up.
    slots.decades =
        std::max(1, int(std::ceil(std::log10(double(std::max<std::int64_t>(most, 1))))));
    return slots;
}

// The attributes are passed as ready-written name and value pairs with their quotes. SVG takes y
// as the text's baseline, which is why callers add a few pixels to centre a label on a line.
void text(std::string& out, double x, double y, std::string_view attributes,
          std::string_view content) {
    SvgElement(out, "text").set("x", x).set("y", y).with(attributes).content(content);
}

// Writes the title and the overruns' line. Counts are converted to unsigned for grouping, so the
// wake-up count is first held at 0 or more; a negative one would turn into a huge number.
void drawHeading(std::string& out, const LatencyPanel& panel, double top) {
    const LatencyFigures& l = panel.latency;
    text(out, kLeft, top + 16, "font-size=\"14\" font-weight=\"bold\"",
         "Wake-up latency: " + groupedNumber(std::uint64_t(std::max<std::int64_t>(l.count, 0))) +
             " wake-ups, p99 " + durationText(double(l.p99)) + ", max " +
             durationText(double(l.max)));
    std::string said = "no overruns";
    if (panel.overruns > 0) {
        said = groupedNumber(std::uint64_t(panel.overruns)) +
               (panel.overruns == 1 ? " overrun" : " overruns") +
               " (a moment whose calls would start after the next moment's deadline): ";
        // The number of moments left out is given only when late moments are not caught up.
        said += panel.catchUp ? "late moments caught up"
                              : groupedNumber(std::uint64_t(panel.skipped)) +
                                    (panel.skipped == 1 ? " moment left out" : " moments left out");
        if (panel.stoppedAt) {
            said += "; the run ended at " + ticksText(*panel.stoppedAt) + " s";
        }
    }
    text(out, kLeft, top + kTitle + 14,
         std::string("class=\"overruns\" font-size=\"12\" fill=\"") +
             (panel.overruns > 0 ? kPeriodColour : "#444444") + "\"",
         said);
}

// Decades of wake-ups up the left side, their lines across.
void drawCountAxis(std::string& out, const Slots& slots) {
    for (int decade = 0; decade <= slots.decades; ++decade) {
        // The same scale as Slots::height, so a bar of 10 wake-ups ends exactly on the line marked
        // 10. Decade 0 lies kShortest above the foot, not on it; change both formulas together.
        const double y =
            slots.base - kShortest - (kBars - kShortest) * double(decade) / slots.decades;
        SvgElement(out, "line")
            .set("x1", slots.left)
            .set("y1", y)
            .set("x2", slots.left + slots.width)
            .set("y2", y)
            .set("stroke", kGridColour)
            .close();
        text(out, slots.left - 6, y + 4,
             "class=\"count-tick\" font-size=\"10\" text-anchor=\"end\"",
             groupedNumber(std::uint64_t(std::pow(10.0, decade))));
    }
    const double middle = slots.base - kBars / 2;
    // The rotation's centre must be the point the text is placed at, 16 and middle, so that the
    // label turns in place.
    std::string attributes = "font-size=\"12\" text-anchor=\"middle\" transform=\"rotate(-90 16 ";
    appendPixel(attributes, middle);
    attributes += ")\"";
    text(out, 16, middle, attributes, "wake-ups (log)");
}

void drawBars(std::string& out, const LatencyPanel& panel, const Slots& slots) {
    const double slot = slots.slot();
    for (std::size_t k = slots.first; k <= slots.last; ++k) {
        const std::int64_t count = panel.latency.bins[k];
        // An empty bin keeps its slot but gets neither bar nor count, since height() has no value
        // for 0.
        if (count <= 0) {
            continue;
        }
        const double h = slots.height(count);
        const double x = slots.x(k);
        SvgElement(out, "rect")
            .set("class", "latency-bin")
            .set("data-from", std::to_string(latencyBinFloor(k)))
            .set("data-count", std::to_string(count))
            .set("x", x + 2)
            .set("y", slots.base - h)
            .set("width", std::max(1.0, slot - 4))
            .set("height", h)
            .set("fill", kBarColour)
            .close();
        text(out, x + slot / 2, slots.base - h - 4,
             "class=\"bin-count\" font-size=\"10\" text-anchor=\"middle\"",
             groupedNumber(std::uint64_t(count)));
    }
}

// The bins' edges under the bars, every other one where they would crowd.
void drawEdges(std::string& out, const Slots& slots) {
    SvgElement(out, "line")
        .set("x1", slots.left)
        .set("y1", slots.base)
        .set("x2", slots.left + slots.width)
        .set("y2", slots.base)
        .set("stroke", "#000")
        .close();
    std::size_t longest = 0;
    // Goes one past last to include the right edge of the last bar; the second condition stops
    // where no further bin has a floor.
    for (std::size_t k = slots.first; k <= slots.last + 1 && k < kLatencyBins; ++k) {
        longest = std::max(longest, durationText(double(latencyBinFloor(k))).size());
    }
    // If the longest label has 6 characters, it needs 6 * 6 + 4 = 40 pixels, so slots of 35 pixels
    // get every second edge labelled.
    const std::size_t every = slots.slot() < double(longest) * kCharWidth + 4 ? 2 : 1;
    for (std::size_t k = slots.first; k <= slots.last + 1 && k < kLatencyBins; k += every) {
        const std::string edge =
            k == 0 ? std::string("0") : durationText(double(latencyBinFloor(k)));
        text(out, slots.x(k), slots.base + 13,
             "class=\"bin-edge\" font-size=\"10\" text-anchor=\"middle\"", edge);
    }
    // The last bin of all is open-ended and has no right edge to label, so words under its middle
    // say so.
    if (slots.last + 1 == kLatencyBins) {
        text(out, slots.x(slots.last) + slots.slot() / 2, slots.base + 13,
             "class=\"bin-edge\" font-size=\"10\" text-anchor=\"middle\"", "and more");
    }
    text(out, slots.left + slots.width / 2, slots.base + kEdgeLabels + 12,
         "font-size=\"12\" text-anchor=\"middle\"", "lateness of the wake-up");
}

// Within its bin on the bins' own logarithmic scale (the first bin's linear).
double periodX(const LatencyPanel& panel, const Slots& slots) {
    const std::size_t bin = binOf(panel.periodNs);
    const double from = double(latencyBinFloor(bin));
    double share = 0;
    // Bin 0 is measured linearly because its logarithmic share would divide by its floor. In a bin
    // from 1000 to 2000 ns, a period of 1414 ns would get log(1.414) / log(2), about the middle.
    // The open-ended last bin has no width to measure against, so share stays 0 and the line
    // stands at its left edge.
    if (bin == 0) {
        share = panel.periodNs / double(latencyBinFloor(1));
    } else if (bin + 1 < kLatencyBins) {
        share = std::log(panel.periodNs / from) / std::log(double(latencyBinFloor(bin + 1)) / from);
    }
    return slots.x(bin) + slots.slot() * std::clamp(share, 0.0, 1.0);
}

void drawPeriod(std::string& out, const LatencyPanel& panel, const Slots& slots) {
    // Written as a negation so that NaN is turned away along with 0; infinity is too, as it could
    // not be rounded for data-ns.
    if (!(panel.periodNs > 0) || !std::isfinite(panel.periodNs)) {
        return;
    }
    const double x = periodX(panel, slots);
    // Reaches into the room kept for the counts, 12 pixels above the tallest possible bar.
    const double top = slots.base - kBars - kCountRoom + 4;
    SvgElement(out, "line")
        .set("class", "period")
        .set("data-ns", std::to_string(std::llround(panel.periodNs)))
        .set("x1", x)
        .set("y1", top)
        .set("x2", x)
        .set("y2", slots.base)
        .set("stroke", kPeriodColour)
        .set("stroke-width", "1.5")
        .set("stroke-dasharray", "5 3")
        .close();
    std::string said = "period " + durationText(panel.periodNs);
    // periodNs is already on the clock, so dividing by the scale gives the model's own period: 20
    // ms at scale 2 is 10 ms in the model.
    if (panel.scale != 1) {
        said += " on the clock (" + durationText(panel.periodNs / panel.scale) + " at scale " +
                formatReal(panel.scale) + ")";
    }
    // The factor 1.1 adapts the width of 10-pixel characters to this 11-pixel text. A label that
    // would pass the right edge goes to the left of the line and is anchored at its end.
    const bool left = x + 4 + kCharWidth * 1.1 * double(said.size()) > slots.left + slots.width;
    text(out, left ? x - 4 : x + 4, top + 8,
         std::string("font-size=\"11\" fill=\"") + kPeriodColour + "\"" +
             (left ? " text-anchor=\"end\"" : ""),
         said);
}

} // namespace

// Works out the slots once and hands them to the drawing functions, so that bars, edges and period
// line up. SVG paints later elements over earlier ones: the grid must come before the bars, and
// the period last to stay visible. The height is the same whatever the bins hold: the foot is at
// top + 194 and the returned bottom at top + 242.
double appendLatencyPanel(std::string& body, const LatencyPanel& panel, double top, double width) {
    const Slots slots = slotsOf(panel, top, width);
    SvgElement(body, "g").set("class", "latency").open();
    drawHeading(body, panel, top);
    drawCountAxis(body, slots);
    drawBars(body, panel, slots);
    drawEdges(body, slots);
    drawPeriod(body, panel, slots);
    closeGroup(body);
    return slots.base + kEdgeLabels + kAxisLabel + kGap;
}

} // namespace vh
