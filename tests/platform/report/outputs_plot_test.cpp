// The picture of the simulated boards' outputs, read back with an XML parser:
// its panels, lines, range limits, clip marks, change lines and texts.
#include "platform/report/outputs_plot.h"

#include "platform/io/display_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/xml_reader.h"

namespace {

// Markup characters turn into entities, while control characters and bytes that are not valid
// UTF-8 turn into visible backslash escapes. A broken sequence is escaped byte by byte, so nothing
// of it is lost.
TEST(SvgText, EscapesMarkupControlBytesAndBrokenUtf8) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The text with a zero byte is built with its length of 9, since a string made from the bare
    // literal would end at that byte.
    const Case cases[] = {
        {"Valve drive", "Valve drive"},
        {"<b> & \"q\" 'a'", "&lt;b&gt; &amp; &quot;q&quot; &apos;a&apos;"},
        {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
        {"tab\tline\n", "tab\\tline\\n"},
        {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"}, // UTF-8 kept
        {"\xc2\x9b", "\\u009B"},                                  // a C1 control
        {"\xff\xfe", "\\xFF\\xFE"},                               // no UTF-8
        {"cut \xe2\x80", "cut \\xE2\\x80"},                       // cut short
        {"\xc0\xaf", "\\xC0\\xAF"},                               // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                      // a surrogate
        {"\xef\xbf\xbf", "\\xEF\\xBF\\xBF"},                      // U+FFFF, no XML
        {"\xf0\x9f\x94\x8c", "\xf0\x9f\x94\x8c"},                 // beyond the BMP
        {"", ""},
    };
    for (const Case& c : cases) {
        // The escaped form names the case, because the raw text may hold a zero byte or broken
        // UTF-8.
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(vh::svgText(c.text), c.escaped);
    }
}

// How the Windows reader names the elements of the picture's namespace.
TEST(XmlPaths, ElementNamesTakeThePrefix) {
    // Only element names take the prefix. Attributes, functions, axes, the operators "and", "or"
    // and "div", quoted text and names that already have a prefix stay as they are, even where a
    // quoted text holds a word such as "g".
    struct Case {
        std::string path;
        std::string qualified;
    };
    const Case cases[] = {
        {"//g[@class='panel']", "//d:g[@class='panel']"},
        {"g[@class='change']/text", "d:g[@class='change']/d:text"},
        {".//text[contains(., 'time [s] and g')]", ".//d:text[contains(., 'time [s] and g')]"},
        {"path[@class=\"it's\"][@data-channel='1']", "d:path[@class=\"it's\"][@data-channel='1']"},
        {"child::g/attribute::id", "child::d:g/attribute::id"},
        {"g[@x = 1 and line or text()]", "d:g[@x = 1 and d:line or text()]"},
        {"g[count(line) div 2 > 1]", "d:g[count(d:line) div 2 > 1]"},
        {"g[line][2]/*", "d:g[d:line][2]/*"},
        {"svg:g/range-max", "svg:g/d:range-max"},
        {"/*", "/*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(xml::qualified(c.path, "d:"), c.qualified);
    }
}

vh::BoardOutputBlock block(std::size_t index, std::string name, std::string board,
                           std::vector<std::int32_t> channels, double period, std::int64_t steps) {
    vh::BoardOutputBlock b;
    b.block = index;
    b.name = std::move(name);
    b.board = std::move(board);
    b.channels = std::move(channels);
    b.period = period;
    b.steps = steps;
    return b;
}

TEST(OutputsPlot, AFailedStreamThrows) {
    vh::OutputsPlot plot;
    plot.begin(block(0, "a", "PCI-6208", {1}, 1, 1));
    std::ostringstream out;
    // The stream is already bad when write gets it, and its exception mask is the default one, so
    // the exception has to come from the plot and not from the stream.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(plot.write(out), std::runtime_error);
}

// A signal during the drawing: no picture, and the writer says why.
TEST(OutputsPlot, TheStopFlagEndsTheWriting) {
    volatile std::sig_atomic_t stop = 0;
    vh::OutputsPlot plot;
    plot.stopOn(&stop);
    for (std::size_t b = 0; b < 3; ++b) {
        plot.begin(block(b, "a", "PCI-6208", {1, 2}, 1, 1));
    }
    std::ostringstream written;
    // Written once with the flag down, to show that the same plot does give a whole picture. The
    // failure below can then only come from the flag.
    plot.write(written);
    EXPECT_NE(written.str().find("</svg>"), std::string::npos);
    stop = 1;
    std::ostringstream out;
    try {
        plot.write(out);
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("stopped"), std::string::npos) << e.what();
    }
    // Nothing at all may have reached the stream, not even the opening of a picture that was then
    // broken off.
    EXPECT_EQ(out.str(), "");
}

// The defaults give a range of -10 to 10 V and no clipping, so that most tests need to list only
// the volts.
struct Moment {
    Moment(std::vector<double> v, std::vector<bool> c = {}, double lo = -10, double hi = 10)
        : volts(std::move(v)), clipped(std::move(c)), rangeMin(lo), rangeMax(hi) {}
    std::vector<double> volts;
    std::vector<bool> clipped; // empty: none
    double rangeMin;
    double rangeMax;
};

// The number of records follows from the volts, so a moment has to list one voltage for each
// channel the block began with. The held flags keep their default here; tests that need them build
// their samples themselves.
void feed(vh::OutputsPlot& plot, std::size_t index, vh::BoardMoment moment, std::int64_t step,
          double time, const Moment& m) {
    std::vector<vh::ChannelSample> records(m.volts.size());
    for (std::size_t k = 0; k < m.volts.size(); ++k) {
        records[k].volts = m.volts[k];
        // The flags may be fewer than the volts or missing altogether; channels beyond their end
        // count as not clipped.
        records[k].clipped = k < m.clipped.size() && m.clipped[k];
    }
    vh::BoardSample s;
    s.block = index;
    s.moment = moment;
    s.step = step;
    s.time = time;
    // Only the address is handed over, so the records must stay alive until plot.sample has
    // returned.
    s.channels = records.data();
    s.rangeMin = m.rangeMin;
    s.rangeMax = m.rangeMax;
    plot.sample(s);
}

using xml::all;
using xml::attribute;
using xml::select;
using xml::text;

// The root node belongs to the parsed document, so the two are kept together for as long as a test
// looks at nodes.
struct Picture {
    xml::Document doc;
    xml::Node svg;
    std::string text;
};

// It returns nothing and fills its argument because the ASSERT macros need a void function. A
// failed one leaves only this function, so a test that calls it runs on with a half-filled
// picture.
void read(const vh::OutputsPlot& plot, Picture& picture) {
    std::ostringstream out;
    plot.write(out);
    picture.text = out.str();
    const std::string error = picture.doc.load(picture.text);
    ASSERT_EQ(error, "");
    picture.svg = select(picture.doc.node(), "/*");
    ASSERT_EQ(xml::name(picture.svg), "svg");
}

// The points of a polyline, as (x, y) pairs.
std::vector<std::pair<double, double>> pointsOf(const xml::Node& line) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(attribute(line, "points"));
    // Pairs are parted by white space and their halves by a comma: "12.5,40 13,40" gives (12.5,
    // 40) and (13, 40).
    for (std::string pair; in >> pair;) {
        const std::size_t comma = pair.find(',');
        points.emplace_back(std::strtod(pair.substr(0, comma).c_str(), nullptr),
                            std::strtod(pair.substr(comma + 1).c_str(), nullptr));
    }
    return points;
}

// The distinct y values of a line, compared exactly. A flat line gives one, and a line that steps
// once gives two.
std::set<double> heights(const xml::Node& line) {
    std::set<double> ys;
    for (const auto& [x, y] : pointsOf(line)) {
        ys.insert(y);
    }
    return ys;
}

// Two blocks: one that clips on channel 1 and changes its range halfway, one
// of three channels that stays inside its range.
class OutputsPlotOfTwoBlocks : public ::testing::Test {
  protected:
    static constexpr int kSteps = 20;
    int clippedSteps = 0;

