// A block's error as one line a user can act on: the model file, the line of
// the parameter the message names (the block's section line when it names
// none), the block and its line, and the block's message as it gave it.
#ifndef VELQO_TOOLS_BLOCK_ERRORS_H
#define VELQO_TOOLS_BLOCK_ERRORS_H

#include <string>
#include <vector>

namespace vh {
struct Model;
struct SimulationReport;
} // namespace vh

namespace vt {

// The dialog parameter a message of the block's checks (flags 112 and 117)
// is about, or -1: channels, signal mode, range, initial or final value, the
// board.
int paramOfMessage(const std::string& message);

// One line per block that reported an error, in the model's order, without
// "velqo-host: " in front: `m.model:10: block "AO" (line 4), Channels: ...`.
std::vector<std::string> blockErrorLines(const vh::Model& model,
                                         const vh::SimulationReport& report);

} // namespace vt

#endif
