// velqo-host: runs the velqoao module on the stand-in host, as a user would at
// the interpreter's command line (call), or through a whole simulation of a
// model's blocks (simulate).
//
// Exit status: 0 success, 1 the module reported an error, 2 a usage or input
// error (options, literals, files, output that cannot be written), 3 the module
// broke the host's memory rules, 130 and 143 a simulation stopped by SIGINT or
// SIGTERM, 141 standard output closed by its reader.
#include "platform/block_host.h"
#include "platform/display_text.h"
#include "platform/host_array.h"
#include "platform/interpreter.h"
#include "platform/json_reader.h"
#include "platform/literal.h"
#include "platform/model.h"
#include "platform/simulation.h"
#include "platform/velqoio.h"
#include "tools/checked_output.h"
#include "tools/input_file.h"
#include "tools/interrupt.h"
#include "tools/progress.h"
#include "tools/record_file.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kModuleError = 1;
constexpr int kUsageError = 2;
constexpr int kMemoryError = 3;
// A closed pipe ends the program quietly, with the status a shell gives a
// program that SIGPIPE ended.
constexpr int kBrokenPipe = 141;

// Reported to the user as "velqo-host: <what>" with the given exit status.
struct Failure {
    int status;
    std::string what;
};

// Input files larger than this are refused (--max-input-size, VELQO_MAX_INPUT).
std::uint64_t maxInput = vt::kDefaultMaxInput;

// The board database velqoio answers from, and the file it came from ("" for
// the built-in one).
std::shared_ptr<const vh::BoardDatabase> boardDatabase;
std::string boardDatabaseFile;

// A name or text from a file or the module, as messages and reports show it.
std::string shown(const std::string& text) {
    return vh::displayText(text);
}

// The whole of an input file; a failure reads "<prefix>: <why>".
std::string readInput(const std::string& file, const std::string& prefix) {
    try {
        return vt::readInputFile(file, maxInput);
    } catch (const vt::InputError& e) {
        throw Failure{kUsageError, prefix + ": " + e.what()};
    }
}

std::string hex(double value) {
    if (!(value >= 0 && value <= 4294967295.0) || std::trunc(value) != value) {
        return "";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

// What is wrong with a literal, with the literal and a caret under the place.
std::string literalMessage(const std::string& label, const std::string& text,
                           const vh::LiteralError& e) {
    std::string shown = text;
    std::size_t column = 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(shown[k]);
        if (c < 0x20 || c == 0x7f) {
            shown[k] = ' '; // keeps the caret under its byte
        }
        if (k < e.position && (c & 0xC0) != 0x80) {
            ++column; // one column per character, not per UTF-8 byte
        }
    }
    return label + ": " + e.what() + " at position " + std::to_string(e.position) + "\n  " + shown +
           "\n  " + std::string(column, ' ') + "^";
}

void printDialogs(std::ostream& out, std::size_t from, const std::string& indent) {
    const std::vector<vh::Dialog>& dialogs = vh::interpreter().dialogs;
    for (std::size_t k = from; k < dialogs.size(); ++k) {
        out << indent << "errordlg shown:\n"
            << indent << "  message: " << shown(dialogs[k].message) << "\n"
            << indent << "  title:   " << shown(dialogs[k].title) << "\n"
            << indent << "  mode:    " << shown(dialogs[k].mode) << "\n";
    }
}

// --- velqo-host call

struct Argument {
    std::string text;
    std::string origin; // "FILE, line N" for one read from a file
};

std::vector<Argument> expandArguments(const std::vector<std::string>& raw) {
    std::vector<Argument> arguments;
    for (const std::string& arg : raw) {
        if (arg.empty() || arg[0] != '@') {
            arguments.push_back({arg, ""});
            continue;
        }
        std::string file = arg.substr(1);
        std::istringstream in(readInput(file, "cannot read arguments from " + shown(file)));
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '%') {
                continue;
            }
            arguments.push_back({line, shown(file) + ", line " + std::to_string(number)});
        }
    }
    return arguments;
}

// Element k of the sizes vector: its name in the record and what it means.
std::string sizeMeaning(int k, double value) {
    switch (k) {
    case 2:
        return "numOutputPorts: output ports";
    case 3:
        return "numInputPorts: input ports";
    case 6:
        return "numSampleTimes: sample times";
    case 7:
        return "numDialogParamsExpected: parameters expected";
    case 8:
    case 9:
    case 10:
        return "count" + std::to_string(k) + ": further count";
    case 19:
        return "recordVersion: record version (" + hex(value) + ")";
    case 23:
        return "options: options word (" + hex(value) + ")";
    case 31:
        return "sizeFlags: size flags (" + hex(value) + ")";
    default:
        return "(host's)";
    }
}

// The module's name, as the host calls the S-function: its file name without
// folders and extension.
std::string functionName(const std::string& modulePath) {
    std::string name = modulePath.substr(modulePath.find_last_of("/\\") + 1);
    return name.substr(0, name.find('.'));
}

