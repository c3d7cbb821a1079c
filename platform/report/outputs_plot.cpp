#include "platform/report/outputs_plot.h"

#include "platform/io/display_text.h"
#include "platform/report/latency_panel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace vh {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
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

// Colours told apart easily (a common ten-colour palette), channel by channel.
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr const char* kLimitColour = "#666666";
constexpr const char* kChangeColour = "#222222";

const char* colourOf(std::size_t channel) {
    return kColours[channel % (sizeof kColours / sizeof kColours[0])];
}

// A coordinate to a tenth of a pixel.
void appendPixel(std::string& out, double value) {
    char text[48];
    auto [end, error] =
        std::to_chars(text, text + sizeof text, value + 0.0, std::chars_format::fixed, 1);
    out.append(text, error == std::errc() ? end : text);
}

// Ticks at multiples of 1, 2 or 5 times a power of ten, from `first` on,
// over the span [lo, hi] the panel shows.
struct Axis {
    double lo = 0;
    double hi = 1;
    double step = 1;
    double first = 0;
    int decimals = 0;
};

// `outward`: the span widened to the ticks around it; otherwise by a margin,
// so that lines at its ends stay clear of the frame.
Axis roundAxis(double lo, double hi, int ticks, bool outward) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0;
        hi = 1;
    }
    if (!(hi > lo)) {
        const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / power;
    const double nice = mantissa < 1.5 ? 1 : mantissa < 3 ? 2 : mantissa < 7 ? 5 : 10;
    Axis axis;
    axis.step = nice * power;
    if (outward) {
        axis.lo = std::floor(lo / axis.step + 1e-9) * axis.step;
        axis.hi = std::ceil(hi / axis.step - 1e-9) * axis.step;
    } else {
        const double margin = (hi - lo) * 0.06;
        axis.lo = lo - margin;
        axis.hi = hi + margin;
    }
    axis.first = std::ceil(axis.lo / axis.step - 1e-9) * axis.step;
    axis.decimals = std::max(0, int(-std::floor(std::log10(axis.step) + 1e-9)));
    return axis;
}

std::string tickText(double value, int decimals) {
    char text[64];
    auto [end, error] =
        std::to_chars(text, text + sizeof text, value + 0.0, std::chars_format::fixed, decimals);
    std::string shown(text, error == std::errc() ? end : text);
    return shown == "-0" || shown.find_first_not_of("-0.") == std::string::npos ? "0" : shown;
}

// Length of the well-formed UTF-8 character XML allows at `text[k]`, or 0.
std::size_t characterLength(std::string_view text, std::size_t k) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char c = byte(k);
    std::size_t length = c < 0x80                 ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
    if (length == 0 || k + length > text.size()) {
        return 0;
    }
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t n = 1; n < length; ++n) {
        if ((byte(k + n) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(k + n) & 0x3F);
    }
    const bool shortest = length < 3 || (length == 3 ? code >= 0x800 : code >= 0x10000);
    const bool allowed =
        code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
    return shortest && allowed ? length : 0;
}

// Text to SVG user units: the time and voltage axes of one panel.
struct Frame {
    Axis time, volts;
    double left = 0, top = 0, width = 0, height = 0;
    double x(double t) const { return left + (t - time.lo) / (time.hi - time.lo) * width; }
    double y(double v) const { return top + (volts.hi - v) / (volts.hi - volts.lo) * height; }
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

void appendText(std::string& out, double x, double y, const char* attributes,
                std::string_view text) {
    out += "<text x=\"";
    appendPixel(out, x);
    out += "\" y=\"";
    appendPixel(out, y);
    out += "\" ";
    out += attributes;
    out += '>';
    out += svgText(text);
    out += "</text>\n";
}

void appendLine(std::string& out, double x1, double y1, double x2, double y2,
                const char* attributes) {
    out += "<line x1=\"";
    appendPixel(out, x1);
    out += "\" y1=\"";
    appendPixel(out, y1);
    out += "\" x2=\"";
    appendPixel(out, x2);
    out += "\" y2=\"";
    appendPixel(out, y2);
    out += "\" ";
    out += attributes;
    out += "/>\n";
}

} // namespace

