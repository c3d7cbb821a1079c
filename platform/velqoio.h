// The target's driver function velqoio, over a board database.
#ifndef VELQO_PLATFORM_VELQOIO_H
#define VELQO_PLATFORM_VELQOIO_H

#include "platform/interpreter.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh {

// A malformed database; the text names the file and the line.
struct BoardDatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// The driver function over `database`, as defineVelqoio installs it. The
// further capabilities are parsed here, once; each query only builds arrays.
// Throws BoardDatabaseError when a board's extraJson is not a capability value.
InterpreterFunction makeVelqoio(std::shared_ptr<const BoardDatabase> database);

// Defines velqoio in the interpreter over `boardsFile`; when that is empty, over
// the file named by VELQO_BOARDS, else over the built-in database. The file is
// parsed once, here. Throws BoardDatabaseError for a malformed file.
void defineVelqoio(const std::string& boardsFile = "");
// The database the current velqoio answers from.
std::shared_ptr<const BoardDatabase> activeBoardDatabase();

} // namespace vh

#endif
