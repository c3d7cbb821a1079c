// The ring between the real-time loop and the writers: what it holds and
// hands on in order, the whole record of every channel; what it loses when
// full, counted and marked; the samples before the loop, which go straight
// through; and the end of the moments, which stops the writer.
#include "tools/sample_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace {

struct Taken {
    std::int64_t step;
    std::size_t block;
    std::vector<double> volts; // empty for a mark of lost samples
    bool clipped;              // the last channel's
    bool held;                 // the first channel's
    bool operator==(const Taken&) const = default;
};

class SampleRingTest : public ::testing::Test {
  protected:
    SampleRingTest() {
        target_.begin = [this](const vh::BoardOutputBlock&) { ++begun_; };
        target_.sample = [this](const vh::BoardSample& s) {
            Taken taken{s.step, s.block, {}, false, false};
            if (s.lost) {
                EXPECT_EQ(s.channels, nullptr);
                taken_.push_back(taken);
                return;
            }
            const std::size_t n = channels_[s.block];
            for (std::size_t c = 0; c < n; ++c) {
                taken.volts.push_back(s.channels[c].volts);
            }
            taken.clipped = s.channels[n - 1].clipped;
            taken.held = s.channels[0].held;
            taken_.push_back(taken);
        };
        target_.change = [this](const vh::BoardChange& c) { changes_.push_back(c.text); };
    }
    void begin(vh::BoardOutputObserver& observer, std::size_t block, std::size_t channels) {
        vh::BoardOutputBlock b;
        b.block = block;
        b.channels.assign(channels, 1);
        observer.begin(b);
    }
    // A sample of `block` whose volts are step + channel / 10; the records
    // are overwritten once handed over, as a board's are at its next step.
    void feed(vh::BoardOutputObserver& observer, std::size_t block, std::int64_t step,
              vh::BoardMoment moment = vh::BoardMoment::Step) {
        std::vector<vh::ChannelSample> records(channels_[block]);
        for (std::size_t c = 0; c < channels_[block]; ++c) {
            records[c].volts = static_cast<double>(step) + static_cast<double>(c) / 10;
        }
        records.back().clipped = step % 2 == 1;
        records.front().held = step % 3 == 2;
        vh::BoardSample s;
        s.block = block;
        s.step = step;
        s.ticks = step;
        s.moment = moment;
        s.channels = records.data();
        observer.sample(s);
        for (vh::ChannelSample& record : records) {
            record = vh::ChannelSample{-99, true, true};
        }
    }
    static Taken expected(std::size_t block, std::int64_t step) {
        std::vector<double> volts;
        for (std::size_t c = 0; c < (block == 0 ? 1u : 3u); ++c) {
            volts.push_back(static_cast<double>(step) + static_cast<double>(c) / 10);
        }
        return {step, block, volts, step % 2 == 1, step % 3 == 2};
    }
    vh::BoardOutputObserver target_;
    std::vector<Taken> taken_;
    std::vector<std::string> changes_;
    int begun_ = 0;
    std::size_t channels_[2] = {1, 3};
};

TEST_F(SampleRingTest, AFullRingLosesCountsAndMarksWhatItHasNoRoomFor) {
    vt::SampleRing ring(target_, 3); // four slots
    vh::BoardOutputObserver observer = ring.observer();
    begin(observer, 0, 1);
    begin(observer, 1, 3);
    EXPECT_EQ(begun_, 2);
    feed(observer, 1, -1, vh::BoardMoment::Start); // before the loop: at once
    ASSERT_EQ(taken_.size(), 1u);
    ring.prepare();
    for (std::int64_t step = 0; step < 7; ++step) {
        feed(observer, step % 2 == 0 ? 0 : 1, step);
    }
    EXPECT_EQ(taken_.size(), 1u); // nothing handed on by the loop's side
    EXPECT_EQ(ring.dropped(), 3); // steps 4, 5 and 6 of blocks 0, 1 and 0
    EXPECT_EQ(ring.drain(), 4u);
    feed(observer, 1, 7); // room again: the marks of both blocks first, at step 4
    feed(observer, 0, 8);
    ring.stop();
    const std::vector<Taken> want = {
        expected(1, -1),          expected(0, 0), expected(1, 1),
        expected(0, 2),           expected(1, 3), {4, 0, {}, false, false},
        {4, 1, {}, false, false}, expected(1, 7), expected(0, 8)};
    EXPECT_EQ(taken_, want);
    EXPECT_EQ(ring.dropped(), 3);
}

