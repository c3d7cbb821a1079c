// velqo-host boards: the board database, one board after another.
#include "tools/boards_command.h"

#include "platform/boards/velqoio.h"
#include "platform/io/json_reader.h"
#include "platform/mx/host_array.h"
#include "tools/command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

namespace vt {

namespace {

// Prints the board database as text and registers the subcommand that does so. addBoardsCommand
// returns the subcommand paired with a callback; when that runs, it hands the settings' database
// to runBoards, which writes one paragraph per board straight to standard output. The helpers only
// build strings and leave the boards unchanged. Names and descriptions go through shown on their
// way out.
std::string rangeText(const vh::VoltageRange& range) {
    return vh::formatReal(range.min) + " to " + vh::formatReal(range.max) + " V";
}

// Works on its own copy, so the caller can still compare the result with the stored name: "A_1/B"
// gives "A 1 B".
std::string displayName(std::string name) {
    for (char& c : name) {
        if (c == '_' || c == '/') {
            c = ' ';
        }
    }
    return name;
}

// Lists `database` on standard output; returns the exit status.
int runBoards(const vh::BoardDatabase& database) {
    const std::size_t count = database.boards.size();
    std::cout << count << (count == 1 ? " board in " : " boards in ") << shown(database.source)
              << ":\n";
    for (const vh::Board& board : database.boards) {
        std::cout << "\n" << shown(board.name);
        if (displayName(board.name) != board.name) {
            std::cout << " (shown in messages as \"" << shown(displayName(board.name)) << "\")";
        }
        std::cout << "\n";
        if (!board.description.empty()) {
            std::cout << "  " << shown(board.description) << "\n";
        }
        if (board.analogOutputs == 0) {
            std::cout << "  analog outputs: none\n";
        } else {
            std::cout << "  analog outputs: " << vh::formatReal(board.analogOutputs) << " channel"
                      << (board.analogOutputs == 1 ? "" : "s") << "\n";
        }
        if (!board.ranges.empty()) {
            std::cout << "  voltage ranges (VoltRange):\n";
            for (std::size_t k = 0; k < board.ranges.size(); ++k) {
                // Numbered from 1, while the vector counts from 0: ranges[0] is listed as 1.
                std::cout << "    " << k + 1 << ": " << rangeText(board.ranges[k]) << "\n";
            }
        }
        vh::Json parsed;
        // The reference may point into `parsed`, so `parsed` has to live as long as `extra` is
        // read.
        const vh::Json& extra = vh::furtherCapabilities(board, parsed);
        if (!extra.is_null()) {
            std::cout << "  further capabilities:";
            const char* separator = " ";
            for (const auto& [key, value] : extra.items()) {
                // Indent -1 keeps a nested value on one line. The replace handler substitutes
                // invalid UTF-8; dump's default would throw in the middle of the list.
                std::cout << separator << shown(key) << " "
                          << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                separator = ", ";
            }
            std::cout << "\n";
        }
    }
    return kOk;
}

} // namespace

RegisteredCommand addBoardsCommand(CLI::App& program, CommonOptions& common) {
    CLI::App* boards = program.add_subcommand("boards", "list the boards velqoio knows");
    // Its own statuses: it loads no module and runs nothing.
    boards->footer("Exit status: 0 success, 2 a usage or input error (a board database that\n"
                   "cannot be read or is not valid), 141 standard output closed by its reader.");
    addCommonOptionsAfter(*boards, common);
    // The database is looked up when the callback runs, not at registration, so settings.boards
    // must be set by then.
    return {boards, [](const CommandSettings& settings) { return runBoards(*settings.boards); }};
}

} // namespace vt
