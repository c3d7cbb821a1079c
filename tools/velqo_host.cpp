// velqo-host: runs the velqoao module on the stand-in host, as a user would at
// the interpreter's command line (call), or through a whole simulation of a
// model's blocks (simulate).
//
// Exit status: 0 success, 1 the module reported an error, 2 a usage or input
// error (options, literals, files, output that cannot be written), 3 the module
// broke the host's memory rules, 4 a run on the clock ended by its overrun
// limit, 5 a run on the clock whose writer lost outputs, 128 + N a simulation
// stopped by signal N, 141 standard output closed by its reader.
#include "platform/blockhost/block_host.h"
#include "platform/boards/velqoio.h"
#include "platform/mx/call_ending.h"
#include "platform/mx/interpreter.h"
#include "tools/boards_command.h"
#include "tools/call_command.h"
#include "tools/checked_output.h"
#include "tools/command.h"
#include "tools/input_file.h"
#include "tools/module_location.h"
#include "tools/simulate_command.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

using vt::Failure;
using vt::kBrokenPipe;
using vt::kModuleError;
using vt::kOk;
using vt::kUsageError;
using vt::shown;

// A test's way to run the host out of memory inside a module call:
// VELQO_HOST_TEST_EXHAUST_BOOKS=N makes the Nth entry of the host's books
// during a call fail as memory exhausted.
void exhaustBooksForTest() {
    const char* position = std::getenv("VELQO_HOST_TEST_EXHAUST_BOOKS");
    if (position != nullptr) {
        vh::allocator().setBookExhaustion(std::atoll(position));
    }
}

// Loads the board database velqoio answers from: --boards, else the file
// named by VELQO_BOARDS, else an installation's own (share/velqoao/boards.json
// beside the installed program), else the built-in one.
void loadBoards(vt::CommandSettings& settings, const std::string& option) {
    std::string file = option;
    if (file.empty()) {
        const char* fromEnvironment = std::getenv("VELQO_BOARDS");
        file = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (file.empty()) {
        file = vt::installedBoards();
    }
    if (file.empty()) {
        vh::defineVelqoio("");
        settings.boards = vh::activeBoardDatabase();
        return;
    }
    const std::string text =
        vt::readInput(settings, file, shown(file) + ": cannot read the board database");
    try {
        // Messages name the file as it is shown.
        auto database =
            std::make_shared<const vh::BoardDatabase>(vh::parseBoardDatabase(text, shown(file)));
        vh::defineVelqoio(database);
        settings.boards = database;
        settings.boardsFile = file;
    } catch (const vh::BoardDatabaseError& e) {
        throw Failure{kUsageError, shown(e.what())};
    }
}

// Refuses an empty text: a file named "" is a mistake, not the default.
CLI::Validator nonEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& text) {
            return text.empty() ? std::string("expected ") + what + ", not an empty text"
                                : std::string();
        },
        "FILE");
}

// A whole number from `least` up, as N.
CLI::Validator wholeFrom(std::int64_t least, std::int64_t most, const char* name) {
    return CLI::Validator(
        [least, most](std::string& text) {
            std::int64_t value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
            return error == std::errc() && ptr == end && value >= least && value <= most
                       ? std::string()
                       : "a whole number from " + std::to_string(least) +
                             (most == std::numeric_limits<std::int64_t>::max()
                                  ? std::string(" up")
                                  : " to " + std::to_string(most)) +
                             ", not \"" + text + "\"";
        },
        name);
}

CLI::Validator positiveScale() {
    return CLI::Validator(
        [](std::string& text) {
            double value = 0;
            const char* end = text.data() + text.size();
            auto [ptr, error] = std::from_chars(text.data(), end, value);
            return error == std::errc() && ptr == end && std::isfinite(value) && value > 0
                       ? std::string()
                       : "a number greater than 0, not \"" + text + "\"";
        },
        "S");
}

CLI::Validator byteSize() {
    return CLI::Validator(
        [](std::string& text) {
            return vt::parseByteSize(text) ? std::string()
                                           : "a number of bytes such as 1048576, 512K, 256M or "
                                             "2G, not \"" +
                                                 text + "\"";
        },
        "BYTES");
}

// The first argument that is neither an option nor an option's value: where
// the command was expected.
std::string firstWord(int argc, char** argv) {
    static const char* const withValue[] = {"--boards", "--module", "--max-input-size"};
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.rfind('-', 0) != 0) {
            return argument;
        }
        for (const char* option : withValue) {
            k += argument == option ? 1 : 0;
        }
    }
    return "";
}

