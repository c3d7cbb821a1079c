// The stand-in driver velqoio: its capability structs, one per query, and its
// errors for misuse.
#include "platform/blockhost/block_host.h"
#include "platform/boards/simulated_board.h"
#include "platform/boards/velqoio.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"
#include "tests/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the driver function velqoio and the database reader behind it, from JSON text to the
// struct or error a caller gets. Text goes through parseBoardDatabase into a BoardDatabase,
// makeVelqoio wraps that in an interpreter function, and callDriver runs the function on host
// arrays and turns a thrown error into a string. The parser tests skip the driver and compare the
// messages, with their line and column. The tests on BoardsFile go through defineVelqoio instead,
// which replaces the database shared by the whole process and depends on environment variables, so
// that fixture has to put both back.
const char* const kSmallDatabase = R"({
  "boards": [
    {
      "name": "AO-8",
      "description": "eight outputs",
      "analogOutputs": {"channels": 8, "ranges": [[-10, 10], [0, 5]]},
      "resolution": 16,
      "bus": "PCI",
      "simultaneous": true,
      "calibrated": null,
      "digitalOutputs": {"channels": 4},
      "analogInputs": {"channels": 2, "ranges": [[-1, 1]]},
      "gains": [1, 10, 100],
      "offsets": [[0, 1], [2, 3], [4, 5]],
      "slots": [{"id": 1, "kind": "x"}, {"id": 2, "kind": "y"}]
    },
    {"name": "DIO-1", "analogOutputs": {"channels": 0}},
    {"name": "BARE"}
  ]
})";

// Calls a driver function as the interpreter does: inputs and outputs are
// the caller's to destroy.
struct DriverCall {
    // Owns the first output and frees it with the DriverCall. It stays null when the driver throws
    // before giving an output, so the misuse test checks it together with the error text.
    vh::ArrayPtr result;
    std::string error;
};

// Destroys the arrays in inputs, although the vector itself is a copy: a caller must make new
// arrays for each call and not touch them afterwards. An InterpreterError comes back as text in
// error, which stays empty on success.
DriverCall callDriver(const vh::InterpreterFunction& velqoio, std::vector<HostArray*> inputs,
                      int outputCount = 1) {
    DriverCall call;
    // Two slots, since one misuse case asks for two outputs. Both start as null, so that after a
    // throw the cleanup below does not work on indeterminate pointers.
    HostArray* outputs[2] = {nullptr, nullptr};
    try {
        velqoio(outputCount, outputs, static_cast<int>(inputs.size()), inputs.data());
    } catch (const vh::InterpreterError& e) {
        call.error = e.what();
    }
    // Placed after the catch, so the inputs are released both when the driver returns and when it
    // reports an error.
    for (HostArray* input : inputs) {
        vh::destroyHostArray(input);
    }
    call.result.reset(outputs[0]);
    vh::destroyHostArray(outputs[1]);
    return call;
}

// The name given to the parser becomes the database's source, which is why the expected messages
// for unknown boards say "boards in small.json". The database is handed over in a shared_ptr
// because the returned function is used after this call has ended.
vh::InterpreterFunction driverOver(const char* text) {
    return vh::makeVelqoio(
        std::make_shared<const vh::BoardDatabase>(vh::parseBoardDatabase(text, "small.json")));
}

// Makes both texts anew at each call, as callDriver destroys them.
DriverCall getIOCaps(const vh::InterpreterFunction& velqoio, const char* board) {
    return callDriver(velqoio, {vh::makeText("GetIOCaps"), vh::makeText(board)});
}

// Looks in element 0 only; a later element of a struct array needs mxGetField with its own index,
// as for "Slots" below. EXPECT is used because ASSERT needs a function that returns void, so a
// missing field is reported by name and the null is still returned.
const HostArray* field(const HostArray* structure, const char* name) {
    const HostArray* value = mxGetField(structure, 0, name);
    EXPECT_NE(value, nullptr) << "no field " << name;
    return value;
}

// Gives the elements in storage order, column by column: the ranges [-10 10; 0 5] come out as -10,
// 0, 10, 5. An array without real data gives an empty vector.
std::vector<double> reals(const HostArray* array) {
    std::int32_t count = mxGetNumberOfElements(array);
    const double* data = mxGetPr(array);
    return data == nullptr ? std::vector<double>{} : std::vector<double>(data, data + count);
}

