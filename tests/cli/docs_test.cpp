// What README.md and docs/ show is what velqo-host prints. A shown output is a
// fenced block right after a marker naming the command that prints it:
//
//   <!-- output: velqo-host ARGS -->        the block is its standard output
//   <!-- stderr: velqo-host ARGS -->        its standard error
//   <!-- file NAME: velqo-host ARGS -->     the file NAME that it writes
//
// A line "..." in a block stands for any number of lines of the output. Every
// ```text block is a shown output and needs a marker. The commands run in the
// source folder; a file NAME is written into a scratch folder instead.
#include "tests/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velqotest::linesOf;

const char kElision[] = "...";
const char kFence[] = "```";

// Text as the platform writes it, line ends undone.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- Matching a shown block against an output

// How a block differs from an output: empty when it does not.
struct Difference {
    std::size_t blockLine = 0; // 0-based in the block; the block's size for "after its end"
    std::string shown;         // the block's line, or a description
    std::string printed;       // what the program printed there
};

bool segmentAt(const std::vector<std::string>& segment, const std::vector<std::string>& output,
               std::size_t at) {
    return at + segment.size() <= output.size() &&
           std::equal(segment.begin(), segment.end(), output.begin() + std::ptrdiff_t(at));
}

// How many leading lines of `segment` match the output from `at`.
std::size_t prefixAt(const std::vector<std::string>& segment,
                     const std::vector<std::string>& output, std::size_t at) {
    std::size_t k = 0;
    while (k < segment.size() && at + k < output.size() && segment[k] == output[at + k]) {
        ++k;
    }
    return k;
}

std::string printedAt(const std::vector<std::string>& output, std::size_t at) {
    return at < output.size() ? "`" + output[at] + "`" : "nothing (the output has ended)";
}

// Matches `block` against `output`, a "..." line standing for any lines. Each
// stretch between elisions is taken at its first place after the one before,
// which finds a match whenever there is one; the last stretch, unless an
// elision follows it, must end the output.
std::optional<Difference> compareBlock(const std::vector<std::string>& block,
                                       const std::vector<std::string>& output) {
    struct Stretch {
        std::size_t first; // its first line in the block
        std::vector<std::string> lines;
    };
    std::vector<Stretch> stretches(1, Stretch{0, {}});
    for (std::size_t k = 0; k < block.size(); ++k) {
        if (block[k] == kElision) {
            stretches.push_back(Stretch{k + 1, {}});
        } else {
            stretches.back().lines.push_back(block[k]);
        }
    }
    const bool open = stretches.size() > 1; // an elision somewhere
    std::size_t at = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const Stretch& stretch = stretches[s];
        const bool first = s == 0;
        const bool last = s + 1 == stretches.size();
        std::optional<std::size_t> found;
        if (first) {
            found = segmentAt(stretch.lines, output, 0) ? std::optional<std::size_t>(0) : found;
        } else if (last && output.size() >= stretch.lines.size() &&
                   output.size() - stretch.lines.size() >= at) {
            const std::size_t end = output.size() - stretch.lines.size();
            found = segmentAt(stretch.lines, output, end) ? std::optional<std::size_t>(end) : found;
        } else if (!last) {
            for (std::size_t p = at; !found && p + stretch.lines.size() <= output.size(); ++p) {
                found = segmentAt(stretch.lines, output, p) ? std::optional<std::size_t>(p) : found;
            }
        }
        if (!found) {
            // Show the block's first line that no place takes, where the most lines agree.
            std::size_t best = first ? 0 : at;
            std::size_t bestLength = prefixAt(stretch.lines, output, best);
            for (std::size_t p = best + 1; !first && p < output.size(); ++p) {
                const std::size_t length = prefixAt(stretch.lines, output, p);
                if (length > bestLength) {
                    best = p;
                    bestLength = length;
                }
            }
            if (bestLength == stretch.lines.size()) {
                // The stretch is there, but not at the end.
                return Difference{block.size(), "the block's end",
                                  printedAt(output, best + bestLength)};
            }
            return Difference{stretch.first + bestLength, "`" + stretch.lines[bestLength] + "`",
                              printedAt(output, best + bestLength)};
        }
        at = *found + stretch.lines.size();
        if (last && !open && at != output.size()) {
            return Difference{block.size(), "the block's end", printedAt(output, at)};
        }
    }
    return std::nullopt;
}