int runCall(const std::string& modulePath, const std::vector<std::string>& raw) {
    std::vector<Argument> arguments = expandArguments(raw);
    std::vector<vh::ArrayPtr> values;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        try {
            values.emplace_back(vh::parseLiteral(arguments[k].text));
        } catch (const vh::LiteralError& e) {
            std::string message =
                literalMessage("argument " + std::to_string(k), arguments[k].text, e);
            if (!arguments[k].origin.empty()) {
                message += "\n  (from " + arguments[k].origin + ")";
            }
            throw Failure{kUsageError, message};
        }
    }
    // The module takes such an argument for the host's and the address in it for
    // a block record: a call from here would write wherever it points.
    if (values.size() > 1 && vh::looksLikeRecordArgument(values[1].get())) {
        throw Failure{kUsageError, "argument 1 has the form of the host's record argument, "
                                   "[address; 5200229]: velqo-host makes command-line calls only"};
    }

    vh::BlockHost host(modulePath);
    vh::interpreter().dialogs.clear();
    vh::allocator().violations.clear();
    std::vector<HostArray*> prhs;
    for (const vh::ArrayPtr& value : values) {
        prhs.push_back(value.get());
    }
    HostArray* plhs[1] = {nullptr};
    vh::CallOutcome outcome = host.call(1, plhs, static_cast<std::int32_t>(prhs.size()),
                                        prhs.data(), "initialization call");

    int status = kOk;
    const HostArray* sizes = outcome.output.get();
    if (!outcome.raised) {
        if (sizes == nullptr || sizes->arrayClass != ArrayClass::Double ||
            sizes->real.size() != 38) {
            std::cerr << "velqo-host: the module returned "
                      << (sizes == nullptr ? "no sizes vector" : vh::describe(sizes)) << "\n";
            status = kModuleError;
        } else {
            std::cout << "sizes vector, 38 elements:\n";
            for (int k = 0; k < 38; ++k) {
                char line[64];
                std::snprintf(line, sizeof line, "  %2d %12s  ", k,
                              vh::formatReal(sizes->real[k]).c_str());
                std::cout << line << sizeMeaning(k, sizes->real[k]) << "\n";
            }
            if (sizes->real[3] >= 1 && values.size() == 13) {
                std::cout << "input width: not in the sizes vector; input port 0 is as wide as "
                             "Channels (argument 8) has elements: "
                          << mxGetNumberOfElements(values[8].get()) << "\n";
            }
            // The host's own check: the dialog parameters follow t, x, u and flag.
            const std::size_t given = values.size() > 4 ? values.size() - 4 : 0;
            if (sizes->real[7] != static_cast<double>(given)) {
                std::cout.flush(); // after the sizes vector, also where both go to one terminal
                std::cerr << "velqo-host: warning: " << shown(functionName(modulePath))
                          << " expects " << vh::formatReal(sizes->real[7]) << " dialog parameters, "
                          << given << " given\n";
            }
        }
    }
    printDialogs(std::cout, 0, "");
    if (outcome.raised) {
        std::cerr << "velqo-host: " << shown(outcome.error) << "\n";
        status = kModuleError;
    }
    if (outcome.errorStatus) {
        std::cerr << "velqo-host: error status: " << shown(*outcome.errorStatus) << "\n";
        status = kModuleError;
    }
    for (const std::string& violation : outcome.violations) {
        std::cerr << "velqo-host: memory contract breach: " << shown(violation) << "\n";
        status = kMemoryError;
    }
    return status;
}

// --- velqo-host boards

std::string rangeText(const vh::VoltageRange& range) {
    return vh::formatReal(range.min) + " to " + vh::formatReal(range.max) + " V";
}

std::string displayName(std::string name) {
    for (char& c : name) {
        if (c == '_' || c == '/') {
            c = ' ';
        }
    }
    return name;
}

int runBoards() {
    const vh::BoardDatabase& database = *boardDatabase;
    std::cout << database.boards.size() << " boards in " << shown(database.source) << ":\n";
    for (const vh::Board& board : database.boards) {
        std::cout << "\n" << shown(board.name);
        if (displayName(board.name) != board.name) {
            std::cout << " (shown in messages as \"" << shown(displayName(board.name)) << "\")";
        }
        std::cout << "\n";
        if (!board.description.empty()) {
            std::cout << "  " << shown(board.description) << "\n";
        }
        if (board.analogOutputs == 0) {
            std::cout << "  analog outputs: none\n";
        } else {
            std::cout << "  analog outputs: " << vh::formatReal(board.analogOutputs) << " channel"
                      << (board.analogOutputs == 1 ? "" : "s") << "\n";
        }
        if (!board.ranges.empty()) {
            std::cout << "  voltage ranges (VoltRange):\n";
            for (std::size_t k = 0; k < board.ranges.size(); ++k) {
                std::cout << "    " << k + 1 << ": " << rangeText(board.ranges[k]) << "\n";
            }
        }
        if (!board.extraJson.empty()) {
            std::cout << "  further capabilities:";
            const char* separator = " ";
            const auto extra = vh::readJson(board.extraJson);
            for (const auto& [key, value] : extra.items()) {
                std::cout << separator << shown(key) << " "
                          << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                separator = ", ";
            }
            std::cout << "\n";
        }
    }
    return kOk;
}

const char* typeName(std::int32_t dataType) {
    static const char* const names[] = {"double", "single", "int8",   "uint8",  "int16",
                                        "uint16", "int32",  "uint32", "boolean"};
    return dataType >= 0 && dataType <= 8 ? names[dataType] : "unknown";
}