    // Both blocks begin before any sample, and their samples come by turns, so the plot has to
    // sort them by block index. An assertion that fails in here keeps the test's body from
    // running.
    void SetUp() override {
        plot.begin(block(0, "Valve drive", "PCI-6208", {1, 2}, 0.1, kSteps));
        plot.begin(block(1, "Pump", "VQ-AO16", {1, 2, 3}, 0.1, kSteps));
        feed(plot, 0, vh::BoardMoment::Start, -1, 0, {{0, 0}});
        feed(plot, 1, vh::BoardMoment::Start, -1, 0, {{1, 1, 1}});
        for (int k = 0; k < kSteps; ++k) {
            const double t = 0.1 * k;
            const bool wide = k < 10;
            if (k == 10) {
                // The change is given before the sample of its step and with the same time, so the
                // line of the change and the step in the limits should share one x.
                plot.change({0, 10, t, "VoltRange = 4"});
            }
            const double asked = 1.0 * k - 3; // from -3 V up to 16 V
            const double lo = wide ? -10 : 0, hi = wide ? 10 : 5;
            const bool clipped = asked < lo || asked > hi;
            // For k below 10 the asked voltage runs from -3 to 6 V inside -10 to 10 V, so nothing
            // clips. From k = 10 it runs from 7 to 16 V against a top of 5 V, so all those steps
            // clip and the count ends at 10.
            clippedSteps += clipped;
            feed(plot, 0, vh::BoardMoment::Step, k, t,
                 {{std::clamp(asked, lo, hi), 0.5}, {clipped, false}, lo, hi});
            feed(plot, 1, vh::BoardMoment::Step, k, t, {{2, -2, std::sin(t)}});
        }
        // The end repeats the narrowed range of 0 to 5 V. With the default range the limits would
        // step a second time at the end of the run.
        feed(plot, 0, vh::BoardMoment::End, kSteps, 2, {{0, 0}, {}, 0, 5});
        feed(plot, 1, vh::BoardMoment::End, kSteps, 2, {{0, 0, 0}});
        read(plot, picture);
    }

    vh::OutputsPlot plot;
    Picture picture;
};

TEST_F(OutputsPlotOfTwoBlocks, HasAPanelPerBlockAndALinePerChannel) {
    // The exact match on the class finds only blocks that began; the panel of a block that failed
    // before its start has the class "panel failed".
    const auto panels = all(picture.svg, "//g[@class='panel']");
    ASSERT_EQ(panels.size(), 2u);
    const struct {
        const char* id;
        const char* title;
        std::vector<std::string> channels;
    } expected[] = {
        {"block-0", "Valve drive \xe2\x80\x94 PCI-6208", {"1", "2"}},
        {"block-1", "Pump \xe2\x80\x94 VQ-AO16", {"1", "2", "3"}},
    };
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(expected[p].id);
        const xml::Node& panel = panels[p];
        EXPECT_EQ(attribute(panel, "id"), expected[p].id);
        EXPECT_EQ(text(select(panel, "text[@class='title']")), expected[p].title);
        const auto lines = all(panel, "polyline[@class='channel']");
        ASSERT_EQ(lines.size(), expected[p].channels.size());
        for (std::size_t c = 0; c < lines.size(); ++c) {
            EXPECT_EQ(attribute(lines[c], "data-channel"), expected[p].channels[c]);
            // Two points are the least that make a visible line.
            EXPECT_GE(pointsOf(lines[c]).size(), 2u);
        }
        EXPECT_EQ(all(panel, "polyline[@class='range-min']").size(), 1u);
        EXPECT_EQ(all(panel, "polyline[@class='range-max']").size(), 1u);
        EXPECT_EQ(all(panel, ".//text[.='time [s]']").size(), 1u);
        EXPECT_EQ(all(panel, ".//text[.='voltage [V]']").size(), 1u);
    }
    // Distinct colours for the channels of one panel.
    std::set<std::string> colours;
    for (const xml::Node& line : all(panels[1], "polyline[@class='channel']")) {
        colours.insert(attribute(line, "stroke"));
    }
    EXPECT_EQ(colours.size(), 3u);
}