TEST(Velqoio, CapabilityStructCarriesAnalogOutputsAndFurtherFields) {
    vh::InterpreterFunction velqoio = driverOver(kSmallDatabase);
    DriverCall call = getIOCaps(velqoio, "AO-8");
    ASSERT_EQ(call.error, "");
    ASSERT_NE(call.result, nullptr);
    const HostArray* caps = call.result.get();
    EXPECT_EQ(caps->arrayClass, ArrayClass::Struct);
    // AnalogOutputs leads the struct although the entry lists a name and a description before it.
    EXPECT_EQ(caps->fieldNames.front(), "AnalogOutputs");

    const HostArray* outputs = field(caps, "AnalogOutputs");
    // The database key "channels" becomes the field Size, here and in DigitalOutputs below. The
    // other keys keep their name with a capital first letter, such as "bus" and Bus.
    const HostArray* size = field(outputs, "Size");
    EXPECT_EQ(mxGetNumberOfElements(size), 1);
    EXPECT_EQ(mxGetScalar(size), 8);
    const HostArray* ranges = field(outputs, "Ranges");
    EXPECT_EQ(mxGetM(ranges), 2);
    EXPECT_EQ(mxGetN(ranges), 2);
    EXPECT_EQ(reals(ranges), (std::vector<double>{-10, 0, 10, 5})); // [min max] per row

    EXPECT_EQ(mxGetScalar(field(caps, "Resolution")), 16);
    char bus[8] = {};
    // A result of 0 means that the whole text and its terminator fitted; a buffer that is too
    // short would give a nonzero result.
    EXPECT_EQ(mxGetString(field(caps, "Bus"), bus, sizeof bus), 0);
    EXPECT_STREQ(bus, "PCI");
    // JSON values without a direct counterpart are converted: true becomes the number 1, and null,
    // in the next check, an empty array.
    EXPECT_EQ(mxGetScalar(field(caps, "Simultaneous")), 1);
    EXPECT_TRUE(mxIsEmpty(field(caps, "Calibrated")));
    EXPECT_EQ(mxGetScalar(field(field(caps, "DigitalOutputs"), "Size")), 4);
    const HostArray* inputRanges = field(field(caps, "AnalogInputs"), "Ranges");
    EXPECT_EQ(reals(inputRanges), (std::vector<double>{-1, 1}));
    // A single range keeps its matrix shape of one row and two columns, so a reader can take
    // minimum and maximum by column for one range as for several.
    EXPECT_EQ(mxGetM(inputRanges), 1);
    const HostArray* gains = field(caps, "Gains");
    EXPECT_EQ(mxGetM(gains), 1);
    EXPECT_EQ(reals(gains), (std::vector<double>{1, 10, 100}));
    const HostArray* offsets = field(caps, "Offsets");
    EXPECT_EQ(mxGetM(offsets), 3);
    EXPECT_EQ(mxGetN(offsets), 2);
    // The three pairs form a 3 by 2 matrix, one pair per row. Stored by columns, it gives the
    // first numbers 0, 2, 4 and then the second ones 1, 3, 5.
    EXPECT_EQ(reals(offsets), (std::vector<double>{0, 2, 4, 1, 3, 5}));
    const HostArray* slots = field(caps, "Slots");
    // A list of objects with the same keys becomes a struct array with one row, so the second
    // object is element 1, whose Id is 2.
    EXPECT_EQ(mxGetN(slots), 2);
    EXPECT_EQ(mxGetScalar(mxGetField(slots, 1, "Id")), 2);
}

// DIO-1 states 0 channels and BARE has no "analogOutputs" key at all; both must give the same
// answer, so a caller can read Size and Ranges without first asking whether the fields exist.
TEST(Velqoio, BoardWithoutAnalogOutputsHasSizeZeroAndNoRangeRows) {
    vh::InterpreterFunction velqoio = driverOver(kSmallDatabase);
    for (const char* board : {"DIO-1", "BARE"}) {
        SCOPED_TRACE(board);
        DriverCall call = getIOCaps(velqoio, board);
        ASSERT_NE(call.result, nullptr) << call.error;
        const HostArray* outputs = field(call.result.get(), "AnalogOutputs");
        EXPECT_EQ(mxGetScalar(field(outputs, "Size")), 0);
        const HostArray* ranges = field(outputs, "Ranges");
        EXPECT_EQ(mxGetM(ranges), 0);
        // The empty matrix is 0 by 2, not 0 by 0: it keeps the columns for minimum and maximum and
        // has no rows.
        EXPECT_EQ(mxGetN(ranges), 2);
        // AnalogOutputs is the only field here, so the board's name is not passed on as one.
        EXPECT_EQ(call.result->fieldNames.size(), 1u);
    }
}

