// The lines the JSON reader gives for the values it reads: the key's line for a
// member, where the value starts for the rest, in the order of a walk.
#include "platform/io/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<int> lines;
};

TEST(JsonReader, LineOfEveryValue) {
    const LinesCase cases[] = {
        {"members_and_items",
         "{\"a\": 1,\n"
         " \"b\": [true,\n"
         "       {\"c\": null}],\n"
         " \"d\":\n"
         "   \"x\"}",
         {1, 1, 2, 2, 3, 3, 4}},
        // The reader looks one byte past a number, here the line break.
        {"number_before_a_line_break", "{\"a\": 12\n,\n\"b\": 3\n}", {1, 1, 3}},
        {"scalar_root", "\n\n  5", {3}},
        {"empty_containers", "[\n[],\n{}\n]", {1, 2, 3}},
        {"line_break_in_an_escape", "[\"a\\nb\",\n 1]", {1, 1, 2}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> lines = {99}; // replaced, not added to
        vh::readJson(c.text, vh::kJsonMaxDepth, &lines);
        EXPECT_EQ(lines, c.lines);
    }
}

// Where each value starts, past blanks and separators, whatever the reader
// has looked ahead at; and the place in the walk of a path into the value.
TEST(JsonReader, WhereEveryValueStartsAndThePlaceOfAPath) {
    const std::string text = "{\"a\": 12 ,\n \"b\":[1,\"x y\", {}],\"c\"  :  {\"d\":-3}}";
    std::vector<std::size_t> starts = {99};
    const vh::Json root = vh::readJson(text, vh::kJsonMaxDepth, nullptr, &starts);
    std::vector<std::string> found;
    for (std::size_t at : starts) {
        found.push_back(text.substr(at, 3));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"{\"a", "12 ", "[1,", "1,\"", "\"x ", "{}]", "{\"d",
                                               "-3}"}));
    struct PathCase {
        std::vector<vh::JsonPathStep> path;
        std::size_t index;
    };
    const PathCase paths[] = {
        {{}, 0},
        {{std::string("a")}, 1},
        {{std::string("b"), std::size_t{2}}, 5},
        {{std::string("c"), std::string("d")}, 7},
        // Missing on the way: the deepest value that exists.
        {{std::string("b"), std::size_t{7}}, 2},
        {{std::string("c"), std::string("e")}, 6},
        {{std::string("a"), std::size_t{0}}, 1},
    };
    for (const PathCase& c : paths) {
        EXPECT_EQ(vh::walkIndex(root, c.path), c.index);
    }
}

} // namespace