TEST_F(OutputsPlotOfTwoBlocks, MarksClipsRangeLimitsAndTheChange) {
    const xml::Node valve = select(picture.svg, "//g[@id='block-0']");
    const xml::Node pump = select(picture.svg, "//g[@id='block-1']");
    // Guards the fixture itself: were nothing clipped, the checks on clip marks below would have
    // nothing to find.
    ASSERT_GT(clippedSteps, 0);
    EXPECT_GT(all(valve, "path[@class='clip'][@data-channel='1']").size(), 0u);
    EXPECT_EQ(all(valve, "path[@class='clip'][@data-channel='2']").size(), 0u);
    EXPECT_EQ(all(pump, "path[@class='clip']").size(), 0u);
    // The exact number of clipped steps, 10 here, stands in the legend's text. The marks are only
    // checked to exist, since neighbouring ones may be drawn as one.
    EXPECT_EQ(all(valve, ".//text[.='ch1 (" + std::to_string(clippedSteps) + " clipped)']").size(),
              1u);
    EXPECT_EQ(all(valve, ".//text[.='ch2']").size(), 1u);

    // The limits step where the range changed, at the change's line.
    const auto changes = all(valve, "g[@class='change']");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(text(select(changes[0], "text")), "VoltRange = 4");
    const double changeX =
        std::strtod(attribute(select(changes[0], "line"), "x1").c_str(), nullptr);
    for (const char* side : {"range-min", "range-max"}) {
        SCOPED_TRACE(side);
        const xml::Node limit = select(valve, std::string("polyline[@class='") + side + "']");
        const auto points = pointsOf(limit);
        ASSERT_FALSE(points.empty());
        std::size_t k = 0;
        // Walks along the limit while it keeps its first height. The first point at another height
        // is where the limit steps, and its x has to be that of the change's line. Reaching the
        // end means that the limit never moved.
        while (k < points.size() && points[k].second == points[0].second) {
            ++k;
        }
        ASSERT_LT(k, points.size()) << "no step in the limit";
        EXPECT_DOUBLE_EQ(points[k].first, changeX);
        EXPECT_EQ(attribute(limit, "stroke-dasharray"), "6 4");
    }
    // This block kept one range throughout, so its limit has a single height.
    EXPECT_EQ(heights(select(pump, "polyline[@class='range-max']")).size(), 1u);
    EXPECT_EQ(all(pump, "g[@class='change']").size(), 0u);
}

// The numbers on an axis, read back from the tick labels in document order. A label that does not
// begin with a number would read as 0.
std::vector<double> tickValues(const xml::Node& panel, const char* kind) {
    std::vector<double> values;
    for (const xml::Node& tick : all(panel, std::string("text[@class='") + kind + "']")) {
        values.push_back(std::strtod(text(tick).c_str(), nullptr));
    }
    return values;
}

// It runs the same query as tickValues, so the place at index k belongs to the value at index k.
std::vector<double> coordinates(const xml::Node& panel, const char* kind, const char* axis) {
    std::vector<double> values;
    for (const xml::Node& tick : all(panel, std::string("text[@class='") + kind + "']")) {
        values.push_back(std::strtod(attribute(tick, axis).c_str(), nullptr));
    }
    return values;
}

// Ticks a round step apart (1, 2 or 5 times a power of ten) that cover the data.
TEST_F(OutputsPlotOfTwoBlocks, TicksAtRoundNumbersCoverTheData) {
    const xml::Node valve = select(picture.svg, "//g[@id='block-0']");
    const struct {
        const char* kind;
        // The ranges the ticks must reach: the run lasts 20 * 0.1 = 2 s, and the valve's widest
        // range is -10 to 10 V. The later 0 to 5 V lies within it.
        double lo, hi;
    } axes[] = {{"time-tick", 0, 2}, {"volt-tick", -10, 10}};
    for (const auto& axis : axes) {
        SCOPED_TRACE(axis.kind);
        const std::vector<double> ticks = tickValues(valve, axis.kind);
        ASSERT_GE(ticks.size(), 3u);
        EXPECT_LE(ticks.size(), 12u);
        EXPECT_LE(ticks.front(), axis.lo);
        EXPECT_GE(ticks.back(), axis.hi);
        const double step = ticks[1] - ticks[0];
        // Divides out the power of ten: a step of 0.2 has the logarithm -0.7, rounded down to -1,
        // so 0.2 / 0.1 leaves 2.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 5) < 1e-9)
            << step;
        for (std::size_t k = 1; k < ticks.size(); ++k) {
            // The allowance is relative to the step, as differences of decimal fractions are
            // rarely exact in binary.
            EXPECT_NEAR(ticks[k] - ticks[k - 1], step, step * 1e-9);
        }
    }
}

// Up the page as the voltage rises, to the right as time goes on.
TEST_F(OutputsPlotOfTwoBlocks, TicksRiseUpAndToTheRight) {
    for (const xml::Node& panel : all(picture.svg, "//g[@class='panel']")) {
        // In SVG y grows downwards, so a higher voltage needs a smaller y. The sign of -1 turns
        // that around, and one comparison serves both axes.
        for (const auto& [kind, axis, sign] :
             {std::tuple{"volt-tick", "y", -1.0}, std::tuple{"time-tick", "x", 1.0}}) {
            SCOPED_TRACE(kind);
            const std::vector<double> values = tickValues(panel, kind);
            const std::vector<double> places = coordinates(panel, kind, axis);
            ASSERT_GE(values.size(), 3u);
            for (std::size_t k = 1; k < values.size(); ++k) {
                ASSERT_GT(values[k], values[k - 1]);
                EXPECT_GT(sign * (places[k] - places[k - 1]), 0) << "tick " << k;
            }
        }
    }
}