std::string svgText(std::string_view text) {
    const std::string shown = displayText(text);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t k = 0; k < shown.size();) {
        const std::size_t length = characterLength(shown, k);
        if (length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(shown[k]));
            out += escape;
            ++k;
            continue;
        }
        switch (shown[k]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(shown, k, length);
        }
        k += length;
    }
    return out;
}

BoardOutputObserver OutputsPlot::observer() {
    BoardOutputObserver observer;
    observer.begin = [this](const BoardOutputBlock& block) { begin(block); };
    observer.sample = [this](const BoardSample& sample) { this->sample(sample); };
    observer.change = [this](const BoardChange& change) { this->change(change); };
    return observer;
}

OutputsPlot::Panel* OutputsPlot::panelOf(std::size_t block) {
    if (block >= panelOf_.size() || panelOf_[block] == kNone) {
        return nullptr;
    }
    return &panels_[panelOf_[block]];
}

void OutputsPlot::begin(const BoardOutputBlock& block) {
    if (panelOf(block.block) != nullptr) {
        return;
    }
    Panel panel;
    panel.block = block;
    panel.clipped.assign(block.channels.size(), 0);
    if (block.block >= panelOf_.size()) {
        panelOf_.resize(block.block + 1, kNone);
    }
    panelOf_[block.block] = panels_.size();
    panels_.push_back(std::move(panel));
}

void OutputsPlot::halveBuckets(Panel& panel) {
    std::vector<Bucket>& buckets = panel.buckets;
    const std::size_t channels = panel.block.channels.size();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < buckets.size(); k += 2, ++kept) {
        Bucket merged = std::move(buckets[k]);
        if (k + 1 < buckets.size()) {
            Bucket& next = buckets[k + 1];
            merged.samples += next.samples;
            for (std::size_t c = 0; c < channels; ++c) {
                if (next.low[c].volts < merged.low[c].volts) {
                    merged.low[c] = next.low[c];
                }
                if (next.high[c].volts > merged.high[c].volts) {
                    merged.high[c] = next.high[c];
                }
                if (merged.clips[c] == 0) {
                    merged.firstClip[c] = next.firstClip[c];
                }
                merged.clips[c] += next.clips[c];
            }
        }
        buckets[kept] = std::move(merged);
    }
    buckets.resize(kept);
    panel.perBucket *= 2;
}

void OutputsPlot::halveRanges(Panel& panel) {
    std::vector<Range>& ranges = panel.ranges;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < ranges.size(); k += 2, ++kept) {
        Range merged = ranges[k];
        if (k + 1 < ranges.size()) {
            merged.min = std::min(merged.min, ranges[k + 1].min);
            merged.max = std::max(merged.max, ranges[k + 1].max);
        }
        ranges[kept] = merged;
    }
    ranges.resize(kept);
}