// Each query builds a new struct: a caller that destroys one answer does not
// lose the next.
TEST(Velqoio, EveryQueryGivesItsOwnStruct) {
    vh::InterpreterFunction velqoio = driverOver(kSmallDatabase);
    DriverCall first = getIOCaps(velqoio, "AO-8");
    DriverCall second = getIOCaps(velqoio, "AO-8");
    ASSERT_NE(first.result, nullptr);
    ASSERT_NE(second.result, nullptr);
    EXPECT_NE(first.result.get(), second.result.get());
    // The first answer is released before the second is read, because the pointer comparison above
    // covers only the outer structs: nested arrays shared by both answers would show up here.
    first.result.reset();
    EXPECT_EQ(mxGetScalar(field(field(second.result.get(), "AnalogOutputs"), "Size")), 8);
}

TEST(Velqoio, MisuseIsTheDriversErrorWithAClearMessage) {
    vh::InterpreterFunction velqoio = driverOver(kSmallDatabase);
    // The arrays in inputs belong to the case only until its call, which destroys them; a case can
    // therefore run once.
    struct Case {
        std::vector<HostArray*> inputs;
        int outputs;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back(
        {{vh::makeText("GetIOCaps"), vh::makeText("PCI-9999")},
         1,
         "velqoio: unknown board 'PCI-9999' (boards in small.json: AO-8, DIO-1, BARE)"});
    // An empty text is still text, so it is looked up and reported as an unknown board. The empty
    // numeric array further down fails earlier, as not being text.
    cases.push_back({{vh::makeText("GetIOCaps"), vh::makeText("")},
                     1,
                     "velqoio: unknown board '' (boards in small.json: AO-8, DIO-1, BARE)"});
    // Board names are matched with their case: 'ao-8' does not find AO-8.
    cases.push_back({{vh::makeText("GetIOCaps"), vh::makeText("ao-8")},
                     1,
                     "velqoio: unknown board 'ao-8' (boards in small.json: AO-8, DIO-1, BARE)"});
    cases.push_back({{vh::makeText("GetAICaps"), vh::makeText("AO-8")},
                     1,
                     "velqoio: unknown command 'GetAICaps' (the driver answers GetIOCaps)"});
    cases.push_back({{vh::makeText("GetIOCaps")},
                     1,
                     "velqoio: expected 2 arguments, a command and a board name, got 1"});
    cases.push_back({{vh::makeText("GetIOCaps"), vh::makeText("AO-8"), vh::makeScalar(1)},
                     1,
                     "velqoio: expected 2 arguments, a command and a board name, got 3"});
    // The message shows the refused value itself, 1 for this scalar and [] for the empty array in
    // the next case.
    cases.push_back(
        {{vh::makeScalar(1), vh::makeText("AO-8")}, 1, "velqoio: the command must be text, not 1"});
    cases.push_back({{vh::makeText("GetIOCaps"), vh::makeReal(0, 0)},
                     1,
                     "velqoio: the board name must be text, not []"});
    // Both arguments are right here, so the number of outputs is the only thing to refuse; without
    // this check the second output would be left unset unnoticed.
    cases.push_back({{vh::makeText("GetIOCaps"), vh::makeText("AO-8")},
                     2,
                     "velqoio: GetIOCaps gives 1 output, 2 were asked for"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.message);
        DriverCall call = callDriver(velqoio, c.inputs, c.outputs);
        EXPECT_EQ(call.error, c.message);
        EXPECT_EQ(call.result, nullptr);
    }
}

// One text to be refused, with a part of the message it must give. A part may leave out the file
// name or the position, since the test checks the start of each message separately.
struct MalformedDatabase {
    std::string text;
    std::string messagePart;
};

const MalformedDatabase kMalformed[] = {
    {"{\n  \"boards\": [\n    {\"name\": \"A\",}\n  ]\n}",
     "bad.json, line 3, column 18: malformed JSON"},
    {"", "bad.json, line 1, column 1: malformed JSON"},
    {"{\"boards\": [", "bad.json, line 1, column 13: malformed JSON"},
    {"{\"boards\": [{\"name\": \"A\",\n \"x\": 1e999}]}",
     "bad.json, line 2, column 7: malformed JSON: number overflow parsing '1e999'"},
    {"[]", "bad.json, line 1, column 1: top level: expected an object"},
    {"{\"boards\": {}}", "line 1, column 1: top level: expected \"boards\": a list of boards"},
    {"{}", "line 1, column 1: top level: expected \"boards\": a list of boards"},
    {"{\"boards\": [], \"board\": []}", "line 1, column 25: board: unknown key 'board'"},
    {"{\"boards\": [\n  {\"name\": \"A\"},\n  {\"description\": \"no name\"}\n]}",
     "line 3, column 3: boards[1]: expected a \"name\""},
    {"{\"boards\": [{\"name\": \"A\", \"modes\": [\"a\", 1]}]}",
     "boards[0] (A) modes: expected a list of 1 to 4 texts, the signal modes' names"},
    {"{\"boards\": [{\"name\": \"A\", \"modes\": [\"a\", \"b\", \"c\", \"d\", \"e\"]}]}",
     "boards[0] (A) modes: expected a list of 1 to 4 texts"},
    {"{\"boards\": [\n  {\"name\": \"\"}\n]}", "line 2, column 12: boards[0] name: expected the "
                                               "board's name as a non-empty text"},
    {"{\"boards\": [\n  {\"name\": \"A\"},\n  {\"name\": \"A\"}\n]}",
     "line 3, column 12: boards[1] (A) name: a second board named 'A'"},
    {"{\"boards\": [{\"name\": \"A\",\n \"analogOutputs\": {\"channels\": -1}}]}",
     "line 2, column 32: boards[0] (A) analogOutputs.channels: expected a whole number"},
    {"{\"boards\": [{\"name\": \"A\",\n \"analogOutputs\": {\"channels\": 2.5}}]}",
     "line 2, column 32: boards[0] (A) analogOutputs.channels: expected a whole number"},
    {"{\"boards\": [{\"name\": \"A\",\n \"analogOutputs\": {\"channels\": \"8\"}}]}",
     "analogOutputs.channels: expected a whole number"},
    {"{\"boards\": [{\"name\": \"A\", \"analogOutputs\": {\"channels\": 2,\n"
     "  \"ranges\": [[-10, 10],\n              [10, -10]]}}]}",
     "line 3, column 15: boards[0] (A) analogOutputs.ranges[1]: expected min below max"},
    {"{\"boards\": [{\"name\": \"A\", \"analogOutputs\": {\"channels\": 1,\n"
     "  \"ranges\": [[5, 5]]}}]}",
     "line 2, column 14: boards[0] (A) analogOutputs.ranges[0]: expected min below max"},
    {"{\"boards\": [{\"name\": \"A\", \"analogOutputs\": {\"channels\": 2, \"ranges\": [[1]]}}]}",
     "analogOutputs.ranges[0]: expected a pair [min, max] of numbers"},
    // A span beyond the largest double, a resolution that is not a whole
    // number of 1 to 32 bits, and a range too narrow for its codes.
    {"{\"boards\": [{\"name\": \"A\", \"analogOutputs\": {\"channels\": 1,\n"
     "  \"ranges\": [[-1e308, 1e308]]}}]}",
     "line 2, column 14: boards[0] (A) analogOutputs.ranges[0]: the span from min to max is "
     "beyond the largest number of volts"},
    {"{\"boards\": [{\"name\": \"A\",\n \"resolution\": 0}]}",
     "line 2, column 16: boards[0] (A) resolution: expected a whole number of bits, 1 to 32"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 2.5}]}",
     "boards[0] (A) resolution: expected a whole number of bits, 1 to 32"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 33}]}",
     "boards[0] (A) resolution: expected a whole number of bits, 1 to 32"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 65}]}",
     "boards[0] (A) resolution: expected a whole number of bits, 1 to 32"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": \"16\"}]}",
     "boards[0] (A) resolution: expected a whole number of bits, 1 to 32"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 16, \"analogOutputs\": {\"channels\": 1,\n"
     "  \"ranges\": [[-10, 10], [0, 5e-324]]}}]}",
     "line 2, column 25: boards[0] (A) analogOutputs.ranges[1]: a span of 5e-324 V is too narrow "
     "for 16 bits of resolution"},
    // Far from 0 for their width: codes finer than the doubles there.
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 16, \"analogOutputs\": {\"channels\": 1,\n"
     "  \"ranges\": [[1e16, 1.0000000000000002e16]]}}]}",
     "line 2, column 14: boards[0] (A) analogOutputs.ranges[0]: its codes at 16 bits lie "
     "3.0517578125e-05 V apart, closer than the doubles near 10000000000000002 V (2 V apart): "
     "they would not all be distinct"},
    {"{\"boards\": [{\"name\": \"A\", \"resolution\": 16, \"analogOutputs\": {\"channels\": 1,\n"
     "  \"ranges\": [[-10, 10], [-1e16, -9999999999868930]]}}]}",
     "boards[0] (A) analogOutputs.ranges[1]: its codes at 16 bits lie 1.999969482421875 V apart, "
     "closer than the doubles near 1e+16 V (2 V apart)"},
    {"{\"boards\": [{\"name\": \"A\", \"analogOutputs\": {\"channels\": 2,\n \"range\": []}}]}",
     "line 2, column 11: boards[0] (A) analogOutputs.range: unknown key 'range' (expected "
     "channels, ranges)"},
    {"{\"boards\": [{\"name\": \"A\",\n \"bus\": [\"PCI\", \"ISA\"]}]}",
     "line 2, column 9: boards[0] (A) bus: expected a list of numbers"},
    {"{\"boards\": [{\"name\": \"A\",\n \"2nd\": 1}]}",
     "line 2, column 9: boards[0] (A) 2nd: '2nd' cannot name a field"},
    {"{\"boards\": [{\"name\": \"A\",\n \"size\": 1, \"io\": {\"size\": 1, \"channels\": 2}}]}",
     "line 2, column 43: boards[0] (A) io.channels: a second field Size"},
    {"{\"boards\": [{\"name\": \"A\", \"AnalogOutputs\": 1}]}",
     "boards[0] (A) AnalogOutputs: the analog outputs are given as \"analogOutputs\""},
    {"{\"boards\": [{\"name\": \"A\", \"x\": [{\"a\": 1}, {\"b\": 1}]}]}",
     "boards[0] (A) x[1]: expected the same keys"},
    {"{\"boards\": [{\"name\": \"A\", \"x\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": "
     "{\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": {\"a\": "
     "{}}}}}}}}}}}}}}}}}}}]}",
     "nested too deeply"},
    {"{\"boards\": [{\"name\": \"A\",\n \"name\": \"B\"}]}",
     "bad.json, line 2, column 7: key \"name\" given twice in one object (first on line 1)"},
    {"{\"boards\": [{\"name\": \"A\", \"io\": {\"a\": 1,\n\n \"a\": 2}}]}",
     "bad.json, line 3, column 4: key \"a\" given twice in one object (first on line 1)"},
    {"{\"boards\": [{\"name\": \"" + std::string(80, 'N') + "\"}]}",
     "name: the name has 80 characters, more than the 79 that the block reads: the "
     "block could not name this board"},
};