// "clipped" and "change" in a panel's legend only where the panel shows them.
TEST_F(OutputsPlotOfTwoBlocks, TheLegendListsOnlyTheMarksThePanelHas) {
    // The query takes the legend of each panel alone, so a text elsewhere in the panel, such as
    // the label of a change, cannot satisfy it.
    const xml::Node valve = select(picture.svg, "//g[@id='block-0']/g[@class='legend']");
    const xml::Node pump = select(picture.svg, "//g[@id='block-1']/g[@class='legend']");
    for (const char* mark : {"clipped", "change", "range limits"}) {
        SCOPED_TRACE(mark);
        EXPECT_EQ(all(valve, std::string("text[.='") + mark + "']").size(), 1u);
    }
    EXPECT_EQ(all(pump, "text[.='clipped']").size(), 0u);
    EXPECT_EQ(all(pump, "text[.='change']").size(), 0u);
    // The limits are drawn in every panel here, so their entry is expected even where nothing
    // clipped or changed.
    EXPECT_EQ(all(pump, "text[.='range limits']").size(), 1u);
    for (const xml::Node& legend : {valve, pump}) {
        EXPECT_EQ(all(legend, "text[.='held (input not a number)']").size(), 0u);
    }
    EXPECT_EQ(all(picture.svg, "//g[@class='held']").size(), 0u);
}

// The edges in the picture's coordinates. As y grows downwards, top is the smaller number and
// bottom the larger.
struct Box {
    double left, top, right, bottom;
};

Box frameOf(const xml::Node& panel) {
    const xml::Node frame = select(panel, "rect[@class='frame']");
    const auto number = [&](const char* name) {
        return std::strtod(attribute(frame, name).c_str(), nullptr);
    };
    // The rectangle stores a width and a height, so the right and bottom edges have to be summed:
    // x = 60 with a width of 700 ends at 760.
    return {number("x"), number("y"), number("x") + number("width"),
            number("y") + number("height")};
}

// The change's label above everything else drawn: after the traces, higher up
// the panel than the traces and the range limits, inside the frame.
TEST_F(OutputsPlotOfTwoBlocks, ChangeLabelsLieAboveTheTracesInsideTheFrame) {
    const xml::Node valve = select(picture.svg, "//g[@id='block-0']");
    const Box frame = frameOf(valve);
    const xml::Node label = select(valve, "g[@class='change']/text");
    const double x = std::strtod(attribute(label, "x").c_str(), nullptr);
    const double y = std::strtod(attribute(label, "y").c_str(), nullptr);
    EXPECT_GT(x, frame.left);
    EXPECT_LT(x, frame.right);
    EXPECT_GT(y - 11, frame.top); // the text's top, 11 pixels high
    for (const xml::Node& line :
         all(valve, "polyline[@class='channel' or @class='range-min' or @class='range-max']")) {
        for (const auto& [px, py] : pointsOf(line)) {
            // The y of a text is its baseline, so this asks for at least two units of room between
            // the label's foot and the highest point of any line.
            EXPECT_GT(py - 2, y) << attribute(line, "class");
        }
    }
    // SVG paints in document order, so a following sibling lies on top. The query gives a set of
    // nodes, hence the one change counts once although it follows both channel lines.
    EXPECT_EQ(all(valve, "polyline[@class='channel']/following-sibling::g[@class='change']").size(),
              1u);
}

// The values at the run's start and end lie clear of the frame's sides.
TEST_F(OutputsPlotOfTwoBlocks, StartAndEndValuesLieInsideTheFrame) {
    for (const xml::Node& panel : all(picture.svg, "//g[@class='panel']")) {
        const Box frame = frameOf(panel);
        for (const xml::Node& line : all(panel, "polyline[@class='channel']")) {
            const auto points = pointsOf(line);
            ASSERT_FALSE(points.empty());
            // A margin of more than 3 units on either side keeps the first and last values from
            // merging with the frame's border.
            EXPECT_GT(points.front().first, frame.left + 3);
            EXPECT_LT(points.back().first, frame.right - 3);
        }
    }
}

// Beyond ten channels the colours come again; the dashes tell them apart, in
// the traces and in the legend alike.
TEST(OutputsPlot, ChannelsBeyondTenStayApart) {
    std::vector<std::int32_t> channels(16);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        channels[c] = std::int32_t(c + 1);
    }
    vh::OutputsPlot plot;
    plot.begin(block(0, "rig", "VQ-AO16", channels, 1, 2));
    // All channels put out the same voltage, so position cannot tell them apart; only colour and
    // dashes can.
    feed(plot, 0, vh::BoardMoment::Step, 0, 0, {std::vector<double>(16, 1.0)});
    feed(plot, 0, vh::BoardMoment::Step, 1, 1, {std::vector<double>(16, 2.0)});
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    for (const char* lines : {"polyline[@class='channel']", "g[@class='legend']/line"}) {
        SCOPED_TRACE(lines);
        // A look is the pair of colour and dash pattern. Two channels that shared both would fall
        // together in the set and make it too small.
        std::set<std::pair<std::string, std::string>> looks;
        for (const xml::Node& line : all(panel, lines)) {
            looks.insert({attribute(line, "stroke"), attribute(line, "stroke-dasharray")});
        }
        // The legend's range-limits line is one look more.
        EXPECT_EQ(looks.size(), std::string(lines)[0] == 'p' ? 16u : 17u);
    }
}

