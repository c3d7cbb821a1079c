// velqo-host call: the block's command-line form, an initialization call with
// the given right-hand arguments, and the sizes vector it returns.
#ifndef VELQO_TOOLS_CALL_COMMAND_H
#define VELQO_TOOLS_CALL_COMMAND_H

#include "tools/command.h"

#include <string>
#include <vector>

namespace vt {

// `raw` are interpreter literals, counted from 0; "@FILE" reads more from FILE,
// one per line. Returns the exit status; throws Failure for bad input.
int runCall(const CommandSettings& settings, const std::vector<std::string>& raw);

} // namespace vt

#endif
