// The writer thread's CPUs, apart from the loop's.
#include "tools/writer_placement.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace vt {

#if defined(__linux__)
namespace {

// Leaves in `set` the calling thread's CPUs less `cpu`: from {0, 1} with cpu 1, {0} remains and
// the result is true.
bool allowedLess(int cpu, cpu_set_t& set) {
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return true; // cannot tell
    }
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        CPU_CLR(cpu, &set);
    }
    return CPU_COUNT(&set) > 0;
}

} // namespace

bool otherCpuThan(int cpu) {
    cpu_set_t set;
    return allowedLess(cpu, set);
}

void keepOffCpu(int cpu) {
    cpu_set_t set;
    // After a failed query allowedLess says true with the set still empty, so the count is what
    // keeps an empty mask from being applied.
    if (allowedLess(cpu, set) && CPU_COUNT(&set) > 0) {
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
}
#elif defined(_WIN32)
namespace {

DWORD_PTR allowedLess(int cpu) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return ~DWORD_PTR{0};
    }
    const int bits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    // The range test guards the shift, undefined for a negative or too large count. Mask 0b1011
    // with cpu 1 gives 0b1001.
    return cpu >= 0 && cpu < bits ? process & ~(DWORD_PTR{1} << cpu) : process;
}

} // namespace

bool otherCpuThan(int cpu) {
    return allowedLess(cpu) != 0;
}

void keepOffCpu(int cpu) {
    const DWORD_PTR mask = allowedLess(cpu);
    // Zero means no other CPU is left, and the thread's affinity stays as it was.
    if (mask != 0) {
        SetThreadAffinityMask(GetCurrentThread(), mask);
    }
}
#else
bool otherCpuThan(int) {
    return true;
}
void keepOffCpu(int) {}
#endif

} // namespace vt
