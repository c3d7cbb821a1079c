// Priority and processor of the real-time loop's thread, POSIX or Windows,
// and their giving back.
#include "tools/loop_placement.h"

#include <algorithm>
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
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace vt {

namespace {

const char kGoesOn[] = "; the run goes on without it";

} // namespace

#if defined(_WIN32)

namespace {
constexpr UINT kTimerPeriodMs = 1;
} // namespace

// Given back on the thread that took it, the loop's.
struct PlacementHold::Saved {
    vh::PlacementInForce inForce;
    std::optional<int> priority;       // the thread's before
    std::optional<DWORD_PTR> affinity; // the thread's before
    bool timerPeriod = false;

    ~Saved() {
        if (priority) {
            SetThreadPriority(GetCurrentThread(), *priority);
        }
        if (affinity) {
            SetThreadAffinityMask(GetCurrentThread(), *affinity);
        }
        if (timerPeriod) {
            timeEndPeriod(kTimerPeriodMs);
        }
    }
};

namespace {

void placePriority(int priority, PlacementHold::Saved& saved, std::vector<std::string>& notes) {
    // No levels as SCHED_FIFO has: the highest thread priority for any.
    const int before = GetThreadPriority(GetCurrentThread());
    if (before != THREAD_PRIORITY_ERROR_RETURN &&
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        saved.priority = before;
        saved.inForce.priority = priority;
    } else {
        notes.push_back("THREAD_PRIORITY_TIME_CRITICAL refused (error " +
                        std::to_string(GetLastError()) + ")" + kGoesOn);
    }
    if (timeBeginPeriod(kTimerPeriodMs) == TIMERR_NOERROR) {
        saved.timerPeriod = true;
    } else {
        notes.push_back(std::string("a 1 ms timer period refused") + kGoesOn);
    }
}

void placeCpu(int cpu, PlacementHold::Saved& saved, std::vector<std::string>& notes) {
    const int bits = static_cast<int>(8 * sizeof(DWORD_PTR));
    const DWORD_PTR before =
        cpu < bits ? SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) : 0;
    if (before == 0) {
        notes.push_back("CPU " + std::to_string(cpu) + " refused" + kGoesOn);
        return;
    }
    saved.affinity = before;
    saved.inForce.cpu = cpu;
}

} // namespace

#else

struct PlacementHold::Saved {
    vh::PlacementInForce inForce;
    pthread_t thread = pthread_self();
    std::optional<std::pair<int, sched_param>> scheduling; // the policy before
#if defined(__linux__)
    std::optional<cpu_set_t> affinity;
    std::optional<int> slack; // ns
    int idleFd = -1;
#endif

    ~Saved() {
        if (scheduling) {
            pthread_setschedparam(thread, scheduling->first, &scheduling->second);
        }
#if defined(__linux__)
        if (affinity) {
            pthread_setaffinity_np(thread, sizeof *affinity, &*affinity);
        }
        if (slack) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(*slack), 0UL, 0UL, 0UL);
        }
        if (idleFd >= 0) {
            close(idleFd); // the processors may idle again
        }
#endif
        if (inForce.memoryLocked) {
            munlockall();
        }
    }
};

namespace {

// Stack the loop may use, faulted in now so that no step faults it, and room
// left beyond it for signal frames and the calls after.
constexpr std::size_t kStackTouched = 256 * 1024;
constexpr std::size_t kStackMargin = 32 * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kKiB = 1024;

std::string refused(const std::string& what, int error) {
    return what + " refused: " + std::strerror(error) + kGoesOn;
}

// The bytes the stack may still grow by below this call: what the system
// says of the thread's stack, else half the limit.
std::size_t stackRoom() {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        const int error = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        const volatile char here = 0;
        const auto top = reinterpret_cast<std::uintptr_t>(&here);
        const auto bottom = reinterpret_cast<std::uintptr_t>(low);
        if (error == 0) {
            return top > bottom ? top - bottom : 0;
        }
    }
#endif
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kStackTouched + kStackMargin;
    }
    return static_cast<std::size_t>(limit.rlim_cur / 2);
}

