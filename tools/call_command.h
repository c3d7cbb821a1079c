// velqo-host call: the block's command-line form, an initialization call with
// the given right-hand arguments, and the sizes vector it returns.
#ifndef VELQO_TOOLS_CALL_COMMAND_H
#define VELQO_TOOLS_CALL_COMMAND_H

#include "tools/command.h"
#include "tools/common_options.h"

namespace vt {

// Registers `call` and its options on the program; its ARGs are the words
// after them.
RegisteredCommand addCallCommand(CLI::App& program, CommonOptions& common);

} // namespace vt

#endif
