// The real-time loop's pacing and figures.
#include "platform/engine/realtime_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vh {

namespace {

constexpr std::int64_t kFirstBinEdge = 100; // ns

constexpr std::array<std::int64_t, kLatencyBins> binFloors() {
    std::array<std::int64_t, kLatencyBins> floors{};
    constexpr std::int64_t kSteps[] = {1, 2, 5};
    std::int64_t decade = kFirstBinEdge;
    for (std::size_t bin = 1; bin < kLatencyBins; ++bin) {
        floors[bin] = decade * kSteps[(bin - 1) % 3];
        if ((bin - 1) % 3 == 2) {
            decade *= 10;
        }
    }
    return floors;
}

constexpr std::array<std::int64_t, kLatencyBins> kBinFloors = binFloors();

// A kept call: the block above its time, which is cut at about 18 minutes.
constexpr int kCallBits = 40;
constexpr std::int64_t kCallMost = (std::int64_t{1} << kCallBits) - 1;
constexpr std::size_t kMostKeptBlocks = std::size_t{1} << (62 - kCallBits);

std::size_t binOf(std::int64_t ns) {
    const auto above = std::upper_bound(kBinFloors.begin(), kBinFloors.end(), ns);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(above - kBinFloors.begin(), 1) - 1);
}

// The rank of a nearest-rank percentile: at least the first.
std::int64_t wantedRank(std::int64_t count, double share) {
    return static_cast<std::int64_t>(std::max(1.0, std::ceil(share * static_cast<double>(count))));
}

// Nearest rank over sorted values: the smallest that `share` of them do not exceed.
template <class It> std::int64_t rank(It first, It last, double share) {
    const std::int64_t n = last - first;
    return *(first + std::min(wantedRank(n, share), n) - 1);
}

// Past the kept values: the floor of the bin the rank falls in, which no
// value lies below if it is less than the least of them.
std::int64_t rankOfBins(const std::array<std::int64_t, kLatencyBins>& bins, std::int64_t count,
                        std::int64_t min, std::int64_t max, double share) {
    const std::int64_t wanted = wantedRank(count, share);
    std::int64_t seen = 0;
    for (std::size_t k = 0; k < kLatencyBins; ++k) {
        seen += bins[k];
        if (seen >= wanted) {
            return std::max(kBinFloors[k], min);
        }
    }
    return max;
}

// The count and extremes of a series; the first value is the least and the
// greatest so far whatever it is.
template <class Figures> bool tally(Figures& figures, std::int64_t ns) {
    const bool first = figures.count == 0;
    if (first || ns < figures.min) {
        figures.min = ns;
    }
    const bool worst = first || ns > figures.max;
    if (worst) {
        figures.max = ns;
    }
    ++figures.count;
    return worst;
}

} // namespace

std::int64_t latencyBinFloor(std::size_t bin) {
    return kBinFloors[std::min(bin, kLatencyBins - 1)];
}

RealtimeLoop::RealtimeLoop(LoopClock& clock, const RealtimeSettings& settings,
                           const volatile std::sig_atomic_t* stop)
    : clock_(clock), stop_(stop) {
    report_.settings = settings;
}

void RealtimeLoop::begin(std::size_t blocks, std::int64_t moments) {
    report_.blocks.assign(blocks, BlockCallFigures{});
    report_.skippedAt.reserve(kKeptSkips);
    latencies_.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(moments, 0, kKeptLatencies)));
    const auto calls = static_cast<std::size_t>(
        blocks <= kMostKeptBlocks ? std::clamp<std::int64_t>(moments, 0, kKeptCalls) : 0);
    for (CallSeries* series : {&outputsCalls_, &boardCalls_}) {
        series->kept.reserve(calls);
        series->sums.assign(blocks, 0);
        series->bins.assign(blocks, {});
    }
    started_ = false; // the clock starts when the loop is ready for the first moment
    window_.reset();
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

PaceDecision RealtimeLoop::skip(std::int64_t tick) {
    ++report_.skipped;
    if (report_.skippedAt.size() < kKeptSkips) {
        report_.skippedAt.push_back(tick); // reserved: no allocation
    }
    return {Pace::Skip, -1};
}