struct MatchCase {
    const char* label;
    std::vector<std::string> block;
    std::vector<std::string> output;
    std::optional<std::size_t> differsAt; // the block's line
};

void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.label;
}

class ShownBlock : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ShownBlock, MatchesOnlyWhatThePrintedLinesHold) {
    const MatchCase& c = GetParam();
    const std::optional<Difference> difference = compareBlock(c.block, c.output);
    ASSERT_EQ(difference.has_value(), c.differsAt.has_value());
    if (difference) {
        EXPECT_EQ(difference->blockLine, *c.differsAt)
            << difference->shown << " / " << difference->printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownBlock,
    ::testing::Values(
        MatchCase{"same", {"a", "b"}, {"a", "b"}, std::nullopt},
        MatchCase{"one_line_differs", {"a", "x", "c"}, {"a", "b", "c"}, 1},
        MatchCase{"output_goes_on", {"a", "b"}, {"a", "b", "c"}, 2},
        MatchCase{"output_ends_early", {"a", "b", "c"}, {"a", "b"}, 2},
        MatchCase{"empty_block_of_an_output", {}, {"a"}, 0},
        MatchCase{"elision_in_the_middle", {"a", "...", "d"}, {"a", "b", "c", "d"}, std::nullopt},
        MatchCase{"elision_of_nothing", {"a", "...", "b"}, {"a", "b"}, std::nullopt},
        MatchCase{"elision_at_the_end", {"a", "..."}, {"a", "b"}, std::nullopt},
        MatchCase{"elision_at_the_start", {"...", "b"}, {"a", "b"}, std::nullopt},
        MatchCase{"start_still_anchored", {"b", "..."}, {"a", "b"}, 0},
        MatchCase{"end_still_anchored", {"...", "a"}, {"a", "b"}, 2},
        MatchCase{"stretches_in_order", {"...", "c", "...", "b", "..."}, {"a", "b", "c"}, 3},
        MatchCase{"a_later_place_matches",
                  {"a", "...", "b", "c", "...", "e"},
                  {"a", "b", "x", "b", "c", "d", "e"},
                  std::nullopt},
        MatchCase{"best_place_named",
                  {"a", "...", "b", "c", "d", "..."},
                  {"a", "b", "x", "b", "c", "y"},
                  4}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The shown blocks of the documents

struct ShownOutput {
    std::string document; // as named in messages: README.md, docs/...
    std::size_t markerLine = 0;
    std::string stream; // "output", "stderr" or "file NAME"
    std::string command;
    std::vector<std::string> lines;
    std::size_t firstLine = 0; // of `lines` in the document, counted from 1
};

std::vector<fs::path> documents() {
    const fs::path source = VELQO_SOURCE_DIR;
    std::vector<fs::path> files = {source / "README.md"};
    std::vector<fs::path> docs;
    for (const auto& entry : fs::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") {
            docs.push_back(entry.path());
        }
    }
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

// The README, or a page of docs/.
std::string shownName(const fs::path& document) {
    const std::string name = document.filename().string();
    return name == "README.md" ? name : "docs/" + name;
}

// The marked blocks of a document; a marker without its block, or a ```text
// block without its marker, is a failure of its own.
std::vector<ShownOutput> shownOutputs(const fs::path& document) {
    static const std::regex marker(R"(^<!-- (output|stderr|file [^:]+): velqo-host (.*) -->$)");
    const std::vector<std::string> lines = linesOf(readText(document));
    std::vector<ShownOutput> shown;
    std::optional<ShownOutput> pending;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string where = shownName(document) + ":" + std::to_string(k + 1);
        std::smatch match;
        if (std::regex_match(lines[k], match, marker)) {
            EXPECT_FALSE(pending) << where << ": a marker after a marker without its block";
            pending = ShownOutput{shownName(document), k + 1, match[1], match[2], {}};
            continue;
        }
        EXPECT_FALSE(lines[k].rfind("<!-- ", 0) == 0 &&
                     lines[k].find("velqo-host") != std::string::npos)
            << where << ": a marker of a form the test does not know: " << lines[k];
        if (lines[k].rfind(kFence, 0) != 0) {
            if (pending && !lines[k].empty()) {
                ADD_FAILURE() << where << ": the block of the marker on line "
                              << pending->markerLine << " must follow it";
                pending.reset();
            }
            continue;
        }
        const bool text = lines[k] == std::string(kFence) + "text";
        EXPECT_TRUE(!text || pending)
            << where << ": a shown output without its marker (<!-- output: velqo-host ... -->)";
        std::size_t end = k + 1;
        while (end < lines.size() && lines[end] != kFence) {
            ++end;
        }
        if (pending) {
            pending->lines.assign(lines.begin() + std::ptrdiff_t(k + 1),
                                  lines.begin() + std::ptrdiff_t(std::min(end, lines.size())));
            pending->firstLine = k + 2;
            shown.push_back(*pending);
            pending.reset();
        }
        k = end;
    }
    EXPECT_FALSE(pending) << shownName(document) << ": a marker at the end without its block";
    return shown;
}

struct Printed {
    int status = -1;
    std::string text;
};

// Runs the marker's command as a user would, in the source folder; a written
// file goes into a scratch folder.
Printed run(const ShownOutput& shown) {
    const fs::path dir = velqotest::makeScratchFolder();
    std::vector<std::string> words = velqotest::shellWords(shown.command);
    const std::string fileName =
        shown.stream.rfind("file ", 0) == 0 ? shown.stream.substr(5) : std::string();
    const fs::path written = dir / fs::path(fileName).filename();
    for (std::string& word : words) {
        if (!fileName.empty() && word == fileName) {
            word = written.string();
        }
    }
    Printed printed;
    printed.status =
        velqotest::runProgram(VELQO_HOST_EXE, words, VELQO_SOURCE_DIR, {}, {"VELQO_BOARDS"},
                              (dir / "out").string(), (dir / "err").string());
    printed.text = readText(shown.stream == "output"   ? dir / "out"
                            : shown.stream == "stderr" ? dir / "err"
                                                       : written);
    velqotest::removeFolder(dir.string());
    return printed;
}

TEST(Documentation, EveryShownOutputIsWhatTheProgramPrints) {
    std::size_t checked = 0;
    for (const fs::path& document : documents()) {
        for (const ShownOutput& shown : shownOutputs(document)) {
            ++checked;
            const Printed printed = run(shown);
            const std::string what = shown.document + ":" + std::to_string(shown.markerLine) +
                                     ": the " + shown.stream + " of `velqo-host " + shown.command +
                                     "`";
            ASSERT_GE(printed.status, 0) << what << ": could not run it";
            const std::optional<Difference> difference =
                compareBlock(shown.lines, linesOf(printed.text));
            if (difference) {
                const std::string line =
                    difference->blockLine < shown.lines.size()
                        ? "line " + std::to_string(shown.firstLine + difference->blockLine)
                        : "the end of the block";
                ADD_FAILURE() << what << " differs from the block shown: at " << line
                              << " the block shows " << difference->shown
                              << ", the program printed " << difference->printed
                              << ".\nWhat it printed (refresh the block from it, \"...\" for "
                                 "the lines left out):\n"
                              << printed.text;
            }
        }
    }
    // The README shows at least the example's report.
    EXPECT_GT(checked, 0u) << "no marked output in README.md or docs/";
}

// --- What the README says of the options

std::string capture(const std::vector<std::string>& arguments) {
    const fs::path dir = velqotest::makeScratchFolder();
    velqotest::runProgram(VELQO_HOST_EXE, arguments, VELQO_SOURCE_DIR, {}, {"VELQO_BOARDS"},
                          (dir / "out").string(), (dir / "err").string());
    const std::string out = readText(dir / "out");
    velqotest::removeFolder(dir.string());
    return out;
}

// Every option and command that velqo-host's help lists is in the README's table.
TEST(Documentation, ReadmeNamesEveryOptionTheHelpLists) {
    const std::string readme = readText(fs::path(VELQO_SOURCE_DIR) / "README.md");
    static const std::regex option(R"(^  (?:-[a-z],)?(--[a-z][a-z-]*))");
    static const std::regex command(R"(^  ([a-z]+)  )");
    std::set<std::string> names;
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"simulate", "--help"}, {"boards", "--help"}}) {
        bool inCommands = false;
        for (const std::string& line : linesOf(capture(help))) {
            std::smatch match;
            inCommands = line == "Subcommands:" || (inCommands && !line.empty());
            if (std::regex_search(line, match, option) ||
                (inCommands && std::regex_search(line, match, command))) {
                names.insert(match[1]);
            }
        }
    }
    EXPECT_TRUE(names.count("--help") && names.count("simulate") && names.count("--trace"))
        << "the help's format changed: no options found";
    for (const std::string& name : names) {
        EXPECT_NE(readme.find("`" + name), std::string::npos)
            << "README.md does not name " << name << ", which velqo-host --help lists";
    }
}

