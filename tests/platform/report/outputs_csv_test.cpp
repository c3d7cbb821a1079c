// The outputs file: its header, its rows in time order with held values, and
// its numbers, from events fed by hand as the engine gives them.
#include "platform/engine/tick_text.h"
#include "platform/report/outputs_csv.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

vh::BoardOutputBlock block(std::size_t index, std::string name, std::vector<std::int32_t> channels,
                           double period, double offset, std::int64_t steps) {
    vh::BoardOutputBlock b;
    b.block = index;
    b.name = std::move(name);
    b.board = "PCI-6208";
    b.channels = std::move(channels);
    b.period = period;
    b.offset = offset;
    b.steps = steps;
    return b;
}

// Feeds one moment; `volts` has one value per channel.
void feed(vh::OutputsCsv& csv, std::size_t index, vh::BoardMoment moment, std::int64_t step,
          double time, std::vector<double> volts) {
    std::vector<vh::ChannelSample> records(volts.size());
    for (std::size_t k = 0; k < volts.size(); ++k) {
        records[k].volts = volts[k];
    }
    vh::BoardSample s;
    s.block = index;
    s.moment = moment;
    s.step = step;
    s.time = time;
    s.ticks = vh::ticksOf(time);
    s.channels = records.data();
    s.rangeMin = -10;
    s.rangeMax = 10;
    csv.sample(s);
}

using M = vh::BoardMoment;

TEST(OutputsCsv, WritesTheStartEachStepAndTheEndAsRows) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "Valve drive", {1, 3}, 0.5, 0, 2));
    feed(csv, 0, M::Start, -1, 0, {0.5, -1});
    feed(csv, 0, M::Step, 0, 0, {1.25, 2});
    feed(csv, 0, M::Step, 1, 0.5, {10, -10});
    feed(csv, 0, M::End, 2, 1, {0, 0.5});
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],Valve drive/ch1 [V],Valve drive/ch3 [V]\n"
                         "0,0.5,-1\n"
                         "0,1.25,2\n"
                         "0.5,10,-10\n"
                         "1,0,0.5\n");
}

// Two blocks' moments given by step index, not in time order: the faster
// one's rows come between the slower one's, each cell holding its channel's
// last value.
TEST(OutputsCsv, MergesBlocksOfDifferentRatesInTimeOrderWithHeldValues) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    // Begun out of model order: the columns follow the model.
    csv.begin(block(4, "slow", {2}, 0.5, 0.125, 2));
    csv.begin(block(1, "fast", {1}, 0.25, 0, 4));
    feed(csv, 1, M::Start, -1, 0, {9});
    feed(csv, 4, M::Start, -1, 0.125, {7});
    feed(csv, 1, M::Step, 0, 0, {1});
    feed(csv, 4, M::Step, 0, 0.125, {-1});
    feed(csv, 1, M::Step, 1, 0.25, {2});
    feed(csv, 4, M::Step, 1, 0.625, {-2});
    feed(csv, 1, M::Step, 2, 0.5, {3});
    feed(csv, 4, M::End, 2, 1.125, {-3});
    feed(csv, 1, M::Step, 3, 0.75, {4});
    feed(csv, 1, M::End, 4, 1, {5});
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],fast/ch1 [V],slow/ch2 [V]\n"
                         "0,9,\n" // the slow block has not started: empty
                         "0,1,\n"
                         "0.125,1,7\n"
                         "0.125,1,-1\n"
                         "0.25,2,-1\n"
                         "0.5,3,-1\n"
                         "0.625,3,-2\n"
                         "0.75,4,-2\n"
                         "1,5,-2\n" // the fast block's end; the slow one holds
                         "1.125,5,-3\n");
}

