// velqo-host: runs the velqoao module on the stand-in host, as a user would at
// the interpreter's command line (call), or through a whole simulation of a
// model's blocks (simulate).
//
// Exit status: 0 success, 1 the module reported an error, 2 a usage or input
// error (options, literals, files, output that cannot be written), 3 the module
// broke the host's memory rules, 4 a run on the clock ended by its overrun
// limit, 5 a run on the clock whose writer lost outputs, 128 + N a simulation
// stopped by signal N, 141 standard output closed by its reader.
#include "tools/boards_command.h"
#include "tools/call_command.h"
#include "tools/checked_output.h"
#include "tools/command.h"
#include "tools/common_options.h"
#include "tools/simulate_command.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using vt::Failure;
using vt::kBrokenPipe;
using vt::kOk;
using vt::kUsageError;
using vt::shown;

constexpr const char* kExitStatuses =
    "Exit status: 0 success, 1 the module reported an error, 2 a usage or input "
    "error,\n3 the module broke the host's memory rules, 4 a run on the clock ended "
    "by its\noverrun limit (--max-overruns), 5 a run on the clock whose writer fell "
    "behind\nand lost outputs, 128 + N a simulation stopped by signal N\n"
    "(130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT, 138 and 140 SIGUSR1 and 2,\n"
    "142 SIGALRM, 153 SIGXFSZ), 141 standard output closed by its reader.";

// The first argument that is neither an option nor an option's value: where
// the command was expected.
std::string firstWord(const CLI::App& app, int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.rfind('-', 0) != 0) {
            return argument;
        }
        const CLI::Option* option = app.get_option_no_throw(argument);
        k += option != nullptr && option->get_items_expected_min() > 0 ? 1 : 0;
    }
    return "";
}

// An option given twice is a mistake, not a choice of the last; those before
// and after the command are one option.
void refuseRepeats(const CLI::App& app) {
    std::map<std::string, std::size_t> given;
    std::vector<const CLI::App*> apps = {&app};
    for (const CLI::App* command : app.get_subcommands({})) {
        apps.push_back(command);
    }
    for (const CLI::App* command : apps) {
        for (const CLI::Option* option : command->get_options()) {
            given[option->get_name()] += option->count();
        }
    }
    for (const auto& [name, count] : given) {
        if (count > 1) {
            throw CLI::ArgumentMismatch(name + " given more than once");
        }
    }
}

// "call, boards and simulate": the commands registered, in their order.
std::string commandNames(const CLI::App& app) {
    const std::vector<const CLI::App*> commands = app.get_subcommands({});
    std::string names;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        if (k > 0) {
            names += k + 1 == commands.size() ? " and " : ", ";
        }
        names += commands[k]->get_name();
    }
    return names;
}

// The parse's error as the user reads it; --help and --version print here.
int parseFailure(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    if (e.get_exit_code() == 0) {
        return app.exit(e) == 0 ? kOk : kUsageError;
    }
    const std::string word = firstWord(app, argc, argv);
    if (app.get_subcommands().empty() && !word.empty()) {
        std::cerr << "velqo-host: unknown command \"" << shown(word) << "\": the commands are "
                  << commandNames(app) << " (velqo-host --help)\n";
        return kUsageError;
    }
    std::cerr << "velqo-host: " << shown(e.what()) << " (velqo-host --help lists the options)\n";
    return kUsageError;
}

int runCommands(int argc, char** argv) {
    CLI::App app{"velqo-host: runs the velqoao Analog Output block on the stand-in host"};
    app.footer(kExitStatuses);
    app.set_version_flag("--version", "velqo-host " VELQO_VERSION,
                         "print velqo-host's version and exit");
    app.require_subcommand(1);
    // A path such as /work/model.txt is a path on every platform, never a /option.
    app.allow_windows_style_options(false);
    // Repeats are refused after the parse, with one message for all options.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    vt::CommonOptions common;
    vt::addCommonOptions(app, common);
    const vt::RegisteredCommand commands[] = {
        vt::addCallCommand(app, common),
        vt::addBoardsCommand(app, common),
        vt::addSimulateCommand(app, common),
    };
    try {
        app.parse(argc, argv);
        refuseRepeats(app);
    } catch (const CLI::ParseError& e) {
        return parseFailure(app, e, argc, argv);
    }
    try {
        const vt::CommandSettings settings = vt::settingsFrom(common);
        for (const vt::RegisteredCommand& command : commands) {
            if (command.app->parsed()) {
                return command.run(settings);
            }
        }
        return kUsageError; // the parse requires one command
    } catch (const Failure& failure) {
        std::cerr << "velqo-host: " << failure.what << "\n";
        return failure.status;
    }
}

} // namespace

int main(int argc, char** argv) {
    vt::holdStandardDescriptors();
#if defined(SIGPIPE)
    // A closed pipe shows as EPIPE from the write, which ends the run quietly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    vt::CheckedOutput standardOutput(1);
    std::streambuf* const previous = std::cout.rdbuf(&standardOutput);
    int status = kOk;
    try {
        status = runCommands(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "velqo-host: out of memory\n";
        status = kUsageError;
    }
    std::cout.flush();
    std::cout.rdbuf(previous);
    if (standardOutput.brokenPipe()) {
        return kBrokenPipe;
    }
    if (standardOutput.error() != 0) {
        std::cerr << "velqo-host: cannot write to standard output: "
                  << std::strerror(standardOutput.error()) << "\n";
        // A stopped run keeps its own status.
        return status > 128 ? status : kUsageError;
    }
    return status;
}
