// The picture's latency panel, read back with an XML parser: the bins shown,
// the counts on their logarithmic axis, the period, the overruns, and every
// label inside the picture.
#include "platform/report/latency_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/xml_reader.h"

namespace {

constexpr double kWidth = 900;

struct Drawn {
    xml::Document doc;
    xml::Node panel;
    double bottom = 0;
};

// The panel alone in a picture of its own height.
void draw(const vh::LatencyPanel& panel, Drawn& drawn) {
    std::string body;
    drawn.bottom = vh::appendLatencyPanel(body, panel, 0, kWidth);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>";
    ASSERT_EQ(drawn.doc.load(svg), "");
    drawn.panel = xml::select(drawn.doc.node(), "//g[@class='latency']");
}

double number(const xml::Node& node, const char* name) {
    return std::strtod(xml::attribute(node, name).c_str(), nullptr);
}

// Wake-ups in bins 4 (from 1 us), 5 (2 us) and 8 (20 us): 1, 10 and 100.
vh::LatencyPanel measured() {
    vh::LatencyPanel panel;
    panel.latency.bins[4] = 1;
    panel.latency.bins[5] = 10;
    panel.latency.bins[8] = 100;
    panel.latency.count = 111;
    panel.latency.max = 25'000;
    return panel;
}

TEST(LatencyPanel, OnlyTheBinsFromTheFirstToTheLastWithWakeUps) {
    Drawn drawn;
    draw(measured(), drawn);
    std::vector<std::string> edges;
    for (const xml::Node& edge : xml::all(drawn.panel, "text[@class='bin-edge']")) {
        edges.push_back(xml::text(edge));
    }
    // Bins 4 to 8: their edges from 1 us to 50 us, every one or every other.
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges.front(), "1 us");
    EXPECT_TRUE(edges.back() == "50 us" || edges.back() == "20 us") << edges.back();
    EXPECT_EQ(xml::all(drawn.panel, "rect[@class='latency-bin']").size(), 3u);
}

// Equal ratios of counts, equal steps of height; each bar's count over it.
TEST(LatencyPanel, CountsOnALogarithmicAxisAndWrittenOverEachBar) {
    Drawn drawn;
    draw(measured(), drawn);
    std::vector<double> heights;
    std::vector<std::string> counts;
    for (const xml::Node& bar : xml::all(drawn.panel, "rect[@class='latency-bin']")) {
        heights.push_back(number(bar, "height"));
    }
    for (const xml::Node& count : xml::all(drawn.panel, "text[@class='bin-count']")) {
        counts.push_back(xml::text(count));
    }
    ASSERT_EQ(heights.size(), 3u);
    EXPECT_GT(heights[0], 0);
    EXPECT_NEAR(heights[1] - heights[0], heights[2] - heights[1], 0.2);
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "10", "100"}));
}

// The period where its lateness lies, the bins widened to reach it; on
// either side of it the bins below and above.
TEST(LatencyPanel, ThePeriodIsMarkedAmongTheBins) {
    vh::LatencyPanel panel = measured();
    panel.periodNs = 1e6 * 0.05; // 1 ms at scale 0.05
    panel.scale = 0.05;
    Drawn drawn;
    draw(panel, drawn);
    const xml::Node period = xml::select(drawn.panel, "line[@class='period']");
    ASSERT_TRUE(period);
    EXPECT_EQ(xml::attribute(period, "data-ns"), "50000");
    const double x = number(period, "x1");
    for (const xml::Node& bar : xml::all(drawn.panel, "rect[@class='latency-bin']")) {
        EXPECT_LT(number(bar, "x") + number(bar, "width"), x) << xml::attribute(bar, "data-from");
    }
    // 50 us is bin 9's floor, beyond the last bin with wake-ups.
    bool reached = false;
    for (const xml::Node& edge : xml::all(drawn.panel, "text[@class='bin-edge']")) {
        reached = reached || xml::text(edge) == "50 us" || xml::text(edge) == "100 us";
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(xml::select(drawn.panel, ".//text[contains(., 'period 50 us')]"));
}

TEST(LatencyPanel, TheOverrunsAreNamed) {
    struct Case {
        std::int64_t overruns, skipped;
        bool catchUp;
        const char* said;
    };
    const Case cases[] = {
        {0, 0, false, "no overruns"},
        {3, 7, false,
         "3 overruns (a moment whose calls would start after the next moment's "
         "deadline): 7 moments left out"},
        {1, 1, false,
         "1 overrun (a moment whose calls would start after the next moment's "
         "deadline): 1 moment left out"},
        {1, 0, true,
         "1 overrun (a moment whose calls would start after the next moment's "
         "deadline): late moments caught up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        vh::LatencyPanel panel = measured();
        panel.overruns = c.overruns;
        panel.skipped = c.skipped;
        panel.catchUp = c.catchUp;
        Drawn drawn;
        draw(panel, drawn);
        EXPECT_EQ(xml::text(xml::select(drawn.panel, "text[@class='overruns']")), c.said);
    }
}

// Every text starts and ends inside the picture, above the panel's bottom,
// wherever the period lies; none is turned.
TEST(LatencyPanel, EveryLabelLiesInsideThePicture) {
    for (const double period : {0.0, 150.0, 5e3, 2e5, 5e8, 3e9}) {
        SCOPED_TRACE(period);
        vh::LatencyPanel panel = measured();
        panel.periodNs = period;
        panel.latency.bins[vh::kLatencyBins - 1] = period > 1e9 ? 2 : 0;
        Drawn drawn;
        draw(panel, drawn);
        for (const xml::Node& label : xml::all(drawn.panel, ".//text")) {
            const std::string anchor = xml::attribute(label, "text-anchor");
            const double x = number(label, "x"), y = number(label, "y");
            const double size = number(label, "font-size");
            const double length = 0.6 * size * double(xml::text(label).size());
            const double from = anchor == "end"      ? x - length
                                : anchor == "middle" ? x - length / 2
                                                     : x;
            SCOPED_TRACE(xml::text(label));
            if (xml::attribute(label, "transform").empty()) {
                EXPECT_GE(from, 0);
                EXPECT_LE(from + length, kWidth);
            }
            EXPECT_GT(y, 0);
            EXPECT_LE(y, drawn.bottom);
        }
    }
}

} // namespace
