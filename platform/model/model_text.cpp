// The model text format: comments, `steps = N`, `[block NAME]` sections with
// `Name = literal` lines and `at STEP: Name = literal` changes.
#include "platform/model/model_text.h"

#include "platform/io/input_file.h"
#include "platform/io/trimmed.h"
#include "platform/model/model_checks.h"
#include "platform/model/model_error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>

namespace vh {

namespace {

// The line without its comment: a '#' outside a quoted text starts one.
std::string withoutComment(const std::string& line) {
    // Starts afresh for each line, so a quote left open on one line cannot hide the comment on the
    // next. `DrvName = 'a#b' # c` keeps `DrvName = 'a#b' `, since the first '#' lies between
    // quotes.
    bool inText = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k] == '\'') {
            inText = !inText; // a doubled quote toggles twice
        } else if (line[k] == '#' && !inText) {
            return line.substr(0, k);
        }
    }
    return line;
}

// Keeps control bytes out of messages, which are one line each.
std::string shown(const std::string& text) {
    return detail::shownText(text);
}

bool isName(const std::string& text) {
    // The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// Holds one parse's state: `line_` is the line that `fail` reports, `block_` the section still
// open, and `signalFiles_` is shared by all blocks, so a CSV file used by several is read once. An
// object serves for one call of `parse`, which moves the model out.
class Parser {
  public:
    Parser(const std::string& file, const InputLimit& limit)
        : model_{file, detail::modelNameOf(file), std::nullopt, {}}, signalFiles_(limit) {}

    Model parse(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        for (int number = 1; std::getline(in, raw); ++number) {
            line_ = number;
            // Left in place, the mark would come before a '[' or a name and the first line would
            // not be recognised.
            if (number == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) {
                raw.erase(0, 3); // a byte-order mark some editors write
            }
            // The comment goes before the trimming, so the blanks between a value and its '#' go
            // too, and a line with only a comment becomes empty.
            parseLine(trimmed(withoutComment(raw)));
        }
        // No header follows the last section, so it is closed here. This must come before the test
        // for no blocks, because `finishBlock` is what fills `model_.blocks`.
        finishBlock();
        if (model_.blocks.empty()) {
            fail(0, "no block: add a section such as [block AO1] with the nine dialog "
                    "parameters");
        }
        // A member is not moved by a plain return; without std::move the whole model would be
        // copied.
        return std::move(model_);
    }

  private:
    [[noreturn]] void fail(int line, const std::string& why) const {
        throw ModelError(model_.file, line, why);
    }
    [[noreturn]] void fail(const std::string& why) const { fail(line_, why); }

    void parseLine(const std::string& line) {
        if (line.empty()) {
            return;
        }
        if (line[0] == '[') {
            parseHeader(line);
            return;
        }
        // `at 500:` and `at500:` are changes, while a name that merely begins with these letters,
        // followed by another letter, goes on to the '=' branch below.
        if (line.rfind("at", 0) == 0 && line.size() > 2 &&
            (line[2] == ' ' || line[2] == '\t' ||
             std::isdigit(static_cast<unsigned char>(line[2])))) {
            parseChange(line);
            return;
        }
        // Splits at the first '=', so a later one stays in the value, as in `'a=b'`.
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            fail("expected \"Name = literal\", \"steps = N\", \"at STEP: Name = literal\" or "
                 "\"[block NAME]\", not \"" +
                 shown(line) + "\"");
        }
        std::string name = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        if (name == "steps") {
            // Where the line stands decides its meaning: before the first header it sets the
            // model's count, after one the count of the open block.
            std::optional<std::int64_t>& steps = block_ ? block_->steps : model_.steps;
            if (steps) {
                fail("steps given twice " +
                     std::string(block_ ? "in this block" : "for the model"));
            }
            steps = number(value, "steps");
            return;
        }
        if (name == "input") {
            if (!block_) {
                fail("input outside a block: put it after a [block NAME] line");
            }
            parseInput(value);
            return;
        }
        // Looked up before the block test, so a malformed name is reported as such even outside a
        // block.
        int index = paramIndex(name);
        if (!block_) {
            fail(name + " outside a block: put it after a [block NAME] line");
        }
        // Lines count from 1, which leaves 0 free to mean "not given yet"; `inputLine` works the
        // same way.
        if (block_->dialogLines[index] != 0) {
            fail(name + " given twice in block \"" + block_->name + "\" (first on line " +
                 std::to_string(block_->dialogLines[index]) + ")");
        }
        block_->values[index] = parsed(name, value);
        block_->dialog[index] = value;
        block_->dialogLines[index] = line_;
    }

    void parseInput(const std::string& value) {
        if (block_->inputLine != 0) {
            fail("input given twice in block \"" + block_->name + "\" (first on line " +
                 std::to_string(block_->inputLine) + ")");
        }
        // Reads any CSV file at once. The number of signals is not checked yet, as the parameter
        // it depends on may stand further down; `finishBlock` does that.
        block_->signal = parseInputSignal(value, model_.file, line_, signalFiles_);
        block_->input = value;
        block_->inputLine = line_;
    }

    void parseHeader(const std::string& line) {
        // A lone "[" fails here too, so the line has at least two characters below and `size() -
        // 2` cannot wrap around.
        if (line.back() != ']') {
            fail("a section header ends with ']': [block NAME]");
        }
        std::string inner = trimmed(line.substr(1, line.size() - 2));
        // `[blockAO1]` is refused for want of a blank. `[block]` passes with an empty name, which
        // is left to `checkBlockName`.
        if (inner.rfind("block", 0) != 0 ||
            (inner.size() > 5 && inner[5] != ' ' && inner[5] != '\t')) {
            fail("unknown section \"" + shown(line) + "\": sections are [block NAME]");
        }
        std::string name = trimmed(inner.substr(5));
        detail::checkBlockName(model_.file, line_, name);
        // The previous block must be stored before `block_` is replaced below, or it would be
        // lost.
        finishBlock();
        auto [first, fresh] = blockLines_.try_emplace(name, line_);
        if (!fresh) {
            fail("block \"" + name + "\" given twice (first on line " +
                 std::to_string(first->second) + ")");
        }
        block_ = ModelBlock{};
        block_->name = name;
        block_->line = line_;
    }

    void parseChange(const std::string& line) {
        if (!block_) {
            fail("a change outside a block: put it after a [block NAME] line");
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fail("expected \"at STEP: Name = literal\", not \"" + shown(line) + "\"");
        }
        // In `at 500: VoltRange = 2` the colon is at index 6, so four characters from index 2 give
        // " 500", trimmed to "500".
        std::int64_t step = number(trimmed(line.substr(2, colon - 2)), "the step of a change");
        std::string rest = line.substr(colon + 1);
        std::size_t equals = rest.find('=');
        if (equals == std::string::npos) {
            fail("expected \"at STEP: Name = literal\", not \"" + shown(line) + "\"");
        }
        std::string name = trimmed(rest.substr(0, equals));
        std::string value = trimmed(rest.substr(equals + 1));
        int index = paramIndex(name);
        // The key is the pair, so one step may change several parameters and one parameter may
        // change at several steps; only the same pair twice is an error.
        auto [first, fresh] = changeLines_.try_emplace({step, index}, line_);
        if (!fresh) {
            fail(detail::changedTwice(name, step, first->second));
        }
        ModelValue made = parsed(name, value);
        block_->changes.push_back(ParamChange{step, index, value, line_, std::move(made)});
    }

    int paramIndex(const std::string& name) const {
        // A known name passes whatever its characters. An unknown one goes on to `paramIndexOf`
        // only if it is made of letters, digits and underscores; anything else is reported here
        // with its control bytes made harmless to the one-line message.
        if (dialogParamIndex(name) < 0 && !isName(name)) {
            fail("expected a parameter name before '=', not \"" + shown(name) + "\"");
        }
        return detail::paramIndexOf(model_.file, line_, name, ", steps and input");
    }

    std::int64_t number(const std::string& text, const std::string& what) const {
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, error] = std::from_chars(text.data(), end, value);
        // from_chars skips no blanks and stops at the first character it cannot use, so `1e3`
        // leaves ptr short of the end and is refused, as is a number too large for 64 bits. 0
        // passes.
        if (text.empty() || error != std::errc() || ptr != end || value < 0) {
            detail::notAStepCount(model_.file, line_, what, text);
        }
        return value;
    }

    ModelValue parsed(const std::string& name, const std::string& value) const {
        return detail::parseParamLiteral(model_.file, line_, name, value);
    }

    void finishBlock() {
        if (!block_) {
            return;
        }
        detail::finishModelBlock(model_.file, *block_);
        // All lines of the block have been read by now, so `input` may come before or after the
        // parameter that sets its channels.
        checkSignalCount(block_->signal, block_->values[4].get(), model_.file, block_->inputLine);
        model_.blocks.push_back(std::move(*block_));
        // A moved-from optional still holds a value; the reset is what makes `block_` test as
        // empty.
        block_.reset();
        // The keys carry no block name: left in, a change at step 500 in one block would count as
        // a repeat in the next. `blockLines_` stays, since names are unique across the model.
        changeLines_.clear();
    }

    Model model_;
    SignalFiles signalFiles_;
    std::optional<ModelBlock> block_;
    // Lines of the block names so far and of this block's changes, by step and
    // parameter: each repeat is found without a walk through all before it.
    std::unordered_map<std::string, int> blockLines_;
    std::map<std::pair<std::int64_t, int>, int> changeLines_;
    int line_ = 0;
};

} // namespace

bool isJsonModel(const std::string& text) {
    // rfind with position 0 tests only the start of the text. Blank text yields npos below and so
    // goes to the text parser, which reports that there is no block.
    std::size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    at = text.find_first_not_of(" \t\r\n", at);
    return at != std::string::npos && text[at] == '{';
}

Model parseModel(const std::string& text, const std::string& file, const InputLimit& limit) {
    return isJsonModel(text) ? parseJsonModel(text, file, limit) : Parser(file, limit).parse(text);
}

Model parseModel(const std::string& text, const std::string& file) {
    InputLimit limit;
    try {
        limit = InputLimit::fromEnvironment();
    } catch (const InputError& e) {
        throw ModelError(file, 0, e.what());
    }
    return parseModel(text, file, limit);
}

Model loadModel(const std::string& file) {
    std::string text;
    try {
        text = readInputFile(file, inputLimitFromEnvironment());
    } catch (const InputError& e) {
        throw ModelError(file, 0, std::string("cannot read the model: ") + e.what());
    }
    return parseModel(text, file);
}

} // namespace vh