// At one time the start rows come first, then the steps, then the ends; one
// kind at one time is one row whichever blocks it holds.
TEST(OutputsCsv, MergesMomentsOfOneKindAtOneTimeIntoOneRow) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "a", {1}, 1, 0, 1));
    csv.begin(block(1, "b", {1}, 0.5, 0, 2));
    feed(csv, 0, M::Start, -1, 0, {1});
    feed(csv, 1, M::Start, -1, 0, {2});
    feed(csv, 0, M::Step, 0, 0, {3});
    feed(csv, 1, M::Step, 0, 0, {4});
    feed(csv, 0, M::End, 1, 1, {5});
    feed(csv, 1, M::Step, 1, 0.5, {6});
    feed(csv, 1, M::End, 2, 1, {7});
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],a/ch1 [V],b/ch1 [V]\n"
                         "0,1,2\n"
                         "0,3,4\n"
                         "0.5,3,6\n"
                         "1,5,7\n");
}

TEST(OutputsCsv, QuotesHeaderCellsThatNeedIt) {
    struct Case {
        std::string name;
        std::string cell;
    };
    const Case cases[] = {
        {"Valve drive", "Valve drive/ch1 [V]"},
        {"a,b", "\"a,b/ch1 [V]\""},
        {"say \"hi\"", "\"say \"\"hi\"\"/ch1 [V]\""},
        {"two\nlines", "\"two\nlines/ch1 [V]\""},
        {"cr\rhere", "\"cr\rhere/ch1 [V]\""},
        {"caf\xc3\xa9 'x'", "caf\xc3\xa9 'x'/ch1 [V]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        vh::OutputsCsv csv(out);
        csv.begin(block(0, c.name, {1}, 1, 0, 0));
        csv.finish();
        EXPECT_EQ(out.str(), "time [s]," + c.cell + "\n");
    }
}

// Channels may list a channel twice: each listing has its own column, and a
// reader that keys columns by name must tell them apart.
TEST(OutputsCsv, AChannelListedTwiceHasColumnsOfDistinctNames) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "A", {1, 2, 1, 1}, 1, 0, 0));
    csv.begin(block(1, "B", {1}, 1, 0, 0));
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],A/ch1 [V],A/ch2 [V],A/ch1 (2) [V],A/ch1 (3) [V],B/ch1 [V]\n");
}

// Each cell is the shortest text that reads back as the same double.
TEST(OutputsCsv, NumbersReadBackExactly) {
    const std::vector<double> values = {0.1,
                                        -2.5,
                                        1.0 / 3,
                                        1e-300,
                                        -0.0,
                                        9.99755,
                                        1e21,
                                        4.9e-324,
                                        10.000000000000002,
                                        -7.62939453125e-05};
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "b", std::vector<std::int32_t>(values.size(), 1), 0.1, 0.2, 1));
    feed(csv, 0, M::Step, 0, 0.1 + 0.2, values);
    csv.finish();
    std::istringstream in(out.str());
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    std::vector<std::string> cells;
    std::stringstream split(row);
    for (std::string cell; std::getline(split, cell, ',');) {
        cells.push_back(cell);
    }
    ASSERT_EQ(cells.size(), values.size() + 1);
    // The time from the moment's ticks: not 0.30000000000000004.
    EXPECT_EQ(cells[0], "0.3");
    for (std::size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(cells[k + 1]);
        const double back = std::strtod(cells[k + 1].c_str(), nullptr);
        EXPECT_EQ(back, values[k]);
        EXPECT_EQ(std::signbit(back), std::signbit(values[k]));
    }
    // Shortest: not 0.10000000000000001, nor 9.9975500000000004.
    EXPECT_EQ(cells[1], "0.1");
    EXPECT_EQ(cells[6], "9.99755");
}

// A value held from row to row is written again as it is; a change of sign
// of zero is a change.
TEST(OutputsCsv, HeldValuesFollowEachChange) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "a", {1}, 1, 0, 6));
    const double values[] = {1, 1, -0.0, 0.0, 0.0, 0.1};
    for (std::int64_t k = 0; k < 6; ++k) {
        feed(csv, 0, M::Step, k, double(k), {values[k]});
    }
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],a/ch1 [V]\n0,1\n1,1\n2,-0\n3,0\n4,0\n5,0.1\n");
}

