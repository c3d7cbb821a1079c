#include "tools/block_errors.h"

#include "platform/engine/simulation.h"
#include "platform/model/model.h"
#include "tools/command.h"

namespace vt {

namespace {

// The fixed beginnings of the block's check messages, and what each is about.
struct MessageParam {
    const char* start;
    const char* param;
};
constexpr MessageParam kMessageParams[] = {
    {"Analog Output channels must be", "Channels"},
    {"Analog Output signal mode index", "RangeMode"},
    {"Analog Output signal range index", "VoltRange"},
    {"Initial value must", "InitialValue"},
    {"Final value must", "FinalValue"},
    {"No data acquisition board has been set", "DrvName"},
    {"velqoio: unknown board", "DrvName"},
    // Of the three settings only the options can lack real data.
    {"Invalid value (NULL) passed to ssWriteRTWNameValuePair", "DrvOptions"},
};

constexpr int kCheckFlag = 112;
constexpr int kStartFlag = 117;
constexpr int kRtwFlag = 119;

// The line that gave the parameter its value when the error came: the last
// change of it at or before the error's step, else the dialog's line.
int lineOfValue(const vh::ModelBlock& block, int param, std::int64_t step) {
    int line = block.dialogLines[static_cast<std::size_t>(param)];
    for (const vh::ParamChange& change : block.changes) {
        if (change.param == param && step >= 0 && change.step <= step) {
            line = change.line;
        }
    }
    return line;
}

} // namespace

int paramOfMessage(const std::string& message) {
    for (const MessageParam& known : kMessageParams) {
        if (message.rfind(known.start, 0) == 0) {
            return vh::dialogParamIndex(known.param);
        }
    }
    return -1;
}

std::vector<std::string> blockErrorLines(const vh::Model& model,
                                         const vh::SimulationReport& report) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < report.blocks.size() && k < model.blocks.size(); ++k) {
        const vh::BlockReport& block = report.blocks[k];
        if (!block.error) {
            continue;
        }
        const vh::ModelBlock& source = model.blocks[k];
        const vh::BlockError& error = *block.error;
        const int param =
            error.flag == kCheckFlag || error.flag == kStartFlag || error.flag == kRtwFlag
                ? paramOfMessage(error.message)
                : -1;
        const int paramLine = param >= 0 ? lineOfValue(source, param, error.step) : 0;
        std::string line = shown(model.file) + ":" +
                           std::to_string(paramLine > 0 ? paramLine : source.line) + ": block \"" +
                           shown(source.name) + "\"";
        if (paramLine > 0) {
            line += " (line " + std::to_string(source.line) + "), " +
                    vh::kDialogParamNames[static_cast<std::size_t>(param)];
        }
        lines.push_back(line + ": " + shown(error.message));
    }
    return lines;
}

} // namespace vt
