// The options every command takes, and the settings they give.
#include "tools/common_options.h"

#include "platform/boards/velqoio.h"
#include "tools/module_location.h"
#include "tools/option_checks.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>

namespace vt {

namespace {

// Registers the options shared by the commands and turns their parsed text, with the
// environment's, into a CommandSettings. The add functions bind options to the strings of a
// CommonOptions, which must outlive the parse. After it, settingsFrom reads those strings, settles
// the input limit, then loads the board database under that limit. Bad values and unusable files
// end in a Failure.
constexpr const char* kBoardsHelp =
    "board database (JSON) that velqoio answers from; default: the file named by VELQO_BOARDS, "
    "else an installation's share/velqoao/boards.json, else the built-in one";

// Loads the board database velqoio answers from: --boards, else the file
// named by VELQO_BOARDS, else an installation's own (share/velqoao/boards.json
// beside the installed program), else the built-in one.
void loadBoards(CommandSettings& settings, const std::string& option) {
    std::string file = option;
    if (file.empty()) {
        // A variable set to nothing counts as unset, so the search goes on.
        const char* fromEnvironment = std::getenv("VELQO_BOARDS");
        file = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (file.empty()) {
        file = installedBoards();
    }
    if (file.empty()) {
        // settings.boardsFile stays "" here, which marks the built-in database.
        vh::defineVelqoio("");
        settings.boards = vh::activeBoardDatabase();
        return;
    }
    const std::string text =
        readInput(settings, file, shown(file) + ": cannot read the board database");
    try {
        // Messages name the file as it is shown.
        auto database =
            std::make_shared<const vh::BoardDatabase>(vh::parseBoardDatabase(text, shown(file)));
        // Reached only once the text has parsed: a malformed file throws before velqoio is defined
        // from it.
        vh::defineVelqoio(database);
        settings.boards = database;
        settings.boardsFile = file;
    } catch (const vh::BoardDatabaseError& e) {
        throw Failure{kUsageError, shown(e.what())};
    }
}

// The option's text wins, and VELQO_MAX_INPUT is then not even looked at, so a bad value there
// does no harm.
std::uint64_t maxInputFrom(std::string text) {
    if (text.empty()) {
        const char* fromEnvironment = std::getenv("VELQO_MAX_INPUT");
        text = fromEnvironment != nullptr ? fromEnvironment : "";
        if (!text.empty() && !parseByteSize(text)) {
            throw Failure{kUsageError, "VELQO_MAX_INPUT: expected a number of bytes such as "
                                       "1048576, 512K, 256M or 2G, not \"" +
                                           shown(text) + "\""};
        }
    }
    // The dereference relies on the check made above for the variable, and on byteSize() in
    // addOptions for the option.
    return text.empty() ? kDefaultMaxInput : *parseByteSize(text);
}

void addOptions(CLI::App& app, CommonOptions& options) {
    app.add_option("--boards", options.boardsFile, kBoardsHelp)
        ->type_name("FILE")
        ->check(nonEmpty("a board database file"));
    app.add_option("--module", options.modulePath, "the module to load")
        ->type_name("FILE")
        ->check(nonEmpty("a module file"));
    app.add_option("--max-input-size", options.maxInputText,
                   "refuse input files larger than this (default 256M, or VELQO_MAX_INPUT)")
        ->type_name("BYTES")
        ->check(byteSize());
}

} // namespace

void addCommonOptions(CLI::App& program, CommonOptions& options) {
    // Set before the options are registered, since capture_default_str copies the current value
    // into the help.
    options.modulePath = defaultModule();
    addOptions(program, options);
    program.get_option("--module")->capture_default_str();
}

// Leaves modulePath as it finds it: the default comes from addCommonOptions on the same object.
void addCommonOptionsAfter(CLI::App& command, CommonOptions& options) {
    // Described in full: a command's help is read on its own.
    addOptions(command, options);
}

CommandSettings settingsFrom(const CommonOptions& options) {
    CommandSettings settings;
    settings.modulePath = options.modulePath;
    // Must come before loadBoards, whose readInput gets these settings and their limit.
    settings.maxInput = maxInputFrom(options.maxInputText);
    loadBoards(settings, options.boardsFile);
    return settings;
}

} // namespace vt
