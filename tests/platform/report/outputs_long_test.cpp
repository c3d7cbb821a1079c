// The long outputs file: a row per block, channel and moment with its flags,
// the wall-time columns of a run on the clock, and the failures the wide form
// also reports, from events fed by hand as the engine gives them.
#include "platform/engine/tick_text.h"
#include "platform/report/outputs_long.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using M = vh::BoardMoment;

// The period is fixed at 0.5 s, and the moments fed below keep to it by hand: step 4 is fed at 4 *
// 0.5 = 2 s.
vh::BoardOutputBlock block(std::size_t index, std::string name,
                           std::vector<std::int32_t> channels) {
    vh::BoardOutputBlock b;
    b.block = index;
    b.name = std::move(name);
    b.channels = std::move(channels);
    b.period = 0.5;
    return b;
}

// One channel's sample and its flags.
struct Channel {
    double volts = 0;
    bool clipped = false;
    bool held = false;
};

// The tests fill this by position, so the order of the fields must stay as it is. A wall of -1
// stands for a moment without a wall time.
struct Moment {
    std::size_t block = 0;
    M moment = M::Step;
    std::int64_t step = 0;
    double time = 0;
    std::vector<Channel> channels;
    std::int64_t wall = -1;
    bool skipped = false;
};

// No channel count goes along with the sample, so a moment must list as many channels as its block
// began with.
void feed(vh::OutputsLong& csv, const Moment& m) {
    // The sample only points at this vector, which therefore has to live until csv.sample has
    // returned.
    std::vector<vh::ChannelSample> channels;
    for (const Channel& c : m.channels) {
        channels.push_back({c.volts, c.clipped, c.held});
    }
    vh::BoardSample s;
    s.block = m.block;
    s.moment = m.moment;
    s.step = m.step;
    s.time = m.time;
    s.ticks = vh::ticksOf(m.time);
    s.wall = m.wall;
    s.skipped = m.skipped;
    s.channels = channels.data();
    csv.sample(s);
}

TEST(OutputsLong, ARowPerChannelOfEachMomentWithItsFlags) {
    std::ostringstream out;
    vh::OutputsLong csv(out);
    csv.begin(block(0, "Valve drive", {1, 3}));
    feed(csv, {0, M::Start, -1, 0, {{0.5}, {-1}}});
    // The flags sit on different channels, so that a row taking its neighbour's flags would show:
    // channel 1 is clipped, channel 3 is held.
    feed(csv, {0, M::Step, 0, 0, {{10, true}, {-1, false, true}}});
    feed(csv, {0, M::Step, 1, 0.5, {{0.1}, {2}}});
    // The end is fed with step 2, yet its step cell is expected empty, as is that of the start
    // with its -1. The -0.0 has to keep its sign and come out as "-0".
    feed(csv, {0, M::End, 2, 1, {{0}, {-0.0}}});
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],block,channel,moment,step,volts [V],clipped,held\n"
                         "0,Valve drive,1,start,,0.5,0,0\n"
                         "0,Valve drive,3,start,,-1,0,0\n"
                         "0,Valve drive,1,step,0,10,1,0\n"
                         "0,Valve drive,3,step,0,-1,0,1\n"
                         "0.5,Valve drive,1,step,1,0.1,0,0\n"
                         "0.5,Valve drive,3,step,1,2,0,0\n"
                         "1,Valve drive,1,end,,0,0,0\n"
                         "1,Valve drive,3,end,,-0,0,0\n");
}

