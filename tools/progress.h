// The progress line of a long simulation on a terminal: step, steps, rate and
// time left, rewritten in place on standard error and erased at the end.
#ifndef VELQO_TOOLS_PROGRESS_H
#define VELQO_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

class ProgressLine {
  public:
    // Writes to `fd` when `shown`; nothing during the run's first second, then
    // at most four times a second.
    ProgressLine(int fd, bool shown);
    ~ProgressLine(); // erases the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` of `steps` steps have run. Reads the clock: call it every so many
    // calls, not every step.
    void update(std::int64_t done, std::int64_t steps);
    void erase();

    // On the clock, the time left as the clock and the run's last moment
    // give it; at most four times a second, at least once a second when
    // called as often.
    void updateOnClock(std::int64_t done, std::int64_t steps, double secondsLeft);

    // "step 1,200 of 5,000, 400 steps/s, 9 s left"
    static std::string text(std::int64_t done, std::int64_t steps, double seconds);
    // "step 1,200 of 5,000, 9 s left on the clock"
    static std::string clockText(std::int64_t done, std::int64_t steps, double secondsLeft);

  private:
    using Clock = std::chrono::steady_clock;
    void put(const std::string& text);
    bool due(); // shown, past the first second and the last line's quarter
    int fd_;
    bool shown_;
    Clock::time_point start_;
    Clock::time_point last_;
    std::size_t width_ = 0; // of the line on the screen now; 0 when none is
};

} // namespace vt

#endif
