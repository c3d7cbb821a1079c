// velqo-host boards: what velqoio knows of each board.
#ifndef VELQO_TOOLS_BOARDS_COMMAND_H
#define VELQO_TOOLS_BOARDS_COMMAND_H

#include "tools/command.h"
#include "tools/common_options.h"

namespace vt {

// Registers `boards` and its options on the program.
RegisteredCommand addBoardsCommand(CLI::App& program, CommonOptions& common);

} // namespace vt

#endif
