// The real-time loop's ring of samples and its writer thread.
#include "tools/sample_ring.h"

#include <algorithm>
#include <chrono>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#endif

namespace vt {

namespace {

// How long the writer waits when the ring is empty: a 1 kHz loop fills 1,000
// slots a second of 32,768.
constexpr std::chrono::milliseconds kWriterPause{1};
// How often stop() looks at the interruption while the writer finishes.
constexpr std::chrono::milliseconds kStopPoll{10};

// Signals go to the loop's thread, whose sleep they end.
void keepSignalsAway() {
#if !defined(_WIN32)
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
}

} // namespace

SampleRing::SampleRing(const vh::BoardOutputObserver& target, std::size_t slots) : target_(target) {
    std::size_t size = 1;
    while (size < slots) {
        size *= 2;
    }
    mask_ = size - 1;
}

SampleRing::~SampleRing() {
    stopping_.store(true);
    abandoned_.store(true);
    if (writer_.joinable()) {
        writer_.join();
    }
}

vh::BoardOutputObserver SampleRing::observer() {
    vh::BoardOutputObserver observer;
    observer.begin = [this](const vh::BoardOutputBlock& block) {
        width_ = std::max(width_, block.channels.size());
        if (block.block >= channelsOf_.size()) {
            channelsOf_.resize(block.block + 1, 0);
        }
        channelsOf_[block.block] = block.channels.size();
        if (target_.begin) {
            target_.begin(block);
        }
    };
    observer.sample = [this](const vh::BoardSample& sample) {
        if (ready_ && !over_) {
            push(sample);
        } else if (target_.sample) {
            target_.sample(sample);
        }
    };
    observer.change = [this](const vh::BoardChange& change) { changes_.push_back(change); };
    return observer;
}

void SampleRing::prepare() {
    const std::size_t size = mask_ + 1;
    slots_.assign(size, vh::BoardSample{});
    records_.assign(size * std::max<std::size_t>(width_, 1), vh::ChannelSample{});
    lost_.assign(channelsOf_.size(), Lost{});
    ready_ = true;
    prepared_.store(true, std::memory_order_release);
}

std::size_t SampleRing::waiting() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

bool SampleRing::put(const vh::BoardSample& sample) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) > mask_) {
        return false;
    }
    const std::size_t at = tail & mask_;
    vh::BoardSample& slot = slots_[at];
    slot = sample;
    // A block begun after prepare() would not fit: none does, all begin first.
    const std::size_t channels =
        sample.block < channelsOf_.size() ? std::min(channelsOf_[sample.block], width_) : 0;
    vh::ChannelSample* records = records_.data() + at * width_;
    if (sample.channels != nullptr) {
        std::copy_n(sample.channels, channels, records);
        slot.channels = records;
    }
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

vh::BoardSample SampleRing::markOf(std::size_t block) const {
    vh::BoardSample mark = firstLost_;
    mark.block = block;
    mark.lost = true;
    mark.skipped = false;
    mark.wall = -1;
    mark.channels = nullptr;
    return mark;
}

// The marks owed, all at the first lost moment, when the ring has room for
// them and one sample more.
bool SampleRing::markLosses(std::size_t room) {
    if (room <= owed_) {
        return false;
    }
    for (std::size_t block = 0; block < lost_.size(); ++block) {
        if (lost_[block].pending) {
            put(markOf(block));
            lost_[block].pending = false;
        }
    }
    owed_ = 0;
    return true;
}

void SampleRing::push(const vh::BoardSample& sample) {
    const std::size_t room =
        mask_ + 1 - (tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
    if ((owed_ == 0 || markLosses(room)) && put(sample)) {
        return;
    }
    if (owed_ == 0) {
        firstLost_ = sample;
    }
    if (sample.block < lost_.size() && !lost_[sample.block].pending) {
        lost_[sample.block].pending = true;
        ++owed_;
    }
    dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::size_t SampleRing::drain() {
    if (!prepared_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t taken = tail - head;
    for (; head != tail && !abandoned(); ++head) {
        if (target_.sample) {
            target_.sample(slots_[head & mask_]);
        }
        head_.store(head + 1, std::memory_order_release);
    }
    return taken;
}

void SampleRing::startWriter(std::function<void()> idle, std::function<void()> atStart) {
    idle_ = std::move(idle);
    atStart_ = std::move(atStart);
    finished_.store(false);
    writer_ = std::thread([this] {
        keepSignalsAway();
        if (atStart_) {
            atStart_();
        }
        while (!stopping_.load(std::memory_order_acquire) && !abandoned()) {
            const std::size_t taken = drain();
            if (idle_) {
                idle_();
            }
            if (taken == 0) {
                std::this_thread::sleep_for(kWriterPause);
            }
        }
        drain(); // what came before the stop
        finished_.store(true, std::memory_order_release);
    });
}

// The writer takes out what is left, then ends; an interruption while it
// does makes it give up, so that a reader that stopped reading holds no one.
// Then the marks still owed go on from here.
void SampleRing::stopWriter() {
    stopping_.store(true, std::memory_order_release);
    if (writer_.joinable()) {
        while (!finished_.load(std::memory_order_acquire)) {
            if (interrupted()) {
                abandoned_.store(true, std::memory_order_release);
            }
            std::this_thread::sleep_for(kStopPoll);
        }
        writer_.join();
    }
    if (interrupted()) {
        abandoned_.store(true, std::memory_order_release);
    }
    drain();
    for (std::size_t block = 0; block < lost_.size() && owed_ > 0; ++block) {
        if (lost_[block].pending && target_.sample && !abandoned()) {
            target_.sample(markOf(block));
        }
        owed_ -= lost_[block].pending ? 1 : 0;
        lost_[block].pending = false;
    }
}

void SampleRing::endMoments() {
    if (ready_ && !over_) {
        over_ = true;
        stopWriter();
    }
}

void SampleRing::stop() {
    stopWriter();
    if (target_.change) {
        for (const vh::BoardChange& change : changes_) {
            target_.change(change);
        }
    }
    changes_.clear();
}

} // namespace vt
