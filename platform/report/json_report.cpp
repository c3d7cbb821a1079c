// A simulation's report as one JSON object.
#include "platform/report/json_report.h"

#include "platform/mx/host_array.h"
#include "platform/report/realtime_report.h"
#include "platform/report/report_names.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace vh {

namespace {

using Json = nlohmann::ordered_json;

// Gives a real its JSON form in three steps: whole numbers as integers, other finite ones as
// doubles, the rest as text. NaN fails the first test because it equals nothing, and infinity
// fails it on the size limit, so neither reaches the cast. Negative zero is kept out of the
// integer branch because an integer would lose its sign.
Json jsonReal(double value) {
    if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0 &&
        !(value == 0 && std::signbit(value))) {
        return static_cast<std::int64_t>(value); // 768, not 768.0
    }
    if (std::isfinite(value)) {
        return value;
    }
    return formatReal(value); // JSON has no NaN or Inf
}

// Starts from an explicit array so that an empty vector gives [] and not null, which jsonSnapshot
// uses for a parameter without data.
Json jsonReals(const std::vector<double>& values) {
    Json list = Json::array();
    for (double value : values) {
        list.push_back(jsonReal(value));
    }
    return list;
}

Json jsonSnapshot(const RuntimeSnapshot& shot) {
    Json params = Json::array();
    for (const RuntimeParamReport& param : shot.params) {
        // An unregistered parameter still takes its place as null, so a parameter's position in
        // the list stays its index in the snapshot.
        if (!param.registered) {
            params.push_back(nullptr);
            continue;
        }
        params.push_back({{"name", param.name},
                          {"dataType", dataTypeName(param.dataType)},
                          {"dims", param.dims},
                          {"values", param.noData ? Json(nullptr) : jsonReals(param.values)}});
    }
    return params;
}

Json jsonPair(const NameValuePair& pair) {
    Json value;
    // The code decides which member holds the value: up to 2 it is the texts, above that the
    // reals, which pass through jsonReals so that NaN and infinities survive.
    if (pair.code <= 2) {
        value = pair.texts;
    } else {
        value = jsonReals(pair.real);
    }
    Json item = {{"name", pair.name}, {"code", pair.code},       {"type", pairTypeName(pair)},
                 {"rows", pair.rows}, {"columns", pair.columns}, {"value", value}};
    // The key is there only for a pair with imaginary parts; a reader must test for it and not
    // expect an empty list.
    if (!pair.imag.empty()) {
        item["imag"] = jsonReals(pair.imag);
    }
    return item;
}

Json jsonDeclared(const BlockReport& block, const JsonReportOptions& options) {
    Json inputs = Json::array();
    // One index walks both vectors, so directFeedthrough must have at least as many entries as
    // inputWidths.
    for (std::size_t p = 0; p < block.inputWidths.size(); ++p) {
        inputs.push_back({{"width", block.inputWidths[p]},
                          {"directFeedthrough", block.directFeedthrough[p] != 0}});
    }
    Json params = Json::array();
    for (const DialogParamReport& param : block.dialog) {
        params.push_back({{"name", param.name},
                          {"value", param.literal},
                          {"tunability", tunabilityName(param.tunability)}});
    }
    // Without a sample time, period and offset are null, which differs from a real 0. An infinite
    // period comes out of jsonReal as the text "Inf", so a reader must allow number, text and null
    // here.
    Json declared = {{"inputPorts", inputs},
                     {"outputPorts", block.outputWidths},
                     {"sampleTimes", block.numSampleTimes},
                     {"period", block.haveSampleTime ? jsonReal(block.period) : nullptr},
                     {"offset", block.haveSampleTime ? jsonReal(block.offset) : nullptr},
                     {"options", block.options},
                     {"dialogParameters", params}};
    // The ticks the block really ran with are added only where they differ from its declaration,
    // converted to seconds to compare directly with period and offset above.
    if (runsOtherThanDeclared(block)) {
        declared["asRun"] = {{"period", jsonReal(tickSeconds(block.periodTicks))},
                             {"offset", jsonReal(tickSeconds(block.offsetTicks))}};
    }
    // Needs both the caller's wish and a block that has sizes; the iterator pair makes a temporary
    // vector for jsonReals.
    if (options.sizes && block.haveSizes) {
        declared["sizes"] = jsonReals({block.sizes.begin(), block.sizes.end()});
    }
    return declared;
}

