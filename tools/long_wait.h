// A run on the clock whose next moment lies more than a day away, as a scale
// such as --realtime-scale 1e9 makes it: the pacer between the engine and the
// loop notes the first such wait, and the writer thread warns of it once, so
// that the loop's path writes nothing.
#ifndef VELQO_TOOLS_LONG_WAIT_H
#define VELQO_TOOLS_LONG_WAIT_H

#include "platform/engine/moment_pacer.h"
#include "platform/engine/time_base.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vt {

// Seconds on the clock beyond which a wait is worth a warning.
inline constexpr double kLongWaitSeconds = 24 * 60 * 60;

class LongWaitWatch final : public vh::MomentPacer {
  public:
    // Forwards every call to `loop`, whose wall time per model time is `scale`.
    LongWaitWatch(vh::MomentPacer& loop, double scale) : loop_(loop), scale_(scale) {}

    void begin(std::size_t blocks, std::int64_t moments) override { loop_.begin(blocks, moments); }
    vh::PaceDecision before(std::int64_t tick, std::optional<std::int64_t> next) override;
    std::int64_t now() override { return loop_.now(); }
    void timed(std::size_t block, vh::TimedCall call, std::int64_t ns, std::int64_t tick) override {
        loop_.timed(block, call, ns, tick);
    }

    // The warning's line, once, after the loop noted a long wait; else "".
    std::string takeWarning();

  private:
    vh::MomentPacer& loop_;
    const double scale_;
    bool noted_ = false; // the loop's own
    double waitSeconds(std::int64_t gap) const {
        return static_cast<double>(gap) / static_cast<double>(vh::kTicksPerSecond) * scale_;
    }
    // The moment before the wait and the wait in ticks (0: none yet).
    std::atomic<std::int64_t> fromTick_{-1};
    std::atomic<std::int64_t> gap_{0};
    std::atomic<bool> warned_{false};
};

} // namespace vt

#endif
