// The board database: reading, its schema and the look-up of a board.
//
// Database format (JSON):
//   {"boards": [{"name": "PCI-6208", "description": "...",
//                "analogOutputs": {"channels": 8, "ranges": [[-10, 10], [0, 10]]},
//                "modes": ["single-ended", "differential"],   (optional)
//                ...further capabilities...}]}
// A further capability becomes a field of the capability struct: its key with
// the first letter capitalised, except "channels" -> Size and "ranges" ->
// Ranges (an R-by-2 matrix of [min max] rows, as for the analog outputs).
// Numbers and booleans become real scalars, texts text, objects structs,
// arrays of numbers rows, arrays of equal rows matrices, arrays of objects
// struct rows.
#include "platform/boards/board_database.h"

#include "platform/io/display_text.h"
#include "platform/io/input_file.h"
#include "platform/io/json_reader.h"
#include "platform/mx/host_array.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>
#include <variant>

namespace vh {

// Reads a JSON board database into Board records and builds a board's capability struct from one
// of them. The work has two phases: the read and check functions walk the JSON and throw on the
// first thing that does not fit, then the build functions turn the same values into host arrays
// without testing them again, so a check must come before a build. The checks share one Path,
// pushed before stepping into a value and popped after it. A SchemaError carries a copy of that
// path out, and parseBoardDatabase turns it into a place in the text and a readable name.
extern const char* const kDefaultBoardsJson;
extern const char* const kDefaultBoardsName;

namespace {

using Path = std::vector<JsonPathStep>;

// A database that parses as JSON but does not describe boards.
struct SchemaError {
    // The steps from the root to the value at fault. In capabilityStruct the first step is the
    // board's name instead.
    Path path;
    std::string message;
};

// Bounds the recursion of checkCapability, and so that of buildCapability, which has no limit of
// its own.
constexpr int kMaxDepth = 16;
// The block reads DrvName into a buffer of 80 bytes: a longer name is cut, so
// it could never select its board.
constexpr std::size_t kMaxBoardName = 79;

// The path is copied into the exception with the failing step still on it, which is why callers
// push a step before failing and need not pop it.
[[noreturn]] void schemaFail(const Path& path, std::string message) {
    throw SchemaError{path, std::move(message)};
}

// Writes the steps from `from` on: {"boards", 2, "analogOutputs", "ranges", 1} from 2 gives
// "analogOutputs.ranges[1]".
std::string pathText(const Path& path, std::size_t from) {
    std::string text;
    for (std::size_t k = from; k < path.size(); ++k) {
        if (std::holds_alternative<std::size_t>(path[k])) {
            text += "[" + std::to_string(std::get<std::size_t>(path[k])) + "]";
        } else {
            if (!text.empty()) {
                text += '.';
            }
            text += displayText(std::get<std::string>(path[k]));
        }
    }
    return text;
}

// --- Capability values: checked once when the database is read, built into
// host arrays once per driver (velqoio keeps the built struct).

std::string fieldName(const std::string& key) {
    if (key == "channels") {
        return "Size";
    }
    if (key == "ranges") {
        return "Ranges";
    }
    std::string name = key;
    if (!name.empty()) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

// Judges the name after fieldName has changed it, not the JSON key. The casts to unsigned char are
// needed because the character tests are undefined for negative values, which bytes above 0x7f can
// be.
bool validFieldName(const std::string& name) {
    if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// The [min, max] rows of a checked "ranges" value.
std::vector<VoltageRange> rangesOf(const Json& value) {
    std::vector<VoltageRange> ranges;
    for (const Json& row : value) {
        ranges.push_back({row[0].get<double>(), row[1].get<double>()});
    }
    return ranges;
}

// Checks each row and only then converts the whole list, as rangesOf indexes rows without looking.
// An empty list passes and gives no ranges. On success the path is left as it came.
std::vector<VoltageRange> readRanges(const Json& value, Path& path) {
    if (!value.is_array()) {
        schemaFail(path, "expected a list of [min, max] pairs in volts");
    }
    for (std::size_t r = 0; r < value.size(); ++r) {
        path.emplace_back(r);
        const Json& row = value[r];
        if (!row.is_array() || row.size() != 2 || !row[0].is_number() || !row[1].is_number()) {
            schemaFail(path, "expected a pair [min, max] of numbers");
        }
        const VoltageRange range{row[0].get<double>(), row[1].get<double>()};
        if (!std::isfinite(range.min) || !std::isfinite(range.max)) {
            schemaFail(path, "expected finite limits");
        }
        if (!(range.min < range.max)) {
            schemaFail(path, "expected min below max");
        }
        // Two finite limits can still have an infinite span: -1e308 to 1e308 is 2e308, beyond the
        // largest double. checkCodes divides this span into code steps.
        if (!std::isfinite(range.max - range.min)) {
            schemaFail(path, "the span from min to max is beyond the largest number of volts");
        }
        path.pop_back();
    }
    return rangesOf(value);
}

// Host matrices are filled column by column, so all minima come before all maxima: [[-10, 10], [0,
// 10]] is stored as -10, 0, 10, 10. No ranges gives a 0-by-2 matrix.
HostArray* rangesArray(const std::vector<VoltageRange>& ranges) {
    auto rows = static_cast<std::int32_t>(ranges.size());
    std::vector<double> values(ranges.size() * 2);
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        values[r] = ranges[r].min;
        values[ranges.size() + r] = ranges[r].max;
    }
    return makeReal(rows, 2, std::move(values));
}

// The field names of a checked object, in its order.
std::vector<std::string> namesOf(const Json& object) {
    std::vector<std::string> names;
    for (const auto& [key, member] : object.items()) {
        names.push_back(fieldName(key));
    }
    return names;
}

// Tests that the keys can all be fields of one struct. Different keys can meet in one name: "gain"
// and "Gain" both become Gain, "channels" and "size" both become Size, and the second of them is
// refused.
std::vector<std::string> fieldNames(const Json& object, Path& path) {
    std::unordered_set<std::string> seen;
    for (const auto& [key, member] : object.items()) {
        std::string name = fieldName(key);
        if (!validFieldName(name)) {
            path.emplace_back(key);
            schemaFail(path, "'" + displayText(key) +
                                 "' cannot name a field: use letters, digits and '_'");
        }
        if (!seen.insert(name).second) {
            path.emplace_back(key);
            schemaFail(path, "a second field " + name);
        }
    }
    return namesOf(object);
}

// What a list of capabilities becomes: a row, a matrix or a struct row.
enum class ListKind { Numbers, Rows, Objects, Other };

// Follows all three readings of the list at once and drops each at the first item that breaks it.
// [[1, 2], [3, 4]] is Rows, [[1, 2], [3]] is Other because the lengths differ, and so is a list of
// texts or booleans. An empty list would count as Numbers, so callers deal with that case before.
ListKind listKind(const Json& list) {
    bool numbers = true;
    bool rows = true;
    bool objects = true;
    for (const Json& item : list) {
        numbers = numbers && item.is_number();
        objects = objects && item.is_object();
        bool row = item.is_array() && !item.empty() && item.size() == list[0].size();
        for (std::size_t k = 0; row && k < item.size(); ++k) {
            row = item[k].is_number();
        }
        rows = rows && row;
    }
    return numbers   ? ListKind::Numbers
           : rows    ? ListKind::Rows
           : objects ? ListKind::Objects
                     : ListKind::Other;
}

// Declared ahead because checkMembers and checkCapability call each other.
void checkCapability(const Json& value, Path& path, int depth);

// An object's members, each a capability; "ranges" must be [min, max] rows.
void checkMembers(const Json& object, Path& path, int depth) {
    for (const auto& [key, member] : object.items()) {
        path.emplace_back(key);
        // fillStruct builds a "ranges" member through rangesOf at whatever depth it stands, so it
        // has to pass the stricter test here; a general matrix would not do.
        if (key == "ranges") {
            readRanges(member, path);
        } else {
            checkCapability(member, path, depth + 1);
        }
        path.pop_back();
    }
}

// Throws SchemaError, naming the path, where `value` cannot become a host array.
void checkCapability(const Json& value, Path& path, int depth) {
    // The depth grows by one for each object entered, including an object inside a list; the list
    // itself adds nothing. The further capabilities start at 0, so their own members are at 1.
    if (depth > kMaxDepth) {
        schemaFail(path, "nested too deeply");
    }
    if (value.is_object()) {
        // Called for its checks alone; the names are not needed here.
        fieldNames(value, path);
        checkMembers(value, path, depth);
        return;
    }
    if (!value.is_array() || value.empty()) {
        return; // a number, boolean, text or null; an empty list
    }
    switch (listKind(value)) {
    case ListKind::Numbers:
    case ListKind::Rows:
        return;
    case ListKind::Objects: {
        // A struct row has one set of fields for all its elements, and buildCapability takes it
        // from element 0. The comparison is of field names in order, after fieldName.
        std::vector<std::string> names;
        for (std::size_t k = 0; k < value.size(); ++k) {
            path.emplace_back(k);
            std::vector<std::string> these = fieldNames(value[k], path);
            if (k == 0) {
                names = these;
            } else if (these != names) {
                schemaFail(path, "expected the same keys, in the same order, as element 0");
            }
            path.pop_back();
        }
        // A second pass, so that the elements are known to be objects with matching fields before
        // their members are looked into.
        for (std::size_t k = 0; k < value.size(); ++k) {
            path.emplace_back(k);
            checkMembers(value[k], path, depth);
            path.pop_back();
        }
        return;
    }
    case ListKind::Other:
        break;
    }
    schemaFail(path, "expected a list of numbers, of equal-length rows of numbers, or of objects");
}

HostArray* buildCapability(const Json& value);

// The members of a checked object into element `element` of `result`.
void fillStruct(HostArray* result, std::int32_t element, const Json& object) {
    // Makes the same choice on "ranges" as checkMembers; the two must stay in step, or a value
    // would be built in a way it was not checked for.
    for (const auto& [key, member] : object.items()) {
        setField(result, element, fieldName(key),
                 key == "ranges" ? rangesArray(rangesOf(member)) : buildCapability(member));
    }
}

// The host array of a checked capability value.
HostArray* buildCapability(const Json& value) {
    if (value.is_number()) {
        return makeScalar(value.get<double>());
    }
    if (value.is_boolean()) {
        return makeScalar(value.get<bool>() ? 1 : 0);
    }
    if (value.is_string()) {
        return makeText(value.get<std::string>());
    }
    // Must come before the test for empty values below: an object without members is empty too,
    // but has to become a struct without fields, not an empty matrix.
    if (value.is_object()) {
        HostArray* result = makeStruct(namesOf(value));
        fillStruct(result, 0, value);
        return result;
    }
    if (value.is_null() || value.empty()) {
        return makeReal(0, 0);
    }
    const auto count = static_cast<std::int32_t>(value.size());
    switch (listKind(value)) {
    case ListKind::Numbers: {
        std::vector<double> values;
        for (const Json& item : value) {
            values.push_back(item.get<double>());
        }
        return makeRow(std::move(values));
    }
    case ListKind::Rows: {
        const std::size_t columns = value[0].size();
        std::vector<double> values(value.size() * columns);
        for (std::size_t r = 0; r < value.size(); ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                // Column by column again: with 2 rows, [[1, 2, 3], [4, 5, 6]] is stored as 1, 4,
                // 2, 5, 3, 6.
                values[c * value.size() + r] = value[r][c].get<double>();
            }
        }
        return makeReal(count, static_cast<std::int32_t>(columns), std::move(values));
    }
    case ListKind::Objects:
    case ListKind::Other:
        break;
    }
    // Only a list of objects gets here, since checkCapability refuses the Other kind.
    HostArray* result = makeStruct(namesOf(value[0]), 1, count);
    for (std::size_t k = 0; k < value.size(); ++k) {
        fillStruct(result, static_cast<std::int32_t>(k), value[k]);
    }
    return result;
}

// Refuses the first key that is not in `known`. The inner loop runs through the whole list even
// after a match, because it also collects the text of expected keys for the message.
void checkKeys(const Json& object, Path& path, std::initializer_list<const char*> known) {
    for (const auto& [key, member] : object.items()) {
        bool found = false;
        std::string expected;
        for (const char* k : known) {
            found = found || key == k;
            expected += expected.empty() ? "" : ", ";
            expected += k;
        }
        if (!found) {
            path.emplace_back(key);
            schemaFail(path, "unknown key '" + displayText(key) + "' (expected " + expected + ")");
        }
    }
}

// Bits of the board's converters: what the simulated board rounds to.
int readResolution(const Json& value, const Path& path) {
    // Anything but a number counts as 0 and so fails the range test below. 16 passes; 12.5 fails
    // because it is not whole.
    const double bits = value.is_number() ? value.get<double>() : 0;
    if (!(bits >= 1 && bits <= kMaxResolutionBits && std::trunc(bits) == bits)) {
        schemaFail(path,
                   "expected a whole number of bits, 1 to " + std::to_string(kMaxResolutionBits));
    }
    return static_cast<int>(bits);
}

// The gap between `volts` and the next double toward 0: the least step that
// codes of that size can take.
double spacingBelow(double volts) {
    // Toward 0 the gap is the smaller one at a power of two: below 8 the doubles lie 2^-50 apart,
    // above it 2^-49.
    const double size = std::fabs(volts);
    return size - std::nextafter(size, 0.0);
}

// Each range must hold its 2^bits codes apart as numbers: a narrower one has
// codes that fall together, or a code step that is no number; one far from 0
// for its width, a step finer than the doubles there (1e16 V is 2 V from the
// next), so that its codes, written as doubles, fall together.
void checkCodes(const std::vector<VoltageRange>& ranges, int resolution, Path& path) {
    // 0 stands for a board without a "resolution"; readResolution itself returns at least 1.
    if (resolution == 0) {
        return;
    }
    // For -10 to 10 V at 16 bits there are 65536 codes, and the step is 20 / 65536 =
    // 0.00030517578125 V, far wider than the gap between doubles near 10.
    const double codes = std::ldexp(1.0, resolution);
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        const double span = ranges[r].max - ranges[r].min;
        const double step = span / codes;
        const double far = std::max(std::fabs(ranges[r].min), std::fabs(ranges[r].max));
        std::string why;
        // A normal step's inverse, the board's codes per volt, is at most
        // 2^1022: finite.
        if (!std::isnormal(step)) {
            // For instance 0 to 1e-300 V at 32 bits: the step is about 2.3e-310, below the
            // smallest normal double of about 2.2e-308.
            why = "a span of " + formatReal(span) + " V is too narrow for " +
                  std::to_string(resolution) + " bits of resolution";
        } else if (step < spacingBelow(far)) {
            // For instance 1e16 to 1e16 + 2 V at 1 bit: the step is 1 V, but the doubles there are
            // 2 V apart.
            why = "its codes at " + std::to_string(resolution) + " bits lie " + formatReal(step) +
                  " V apart, closer than the doubles near " + formatReal(far) + " V (" +
                  formatReal(spacingBelow(far)) + " V apart): they would not all be distinct";
        }
        if (!why.empty()) {
            // The path arrives as the board's own, so the steps down to the range at fault are
            // added here. Its index in the vector is also its index in the JSON list.
            path.insert(path.end(), {std::string("analogOutputs"), std::string("ranges"), r});
            schemaFail(path, why);
        }
    }
}

// Takes the name first, then goes through the keys in whatever order they come. Keys without a
// meaning of their own are gathered in `extra` and checked together at the end, when clashes
// between their field names can be seen. The path must name the board on entry and does so again
// on return.
Board readBoard(const Json& entry, Path& path) {
    if (!entry.is_object()) {
        schemaFail(path, "expected a board object with a \"name\"");
    }
    Board board;
    if (!entry.contains("name")) {
        schemaFail(path, "expected a \"name\"");
    }
    path.emplace_back(std::string("name"));
    const Json& name = entry["name"];
    if (!name.is_string() || name.get<std::string>().empty()) {
        schemaFail(path, "expected the board's name as a non-empty text");
    }
    board.name = name.get<std::string>();
    // Read as unsigned char so that the bytes of non-ASCII letters, 0x80 and up, pass; as negative
    // chars they would be below 0x20.
    for (unsigned char c : board.name) {
        if (c < 0x20 || c == 0x7f) {
            schemaFail(path, "a board name holds no control characters");
        }
    }
    // The size is counted in bytes: 79 and the closing null fill the block's 80.
    if (board.name.size() > kMaxBoardName) {
        schemaFail(path, "the name has " + std::to_string(board.name.size()) +
                             " characters, more than the " + std::to_string(kMaxBoardName) +
                             " that the block reads: the block could not name this board");
    }
    path.pop_back();

    Json extra = Json::object();
    // Kept until after the loop, because "resolution" and "analogOutputs" can come in either order
    // and checkCodes needs both.
    int resolution = 0;
    for (const auto& [key, member] : entry.items()) {
        path.emplace_back(key);
        if (key == "name") {
            // read above
        } else if (key == "description") {
            if (!member.is_string()) {
                schemaFail(path, "expected a text");
            }
            board.description = member.get<std::string>();
        } else if (key == "modes") {
            // The board's names of the four signal modes, for people: no
            // capability of the driver.
            if (!member.is_array() || member.empty() || member.size() > 4) {
                schemaFail(path, "expected a list of 1 to 4 texts, the signal modes' names");
            }
            for (const Json& mode : member) {
                if (!mode.is_string() || mode.get<std::string>().empty()) {
                    schemaFail(path, "expected a list of 1 to 4 texts, the signal modes' names");
                }
                board.modes.push_back(mode.get<std::string>());
            }
        } else if (key == "analogOutputs") {
            if (!member.is_object()) {
                schemaFail(path, "expected an object with \"channels\" and \"ranges\"");
            }
            checkKeys(member, path, {"channels", "ranges"});
            if (!member.contains("channels")) {
                schemaFail(path, "expected \"channels\"");
            }
            path.emplace_back(std::string("channels"));
            const Json& channels = member["channels"];
            // -1 marks a value that is no number, so that one test refuses it along with negative
            // counts. The upper limit is the largest 32-bit signed integer.
            double count = channels.is_number() ? channels.get<double>() : -1;
            if (!(count >= 0 && count <= 2147483647.0 && std::trunc(count) == count)) {
                schemaFail(path, "expected a whole number of channels, 0 or more");
            }
            board.analogOutputs = count;
            path.pop_back();
            // The ranges may be left out; the board then has none, and checkCodes has nothing to
            // test.
            if (member.contains("ranges")) {
                path.emplace_back(std::string("ranges"));
                board.ranges = readRanges(member["ranges"], path);
                path.pop_back();
            }
        } else {
            // Checked here for checkCodes, yet still kept below as a further capability, so it
            // also appears in the struct as Resolution.
            if (key == "resolution") {
                resolution = readResolution(member, path);
            }
            // Catches "AnalogOutputs" with a capital, which would give the struct the same field
            // twice, as capabilities() adds that one itself.
            if (fieldName(key) == "AnalogOutputs") {
                schemaFail(path, "the analog outputs are given as \"analogOutputs\"");
            }
            extra[key] = member;
        }
        path.pop_back();
    }
    checkCodes(board.ranges, resolution, path);
    if (!extra.empty()) {
        checkCapability(extra, path, 0);
        // The text has to be taken before the move, which empties `extra`. With no further
        // capabilities both members stay at their defaults, null and empty text.
        board.extraJson = extra.dump();
        board.extra = std::move(extra);
    }
    return board;
}

// Puts "boards" and then the board's index on the path; parseBoardDatabase relies on the index
// being the second step when it names the board at fault.
BoardDatabase readDatabase(const Json& root) {
    Path path;
    if (!root.is_object()) {
        schemaFail(path, "expected an object {\"boards\": [...]}");
    }
    checkKeys(root, path, {"boards"});
    if (!root.contains("boards") || !root["boards"].is_array()) {
        schemaFail(path, "expected \"boards\": a list of boards");
    }
    path.emplace_back(std::string("boards"));
    BoardDatabase database;
    const Json& boards = root["boards"];
    std::unordered_set<std::string> names;
    for (std::size_t k = 0; k < boards.size(); ++k) {
        path.emplace_back(k);
        Board board = readBoard(boards[k], path);
        // Names are compared exactly, case included, as in BoardDatabase::find. Without this test
        // the second of two equal names could never be found.
        if (!names.insert(board.name).second) {
            path.emplace_back(std::string("name"));
            schemaFail(path, "a second board named '" + board.name + "'");
        }
        database.boards.push_back(std::move(board));
        path.pop_back();
    }
    return database;
}

// The capability struct, from checked further capabilities (null for none).
HostArray* capabilities(const Board& board, const Json& extra) {
    // AnalogOutputs comes first, then the further fields in their own order. The checks have
    // already kept that name out of `extra`, so no field is listed twice.
    std::vector<std::string> names{"AnalogOutputs"};
    if (!extra.is_null()) {
        std::vector<std::string> more = namesOf(extra);
        names.insert(names.end(), more.begin(), more.end());
    }
    HostArray* caps = makeStruct(names);
    HostArray* outputs = makeStruct({"Size", "Ranges"});
    setField(outputs, 0, "Size", makeScalar(board.analogOutputs));
    setField(outputs, 0, "Ranges", rangesArray(board.ranges));
    setField(caps, 0, "AnalogOutputs", outputs);
    if (!extra.is_null()) {
        fillStruct(caps, 0, extra);
    }
    return caps;
}

} // namespace

