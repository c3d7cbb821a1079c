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

// On the calling thread. POSIX: the memory locked (mlockall), the stack
// touched, SCHED_FIFO at the priority, the thread pinned to the CPU.
// Windows: the time-critical thread priority and a 1 ms timer period for
// any priority, the affinity mask for the CPU. Returns one note per refusal.
std::vector<std::string> placeLoop(const LoopPlacement& placement);

} // namespace vt

#endif