// Builds one block's object. The keys come out in the order they are assigned here, since Json is
// the ordered kind, so moving a statement changes the report's layout.
Json jsonBlock(const BlockReport& block, const JsonReportOptions& options) {
    Json item = {{"name", block.name}, {"path", block.path}};
    // A block that was not initialized has no "declared" key at all, whereas "error" below is
    // present in both cases and null when there is none.
    if (block.initialized) {
        item["declared"] = jsonDeclared(block, options);
    }
    if (block.error) {
        item["error"] = {{"flag", block.error->flag},
                         {"method", methodName(block.error->flag)},
                         {"step", block.error->step >= 0 ? Json(block.error->step) : Json(nullptr)},
                         {"message", block.error->message}};
    } else {
        item["error"] = nullptr;
    }
    item["stepsPlanned"] = block.stepsPlanned;
    item["stepsRun"] = block.stepsRun;
    Json runtime = Json::array();
    for (const RuntimeSnapshot& shot : block.runtime) {
        // A negative step means the snapshot belongs to no step and is written as null, as for the
        // error's step above.
        runtime.push_back({{"fromStep", shot.step >= 0 ? Json(shot.step) : Json(nullptr)},
                           {"parameters", jsonSnapshot(shot)}});
    }
    item["runtimeParameters"] = runtime;
    Json changes = Json::array();
    for (const ChangeReport& change : block.changes) {
        changes.push_back({{"step", change.step},
                           {"parameter", change.param},
                           {"value", change.literal},
                           {"line", change.line},
                           {"outcome", outcomeName(change.outcome)},
                           {"reason", change.reason}});
    }
    item["changes"] = changes;
    Json channels = Json::array();
    for (const ChannelReport& channel : block.channels) {
        channels.push_back(
            {{"channel", channel.channel},
             {"first", jsonReal(channel.first)},
             {"last", jsonReal(channel.last)},
             {"min", jsonReal(channel.min)},
             {"max", jsonReal(channel.max)},
             {"clippedSteps", channel.clippedSteps},
             {"notFiniteSteps", channel.notFiniteSteps},
             {"firstNotFiniteStep",
              channel.firstNotFinite < 0 ? Json(nullptr) : Json(channel.firstNotFinite)},
             {"signalMode", channel.signalMode},
             {"signalModeName",
              channel.modeName.empty() ? Json(nullptr) : Json(channel.modeName)}});
    }
    item["boardOutputs"] = channels;
    Json pairs = Json::array();
    for (const NameValuePair& pair : block.rtw) {
        pairs.push_back(jsonPair(pair));
    }
    // Null says that nothing was written for code generation; an empty list says that it was
    // written but held no pairs.
    item["codeGeneration"] = block.rtwWritten ? pairs : Json(nullptr);
    Json dialogs = Json::array();
    for (const ShownDialog& dialog : block.dialogsShown) {
        dialogs.push_back(
            {{"message", dialog.message}, {"title", dialog.title}, {"mode", dialog.mode}});
    }
    item["errorDialogs"] = dialogs;
    item["memoryBreaches"] = block.violations;
    item["cleanedUp"] = block.cleanedUp;
    return item;
}

} // namespace

// Puts the blocks' objects under the run's totals. Keys that depend on the run, stoppedAt and
// realtime, are appended after exitStatus, so the fixed keys keep their order whether or not those
// follow.
std::string jsonReportText(const SimulationReport& report, const JsonReportOptions& options) {
    Json blocks = Json::array();
    for (const BlockReport& block : report.blocks) {
        blocks.push_back(jsonBlock(block, options));
    }
    Json root = {
        {"model", report.model},
        {"file", report.file},
        {"boards", options.boards},
        {"steps", report.steps},
        {"blocks", blocks},
        {"blockErrors", report.blockErrors},
        {"refusedChanges", report.refusedChanges},
        {"persistentBlocksLeft", report.persistentLeft},
        {"interruptedAt", report.interruptedAt ? Json(*report.interruptedAt) : Json(nullptr)},
        {"exitStatus", options.exitStatus}};
    if (report.stoppedAt) {
        // Only in a stopped run, so that a whole run's report keeps its keys.
        root["stoppedAt"] = jsonReal(tickSeconds(*report.stoppedAt));
    }
    // The key is left out, not null, when the run has no realtime figures.
    if (report.realtime) {
        root["realtime"] = realtimeJson(report);
    }
    // Texts from the model need not be UTF-8; JSON must be.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace vh