// On the clock: the wall time of a moment whose calls were made or that was
// left out after its wake-up, none for the start, the end and a moment left
// out unawakened; the moments left out say so.
TEST(OutputsLong, WallTimeAndSkippedColumnsOnTheClock) {
    std::ostringstream out;
    // The second argument adds the wall time and skipped columns; without it the header goes
    // straight from the time to the block.
    vh::OutputsLong csv(out, true);
    csv.begin(block(2, "b", {1}));
    feed(csv, {2, M::Start, -1, 0, {{1}}});
    // Wall times are fed in nanoseconds and written in seconds without an exponent: 1'250 becomes
    // 0.00000125, and the 1'002'000'000 below becomes 1.002.
    feed(csv, {2, M::Step, 0, 0, {{2}}, 1'250});
    feed(csv, {2, M::Step, 1, 0.5, {{2}}, -1, true});
    feed(csv, {2, M::Step, 2, 1, {{2}}, 1'002'000'000, true});
    feed(csv, {2, M::End, 3, 1.5, {{3}}});
    csv.finish();
    EXPECT_EQ(out.str(),
              "time [s],wall time [s],skipped,block,channel,moment,step,volts [V],clipped,held\n"
              "0,,0,b,1,start,,1,0,0\n"
              "0,0.00000125,0,b,1,step,0,2,0,0\n"
              "0.5,,1,b,1,step,1,2,0,0\n"
              "1,1.002,1,b,1,step,2,2,0,0\n"
              "1.5,,0,b,1,end,,3,0,0\n");
}

TEST(OutputsLong, BlockNamesAreQuotedWhereCsvNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
    };
    for (const auto& [name, cell] : cases) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        vh::OutputsLong csv(out);
        csv.begin(block(0, name, {7}));
        feed(csv, {0, M::Step, 4, 2, {{1}}});
        csv.finish();
        // Cutting at the first line break drops the header alone, since it comes before the break
        // inside the name "two\nlines".
        EXPECT_EQ(out.str().substr(out.str().find('\n') + 1), "2," + cell + ",7,step,4,1,0,0\n");
    }
}

// Every double's text reads back as the same double, a row far past the
// first write's buffer included.
TEST(OutputsLong, NumbersReadBackExactlyAcrossWrites) {
    std::ostringstream out;
    vh::OutputsLong csv(out);
    csv.begin(block(0, "a", {1}));
    constexpr int kRows = 20'000;
    for (int k = 0; k < kRows; ++k) {
        // Most of these quotients have no short decimal form, so digits lost in the writing would
        // show in the comparison. The 3 keeps the first row from dividing by zero.
        feed(csv, {0, M::Step, k, 0.5 * k, {{1.0 / (k + 3)}}});
    }
    csv.finish();
    std::istringstream rows(out.str());
    std::string row;
    std::getline(rows, row);
    int k = 0;
    for (; std::getline(rows, row); ++k) {
        // Despite its name this is where the step's cell begins; the volts begin after the next
        // comma. In "0,a,1,step,0,0.33,0,0" the find gives 5, so the step is at 11 and the volts
        // at 13.
        const std::size_t volts = row.find(",step,") + 6;
        const std::size_t from = row.find(',', volts) + 1;
        double value = 0;
        std::from_chars(row.data() + from, row.data() + row.find(',', from), value);
        // Compared without a tolerance, as the text has to give back the very same double. The
        // assertion ends the test at the first bad row instead of reporting thousands.
        ASSERT_EQ(value, 1.0 / (k + 3)) << row;
    }
    EXPECT_EQ(k, kRows);
}

// The action runs outside the try block, so a sample or a begin that threw at once would fail the
// test: the error has to wait for finish. Each text serves both as the trace and as the end of the
// expected message.
TEST(OutputsLong, WhatCannotBeWrittenFailsTheFinish) {
    struct Case {
        const char* what;
        void (*act)(vh::OutputsLong&, std::ostream&);
    };
    const Case cases[] = {
        {"a sample of block 5, which had not begun",
         [](vh::OutputsLong& csv, std::ostream&) {
             feed(csv, {5, M::Step, 0, 0, {{1}}});
         }},
        {"block 0's moment came at a time that is not a finite number",
         [](vh::OutputsLong& csv, std::ostream&) {
             feed(csv, {0, M::Step, 0, std::nan(""), {{1}}});
         }},
        {"the stream failed",
         [](vh::OutputsLong& csv, std::ostream& out) {
             out.setstate(std::ios::badbit);
             feed(csv, {0, M::Step, 0, 0, {{1}}});
         }},
        {"block 0 began twice",
         [](vh::OutputsLong& csv, std::ostream&) { csv.begin(block(0, "again", {1})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        vh::OutputsLong csv(out);
        csv.begin(block(0, "a", {1}));
        c.act(csv, out);
        try {
            csv.finish();
            ADD_FAILURE() << "finished";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("outputs not written: ") + c.what);
        }
    }
}

TEST(OutputsLong, TheStopFlagEndsTheWriting) {
    std::ostringstream out;
    vh::OutputsLong csv(out);
    volatile std::sig_atomic_t stop = 0;
    csv.stopOn(&stop);
    csv.begin(block(0, "a", {1}));
    feed(csv, {0, M::Step, 0, 0, {{1}}});
    // Raised between two samples, so the first row may be in the output but the second may not.
    // That second row would start with "0.5,", which occurs in neither the header nor the first
    // row.
    stop = 1;
    feed(csv, {0, M::Step, 1, 0.5, {{2}}});
    EXPECT_THROW(csv.finish(), std::runtime_error);
    EXPECT_EQ(out.str().find("0.5,"), std::string::npos);
}

} // namespace