// A change at the run's very end: its label ends at its line, inside the frame.
TEST(OutputsPlot, ALabelAtTheRightEdgeStaysInsideTheFrame) {
    vh::OutputsPlot plot;
    plot.begin(block(0, "b", "PCI-6208", {1}, 1, 10));
    for (int k = 0; k < 10; ++k) {
        feed(plot, 0, vh::BoardMoment::Step, k, k, {{1}});
    }
    // A text of 32 characters at 9 s of a 10 s run, too long to fit between its line and the
    // frame's right side.
    plot.change({0, 9, 9, "InitialValue = [1 2 3 4 5 6 7 8]"});
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    const Box frame = frameOf(panel);
    const xml::Node label = select(panel, "g[@class='change']/text");
    const double lineX =
        std::strtod(attribute(select(panel, "g[@class='change']/line"), "x1").c_str(), nullptr);
    // With this anchor x is the right end of the text, so the two comparisons below keep the whole
    // label to the left of its line.
    EXPECT_EQ(attribute(label, "text-anchor"), "end");
    const double x = std::strtod(attribute(label, "x").c_str(), nullptr);
    EXPECT_LT(x, lineX);
    EXPECT_LT(x, frame.right);
}

// Only the names are set, and no block has an error yet; a test adds one to the block it means.
// The position in the list is the block's index.
vh::SimulationReport reportOf(std::size_t blocks) {
    vh::SimulationReport report;
    report.blocks.resize(blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
        report.blocks[k].name = "block " + std::to_string(k);
    }
    return report;
}

// A block that stopped with an error: a line at its step and what it said.
TEST(OutputsPlot, AnErrorIsMarkedAtItsStep) {
    vh::OutputsPlot plot;
    plot.begin(block(0, "b", "PCI-6208", {1}, 0.1, 10));
    // Steps 0 to 6 are fed and the error comes at step 7, which never had a sample. The mark
    // therefore lies after the last sampled time, 0.6 s.
    for (int k = 0; k < 7; ++k) {
        feed(plot, 0, vh::BoardMoment::Step, k, 0.1 * k, {{1}});
    }
    vh::SimulationReport report = reportOf(1);
    // The angle brackets in the message check that it is escaped in the file and reads back
    // unchanged.
    report.blocks[0].error = vh::BlockError{104, 7, "the board <did not> answer", false};
    plot.errors(report);
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    const xml::Node error = select(panel, "g[@class='error']");
    EXPECT_EQ(text(select(error, "text")),
              "error at step 7, flag 104 (mdlOutputs): the board <did not> answer");
    // Step 7 at 0.1 s a step is 0.7 s. The tick with that label gives the x to expect, so the test
    // need not know the scale of the axis. The -1 remains if there is no such tick.
    double tickX = -1;
    for (const xml::Node& tick : all(panel, "text[@class='time-tick']")) {
        if (text(tick) == "0.7") {
            tickX = std::strtod(attribute(tick, "x").c_str(), nullptr);
        }
    }
    ASSERT_GT(tickX, 0) << "no tick at 0.7 s";
    EXPECT_NEAR(std::strtod(attribute(select(error, "line"), "x1").c_str(), nullptr), tickX, 0.1);
}

// Channels whose input stopped being a number: a line in the channel's colour
// at the first such step (not at a later one, nor at the start or end, nor
// lost when long runs merge their buckets), its label above the traces inside
// the frame, each channel's in its own row, and the legend's entry.
TEST(OutputsPlot, AnInputNotANumberIsMarkedAtItsFirstStep) {
    constexpr int kSteps = 3000; // more than the buckets hold
    vh::OutputsPlot plot;
    plot.begin(block(0, "b", "PCI-6208", {1, 4, 7}, 0.001, kSteps));
    // Builds the sample itself because feed does not pass held flags. The vector needs three
    // flags, one for each of the channels 1, 4 and 7.
    const auto feedHeld = [&](vh::BoardMoment moment, std::int64_t step, std::vector<bool> held) {
        const vh::ChannelSample records[3] = {
            {1, false, held[0]}, {2, false, held[1]}, {3, false, held[2]}};
        vh::BoardSample s;
        s.moment = moment;
        s.step = step;
        // The start is step -1, which is lifted to 0 so that its time is 0 and not negative.
        s.time = 0.001 * double(std::max<std::int64_t>(step, 0));
        s.channels = records;
        s.rangeMin = -10;
        s.rangeMax = 10;
        plot.sample(s);
    };
    // All three are held here and again at the end, yet neither moment may make a mark; channel 1,
    // never held during a step, must get none.
    feedHeld(vh::BoardMoment::Start, -1, {true, true, true});
    for (int k = 0; k < kSteps; ++k) {
        // Channel 4 is held from step 1500 on and channel 7 at the even steps from there. As 1500
        // is even, both start together, and the later returns of channel 7 may not add a mark or
        // move the first.
        feedHeld(vh::BoardMoment::Step, k, {false, k >= 1500, k >= 1500 && k % 2 == 0});
    }
    feedHeld(vh::BoardMoment::End, kSteps, {true, true, true});
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    const auto marks = all(panel, "g[@class='held']");
    ASSERT_EQ(marks.size(), 2u);
    double tickX = -1;
    for (const xml::Node& tick : all(panel, "text[@class='time-tick']")) {
        // The label to look for is the first held step's time, 1500 * 0.001 = 1.5 s.
        if (text(tick) == "1.5") {
            tickX = std::strtod(attribute(tick, "x").c_str(), nullptr);
        }
    }
    ASSERT_GT(tickX, 0) << "no tick at 1.5 s";
    const Box frame = frameOf(panel);
    std::set<std::string> rows;
    for (std::size_t m = 0; m < marks.size(); ++m) {
        // Marks are expected in the order of the channels, so the first is channel 4's and the
        // second channel 7's.
        const std::string channel = m == 0 ? "4" : "7";
        SCOPED_TRACE(channel);
        EXPECT_EQ(attribute(marks[m], "data-channel"), channel);
        EXPECT_EQ(text(select(marks[m], "text")),
                  "ch" + channel + ": input not a number from step 1500, output held");
        const xml::Node line = select(marks[m], "line");
        EXPECT_NEAR(std::strtod(attribute(line, "x1").c_str(), nullptr), tickX, 0.1);
        // The colour is compared with that of the channel's own trace, so the test does not depend
        // on which colours are in use.
        EXPECT_EQ(
            attribute(line, "stroke"),
            attribute(select(panel, "polyline[@class='channel'][@data-channel='" + channel + "']"),
                      "stroke"));
        const xml::Node label = select(marks[m], "text");
        const double x = std::strtod(attribute(label, "x").c_str(), nullptr);
        const double y = std::strtod(attribute(label, "y").c_str(), nullptr);
        EXPECT_GT(x, frame.left);
        EXPECT_LT(x, frame.right);
        EXPECT_GT(y - 11, frame.top);
        // All polylines count here, the range limits as well as the traces.
        for (const xml::Node& trace : all(panel, "polyline")) {
            for (const auto& [px, py] : pointsOf(trace)) {
                EXPECT_GT(py - 2, y) << attribute(trace, "class");
            }
        }
        rows.insert(attribute(label, "y"));
    }
    // Both marks start at the same step, so labels of equal height would be written over each
    // other. Two different y values show that they have rows of their own.
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(all(panel, "polyline[@class='channel']/following-sibling::g[@class='held']").size(),
              2u);
    EXPECT_EQ(all(panel, "g[@class='legend']/text[.='held (input not a number)']").size(), 1u);
}

