// The JSON report on its own: one object that a script can read back, with
// reals JSON cannot hold as texts and texts that are not UTF-8 made so.
#include "platform/report/json_report.h"
#include "tests/platform/report/report_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace {

using nlohmann::json;

// Turns a SimulationReport, taken from a simulated run or filled in by hand, into JSON text, reads
// it back and compares single members. `parsed` is the common path: it checks that the text has no
// line end and parses without exceptions, so broken JSON fails an expectation that shows the text.
// Tests that start from oneBlock set only the fields they ask about and rely on the defaults for
// the rest. Tests that care about how a number is written compare its dumped text, since parsed
// numbers compare by value.
json parsed(const vh::SimulationReport& report, const vh::JsonReportOptions& options = {}) {
    const std::string text = vh::jsonReportText(report, options);
    EXPECT_NE(text.back(), '\n') << "the caller ends the line";
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// The least a report needs: one block with a name and a path. Its state flags keep their defaults,
// so "declared" is left out until a test sets `initialized`, and "codeGeneration" is null until it
// sets `rtwWritten`.
vh::SimulationReport oneBlock() {
    vh::SimulationReport report;
    report.model = "m";
    report.file = "m.model";
    report.blocks.resize(1);
    report.blocks[0].name = "AO";
    report.blocks[0].path = "m/AO";
    return report;
}

TEST(JsonReport, ARunOfTheModuleReadBack) {
    const vh::SimulationReport report = velqotest::simulateText(velqotest::reportModel());
    vh::JsonReportOptions options;
    options.boards = "my-boards.json";
    options.exitStatus = 3;
    const json root = parsed(report, options);
    EXPECT_EQ(root["model"], "tiny");
    EXPECT_EQ(root["file"], "tiny.model");
    EXPECT_EQ(root["boards"], "my-boards.json");
    EXPECT_EQ(root["steps"], 2);
    EXPECT_EQ(root["exitStatus"], 3);
    // The two ways of saying "did not happen" differ: "interruptedAt" is there as null, whereas
    // "stoppedAt" is missing altogether. A reader has to allow for both.
    EXPECT_EQ(root["interruptedAt"], nullptr);
    EXPECT_FALSE(root.contains("stoppedAt")); // a whole run's report keeps its keys
    const json& block = root["blocks"][0];
    EXPECT_EQ(block["path"], "tiny/AO");
    EXPECT_EQ(block["error"], nullptr);
    EXPECT_EQ(block["declared"]["inputPorts"],
              json::parse(R"([{"width": 2, "directFeedthrough": true}])"));
    EXPECT_EQ(block["declared"]["period"], 0.001);
    EXPECT_EQ(block["declared"]["options"], 0x301A);
    EXPECT_EQ(block["declared"]["dialogParameters"][6],
              json::parse(R"({"name": "VoltRange", "value": "2", "tunability": "tunable"})"));
    EXPECT_FALSE(block["declared"].contains("sizes")) << "only on request";
    // The snapshot taken before the first step has no step number and gives null; a later one
    // carries its step, as in the test with a snapshot at step 4.
    EXPECT_EQ(block["runtimeParameters"][0]["fromStep"], nullptr);
    EXPECT_EQ(block["runtimeParameters"][0]["parameters"][0],
              json::parse(R"({"name": "Channels", "dataType": "int32", "dims": [1, 2],
                              "values": [0, 1]})"));
    EXPECT_EQ(block["codeGeneration"][1],
              json::parse(R"({"name": "DrvAddress", "code": 6, "type": "uint32", "rows": 1,
                              "columns": 1, "value": [768]})"));
    EXPECT_EQ(block["cleanedUp"], true);

    // Same report, other options: the sizes come from what the report already holds, so no second
    // run is needed.
    options.sizes = true;
    const json sizes = parsed(report, options)["blocks"][0]["declared"]["sizes"];
    ASSERT_EQ(sizes.size(), 38u) << sizes;
    EXPECT_EQ(sizes[19], 5200229);
}

// Whole reals as integers up to 2^53, as far as a double counts exactly;
// -0 stays a real, so that its sign is kept; NaN and the infinities as texts.
TEST(JsonReport, RealsAsJsonCanHoldThem) {
    struct Case {
        double value;
        const char* expected; // as JSON writes it
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 9007199254740992 is 2^53 and the last to be written as an integer; twice that is whole too,
    // but comes out with an exponent.
    const Case cases[] = {
        {768, "768"},
        {-5, "-5"},
        {0.5, "0.5"},
        {-0.0, "-0.0"},
        {9007199254740992.0, "9007199254740992"},
        {18014398509481984.0, "1.8014398509481984e+16"},
        {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
        {inf, "\"Inf\""},
        {-inf, "\"-Inf\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        vh::SimulationReport report = oneBlock();
        vh::BlockReport& block = report.blocks[0];
        block.initialized = true;
        block.haveSampleTime = true;
        // The value goes in twice, as a single member and as an entry of a list, so that both ways
        // of writing a real are held to the same rule.
        block.offset = c.value;
        block.rtwWritten = true;
        block.rtw.push_back({"Value", 3, 0, 1, 1, {}, {c.value}, {}});
        const std::string text = vh::jsonReportText(report, {});
        const json root = json::parse(text);
        // As written, so that 768 and 768.0 differ.
        EXPECT_EQ(root["blocks"][0]["declared"]["offset"].dump(), c.expected) << text;
        EXPECT_EQ(root["blocks"][0]["codeGeneration"][0]["value"][0].dump(), c.expected);
    }
}

TEST(JsonReport, TextsThatAreNotUtf8GetReplacementCharacters) {
    vh::SimulationReport report = oneBlock();
    // The literal is split because a hex escape takes as many hex digits as follow, and B is one.
    // The byte 0xFF occurs nowhere in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    report.blocks[0].name = "A\xff"
                            "B";
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // m, slash, 0 and escape make 4. These are valid UTF-8, so they come back unchanged.
    report.blocks[0].path = std::string("m/\0\x1b", 4);
    const json root = parsed(report);
    EXPECT_EQ(root["blocks"][0]["name"], "A\xef\xbf\xbd"
                                         "B");
    EXPECT_EQ(root["blocks"][0]["path"], std::string("m/\0\x1b", 4))
        << "control bytes escaped by JSON";
}

TEST(JsonReport, AnErrorSaysWhereAndAnUnreachedPartIsNull) {
    vh::SimulationReport report = oneBlock();
    vh::BlockReport& block = report.blocks[0];
    // Step -1 stands for an error outside the steps and is written as null. The method name is not
    // stored; it is found from the flag.
    block.error = vh::BlockError{vh::kInitializationFlag, -1, "too few", true};
    json item = parsed(report)["blocks"][0];
    EXPECT_FALSE(item.contains("declared"))
        << "nothing declared before the initialization returned";
    EXPECT_EQ(item["error"], json::parse(R"({"flag": 0, "method": "mdlInitializeSizes",
                                             "step": null, "message": "too few"})"));
    EXPECT_EQ(item["codeGeneration"], nullptr);
    // No snapshots give an empty list, not null, so a script can loop over it without a check.
    EXPECT_EQ(item["runtimeParameters"], json::array());

    block.error = vh::BlockError{104, 7, "late", false};
    report.interruptedAt = 9;
    // A tick is a nanosecond: 92,000,000 of them are 0.092 seconds.
    report.stoppedAt = 92'000'000;
    const json root = parsed(report);
    EXPECT_EQ(root["blocks"][0]["error"]["step"], 7);
    EXPECT_EQ(root["blocks"][0]["error"]["method"], "mdlOutputs");
    EXPECT_EQ(root["interruptedAt"], 9);
    EXPECT_EQ(root["stoppedAt"], 0.092); // seconds, from the ticks
}

TEST(JsonReport, APeriodRunAtOtherTicksThanDeclaredIsSaid) {
    vh::SimulationReport report = oneBlock();
    vh::BlockReport& block = report.blocks[0];
    block.initialized = true;
    block.haveSampleTime = true;
    block.period = 0.01;
    block.offset = 1.5e-9;
    // 10,000,000 ticks are exactly the declared 0.01 seconds, but 1.5e-9 seconds is one and a half
    // ticks and runs as 2. That alone brings in "asRun", which then gives both numbers; once the
    // offset matches its ticks again, the key is gone.
    block.periodTicks = 10'000'000;
    block.offsetTicks = 2;
    const json declared = parsed(report)["blocks"][0]["declared"];
    EXPECT_EQ(declared["offset"], 1.5e-9);
    EXPECT_EQ(declared["asRun"], json::parse(R"({"period": 0.01, "offset": 2e-9})"));
    block.offset = 0;
    block.offsetTicks = 0;
    EXPECT_FALSE(parsed(report)["blocks"][0]["declared"].contains("asRun"));
}

TEST(JsonReport, ParametersWithoutDataAndComplexPairs) {
    vh::SimulationReport report = oneBlock();
    vh::BlockReport& block = report.blocks[0];
    vh::RuntimeSnapshot shot;
    shot.step = 4;
    // Entry 0 is left as made and is written as null, so that entry 1 keeps its place in the list.
    // Entry 1 has a name and a type but no data: "values" is null, not an empty list.
    shot.params.resize(2);
    shot.params[1] = {"Buffer", {}, {}, 0, true, true};
    block.runtime = {shot};
    block.changes = {{4, "VoltRange", "3", 12, vh::ChangeReport::Outcome::Refused, "too big"}};
    block.rtwWritten = true;
    // The 0x10000 in the type makes it "complex double", and the imaginary parts go into a list of
    // their own beside "value". The second entry holds texts, which take the place of numbers in
    // "value", and has no "imag".
    block.rtw = {{"Gain", 9, 0x10000, 1, 2, {}, {1, 2}, {-3, 0.5}},
                 {"Names", 2, 0, 2, 1, {"a", "b"}, {}, {}}};
    const json item = parsed(report)["blocks"][0];
    EXPECT_EQ(item["runtimeParameters"][0]["fromStep"], 4);
    EXPECT_EQ(item["runtimeParameters"][0]["parameters"],
              json::parse(R"([null, {"name": "Buffer", "dataType": "double", "dims": [],
                                     "values": null}])"));
    EXPECT_EQ(item["changes"][0],
              json::parse(R"({"step": 4, "parameter": "VoltRange", "value": "3", "line": 12,
                              "outcome": "refused", "reason": "too big"})"));
    EXPECT_EQ(item["codeGeneration"][0],
              json::parse(R"({"name": "Gain", "code": 9, "type": "complex double", "rows": 1,
                              "columns": 2, "value": [1, 2], "imag": [-3, 0.5]})"));
    EXPECT_EQ(item["codeGeneration"][1]["value"], json::parse(R"(["a", "b"])"));
    EXPECT_FALSE(item["codeGeneration"][1].contains("imag"));
}

TEST(JsonReport, TheSimulatedBoardsChannels) {
    vh::SimulationReport report = oneBlock();
    // Initialized by position, and the counts of values that are not finite come last, after the
    // mode's name. The second channel stops before them: its count is 0, its first such step is
    // null, and the empty name is written as null too.
    report.blocks[0].channels = {{3, 0, 1.25, -0.5, 10, 7, 2, "differential", 4, 12},
                                 {4, 0, 0, 0, 0, 0, 1, ""}};
    const json channels = parsed(report)["blocks"][0]["boardOutputs"];
    EXPECT_EQ(channels, json::parse(R"([
        {"channel": 3, "first": 0, "last": 1.25, "min": -0.5, "max": 10, "clippedSteps": 7,
         "notFiniteSteps": 4, "firstNotFiniteStep": 12,
         "signalMode": 2, "signalModeName": "differential"},
        {"channel": 4, "first": 0, "last": 0, "min": 0, "max": 0, "clippedSteps": 0,
         "notFiniteSteps": 0, "firstNotFiniteStep": null,
         "signalMode": 1, "signalModeName": null}])"));
    EXPECT_EQ(parsed(oneBlock())["blocks"][0]["boardOutputs"], json::array());
}

} // namespace
