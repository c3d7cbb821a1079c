// The simulated board: run-time parameters in, voltages out.
#include "platform/boards/simulated_board.h"

#include "host/block_params.h"
#include "platform/io/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vh {

namespace {

std::int64_t entriesOf(const RuntimeParamRecord& entry) {
    if (entry.dims == nullptr || entry.numDims <= 0) {
        return 0;
    }
    std::int64_t count = 1;
    for (std::int32_t d = 0; d < entry.numDims; ++d) {
        count *= entry.dims[d] > 0 ? entry.dims[d] : 0;
    }
    return count;
}

// The parameter the block registered at run-time index `k`, under the name the
// list gives it and of `dataType`; null for any other.
const RuntimeParamRecord* entryOf(std::span<RuntimeParamRecord* const> table,
                                  block_params::RuntimeIndex k, std::int32_t dataType) {
    const auto at = static_cast<std::size_t>(k);
    const RuntimeParamRecord* entry = at < table.size() ? table[at] : nullptr;
    if (entry == nullptr || entry->dataType != dataType || entry->name == nullptr ||
        std::strcmp(entry->name, block_params::kRuntimeNames[at]) != 0) {
        return nullptr;
    }
    return entriesOf(*entry) > 0 && entry->data == nullptr ? nullptr : entry;
}

template <typename T> std::vector<T> valuesOf(const RuntimeParamRecord& entry) {
    const T* data = static_cast<const T*>(entry.data);
    return std::vector<T>(data, data + entriesOf(entry));
}

} // namespace

bool readBoardParams(std::span<RuntimeParamRecord* const> table, BoardParams& params) {
    using namespace block_params;
    const RuntimeParamRecord* channels = entryOf(table, kRuntimeChannels, kHostDataTypeInt32);
    const RuntimeParamRecord* mode = entryOf(table, kRuntimeRangeMode, kHostDataTypeInt32);
    const RuntimeParamRecord* range = entryOf(table, kRuntimeVoltRange, kHostDataTypeInt32);
    const RuntimeParamRecord* initial = entryOf(table, kRuntimeInitialValue, kHostDataTypeReal);
    const RuntimeParamRecord* final = entryOf(table, kRuntimeFinalValue, kHostDataTypeReal);
    if (channels == nullptr || mode == nullptr || range == nullptr || initial == nullptr ||
        final == nullptr || mode->data == nullptr || range->data == nullptr) {
        return false;
    }
    params.channels = valuesOf<std::int32_t>(*channels);
    params.signalMode = *static_cast<const std::int32_t*>(mode->data);
    params.range = *static_cast<const std::int32_t*>(range->data);
    params.initial = valuesOf<double>(*initial);
    params.final = valuesOf<double>(*final);
    return true;
}

namespace {

// Limited to the range, then to the nearest code. As a converter's codes do,
// 2^bits codes a step of (max - min) / 2^bits apart start at min, so that the
// middle of a range (0 V of -10 to 10 V) is a code and max lies one step
// above the top code.
inline double putWithin(const SimulatedBoard::Limits& l, double asked, bool& clipped) {
    clipped = !(asked >= l.min && asked <= l.max);
    const double value = clipped ? (asked > l.max ? l.max : l.min) : asked;
    if (l.codes == 0) {
        return value;
    }
    // Not negative, at most 2^52: the conversion is the floor, without a call.
    const double code =
        static_cast<double>(static_cast<std::int64_t>((value - l.min) * l.perVolt + 0.5));
    return l.min + (code > l.codes ? l.codes : code) * l.perCode;
}

} // namespace

SimulatedBoard::SimulatedBoard(BoardEntry entry) : cold_(std::make_unique<Cold>()) {
    cold_->entry = std::move(entry);
}

bool SimulatedBoard::configure(const BoardParams& params) {
    const BoardEntry& entry = cold_->entry;
    if (params.range < 0 || static_cast<std::size_t>(params.range) >= entry.ranges.size()) {
        return false;
    }
    BoardParams& now = cold_->params;
    now = params;
    steadyZero_ = false; // the range may have changed
    const VoltageRange range = entry.ranges[static_cast<std::size_t>(now.range)];
    limits_ = Limits{range.min, range.max, 0, 0, 0};
    if (entry.resolution != 0 && range.max > range.min) {
        const double codes = std::ldexp(1.0, entry.resolution);
        limits_.codes = codes - 1;
        limits_.perVolt = codes / (range.max - range.min);
        limits_.perCode = (range.max - range.min) / codes;
    }
    if (!started_) {
        n_ = static_cast<std::uint32_t>(now.channels.size());
        cold_->first.assign(n_, 0.0);
        if (n_ > kInline) {
            cold_->heap.assign(4 * std::size_t{n_}, 0.0);
            cold_->heapClipped = std::make_unique<bool[]>(n_);
        }
        cold_->held = std::make_unique<bool[]>(n_);
        cold_->notFiniteSteps.assign(n_, 0);
        cold_->firstNotFinite.assign(n_, -1);
        cold_->outputs.assign(n_, ChannelSample{});
    }
    // The channel count stays as the block's port: a running block keeps it.
    now.channels.resize(n_, 0);
    return true;
}