// Numbers met before are written from memory of their text: each cell must
// still be its own value's text, however close another value's bits are and
// however many values came between.
TEST(OutputsCsv, RepeatedNumbersKeepTheirOwnText) {
    struct Case {
        const char* name;
        std::vector<double> values;
    };
    std::vector<double> neighbours;
    for (double v : {0.1, -9.99755, 1.0 / 3, 4.9e-324}) {
        for (int k = 0; k < 3; ++k) {
            neighbours.push_back(v);
            neighbours.push_back(std::nextafter(v, 100.0));
            neighbours.push_back(std::nextafter(v, -100.0));
        }
    }
    // Consecutive doubles, more than there is memory for, so that values whose
    // bits differ only at the low end come to share a place in it.
    for (int round = 0; round < 2; ++round) {
        double v = 2.5;
        for (int k = 0; k < 5000; ++k, v = std::nextafter(v, 100.0)) {
            neighbours.push_back(v);
        }
    }
    // More codes of a 16-bit range than any memory of recent texts holds, twice.
    std::vector<double> codes;
    for (int round = 0; round < 2; ++round) {
        for (int code = 0; code < 65536; code += 7) {
            codes.push_back(-10 + code * 20.0 / 65536);
        }
    }
    const Case cases[] = {
        {"zeros of either sign", {0.0, -0.0, 0.0, -0.0, -0.0, 0.0}},
        {"neighbouring bits", neighbours},
        {"many codes", codes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        vh::OutputsCsv csv(out);
        // The second channel a step behind, so a value comes back in another column.
        csv.begin(block(0, "a", {1, 2}, 1, 0, std::int64_t(c.values.size())));
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            feed(csv, 0, M::Step, std::int64_t(k), double(k),
                 {c.values[k], c.values[k == 0 ? 0 : k - 1]});
        }
        csv.finish();
        std::istringstream in(out.str());
        std::string line;
        std::getline(in, line);
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            ASSERT_TRUE(std::getline(in, line));
            const double expected[] = {c.values[k], c.values[k == 0 ? 0 : k - 1]};
            std::string want = std::to_string(k);
            for (double v : expected) {
                char text[32];
                want += ',';
                want.append(text, std::to_chars(text, text + sizeof text, v).ptr);
            }
            ASSERT_EQ(line, want) << "row " << k;
        }
    }
}

// A block that stops without its end values leaves its last ones; a run that
// never stepped still has its start row.
TEST(OutputsCsv, FinishWritesWhatIsHeld) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "a", {1}, 1, 0, 5));
    csv.begin(block(1, "b", {1}, 1, 0, 5));
    feed(csv, 0, M::Start, -1, 0, {1});
    feed(csv, 1, M::Start, -1, 0, {2});
    feed(csv, 0, M::Step, 0, 0, {3});
    feed(csv, 1, M::Step, 0, 0, {4});
    feed(csv, 0, M::Step, 1, 1, {5}); // then block 1 fails, block 0 ends
    feed(csv, 0, M::End, 2, 2, {6});
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],a/ch1 [V],b/ch1 [V]\n"
                         "0,1,2\n"
                         "0,3,4\n"
                         "1,5,4\n"
                         "2,6,4\n");
}

// Rows go out while the run goes on: blocks of one rate are not held to the end.
TEST(OutputsCsv, WritesRowsBeforeTheRunEnds) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "a", {1, 2}, 0.001, 0, 100000));
    csv.begin(block(1, "b", {1}, 0.001, 0, 100000));
    for (std::int64_t k = 0; k < 20000; ++k) {
        feed(csv, 0, M::Step, k, double(k) * 0.001, {1.5, 2.5});
        feed(csv, 1, M::Step, k, double(k) * 0.001, {-3.5});
    }
    const std::size_t before = out.str().size();
    EXPECT_GT(before, 0u);
    csv.finish();
    EXPECT_GT(out.str().size(), before);
    std::istringstream in(out.str());
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        ++rows;
    }
    EXPECT_EQ(rows, 20001u);
}

// A stream that takes `room` bytes, then fails.
class FullDisk : public std::streambuf {
  public:
    explicit FullDisk(std::size_t room) : room_(room) {}

  protected:
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return traits_type::not_eof(c);
    }

  private:
    std::size_t room_;
};

