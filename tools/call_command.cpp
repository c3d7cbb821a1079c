// velqo-host call: the block's command-line form.
#include "tools/call_command.h"

#include "platform/blockhost/block_host.h"
#include "platform/model/literal.h"
#include "platform/mx/host_array.h"
#include "platform/mx/interpreter.h"
#include "platform/report/report_names.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <sstream>

namespace vt {

namespace {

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

struct Argument {
    std::string text;
    std::string origin; // "FILE, line N" for one read from a file
};

std::vector<Argument> expandArguments(const CommandSettings& settings,
                                      const std::vector<std::string>& raw) {
    std::vector<Argument> arguments;
    for (const std::string& arg : raw) {
        if (arg.empty() || arg[0] != '@') {
            arguments.push_back({arg, ""});
            continue;
        }
        std::string file = arg.substr(1);
        std::istringstream in(
            readInput(settings, file, "cannot read arguments from " + shown(file)));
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

// The module's name, as the host calls the S-function: its file name without
// folders and its last extension.
std::string functionName(const std::string& modulePath) {
    std::string name = modulePath.substr(modulePath.find_last_of("/\\") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The usage line names the ARGs, which CLI11 passes through unparsed.
class CallFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        usage.insert(usage.find_last_not_of('\n') + 1, " ARG...");
        return usage;
    }
};

// `raw` are interpreter literals, counted from 0; "@FILE" reads more from
// FILE, one per line. velqo-host's own messages count the arguments from 1,
// as a user does; the module's fixed texts count positions from 0 and stay
// as they are. Returns the exit status; throws Failure for bad input.
int runCall(const CommandSettings& settings, const std::vector<std::string>& raw) {
    const std::string& modulePath = settings.modulePath;
    std::vector<Argument> arguments = expandArguments(settings, raw);
    std::vector<vh::ArrayPtr> values;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        try {
            values.emplace_back(vh::parseLiteral(arguments[k].text));
        } catch (const vh::LiteralError& e) {
            std::string message =
                literalMessage("argument " + std::to_string(k + 1), arguments[k].text, e);
            if (!arguments[k].origin.empty()) {
                message += "\n  (from " + arguments[k].origin + ")";
            }
            throw Failure{kUsageError, message};
        }
    }
    // The module takes such an argument for the host's and the address in it for
    // a block record: a call from here would write wherever it points.
    if (values.size() > 1 && vh::looksLikeRecordArgument(values[1].get())) {
        throw Failure{kUsageError, "argument 2 has the form of the host's record argument, "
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
                std::cout << "  " << vh::sizeLine(k, sizes->real[k]) << "\n";
            }
            if (sizes->real[3] >= 1 && values.size() == 13) {
                std::cout << "input width: not in the sizes vector; input port 0 is as wide as "
                             "Channels (argument 9) has elements: "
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
    for (const vh::Dialog& dialog : vh::interpreter().dialogs) {
        std::cout << "errordlg shown:\n"
                  << "  message: " << shown(dialog.message) << "\n"
                  << "  title:   " << shown(dialog.title) << "\n"
                  << "  mode:    " << shown(dialog.mode) << "\n";
    }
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

} // namespace

RegisteredCommand addCallCommand(CLI::App& program, CommonOptions& common) {
    CLI::App* call = program.add_subcommand(
        "call", "the block's command-line form: an initialization call with ARG... as its "
                "right-hand arguments, and the sizes vector it returns");
    // The first word that is not one of its options starts the ARGs.
    call->prefix_command();
    call->formatter(std::make_shared<CallFormatter>());
    call->footer(
        "Makes an initialization call with ARG... as its right-hand arguments, counted from 1,\n"
        "and prints the sizes vector. Each ARG is an interpreter literal: [], 0.01, -0, NaN,\n"
        "-Inf, 1e3, [1 2 3], [1;2], [1 2; 3 4], 2i, 0+0i, 'PCI-6208' (quote them for the\n"
        "shell). @FILE reads further ARGs from FILE, one literal per line; blank lines and\n"
        "lines starting with % are skipped. Example: call @examples/pci-6208.args\n"
        "Exit status: 0 success, 1 the module reported an error or could not be loaded,\n"
        "2 a usage or input error, 3 the module broke the host's memory rules, 141\n"
        "standard output closed by its reader.");
    addCommonOptionsAfter(*call, common);
    return {call, [call](const CommandSettings& settings) {
                return runModuleCommand([&] { return runCall(settings, call->remaining()); });
            }};
}

} // namespace vt
