// The picture drawn from what OutputsPlot collected: a panel per block, one
// function per thing drawn.
#include "platform/io/display_text.h"
#include "platform/report/latency_panel.h"
#include "platform/report/outputs_plot.h"
#include "platform/report/plot_axis.h"
#include "platform/report/report_names.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vh {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Layout, in pixels.
constexpr double kWidth = 900;
constexpr double kLeft = 72;  // room for the voltage ticks and their label
constexpr double kRight = 20; // room for the last time tick's label
constexpr double kTitle = 28;
constexpr double kPlot = 190;
constexpr double kAxis = 38; // time ticks and their label
constexpr double kLegendRow = 18;
constexpr double kGap = 14;
constexpr double kMarkSpacing = 9;
constexpr double kInset = 8;       // between the frame's sides and the time axis's ends
constexpr double kLabelRow = 13;   // a row of change or error labels
constexpr double kCharWidth = 6.5; // about, of the 11-pixel labels
constexpr double kFailedBox = 40;  // the box of a block that never began
// Ticks asked for on each axis.
constexpr int kTimeTicks = 8;
constexpr int kVoltTicks = 5;

// Colours told apart easily (a common ten-colour palette), channel by channel.
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr const char* kLimitColour = "#666666";
constexpr const char* kChangeColour = "#222222";
constexpr const char* kGridColour = "#e4e4e4";
constexpr const char* kErrorColour = "#c00000";
// Beyond ten channels the colours come again, each time with another dash.
constexpr const char* kDashes[] = {"", "8 3", "2 2", "8 3 2 3"};
// A held channel's line: its colour, in longer dashes than a change's dots.
constexpr const char* kHeldDash = "5 3";
// Change labels take turns over this many rows, so that neighbours stay readable.
constexpr int kChangeRows = 3;
// A trace's width, and what each layer of traces drawn over it adds, up to a
// few layers; buckets in a row that two traces share before the one on top
// counts as covering the other (a point or two where they cross do not).
constexpr double kTraceWidth = 1.6;
constexpr double kLayerWidth = 1.4;
constexpr int kMostLayers = 3;
constexpr std::ptrdiff_t kCoveringBuckets = 3;

constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];

const char* colourOf(std::size_t channel) {
    return kColours[channel % kColourCount];
}

// "" for the first ten channels: a solid line.
const char* dashOf(std::size_t channel) {
    return kDashes[channel / kColourCount % (sizeof kDashes / sizeof kDashes[0])];
}

