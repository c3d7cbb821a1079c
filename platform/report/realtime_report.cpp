// The real-time figures as text and as JSON.
#include "platform/report/realtime_report.h"

#include "platform/engine/tick_text.h"
#include "platform/io/display_text.h"

#include <algorithm>
#include <cstdio>

namespace vh {

namespace {

using Json = nlohmann::ordered_json;

// The histogram's bar for the largest bin.
constexpr std::size_t kBarWidth = 40;

// Only a count of exactly 1 takes the singular, so 0 gives "0 moments".
std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// With no calls the other fields hold no measurement, so the text says so instead of showing
// figures. Otherwise the durations go through durationText, while worstAt is a tick count and is
// shown in seconds through ticksText. The remark "(from the bins)" follows p99 alone and appears
// when the percentile is not exact.
std::string callText(const CallFigures& figures) {
    if (figures.count == 0) {
        return "no calls";
    }
    return "min " + durationText(static_cast<double>(figures.min)) + ", mean " +
           durationText(figures.mean) + ", p99 " + durationText(static_cast<double>(figures.p99)) +
           (figures.exact ? "" : " (from the bins)") + ", max " +
           durationText(static_cast<double>(figures.max)) + " (at " + ticksText(figures.worstAt) +
           " s)";
}

// Null stands for "never called", so a reader of the JSON can't take zeros for measured times.
// Unlike callText, the durations stay plain numbers in nanoseconds, as the callers' keys
// outputsCallNs and boardNs tell; only worstAt is text.
Json callJson(const CallFigures& figures) {
    if (figures.count == 0) {
        return nullptr;
    }
    return {{"calls", figures.count},
            {"min", figures.min},
            {"mean", figures.mean},
            {"p99", figures.p99},
            {"exactP99", figures.exact},
            {"max", figures.max},
            {"worstAt", ticksText(figures.worstAt)}};
}

// What the loop had: "priority 80, CPU 3, memory locked".
std::string placementText(const PlacementInForce& placement) {
    // An empty optional means the setting was not in force, so each of the three parts is written
    // either way and the line keeps its shape.
    return (placement.priority ? "priority " + std::to_string(*placement.priority)
                               : std::string("ordinary priority")) +
           (placement.cpu ? ", CPU " + std::to_string(*placement.cpu) : std::string(", any CPU")) +
           (placement.memoryLocked ? ", memory locked" : ", memory not locked");
}

// An unset value becomes null instead of a missing key, so the placement object has the same keys
// for each run.
Json optionalJson(const std::optional<int>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// Picks the unit by dividing by 1000 until the value is below 1000 in size or the last unit is
// reached; longer times stay in seconds. 12345 ns is divided once to 12.345 and printed with three
// significant digits as "12.3 us".
std::string durationText(double ns) {
    static const char* const kUnits[] = {"ns", "us", "ms", "s"};
    std::size_t unit = 0;
    double value = ns;
    // Testing unit + 1 keeps the index inside kUnits. Both signs are tested so that a negative
    // duration is scaled like a positive one.
    while (unit + 1 < std::size(kUnits) && (value >= 1000 || value <= -1000)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %s", value, kUnits[unit]);
    return text;
}

std::string latencyBinText(std::size_t bin) {
    const auto from = static_cast<double>(latencyBinFloor(bin));
    // The last bin has no upper edge. Returning here also keeps the call below from asking for the
    // floor of a bin past the end.
    if (bin + 1 >= kLatencyBins) {
        return ">= " + durationText(from);
    }
    // The first bin starts at a bare 0, without a unit.
    const std::string low = bin == 0 ? std::string("0") : durationText(from);
    // A bin's upper edge is the next bin's floor, hence the half-open interval: a latency on the
    // edge belongs to the next bin.
    return "[" + low + ", " + durationText(static_cast<double>(latencyBinFloor(bin + 1))) + ")";
}

namespace {

// The wake-up latency's figures and histogram.
void writeLatencyText(std::ostream& out, const LatencyFigures& l) {
    // More than a shortcut: the two trimming loops and the division by most further down need at
    // least one bin that is not zero, which a count above 0 has to guarantee.
    if (l.count == 0) {
        return;
    }
    out << "  wake-up latency: min " << durationText(static_cast<double>(l.min)) << ", mean "
        << durationText(l.mean) << ", p99 " << durationText(static_cast<double>(l.p99))
        << ", p99.9 " << durationText(static_cast<double>(l.p999)) << ", max "
        << durationText(static_cast<double>(l.max))
        << (l.exact ? "" : " (percentiles from the bins)") << "\n";
    // The fullest bin sets the scale of the bars.
    const std::int64_t most = *std::max_element(l.bins.begin(), l.bins.end());
    // Trims the empty bins at both ends, leaving the half-open range from first to last. Empty
    // bins between filled ones stay, so a gap in the distribution remains visible. Neither loop
    // checks a bound; each stops at a filled bin.
    std::size_t first = 0, last = kLatencyBins;
    while (l.bins[first] == 0) {
        ++first;
    }
    while (l.bins[last - 1] == 0) {
        --last;
    }
    out << "  latency histogram (logarithmic bins):\n";
    for (std::size_t k = first; k < last; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "    %-20s %10lld ", latencyBinText(k).c_str(),
                      static_cast<long long>(l.bins[k]));
        // Rounds up, so a bin with even one wake-up shows a mark. With most = 1000, a count of 1
        // gives (40 + 999) / 1000 = 1, a count of 1000 gives 40999 / 1000 = 40, and an empty bin
        // gives 999 / 1000 = 0.
        const auto bar = static_cast<std::size_t>(
            (l.bins[k] * static_cast<std::int64_t>(kBarWidth) + most - 1) / most);
        out << line << std::string(bar, '#') << "\n";
    }
}

} // namespace

// Writes nothing for a run that was not on the clock, so it can be called for any report. The
// optional parts (polling, notes, latency, early end, lost samples) appear only when they apply;
// the overruns line is always there, even with zeros.
void writeRealtimeText(std::ostream& out, const SimulationReport& report) {
    if (!report.realtime) {
        return;
    }
    const RealtimeReport& rt = *report.realtime;
    char scale[32];
    // %g leaves out trailing zeros: a scale of 1 shows as "1", 0.5 as "0.5".
    std::snprintf(scale, sizeof scale, "%g", rt.settings.scale);
    out << "\nreal time: " << plural(rt.moments, "moment", "moments") << " on the clock at scale "
        << scale << ", " << (rt.settings.catchUp ? "late moments caught up" : "no catch-up");
    if (rt.settings.spin > 0) {
        out << ", the clock polled from " << durationText(static_cast<double>(rt.settings.spin))
            << " before each deadline";
    }
    out << "; " << placementText(rt.placement) << "\n";
    for (const std::string& note : rt.notes) {
        out << "  " << displayText(note) << "\n";
    }
    writeLatencyText(out, rt.latency);
    out << "  overruns: " << rt.overruns << ", skipped moments: " << rt.skipped;
    // skippedAt may list fewer ticks than were skipped. The dots mark a shortened list: 12 skipped
    // with 10 listed ends in " ... s)".
    if (!rt.skippedAt.empty()) {
        out << " (at";
        for (std::int64_t tick : rt.skippedAt) {
            out << " " << ticksText(tick);
        }
        out << (rt.skipped > static_cast<std::int64_t>(rt.skippedAt.size()) ? " ... s)" : " s)");
    }
    out << "\n";
    // Set only when the run ended early, and holds the tick of that end; the count and the limit
    // come from the same report.
    if (rt.stoppedAt) {
        out << "  ended at " << ticksText(*rt.stoppedAt) << " s: overrun " << rt.overruns
            << " reached --max-overruns " << rt.settings.maxOverruns
            << "; no code generation, every block cleaned up\n";
    }
    if (rt.droppedRows > 0) {
        out << "  outputs samples lost: " << rt.droppedRows
            << " (the writer fell behind; exit status 5)\n";
    }
    // The timings carry no name of their own: entry b belongs to block b of the report. The order
    // of both lists has to agree, and the loop stops at the shorter one.
    for (std::size_t b = 0; b < rt.blocks.size() && b < report.blocks.size(); ++b) {
        out << "  block \"" << displayText(report.blocks[b].name) << "\": outputs call "
            << callText(rt.blocks[b].outputs) << "; board " << callText(rt.blocks[b].board) << "\n";
    }
}

// Needs report.realtime to be set: it is dereferenced without the test that writeRealtimeText
// makes. Keys come out in the order written here, because ordered_json keeps insertion order.
Json realtimeJson(const SimulationReport& report) {
    const RealtimeReport& rt = *report.realtime;
    const LatencyFigures& l = rt.latency;
    Json bins = Json::array();
    // Takes in each bin, the empty ones too, where the text trims the ends. The last bin's "to" is
    // null, as it has no upper edge.
    for (std::size_t k = 0; k < kLatencyBins; ++k) {
        bins.push_back({{"from", latencyBinFloor(k)},
                        {"to", k + 1 < kLatencyBins ? Json(latencyBinFloor(k + 1)) : Json(nullptr)},
                        {"count", l.bins[k]}});
    }
    // Stays null when no wake-up was measured, histogram included.
    Json latency = nullptr;
    if (l.count > 0) {
        latency = {{"wakeUps", l.count},
                   {"min", l.min},
                   {"mean", l.mean},
                   {"p99", l.p99},
                   {"p999", l.p999},
                   {"max", l.max},
                   {"exactPercentiles", l.exact},
                   {"histogram", bins}};
    }
    Json skipped = Json::array();
    for (std::int64_t tick : rt.skippedAt) {
        skipped.push_back(ticksText(tick));
    }
    Json blocks = Json::array();
    // Pairs timings and names by index, as the text does.
    for (std::size_t b = 0; b < rt.blocks.size() && b < report.blocks.size(); ++b) {
        blocks.push_back({{"name", report.blocks[b].name},
                          {"outputsCallNs", callJson(rt.blocks[b].outputs)},
                          {"boardNs", callJson(rt.blocks[b].board)}});
    }
    // A limit or a polling time that is not positive is written as null, meaning not in use, and
    // so is endedAt for a run that was not stopped early.
    return {{"scale", rt.settings.scale},
            {"catchUp", rt.settings.catchUp},
            {"maxOverruns",
             rt.settings.maxOverruns > 0 ? Json(rt.settings.maxOverruns) : Json(nullptr)},
            {"spinNs", rt.settings.spin > 0 ? Json(rt.settings.spin) : Json(nullptr)},
            {"placement",
             {{"priority", optionalJson(rt.placement.priority)},
              {"cpu", optionalJson(rt.placement.cpu)},
              {"memoryLocked", rt.placement.memoryLocked}}},
            {"moments", rt.moments},
            {"overruns", rt.overruns},
            {"skippedMoments", rt.skipped},
            {"skippedAt", skipped},
            {"endedAt", rt.stoppedAt ? Json(ticksText(*rt.stoppedAt)) : Json(nullptr)},
            {"latencyNs", latency},
            {"blocks", blocks},
            {"droppedSamples", rt.droppedRows},
            {"notes", rt.notes}};
}

} // namespace vh