std::string listValues(const std::vector<double>& values) {
    if (values.size() == 1) {
        return vh::formatReal(values[0]);
    }
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += (k == 0 ? "" : " ") + vh::formatReal(values[k]);
    }
    return text + "]";
}

std::string pairValue(const vh::NameValuePair& pair) {
    if (!pair.texts.empty()) {
        std::string text;
        for (std::size_t k = 0; k < pair.texts.size(); ++k) {
            text += (k == 0 ? "'" : " '") + shown(pair.texts[k]) + "'";
        }
        return text;
    }
    std::string text = listValues(pair.real);
    if (!pair.imag.empty()) {
        text += " + " + listValues(pair.imag) + "i";
    }
    return text;
}

// --- velqo-host simulate

// A text in the report, in double quotes.
std::string quotedText(const std::string& text) {
    return "\"" + shown(text) + "\"";
}

// A text in the code-generation record: in double quotes, with quotes,
// backslashes and control characters escaped as the record's strings are,
// so that no text starts a line of its own.
std::string recordText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string pairType(const vh::NameValuePair& pair) {
    // Codes 0 to 2 carry text; the others numbers of the data type.
    if (pair.code <= 2) {
        return "text";
    }
    return std::string((pair.dataType & 0x10000) != 0 ? "complex " : "") +
           typeName(pair.dataType & 0xFFFF);
}

std::string whereText(const vh::BlockError& error) {
    std::string text = error.step >= 0 ? "step " + std::to_string(error.step) + ", " : "";
    if (error.flag == vh::kInitializationFlag) {
        return text + "initialization call (" + vh::methodName(error.flag) + ")";
    }
    return text + "flag " + std::to_string(error.flag) + " (" + vh::methodName(error.flag) + ")";
}

const char* outcomeName(vh::ChangeReport::Outcome outcome) {
    switch (outcome) {
    case vh::ChangeReport::Outcome::Applied:
        return "applied";
    case vh::ChangeReport::Outcome::Refused:
        return "refused";
    case vh::ChangeReport::Outcome::Failed:
        return "failed";
    case vh::ChangeReport::Outcome::NotReached:
        break;
    }
    return "not reached";
}

void printSnapshot(std::ostream& out, const vh::RuntimeSnapshot& shot) {
    for (std::size_t k = 0; k < shot.params.size(); ++k) {
        const vh::RuntimeParamReport& param = shot.params[k];
        if (!param.registered) {
            out << "    " << k << " (not registered)\n";
            continue;
        }
        const std::string dims = param.dims.empty() ? "-" : vh::dimsText(param.dims, "x");
        char line[128];
        std::snprintf(line, sizeof line, "    %zu %-13s %-7s %-5s ", k, shown(param.name).c_str(),
                      typeName(param.dataType), dims.c_str());
        out << line << (param.noData ? std::string("(no data)") : listValues(param.values)) << "\n";
    }
}

struct SimulateOutput {
    bool json = false;
    bool sizes = false;
    bool quiet = false;
    std::optional<std::string> rtwFile;
};

// Dialog values longer than this are cut in the text report; JSON has them whole.
constexpr std::size_t kShownValueLength = 64;

