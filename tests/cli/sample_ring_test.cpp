// The ring between the real-time loop and the writers: what it holds and
// hands on in order, what it drops and counts when full, and the samples
// before the loop, which go straight through.
#include "tools/sample_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Taken {
    std::int64_t step;
    std::vector<double> volts;
    bool clipped;
    bool operator==(const Taken&) const = default;
};

class SampleRingTest : public ::testing::Test {
  protected:
    SampleRingTest() {
        target_.begin = [this](const vh::BoardOutputBlock&) { ++begun_; };
        target_.sample = [this](const vh::BoardSample& s) {
            taken_.push_back({s.step, std::vector<double>(s.volts, s.volts + channels_[s.block]),
                              s.clipped[channels_[s.block] - 1]});
        };
        target_.change = [this](const vh::BoardChange& c) { changes_.push_back(c.text); };
    }
    void begin(vh::BoardOutputObserver& observer, std::size_t block, std::size_t channels) {
        vh::BoardOutputBlock b;
        b.block = block;
        b.channels.assign(channels, 1);
        observer.begin(b);
    }
    // A sample of `block` whose volts are step + channel / 10.
    void feed(vh::BoardOutputObserver& observer, std::size_t block, std::int64_t step) {
        std::vector<double> volts;
        bool clipped[4] = {false, false, false, step % 2 == 1};
        for (std::size_t c = 0; c < channels_[block]; ++c) {
            volts.push_back(static_cast<double>(step) + static_cast<double>(c) / 10);
        }
        clipped[channels_[block] - 1] = step % 2 == 1;
        vh::BoardSample s;
        s.block = block;
        s.step = step;
        s.volts = volts.data();
        s.clipped = clipped;
        observer.sample(s);
    }
    vh::BoardOutputObserver target_;
    std::vector<Taken> taken_;
    std::vector<std::string> changes_;
    int begun_ = 0;
    std::size_t channels_[2] = {1, 3};
};

TEST_F(SampleRingTest, AFullRingDropsAndCountsWhatItHasNoRoomFor) {
    vt::SampleRing ring(target_, 3); // four slots
    vh::BoardOutputObserver observer = ring.observer();
    begin(observer, 0, 1);
    begin(observer, 1, 3);
    EXPECT_EQ(begun_, 2);
    feed(observer, 1, -1); // before the loop: at once
    ASSERT_EQ(taken_.size(), 1u);
    ring.prepare();
    for (std::int64_t step = 0; step < 6; ++step) {
        feed(observer, step % 2 == 0 ? 0 : 1, step);
    }
    EXPECT_EQ(taken_.size(), 1u); // nothing handed on by the loop's side
    EXPECT_EQ(ring.dropped(), 2);
    EXPECT_EQ(ring.drain(), 4u);
    feed(observer, 1, 6); // room again
    ring.stop();
    const std::vector<Taken> expected = {{-1, {-1, -0.9, -0.8}, false}, {0, {0}, false},
                                         {1, {1, 1.1, 1.2}, true},      {2, {2}, false},
                                         {3, {3, 3.1, 3.2}, true},      {6, {6, 6.1, 6.2}, false}};
    EXPECT_EQ(taken_, expected);
    EXPECT_EQ(ring.dropped(), 2);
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
        EXPECT_EQ(taken_[static_cast<std::size_t>(step)].step, step);
    }
    EXPECT_EQ(changes_, std::vector<std::string>{"VoltRange = 2"});
    EXPECT_EQ(ring.dropped(), 0);
}

} // namespace