void OutputsPlot::sample(const BoardSample& sample) {
    Panel* panel = panelOf(sample.block);
    if (panel == nullptr) {
        return;
    }
    const std::size_t channels = panel->block.channels.size();
    if (panel->buckets.empty() || panel->buckets.back().samples >= panel->perBucket) {
        if (panel->buckets.size() == kBuckets) {
            halveBuckets(*panel);
        }
        if (panel->buckets.empty() || panel->buckets.back().samples >= panel->perBucket) {
            Bucket bucket;
            bucket.low.assign(channels, Point{0, kInf});
            bucket.high.assign(channels, Point{0, -kInf});
            bucket.clips.assign(channels, 0);
            bucket.firstClip.assign(channels, Point{});
            panel->buckets.push_back(std::move(bucket));
        }
    }
    Bucket& bucket = panel->buckets.back();
    ++bucket.samples;
    for (std::size_t c = 0; c < channels; ++c) {
        const double v = sample.volts[c];
        if (!std::isfinite(v)) {
            continue;
        }
        if (v < bucket.low[c].volts) {
            bucket.low[c] = Point{sample.time, v};
        }
        if (v > bucket.high[c].volts) {
            bucket.high[c] = Point{sample.time, v};
        }
        if (sample.clipped != nullptr && sample.clipped[c]) {
            if (bucket.clips[c] == 0) {
                bucket.firstClip[c] = Point{sample.time, v};
            }
            ++bucket.clips[c];
            ++panel->clipped[c];
        }
    }
    if (panel->ranges.empty() || panel->ranges.back().min != sample.rangeMin ||
        panel->ranges.back().max != sample.rangeMax) {
        panel->ranges.push_back(Range{sample.time, sample.rangeMin, sample.rangeMax});
        if (panel->ranges.size() > kBuckets) {
            halveRanges(*panel);
        }
    }
    if (!panel->any) {
        panel->first = sample.time;
        panel->any = true;
    }
    panel->last = sample.time;
}

void OutputsPlot::change(const BoardChange& change) {
    Panel* panel = panelOf(change.block);
    if (panel == nullptr) {
        return;
    }
    if (panel->changes.size() < kChanges) {
        panel->changes.push_back(change);
    } else {
        ++panel->changesLeftOut;
    }
}