void printTextReport(std::ostream& out, const vh::SimulationReport& report,
                     const SimulateOutput& output, int signal) {
    out << "model " << shown(report.model) << " (" << shown(report.file)
        << "): " << report.blocks.size() << " block" << (report.blocks.size() == 1 ? "" : "s")
        << ", " << report.steps << " step" << (report.steps == 1 ? "" : "s") << ", boards from "
        << shown(boardDatabase->source) << "\n";
    for (const vh::BlockReport& block : report.blocks) {
        out << "\nblock " << quotedText(block.name) << " at " << quotedText(block.path) << "\n";
        if (block.initialized) {
            out << "  declared:\n";
            for (std::size_t p = 0; p < block.inputWidths.size(); ++p) {
                out << "    input port " << p << ": width " << block.inputWidths[p]
                    << (block.directFeedthrough[p] != 0 ? ", direct feedthrough"
                                                        : ", no direct feedthrough")
                    << "\n";
            }
            if (block.inputWidths.empty()) {
                out << "    input ports: none\n";
            }
            out << "    output ports: ";
            if (block.outputWidths.empty()) {
                out << "none\n";
            } else {
                for (std::size_t p = 0; p < block.outputWidths.size(); ++p) {
                    out << (p == 0 ? "" : ", ") << "width " << block.outputWidths[p];
                }
                out << "\n";
            }
            out << "    sample times: " << block.numSampleTimes;
            if (block.haveSampleTime) {
                out << ", period " << vh::formatReal(block.period) << ", offset "
                    << vh::formatReal(block.offset);
            }
            out << "\n    options word: " << hex(block.options) << "\n"
                << "    dialog parameters:\n";
            for (const vh::DialogParamReport& param : block.dialog) {
                std::string value = vh::cutText(shown(param.literal), kShownValueLength);
                const std::size_t width = 15;
                value += std::string(value.size() < width ? width - value.size() : 0, ' ');
                char line[32];
                std::snprintf(line, sizeof line, "      %-13s ", param.name.c_str());
                out << line << value << " " << vh::tunabilityName(param.tunability) << "\n";
            }
            if (output.sizes && block.haveSizes) {
                out << "    sizes vector:\n";
                for (int k = 0; k < 38; ++k) {
                    char line[64];
                    std::snprintf(line, sizeof line, "      %2d %12s  ", k,
                                  vh::formatReal(block.sizes[k]).c_str());
                    out << line << sizeMeaning(k, block.sizes[k]) << "\n";
                }
            }
        }
        for (const vh::Dialog& dialog : block.dialogsShown) {
            out << "  errordlg shown: " << shown(dialog.message) << " (title \""
                << shown(dialog.title) << "\", mode \"" << shown(dialog.mode) << "\")\n";
        }
        if (block.error) {
            out << "  checks: error at " << whereText(*block.error) << ": "
                << shown(block.error->message) << "\n";
        } else {
            out << "  checks: ok\n";
        }
        out << "  steps run: " << block.stepsRun << " of " << block.stepsPlanned << "\n";
        std::size_t shot = 0;
        if (!block.runtime.empty() && block.runtime[0].step < 0) {
            out << "  run-time parameters:\n";
            printSnapshot(out, block.runtime[shot++]);
        }
        for (const vh::ChangeReport& change : block.changes) {
            out << "  at step " << change.step << ": " << change.param << " = "
                << shown(change.literal) << " (line " << change.line
                << "): " << outcomeName(change.outcome);
            if (!change.reason.empty()) {
                out << ": " << shown(change.reason);
            }
            out << "\n";
            if (change.outcome == vh::ChangeReport::Outcome::Applied &&
                shot < block.runtime.size() && block.runtime[shot].step == change.step) {
                out << "  run-time parameters from step " << change.step << ":\n";
                printSnapshot(out, block.runtime[shot++]);
            }
        }
        if (block.rtwWritten) {
            out << "  code-generation settings:\n";
            for (const vh::NameValuePair& pair : block.rtw) {
                char line[128];
                std::snprintf(line, sizeof line, "    %-11s %-7s %d x %d  ",
                              shown(pair.name).c_str(), pairType(pair).c_str(), pair.rows,
                              pair.columns);
                out << line << pairValue(pair) << "\n";
            }
        }
        for (const std::string& violation : block.violations) {
            out << "  memory contract breach: " << shown(violation) << "\n";
        }
        out << "  cleanup: " << (block.cleanedUp ? "done" : "not run") << "\n";
    }
    if (report.interruptedAt) {
        out << "\ninterrupted at step " << *report.interruptedAt << " by " << vt::signalName(signal)
            << ": no code generation, every block cleaned up\n";
    }
    out << "\n"
        << report.blockErrors << " block error" << (report.blockErrors == 1 ? "" : "s") << ", "
        << report.refusedChanges << " change" << (report.refusedChanges == 1 ? "" : "s")
        << " refused, persistent blocks left: " << report.persistentLeft << "\n";
}

nlohmann::ordered_json jsonReal(double value) {
    if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0 &&
        !(value == 0 && std::signbit(value))) {
        return static_cast<std::int64_t>(value); // 768, not 768.0
    }
    if (std::isfinite(value)) {
        return value;
    }
    return vh::formatReal(value); // JSON has no NaN or Inf
}

nlohmann::ordered_json jsonReals(const std::vector<double>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (double value : values) {
        list.push_back(jsonReal(value));
    }
    return list;
}

nlohmann::ordered_json jsonSnapshot(const vh::RuntimeSnapshot& shot) {
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const vh::RuntimeParamReport& param : shot.params) {
        if (!param.registered) {
            params.push_back(nullptr);
            continue;
        }
        params.push_back(
            {{"name", param.name},
             {"dataType", typeName(param.dataType)},
             {"dims", param.dims},
             {"values", param.noData ? nlohmann::ordered_json(nullptr) : jsonReals(param.values)}});
    }
    return params;
}

nlohmann::ordered_json jsonPair(const vh::NameValuePair& pair) {
    nlohmann::ordered_json value;
    if (pair.code <= 2) {
        value = pair.texts;
    } else {
        value = jsonReals(pair.real);
    }
    nlohmann::ordered_json item = {{"name", pair.name},       {"code", pair.code},
                                   {"type", pairType(pair)},  {"rows", pair.rows},
                                   {"columns", pair.columns}, {"value", value}};
    if (!pair.imag.empty()) {
        item["imag"] = jsonReals(pair.imag);
    }
    return item;
}

