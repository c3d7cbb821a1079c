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
        if (ready_.load(std::memory_order_relaxed)) {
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
    slots_.assign(size, Slot{});
    volts_.assign(size * width_, 0.0);
    clipped_ = std::make_unique<bool[]>(std::max<std::size_t>(1, size * width_));
    ready_.store(true, std::memory_order_release);
}

void SampleRing::push(const vh::BoardSample& sample) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (tail - head > mask_) {
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    const std::size_t at = tail & mask_;
    Slot& slot = slots_[at];
    slot.sample = sample;
    const std::size_t channels = sample.block < channelsOf_.size() ? channelsOf_[sample.block] : 0;
    double* volts = volts_.data() + at * width_;
    bool* clipped = clipped_.get() + at * width_;
    if (sample.volts != nullptr) {
        std::copy_n(sample.volts, channels, volts);
    }
    if (sample.clipped != nullptr) {
        std::copy_n(sample.clipped, channels, clipped);
    }
    slot.sample.volts = sample.volts != nullptr ? volts : nullptr;
    slot.sample.clipped = sample.clipped != nullptr ? clipped : nullptr;
    tail_.store(tail + 1, std::memory_order_release);
}

std::size_t SampleRing::drain() {
    if (!ready_.load(std::memory_order_acquire)) {
        return 0;
    }
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t taken = tail - head;
    for (; head != tail; ++head) {
        if (target_.sample) {
            target_.sample(slots_[head & mask_].sample);
        }
        head_.store(head + 1, std::memory_order_release);
    }
    return taken;
}

void SampleRing::startWriter(std::function<void()> idle) {
    idle_ = std::move(idle);
    writer_ = std::thread([this] {
        keepSignalsAway();
        while (!stopping_.load(std::memory_order_acquire)) {
            const std::size_t taken = drain();
            if (idle_) {
                idle_();
            }
            if (taken == 0) {
                std::this_thread::sleep_for(kWriterPause);
            }
        }
    });
}

void SampleRing::stop() {
    stopping_.store(true, std::memory_order_release);
    if (writer_.joinable()) {
        writer_.join();
    }
    drain();
    if (target_.change) {
        for (const vh::BoardChange& change : changes_) {
            target_.change(change);
        }
    }
    changes_.clear();
}

} // namespace vt