// Sleeps to `due`, or to `spin` before it and then polls the clock: the clock
// then, none if the run's stop cut the wait short.
std::optional<std::int64_t> RealtimeLoop::wake(std::int64_t due) {
    std::int64_t now = clock_.now();
    const std::int64_t sleepTo = due - report_.settings.spin;
    while (now < sleepTo && !stopped()) {
        clock_.sleepUntil(sleepTo);
        now = clock_.now();
    }
    while (now < due && !stopped()) {
        now = clock_.now();
    }
    if (stopped()) {
        return std::nullopt;
    }
    return now;
}

// The moment due at `due` runs, its calls starting at `now`.
PaceDecision RealtimeLoop::run(std::int64_t due, std::int64_t now) {
    const std::int64_t late = now - due;
    LatencyFigures& l = report_.latency;
    tally(l, late);
    ++l.bins[binOf(late)];
    latencySum_ += late;
    if (latencies_.size() < latencies_.capacity()) {
        latencies_.push_back(late);
    }
    ++report_.moments;
    return {Pace::Run, now - start_};
}

PaceDecision RealtimeLoop::before(std::int64_t tick, std::optional<std::int64_t> next) {
    if (!started_) {
        start_ = clock_.now();
        started_ = true;
    }
    const std::int64_t due = deadline(tick);
    if (window_) {
        if (next && deadline(*next) < *window_) {
            return skip(tick);
        }
        window_.reset();
        return run(due, clock_.now()); // the newest moment due, late
    }
    const std::optional<std::int64_t> now = wake(due);
    if (!now) {
        return {Pace::Skip, -1}; // the engine sees the stop
    }
    if (next && *now > deadline(*next)) {
        ++report_.overruns;
        if (report_.settings.maxOverruns > 0 && report_.overruns >= report_.settings.maxOverruns) {
            report_.stoppedAt = tick;
            return {Pace::Stop, *now - start_};
        }
        if (!report_.settings.catchUp) {
            window_ = *now;
            return skip(tick);
        }
    }
    return run(due, *now);
}

void RealtimeLoop::timed(std::size_t block, TimedCall call, std::int64_t ns, std::int64_t tick) {
    if (block >= report_.blocks.size()) {
        return;
    }
    const bool outputs = call == TimedCall::Outputs;
    CallFigures& figures = outputs ? report_.blocks[block].outputs : report_.blocks[block].board;
    CallSeries& series = outputs ? outputsCalls_ : boardCalls_;
    const std::int64_t kept = std::clamp<std::int64_t>(ns, 0, kCallMost);
    if (tally(figures, ns)) {
        figures.worstAt = tick;
    }
    series.sums[block] += ns;
    ++series.bins[block][binOf(kept)];
    if (series.kept.size() < series.kept.capacity()) {
        series.kept.push_back(static_cast<std::int64_t>(block) << kCallBits | kept);
    }
}

void RealtimeLoop::finish(CallSeries& series, CallFigures BlockCallFigures::*kind) {
    std::sort(series.kept.begin(), series.kept.end());
    auto from = series.kept.begin();
    for (std::size_t b = 0; b < report_.blocks.size(); ++b) {
        CallFigures& f = report_.blocks[b].*kind;
        const auto to = std::lower_bound(from, series.kept.end(),
                                         static_cast<std::int64_t>(b + 1) << kCallBits);
        if (f.count > 0) {
            f.mean = static_cast<double>(series.sums[b] / f.count);
            f.exact = to - from == f.count;
            f.p99 = f.exact ? rank(from, to, 0.99) & kCallMost
                            : rankOfBins(series.bins[b], f.count, f.min, f.max, 0.99);
        }
        from = to;
    }
}

RealtimeReport RealtimeLoop::report() {
    LatencyFigures& l = report_.latency;
    if (l.count > 0) {
        l.mean = static_cast<double>(latencySum_ / l.count);
        l.exact = static_cast<std::int64_t>(latencies_.size()) == l.count;
        if (l.exact) {
            std::sort(latencies_.begin(), latencies_.end());
            l.p99 = rank(latencies_.begin(), latencies_.end(), 0.99);
            l.p999 = rank(latencies_.begin(), latencies_.end(), 0.999);
        } else {
            l.p99 = rankOfBins(l.bins, l.count, l.min, l.max, 0.99);
            l.p999 = rankOfBins(l.bins, l.count, l.min, l.max, 0.999);
        }
    }
    finish(outputsCalls_, &BlockCallFigures::outputs);
    finish(boardCalls_, &BlockCallFigures::board);
    return report_;
}

} // namespace vh