TEST(OutputsCsv, AFailedStreamOrALateBlockFailsTheFinish) {
    for (std::size_t room : {std::size_t(0), std::size_t(100000)}) {
        SCOPED_TRACE(room);
        FullDisk disk(room);
        std::ostream out(&disk);
        vh::OutputsCsv csv(out);
        csv.begin(block(0, "a", {1}, 1, 0, 50000));
        for (std::int64_t k = 0; k < 50000; ++k) {
            feed(csv, 0, M::Step, k, double(k), {0.25}); // never throws
        }
        EXPECT_THROW(csv.finish(), std::runtime_error);
    }
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "a", {1}, 1, 0, 2));
    feed(csv, 0, M::Step, 0, 0, {1});
    csv.begin(block(1, "late", {1}, 1, 0, 2));
    EXPECT_THROW(csv.finish(), std::runtime_error);
}

TEST(OutputsCsv, ObserverCallsReachTheWriter) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    vh::BoardOutputObserver observer = csv.observer();
    observer.begin(block(0, "a", {2}, 1, 0, 1));
    const vh::ChannelSample records[] = {{4, false, false}};
    vh::BoardSample s;
    s.channels = records;
    observer.sample(s);
    csv.finish();
    EXPECT_EQ(out.str(), "time [s],a/ch2 [V]\n0,4\n");
}

} // namespace

namespace {

// A moment with no finite time has no place among the rows: the writing fails
// at once instead of writing rows that never catch up with it.
TEST(OutputsCsv, AMomentWithoutAFiniteTimeFailsTheFinish) {
    for (double time : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(time);
        std::ostringstream out;
        vh::OutputsCsv csv(out);
        csv.begin(block(0, "a", {1}, HUGE_VAL, 0, 3));
        csv.begin(block(1, "b", {1}, 1, 0, 3));
        feed(csv, 0, M::Start, -1, 0, {1});
        feed(csv, 1, M::Start, -1, 0, {1});
        for (std::int64_t k = 0; k < 3; ++k) {
            feed(csv, 0, M::Step, k, time, {2});
            feed(csv, 1, M::Step, k, double(k), {2});
        }
        feed(csv, 0, M::End, 3, time, {0});
        feed(csv, 1, M::End, 3, 3, {0});
        try {
            csv.finish();
            ADD_FAILURE() << "finished";
        } catch (const std::runtime_error& e) {
            const std::string shown = std::isnan(time) ? "NaN" : time > 0 ? "Inf" : "-Inf";
            EXPECT_EQ(std::string(e.what()),
                      "outputs not written: block 0's step 0 came at time " + shown);
        }
        EXPECT_LT(out.str().size(), 1000u);
    }
}

// A signal during a long finish: the rows stop, the finish fails.
TEST(OutputsCsv, TheStopFlagEndsTheWriting) {
    volatile std::sig_atomic_t stop = 0;
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.stopOn(&stop);
    csv.begin(block(0, "fast", {1}, 1, 0, 100000));
    for (std::int64_t k = 0; k < 50000; ++k) {
        feed(csv, 0, M::Step, k, double(k), {double(k)});
    }
    const std::size_t before = out.str().size();
    EXPECT_GT(before, 0u);
    stop = 1;
    for (std::int64_t k = 50000; k < 100000; ++k) {
        feed(csv, 0, M::Step, k, double(k), {double(k)});
    }
    EXPECT_THROW(csv.finish(), std::runtime_error);
    EXPECT_EQ(out.str().size(), before);
}

// Memory: a row goes out once a later moment has come, whatever the other
// blocks' rates; only the rows after a block's end moment wait for that end
// (given late here, as after a stop).
TEST(OutputsCsv, RowsGoOutAsTheirMomentsCompleteBesideASlowBlock) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "fast", {1}, 1e-6, 0, 100000));
    csv.begin(block(1, "slow", {1}, 100, 0, 1));
    feed(csv, 1, M::Start, -1, 0, {0});
    feed(csv, 0, M::Start, -1, 0, {0});
    feed(csv, 1, M::Step, 0, 0, {7});
    std::size_t most = 0;
    for (std::int64_t k = 0; k < 100000; ++k) {
        feed(csv, 0, M::Step, k, double(k) * 1e-6, {double(k)});
        most = std::max(most, csv.heldMoments());
    }
    EXPECT_LE(most, 3u); // the starts and the moment not yet complete
    feed(csv, 0, M::End, 100000, 0.1, {-1});
    feed(csv, 1, M::End, 1, 100, {-2});
    csv.finish();
    const std::vector<std::string> lines = velqotest::linesOf(out.str());
    ASSERT_EQ(lines.size(), 1 + 1 + 100000 + 2u);
    EXPECT_EQ(lines[1], "0,0,0");
    EXPECT_EQ(lines[2], "0,0,7");
    EXPECT_EQ(lines[3], "0.000001,1,7");
    EXPECT_EQ(lines[lines.size() - 2], "0.1,-1,7");
    EXPECT_EQ(lines.back(), "100,-1,-2");
}