nlohmann::ordered_json jsonReport(const vh::SimulationReport& report, const SimulateOutput& output,
                                  int status) {
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    for (const vh::BlockReport& block : report.blocks) {
        nlohmann::ordered_json item = {{"name", block.name}, {"path", block.path}};
        if (block.initialized) {
            nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
            for (std::size_t p = 0; p < block.inputWidths.size(); ++p) {
                inputs.push_back({{"width", block.inputWidths[p]},
                                  {"directFeedthrough", block.directFeedthrough[p] != 0}});
            }
            nlohmann::ordered_json params = nlohmann::ordered_json::array();
            for (const vh::DialogParamReport& param : block.dialog) {
                params.push_back({{"name", param.name},
                                  {"value", param.literal},
                                  {"tunability", vh::tunabilityName(param.tunability)}});
            }
            nlohmann::ordered_json declared = {
                {"inputPorts", inputs},
                {"outputPorts", block.outputWidths},
                {"sampleTimes", block.numSampleTimes},
                {"period", block.haveSampleTime ? jsonReal(block.period) : nullptr},
                {"offset", block.haveSampleTime ? jsonReal(block.offset) : nullptr},
                {"options", block.options},
                {"dialogParameters", params}};
            if (output.sizes && block.haveSizes) {
                declared["sizes"] = jsonReals({block.sizes.begin(), block.sizes.end()});
            }
            item["declared"] = declared;
        }
        if (block.error) {
            item["error"] = {{"flag", block.error->flag},
                             {"method", vh::methodName(block.error->flag)},
                             {"step", block.error->step >= 0
                                          ? nlohmann::ordered_json(block.error->step)
                                          : nlohmann::ordered_json(nullptr)},
                             {"message", block.error->message}};
        } else {
            item["error"] = nullptr;
        }
        item["stepsPlanned"] = block.stepsPlanned;
        item["stepsRun"] = block.stepsRun;
        nlohmann::ordered_json runtime = nlohmann::ordered_json::array();
        for (const vh::RuntimeSnapshot& shot : block.runtime) {
            runtime.push_back({{"fromStep", shot.step >= 0 ? nlohmann::ordered_json(shot.step)
                                                           : nlohmann::ordered_json(nullptr)},
                               {"parameters", jsonSnapshot(shot)}});
        }
        item["runtimeParameters"] = runtime;
        nlohmann::ordered_json changes = nlohmann::ordered_json::array();
        for (const vh::ChangeReport& change : block.changes) {
            changes.push_back({{"step", change.step},
                               {"parameter", change.param},
                               {"value", change.literal},
                               {"line", change.line},
                               {"outcome", outcomeName(change.outcome)},
                               {"reason", change.reason}});
        }
        item["changes"] = changes;
        nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
        for (const vh::NameValuePair& pair : block.rtw) {
            pairs.push_back(jsonPair(pair));
        }
        item["codeGeneration"] = block.rtwWritten ? pairs : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json dialogs = nlohmann::ordered_json::array();
        for (const vh::Dialog& dialog : block.dialogsShown) {
            dialogs.push_back(
                {{"message", dialog.message}, {"title", dialog.title}, {"mode", dialog.mode}});
        }
        item["errorDialogs"] = dialogs;
        item["memoryBreaches"] = block.violations;
        item["cleanedUp"] = block.cleanedUp;
        blocks.push_back(item);
    }
    return {{"model", report.model},
            {"file", report.file},
            {"boards", boardDatabaseFile.empty() ? boardDatabase->source : boardDatabaseFile},
            {"steps", report.steps},
            {"blocks", blocks},
            {"blockErrors", report.blockErrors},
            {"refusedChanges", report.refusedChanges},
            {"persistentBlocksLeft", report.persistentLeft},
            {"interruptedAt", report.interruptedAt ? nlohmann::ordered_json(*report.interruptedAt)
                                                   : nlohmann::ordered_json(nullptr)},
            {"exitStatus", status}};
}

std::string rtwValue(const vh::NameValuePair& pair) {
    if (pair.code <= 1) {
        return recordText(pair.texts.empty() ? "" : pair.texts[0]);
    }
    std::string text;
    const std::size_t count = pair.code == 2 ? pair.texts.size() : pair.real.size();
    for (std::size_t k = 0; k < count; ++k) {
        text += k == 0 ? "" : ", ";
        if (pair.code == 2) {
            text += recordText(pair.texts[k]);
        } else {
            text += vh::formatReal(pair.real[k]);
            if (!pair.imag.empty()) {
                text += (pair.imag[k] < 0 || std::signbit(pair.imag[k]) ? "" : "+") +
                        vh::formatReal(pair.imag[k]) + "i";
            }
        }
    }
    return count == 1 && pair.code != 2 ? text : "[" + text + "]";
}

template <typename T> std::string rtwList(const std::vector<T>& values) {
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += (k == 0 ? "" : ", ") + vh::formatReal(static_cast<double>(values[k]));
    }
    return values.size() == 1 ? text : "[" + text + "]";
}

// The model's code-generation record, in the host's nested record syntax.
std::string rtwText(const vh::SimulationReport& report) {
    std::ostringstream out;
    out << "# code-generation record of model " << shown(report.model)
        << ", written by velqo-host\n"
        << "Model {\n"
        << "  Name " << recordText(report.model) << "\n"
        << "  NumBlocks " << report.blocks.size() << "\n";
    for (const vh::BlockReport& block : report.blocks) {
        out << "  Block {\n"
            << "    Type S-Function\n"
            << "    Name " << recordText(block.name) << "\n"
            << "    Path " << recordText(block.path) << "\n"
            << "    FunctionName \"velqoao\"\n";
        if (!block.runtime.empty()) {
            for (const vh::RuntimeParamReport& param : block.runtime.back().params) {
                if (!param.registered) {
                    continue;
                }
                out << "    RunTimeParameter {\n"
                    << "      Name " << recordText(param.name) << "\n"
                    << "      DataType " << typeName(param.dataType) << "\n"
                    << "      Dimensions " << rtwList(param.dims) << "\n"
                    << "      Value " << rtwList(param.values) << "\n"
                    << "    }\n";
            }
        }
        out << "    SFcnParamSettings {\n";
        for (const vh::NameValuePair& pair : block.rtw) {
            out << "      " << shown(pair.name) << " " << rtwValue(pair) << "\n";
        }
        out << "    }\n"
            << "  }\n";
    }
    out << "}\n";
    return out.str();
}

