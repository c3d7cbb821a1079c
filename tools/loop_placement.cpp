// Priority and processor of the real-time loop's thread, POSIX or Windows.
#include "tools/loop_placement.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace vt {

namespace {

#if !defined(_WIN32)
// Stack the loop may use, touched now so that no step faults it in.
constexpr std::size_t kStackTouched = 256 * 1024;

__attribute__((noinline)) void touchStack() {
    unsigned char stack[kStackTouched];
    volatile unsigned char* const touched = stack;
    for (std::size_t k = 0; k < kStackTouched; k += 4096) {
        touched[k] = 0;
    }
}

std::string refused(const std::string& what, int error) {
    return what + " refused: " + std::strerror(error) + "; the run goes on without it";
}

#if defined(__linux__)
// The processors' power management holds its deepest idle states back while
// the file stays open with 0 written to it.
PlacementHold keepProcessorsAwake(std::vector<std::string>& notes) {
    const int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t none = 0;
    if (fd < 0 || write(fd, &none, sizeof none) != static_cast<ssize_t>(sizeof none)) {
        notes.push_back(refused("no deep idle states (/dev/cpu_dma_latency)", errno));
        if (fd >= 0) {
            close(fd);
        }
        return PlacementHold();
    }
    return PlacementHold(fd);
}
#endif

void placePriority(int priority, std::vector<std::string>& notes) {
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        notes.push_back(refused("locking the memory (mlockall)", errno));
    }
    touchStack();
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0) {
        notes.push_back(refused("SCHED_FIFO priority " + std::to_string(priority), error));
    }
}

void placeCpu(int cpu, std::vector<std::string>& notes) {
#if defined(__linux__)
    if (cpu >= CPU_SETSIZE) {
        notes.push_back(refused("CPU " + std::to_string(cpu), EINVAL));
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    if (error != 0) {
        notes.push_back(refused("CPU " + std::to_string(cpu), error));
    }
#else
    notes.push_back("CPU " + std::to_string(cpu) +
                    ": pinning a thread is not offered on this system; the run goes on without it");
#endif
}
#else
void placePriority(int, std::vector<std::string>& notes) {
    // No levels as SCHED_FIFO has: the highest thread priority for any.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        notes.push_back("THREAD_PRIORITY_TIME_CRITICAL refused (error " +
                        std::to_string(GetLastError()) + "); the run goes on without it");
    }
    if (timeBeginPeriod(1) != TIMERR_NOERROR) {
        notes.push_back("a 1 ms timer period refused; the run goes on without it");
    }
}

void placeCpu(int cpu, std::vector<std::string>& notes) {
    const int bits = static_cast<int>(8 * sizeof(DWORD_PTR));
    if (cpu >= bits || SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) == 0) {
        notes.push_back("CPU " + std::to_string(cpu) + " refused; the run goes on without it");
    }
}
#endif

} // namespace

PlacementHold::~PlacementHold() {
#if !defined(_WIN32)
    if (fd_ >= 0) {
        close(fd_);
    }
#endif
}

PlacementHold& PlacementHold::operator=(PlacementHold&& other) noexcept {
    if (this != &other) {
        PlacementHold gone(std::move(*this));
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PlacementHold placeLoop(const LoopPlacement& placement, std::vector<std::string>& notes) {
    PlacementHold hold;
#if defined(__linux__)
    // An ordinary thread's sleeps end up to 50 us late by default, to save
    // wake-ups; the loop wants its deadlines. Best effort: nothing to say.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (placement.priority) {
        hold = keepProcessorsAwake(notes);
    }
#endif
    if (placement.priority) {
        placePriority(*placement.priority, notes);
    }
    if (placement.cpu) {
        placeCpu(*placement.cpu, notes);
    }
    return hold;
}

} // namespace vt