// A block that has made its last step owes its end: when it comes late (as
// after a stop), the rows after that end wait for it, and the rows before it
// do not.
TEST(OutputsCsv, RowsAfterABlocksEndWaitForItsEndValues) {
    std::ostringstream out;
    vh::OutputsCsv csv(out);
    csv.begin(block(0, "short", {1}, 1, 0, 2));
    csv.begin(block(1, "long", {1}, 1, 0.5, 6));
    feed(csv, 0, M::Start, -1, 0, {0});
    feed(csv, 1, M::Start, -1, 0.5, {0});
    feed(csv, 0, M::Step, 0, 0, {1});
    feed(csv, 1, M::Step, 0, 0.5, {10});
    feed(csv, 0, M::Step, 1, 1, {2}); // its last: its end comes at 2 s
    for (std::int64_t k = 1; k < 6; ++k) {
        feed(csv, 1, M::Step, k, 0.5 + double(k), {10 + double(k)});
    }
    EXPECT_EQ(csv.heldMoments(), 4u); // 2.5, 3.5, 4.5 and 5.5 s
    feed(csv, 0, M::End, 2, 2, {-5});
    EXPECT_EQ(csv.heldMoments(), 1u); // the last, not yet complete
    feed(csv, 1, M::End, 6, 6.5, {-6});
    csv.finish();
    const std::vector<std::string> lines = velqotest::linesOf(out.str());
    const std::vector<std::string> want = {"time [s],short/ch1 [V],long/ch1 [V]",
                                           "0,0,",
                                           "0,1,",
                                           "0.5,1,0",
                                           "0.5,1,10",
                                           "1,2,10",
                                           "1.5,2,11",
                                           "2,-5,11",
                                           "2.5,-5,12",
                                           "3.5,-5,13",
                                           "4.5,-5,14",
                                           "5.5,-5,15",
                                           "6.5,-5,-6"};
    EXPECT_EQ(lines, want);
}

// What the writer lost is not shown as a value: the row of the first lost
// moment says so and the block's cells stay empty until its next moment.
TEST(OutputsCsv, LostMomentsAreMarkedAndTheirCellsLeftEmpty) {
    std::ostringstream out;
    vh::OutputsCsv csv(out, true);
    csv.begin(block(0, "a", {1}, 1, 0, 5));
    csv.begin(block(1, "b", {1}, 1, 0, 5));
    feed(csv, 0, M::Step, 0, 0, {1});
    feed(csv, 1, M::Step, 0, 0, {2});
    feed(csv, 0, M::Step, 1, 1, {3});
    vh::BoardSample mark;
    mark.block = 1;
    mark.step = 1;
    mark.time = 1;
    mark.ticks = vh::ticksOf(1.0);
    mark.lost = true;
    csv.sample(mark);
    feed(csv, 0, M::Step, 2, 2, {4});
    feed(csv, 1, M::Step, 3, 3, {5});
    csv.finish();
    const std::vector<std::string> want = {"time [s],wall time [s],a/ch1 [V],b/ch1 [V]", "0,,1,2",
                                           "1,lost,3,", "2,,4,", "3,,4,5"};
    EXPECT_EQ(velqotest::linesOf(out.str()), want);
}

} // namespace