void printTrace(std::ostream& out, const vh::TraceEvent& event) {
    out << "trace: " << shown(*event.name) << ": ";
    if (event.flag == vh::kInitializationFlag) {
        out << "initialization call";
    } else {
        out << "flag " << event.flag;
    }
    out << " " << vh::methodName(event.flag);
    if (event.step >= 0) {
        out << " at step " << event.step;
    }
    const vh::CallOutcome& outcome = *event.outcome;
    if (outcome.raised) {
        out << ": error raised: " << shown(outcome.error);
    } else if (outcome.errorStatus) {
        out << ": error status: " << shown(*outcome.errorStatus);
    } else {
        out << ": ok";
    }
    out << "\n";
}

// A test's way to stop the writer between the temporary file and the rename:
// VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME=INT (or TERM) raises that signal there.
void signalBeforeRename(const std::string&) {
    const char* which = std::getenv("VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME");
    if (which != nullptr && std::strcmp(which, "INT") == 0) {
        std::raise(SIGINT);
    } else if (which != nullptr && std::strcmp(which, "TERM") == 0) {
        std::raise(SIGTERM);
    }
}

// A test's way to run the host out of memory inside a module call:
// VELQO_HOST_TEST_EXHAUST_BOOKS=N makes the Nth entry of the host's books
// during a call fail as memory exhausted.
void exhaustBooksForTest() {
    const char* position = std::getenv("VELQO_HOST_TEST_EXHAUST_BOOKS");
    if (position != nullptr) {
        vh::allocator().setBookExhaustion(std::atoll(position));
    }
}

int interruptedStatus(int signal) {
#if defined(SIGPIPE)
    if (signal == SIGPIPE) {
        return kBrokenPipe;
    }
#endif
    return 128 + signal;
}

int runSimulate(const std::string& modulePath, const std::string& file,
                std::optional<std::int64_t> steps, bool trace, const SimulateOutput& output) {
    // Everything that can be known about the record's file is checked before
    // the run, which may be long.
    if (output.rtwFile) {
        std::vector<vt::RunInput> inputs = {{file, "the model"}, {modulePath, "the module"}};
        if (!boardDatabaseFile.empty()) {
            inputs.push_back({boardDatabaseFile, "the board database"});
        }
        try {
            vt::checkOutputTarget(*output.rtwFile, inputs);
        } catch (const vt::WriteError& e) {
            throw Failure{kUsageError, "cannot write the code-generation record " +
                                           shown(*output.rtwFile) + ": " + e.what()};
        }
    }
    vh::Model model;
    try {
        std::string text = readInput(file, shown(file) + ": cannot read the model");
        model = vh::parseModel(text, file);
    } catch (const vh::ModelError& e) {
        throw Failure{kUsageError, shown(e.file) +
                                       (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) +
                                       ": " + shown(e.why)};
    }
    std::optional<vh::BlockHost> host;
    try {
        host.emplace(modulePath);
    } catch (const std::runtime_error& e) {
        throw Failure{kUsageError, shown(e.what())};
    }
    vh::interpreter().dialogs.clear();
    vh::allocator().violations.clear();
    vh::SimulationOptions options;
    options.steps = steps;
    std::ostream& traceOut = output.json ? std::cerr : std::cout;
    if (trace) {
        options.trace = [&traceOut](const vh::TraceEvent& event) { printTrace(traceOut, event); };
    }

    vh::SimulationReport report;
    int status = kOk;
    std::vector<std::string> messages; // for stderr, after the report
    {
        // From here a signal stops the run between steps instead of ending the
        // process, and the record is not written.
        vt::stopSignal = 0;
        vt::InterruptScope interrupts;
        options.stop = &vt::stopSignal;
        // A trace already shows that the run goes on.
        vt::ProgressLine progress(2, !output.quiet && !trace && vt::isTerminal(2));
        options.progress = [&progress](std::int64_t done, std::int64_t all) {
            progress.update(done, all);
        };
        report = vh::simulate(*host, model, options);
        progress.erase();
        if (trace && !output.json) {
            std::cout << "\n";
        }

        if (report.memoryBreach) {
            status = kMemoryError;
        } else if (report.blockErrors > 0) {
            status = kModuleError;
        }
        const std::string rtwShown = output.rtwFile ? shown(*output.rtwFile) : "";
        if (output.rtwFile && vt::stopSignal == 0) {
            if (report.blockErrors > 0) {
                messages.push_back(rtwShown + " not written: a block reported an error");
            } else {
                const std::string record = rtwText(report);
                vt::WriteOptions write;
                write.stop = &vt::stopSignal;
                write.beforeRename = signalBeforeRename;
                try {
                    vt::writeFileWhole(*output.rtwFile, record, write);
                } catch (const vt::WriteError& e) {
                    status = kUsageError;
                    messages.push_back("cannot write the code-generation record " + rtwShown +
                                       ": " + e.what());
                }
            }
        }
        if (vt::stopSignal != 0) {
            const int signal = vt::stopSignal;
            status = interruptedStatus(signal);
            if (!report.interruptedAt) {
                report.interruptedAt = report.steps; // while the record was being written
            }
            if (status == kBrokenPipe) {
                return status; // no one is left to read the report
            }
            messages.insert(messages.begin(),
                            std::string("interrupted by ") + vt::signalName(signal) + " at step " +
                                std::to_string(*report.interruptedAt) +
                                (output.rtwFile ? "; " + rtwShown + " not written" : ""));
        }
    }

    const int signal = vt::stopSignal;
    if (output.json) {
        // Texts from the model need not be UTF-8; JSON must be.
        std::cout << jsonReport(report, output, status)
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
    } else {
        printTextReport(std::cout, report, output, signal);
    }
    std::cout.flush();
    for (const std::string& message : messages) {
        std::cerr << "velqo-host: " << message << "\n";
    }
    if (status == kMemoryError) {
        std::cerr << "velqo-host: the module broke the host's memory rules\n";
    } else if (status == kModuleError) {
        std::cerr << "velqo-host: " << report.blockErrors << " block"
                  << (report.blockErrors == 1 ? "" : "s") << " reported an error\n";
    }
    return status;
}

} // namespace

