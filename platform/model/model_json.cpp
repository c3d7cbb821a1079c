// The JSON form of a model: the keys of the text format, one for one, with the
// same checks, so that both give the same model.
#include "platform/io/json_reader.h"
#include "platform/io/trimmed.h"
#include "platform/model/model_checks.h"
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/model/signal.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vh {

namespace {

// Builds a Model from JSON text in two passes: the whole text is parsed into a tree first, then
// the tree is walked and checked block by block. Between the two, the line of each value is stored
// under the value's address, so that later checks can name a line though the tree itself holds
// none. Block names and opened signal files are shared across the blocks of one model, while
// dialog values and changes are collected per block. A mistake ends the reading with a ModelError,
// so no partial model is returned.
int lineAt(const std::string& text, std::size_t offset) {
    int line = 1;
    for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
        line += text[k] == '\n' ? 1 : 0;
    }
    return line;
}

// Serves one read() only: that call moves the model out and leaves the line and name maps filled.
class JsonModelReader {
  public:
    JsonModelReader(const std::string& text, const std::string& file, const InputLimit& limit)
        : text_(text), model_{file, detail::modelNameOf(file), std::nullopt, {}},
          signalFiles_(limit) {}

    Model read() {
        Json root;
        std::vector<int> lines;
        try {
            root = readJson(text_, kJsonMaxDepth, &lines);
        } catch (const JsonError& e) {
            // "line L, column C: why": the line goes before the message.
            std::string why = e.what();
            std::size_t column = why.find("column");
            fail(lineAt(text_, e.offset), column == std::string::npos ? why : why.substr(column));
        }
        std::size_t next = 0;
        // Must run before the first lineOf(), which would otherwise give 0 and drop the line from
        // the messages.
        index(root, lines, next);

        if (!root.is_object()) {
            fail(lineOf(root), "a JSON model is an object: {\"steps\": N, \"blocks\": [...]}");
        }
        const Json* blocks = nullptr;
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (it.key() == "steps") {
                model_.steps = stepCount(it.value(), "steps");
            } else if (it.key() == "blocks") {
                // Only noted here and read after the loop, so that the model's other keys are
                // checked before any block is. The pointer stays good because root is not changed
                // again.
                blocks = &it.value();
            } else {
                unknownKey(it.key(), it.value(), "a model", "steps and blocks");
            }
        }
        if (blocks == nullptr) {
            fail(0, "no block: add \"blocks\": [{\"name\": \"AO1\", \"dialog\": {...}}] with the "
                    "nine dialog parameters");
        }
        if (!blocks->is_array()) {
            fail(lineOf(*blocks), "\"blocks\" is a list: [{\"name\": \"AO1\", \"dialog\": {...}}]");
        }
        if (blocks->empty()) {
            fail(lineOf(*blocks), "no block: the list of blocks is empty");
        }
        for (const Json& block : *blocks) {
            readBlock(block);
        }
        // A member is not moved implicitly on return; without std::move the whole model would be
        // copied.
        return std::move(model_);
    }

  private:
    [[noreturn]] void fail(int line, const std::string& why) const {
        throw ModelError(model_.file, line, why);
    }

    // Each value's line, from the reader's lines in the order of a walk that
    // meets a value before what it holds.
    void index(const Json& value, const std::vector<int>& lines, std::size_t& next) {
        // The address is the key, so the tree must not be copied or altered after this. `next` is
        // shared by the recursion: for [[7], 8] the outer list takes lines[0], the inner one
        // lines[1], 7 takes lines[2] and 8 takes lines[3].
        lines_.emplace(&value, next < lines.size() ? lines[next] : 0);
        ++next;
        if (value.is_structured()) {
            for (const Json& inner : value) {
                index(inner, lines, next);
            }
        }
    }

    int lineOf(const Json& value) const {
        auto it = lines_.find(&value);
        // A value that was not indexed gives 0, which ModelError treats as no line.
        return it == lines_.end() ? 0 : it->second;
    }

    [[noreturn]] void unknownKey(const std::string& key, const Json& value, const char* where,
                                 const char* keys) const {
        fail(lineOf(value), "unknown key \"" + detail::shownText(key) + "\" in " + where +
                                " (its keys are " + keys + ")");
    }

    std::int64_t stepCount(const Json& value, const std::string& what) const {
        // -1 and 2.0 are not unsigned numbers and fail here. The comparison is made unsigned,
        // before the cast: 9223372036854775807 passes, while one more would not fit the signed
        // result.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        if (value.is_string()) {
            fail(lineOf(value), what + " must be a whole number of 0 or more, written without "
                                       "quotes");
        }
        // With `replace`, dump() substitutes invalid UTF-8 instead of throwing, so the user gets
        // this message and not a JSON library error.
        detail::notAStepCount(model_.file, lineOf(value), what,
                              value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    std::string text(const Json& value, const std::string& what) const {
        if (!value.is_string()) {
            fail(lineOf(value),
                 what + " must be a JSON text in quotes, not " +
                     detail::shownText(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
        }
        return value.get<std::string>();
    }

    // A parameter's value: a literal of the interpreter in a JSON text, checked
    // and parsed as the text format does it.
    struct Literal {
        std::string text;
        ModelValue value;
    };
    Literal literal(const Json& value, const std::string& name) const {
        if (!value.is_string()) {
            fail(lineOf(value),
                 name + " must be a literal in a JSON text, as in \"768\", not " +
                     detail::shownText(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
        }
        // Trimming comes before the search for line breaks, so "\n768\n" is accepted as 768 and
        // only a break inside the literal fails. A blank text becomes empty and is refused by
        // parseParamLiteral.
        std::string literal = trimmed(value.get<std::string>(), " \t\r\n");
        if (literal.find_first_of("\r\n") != std::string::npos) {
            // As in the text format, where the report shows it on one line too.
            fail(lineOf(value), name + " spans lines: a literal is one line, with ';' between "
                                       "the rows of a matrix");
        }
        ModelValue made = detail::parseParamLiteral(model_.file, lineOf(value), name, literal);
        // The text is moved only now, after parseParamLiteral has read it.
        return {std::move(literal), std::move(made)};
    }

    void readBlock(const Json& value) {
        if (!value.is_object()) {
            fail(lineOf(value), "a block is an object: {\"name\": \"AO1\", \"dialog\": {...}}");
        }
        // The name is looked up ahead of the other keys, wherever it stands in the object, so that
        // the block's name and line are set before the rest is read.
        auto name = value.find("name");
        if (name == value.end()) {
            fail(lineOf(value), "the block has no name: add \"name\": \"AO1\"");
        }
        ModelBlock block;
        block.name = text(*name, "the block's name");
        block.line = lineOf(*name);
        // This check has to precede front() and back() below, which are undefined on an empty
        // string.
        if (block.name.empty()) {
            fail(block.line, "the block has no name: \"name\" is empty");
        }
        if (block.name.front() == ' ' || block.name.back() == ' ') {
            fail(block.line, "block name \"" + detail::shownText(block.name) +
                                 "\" begins or ends with a space");
        }
        detail::checkBlockName(model_.file, block.line, block.name);
        // When the name is already there, try_emplace leaves the entry as it is, so `first` still
        // holds the earlier block's line for the message.
        auto [first, fresh] = blockLines_.try_emplace(block.name, block.line);
        if (!fresh) {
            fail(block.line, "block \"" + block.name + "\" given twice (first on line " +
                                 std::to_string(first->second) + ")");
        }

        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (key == "name") {
                continue;
            }
            if (key == "dialog") {
                readDialog(it.value(), block);
            } else if (key == "steps") {
                block.steps = stepCount(it.value(), "steps");
            } else if (key == "input") {
                block.input = text(it.value(), "input");
                block.inputLine = lineOf(it.value());
                block.signal =
                    parseInputSignal(block.input, model_.file, block.inputLine, signalFiles_);
            } else if (key == "changes") {
                readChanges(it.value(), block);
            } else {
                unknownKey(key, it.value(), "a block", "name, dialog, steps, input and changes");
            }
        }
        // Must precede checkSignalCount: it throws if a dialog parameter was not given, so
        // values[4] has been filled by readDialog when it is passed on. It also cannot run
        // earlier, since the keys may come in any order.
        detail::finishModelBlock(model_.file, block);
        checkSignalCount(block.signal, block.values[4].get(), model_.file, block.inputLine);
        model_.blocks.push_back(std::move(block));
    }

    void readDialog(const Json& value, ModelBlock& block) const {
        if (!value.is_object()) {
            fail(lineOf(value), "\"dialog\" is an object of the nine parameters: "
                                "{\"SampleTime\": \"0.001\", ...}");
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            const int line = lineOf(it.value());
            // Either a valid index into the block's three arrays comes back or this throws, so the
            // stores below need no range check.
            const int index = detail::paramIndexOf(model_.file, line, it.key(), "");
            Literal given = literal(it.value(), it.key());
            block.dialog[index] = std::move(given.text);
            block.values[index] = std::move(given.value);
            block.dialogLines[index] = line;
        }
    }

    void readChanges(const Json& value, ModelBlock& block) const {
        if (!value.is_array()) {
            fail(lineOf(value), "\"changes\" is a list: [{\"at\": STEP, \"Name\": \"literal\"}]");
        }
        // By step and parameter, the line of each change so far.
        std::map<std::pair<std::int64_t, int>, int> changeLines;
        for (const Json& entry : value) {
            if (!entry.is_object()) {
                fail(lineOf(entry), "a change is an object: {\"at\": STEP, \"Name\": \"literal\"}");
            }
            auto at = entry.find("at");
            if (at == entry.end()) {
                fail(lineOf(entry),
                     "a change without \"at\": {\"at\": STEP, \"Name\": \"literal\"}");
            }
            // Read before the loop because each parameter in the entry needs the step for its
            // duplicate check.
            const std::int64_t step = stepCount(*at, "the step of a change");
            bool named = false;
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                if (it.key() == "at") {
                    continue;
                }
                const int line = lineOf(it.value());
                const int index = detail::paramIndexOf(model_.file, line, it.key(), ", and at");
                auto [first, fresh] = changeLines.try_emplace({step, index}, line);
                if (!fresh) {
                    fail(line, detail::changedTwice(it.key(), step, first->second));
                }
                Literal given = literal(it.value(), it.key());
                block.changes.push_back(
                    ParamChange{step, index, std::move(given.text), line, std::move(given.value)});
                named = true;
            }
            // An entry such as {"at": 3} would otherwise be accepted and change nothing.
            if (!named) {
                fail(lineOf(entry),
                     "the change at step " + std::to_string(step) + " names no parameter");
            }
        }
    }

    // A reference, not a copy: the caller's text must outlive the reader.
    const std::string& text_;
    Model model_;
    SignalFiles signalFiles_;
    // The keys point into the tree local to read(), so they mean nothing once it returns.
    std::unordered_map<const Json*, int> lines_;
    std::unordered_map<std::string, int> blockLines_;
};

} // namespace

Model parseJsonModel(const std::string& text, const std::string& file, const InputLimit& limit) {
    return JsonModelReader(text, file, limit).read();
}

} // namespace vh
