// The checks both model formats share, and their messages.
#include "platform/model/model_checks.h"

#include "platform/io/display_text.h"
#include "platform/model/literal.h"
#include "platform/mx/host_array.h"

#include <algorithm>
#include <cctype>

namespace vh::detail {

namespace {

// Turns names, literals and blocks that a model reader passes in into checked values, or throws
// ModelError with the caller's file and line. The functions keep no state between calls, so what
// has been read so far lives in the caller's ModelBlock. A reader looks up a parameter's index,
// parses its literal and stores both value and line in the block. finishModelBlock comes last,
// because it judges completeness from those stored lines.
std::string allNames() {
    std::string names;
    for (const char* name : kDialogParamNames) {
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names;
}

} // namespace

// Folders are cut before the dot is sought, so a dot in a folder's name has no effect.
// "a/ao.v2.txt" gives "ao.v2", ".txt" stays whole because its dot is at 0, and "a/" leaves nothing
// and becomes "model".
std::string modelNameOf(const std::string& file) {
    std::size_t slash = file.find_last_of("/\\");
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name.empty() ? "model" : name;
}

std::string shownText(const std::string& text) {
    const std::string out = displayText(text);
    // The result is at most 60 bytes: a text of 61 keeps 57 and gains three dots.
    return out.size() > 60 ? out.substr(0, 57) + "..." : out;
}

void checkBlockName(const std::string& file, int line, const std::string& name) {
    if (name.empty()) {
        throw ModelError(file, line, "the block has no name: [block NAME]");
    }
    if (name.find_first_of("[]/\"") != std::string::npos ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        // The cast to unsigned char above matters: with a signed char, bytes from 0x80 up would be
        // negative and count as control characters.
        throw ModelError(file, line,
                         "block name \"" + shownText(name) +
                             "\" has one of [ ] / \" or a control character");
    }
}

int paramIndexOf(const std::string& file, int line, const std::string& name,
                 const std::string& others) {
    int index = dialogParamIndex(name);
    if (index >= 0) {
        return index;
    }
    // Only reached when no name matches exactly. A match that ignores case still fails and serves
    // just to suggest the right spelling. The sizes are compared first because std::equal reads as
    // many characters of `name` as knownName has.
    for (const char* known : kDialogParamNames) {
        const std::string knownName = known;
        if (knownName.size() == name.size() &&
            std::equal(knownName.begin(), knownName.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            throw ModelError(file, line,
                             "unknown parameter \"" + shownText(name) + "\": did you mean " +
                                 knownName + "?");
        }
    }
    throw ModelError(file, line,
                     "unknown parameter \"" + shownText(name) + "\" (the parameters are " +
                         allNames() + others + ")");
}

ModelValue parseParamLiteral(const std::string& file, int line, const std::string& name,
                             const std::string& value) {
    if (value.empty()) {
        throw ModelError(file, line, name + " has no value: write [] for an empty one");
    }
    // Only LiteralError gains the file, line and parameter name here; other exceptions pass
    // through unchanged.
    try {
        // Should the count find no room, the array is destroyed all the same.
        return ModelValue(parseLiteral(value), [](const HostArray* made) {
            destroyHostArray(const_cast<HostArray*>(made));
        });
    } catch (const LiteralError& e) {
        throw ModelError(file, line,
                         "bad literal for " + name + ": " + e.what() + " at position " +
                             std::to_string(e.position) + " of " + shownText(value));
    }
}

void notAStepCount(const std::string& file, int line, const std::string& what,
                   const std::string& text) {
    throw ModelError(
        file, line, what + " must be a whole number of 0 or more, not \"" + shownText(text) + "\"");
}

std::string changedTwice(const std::string& name, std::int64_t step, int firstLine) {
    return name + " changed twice at step " + std::to_string(step) + " (first on line " +
           std::to_string(firstLine) + ")";
}

void finishModelBlock(const std::string& file, ModelBlock& block) {
    std::string missing;
    // All missing names are gathered before failing, so one message lists them together. The line
    // marks a parameter as given, not its text.
    for (std::size_t k = 0; k < kDialogParamNames.size(); ++k) {
        if (block.dialogLines[k] == 0) {
            missing += (missing.empty() ? "" : ", ") + std::string(kDialogParamNames[k]);
        }
    }
    if (!missing.empty()) {
        throw ModelError(file, block.line, "block \"" + block.name + "\" lacks " + missing);
    }
    // A stable sort keeps changes of equal step in the order they were added: steps 5, 2, 5 become
    // 2, then the first 5, then the second.
    std::stable_sort(block.changes.begin(), block.changes.end(),
                     [](const ParamChange& a, const ParamChange& b) { return a.step < b.step; });
}

} // namespace vh::detail
