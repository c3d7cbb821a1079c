// The real-time loop's pacing and figures.
#include "platform/engine/realtime_loop.h"

#include "platform/engine/time_base.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vh {

namespace {

constexpr std::int64_t kFirstBinEdge = 100; // ns

// Nearest rank: the smallest value that `share` of the sorted values do not exceed.
std::int64_t rank(const std::vector<std::int64_t>& sorted, double share) {
    const auto n = static_cast<double>(sorted.size());
    const auto at = static_cast<std::size_t>(std::max(1.0, std::ceil(share * n)) - 1);
    return sorted[std::min(at, sorted.size() - 1)];
}

std::int64_t rankOfBins(const LatencyFigures& figures, double share) {
    const auto wanted = static_cast<std::int64_t>(
        std::max(1.0, std::ceil(share * static_cast<double>(figures.count))));
    std::int64_t seen = 0;
    for (std::size_t k = 0; k < kLatencyBins; ++k) {
        seen += figures.bins[k];
        if (seen >= wanted) {
            return std::max(latencyBinFloor(k), figures.min);
        }
    }
    return figures.max;
}

std::size_t binOf(std::int64_t ns) {
    std::size_t bin = 0;
    while (bin + 1 < kLatencyBins && ns >= latencyBinFloor(bin + 1)) {
        ++bin;
    }
    return bin;
}

void add(CallFigures& figures, long double& sum, std::int64_t ns, std::int64_t tick) {
    if (figures.count == 0 || ns < figures.min) {
        figures.min = ns;
    }
    if (figures.count == 0 || ns > figures.max) {
        figures.max = ns;
        figures.worstAt = tick;
    }
    ++figures.count;
    sum += ns;
}

} // namespace

std::int64_t latencyBinFloor(std::size_t bin) {
    if (bin == 0) {
        return 0;
    }
    static constexpr std::int64_t kSteps[] = {1, 2, 5};
    std::int64_t decade = kFirstBinEdge;
    for (std::size_t k = 0; k < (bin - 1) / 3; ++k) {
        decade *= 10;
    }
    return decade * kSteps[(bin - 1) % 3];
}

RealtimeLoop::RealtimeLoop(LoopClock& clock, const RealtimeSettings& settings,
                           const volatile std::sig_atomic_t* stop)
    : clock_(clock), stop_(stop) {
    report_.settings = settings;
}

void RealtimeLoop::begin(std::size_t blocks, std::int64_t moments) {
    report_.blocks.assign(blocks, BlockCallFigures{});
    callSums_.assign(2 * blocks, 0);
    report_.skippedAt.reserve(kKeptSkips);
    latencies_.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(moments, 0, kKeptLatencies)));
    start_ = clock_.now();
    started_ = true;
}

std::int64_t RealtimeLoop::deadline(std::int64_t tick) const {
    const double scale = report_.settings.scale;
    if (scale == 1) {
        return start_ + tick;
    }
    // Ticks are ns: the scaled model time is the wall time.
    const long double wall = static_cast<long double>(tick) * scale;
    constexpr auto kMost = static_cast<long double>(std::numeric_limits<std::int64_t>::max() / 2);
    return start_ + static_cast<std::int64_t>(std::llround(std::min(wall, kMost)));
}

void RealtimeLoop::skip(std::int64_t tick) {
    ++report_.skipped;
    if (report_.skippedAt.size() < kKeptSkips) {
        report_.skippedAt.push_back(tick); // reserved: no allocation
    }
}

PaceDecision RealtimeLoop::before(std::int64_t tick, std::optional<std::int64_t> next) {
    if (!started_) {
        begin(report_.blocks.size(), 0);
    }
    const std::int64_t due = deadline(tick);
    if (skipUntil_ && due <= *skipUntil_) {
        skip(tick);
        return {Pace::Skip, -1};
    }
    skipUntil_.reset();
    std::int64_t now = clock_.now();
    while (now < due && !stopped()) {
        clock_.sleepUntil(due);
        now = clock_.now();
    }
    const std::int64_t late = now - due;
    LatencyFigures& l = report_.latency;
    if (l.count == 0 || late < l.min) {
        l.min = late;
    }
    l.max = l.count == 0 ? late : std::max(l.max, late);
    ++l.count;
    ++l.bins[binOf(std::max<std::int64_t>(late, 0))];
    latencySum_ += late;
    if (latencies_.size() < latencies_.capacity()) {
        latencies_.push_back(late);
    }
    if (next && now > deadline(*next)) {
        ++report_.overruns;
        if (report_.settings.maxOverruns > 0 && report_.overruns >= report_.settings.maxOverruns) {
            report_.stoppedAt = tick;
            return {Pace::Stop, now - start_};
        }
        if (!report_.settings.catchUp) {
            skipUntil_ = now;
            skip(tick);
            return {Pace::Skip, -1};
        }
    }
    ++report_.moments;
    return {Pace::Run, now - start_};
}

void RealtimeLoop::timed(std::size_t block, TimedCall call, std::int64_t ns, std::int64_t tick) {
    if (block >= report_.blocks.size()) {
        return;
    }
    BlockCallFigures& figures = report_.blocks[block];
    const bool outputs = call == TimedCall::Outputs;
    add(outputs ? figures.outputs : figures.board, callSums_[2 * block + (outputs ? 0 : 1)], ns,
        tick);
}

RealtimeReport RealtimeLoop::report() {
    LatencyFigures& l = report_.latency;
    if (l.count > 0) {
        l.mean = static_cast<double>(latencySum_ / l.count);
        l.exact = static_cast<std::int64_t>(latencies_.size()) == l.count;
        if (l.exact) {
            std::sort(latencies_.begin(), latencies_.end());
            l.p99 = rank(latencies_, 0.99);
            l.p999 = rank(latencies_, 0.999);
        } else {
            l.p99 = rankOfBins(l, 0.99);
            l.p999 = rankOfBins(l, 0.999);
        }
    }
    for (std::size_t b = 0; b < report_.blocks.size(); ++b) {
        CallFigures* both[] = {&report_.blocks[b].outputs, &report_.blocks[b].board};
        for (std::size_t k = 0; k < 2; ++k) {
            if (both[k]->count > 0) {
                both[k]->mean = static_cast<double>(callSums_[2 * b + k] / both[k]->count);
            }
        }
    }
    return report_;
}

} // namespace vh