TEST(BoardDatabase, MalformedTextNamesFileLineAndWhatIsWrong) {
    for (const MalformedDatabase& c : kMalformed) {
        SCOPED_TRACE(c.text);
        try {
            vh::parseBoardDatabase(c.text, "bad.json");
            // Reached only if the parser did not throw. It records the failure without leaving the
            // loop, so the remaining texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const vh::BoardDatabaseError& e) {
            std::string message = e.what();
            // A search from the end limited to position 0 can match only at the start, so this
            // demands that every message begin with the file and a line.
            EXPECT_EQ(message.rfind("bad.json, line ", 0), 0u) << message;
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        }
    }
}

// Nesting is refused as the text is read: the value is never built, copied or
// dumped at a depth that would exhaust the stack.
TEST(BoardDatabase, DeepNestingIsRefusedWhileParsing) {
    // Lists and objects are tried separately, as each must count towards the same depth limit.
    for (const char* open : {"[", "{\"a\":"}) {
        SCOPED_TRACE(open);
        std::string deep;
        for (int k = 0; k < 50000; ++k) {
            deep += open;
        }
        const std::string text = "{\"boards\": [{\"name\": \"A\", \"x\":\n" + deep;
        try {
            vh::parseBoardDatabase(text, "deep.json");
            ADD_FAILURE() << "accepted";
        } catch (const vh::BoardDatabaseError& e) {
            // Level 65 is the 62nd opening of the capability, on line 2.
            const std::size_t column = 61 * std::string(open).size() + 1;
            EXPECT_EQ(std::string(e.what()), "deep.json, line 2, column " + std::to_string(column) +
                                                 ": malformed JSON: nested deeper than 64 levels");
        }
    }
    // Exactly at the reader's limit: three levels around the capability, 60 objects and the
    // innermost empty one make 64. The text is closed completely, so only the later check on the
    // capability's own depth can refuse it.
    std::string deepest = "{\"boards\": [{\"name\": \"A\", \"x\": ";
    for (int k = 0; k < 60; ++k) {
        deepest += "{\"a\": ";
    }
    deepest += "{}" + std::string(60, '}') + "}]}";
    EXPECT_THROW(
        {
            try {
                vh::parseBoardDatabase(deepest, "deep.json");
            } catch (const vh::BoardDatabaseError& e) {
                // Parsed whole: refused by the capability check, not by the reader.
                EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos)
                    << e.what();
                // Thrown again after the message has been checked, because EXPECT_THROW must see
                // the exception leave the statement.
                throw;
            }
        },
        vh::BoardDatabaseError);
}