TEST_F(SampleRingTest, MarksStillOwedAtTheEndGoOnWhenTheWriterStops) {
    vt::SampleRing ring(target_, 1); // one slot
    vh::BoardOutputObserver observer = ring.observer();
    begin(observer, 0, 1);
    begin(observer, 1, 3);
    ring.prepare();
    feed(observer, 0, 0);
    feed(observer, 1, 1); // lost
    ring.endMoments();
    feed(observer, 1, 2, vh::BoardMoment::End);
    const std::vector<Taken> want = {expected(0, 0), {1, 1, {}, false, false}, expected(1, 2)};
    EXPECT_EQ(taken_, want);
    ring.stop();
    EXPECT_EQ(taken_, want);
}

TEST_F(SampleRingTest, TheWriterThreadHandsOnEverySampleAndTheChangesAfter) {
    vt::SampleRing ring(target_);
    vh::BoardOutputObserver observer = ring.observer();
    begin(observer, 0, 1);
    ring.startWriter({});
    ring.prepare();
    vh::BoardChange change;
    change.text = "VoltRange = 2";
    for (std::int64_t step = 0; step < 1000; ++step) {
        feed(observer, 0, step);
        if (step == 500) {
            observer.change(change);
        }
    }
    ring.stop();
    ASSERT_EQ(taken_.size(), 1000u);
    for (std::int64_t step = 0; step < 1000; ++step) {
        EXPECT_EQ(taken_[static_cast<std::size_t>(step)], expected(0, step));
    }
    EXPECT_EQ(changes_, std::vector<std::string>{"VoltRange = 2"});
    EXPECT_EQ(ring.dropped(), 0);
}

TEST_F(SampleRingTest, TheEndOfTheMomentsStopsTheWriterAndWhatFollowsGoesOnAtOnce) {
    vt::SampleRing ring(target_);
    vh::BoardOutputObserver observer = ring.observer();
    begin(observer, 0, 1);
    ring.startWriter({});
    ring.prepare();
    for (std::int64_t step = 0; step < 300; ++step) {
        feed(observer, 0, step);
    }
    ring.endMoments();
    EXPECT_EQ(taken_.size(), 300u); // the writer took them out before it ended
    feed(observer, 0, 300, vh::BoardMoment::End);
    // Handed on by now, on this thread: the writer is gone.
    ASSERT_EQ(taken_.size(), 301u);
    EXPECT_EQ(taken_.back(), expected(0, 300));
    ring.stop();
    EXPECT_EQ(taken_.size(), 301u);
}

TEST_F(SampleRingTest, AnInterruptionMakesAStalledWriterGiveUp) {
    volatile std::sig_atomic_t interrupted = 0;
    std::atomic<int> handed{0};
    vt::SampleRing* ring = nullptr;
    vh::BoardOutputObserver stalling;
    // A writer stuck as on a reader that stopped reading, until told to give up.
    stalling.sample = [&](const vh::BoardSample&) {
        ++handed;
        while (!ring->abandoned()) {
            std::this_thread::yield();
        }
    };
    vt::SampleRing stalled(stalling);
    ring = &stalled;
    stalled.interruptOn(&interrupted);
    vh::BoardOutputObserver observer = stalled.observer();
    begin(observer, 0, 1);
    stalled.prepare();
    stalled.startWriter({});
    for (std::int64_t step = 0; step < 100; ++step) {
        feed(observer, 0, step);
    }
    while (handed.load() == 0) {
        std::this_thread::yield();
    }
    interrupted = 1; // as the handler on this thread would
    stalled.stop();  // returns: the writer gave up at its first sample
    EXPECT_EQ(handed.load(), 1);
}

} // namespace