// The exit statuses --help lists are the rows of the README's table, and no
// more: a status added to one is added to the other.
TEST(Documentation, ReadmeExitStatusTableIsWhatTheHelpLists) {
    const std::string readme = readText(fs::path(VELQO_SOURCE_DIR) / "README.md");
    const std::size_t table = readme.find("## Exit status");
    ASSERT_NE(table, std::string::npos) << "README.md has no exit status section";
    std::set<std::string> documented;
    static const std::regex row(R"(^\| ([0-9]+(?: \+ N)?) \|)");
    for (const std::string& line :
         linesOf(readme.substr(table, readme.find("\n## ", table + 1) - table))) {
        std::smatch match;
        if (std::regex_search(line, match, row)) {
            documented.insert(match[1]);
        }
    }
    std::string help = capture({"--help"});
    const std::size_t from = help.find("Exit status:");
    ASSERT_NE(from, std::string::npos) << "the help lists no exit status";
    help = std::regex_replace(help.substr(from), std::regex(R"(\([^)]*\))"), "");
    std::set<std::string> listed;
    static const std::regex status(R"((?:^|[ ,:\n])([0-9]+(?: \+ N)?) [a-z])");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), status);
         it != std::sregex_iterator(); ++it) {
        listed.insert((*it)[1]);
    }
    EXPECT_TRUE(listed.count("0") && listed.count("128 + N")) << "the help's format changed";
    EXPECT_EQ(listed, documented);
}

