// The real-time loop's samples to the writers (the outputs file, the
// picture) and its progress to the progress line, off the loop's path: the
// loop copies each sample into a bounded single-producer ring, and a writer
// thread takes them out and hands them on. A full ring drops the sample and
// counts it. The loop never waits for the writer, nor allocates, nor writes.
#ifndef VELQO_TOOLS_SAMPLE_RING_H
#define VELQO_TOOLS_SAMPLE_RING_H

#include "platform/engine/board_output.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vt {

class SampleRing {
  public:
    static constexpr std::size_t kDefaultSlots = std::size_t{1} << 15;

    // Hands what it takes to `target`, which must outlive the ring. `slots`
    // is rounded up to a power of two.
    explicit SampleRing(const vh::BoardOutputObserver& target, std::size_t slots = kDefaultSlots);
    ~SampleRing(); // stops the writer
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // The engine's side. A block's begin and the samples before prepare() go
    // to the target at once; the changes are held until stop(), as they may
    // come while the writer hands samples on.
    vh::BoardOutputObserver observer();

    // The slots, as wide as the widest block begun; before the loop.
    void prepare();
    // The writer thread: takes samples out until stop(), calling `idle` after
    // each pass (and `idle` only, before prepare()).
    void startWriter(std::function<void()> idle);
    // Takes out what is left, ends the writer and hands on the held changes.
    void stop();
    // One pass of the writer on the calling thread; the samples handed on.
    std::size_t drain();

    std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    struct Slot {
        vh::BoardSample sample;
    };
    void push(const vh::BoardSample& sample);

    const vh::BoardOutputObserver& target_;
    std::size_t mask_ = 0;
    std::size_t width_ = 0;               // channels a slot holds
    std::vector<std::size_t> channelsOf_; // by block index, from its begin
    std::vector<Slot> slots_;
    std::vector<double> volts_; // width_ per slot
    std::unique_ptr<bool[]> clipped_;
    std::vector<vh::BoardChange> changes_;
    std::atomic<bool> ready_{false};
    // Producer writes tail_, the writer head_; each reads the other's.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
    std::thread writer_;
    std::function<void()> idle_;
};

} // namespace vt

#endif
