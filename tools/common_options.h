// The options every command takes, before the command's name or after it:
// the board database, the module and the input limit; and the settings they
// give with the environment's.
#ifndef VELQO_TOOLS_COMMON_OPTIONS_H
#define VELQO_TOOLS_COMMON_OPTIONS_H

#include "tools/command.h"

#include <string>

namespace CLI {
class App;
}

namespace vt {

struct CommonOptions {
    std::string boardsFile;
    std::string modulePath;
    std::string maxInputText;
};

// Registers them on the program, described.
void addCommonOptions(CLI::App& program, CommonOptions& options);

// Registers them again on a command, for users who put them after its name.
void addCommonOptionsAfter(CLI::App& command, CommonOptions& options);

// The settings: the input limit from the option or VELQO_MAX_INPUT, and the
// board database loaded (and defined for velqoio). Throws Failure.
CommandSettings settingsFrom(const CommonOptions& options);

} // namespace vt

#endif
