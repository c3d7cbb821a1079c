// The latency panel of the picture.
#include "platform/report/latency_panel.h"

#include "platform/report/realtime_report.h"

#include <algorithm>
#include <cstdio>

namespace vh {

namespace {

constexpr double kLeft = 72;
constexpr double kRight = 20;
constexpr double kTitle = 26;
constexpr double kBars = 140;  // the tallest bar
constexpr double kLabels = 56; // the bins' names under the bars, turned
constexpr double kGap = 14;
constexpr const char* kBarColour = "#4a78b5";

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

double appendLatencyPanel(std::string& body, const LatencyFigures& latency, double top,
                          double width) {
    const double plotWidth = width - kLeft - kRight;
    const double base = top + kTitle + kBars;
    const double slot = plotWidth / static_cast<double>(kLatencyBins);
    const std::int64_t most =
        std::max<std::int64_t>(1, *std::max_element(latency.bins.begin(), latency.bins.end()));
    body += "<g class=\"latency\">\n";
    body += "<text x=\"" + number(kLeft) + "\" y=\"" + number(top + 18) +
            "\" font-size=\"14\" font-weight=\"bold\">Wake-up latency: " +
            escaped(std::to_string(latency.count)) + " wake-ups, p99 " +
            escaped(durationText(static_cast<double>(latency.p99))) + ", max " +
            escaped(durationText(static_cast<double>(latency.max))) + "</text>\n";
    body += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(base) + "\" x2=\"" +
            number(kLeft + plotWidth) + "\" y2=\"" + number(base) +
            "\" stroke=\"#000\" stroke-width=\"1\"/>\n";
    for (std::size_t k = 0; k < kLatencyBins; ++k) {
        const double x = kLeft + slot * static_cast<double>(k);
        if (latency.bins[k] > 0) {
            // Heights on the bins' counts; a bin of one wake-up stays visible.
            const double h = std::max(1.0, kBars * static_cast<double>(latency.bins[k]) /
                                               static_cast<double>(most));
            body += "<rect class=\"latency-bin\" data-from=\"" +
                    std::to_string(latencyBinFloor(k)) + "\" data-count=\"" +
                    std::to_string(latency.bins[k]) + "\" x=\"" + number(x + 2) + "\" y=\"" +
                    number(base - h) + "\" width=\"" + number(slot - 4) + "\" height=\"" +
                    number(h) + "\" fill=\"" + kBarColour + "\"/>\n";
        }
        const double cx = x + slot / 2;
        body += "<text x=\"" + number(cx) + "\" y=\"" + number(base + 10) +
                "\" font-size=\"9\" text-anchor=\"end\" transform=\"rotate(-60 " + number(cx) +
                " " + number(base + 10) + ")\">" + escaped(latencyBinText(k)) + "</text>\n";
    }
    body += "</g>\n";
    return base + kLabels + kGap;
}

} // namespace vh
