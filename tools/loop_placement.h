// The real-time loop's thread: its scheduling priority and its processor,
// taken for the loop and given back after it. What the system refuses is said
// once, and the run goes on without it.
#ifndef VELQO_TOOLS_LOOP_PLACEMENT_H
#define VELQO_TOOLS_LOOP_PLACEMENT_H

#include "platform/engine/realtime_loop.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt {

struct LoopPlacement {
    std::optional<int> priority; // SCHED_FIFO level, 1 to 99
    std::optional<int> cpu;      // from 0
};

// What placeLoop changed, with what there was before: all given back when
// the hold goes (or another is moved into it), before any file is written.
class PlacementHold {
  public:
    struct Saved; // the system's own state, per system
    PlacementHold();
    explicit PlacementHold(std::unique_ptr<Saved> saved);
    ~PlacementHold();
    PlacementHold(PlacementHold&&) noexcept;
    PlacementHold& operator=(PlacementHold&&) noexcept;

    // What the thread had while held: the report's "real time:" line.
    vh::PlacementInForce inForce() const;

  private:
    std::unique_ptr<Saved> saved_;
};

// On the calling thread, which the hold gives back to. POSIX: the memory
// locked (mlockall), the stack faulted in as far as its limit leaves room,
// SCHED_FIFO at the priority, the thread pinned to the CPU; on Linux the timer
// slack at 1 ns and, with a priority, no deep idle states. Windows: the
// time-critical thread priority and a 1 ms timer period for any priority, the
// affinity mask for the CPU. Adds one note per refusal to `notes`.
PlacementHold placeLoop(const LoopPlacement& placement, std::vector<std::string>& notes);

} // namespace vt

#endif
