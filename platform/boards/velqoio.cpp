// The target's driver function velqoio, answering from a board database.
#include "platform/boards/velqoio.h"

#include "platform/io/display_text.h"
#include "platform/mx/host_array.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace vh {

namespace {

// Boards named in the unknown-board message.
constexpr std::size_t kBoardsListed = 10;

bool textOf(const HostArray* array, std::string* text) {
    if (array == nullptr || array->arrayClass != ArrayClass::Char || array->dims.size() != 2 ||
        array->dims[0] > 1) {
        return false;
    }
    *text = array->text;
    return true;
}

std::string shown(const HostArray* array) {
    if (array == nullptr) {
        return "nothing";
    }
    std::string text = displayText(describe(array));
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

std::string boardList(const BoardDatabase& database) {
    if (database.boards.empty()) {
        return "no boards in " + displayText(database.source);
    }
    std::string list = "boards in " + displayText(database.source) + ": ";
    const std::size_t listed = std::min(database.boards.size(), kBoardsListed);
    for (std::size_t k = 0; k < listed; ++k) {
        list += (k == 0 ? "" : ", ") + displayText(database.boards[k].name);
    }
    if (database.boards.size() > listed) {
        list += " and " + std::to_string(database.boards.size() - listed) + " more";
    }
    return list;
}

// A board's capability struct, built once and kept outside the host's books:
// each query hands out a copy, so that it costs a look-up and a copy rather
// than a walk through the database's JSON.
struct Prototype {
    std::vector<std::unique_ptr<HostArray>> nodes;
    const HostArray* root = nullptr;

    // Takes a deep copy of `array`, whose fields point at the copy's own nodes.
    const HostArray* keep(const HostArray* array) {
        auto node = std::make_unique<HostArray>(*array);
        for (HostArray*& field : node->values) {
            if (field != nullptr) {
                field = const_cast<HostArray*>(keep(field));
            }
        }
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }
};

struct DriverState {
    std::shared_ptr<const BoardDatabase> database;
    std::vector<Prototype> prototypes; // per board
    // The first board of each name, as BoardDatabase::find gives it, without
    // a walk through every board at each query.
    std::unordered_map<std::string, std::size_t> byName;
};

std::shared_ptr<const BoardDatabase>& activeSlot() {
    static std::shared_ptr<const BoardDatabase> active;
    return active;
}

} // namespace

InterpreterFunction makeVelqoio(std::shared_ptr<const BoardDatabase> database) {
    auto state = std::make_shared<DriverState>();
    state->database = std::move(database);
    for (const Board& board : state->database->boards) {
        HostArray* built = capabilityStruct(board, state->database->source);
        state->byName.try_emplace(board.name, state->prototypes.size());
        Prototype& prototype = state->prototypes.emplace_back();
        prototype.root = prototype.keep(built);
        destroyHostArray(built);
    }
    return [state](int outputCount, HostArray** outputs, int inputCount, HostArray** inputs) {
        if (inputCount != 2) {
            throw InterpreterError("velqoio: expected 2 arguments, a command and a board name, "
                                   "got " +
                                   std::to_string(inputCount));
        }
        if (outputCount > 1) {
            throw InterpreterError("velqoio: GetIOCaps gives 1 output, " +
                                   std::to_string(outputCount) + " were asked for");
        }
        std::string command;
        if (!textOf(inputs[0], &command)) {
            throw InterpreterError("velqoio: the command must be text, not " + shown(inputs[0]));
        }
        if (command != "GetIOCaps") {
            throw InterpreterError("velqoio: unknown command '" + displayText(command) +
                                   "' (the driver answers GetIOCaps)");
        }
        std::string name;
        if (!textOf(inputs[1], &name)) {
            throw InterpreterError("velqoio: the board name must be text, not " + shown(inputs[1]));
        }
        const BoardDatabase& db = *state->database;
        auto found = state->byName.find(name);
        if (found == state->byName.end()) {
            throw InterpreterError("velqoio: unknown board '" + displayText(name) + "' (" +
                                   boardList(db) + ")");
        }
        if (outputCount >= 1) {
            outputs[0] = copyArray(state->prototypes[found->second].root);
        }
    };
}

void defineVelqoio(const std::string& boardsFile) {
    std::string file = boardsFile;
    if (file.empty()) {
        const char* fromEnvironment = std::getenv("VELQO_BOARDS");
        file = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    std::shared_ptr<const BoardDatabase> database;
    if (file.empty()) {
        // The built-in database lives as long as the program: share it unowned.
        database =
            std::shared_ptr<const BoardDatabase>(std::shared_ptr<void>(), &defaultBoardDatabase());
    } else {
        database = std::make_shared<const BoardDatabase>(loadBoardDatabase(file));
    }
    defineVelqoio(std::move(database));
}

void defineVelqoio(std::shared_ptr<const BoardDatabase> database) {
    interpreter().define("velqoio", makeVelqoio(database));
    activeSlot() = std::move(database);
}

std::shared_ptr<const BoardDatabase> activeBoardDatabase() {
    return activeSlot();
}

} // namespace vh