// The schema's limits themselves are boards: 1 and 32 bits, and codes exactly
// as far apart as the doubles near the range's far limit.
TEST(BoardDatabase, BoardsAtTheLimitsAreRead) {
    // The two 16-bit ranges near 1e16 span 131072 V, so their codes lie 131072 / 65536 = 2 V
    // apart, which is just the distance between doubles there. The refused range in kMalformed
    // spans 131070 V and gives 1.99997 V, slightly too fine. The 8-bit range spans 256 V for 256
    // codes, 1 V each.
    const struct {
        const char* ranges;
        int resolution;
    } cases[] = {
        {"[[-10, 10]]", 32},
        {"[[0, 1e-300]]", 1},
        {"[[-1e-290, 1e-290]]", 32},
        {"[[1e16, 10000000000131072]]", 16},
        {"[[-10000000000131072, -1e16]]", 16},
        {"[[4503599627370496, 4503599627370752]]", 8}, // from 2^52 V, where doubles are 1 V apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges);
        const std::string text = std::string("{\"boards\": [{\"name\": \"A\", \"resolution\": ") +
                                 std::to_string(c.resolution) +
                                 ", \"analogOutputs\": {\"channels\": 1, \"ranges\": " + c.ranges +
                                 "}}]}";
        // Declared outside the macro, whose statement has its own scope, so that the parsed result
        // can be examined below.
        vh::BoardDatabase database;
        ASSERT_NO_THROW(database = vh::parseBoardDatabase(text, "limits.json"));
        ASSERT_EQ(database.boards.size(), 1u);
        // boardEntry reads the resolution separately and gives 0 for one it does not accept, so
        // this also checks that its limits reach as far as the parser's, up to 32 bits.
        EXPECT_EQ(vh::boardEntry(database.boards[0]).resolution, c.resolution);
    }
}