namespace {

// Loads the board database velqoio answers from: --boards, else the file
// named by VELQO_BOARDS, else the built-in one.
void loadBoards(const std::string& option) {
    std::string file = option;
    if (file.empty()) {
        const char* fromEnvironment = std::getenv("VELQO_BOARDS");
        file = fromEnvironment != nullptr ? fromEnvironment : "";
    }
    if (file.empty()) {
        vh::defineVelqoio("");
        boardDatabase = vh::activeBoardDatabase();
        return;
    }
    const std::string text = readInput(file, shown(file) + ": cannot read the board database");
    try {
        // Messages name the file as it is shown.
        auto database =
            std::make_shared<const vh::BoardDatabase>(vh::parseBoardDatabase(text, shown(file)));
        vh::interpreter().define("velqoio", vh::makeVelqoio(database));
        boardDatabase = database;
        boardDatabaseFile = file;
    } catch (const vh::BoardDatabaseError& e) {
        throw Failure{kUsageError, shown(e.what())};
    }
}

// Refuses an empty text: a file named "" is a mistake, not the default.
CLI::Validator nonEmpty(const char* what) {
    return CLI::Validator(
        [what](std::string& text) {
            return text.empty() ? std::string("expected ") + what + ", not an empty text"
                                : std::string();
        },
        "FILE");
}

CLI::Validator byteSize() {
    return CLI::Validator(
        [](std::string& text) {
            return vt::parseByteSize(text) ? std::string()
                                           : "a number of bytes such as 1048576, 512K, 256M or "
                                             "2G, not \"" +
                                                 text + "\"";
        },
        "BYTES");
}

int runCommands(int argc, char** argv) {
    CLI::App app{"velqo-host: runs the velqoao Analog Output block on the stand-in host"};
    app.footer("Exit status: 0 success, 1 the module reported an error, 2 a usage or input "
               "error,\n3 the module broke the host's memory rules, 130 and 143 a simulation "
               "stopped by\nSIGINT or SIGTERM.");
    app.require_subcommand(1);
    // A path such as /work/model.txt is a path on every platform, never a /option.
    app.allow_windows_style_options(false);
    // Repeats are refused after the parse, with one message for all options.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string boardsFile;
    std::string modulePath = vh::defaultModulePath();
    std::string maxInputText;
    app.add_option("--boards", boardsFile,
                   "board database (JSON) that velqoio answers from; default: the file named "
                   "by VELQO_BOARDS, else the built-in one")
        ->type_name("FILE")
        ->check(nonEmpty("a board database file"));
    app.add_option("--module", modulePath, "the module to load")
        ->type_name("FILE")
        ->capture_default_str()
        ->check(nonEmpty("a module file"));
    app.add_option("--max-input-size", maxInputText,
                   "refuse input files larger than this (default 256M, or VELQO_MAX_INPUT)")
        ->type_name("BYTES")
        ->check(byteSize());

    CLI::App* call = app.add_subcommand(
        "call", "the block's command-line form: velqo-host call ARG... (see call --help)");
    call->prefix_command();
    call->footer(
        "Makes an initialization call with ARG... as its right-hand arguments, counted from 0,\n"
        "and prints the sizes vector. Each ARG is an interpreter literal: [], 0.01, -0, NaN,\n"
        "-Inf, 1e3, [1 2 3], [1;2], [1 2; 3 4], 2i, 0+0i, 'PCI-6208' (quote them for the\n"
        "shell). @FILE reads further ARGs from FILE, one literal per line; blank lines and\n"
        "lines starting with % are skipped. Example: call @examples/pci-6208.args");
    CLI::App* boards = app.add_subcommand("boards", "list the boards velqoio knows");

    CLI::App* simulate = app.add_subcommand(
        "simulate", "run a model's blocks through a whole simulation: velqo-host simulate MODEL");
    simulate->footer(
        "Makes one block per [block NAME] section of MODEL and drives them in the host's\n"
        "order: initialization, sample times (101), work widths (111), parameter check\n"
        "(112), parameter processing (118), start (117), the output steps (104) with the\n"
        "model's parameter changes, code generation (119) and cleanup (107). Prints what\n"
        "each block declared, the outcome of its checks, its run-time parameters and its\n"
        "code-generation settings. Model format: see README.md or examples/*.model.\n"
        "On a terminal a run longer than a second shows its progress on stderr; Ctrl-C\n"
        "(SIGINT) or SIGTERM stops it between steps, cleans up every block and writes no\n"
        "record (exit status 130 or 143).");
    std::string simulateFile;
    simulate->add_option("MODEL", simulateFile, "the model file (text, see examples/)")->required();
    std::optional<std::int64_t> steps;
    simulate->add_option("--steps", steps, "output steps of every block, instead of the model's")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::int64_t value = 0;
                const char* end = text.data() + text.size();
                auto [ptr, error] = std::from_chars(text.data(), end, value);
                return error == std::errc() && ptr == end && value >= 0
                           ? std::string()
                           : "a whole number of 0 or more, not \"" + text + "\"";
            },
            "N"))
        ->type_name("N");
    bool trace = false;
    simulate->add_flag("--trace", trace,
                       "print every call the host makes as it makes it (to stderr with --json)");
    SimulateOutput output;
    simulate->add_flag("--json", output.json, "print the report as JSON");
    simulate->add_flag("--sizes", output.sizes, "show each block's whole sizes vector");
    simulate->add_flag("--quiet", output.quiet, "no progress line on a terminal");
    simulate->add_option("--rtw", output.rtwFile, "write the model's code-generation record")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the record"));

    // Users put these after the command as often as before it.
    for (CLI::App* command : {boards, simulate}) {
        command->add_option("--boards", boardsFile, "as above")
            ->type_name("FILE")
            ->check(nonEmpty("a board database file"));
        command->add_option("--module", modulePath, "as above")
            ->type_name("FILE")
            ->check(nonEmpty("a module file"));
        command->add_option("--max-input-size", maxInputText, "as above")
            ->type_name("BYTES")
            ->check(byteSize());
    }

    try {
        app.parse(argc, argv);
        // An option given twice is a mistake, not a choice of the last; those
        // before and after the command are one option.
        std::map<std::string, std::size_t> given;
        for (const CLI::App* command : {&app, boards, simulate}) {
            for (const CLI::Option* option : command->get_options()) {
                given[option->get_name()] += option->count();
            }
        }
        for (const auto& [name, count] : given) {
            if (count > 1) {
                throw CLI::ArgumentMismatch(name + " given more than once");
            }
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e) == 0 ? kOk : kUsageError; // --help
        }
        std::cerr << "velqo-host: " << shown(e.what())
                  << " (velqo-host --help lists the options)\n";
        return kUsageError;
    }

    try {
        if (maxInputText.empty()) {
            const char* fromEnvironment = std::getenv("VELQO_MAX_INPUT");
            maxInputText = fromEnvironment != nullptr ? fromEnvironment : "";
            if (!maxInputText.empty() && !vt::parseByteSize(maxInputText)) {
                throw Failure{kUsageError, "VELQO_MAX_INPUT: expected a number of bytes such as "
                                           "1048576, 512K, 256M or 2G, not \"" +
                                               shown(maxInputText) + "\""};
            }
        }
        if (!maxInputText.empty()) {
            maxInput = *vt::parseByteSize(maxInputText);
        }
        loadBoards(boardsFile);
        if (*boards) {
            return runBoards();
        }
        try {
            vh::defaultCallEnding(); // VELQO_CALL_ENDING, read by every block host
        } catch (const std::invalid_argument& e) {
            throw Failure{kUsageError, e.what()};
        }
        exhaustBooksForTest();
        try {
            if (*call) {
                return runCall(modulePath, call->remaining());
            }
            return runSimulate(modulePath, simulateFile, steps, trace, output);
        } catch (const Failure&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // The module could not be loaded.
            throw Failure{kModuleError, shown(e.what())};
        }
    } catch (const Failure& failure) {
        std::cerr << "velqo-host: " << failure.what << "\n";
        return failure.status;
    }
}

} // namespace

int main(int argc, char** argv) {
    vt::holdStandardDescriptors();
#if defined(SIGPIPE)
    // A closed pipe shows as EPIPE from the write, which ends the run quietly.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    vt::CheckedOutput standardOutput(1);
    std::streambuf* const previous = std::cout.rdbuf(&standardOutput);
    int status = kOk;
    try {
        status = runCommands(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "velqo-host: out of memory\n";
        status = kUsageError;
    }
    std::cout.flush();
    std::cout.rdbuf(previous);
    if (standardOutput.brokenPipe()) {
        return kBrokenPipe;
    }
    if (standardOutput.error() != 0) {
        std::cerr << "velqo-host: cannot write to standard output: "
                  << std::strerror(standardOutput.error()) << "\n";
        // A stopped run keeps its own status.
        return status == 130 || status == 143 ? status : kUsageError;
    }
    return status;
}
