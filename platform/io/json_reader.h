// The one JSON reader of the stand-in host's files (board databases, JSON
// models): nesting is bounded while the text is parsed, so that nothing that
// walks the value afterwards (a copy, a dump, a destructor) meets hostile depth,
// and a key given twice in one object is an error with its line.
#ifndef VELQO_PLATFORM_JSON_READER_H
#define VELQO_PLATFORM_JSON_READER_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vh {

using Json = nlohmann::ordered_json;

// what() is "line L, column C: malformed JSON: <reason>", or for a repeated
// key "line L, column C: key "K" given twice in one object (first on line M)".
struct JsonError : std::runtime_error {
    JsonError(const std::string& message, std::size_t offset)
        : std::runtime_error(message), offset(offset) {}
    std::size_t offset; // in the text, where the fault was found
};

// Objects and lists nested deeper than this are refused.
constexpr int kJsonMaxDepth = 64;

// Parses `text`, one JSON value with nothing after it. Throws JsonError.
// With `lines`, also gives the line (from 1) of every value in the order of a
// walk that meets a value before what it holds and an object's members in
// their order: for a member the line of its key, else where the value starts.
// With `starts`, the byte offset where each value starts, in the same order.
Json readJson(const std::string& text, int maxDepth = kJsonMaxDepth,
              std::vector<int>* lines = nullptr, std::vector<std::size_t>* starts = nullptr);

// The place in that order of the value at `path` (object keys and list
// indices from the root), or of the deepest value on the way that exists.
using JsonPathStep = std::variant<std::string, std::size_t>;
std::size_t walkIndex(const Json& root, const std::vector<JsonPathStep>& path);

// "line L, column C" of a byte offset into `text`, both from 1.
std::string lineColumn(const std::string& text, std::size_t offset);

} // namespace vh

#endif