// Text to SVG user units: the time and voltage axes of one panel. In halves,
// as the differences of two ends may overflow.
// The time axis's ends lie `kInset` inside the frame, so that the values at
// the run's start and end are not drawn over the frame's sides; the voltage
// axis lies below the rows of labels at the frame's top.
struct Frame {
    Axis time, volts;
    double left = 0, top = 0, width = 0, height = 0;
    double labels = 0; // the height of the label rows
    double x(double t) const {
        return left + kInset +
               halfSpan(time.lo, t) / halfSpan(time.lo, time.hi) * (width - 2 * kInset);
    }
    double y(double v) const {
        return top + labels + halfSpan(v, volts.hi) / halfSpan(volts.lo, volts.hi) * kPlot;
    }
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

void appendPoint(std::string& out, const Frame& frame, double t, double v) {
    appendPixel(out, frame.x(t));
    out += ',';
    appendPixel(out, frame.y(v));
    out += ' ';
}

// A held value drawn as a DAC puts it out: flat until the next point, then
// straight to it.
struct Staircase {
    std::string& out;
    const Frame& frame;
    bool any = false;
    double held = 0;
    void to(double t, double v) {
        if (any) {
            appendPoint(out, frame, t, held);
        }
        appendPoint(out, frame, t, v);
        any = true;
        held = v;
    }
    void holdTo(double t) {
        if (any) {
            appendPoint(out, frame, t, held);
        }
    }
};

// The styles several elements share.
struct Styles {
    std::string limitLine = std::string("stroke=\"") + kLimitColour +
                            "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"";
    std::string changeLine =
        std::string("stroke=\"") + kChangeColour + "\" stroke-width=\"1\" stroke-dasharray=\"2 3\"";
    std::string changeText = std::string("font-size=\"11\" fill=\"") + kChangeColour + "\"";
};

void text(std::string& out, double x, double y, std::string_view attributes,
          std::string_view shown) {
    SvgElement(out, "text").set("x", x).set("y", y).with(attributes).content(shown);
}

void line(std::string& out, double x1, double y1, double x2, double y2,
          std::string_view attributes) {
    SvgElement(out, "line")
        .set("x1", x1)
        .set("y1", y1)
        .set("x2", x2)
        .set("y2", y2)
        .with(attributes)
        .close();
}

// A cross centred at (x, y), `size` pixels wide.
std::string crossPath(double x, double y, int size) {
    const std::string s = std::to_string(size);
    std::string d = "M";
    appendPixel(d, x - size / 2.0);
    d += ' ';
    appendPixel(d, y - size / 2.0);
    d += "l" + s + " " + s + "m0-" + s + "l-" + s + " " + s;
    return d;
}

// Looked at in every loop over what the run gave (blocks, channels).
struct StopCheck {
    const volatile std::sig_atomic_t* flag = nullptr;
    void operator()() const {
        if (flag != nullptr && *flag != 0) {
            throw std::runtime_error("picture not written: stopped by a signal");
        }
    }
};

using Panel = OutputsPlot::Panel;
using Bucket = OutputsPlot::Bucket;
using Range = OutputsPlot::Range;
using Point = OutputsPlot::Point;

// Each panel over its own block's run, to its end: blocks of different rates
// and lengths would otherwise leave the shorter ones a sliver.
Axis timeAxisOf(const Panel& panel) {
    double first = kInf, last = -kInf;
    if (panel.any) {
        first = panel.first;
        last = panel.last;
    }
    for (const BoardChange& change : panel.changes) {
        first = std::min(first, change.time);
        last = std::max(last, change.time);
    }
    if (panel.error && panel.error->step >= 0) {
        const double time = panel.block.offset + double(panel.error->step) * panel.block.period;
        if (std::isfinite(time)) {
            first = std::min(first, time);
            last = std::max(last, time);
        }
    }
    // A run of no steps, or of steps too short to tell apart, over one period
    // from its start, or else a second: time does not run backwards.
    const double period = panel.block.period;
    if (std::isfinite(first) && tooNarrow(first, last)) {
        last = std::isfinite(period) && period > 0 ? clampFinite(first + period) : last;
        last = tooNarrow(first, last) ? clampFinite(first + 1) : last;
    }
    return axisEndingAt(first, last, kTimeTicks);
}

// Over every value put out and every range selected.
Axis voltsAxisOf(const Panel& panel) {
    const std::size_t channels = panel.block.channels.size();
    double lo = kInf, hi = -kInf;
    for (const Bucket& bucket : panel.buckets) {
        for (std::size_t c = 0; c < channels; ++c) {
            lo = std::min(lo, bucket.low[c].volts);
            hi = std::max(hi, bucket.high[c].volts);
        }
    }
    for (const Range& range : panel.ranges) {
        if (std::isfinite(range.min) && std::isfinite(range.max)) {
            lo = std::min(lo, range.min);
            hi = std::max(hi, range.max);
        }
    }
    return roundAxis(lo, hi, kVoltTicks, false);
}

bool hasChanges(const Panel& panel) {
    return !panel.changes.empty() || panel.changesLeftOut > 0;
}

std::size_t heldChannels(const Panel& panel) {
    return std::size_t(std::count_if(panel.held.begin(), panel.held.end(),
                                     [](const OutputsPlot::Held& held) { return held.steps > 0; }));
}

bool hasClips(const Panel& panel) {
    return std::any_of(panel.clipped.begin(), panel.clipped.end(),
                       [](std::int64_t clips) { return clips > 0; });
}

// The error's row first, then the held channels' rows, then the changes'.
int heldRows(const Panel& panel) {
    return int(std::min<std::size_t>(heldChannels(panel), kChangeRows));
}

int labelRows(const Panel& panel) {
    const std::size_t changes =
        std::max<std::size_t>(panel.changes.size(), panel.changesLeftOut > 0 ? 1 : 0);
    return (panel.error ? 1 : 0) + heldRows(panel) +
           int(std::min<std::size_t>(changes, kChangeRows));
}

Frame frameOf(const Panel& panel, double top) {
    Frame frame;
    frame.time = timeAxisOf(panel);
    frame.volts = voltsAxisOf(panel);
    frame.left = kLeft;
    frame.top = top + kTitle;
    frame.width = kWidth - kLeft - kRight;
    const int rows = labelRows(panel);
    frame.labels = rows == 0 ? 0 : rows * kLabelRow + 4;
    frame.height = kPlot + frame.labels;
    return frame;
}

// `text` cut to about `width` pixels of label, at a character's start.
std::string fitted(std::string_view text, double width) {
    const std::size_t most = std::size_t(std::max(4.0, width / kCharWidth));
    if (text.size() <= most) {
        return std::string(text);
    }
    std::size_t cut = most - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "...";
}

// A label in label row `row` beside the line at `x`: after it where it fits
// inside the frame, else before it.
void drawLabel(std::string& out, const Frame& frame, double x, int row, std::string_view style,
               std::string_view shown) {
    const double y = frame.top + 12 + row * kLabelRow;
    const double width = double(shown.size()) * kCharWidth;
    std::string attributes(style);
    if (x + 3 + width <= frame.right() - 2) {
        text(out, x + 3, y, attributes, shown);
        return;
    }
    attributes += " text-anchor=\"end\"";
    text(out, std::max(std::min(x - 3, frame.right() - 2), frame.left + 2 + width), y, attributes,
         shown);
}

void drawTitle(std::string& out, const BoardOutputBlock& block, double top) {
    text(out, kLeft, top + 18, "class=\"title\" font-size=\"14\" font-weight=\"bold\"",
         block.name + " \u2014 " + block.board);
}

void drawFrame(std::string& out, const Frame& frame) {
    SvgElement(out, "rect")
        .set("class", "frame")
        .set("x", frame.left)
        .set("y", frame.top)
        .set("width", frame.width)
        .set("height", frame.height)
        .set("fill", "none")
        .set("stroke", "#000")
        .close();
}

const std::string& gridStyle() {
    static const std::string style = std::string("class=\"grid\" stroke=\"") + kGridColour + "\"";
    return style;
}

// Grid lines and ticks at round numbers.
void drawVoltTicks(std::string& out, const Frame& frame) {
    forEachTick(frame.volts, kVoltTicks, [&](double v) {
        line(out, frame.left, frame.y(v), frame.right(), frame.y(v), gridStyle());
        text(out, frame.left - 6, frame.y(v) + 4,
             "class=\"volt-tick\" font-size=\"11\" text-anchor=\"end\"", tickText(v, frame.volts));
    });
}

void drawTimeTicks(std::string& out, const Frame& frame) {
    forEachTick(frame.time, kTimeTicks, [&](double t) {
        line(out, frame.x(t), frame.top, frame.x(t), frame.bottom(), gridStyle());
        text(out, frame.x(t), frame.bottom() + 14,
             "class=\"time-tick\" font-size=\"11\" text-anchor=\"middle\"",
             tickText(t, frame.time));
    });
}

void drawAxisLabels(std::string& out, const Frame& frame) {
    text(out, frame.left + frame.width / 2, frame.bottom() + 31,
         "class=\"axis-label\" font-size=\"12\" text-anchor=\"middle\"", "time [s]");
    const double middle = frame.top + frame.height / 2;
    std::string attributes = "class=\"axis-label\" font-size=\"12\" "
                             "text-anchor=\"middle\" transform=\"rotate(-90 ";
    appendPixel(attributes, 16);
    attributes += ' ';
    appendPixel(attributes, middle);
    attributes += ")\"";
    text(out, 16, middle, attributes, "voltage [V]");
}

// The range's limits, held until the end of the time axis.
void drawRangeLimits(std::string& out, const Frame& frame, const Panel& panel,
                     const Styles& styles) {
    struct Side {
        const char* name;
        double Range::*limit;
    };
    for (const Side side : {Side{"range-min", &Range::min}, Side{"range-max", &Range::max}}) {
        std::string points;
        Staircase limit{points, frame};
        for (const Range& range : panel.ranges) {
            const double v = range.*side.limit;
            if (std::isfinite(v)) {
                limit.to(range.time, v);
            }
        }
        limit.holdTo(frame.time.hi);
        SvgElement(out, "polyline")
            .set("class", side.name)
            .set("fill", "none")
            .with(styles.limitLine)
            .set("points", points)
            .close();
    }
}

// The parameter changes over the traces, their labels in the rows above them.
void drawChanges(std::string& out, const Frame& frame, const Panel& panel, const Styles& styles) {
    const int firstRow = (panel.error ? 1 : 0) + heldRows(panel);
    for (std::size_t k = 0; k < panel.changes.size(); ++k) {
        const BoardChange& change = panel.changes[k];
        const double x = frame.x(change.time);
        SvgElement(out, "g").set("class", "change").open();
        line(out, x, frame.top, x, frame.bottom(), styles.changeLine);
        drawLabel(out, frame, x, firstRow + int(k % kChangeRows), styles.changeText,
                  fitted(change.text, frame.width / 2));
        closeGroup(out);
    }
    if (panel.changesLeftOut > 0) {
        text(out, frame.right() - 4, frame.top - 6,
             "class=\"note\" font-size=\"11\" text-anchor=\"end\"",
             "and " + groupedNumber(std::uint64_t(panel.changesLeftOut)) + " more changes");
    }
}

// The stretches whose samples were lost, shaded, so that the trace across
// them is not taken for what the board put out.
void drawGaps(std::string& out, const Frame& frame, const Panel& panel) {
    for (const OutputsPlot::Gap& gap : panel.gaps) {
        const double from = frame.x(gap.from);
        const double to = frame.x(panel.losing && &gap == &panel.gaps.back() ? panel.last : gap.to);
        SvgElement(out, "rect")
            .set("class", "lost")
            .set("x", from)
            .set("y", frame.top)
            .set("width", std::max(1.0, to - from))
            .set("height", frame.height)
            .set("fill", kErrorColour)
            .set("fill-opacity", "0.15")
            .close();
    }
    if (!panel.gaps.empty()) {
        text(out, frame.left + 4, frame.top - 6, "class=\"note\" font-size=\"11\"",
             "samples lost: the writer fell behind the loop");
    }
}

// Where a channel's input first was not a number and the board began to
// hold: a line in the channel's colour, its label in the rows below the
// error's.
void drawHeld(std::string& out, const Frame& frame, const Panel& panel, const StopCheck& stop) {
    const int firstRow = panel.error ? 1 : 0;
    // Beyond the rows, the last row names the rest together: labels of one
    // row at one step would lie over one another.
    const bool together = heldChannels(panel) > std::size_t(kChangeRows);
    std::string rest;
    for (std::size_t c = 0, k = 0; together && c < panel.held.size(); ++c) {
        if (panel.held[c].steps > 0 && k++ >= std::size_t(kChangeRows - 1)) {
            rest += (rest.empty() ? "ch" : ", ch") + std::to_string(panel.block.channels[c]);
        }
    }
    int marked = 0;
    for (std::size_t c = 0; c < panel.held.size(); ++c) {
        stop();
        const OutputsPlot::Held& held = panel.held[c];
        if (held.steps == 0) {
            continue;
        }
        const std::string number = std::to_string(panel.block.channels[c]);
        const double x = std::clamp(frame.x(held.firstTime), frame.left, frame.right());
        SvgElement(out, "g").set("class", "held").set("data-channel", number).open();
        line(out, x, frame.top, x, frame.bottom(),
             std::string("stroke=\"") + colourOf(c) +
                 "\" stroke-width=\"1.5\" stroke-dasharray=\"" + kHeldDash + "\"");
        const std::string said = "ch" + number + ": input not a number from step " +
                                 std::to_string(held.firstStep) + ", output held";
        if (!together || marked < kChangeRows - 1) {
            drawLabel(out, frame, x, firstRow + marked,
                      std::string("class=\"held\" font-size=\"11\" fill=\"") + colourOf(c) + "\"",
                      fitted(said, frame.width / 2));
        } else if (marked == kChangeRows - 1) {
            drawLabel(out, frame, x, firstRow + marked, "class=\"held\" font-size=\"11\"",
                      fitted(rest + ": input not a number, output held", frame.width / 2));
        }
        closeGroup(out);
        ++marked;
    }
}

// Channels drawn over one another: a channel that a later one (drawn on top)
// covers along some stretch is drawn wider than it, so that its colour shows
// on both sides; one covered all along is named in the legend.
struct Layers {
    std::vector<double> widths;        // per channel
    std::vector<std::ptrdiff_t> under; // the channel on top of it all along, or -1
};

// The longest stretch of buckets that the two channels' traces share: -1
// for all of them.
std::ptrdiff_t sharedStretch(const Panel& panel, std::size_t a, std::size_t b) {
    const auto same = [](const Point& p, const Point& q) {
        return p.time == q.time && p.volts == q.volts;
    };
    std::ptrdiff_t longest = 0, stretch = 0;
    for (const Bucket& bucket : panel.buckets) {
        const bool shared =
            same(bucket.low[a], bucket.low[b]) && same(bucket.high[a], bucket.high[b]);
        stretch = shared ? stretch + 1 : 0;
        longest = std::max(longest, stretch);
    }
    return longest == std::ptrdiff_t(panel.buckets.size()) && longest > 0 ? -1 : longest;
}

Layers layersOf(const Panel& panel) {
    const std::size_t channels = panel.block.channels.size();
    std::vector<int> depth(channels, 0);
    Layers layers;
    layers.under.assign(channels, -1);
    // From the top down: each channel one layer below the deepest that covers it.
    for (std::size_t c = channels; c-- > 0;) {
        for (std::size_t d = c + 1; d < channels; ++d) {
            const std::ptrdiff_t shared = sharedStretch(panel, c, d);
            if (shared < 0 || shared >= kCoveringBuckets) {
                depth[c] = std::max(depth[c], depth[d] + 1);
            }
            if (shared < 0) {
                layers.under[c] = std::ptrdiff_t(d);
            }
        }
    }
    for (int layer : depth) {
        layers.widths.push_back(kTraceWidth + kLayerWidth * std::min(layer, kMostLayers));
    }
    return layers;
}

// A channel's voltage: of each bucket its lowest and highest value, in time
// order, so that a spike stays in the picture.
void drawTrace(std::string& out, const Frame& frame, const Panel& panel, std::size_t c,
               double width) {
    std::string points;
    Staircase held{points, frame};
    for (const Bucket& bucket : panel.buckets) {
        Point a = bucket.low[c], b = bucket.high[c];
        if (!std::isfinite(a.volts)) {
            continue;
        }
        if (b.time < a.time) {
            std::swap(a, b);
        }
        held.to(a.time, a.volts);
        if (b.time != a.time || b.volts != a.volts) {
            held.to(b.time, b.volts);
        }
    }
    held.holdTo(frame.time.hi);
    SvgElement trace(out, "polyline");
    trace.set("class", "channel")
        .set("data-channel", std::to_string(panel.block.channels[c]))
        .set("fill", "none")
        .set("stroke", colourOf(c))
        .set("stroke-width", width)
        .set("stroke-linejoin", "round");
    if (*dashOf(c) != '\0') {
        trace.set("stroke-dasharray", dashOf(c));
    }
    trace.set("points", points).close();
}

// A mark every few pixels at most: more would merge into a band.
void drawClipMarks(std::string& out, const Frame& frame, const Panel& panel, std::size_t c) {
    const std::string number = std::to_string(panel.block.channels[c]);
    double markedX = -kInf, markedY = -kInf;
    for (const Bucket& bucket : panel.buckets) {
        if (bucket.clips[c] == 0) {
            continue;
        }
        const double x = frame.x(bucket.firstClip[c].time);
        const double y = frame.y(bucket.firstClip[c].volts);
        if (std::fabs(x - markedX) < kMarkSpacing && std::fabs(y - markedY) < kMarkSpacing) {
            continue;
        }
        markedX = x;
        markedY = y;
        SvgElement(out, "path")
            .set("class", "clip")
            .set("data-channel", number)
            .set("d", crossPath(x, y, 7))
            .set("stroke", colourOf(c))
            .set("stroke-width", "1.8")
            .close();
    }
}

// Where the legend's next item goes: items in rows across the panel's width.
struct LegendRow {
    double x = kLeft;
    double y = 0;
    void fit(double width) {
        if (x + width > kWidth - kRight && x > kLeft) {
            x = kLeft;
            y += kLegendRow;
        }
    }
};

// Each channel's colour and its clipped steps, then the marks. Returns the
// last row's baseline.
double drawLegend(std::string& out, const Frame& frame, const Panel& panel, const Layers& layers,
                  const Styles& styles, const StopCheck& stop) {
    const BoardOutputBlock& block = panel.block;
    LegendRow row;
    row.y = frame.bottom() + kAxis + 10;
    SvgElement(out, "g").set("class", "legend").open();
    for (std::size_t c = 0; c < block.channels.size(); ++c) {
        stop();
        std::string label = "ch" + std::to_string(block.channels[c]);
        std::string notes;
        if (panel.clipped[c] > 0) {
            notes = groupedNumber(std::uint64_t(panel.clipped[c])) + " clipped";
        }
        if (layers.under[c] >= 0) {
            notes += (notes.empty() ? "under ch" : ", under ch") +
                     std::to_string(block.channels[std::size_t(layers.under[c])]);
        }
        if (!notes.empty()) {
            label += " (" + notes + ")";
        }
        const double width = 30 + 7 * double(label.size()) + 16;
        row.fit(width);
        std::string stroke = "stroke=\"";
        stroke += colourOf(c);
        stroke += "\" stroke-width=\"3\"";
        if (*dashOf(c) != '\0') {
            stroke += std::string(" stroke-dasharray=\"") + dashOf(c) + "\"";
        }
        line(out, row.x, row.y - 4, row.x + 22, row.y - 4, stroke);
        text(out, row.x + 28, row.y, "font-size=\"12\"", label);
        row.x += width;
    }
    row.fit(110);
    line(out, row.x, row.y - 4, row.x + 22, row.y - 4, styles.limitLine);
    text(out, row.x + 28, row.y, "font-size=\"12\"", "range limits");
    row.x += 110;
    // The marks this panel has.
    if (hasClips(panel)) {
        row.fit(80);
        SvgElement(out, "path")
            .set("d", crossPath(row.x + 11, row.y - 4, 8))
            .set("stroke", "#000")
            .set("stroke-width", "1.8")
            .close();
        text(out, row.x + 28, row.y, "font-size=\"12\"", "clipped");
        row.x += 80;
    }
    if (hasChanges(panel)) {
        row.fit(90);
        line(out, row.x + 11, row.y - 12, row.x + 11, row.y + 2, styles.changeLine);
        text(out, row.x + 28, row.y, "font-size=\"12\"", "change");
        row.x += 90;
    }
    if (heldChannels(panel) > 0) {
        row.fit(200);
        line(out, row.x + 11, row.y - 12, row.x + 11, row.y + 2,
             std::string("stroke=\"#000\" stroke-width=\"1.5\" stroke-dasharray=\"") + kHeldDash +
                 "\"");
        text(out, row.x + 28, row.y, "font-size=\"12\"", "held (input not a number)");
    }
    closeGroup(out);
    return row.y;
}

// Where the block's error came: a line at its step, when it came at one, and
// what the block said, in the top label row.
void drawError(std::string& out, const Frame& frame, const Panel& panel) {
    const BlockError& error = *panel.error;
    const BoardOutputBlock& block = panel.block;
    const std::string said = "error at " + whereText(error) + ": " + error.message;
    const std::string style =
        std::string("class=\"error\" font-size=\"11\" fill=\"") + kErrorColour + "\"";
    SvgElement(out, "g").set("class", "error").open();
    const double time = block.offset + double(error.step) * block.period;
    if (error.step >= 0 && std::isfinite(time)) {
        const double x = std::clamp(frame.x(time), frame.left, frame.right());
        line(out, x, frame.top, x, frame.bottom(),
             std::string("stroke=\"") + kErrorColour + "\" stroke-width=\"1.5\"");
        drawLabel(out, frame, x, 0, style, fitted(said, frame.width - 8));
    } else {
        drawLabel(out, frame, frame.left + 1, 0, style, fitted(said, frame.width - 8));
    }
    closeGroup(out);
}

// One block's panel from `top` down; returns where the next one begins.
double drawPanel(std::string& out, const Panel& panel, double top, const Styles& styles,
                 const StopCheck& stop) {
    const Frame frame = frameOf(panel, top);
    SvgElement(out, "g")
        .set("class", "panel")
        .set("id", "block-" + std::to_string(panel.block.block))
        .open();
    drawTitle(out, panel.block, top);
    drawFrame(out, frame);
    drawVoltTicks(out, frame);
    drawTimeTicks(out, frame);
    drawAxisLabels(out, frame);
    drawRangeLimits(out, frame, panel, styles);
    const Layers layers = layersOf(panel);
    for (std::size_t c = 0; c < panel.block.channels.size(); ++c) {
        stop();
        drawTrace(out, frame, panel, c, layers.widths[c]);
        drawClipMarks(out, frame, panel, c);
    }
    // Over the traces: the marks of what happened during the run.
    drawHeld(out, frame, panel, stop);
    drawChanges(out, frame, panel, styles);
    drawGaps(out, frame, panel);
    if (panel.error) {
        drawError(out, frame, panel);
    }
    const double legend = drawLegend(out, frame, panel, layers, styles, stop);
    closeGroup(out);
    return legend + kLegendRow + kGap;
}

// A block that failed before its start has no outputs: a box saying why.
double drawFailedPanel(std::string& out, const Panel& panel, double top) {
    SvgElement(out, "g")
        .set("class", "panel failed")
        .set("id", "block-" + std::to_string(panel.block.block))
        .open();
    text(out, kLeft, top + 18, "class=\"title\" font-size=\"14\" font-weight=\"bold\"",
         panel.block.name + " \u2014 did not start");
    const double boxTop = top + kTitle;
    const double width = kWidth - kLeft - kRight;
    SvgElement(out, "rect")
        .set("class", "frame")
        .set("x", kLeft)
        .set("y", boxTop)
        .set("width", width)
        .set("height", kFailedBox)
        .set("fill", "none")
        .set("stroke", kErrorColour)
        .close();
    if (panel.error) {
        const BlockError& error = *panel.error;
        text(out, kLeft + 8, boxTop + kFailedBox / 2 + 4,
             std::string("class=\"error\" font-size=\"12\" fill=\"") + kErrorColour + "\"",
             fitted("error at " + whereText(error) + ": " + error.message, width - 16));
    }
    closeGroup(out);
    return boxTop + kFailedBox + kGap;
}

// What the latency panel shows of the run, its period the shortest block's on
// the clock.
LatencyPanel latencyPanelOf(const RealtimeReport& run, const std::vector<Panel>& panels) {
    LatencyPanel panel;
    panel.latency = run.latency;
    panel.scale = run.settings.scale;
    panel.overruns = run.overruns;
    panel.skipped = run.skipped;
    panel.catchUp = run.settings.catchUp;
    panel.stoppedAt = run.stoppedAt;
    double shortest = kInf;
    for (const Panel& block : panels) {
        if (block.began && std::isfinite(block.block.period) && block.block.period > 0) {
            shortest = std::min(shortest, block.block.period);
        }
    }
    if (std::isfinite(shortest)) {
        panel.periodNs = shortest * run.settings.scale * 1e9;
    }
    return panel;
}

std::string pictureHead(double height) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string box = "0 0 ";
    appendPixel(box, kWidth);
    box += ' ';
    appendPixel(box, height);
    SvgElement(out, "svg")
        .set("xmlns", "http://www.w3.org/2000/svg")
        .set("width", kWidth)
        .set("height", height)
        .set("viewBox", box)
        .set("font-family", "sans-serif")
        .open();
    out += "<title>Simulated board outputs</title>\n";
    SvgElement(out, "rect").set("width", "100%").set("height", "100%").set("fill", "#fff").close();
    return out;
}

} // namespace

void OutputsPlot::write(std::ostream& stream) const {
    const Styles styles;
    std::string body;
    double top = kGap;
    const StopCheck stop{stop_};
    for (const Panel* panel : panels_.byBlock()) {
        stop();
        top = panel->began ? drawPanel(body, *panel, top, styles, stop)
                           : drawFailedPanel(body, *panel, top);
    }
    if (realtime_) {
        top = appendLatencyPanel(body, latencyPanelOf(*realtime_, panels_.slots()), top, kWidth);
    }
    std::string out = pictureHead(top);
    out += body;
    out += "</svg>\n";
    stream.write(out.data(), std::streamsize(out.size()));
    stream.flush();
    if (!stream) {
        throw std::runtime_error("picture not written: the stream failed");
    }
}

} // namespace vh
