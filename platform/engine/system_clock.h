// The system's monotonic clock and its sleep to an absolute deadline, for
// the real-time loop.
#ifndef VELQO_PLATFORM_SYSTEM_CLOCK_H
#define VELQO_PLATFORM_SYSTEM_CLOCK_H

#include "platform/engine/realtime_loop.h"

#include <cstdint>
#include <memory>

namespace vh {

// POSIX: CLOCK_MONOTONIC and clock_nanosleep with TIMER_ABSTIME. Windows: the
// performance counter and a high-resolution waitable timer, set each time
// from the absolute deadline (its due time is relative, so that the system
// clock's steps do not move it).
class SystemClock final : public LoopClock {
  public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    std::int64_t now() override;
    void sleepUntil(std::int64_t deadline) override;

  private:
    struct Timer;
    std::unique_ptr<Timer> timer_; // Windows only
};

} // namespace vh

#endif
