// What the simulated board takes from a board of the database.
#include "platform/boards/simulated_board.h"

#include "platform/io/json_reader.h"

#include <cmath>

namespace vh {

BoardEntry boardEntry(const Board& board) {
    BoardEntry entry;
    entry.ranges = board.ranges;
    entry.modes = board.modes;
    Json parsed;
    const Json* found = nullptr;
    try {
        found = &furtherCapabilities(board, parsed);
    } catch (const JsonError&) {
        return entry; // the driver function refuses such an entry before any run
    }
    const Json& extra = *found;
    if (!extra.is_object()) {
        return entry;
    }
    if (const auto bits = extra.find("resolution"); bits != extra.end() && bits->is_number()) {
        const double value = bits->get<double>();
        if (value >= 1 && value <= kMaxResolutionBits && std::trunc(value) == value) {
            entry.resolution = static_cast<int>(value);
        }
    }
    return entry;
}

} // namespace vh
