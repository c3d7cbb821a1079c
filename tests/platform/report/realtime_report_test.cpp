// The real-time figures in the reports: the text section and the JSON
// object of a run of known figures, and the texts of durations and bins.
#include "platform/engine/tick_text.h"
#include "platform/report/json_report.h"
#include "platform/report/outputs_plot.h"
#include "platform/report/realtime_report.h"
#include "platform/report/text_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

namespace {

// Builds one report with hand-set figures, lets the text writer, the JSON writer and the plot
// render it, and looks for the exact renderings in what comes out. The cases start from a fresh
// copy, so they can change the placement or drop the real-time part without touching one another.
// Times and durations are whole nanoseconds, so 9'000'000 must come out as 0.009 s. The figures
// are not derived from one another: the mean of 12'345 is printed as given, not worked out from
// the bins. The last case checks the number-to-text helpers on their own.
vh::SimulationReport measured() {
    vh::SimulationReport report;
    report.model = "m";
    report.blocks.resize(1);
    report.blocks[0].name = "AO";
    vh::RealtimeReport rt;
    rt.settings.maxOverruns = 2;
    rt.moments = 7;
    rt.overruns = 2;
    rt.skipped = 3;
    rt.skippedAt = {3'000'000, 4'000'000, 5'000'000};
    rt.stoppedAt = 9'000'000;
    rt.latency.count = 10;
    rt.latency.min = 1500;
    rt.latency.max = 2'500'000;
    rt.latency.mean = 12'345;
    rt.latency.p99 = 99'000;
    rt.latency.p999 = 2'500'000;
    rt.latency.bins[4] = 8;  // [1 us, 2 us)
    rt.latency.bins[13] = 2; // [1 ms, 2 ms)
    rt.blocks.resize(1);
    rt.blocks[0].outputs = {.count = 10,
                            .min = 150,
                            .max = 4200,
                            .mean = 900.5,
                            .worstAt = 2'000'000,
                            .p99 = 4100,
                            .exact = false};
    rt.placement = {.priority = 80, .cpu = std::nullopt, .memoryLocked = true};
    rt.notes = {"CPU 99 refused: Invalid argument; the run goes on without it"};
    report.realtime = rt;
    return report;
}

TEST(RealtimeReport, TheTextSectionGivesEveryFigure) {
    std::ostringstream out;
    vh::writeRealtimeText(out, measured());
    const std::string text = out.str();
    // The newline at both ends ties a figure to a whole line, so extra text before or after it
    // fails the search. The longest bar has 40 marks and the others are in proportion: with 8 as
    // the largest count, 2 gives 2 * 40 / 8 = 10. The mean of 900.5 is cut to three digits, 900
    // ns, and "from the bins" stands there because exact is false.
    const char* const lines[] = {
        "\nreal time: 7 moments on the clock at scale 1, no catch-up; priority 80, any CPU, "
        "memory locked\n",
        "\n  CPU 99 refused: Invalid argument; the run goes on without it\n",
        "\n  wake-up latency: min 1.5 us, mean 12.3 us, p99 99 us, p99.9 2.5 ms, max 2.5 ms\n",
        "\n    [1 us, 2 us)                  8 ########################################\n",
        "\n    [1 ms, 2 ms)                  2 ##########\n",
        "\n  overruns: 2, skipped moments: 3 (at 0.003 0.004 0.005 s)\n",
        "\n  ended at 0.009 s: overrun 2 reached --max-overruns 2; no code generation, every "
        "block cleaned up\n",
        "\n  block \"AO\": outputs call min 150 ns, mean 900 ns, p99 4.1 us (from the bins), max "
        "4.2 us (at 0.002 s); board no calls\n",
    };
    for (const char* line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    }
    // The bins between the first and the last are shown, empty ones too.
    EXPECT_NE(text.find("    [500 us, 1 ms)                0 \n"), std::string::npos) << text;
    // Bin 3 lies just below the first bin with a count, bin 4, so it must be left out, while bin
    // 12 between the two filled ones is printed with 0.
    EXPECT_EQ(text.find("[500 ns, 1 us)"), std::string::npos) << text;
}

// The first line says how the loop waited and what it had; the rest as
// above.
TEST(RealtimeReport, TheFirstLineSaysThePollingAndWhatWasInForce) {
    struct Case {
        std::int64_t spin;
        vh::PlacementInForce placement;
        const char* line;
    };
    // The first case is the default placement with a spin of 0: the polling phrase must be missing
    // altogether. In the second, 50'000 ns reads as 50 us, and a lone CPU number replaces "any
    // CPU".
    const Case cases[] = {
        {0,
         {},
         "real time: 7 moments on the clock at scale 1, no catch-up; ordinary priority, any "
         "CPU, memory not locked\n"},
        {50'000,
         {.priority = 1, .cpu = 3, .memoryLocked = false},
         "real time: 7 moments on the clock at scale 1, no catch-up, the clock polled from 50 us "
         "before each deadline; priority 1, CPU 3, memory not locked\n"},
    };
    for (const Case& c : cases) {
        vh::SimulationReport report = measured();
        // Dereferencing the optional is valid here because measured() fills it in.
        report.realtime->settings.spin = c.spin;
        report.realtime->placement = c.placement;
        std::ostringstream out;
        vh::writeRealtimeText(out, report);
        EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
        // Held by value on purpose: the parsed document is a temporary, and a reference to its
        // member would dangle after this statement.
        const nlohmann::json rt = nlohmann::json::parse(vh::jsonReportText(report, {}))["realtime"];
        // No polling is null in the JSON, not 0, just as an unset priority or CPU is null below.
        EXPECT_EQ(rt["spinNs"], c.spin > 0 ? nlohmann::json(c.spin) : nlohmann::json(nullptr));
        EXPECT_EQ(rt["placement"]["priority"],
                  c.placement.priority ? nlohmann::json(*c.placement.priority) : nullptr);
        EXPECT_EQ(rt["placement"]["cpu"],
                  c.placement.cpu ? nlohmann::json(*c.placement.cpu) : nullptr);
        EXPECT_EQ(rt["placement"]["memoryLocked"], c.placement.memoryLocked);
    }
}

TEST(RealtimeReport, TheJsonObjectGivesEveryFigureAndOnlyAfterARunOnTheClock) {
    vh::SimulationReport report = measured();
    nlohmann::json root = nlohmann::json::parse(vh::jsonReportText(report, {}));
    // A reference into root, good until root is assigned again further down; nothing may read rt
    // after that.
    const nlohmann::json& rt = root["realtime"];
    EXPECT_EQ(rt["maxOverruns"], 2);
    // Moments are strings holding exact decimals of a second, whereas durations such as p99 stay
    // numbers in nanoseconds.
    EXPECT_EQ(rt["skippedAt"], nlohmann::json({"0.003", "0.004", "0.005"}));
    EXPECT_EQ(rt["endedAt"], "0.009");
    EXPECT_EQ(rt["latencyNs"]["p99"], 99'000);
    // Unlike the text section, which trims the empty bins at both ends, the JSON lists the whole
    // histogram, so an index here equals the bin's index.
    EXPECT_EQ(rt["latencyNs"]["histogram"].size(), vh::kLatencyBins);
    EXPECT_EQ(rt["latencyNs"]["histogram"][4],
              nlohmann::json({{"from", 1000}, {"to", 2000}, {"count", 8}}));
    // The last bin has no upper bound, hence null.
    EXPECT_EQ(rt["latencyNs"]["histogram"].back()["to"], nullptr);
    EXPECT_EQ(rt["blocks"][0]["outputsCallNs"]["worstAt"], "0.002");
    EXPECT_EQ(rt["blocks"][0]["outputsCallNs"]["p99"], 4100);
    EXPECT_EQ(rt["blocks"][0]["outputsCallNs"]["exactP99"], false);
    // No board calls were recorded for the block, which is null here and "board no calls" in the
    // text.
    EXPECT_EQ(rt["blocks"][0]["boardNs"], nullptr);
    report.realtime.reset();
    root = nlohmann::json::parse(vh::jsonReportText(report, {}));
    // Tested with contains, since the key must be absent and not merely null; operator[] on a
    // non-const object would insert it.
    EXPECT_FALSE(root.contains("realtime"));
}

TEST(RealtimeReport, ThePictureHasALatencyBarPerBinWithWakeUps) {
    vh::OutputsPlot plot;
    // The report is a temporary that is gone before write runs, so the plot has to hold its own
    // copy of whatever it still needs.
    plot.latency(*measured().realtime);
    std::ostringstream out;
    plot.write(out);
    const std::string svg = out.str();
    EXPECT_NE(svg.find("<rect class=\"latency-bin\" data-from=\"1000\" data-count=\"8\""),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<rect class=\"latency-bin\" data-from=\"1000000\" data-count=\"2\""),
              std::string::npos);
    std::size_t bars = 0;
    // Counts occurrences of the class name in the whole picture, so another mention of it, say in
    // a style rule, would also be counted. Bins 4 and 13 make the two; empty bins draw nothing.
    for (std::size_t at = svg.find("latency-bin"); at != std::string::npos;
         at = svg.find("latency-bin", at + 1)) {
        ++bars;
    }
    EXPECT_EQ(bars, 2u);
}

TEST(RealtimeReport, TicksAndDurationsAsText) {
    // One tick is a nanosecond and trailing zeros are dropped: 35'000'000 gives 0.035. The
    // smallest 64-bit value has no positive counterpart in the type, so negating it to print the
    // digits would overflow.
    const std::pair<std::int64_t, const char*> ticks[] = {
        {0, "0"},
        {1'000'000'000, "1"},
        {35'000'000, "0.035"},
        {9'965'000'000, "9.965"},
        {1, "0.000000001"},
        {-1'500'000'000, "-1.5"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036.854775808"},
    };
    for (const auto& [count, text] : ticks) {
        EXPECT_EQ(vh::ticksText(count), text);
    }
    EXPECT_EQ(vh::ticksOf(0.035), 35'000'000);
    // The sum is slightly more than 0.3 in binary; the excess is far below one tick and must not
    // show.
    EXPECT_EQ(vh::ticksOf(0.1 + 0.2), 300'000'000);
    EXPECT_EQ(vh::durationText(850), "850 ns");
    EXPECT_EQ(vh::durationText(12'345), "12.3 us");
    EXPECT_EQ(vh::durationText(2e9), "2 s");
    EXPECT_EQ(vh::latencyBinText(0), "[0, 100 ns)");
    EXPECT_EQ(vh::latencyBinText(vh::kLatencyBins - 1), ">= 1 s");
}

} // namespace
