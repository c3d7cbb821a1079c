// The real-time loop's samples to the writers (the outputs file, the
// picture) off the loop's path: the loop copies each sample whole, its
// channels' records with it, into a bounded single-producer ring, and a
// writer thread takes them out and hands them on. The loop never waits for
// the writer, nor allocates, nor writes.
//
// A full ring loses the sample and counts it; the next sample that finds room
// is preceded by one mark per block that lost any (BoardSample::lost, at the
// first lost moment), so that no one downstream takes a block's last value
// handed on for what it held while its samples were lost.
#ifndef VELQO_TOOLS_SAMPLE_RING_H
#define VELQO_TOOLS_SAMPLE_RING_H

#include "platform/engine/board_output.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // The engine's side. A block's begin and the samples before prepare() or
    // after endMoments() go to the target at once; the changes are held until
    // stop(), as they may come while the writer hands samples on.
    vh::BoardOutputObserver observer();
    // The loop is over: the writer takes out what is left and ends, so that
    // it is gone before the engine's boards; the end values that follow go on
    // from the engine's thread.
    void endMoments();

    // The slots, as wide as the widest block begun; before the loop.
    void prepare();
    // The writer thread: takes samples out until stop(), calling `idle` after
    // each pass (and `idle` only, before prepare()). `atStart` runs first on
    // the thread (its placement).
    void startWriter(std::function<void()> idle, std::function<void()> atStart = {});
    // While the engine's thread waits for the writer to finish, a non-zero
    // `*flag` (a signal handler's, read on that thread only) makes the writer
    // give up what it has not handed on: see abandoned().
    void interruptOn(const volatile std::sig_atomic_t* flag) { interrupted_ = flag; }
    // Takes out what is left, ends the writer and hands on the marks still
    // owed and the held changes.
    void stop();
    // One pass of the writer on the calling thread; the samples handed on.
    std::size_t drain();

    // True once stop() saw the interruption: whatever the writer is doing
    // (a write to a reader that stopped reading) is to give up. Any thread.
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    // Samples lost for want of room.
    std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Samples waiting in the ring now; any thread.
    std::size_t waiting() const;

  private:
    struct Lost {
        bool pending = false; // a mark is owed to this block
    };
    void push(const vh::BoardSample& sample);
    bool put(const vh::BoardSample& sample); // false when full
    vh::BoardSample markOf(std::size_t block) const;
    bool markLosses(std::size_t room);
    void stopWriter();
    bool interrupted() const { return interrupted_ != nullptr && *interrupted_ != 0; }

    const vh::BoardOutputObserver& target_;
    std::size_t mask_ = 0;
    std::size_t width_ = 0;               // channels a slot holds
    std::vector<std::size_t> channelsOf_; // by block index, from its begin
    std::vector<vh::BoardSample> slots_;
    std::vector<vh::ChannelSample> records_; // width_ per slot
    std::vector<vh::BoardChange> changes_;
    // The producer's alone: the blocks owed a mark, and the first lost moment.
    std::vector<Lost> lost_;
    std::size_t owed_ = 0;
    vh::BoardSample firstLost_;
    bool ready_ = false; // the producer's: the slots are made
    bool over_ = false;  // the producer's: the moments are over
    // Producer writes tail_, the writer head_; each reads the other's.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic<bool> prepared_{false}; // the writer's view of ready_
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false}; // the writer thread's loop is over
    std::atomic<bool> abandoned_{false};
    std::thread writer_;
    std::function<void()> idle_;
    std::function<void()> atStart_;
    const volatile std::sig_atomic_t* interrupted_ = nullptr;
};

} // namespace vt

#endif