// --version prints the version that project() in CMakeLists.txt sets.
TEST(Documentation, VersionIsTheProjectsVersion) {
    const std::string lists = readText(fs::path(VELQO_SOURCE_DIR) / "CMakeLists.txt");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(lists, match, std::regex(R"(project\(velqoao VERSION ([0-9.]+))")))
        << "no VERSION in project() of CMakeLists.txt";
    const fs::path dir = velqotest::makeScratchFolder();
    const int status = velqotest::runProgram(VELQO_HOST_EXE, {"--version"}, VELQO_SOURCE_DIR, {},
                                             {}, (dir / "out").string(), (dir / "err").string());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(dir / "out"), "velqo-host " + match[1].str() + "\n");
    EXPECT_EQ(readText(dir / "err"), "");
    velqotest::removeFolder(dir.string());
}

} // namespace

namespace {

// The model that docs/models.md shows first runs as shown: every change it
// sets lies within its steps.
TEST(Documentation, ModelFormatsExampleRunsItsChanges) {
    const std::string document = readText(fs::path(VELQO_SOURCE_DIR) / "docs" / "models.md");
    const std::size_t start = document.find("```ini\n");
    ASSERT_NE(start, std::string::npos) << "docs/models.md shows no text model";
    const std::size_t body = start + 7;
    const std::string model = document.substr(body, document.find(kFence, body) - body);
    const fs::path dir = velqotest::makeScratchFolder();
    std::ofstream(dir / "example.model") << model;
    const int status = velqotest::runProgram(
        VELQO_HOST_EXE, {"simulate", (dir / "example.model").string()}, VELQO_SOURCE_DIR, {},
        {"VELQO_BOARDS"}, (dir / "out").string(), (dir / "err").string());
    const std::string report = readText(dir / "out");
    velqotest::removeFolder(dir.string());
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("): applied"), std::string::npos) << report;
    EXPECT_EQ(report.find("not reached"), std::string::npos) << report;
}

} // namespace