// 79 characters is the longest name accepted; kMalformed holds the neighbouring case, 80
// characters, which is refused.
TEST(BoardDatabase, NameOfTheBlocksFullLengthIsKept) {
    const std::string name(79, 'N');
    vh::BoardDatabase database =
        vh::parseBoardDatabase("{\"boards\": [{\"name\": \"" + name + "\"}]}", "long.json");
    ASSERT_EQ(database.boards.size(), 1u);
    EXPECT_EQ(database.boards[0].name, name);
}

TEST(Velqoio, UnknownBoardMessageNamesTenBoardsAndCountsTheRest) {
    std::string text = "{\"boards\": [";
    // B0 to B22 are 23 boards: the message names the first ten and counts the other 13.
    for (int k = 0; k < 23; ++k) {
        text += (k == 0 ? "{\"name\": \"B" : ", {\"name\": \"B") + std::to_string(k) + "\"}";
    }
    text += "]}";
    vh::InterpreterFunction velqoio = driverOver(text.c_str());
    DriverCall call = getIOCaps(velqoio, "NONE");
    EXPECT_EQ(call.error, "velqoio: unknown board 'NONE' (boards in small.json: B0, B1, B2, B3, "
                          "B4, B5, B6, B7, B8, B9 and 13 more)");
    // B22 is among the boards that the message only counts, yet it must be found: the shortening
    // affects the text, not the lookup.
    EXPECT_NE(getIOCaps(velqoio, "B22").result, nullptr);
}

