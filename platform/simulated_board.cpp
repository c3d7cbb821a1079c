// The simulated board: run-time parameters in, voltages out.
#include "platform/simulated_board.h"

#include "platform/json_reader.h"

#include <algorithm>
#include <cmath>

namespace vh {

namespace {

// The product of the dimensions: 2 by 3 gives 6. Missing dimensions give 0, and a zero or negative
// one counts as 0, so the result is never negative and can serve as a length.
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

// Gives the entry only if it exists and has the expected data type, which is what makes the casts
// in valuesOf and readBoardParams valid.
const RuntimeParamRecord* entryOf(const std::vector<RuntimeParamRecord*>& table, std::size_t k,
                                  std::int32_t dataType) {
    if (k >= table.size() || table[k] == nullptr || table[k]->dataType != dataType) {
        return nullptr;
    }
    // Elements without data are refused, but an entry with no elements may have null data;
    // valuesOf then makes an empty vector of it.
    return entriesOf(*table[k]) > 0 && table[k]->data == nullptr ? nullptr : table[k];
}

template <typename T> std::vector<T> valuesOf(const RuntimeParamRecord& entry) {
    const T* data = static_cast<const T*>(entry.data);
    return std::vector<T>(data, data + entriesOf(entry));
}

} // namespace

// The position in the table decides the meaning, so this order must match the one in which the
// block registers its parameters. All entries are checked before the first assignment: on false,
// params is unchanged.
bool readBoardParams(const std::vector<RuntimeParamRecord*>& table, BoardParams& params) {
    const RuntimeParamRecord* channels = entryOf(table, 0, kHostDataTypeInt32);
    const RuntimeParamRecord* mode = entryOf(table, 1, kHostDataTypeInt32);
    const RuntimeParamRecord* range = entryOf(table, 2, kHostDataTypeInt32);
    const RuntimeParamRecord* initial = entryOf(table, 3, kHostDataTypeReal);
    const RuntimeParamRecord* final = entryOf(table, 4, kHostDataTypeReal);
    // mode and range are read through their pointers below, so they need data even where entryOf
    // accepts an empty entry.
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

BoardEntry boardEntry(const Board& board) {
    BoardEntry entry;
    entry.ranges = board.ranges;
    if (board.extraJson.empty()) {
        return entry;
    }
    Json extra;
    try {
        extra = readJson(board.extraJson);
    } catch (const JsonError&) {
        return entry; // the driver function refuses such an entry before any run
    }
    if (!extra.is_object()) {
        return entry;
    }
    if (const auto bits = extra.find("resolution"); bits != extra.end() && bits->is_number()) {
        const double value = bits->get<double>();
        // Whole numbers from 1 to 52 only, so 12.5 is ignored. Up to 52 bits, each code and the
        // half added for rounding in put are exact in a double.
        if (value >= 1 && value <= 52 && std::trunc(value) == value) {
            entry.resolution = static_cast<int>(value);
        }
    }
    if (const auto modes = extra.find("modes"); modes != extra.end() && modes->is_array()) {
        for (const Json& mode : *modes) {
            // An entry that is no string still takes its place as an empty name, because modeName
            // looks names up by position.
            entry.modes.push_back(mode.is_string() ? mode.get<std::string>() : std::string());
        }
    }
    return entry;
}

// May be called again during a run with changed parameters. The first calls size the per-channel
// state; once start has run, voltages and figures are kept. A range index outside the board's
// ranges is refused before anything is stored.
bool SimulatedBoard::configure(const BoardParams& params) {
    if (params.range < 0 || static_cast<std::size_t>(params.range) >= entry_.ranges.size()) {
        return false;
    }
    params_ = params;
    if (!started_) {
        const std::size_t n = params_.channels.size();
        volts_.assign(n, 0.0);
        // A plain bool array rather than std::vector<bool>, whose elements cannot bind to the
        // bool& that put takes.
        clippedNow_ = std::make_unique<bool[]>(n);
        figures_.assign(n, ChannelFigures{});
    }
    // The channel count stays as the block's port: a running block keeps it.
    params_.channels.resize(volts_.size(), 0);
    return true;
}

std::string SimulatedBoard::modeName() const {
    const auto mode = static_cast<std::size_t>(params_.signalMode);
    return params_.signalMode >= 0 && mode < entry_.modes.size() ? entry_.modes[mode] : "";
}

// Limits the asked voltage to the range and rounds it to the nearest converter code. For -10 to 10
// V at 12 bits, full is 4095; asking 0 V gives 2047.5 + 0.5, so code 2048 and about 0.00244 V.
double SimulatedBoard::put(double asked, bool& clipped) const {
    const VoltageRange limits = range();
    // Written as a negation so that NaN, which fails both comparisons, counts as clipped.
    clipped = !(asked >= limits.min && asked <= limits.max);
    const double value = std::isnan(asked) ? limits.min : std::clamp(asked, limits.min, limits.max);
    // Without a resolution the voltage is left unrounded; the second test keeps an empty range
    // from dividing by zero.
    if (entry_.resolution == 0 || !(limits.max > limits.min)) {
        return value;
    }
    const double full = std::ldexp(1.0, entry_.resolution) - 1;
    const double code = std::floor((value - limits.min) / (limits.max - limits.min) * full + 0.5);
    // The top code returns the limit itself, so rounding in the formula cannot miss it.
    return code >= full ? limits.max : limits.min + code * (limits.max - limits.min) / full;
}

// Takes one value per channel or a single value for all of them; any other count writes nothing,
// and keep decides what the channels then show.
void SimulatedBoard::setAll(const std::vector<double>& values, bool keep) {
    const std::size_t n = volts_.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (values.size() != n && values.size() != 1) {
            // Not written: at the start the output's power-on 0 V, at the end as it was.
            volts_[k] = keep ? volts_[k] : 0.0;
            clippedNow_[k] = false;
            continue;
        }
        volts_[k] = put(values[values.size() == 1 ? 0 : k], clippedNow_[k]);
    }
}

// Seeds the figures from the initial voltages, so minimum and maximum don't start from a 0 V that
// was never put out. Clipping here is not counted as a step.
void SimulatedBoard::start() {
    setAll(params_.initial, false);
    for (std::size_t k = 0; k < volts_.size(); ++k) {
        figures_[k] = ChannelFigures{volts_[k], volts_[k], volts_[k], volts_[k], 0};
    }
    started_ = true;
}

// One simulation step; values must hold an entry for each channel sized by configure.
void SimulatedBoard::write(const double* values) {
    for (std::size_t k = 0; k < volts_.size(); ++k) {
        volts_[k] = put(values[k], clippedNow_[k]);
    }
    record(true);
}

void SimulatedBoard::finish() {
    setAll(params_.final, true);
    // The final voltages enter last, min and max, but false keeps them out of the count of clipped
    // steps.
    record(false);
}

void SimulatedBoard::record(bool step) {
    for (std::size_t k = 0; k < volts_.size(); ++k) {
        ChannelFigures& f = figures_[k];
        const double v = volts_[k];
        f.last = v;
        f.min = std::min(f.min, v);
        f.max = std::max(f.max, v);
        f.clippedSteps += step && clippedNow_[k] ? 1 : 0;
    }
}

} // namespace vh
