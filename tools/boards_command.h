// velqo-host boards: what velqoio knows of each board.
#ifndef VELQO_TOOLS_BOARDS_COMMAND_H
#define VELQO_TOOLS_BOARDS_COMMAND_H

namespace vh {
struct BoardDatabase;
}

namespace vt {

// Lists `database` on standard output; returns the exit status.
int runBoards(const vh::BoardDatabase& database);

} // namespace vt

#endif