TEST(BoardDatabase, BuiltInDatabaseHasTheBoardsTheExamplesUse) {
    const vh::BoardDatabase& database = vh::defaultBoardDatabase();
    EXPECT_EQ(database.source, "boards/boards.json (built in)");
    const vh::Board* board = database.find("PCI-6208");
    // Stops the test here on null, as the next lines read through the pointer.
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->analogOutputs, 8);
    ASSERT_FALSE(board->ranges.empty());
    EXPECT_EQ(board->ranges[0].min, -10);
    EXPECT_EQ(board->ranges[0].max, 10);
    // Requires at least one built-in board with neither output channels nor ranges, whichever it
    // is, so the check does not depend on a name.
    bool withoutOutputs = false;
    for (const vh::Board& b : database.boards) {
        withoutOutputs = withoutOutputs || (b.analogOutputs == 0 && b.ranges.empty());
    }
    EXPECT_TRUE(withoutOutputs);
    // Comparing addresses shows that a second call returns the same object, not an equal copy.
    EXPECT_EQ(&vh::defaultBoardDatabase(), &database); // parsed once
}

// These databases do not come from the parser, so makeVelqoio has to check extraJson itself and
// throw when the driver is made, before any query. The three texts are a list mixing text and
// numbers, a key reserved for the analog outputs, and something that is not JSON.
TEST(BoardDatabase, HandMadeDatabaseWithBadFurtherCapabilitiesIsRefused) {
    auto database = std::make_shared<vh::BoardDatabase>();
    database->source = "made";
    database->boards.push_back({"X", "", 1, {}, "{\"bus\": [\"a\", 1]}", {}, {}});
    EXPECT_THROW(vh::makeVelqoio(database), vh::BoardDatabaseError);
    // Only extraJson changes between the attempts; the rest of the board stays as it was, so each
    // refusal comes from that text.
    database->boards.back().extraJson = "{\"analogOutputs\": 1}";
    EXPECT_THROW(vh::makeVelqoio(database), vh::BoardDatabaseError);
    database->boards.back().extraJson = "not json";
    EXPECT_THROW(vh::makeVelqoio(database), vh::BoardDatabaseError);
}

// A database file of the test's own; velqoio goes back to the built-in one
// afterwards, as the other tests expect.
class BoardsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = velqotest::makeScratchFolder();
        path = folder + "/boards.json";
        write(kSmallDatabase);
        // A value inherited from the environment would otherwise choose the database when
        // defineVelqoio is called without a file.
        velqotest::unsetEnvironment("VELQO_BOARDS");
    }
    void TearDown() override {
        // The variable must go before defineVelqoio is called, which would otherwise read the file
        // it names instead of going back to the built-in database. The folder is removed last.
        velqotest::unsetEnvironment("VELQO_BOARDS");
        vh::defineVelqoio();
        velqotest::removeFolder(folder);
    }
    // The temporary stream is closed at the end of the statement, so the new text is complete in
    // the file before the next call reads it.
    void write(const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }
    std::string folder;
    std::string path;
};

TEST_F(BoardsFile, DefineVelqoioReadsTheGivenFileOnce) {
    vh::defineVelqoio(path);
    EXPECT_TRUE(vh::interpreter().defines("velqoio"));
    // Holding the pointer keeps this database alive, so the comparison after the file has changed
    // is between two live objects.
    std::shared_ptr<const vh::BoardDatabase> active = vh::activeBoardDatabase();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->source, path);
    ASSERT_EQ(active->boards.size(), 3u);
    write("not json any more");
    EXPECT_EQ(vh::activeBoardDatabase(), active); // nothing is read again
    // Naming the file again does read it again. The error also proves that the bad text had
    // reached the file, so the unchanged database above was not due to a failed write.
    EXPECT_THROW(vh::defineVelqoio(path), vh::BoardDatabaseError);
}

