// The real-time loop's thread: its scheduling priority and its processor.
// What the system refuses is said once, and the run goes on without it.
#ifndef VELQO_TOOLS_LOOP_PLACEMENT_H
#define VELQO_TOOLS_LOOP_PLACEMENT_H

#include <optional>
#include <string>
#include <vector>

namespace vt {

struct LoopPlacement {
    std::optional<int> priority; // SCHED_FIFO level, 1 to 99
    std::optional<int> cpu;      // from 0
};

// What the placement holds while the loop runs: on Linux with a priority,
// the request that keeps the processors out of their deep idle states
// (/dev/cpu_dma_latency at 0 us, as cyclictest asks), given back with it.
class PlacementHold {
  public:
    PlacementHold() = default;
    explicit PlacementHold(int fd) : fd_(fd) {}
    ~PlacementHold();
    PlacementHold(PlacementHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PlacementHold& operator=(PlacementHold&& other) noexcept;
    PlacementHold(const PlacementHold&) = delete;
    PlacementHold& operator=(const PlacementHold&) = delete;

  private:
    int fd_ = -1;
};

// On the calling thread. POSIX: the memory locked (mlockall), the stack
// touched, SCHED_FIFO at the priority, the thread pinned to the CPU; on Linux
// the timer slack at 1 ns and, with a priority, no deep idle states. Windows:
// the time-critical thread priority and a 1 ms timer period for any priority,
// the affinity mask for the CPU. Adds one note per refusal to `notes`.
PlacementHold placeLoop(const LoopPlacement& placement, std::vector<std::string>& notes);

} // namespace vt

#endif