// Returns a reference either into `board` or to `parsed`, so both must outlive its use. A value in
// `extra` wins: extraJson is not looked at then.
const Json& furtherCapabilities(const Board& board, Json& parsed) {
    if (!board.extra.is_null() || board.extraJson.empty()) {
        return board.extra;
    }
    parsed = readJson(board.extraJson);
    return parsed;
}

// Gives a pointer into `boards`, good only while the database lives and the vector is not changed;
// null when no name matches.
const Board* BoardDatabase::find(const std::string& name) const {
    for (const Board& board : boards) {
        if (board.name == name) {
            return &board;
        }
    }
    return nullptr;
}

BoardDatabase parseBoardDatabase(const std::string& text, const std::string& source) {
    Json root;
    std::vector<std::size_t> starts; // where each value starts, for schema errors
    try {
        root = readJson(text, kJsonMaxDepth, nullptr, &starts);
    } catch (const JsonError& e) {
        throw BoardDatabaseError(source + ", " + e.what());
    }
    try {
        BoardDatabase database = readDatabase(root);
        database.source = source;
        return database;
    } catch (const SchemaError& e) {
        // walkIndex finds the number of the value that the path leads to, and `starts` its offset
        // in the text. A number outside `starts` falls back to the beginning of the text.
        const std::size_t index = walkIndex(root, e.path);
        std::string where =
            source + ", " + lineColumn(text, index < starts.size() ? starts[index] : 0);
        std::string what;
        // A path that reaches into a board is told by the board. For one named PCI-6208,
        // {"boards", 2, "analogOutputs", "ranges", 1} gives "boards[2] (PCI-6208)
        // analogOutputs.ranges[1]".
        if (e.path.size() >= 2 && std::holds_alternative<std::size_t>(e.path[1])) {
            std::size_t index = std::get<std::size_t>(e.path[1]);
            what = "boards[" + std::to_string(index) + "]";
            const Json& entry = root["boards"][index];
            // Tested again, since the fault may be the name itself or an entry that is no object.
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
                !entry["name"].get<std::string>().empty()) {
                what += " (" + displayText(entry["name"].get<std::string>()) + ")";
            }
            std::string rest = pathText(e.path, 2);
            what += rest.empty() ? "" : " " + rest;
        } else {
            what = e.path.empty() ? "top level" : pathText(e.path, 0);
        }
        throw BoardDatabaseError(where + ": " + what + ": " + e.message);
    }
}

