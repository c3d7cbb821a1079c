// The system clock of the real-time loop, POSIX or Windows.
#include "platform/engine/system_clock.h"

#include "platform/engine/time_base.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

namespace vh {

#if defined(_WIN32)

namespace {
// Not in every SDK's headers.
constexpr DWORD kHighResolutionTimer = 0x00000002;
constexpr std::int64_t kTicksPerTimerUnit = 100; // the timer counts 100 ns
} // namespace

struct SystemClock::Timer {
    HANDLE handle = nullptr;
    std::int64_t frequency = 1;
};

SystemClock::SystemClock() : timer_(std::make_unique<Timer>()) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    timer_->frequency = frequency.QuadPart;
    timer_->handle =
        CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_->handle == nullptr) {
        // Older systems: the ordinary timer, as coarse as the system tick.
        timer_->handle = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
}

SystemClock::~SystemClock() {
    if (timer_->handle != nullptr) {
        CloseHandle(timer_->handle);
    }
}

std::int64_t SystemClock::now() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const std::int64_t f = timer_->frequency;
    return count.QuadPart / f * kTicksPerSecond + count.QuadPart % f * kTicksPerSecond / f;
}

void SystemClock::sleepUntil(std::int64_t deadline) {
    const std::int64_t left = deadline - now();
    if (left <= 0) {
        return;
    }
    if (timer_->handle == nullptr) {
        Sleep(static_cast<DWORD>(left / 1'000'000));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -((left + kTicksPerTimerUnit - 1) / kTicksPerTimerUnit); // negative: relative
    if (SetWaitableTimer(timer_->handle, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer_->handle, INFINITE);
    }
}

#else

struct SystemClock::Timer {};

SystemClock::SystemClock() = default;
SystemClock::~SystemClock() = default;

std::int64_t SystemClock::now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * kTicksPerSecond + now.tv_nsec;
}

void SystemClock::sleepUntil(std::int64_t deadline) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / kTicksPerSecond);
    until.tv_nsec = static_cast<long>(deadline % kTicksPerSecond);
    // A signal ends the sleep early: the loop looks at its stop flag.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

#endif

} // namespace vh