// A block that failed before its start never began: its own panel says so, in
// model order among the others.
TEST(OutputsPlot, ABlockThatFailedBeforeItsStartGetsAPanelSayingSo) {
    vh::OutputsPlot plot;
    plot.begin(block(0, "first", "PCI-6208", {1}, 1, 1));
    // Index 1 is left out, as a block that fails before its start never reaches begin. The plot
    // learns of it only from the report.
    plot.begin(block(2, "third", "PCI-6208", {1}, 1, 1));
    vh::SimulationReport report = reportOf(3);
    // The step is -1 because no step had run. The expected text names the flag alone, unlike the
    // "error at step 7, flag 104" of a block that was running.
    report.blocks[1].error = vh::BlockError{117, -1, "no board at 0x300", false};
    plot.errors(report);
    Picture picture;
    read(plot, picture);
    // Matching the beginning of the class takes in "panel" and "panel failed" alike.
    const auto panels = all(picture.svg, "//g[starts-with(@class, 'panel')]");
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(attribute(panels[1], "id"), "block-1");
    EXPECT_EQ(attribute(panels[1], "class"), "panel failed");
    // This block gave the plot no name through begin, so the title has to use the one in the
    // report.
    EXPECT_EQ(text(select(panels[1], "text[@class='title']")),
              "block 1 \xe2\x80\x94 did not start");
    EXPECT_EQ(text(select(panels[1], "text[@class='error']")),
              "error at flag 117 (mdlStart): no board at 0x300");
    // Below the one before it.
    const double firstBottom = frameOf(panels[0]).bottom;
    // A larger y is further down, so each frame must begin below the bottom of the one before. The
    // failed block's panel needs a frame of its own for this.
    EXPECT_GT(frameOf(panels[1]).top, firstBottom);
    EXPECT_GT(frameOf(panels[2]).top, frameOf(panels[1]).bottom);
}

TEST(OutputsPlot, EscapesNamesAndTexts) {
    // Markup, a control byte and a byte that is not UTF-8 in one name: the first must read back
    // unchanged, the other two as visible escapes.
    const std::string name = std::string("<a & \"b\">\x01\xff", 11);
    vh::OutputsPlot plot;
    plot.begin(block(0, name, "B&D'", {1}, 1, 2));
    feed(plot, 0, vh::BoardMoment::Step, 0, 0, {{1}});
    // Unescaped, this text would close its own element early, and the picture would no longer
    // parse.
    plot.change({0, 1, 1, "Name = </text>"});
    feed(plot, 0, vh::BoardMoment::Step, 1, 1, {{2}});
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    EXPECT_EQ(text(select(panel, "text[@class='title']")),
              "<a & \"b\">\\x01\\xFF \xe2\x80\x94 B&D'");
    EXPECT_EQ(text(select(panel, "g[@class='change']/text")), "Name = </text>");
    // The bytes are taken as unsigned, because with a signed char those of the em dash would be
    // negative and fail the comparison. Line breaks are the only control characters allowed.
    for (unsigned char c : picture.text) {
        EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
    }
}