__attribute__((noinline)) void touchStack(std::size_t bytes) {
    auto* const stack = static_cast<volatile unsigned char*>(__builtin_alloca(bytes));
    for (std::size_t k = bytes; k > 0; k -= std::min(k, kPage)) {
        stack[k - 1] = 0; // from the top down, as the stack grows
    }
}

void prefaultStack(std::vector<std::string>& notes) {
    const std::size_t room = stackRoom();
    const std::size_t bytes =
        room > kStackMargin ? std::min(kStackTouched, room - kStackMargin) : 0;
    if (bytes > 0) {
        touchStack(bytes);
    }
    if (bytes < kStackTouched) {
        notes.push_back("the loop's stack faulted in to " + std::to_string(bytes / kKiB) +
                        " KiB, not " + std::to_string(kStackTouched / kKiB) +
                        " KiB: the stack limit (ulimit -s) leaves no more; the run goes on");
    }
}

void placePriority(int priority, PlacementHold::Saved& saved, std::vector<std::string>& notes) {
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        saved.inForce.memoryLocked = true;
    } else {
        notes.push_back(refused("locking the memory (mlockall)", errno));
    }
    prefaultStack(notes);
    int policy = 0;
    sched_param before{};
    int error = pthread_getschedparam(saved.thread, &policy, &before);
    if (error == 0) {
        sched_param param{};
        param.sched_priority = priority;
        error = pthread_setschedparam(saved.thread, SCHED_FIFO, &param);
    }
    if (error != 0) {
        notes.push_back(refused("SCHED_FIFO priority " + std::to_string(priority), error));
        return;
    }
    saved.scheduling.emplace(policy, before);
    saved.inForce.priority = priority;
}

void placeCpu(int cpu, PlacementHold::Saved& saved, std::vector<std::string>& notes) {
#if defined(__linux__)
    if (cpu >= CPU_SETSIZE) {
        notes.push_back(refused("CPU " + std::to_string(cpu), EINVAL));
        return;
    }
    cpu_set_t before;
    int error = pthread_getaffinity_np(saved.thread, sizeof before, &before);
    if (error == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        error = pthread_setaffinity_np(saved.thread, sizeof set, &set);
    }
    if (error != 0) {
        notes.push_back(refused("CPU " + std::to_string(cpu), error));
        return;
    }
    saved.affinity = before;
    saved.inForce.cpu = cpu;
#else
    (void)saved;
    notes.push_back("CPU " + std::to_string(cpu) +
                    ": pinning a thread is not offered on this system" + kGoesOn);
#endif
}

#if defined(__linux__)
// An ordinary thread's sleeps end up to 50 us late by default, to save
// wake-ups; the loop wants its deadlines. Best effort: nothing to say.
void placeTimerSlack(PlacementHold::Saved& saved) {
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    if (slack >= 0 && prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0) {
        saved.slack = slack;
    }
}

// The processors' power management holds its deepest idle states back while
// the file stays open with 0 written to it (as cyclictest asks).
void keepProcessorsAwake(PlacementHold::Saved& saved, std::vector<std::string>& notes) {
    const int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t none = 0;
    if (fd < 0 || write(fd, &none, sizeof none) != static_cast<ssize_t>(sizeof none)) {
        notes.push_back(refused("no deep idle states (/dev/cpu_dma_latency)", errno));
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    saved.idleFd = fd;
}
#endif

} // namespace

#endif

PlacementHold::PlacementHold() = default;
PlacementHold::PlacementHold(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}
PlacementHold::~PlacementHold() = default;
PlacementHold::PlacementHold(PlacementHold&&) noexcept = default;
PlacementHold& PlacementHold::operator=(PlacementHold&&) noexcept = default;

vh::PlacementInForce PlacementHold::inForce() const {
    return saved_ ? saved_->inForce : vh::PlacementInForce{};
}

PlacementHold placeLoop(const LoopPlacement& placement, std::vector<std::string>& notes) {
    auto saved = std::make_unique<PlacementHold::Saved>();
#if defined(__linux__)
    placeTimerSlack(*saved);
    if (placement.priority) {
        keepProcessorsAwake(*saved, notes);
    }
#endif
    if (placement.priority) {
        placePriority(*placement.priority, *saved, notes);
    }
    if (placement.cpu) {
        placeCpu(*placement.cpu, *saved, notes);
    }
    return PlacementHold(std::move(saved));
}

} // namespace vt