std::string SimulatedBoard::modeName() const {
    const std::int32_t mode = cold_->params.signalMode;
    const std::vector<std::string>& names = cold_->entry.modes;
    return mode >= 0 && static_cast<std::size_t>(mode) < names.size()
               ? names[static_cast<std::size_t>(mode)]
               : "";
}

void SimulatedBoard::setAll(const std::vector<double>& values, bool keep) {
    steadyZero_ = false;
    double* volts = store();
    bool* clipped = clippedNow();
    for (std::size_t k = 0; k < n_; ++k) {
        const bool given = values.size() == n_ || values.size() == 1;
        const double value = given ? values[values.size() == 1 ? 0 : k] : 0.0;
        cold_->held[k] = given && !std::isfinite(value);
        if (!given || cold_->held[k]) {
            // Not written: at the start the output's power-on 0 V, at the end as it was.
            volts[k] = keep ? volts[k] : 0.0;
            clipped[k] = false;
            continue;
        }
        volts[k] = putWithin(limits_, value, clipped[k]);
    }
    anyHeld_ = true; // cleared at the next write
}

void SimulatedBoard::start() {
    setAll(cold_->params.initial, false);
    double* s = store();
    for (std::size_t k = 0; k < n_; ++k) {
        const double v = s[k];
        s[n_ + k] = v;
        s[2 * n_ + k] = v;
        s[3 * n_ + k] = 0;
        cold_->first[k] = v;
    }
    started_ = true;
}

void SimulatedBoard::write(const double* values) {
    // Every step of every block comes here: one pass over one buffer.
    const Limits l = limits_;
    const std::size_t n = n_;
    double* volts = store();
    double* min = volts + n;
    double* max = min + n;
    double* clippedSteps = max + n;
    bool* clipped = clippedNow();
    const std::int64_t step = stepsWritten_++;
    if (anyHeld_) {
        std::fill_n(cold_->held.get(), n, false);
        anyHeld_ = false;
    }
    if (values == nullptr && steadyZero_) {
        // 0 V asked for again in the same range: the same output, the same figures.
        if (clipped[0]) {
            for (std::size_t k = 0; k < n; ++k) {
                volts[3 * n + k] += 1;
            }
        }
        return;
    }
    steadyZero_ = values == nullptr && n > 0;
    bool zeroOut = false;
    const double zero = values == nullptr ? putWithin(l, 0.0, zeroOut) : 0.0; // once for all
    bool noCode = false;
    for (std::size_t k = 0; k < n; ++k) {
        bool out = zeroOut;
        const double v = values == nullptr ? zero : putWithin(l, values[k], out);
        // Only a value outside the range can be without a code: one test per step.
        if (out && values != nullptr && !std::isfinite(values[k])) {
            noCode = true;
            continue;
        }
        volts[k] = v;
        clipped[k] = out;
        min[k] = v < min[k] ? v : min[k];
        max[k] = v > max[k] ? v : max[k];
        clippedSteps[k] += out ? 1 : 0;
    }
    if (noCode) {
        hold(values, n, step);
    }
}

void SimulatedBoard::hold(const double* values, std::size_t n, std::int64_t step) {
    bool* clipped = clippedNow();
    for (std::size_t k = 0; k < n; ++k) {
        if (std::isfinite(values[k])) {
            continue;
        }
        cold_->held[k] = true;
        clipped[k] = false;
        cold_->firstNotFinite[k] = cold_->notFiniteSteps[k] == 0 ? step : cold_->firstNotFinite[k];
        ++cold_->notFiniteSteps[k];
    }
    anyHeld_ = true;
}

void SimulatedBoard::repeat(std::uint64_t times) {
    stepsWritten_ += static_cast<std::int64_t>(times);
    if (!steadyZero_ || !clippedNow()[0]) {
        return; // only the clipped count grows
    }
    double* clippedSteps = store() + 3 * std::size_t{n_};
    for (std::size_t k = 0; k < n_; ++k) {
        clippedSteps[k] += static_cast<double>(times);
    }
}

void SimulatedBoard::finish() {
    setAll(cold_->params.final, true);
    double* s = store();
    for (std::size_t k = 0; k < n_; ++k) {
        s[n_ + k] = std::min(s[n_ + k], s[k]);
        s[2 * n_ + k] = std::max(s[2 * n_ + k], s[k]);
    }
}

const ChannelSample* SimulatedBoard::outputs() {
    const double* volts = store();
    const bool* clipped = clippedNow();
    ChannelSample* out = cold_->outputs.data();
    for (std::size_t k = 0; k < n_; ++k) {
        out[k] = ChannelSample{volts[k], clipped[k], cold_->held[k]};
    }
    return out;
}

std::vector<ChannelFigures> SimulatedBoard::figures() const {
    std::vector<ChannelFigures> out(n_);
    const double* s = volts();
    for (std::size_t k = 0; k < n_; ++k) {
        out[k].first = cold_->first[k];
        out[k].last = s[k];
        out[k].min = s[n_ + k];
        out[k].max = s[2 * n_ + k];
        out[k].clippedSteps = static_cast<std::int64_t>(s[3 * n_ + k]);
        out[k].notFiniteSteps = cold_->notFiniteSteps[k];
        out[k].firstNotFinite = cold_->firstNotFinite[k];
    }
    return out;
}

} // namespace vh