int runCommands(int argc, char** argv) {
    CLI::App app{"velqo-host: runs the velqoao Analog Output block on the stand-in host"};
    app.footer("Exit status: 0 success, 1 the module reported an error, 2 a usage or input "
               "error,\n3 the module broke the host's memory rules, 4 a run on the clock ended "
               "by its\noverrun limit (--max-overruns), 5 a run on the clock whose writer fell "
               "behind\nand lost outputs, 128 + N a simulation stopped by signal N\n"
               "(130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT, 138 and 140 SIGUSR1 and 2,\n"
               "142 SIGALRM, 153 SIGXFSZ), 141 standard output closed by its reader.");
    app.set_version_flag("--version", "velqo-host " VELQO_VERSION,
                         "print velqo-host's version and exit");
    app.require_subcommand(1);
    // A path such as /work/model.txt is a path on every platform, never a /option.
    app.allow_windows_style_options(false);
    // Repeats are refused after the parse, with one message for all options.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string boardsFile;
    vt::CommandSettings settings;
    std::string& modulePath = settings.modulePath;
    modulePath = vt::defaultModule();
    std::string maxInputText;
    app.add_option("--boards", boardsFile,
                   "board database (JSON) that velqoio answers from; default: the file named "
                   "by VELQO_BOARDS, else an installation's share/velqoao/boards.json, else the "
                   "built-in one")
        ->type_name("FILE")
        ->check(nonEmpty("a board database file"));
    app.add_option("--module", modulePath, "the module to load")
        ->type_name("FILE")
        ->capture_default_str()
        ->check(nonEmpty("a module file"));
    app.add_option("--max-input-size", maxInputText,
                   "refuse input files larger than this (default 256M, or VELQO_MAX_INPUT)")
        ->type_name("BYTES")
        ->check(byteSize());

    CLI::App* call = app.add_subcommand(
        "call", "the block's command-line form: velqo-host call ARG... (see call --help)");
    call->prefix_command();
    call->footer(
        "Makes an initialization call with ARG... as its right-hand arguments, counted from 1,\n"
        "and prints the sizes vector. Each ARG is an interpreter literal: [], 0.01, -0, NaN,\n"
        "-Inf, 1e3, [1 2 3], [1;2], [1 2; 3 4], 2i, 0+0i, 'PCI-6208' (quote them for the\n"
        "shell). @FILE reads further ARGs from FILE, one literal per line; blank lines and\n"
        "lines starting with % are skipped. Example: call @examples/pci-6208.args");
    CLI::App* boards = app.add_subcommand("boards", "list the boards velqoio knows");

    CLI::App* simulate = app.add_subcommand(
        "simulate", "run a model's blocks through a whole simulation: velqo-host simulate MODEL");
    simulate->footer(
        "Makes one block per [block NAME] section (or JSON block) of MODEL and drives\n"
        "them in the host's order: initialization, sample times (101), work widths (111),\n"
        "parameter check (112), parameter processing (118), start (117), the output steps\n"
        "(104) with the model's parameter changes, code generation (119) and cleanup\n"
        "(107). Prints what each block declared, the outcome of its checks, its run-time\n"
        "parameters, what its simulated board put out and its code-generation settings.\n"
        "Model format: see docs/models.md, examples/*.model and examples/two-boards.json.\n"
        "On a terminal a run longer than a second shows its progress on stderr; Ctrl-C\n"
        "(SIGINT), SIGTERM or another signal that ends a program stops it between steps,\n"
        "cleans up every block and writes no record, outputs or picture (exit status\n"
        "128 + the signal's number, 130 for SIGINT).\n"
        "--realtime runs each moment at its deadline on the clock and reports the wake-up\n"
        "latency, the overruns and each block's call times; late moments are left out\n"
        "unless --catch-up; --max-overruns N ends the run at the Nth (exit status 4).");
    vt::SimulateRequest request;
    simulate->add_option("MODEL", request.modelFile, "the model file (text or JSON, see examples/)")
        ->required();
    simulate
        ->add_option("--steps", request.steps,
                     "output steps of every block, instead of the model's")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::int64_t value = 0;
                const char* end = text.data() + text.size();
                auto [ptr, error] = std::from_chars(text.data(), end, value);
                return error == std::errc() && ptr == end && value >= 0
                           ? std::string()
                           : "a whole number of 0 or more, not \"" + text + "\"";
            },
            "N"))
        ->type_name("N");
    simulate->add_flag("--trace", request.trace,
                       "print every call the host makes as it makes it (to stderr with --json)");
    simulate->add_flag("--json", request.json, "print the report as JSON");
    simulate->add_flag("--sizes", request.sizes, "show each block's whole sizes vector");
    simulate->add_flag("--quiet", request.quiet, "no progress line on a terminal");
    simulate->add_option("--rtw", request.rtwFile, "write the model's code-generation record")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the record"));
    simulate
        ->add_option("--outputs", request.outputsFile,
                     "write what each channel's simulated board puts out, a row per step (CSV)")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the outputs"));
    simulate
        ->add_option("--plot", request.plotFile,
                     "draw the simulated boards' outputs, a panel per block (SVG)")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the picture"));
    simulate->add_flag("--realtime", request.realtime,
                       "run each moment at its deadline on the clock, and measure the loop");
    simulate
        ->add_option("--realtime-scale", request.realtimeScale,
                     "wall time per model time with --realtime: 2 runs twice as slowly")
        ->type_name("S")
        ->check(positiveScale());
    simulate->add_flag("--catch-up", request.catchUp,
                       "with --realtime, run late moments back to back instead of leaving "
                       "them out");
    simulate
        ->add_option("--max-overruns", request.maxOverruns,
                     "with --realtime, end the run at the Nth overrun (exit status 4)")
        ->type_name("N")
        ->check(wholeFrom(1, std::numeric_limits<std::int64_t>::max(), "N"));
    simulate
        ->add_option("--priority", request.priority,
                     "with --realtime, the loop at SCHED_FIFO priority N, its memory locked "
                     "(Windows: the time-critical thread priority for any N)")
        ->type_name("N")
        ->check(wholeFrom(1, 99, "N"));
    simulate->add_option("--cpu", request.cpu, "with --realtime, the loop pinned to CPU K")
        ->type_name("K")
        ->check(wholeFrom(0, 65535, "K"));

    // Users put these after the command as often as before it.
    for (CLI::App* command : {boards, simulate}) {
        command->add_option("--boards", boardsFile, "as above")
            ->type_name("FILE")
            ->check(nonEmpty("a board database file"));
        command->add_option("--module", modulePath, "as above")
            ->type_name("FILE")
            ->check(nonEmpty("a module file"));
        command->add_option("--max-input-size", maxInputText, "as above")
            ->type_name("BYTES")
            ->check(byteSize());
    }

    try {
        app.parse(argc, argv);
        // An option given twice is a mistake, not a choice of the last; those
        // before and after the command are one option.
        std::map<std::string, std::size_t> given;
        for (const CLI::App* command : {&app, boards, simulate}) {
            for (const CLI::Option* option : command->get_options()) {
                given[option->get_name()] += option->count();
            }
        }
        for (const auto& [name, count] : given) {
            if (count > 1) {
                throw CLI::ArgumentMismatch(name + " given more than once");
            }
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e) == 0 ? kOk : kUsageError; // --help, --version
        }
        const std::string word = firstWord(argc, argv);
        if (!*call && !*boards && !*simulate && !word.empty()) {
            std::cerr << "velqo-host: unknown command \"" << shown(word)
                      << "\": the commands are call, boards and simulate (velqo-host --help)\n";
            return kUsageError;
        }
        std::cerr << "velqo-host: " << shown(e.what())
                  << " (velqo-host --help lists the options)\n";
        return kUsageError;
    }

    try {
        if (maxInputText.empty()) {
            const char* fromEnvironment = std::getenv("VELQO_MAX_INPUT");
            maxInputText = fromEnvironment != nullptr ? fromEnvironment : "";
            if (!maxInputText.empty() && !vt::parseByteSize(maxInputText)) {
                throw Failure{kUsageError, "VELQO_MAX_INPUT: expected a number of bytes such as "
                                           "1048576, 512K, 256M or 2G, not \"" +
                                               shown(maxInputText) + "\""};
            }
        }
        if (!maxInputText.empty()) {
            settings.maxInput = *vt::parseByteSize(maxInputText);
        }
        loadBoards(settings, boardsFile);
        if (*boards) {
            return vt::runBoards(*settings.boards);
        }
        try {
            vh::defaultCallEnding(); // VELQO_CALL_ENDING, read by every block host
        } catch (const std::invalid_argument& e) {
            throw Failure{kUsageError, e.what()};
        }
        exhaustBooksForTest();
        try {
            if (*call) {
                return vt::runCall(settings, call->remaining());
            }
            return vt::runSimulate(settings, request);
        } catch (const Failure&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // The module could not be loaded.
            throw Failure{kModuleError, shown(e.what())};
        }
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