// A long run keeps a bounded number of points per line, and a one-step spike
// each way stays in it; clip marks and change lines are bounded too.
TEST(OutputsPlot, BoundsLongRunsAndKeepsSpikes) {
    constexpr std::int64_t kSteps = 200000;
    constexpr std::size_t kBuckets = vh::OutputsPlot::kBuckets;
    vh::OutputsPlot plot;
    plot.begin(block(0, "long", "PCI-6208", {1, 2}, 0.001, kSteps));
    for (std::int64_t k = 0; k < kSteps; ++k) {
        // One spike in each direction, at steps 7 and 123457, each a single step long. Thinning
        // that averaged or skipped samples would lose them.
        const double spike = k == 123457 ? 9 : k == 7 ? -9 : 0;
        feed(plot, 0, vh::BoardMoment::Step, k, 0.001 * double(k), {{spike, 1}, {false, true}});
        // That makes 200000 / 100 = 2000 changes. As 100 leaves a remainder of 1 when divided by
        // 3, the text differs from one change to the next.
        if (k % 100 == 0) {
            plot.change({0, k, 0.001 * double(k), "VoltRange = " + std::to_string(k % 3)});
        }
    }
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    const auto lines = all(panel, "polyline[@class='channel']");
    ASSERT_EQ(lines.size(), 2u);
    // Two points a bucket, each drawn as a step of two, and the hold to the axis' end.
    EXPECT_LE(pointsOf(lines[0]).size(), 4 * kBuckets + 1);
    // Exactly three heights: both spikes survive at their full size, and no value in between was
    // made up when buckets were merged.
    EXPECT_EQ(heights(lines[0]).size(), 3u); // 0, 9 and -9 V
    EXPECT_EQ(heights(lines[1]).size(), 1u);
    const std::size_t clips = all(panel, "path[@class='clip'][@data-channel='2']").size();
    // Marks along the whole run, a few pixels apart at least.
    EXPECT_GT(clips, 20u);
    // Channel 2 is clipped at all 200000 steps, so one mark a step would swell the file; the
    // number of buckets is the bound.
    EXPECT_LE(clips, kBuckets);
    EXPECT_EQ(all(panel, "g[@class='change']").size(), vh::OutputsPlot::kChanges);
    // Of the 2000 changes the first limit's worth get a line of their own, and the text names how
    // many were left over, with its digits grouped as the shared helper does it.
    const std::string leftOut =
        vh::groupedNumber(std::uint64_t(kSteps / 100 - vh::OutputsPlot::kChanges));
    EXPECT_EQ(all(panel, ".//text[contains(., '" + leftOut + " more changes')]").size(), 1u);
}

// A run of 10 ms steps from 5 ms ends at 10.005 s: so does its time axis, the
// last tick at or before it, not a tick later.
TEST(OutputsPlot, TheTimeAxisEndsAtTheRunsEnd) {
    constexpr int kSteps = 1000;
    vh::OutputsPlot plot;
    vh::BoardOutputBlock b = block(0, "rig", "VQ-AO16", {1}, 0.01, kSteps);
    // With the offset the end is 0.005 + 1000 * 0.01 = 10.005 s, just past a round number. An axis
    // stretched to the next tick would show here.
    b.offset = 0.005;
    plot.begin(b);
    feed(plot, 0, vh::BoardMoment::Start, -1, 0.005, {{0}});
    for (int k = 0; k < kSteps; ++k) {
        feed(plot, 0, vh::BoardMoment::Step, k, 0.005 + 0.01 * k, {{k < 500 ? 1.0 : 2.0}});
    }
    feed(plot, 0, vh::BoardMoment::End, kSteps, 10.005, {{3}});
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    const std::vector<double> ticks = tickValues(panel, "time-tick");
    ASSERT_GE(ticks.size(), 3u);
    const double step = ticks[1] - ticks[0];
    EXPECT_LE(ticks.back(), 10.005);
    // Together with the line above, this puts the last tick within one tick step before the end of
    // the run.
    EXPECT_GT(ticks.back(), 10.005 - step);
    // The end values are the trace's last point, at the axis's end.
    const Box frame = frameOf(panel);
    const auto points = pointsOf(select(panel, "polyline[@class='channel']"));
    const std::vector<double> places = coordinates(panel, "time-tick", "x");
    // The scale in picture units per second, taken from the first two ticks.
    const double perSecond = (places[1] - places[0]) / step;
    // This counts on the last tick standing at 10 s, so that the end of the run lies 10.005 - 10 =
    // 0.005 s beyond it.
    EXPECT_NEAR(points.back().first, places.back() + 0.005 * perSecond, 0.2);
    EXPECT_LT(points.back().first, frame.right);
    EXPECT_GT(points.back().first, frame.right - 0.5 * perSecond); // not a second short
}

// ch1 and ch3 put out the same all along, ch2 meets ch3 only at the start:
// the one under the other is drawn wider, and the legend says which it is
// under.
TEST(OutputsPlot, AChannelUnderAnotherStaysVisible) {
    constexpr int kSteps = 40;
    vh::OutputsPlot plot;
    plot.begin(block(0, "a", "VQ-AO16", {1, 2, 3}, 0.1, kSteps));
    feed(plot, 0, vh::BoardMoment::Start, -1, 0, {{0, 0, 0}});
    for (int k = 0; k < kSteps; ++k) {
        const double same = std::sin(0.3 * k);
        // Channel 2 starts its steps at 5 V and climbs, while the others stay between -1 and 1 V.
        // It shares only the start's 0 V with them, and even at the end it differs, with -1 V.
        feed(plot, 0, vh::BoardMoment::Step, k, 0.1 * k, {{same, 5.0 + k, same}});
    }
    feed(plot, 0, vh::BoardMoment::End, kSteps, 0.1 * kSteps, {{0, -1, 0}});
    Picture picture;
    read(plot, picture);
    std::vector<double> widths;
    // The lines come in the order of the channels, which is also the order of painting, so channel
    // 1 lies beneath channel 3.
    for (const xml::Node& line : all(picture.svg, "//polyline[@class='channel']")) {
        widths.push_back(std::strtod(attribute(line, "stroke-width").c_str(), nullptr));
    }
    ASSERT_EQ(widths.size(), 3u);
    // More than one unit wider means over half a unit to see on either side of the line on top.
    EXPECT_GT(widths[0], widths[2] + 1); // ch1 shows on both sides of ch3
    EXPECT_EQ(widths[1], widths[2]);     // a point in common covers nothing
    std::vector<std::string> labels;
    for (const xml::Node& label : all(picture.svg, "//g[@class='legend']/text")) {
        labels.push_back(text(label));
    }
    EXPECT_NE(std::find(labels.begin(), labels.end(), "ch1 (under ch3)"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "ch2"), labels.end());
}

