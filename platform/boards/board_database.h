// The board database: the boards velqoio knows and what each can do.
#ifndef VELQO_PLATFORM_BOARD_DATABASE_H
#define VELQO_PLATFORM_BOARD_DATABASE_H

#include "platform/io/json_reader.h"

#include <stdexcept>
#include <string>
#include <vector>

struct HostArray;

namespace vh {

// A malformed database; the text names the file and the line.
struct BoardDatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A board's "resolution": whole bits of its converters, at most this many.
inline constexpr int kMaxResolutionBits = 32;

struct VoltageRange {
    double min = 0; // volts
    double max = 0;
};

struct Board {
    std::string name;                 // as the driver function is asked for it
    std::string description;          // free text shown by `velqo-host boards`
    double analogOutputs = 0;         // AnalogOutputs.Size
    std::vector<VoltageRange> ranges; // AnalogOutputs.Ranges, one row each
    // Further capabilities, kept as the database gives them (JSON text), so the
    // capability struct can carry them; may be empty.
    std::string extraJson;
    std::vector<std::string> modes; // names of signal modes 1, 2, ...; may be empty
    // The same, as read and checked, so that nothing parses the text again;
    // null for none, and for a board made in code, whose extraJson counts.
    Json extra;
};

struct BoardDatabase {
    std::string source; // the file it was read from, for messages
    std::vector<Board> boards;
    const Board* find(const std::string& name) const;
};

// Parses a database text; `source` names it in error messages.
BoardDatabase parseBoardDatabase(const std::string& text, const std::string& source);
BoardDatabase loadBoardDatabase(const std::string& path);
// The database compiled into the build, parsed on first use.
const BoardDatabase& defaultBoardDatabase();

// A board's further capabilities as a value: as read, or, for a board made in
// code, parsed from its extraJson into `parsed` (JsonError when it is not
// JSON). Null for none.
const Json& furtherCapabilities(const Board& board, Json& parsed);

// The board's capability struct, a new host array. Its extraJson is checked
// here too, as a board made in code was never read: throws BoardDatabaseError,
// naming `source`, when it is not a capability value.
HostArray* capabilityStruct(const Board& board, const std::string& source);

} // namespace vh

#endif
