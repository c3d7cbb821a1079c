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

} // namespace
