// The ring under a writer that stalls at random while the loop's side keeps
// pushing: whatever is handed on is whole and in order, every sample is
// handed on or counted lost, and a block whose samples were lost is marked
// before its next one, so that no one downstream shows a stale value.
#include "tools/sample_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlocks = 3;
constexpr std::size_t kChannels[kBlocks] = {1, 4, 9};

// The value a channel of a block holds at a step, so that a torn copy shows.
double valueOf(std::size_t block, std::int64_t step, std::size_t channel) {
    return static_cast<double>(step) * 100 + static_cast<double>(block * 10 + channel);
}

struct Seen {
    std::size_t block;
    std::int64_t step;
    bool lost;
};

void stress(unsigned seed) {
    std::vector<Seen> seen;
    bool whole = true;
    std::mt19937 stalls(seed);
    vh::BoardOutputObserver writer;
    writer.sample = [&](const vh::BoardSample& s) {
        seen.push_back({s.block, s.step, s.lost});
        for (std::size_t c = 0; !s.lost && c < kChannels[s.block]; ++c) {
            const vh::ChannelSample& record = s.channels[c];
            whole = whole && record.volts == valueOf(s.block, s.step, c) &&
                    record.clipped == (s.step % 3 == 0) && record.held == (c == s.block);
        }
        // A stall now and then, of up to a few ms: a reader that does not keep up.
        if (stalls() % 256 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(stalls() % 2000));
        }
    };
    vt::SampleRing ring(writer, 64);
    vh::BoardOutputObserver loop = ring.observer();
    for (std::size_t b = 0; b < kBlocks; ++b) {
        vh::BoardOutputBlock block;
        block.block = b;
        block.channels.assign(kChannels[b], 1);
        loop.begin(block);
    }
    ring.prepare();
    ring.startWriter({});
    std::mt19937 pace(seed + 1);
    constexpr std::int64_t kSteps = 20000;
    std::vector<vh::ChannelSample> records(9);
    for (std::int64_t step = 0; step < kSteps; ++step) {
        const std::size_t b = static_cast<std::size_t>(step) % kBlocks;
        for (std::size_t c = 0; c < kChannels[b]; ++c) {
            records[c] = vh::ChannelSample{valueOf(b, step, c), step % 3 == 0, c == b};
        }
        vh::BoardSample sample;
        sample.block = b;
        sample.step = step;
        sample.ticks = step;
        sample.channels = records.data();
        loop.sample(sample);
        // The loop's own pace: a pause of some microseconds now and then.
        if (pace() % 16 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pace() % 50));
        }
    }
    ring.stop();

    EXPECT_TRUE(whole);
    std::int64_t handed = 0;
    std::vector<std::int64_t> last(kBlocks, -1);
    std::vector<bool> marked(kBlocks, false);
    std::int64_t previous = -1;
    for (const Seen& s : seen) {
        EXPECT_GE(s.step, previous) << "out of order";
        previous = s.step;
        if (s.lost) {
            marked[s.block] = true;
            continue;
        }
        ++handed;
        // The block's step before this one came, or a mark said it was lost.
        EXPECT_TRUE(s.step == last[s.block] + static_cast<std::int64_t>(kBlocks) ||
                    (last[s.block] < 0 && s.step < static_cast<std::int64_t>(kBlocks)) ||
                    marked[s.block])
            << "block " << s.block << " from step " << last[s.block] << " to " << s.step;
        last[s.block] = s.step;
        marked[s.block] = false;
    }
    EXPECT_EQ(handed + ring.dropped(), kSteps);
}

TEST(RingStress, AWriterThatStallsAtRandomNeverHandsOnAStaleOrTornSample) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        stress(seed);
    }
}

} // namespace