// An unreadable file is reported as a BoardDatabaseError, the same type as a malformed one, so a
// caller can handle both in one place.
BoardDatabase loadBoardDatabase(const std::string& path) {
    std::string text;
    try {
        text = readInputFile(path, inputLimitFromEnvironment());
    } catch (const InputError& e) {
        throw BoardDatabaseError(path + ": cannot read the board database: " + e.what());
    }
    return parseBoardDatabase(text, path);
}

const BoardDatabase& defaultBoardDatabase() {
    // Parsed once, even if several threads make the first call together. If parsing throws,
    // nothing is kept and the next call tries again.
    static const BoardDatabase database =
        parseBoardDatabase(kDefaultBoardsJson, kDefaultBoardsName);
    return database;
}

HostArray* capabilityStruct(const Board& board, const std::string& source) {
    // Declared outside the try block because `extra` may point into it until the struct is built
    // in the last line.
    Json parsed;
    const Json* extra = &board.extra;
    // The board's name stands as the first step; the message below gives the name itself and so
    // prints the path from step 1.
    Path path{std::string(board.name)};
    try {
        extra = &furtherCapabilities(board, parsed);
        if (!extra->is_null()) {
            // Checked again without parsing: a board made in code was never read.
            if (!extra->is_object()) {
                schemaFail(path, "expected an object of further capabilities");
            }
            // The same clash that readBoard refuses, tested here for boards that did not go
            // through it.
            for (const std::string& field : fieldNames(*extra, path)) {
                if (field == "AnalogOutputs") {
                    schemaFail(path, "the analog outputs are not a further capability");
                }
            }
            checkCapability(*extra, path, 0);
        }
    } catch (const JsonError& e) {
        throw BoardDatabaseError(source + ": board " + board.name +
                                 ": further capabilities: " + e.what());
    } catch (const SchemaError& e) {
        throw BoardDatabaseError(source + ": board " + board.name + ": further capabilities " +
                                 pathText(e.path, 1) + ": " + e.message);
    }
    // Reached only after the checks have passed, as the build functions need.
    return capabilities(board, *extra);
}

} // namespace vh