TEST_F(BoardsFile, EnvironmentNamesTheFileAndAnExplicitFileWins) {
    velqotest::setEnvironment("VELQO_BOARDS", path);
    vh::defineVelqoio();
    EXPECT_EQ(vh::activeBoardDatabase()->source, path);

    std::string other = path + ".other";
    std::ofstream(other) << R"({"boards": [{"name": "ONLY"}]})";
    // The variable still names the first file here, so the result shows that the argument takes
    // precedence.
    vh::defineVelqoio(other);
    EXPECT_EQ(vh::activeBoardDatabase()->source, other);
    EXPECT_NE(vh::activeBoardDatabase()->find("ONLY"), nullptr);
    // The database is already in memory, so its file can go before the driver is defined again.
    std::remove(other.c_str());

    velqotest::unsetEnvironment("VELQO_BOARDS");
    vh::defineVelqoio();
    EXPECT_EQ(vh::activeBoardDatabase()->source, "boards/boards.json (built in)");
}

TEST_F(BoardsFile, MalformedFileNamesItselfAndTheLine) {
    write("{\"boards\": [\n  {\"name\": \"A\", \"analogOutputs\": {\"channels\": -2}}\n]}");
    try {
        vh::defineVelqoio(path);
        ADD_FAILURE() << "accepted";
    } catch (const vh::BoardDatabaseError& e) {
        // Column 47 is where the value -2 starts, after the two spaces of indent, the name and the
        // "channels" key.
        EXPECT_EQ(std::string(e.what()).rfind(path + ", line 2, column 47: ", 0), 0u) << e.what();
    }
    // With the file gone there is no text to point into, so the message has the path and the
    // system's reason but no line. loadBoardDatabase is called directly, without defining the
    // driver.
    std::remove(path.c_str());
    try {
        vh::loadBoardDatabase(path);
        ADD_FAILURE() << "read a missing file";
    } catch (const vh::BoardDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot read the board database: No such file or directory");
    }
}

#if defined(__linux__)
// Every host reading VELQO_BOARDS reads it as velqo-host reads its inputs:
// checked, to an end or to the size limit (VELQO_MAX_INPUT).
TEST_F(BoardsFile, EndlessOrUnreadableFilesAreErrorsOfTheFile) {
    // Each path fails at a different stage: the first can be read without end, so only a count of
    // the bytes read can stop it; the second opens, but reading at its start fails; the third is
    // not a file.
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "it holds more than 1 MiB, the input size limit (raise it with "
                      "VELQO_MAX_INPUT)"},
        {"/proc/self/mem", "Input/output error"},
        {folder, "it is a folder"},
    };
    // 1M means 1 MiB, as the expected message says; a small limit also keeps the endless read
    // short.
    velqotest::setEnvironment("VELQO_MAX_INPUT", "1M");
    for (const auto& [file, why] : cases) {
        velqotest::setEnvironment("VELQO_BOARDS", file);
        try {
            vh::defineVelqoio();
            ADD_FAILURE() << file << " accepted";
        } catch (const vh::BoardDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), file + ": cannot read the board database: " + why);
        }
    }
    velqotest::setEnvironment("VELQO_BOARDS", path);
    // The same file is read without trouble at the end of this test, so here only the limit of 10
    // bytes can be the cause.
    velqotest::setEnvironment("VELQO_MAX_INPUT", "10");
    EXPECT_THROW(vh::defineVelqoio(), vh::BoardDatabaseError); // the small file is over 10 bytes
    // A limit that cannot be understood is an error, not a reason to fall back on a default. The
    // message names the database file first and then the variable.
    velqotest::setEnvironment("VELQO_MAX_INPUT", "lots");
    try {
        vh::defineVelqoio();
        ADD_FAILURE() << "a limit of 'lots' taken";
    } catch (const vh::BoardDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot read the board database: VELQO_MAX_INPUT: expected a number of "
                         "bytes such as 1048576, 512K, 256M or 2G, not \"lots\"");
    }
    // TearDown clears VELQO_BOARDS only, so this limit has to be cleared here; left at "lots" it
    // would make the next call, and later reads in this process, fail.
    velqotest::unsetEnvironment("VELQO_MAX_INPUT");
    vh::defineVelqoio();
    // After all the refused reads the driver can still be defined from a good file, so a failure
    // leaves nothing behind that blocks the next attempt.
    EXPECT_EQ(vh::activeBoardDatabase()->source, path);
}
#endif

} // namespace
