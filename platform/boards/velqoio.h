// The target's driver function velqoio, over a board database.
#ifndef VELQO_PLATFORM_VELQOIO_H
#define VELQO_PLATFORM_VELQOIO_H

#include "platform/boards/board_database.h"
#include "platform/mx/interpreter.h"

#include <memory>
#include <string>

namespace vh {

// The driver function over `database`, as defineVelqoio installs it. The
// further capabilities are parsed here, once; each query only builds arrays.
// Throws BoardDatabaseError when a board's extraJson is not a capability value.
InterpreterFunction makeVelqoio(std::shared_ptr<const BoardDatabase> database);

// Defines velqoio in the interpreter over `boardsFile`; when that is empty, over
// the file named by VELQO_BOARDS, else over the built-in database. The file is
// parsed once, here. Throws BoardDatabaseError for a malformed file.
void defineVelqoio(const std::string& boardsFile = "");
// Defines velqoio over `database`, read by the caller, and makes it the one the
// simulated boards take their entries from.
void defineVelqoio(std::shared_ptr<const BoardDatabase> database);
// The database the current velqoio answers from.
std::shared_ptr<const BoardDatabase> activeBoardDatabase();

} // namespace vh

#endif