// Five channels held from one step: their labels would lie over one another
// beyond the rows, so the last row names the rest together.
TEST(OutputsPlot, HeldChannelsBeyondTheRowsShareTheLastRow) {
    vh::OutputsPlot plot;
    plot.begin(block(0, "b", "VQ-AO16", {1, 3, 5, 9, 16}, 0.01, 20));
    // The pass with k = -1 feeds the start, and the others are steps 0 to 19. The time is held at
    // 0 for that first pass.
    for (int k = -1; k < 20; ++k) {
        vh::ChannelSample channels[5];
        for (vh::ChannelSample& channel : channels) {
            // All five are held from step 10 on, so their lines share one x and only the rows can
            // keep the labels apart.
            channel.held = k >= 10;
        }
        vh::BoardSample s;
        s.moment = k < 0 ? vh::BoardMoment::Start : vh::BoardMoment::Step;
        s.step = k;
        s.time = 0.01 * std::max(k, 0);
        s.channels = channels;
        s.rangeMin = -10;
        s.rangeMax = 10;
        plot.sample(s);
    }
    Picture picture;
    read(plot, picture);
    const xml::Node panel = select(picture.svg, "//g[@class='panel']");
    EXPECT_EQ(all(panel, "g[@class='held']/line").size(), 5u); // each channel's line
    std::vector<std::string> said;
    std::set<std::string> rows;
    for (const xml::Node& label : all(panel, "g[@class='held']/text")) {
        said.push_back(text(label));
        rows.insert(attribute(label, "y"));
    }
    // Five lines but three labels: channel 1 and channel 3 have a row each, and channels 5, 9 and
    // 16 share the third.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(rows.size(), said.size()); // no two labels on one row
    EXPECT_EQ(said[0], "ch1: input not a number from step 10, output held");
    // The shared label gives no step, unlike those of single channels.
    EXPECT_EQ(said[2], "ch5, ch9, ch16: input not a number, output held");
}

} // namespace

// Spans and magnitudes no real board gives: each axis still gets a few ticks,
// increasing, readable apart, at finite places, and the writing ends.
TEST(OutputsPlot, AxesOfAnyFiniteSpanHaveAFewTicks) {
    // With these limits hi - lo exceeds the largest double and becomes infinite, as it does for
    // 1e308 - -1e308. At the other end, half of the smallest denormal rounds to zero. Tick steps
    // worked out carelessly would be infinite or zero.
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    const struct Case {
        const char* what;
        double period;
        std::int64_t steps;
        double lo, hi, volts;
        // Zero except for the case at 1e18 s. Doubles are 128 apart there, so steps of 0.001 s
        // vanish in the sum and all its samples have the same time.
        double offset = 0;
    } cases[] = {
        {"the widest range", 0.001, 10, -1e308, 1e308, 0},
        {"the largest values", 1, 10, -kMax, kMax, kMax},
        {"a range of one denormal", 0.001, 10, 0, kTiny, kTiny},
        {"a period of one denormal", kTiny, 10, -10, 10, 1},
        {"a huge period", 1e300, 10, -10, 10, 1},
        {"huge times, a short period", 1e-3, 10, -10, 10, 1, 1e18},
        {"no span at all", 1, 10, 5, 5, 5},
        {"no steps", 0.001, 0, -10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vh::OutputsPlot plot;
        plot.begin(block(0, "b", "PCI-6208", {1}, c.period, c.steps));
        feed(plot, 0, vh::BoardMoment::Start, -1, c.offset, {{c.volts}, {}, c.lo, c.hi});
        for (std::int64_t k = 0; k < c.steps; ++k) {
            // Odd steps go to the lower limit, so the trace swings over the range where volts and
            // lo differ and stays flat where they are equal.
            const double v = k % 2 == 0 ? c.volts : c.lo;
            feed(plot, 0, vh::BoardMoment::Step, k, c.offset + double(k) * c.period,
                 {{v}, {}, c.lo, c.hi});
        }
        feed(plot, 0, vh::BoardMoment::End, c.steps, c.offset + double(c.steps) * c.period,
             {{c.volts}, {}, c.lo, c.hi});
        Picture picture;
        read(plot, picture);
        // Searches the whole file, so a coordinate that is not finite is found in any attribute.
        // The names used here must not contain these letters.
        EXPECT_EQ(picture.text.find("nan"), std::string::npos);
        EXPECT_EQ(picture.text.find("inf"), std::string::npos);
        const xml::Node panel = select(picture.svg, "//g[@class='panel']");
        for (const auto& [kind, axis, rising] :
             {std::tuple{"time-tick", "x", true}, std::tuple{"volt-tick", "y", false}}) {
            SCOPED_TRACE(kind);
            const std::vector<double> values = tickValues(panel, kind);
            const std::vector<double> places = coordinates(panel, kind, axis);
            EXPECT_GE(values.size(), 3u);
            EXPECT_LE(values.size(), 20u);
            for (std::size_t k = 1; k < values.size(); ++k) {
                EXPECT_GT(values[k], values[k - 1]) << "tick " << k;
                EXPECT_TRUE(std::isfinite(places[k]));
                // Neighbouring ticks have to be more than one unit apart, to the right for time
                // and upwards for volts, where y falls. Ticks that differ in value but land on one
                // spot fail here.
                EXPECT_GT(rising ? places[k] - places[k - 1] : places[k - 1] - places[k], 1.0)
                    << "tick " << k;
            }
        }
        // Time does not run backwards from the run's start; a run of no steps
        // spans one period.
        EXPECT_GE(tickValues(panel, "time-tick").front(), c.offset * 0.85);
        if (c.steps == 0) {
            // The last tick may reach 0.001 s, the one period, with a hundredth of it to spare.
            EXPECT_LE(tickValues(panel, "time-tick").back(), c.period * 1.01);
        }
    }
}
