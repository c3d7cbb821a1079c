// What velqo-host's commands share: the exit statuses, the failure that ends
// a command with a message, what every command runs with, and the shape in
// which each command file hands its command to main.
#ifndef VELQO_TOOLS_COMMAND_H
#define VELQO_TOOLS_COMMAND_H

#include "tools/input_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vh {
struct BoardDatabase;
}

namespace CLI {
class App;
}

namespace vt {

constexpr int kOk = 0;
constexpr int kModuleError = 1;
constexpr int kUsageError = 2;
constexpr int kMemoryError = 3;
// A run on the clock ended by its overrun limit (--max-overruns).
constexpr int kOverrunLimit = 4;
// A simulate --realtime run whose writer fell behind the loop: samples of the
// outputs were lost (marked in the outputs file).
constexpr int kOutputsLost = 5;
// A closed pipe ends the program quietly, with the status a shell gives a
// program that SIGPIPE ended.
constexpr int kBrokenPipe = 141;

// Reported to the user as "velqo-host: <what>" with the given exit status.
struct Failure {
    int status;
    std::string what;
};

// What the options and the environment gave every command.
struct CommandSettings {
    std::string modulePath;
    // Input files larger than this are refused (--max-input-size, VELQO_MAX_INPUT).
    std::uint64_t maxInput = kDefaultMaxInput;
    // The board database velqoio answers from, and the file it came from (""
    // for the built-in one).
    std::shared_ptr<const vh::BoardDatabase> boards;
    std::string boardsFile;
};

// A command as main drives it: its subcommand, with its options registered,
// and the run that a command line naming it leads to, after the parse.
struct RegisteredCommand {
    CLI::App* app = nullptr;
    std::function<int(const CommandSettings&)> run;
};

// Runs a command that loads the module: the call ending the environment sets
// is checked first, and a module that cannot be loaded is the module's error.
int runModuleCommand(const std::function<int()>& run);

// A name or text from a file or the module, as messages and reports show it.
std::string shown(const std::string& text);

// The whole of an input file; a failure reads "<prefix>: <why>", status 2.
std::string readInput(const CommandSettings& settings, const std::string& file,
                      const std::string& prefix);

} // namespace vt

#endif