void OutputsPlot::write(std::ostream& stream) const {
    std::vector<const Panel*> panels;
    for (const Panel& panel : panels_) {
        panels.push_back(&panel);
    }
    std::sort(panels.begin(), panels.end(),
              [](const Panel* a, const Panel* b) { return a->block.block < b->block.block; });
    const double plotWidth = kWidth - kLeft - kRight;
    const std::string limitLine = std::string("stroke=\"") + kLimitColour +
                                  "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"";
    const std::string changeLine =
        std::string("stroke=\"") + kChangeColour + "\" stroke-width=\"1\" stroke-dasharray=\"2 3\"";
    const std::string changeText = std::string("font-size=\"11\" fill=\"") + kChangeColour + "\"";

    std::string body;
    double top = kGap;
    for (const Panel* panel : panels) {
        const BoardOutputBlock& block = panel->block;
        const std::size_t channels = block.channels.size();
        // Each panel over its own block's run: blocks of different rates and
        // lengths would otherwise leave the shorter ones a sliver.
        double first = kInf, last = -kInf;
        if (panel->any) {
            first = panel->first;
            last = panel->last;
        }
        for (const BoardChange& change : panel->changes) {
            first = std::min(first, change.time);
            last = std::max(last, change.time);
        }
        const Axis time = roundAxis(first, last, 8, true);
        double lo = kInf, hi = -kInf;
        for (const Bucket& bucket : panel->buckets) {
            for (std::size_t c = 0; c < channels; ++c) {
                lo = std::min(lo, bucket.low[c].volts);
                hi = std::max(hi, bucket.high[c].volts);
            }
        }
        for (const Range& range : panel->ranges) {
            if (std::isfinite(range.min) && std::isfinite(range.max)) {
                lo = std::min(lo, range.min);
                hi = std::max(hi, range.max);
            }
        }
        Frame frame;
        frame.time = time;
        frame.volts = roundAxis(lo, hi, 5, false);
        frame.left = kLeft;
        frame.top = top + kTitle;
        frame.width = plotWidth;
        frame.height = kPlot;

        body += "<g class=\"panel\" id=\"block-" + std::to_string(block.block) + "\">\n";
        appendText(body, kLeft, top + 18, "class=\"title\" font-size=\"14\" font-weight=\"bold\"",
                   block.name + " \u2014 " + block.board);
        // Frame and grid, with the ticks at round numbers.
        body += "<rect class=\"frame\" x=\"";
        appendPixel(body, frame.left);
        body += "\" y=\"";
        appendPixel(body, frame.top);
        body += "\" width=\"";
        appendPixel(body, frame.width);
        body += "\" height=\"";
        appendPixel(body, frame.height);
        body += "\" fill=\"none\" stroke=\"#000\"/>\n";
        const double bottom = frame.top + frame.height;
        for (int k = 0;; ++k) {
            const double v = frame.volts.first + k * frame.volts.step;
            if (v > frame.volts.hi + frame.volts.step * 1e-6) {
                break;
            }
            appendLine(body, frame.left, frame.y(v), frame.left + frame.width, frame.y(v),
                       "class=\"grid\" stroke=\"#e4e4e4\"");
            appendText(body, frame.left - 6, frame.y(v) + 4,
                       "class=\"volt-tick\" font-size=\"11\" text-anchor=\"end\"",
                       tickText(v, frame.volts.decimals));
        }
        for (int k = 0;; ++k) {
            const double t = time.first + k * time.step;
            if (t > time.hi + time.step * 1e-6) {
                break;
            }
            appendLine(body, frame.x(t), frame.top, frame.x(t), bottom,
                       "class=\"grid\" stroke=\"#e4e4e4\"");
            appendText(body, frame.x(t), bottom + 14,
                       "class=\"time-tick\" font-size=\"11\" text-anchor=\"middle\"",
                       tickText(t, time.decimals));
        }
        appendText(body, frame.left + frame.width / 2, bottom + 31,
                   "class=\"axis-label\" font-size=\"12\" text-anchor=\"middle\"", "time [s]");
        {
            std::string attributes = "class=\"axis-label\" font-size=\"12\" "
                                     "text-anchor=\"middle\" transform=\"rotate(-90 ";
            appendPixel(attributes, 16);
            attributes += ' ';
            appendPixel(attributes, frame.top + frame.height / 2);
            attributes += ")\"";
            appendText(body, 16, frame.top + frame.height / 2, attributes.c_str(), "voltage [V]");
        }

        // The range's limits, held until the end of the time axis.
        for (int side = 0; side < 2; ++side) {
            body += side == 0 ? "<polyline class=\"range-min\" fill=\"none\" "
                              : "<polyline class=\"range-max\" fill=\"none\" ";
            body += limitLine + " points=\"";
            Staircase line{body, frame};
            for (const Range& range : panel->ranges) {
                const double v = side == 0 ? range.min : range.max;
                if (std::isfinite(v)) {
                    line.to(range.time, v);
                }
            }
            line.holdTo(time.hi);
            body += "\"/>\n";
        }

        // The parameter changes, their texts staggered so that neighbours stay readable.
        for (std::size_t k = 0; k < panel->changes.size(); ++k) {
            const BoardChange& change = panel->changes[k];
            const double x = frame.x(change.time);
            body += "<g class=\"change\">\n";
            appendLine(body, x, frame.top, x, bottom, changeLine.c_str());
            appendText(body, x + 3, frame.top + 12 + double(k % 3) * 13, changeText.c_str(),
                       change.text);
            body += "</g>\n";
        }
        if (panel->changesLeftOut > 0) {
            appendText(body, frame.left + frame.width - 4, frame.top - 6,
                       "class=\"note\" font-size=\"11\" text-anchor=\"end\"",
                       "and " + groupedNumber(std::uint64_t(panel->changesLeftOut)) +
                           " more changes");
        }

        // Each channel's voltage: of each bucket its lowest and highest value,
        // in time order, so that a spike stays in the picture.
        for (std::size_t c = 0; c < channels; ++c) {
            const std::string number = std::to_string(block.channels[c]);
            body += "<polyline class=\"channel\" data-channel=\"" + number +
                    "\" fill=\"none\" stroke=\"";
            body += colourOf(c);
            body += "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"";
            Staircase line{body, frame};
            for (const Bucket& bucket : panel->buckets) {
                Point a = bucket.low[c], b = bucket.high[c];
                if (!std::isfinite(a.volts)) {
                    continue;
                }
                if (b.time < a.time) {
                    std::swap(a, b);
                }
                line.to(a.time, a.volts);
                if (b.time != a.time || b.volts != a.volts) {
                    line.to(b.time, b.volts);
                }
            }
            line.holdTo(time.hi);
            body += "\"/>\n";
            // A mark every few pixels at most: more would merge into a band.
            double markedX = -kInf, markedY = -kInf;
            for (const Bucket& bucket : panel->buckets) {
                if (bucket.clips[c] == 0) {
                    continue;
                }
                const double x = frame.x(bucket.firstClip[c].time);
                const double y = frame.y(bucket.firstClip[c].volts);
                if (std::fabs(x - markedX) < kMarkSpacing &&
                    std::fabs(y - markedY) < kMarkSpacing) {
                    continue;
                }
                markedX = x;
                markedY = y;
                body += "<path class=\"clip\" data-channel=\"" + number + "\" d=\"M";
                appendPixel(body, x - 3.5);
                body += ' ';
                appendPixel(body, y - 3.5);
                body += "l7 7m0-7l-7 7\" stroke=\"";
                body += colourOf(c);
                body += "\" stroke-width=\"1.8\"/>\n";
            }
        }

        // The legend: each channel's colour and its clipped steps, then the marks.
        double x = kLeft;
        double y = bottom + kAxis + 10;
        const auto item = [&](double width) {
            if (x + width > kWidth - kRight && x > kLeft) {
                x = kLeft;
                y += kLegendRow;
            }
        };
        body += "<g class=\"legend\">\n";
        for (std::size_t c = 0; c < channels; ++c) {
            std::string label = "ch" + std::to_string(block.channels[c]);
            if (panel->clipped[c] > 0) {
                label += " (" + groupedNumber(std::uint64_t(panel->clipped[c])) + " clipped)";
            }
            const double width = 30 + 7 * double(label.size()) + 16;
            item(width);
            std::string stroke = "stroke=\"";
            stroke += colourOf(c);
            stroke += "\" stroke-width=\"3\"";
            appendLine(body, x, y - 4, x + 22, y - 4, stroke.c_str());
            appendText(body, x + 28, y, "font-size=\"12\"", label);
            x += width;
        }
        item(110);
        appendLine(body, x, y - 4, x + 22, y - 4, limitLine.c_str());
        appendText(body, x + 28, y, "font-size=\"12\"", "range limits");
        x += 110;
        item(80);
        body += "<path d=\"M";
        appendPixel(body, x + 7);
        body += ' ';
        appendPixel(body, y - 8);
        body += "l8 8m0-8l-8 8\" stroke=\"#000\" stroke-width=\"1.8\"/>\n";
        appendText(body, x + 28, y, "font-size=\"12\"", "clipped");
        x += 80;
        item(90);
        appendLine(body, x + 11, y - 12, x + 11, y + 2, changeLine.c_str());
        appendText(body, x + 28, y, "font-size=\"12\"", "change");
        body += "</g>\n</g>\n";
        top = y + kLegendRow + kGap;
    }

    if (latency_) {
        top = appendLatencyPanel(body, *latency_, top, kWidth);
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    appendPixel(out, kWidth);
    out += "\" height=\"";
    appendPixel(out, top);
    out += "\" viewBox=\"0 0 ";
    appendPixel(out, kWidth);
    out += ' ';
    appendPixel(out, top);
    out += "\" font-family=\"sans-serif\">\n<title>Simulated board outputs</title>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    out += body;
    out += "</svg>\n";
    stream.write(out.data(), std::streamsize(out.size()));
    stream.flush();
    if (!stream) {
        throw std::runtime_error("picture not written: the stream failed");
    }
}

} // namespace vh
