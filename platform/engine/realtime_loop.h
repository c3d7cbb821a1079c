// The real-time loop: each moment of a run at its deadline on a clock, the
// lateness of every moment, the cost of every call in the loop, and what
// happens to moments whose deadline has passed.
//
// A wake-up after the next moment's deadline is an overrun. Without catch-up
// the newest moment whose deadline has passed then runs at once, late, and the
// older ones are left out; with it, the late moments run back to back. The
// nth overrun, n the limit, ends the run at the moment it woke for.
#ifndef VELQO_PLATFORM_REALTIME_LOOP_H
#define VELQO_PLATFORM_REALTIME_LOOP_H

#include "platform/engine/moment_pacer.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh {

// The loop's clock: tests drive a fake one.
class LoopClock {
  public:
    virtual ~LoopClock() = default;
    virtual std::int64_t now() = 0; // ns, monotonic
    // Until `deadline` (ns on now()'s scale) or a signal, whichever is first.
    virtual void sleepUntil(std::int64_t deadline) = 0;
};

struct RealtimeSettings {
    double scale = 1;             // wall time per model time: 2 runs twice as slowly
    bool catchUp = false;         // run late moments back to back instead of leaving them out
    std::int64_t maxOverruns = 0; // the overrun that ends the run; 0 for none
    std::int64_t spin = 0;        // ns before each deadline from which the clock is polled; 0 none
};

// Latency bins on a logarithmic scale: [0, 100 ns), then 1, 2 and 5 times each
// power of ten from 100 ns to 1 s, the last bin open.
inline constexpr std::size_t kLatencyBins = 23;
std::int64_t latencyBinFloor(std::size_t bin); // ns

struct LatencyFigures {
    std::int64_t count = 0;
    std::int64_t min = 0, max = 0; // ns
    double mean = 0;
    std::int64_t p99 = 0, p999 = 0;
    bool exact = true; // percentiles from every moment, else from the bins' floors
    std::array<std::int64_t, kLatencyBins> bins{};
};

struct CallFigures {
    std::int64_t count = 0;
    std::int64_t min = 0, max = 0; // ns
    double mean = 0;
    std::int64_t worstAt = 0; // the tick of the moment of the maximum
    std::int64_t p99 = 0;
    bool exact = true; // p99 from every call, else from the latency bins' floors
};

struct BlockCallFigures {
    CallFigures outputs, board;
};

// What the loop's thread had while the loop ran.
struct PlacementInForce {
    std::optional<int> priority; // the real-time priority granted
    std::optional<int> cpu;      // the one processor it ran on
    bool memoryLocked = false;
};

struct RealtimeReport {
    RealtimeSettings settings;
    std::int64_t moments = 0; // moments whose calls were made
    std::int64_t overruns = 0;
    std::int64_t skipped = 0;
    std::vector<std::int64_t> skippedAt;   // the first kKeptSkips skipped moments' ticks
    std::optional<std::int64_t> stoppedAt; // the moment the overrun limit ended the run
    LatencyFigures latency;                // of the moments run: their calls' start - deadline
    std::vector<BlockCallFigures> blocks;  // by the model's block index
    std::int64_t droppedRows = 0;          // samples the writer had no room for
    PlacementInForce placement;
    std::vector<std::string> notes; // what was asked of the system and refused
};

class RealtimeLoop final : public MomentPacer {
  public:
    static constexpr std::size_t kKeptSkips = 64;
    // Latencies kept for exact percentiles, and calls of each kind; beyond,
    // the bins give them.
    static constexpr std::int64_t kKeptLatencies = std::int64_t{1} << 21;
    static constexpr std::int64_t kKeptCalls = std::int64_t{1} << 21;

    // `stop` is the run's own stop flag, the one the engine reads: a sleep
    // that a signal cuts short with the flag set makes no moment, and the
    // engine then ends the run.
    RealtimeLoop(LoopClock& clock, const RealtimeSettings& settings,
                 const volatile std::sig_atomic_t* stop = nullptr);

    void begin(std::size_t blocks, std::int64_t moments) override;
    PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) override;
    std::int64_t now() override { return clock_.now(); }
    void timed(std::size_t block, TimedCall call, std::int64_t ns, std::int64_t tick) override;

    // The figures, the percentiles worked out; once the run is over.
    RealtimeReport report();

  private:
    // Every value of a kind of call, while there is room: the block in the
    // high bits, so that one reservation serves blocks of any step counts.
    struct CallSeries {
        std::vector<std::int64_t> kept;
        std::vector<long double> sums;                            // per block
        std::vector<std::array<std::int64_t, kLatencyBins>> bins; // per block
    };

    std::int64_t deadline(std::int64_t tick) const;
    bool stopped() const { return stop_ != nullptr && *stop_ != 0; }
    std::optional<std::int64_t> wake(std::int64_t due);
    PaceDecision run(std::int64_t due, std::int64_t now);
    PaceDecision skip(std::int64_t tick);
    void finish(CallSeries& series, CallFigures BlockCallFigures::*kind);

    LoopClock& clock_;
    const volatile std::sig_atomic_t* stop_;
    RealtimeReport report_;
    std::int64_t start_ = 0;
    bool started_ = false;
    // After an overrun without catch-up, the wake-up's time: the moments
    // whose next moment was due before it are left out.
    std::optional<std::int64_t> window_;
    std::vector<std::int64_t> latencies_; // reserved in begin()
    long double latencySum_ = 0;
    CallSeries outputsCalls_, boardCalls_;
};

} // namespace vh

#endif
