// velqo-host simulate: a model's blocks through a whole simulation, the
// report on standard output and the code-generation record in a file.
#include "tools/simulate_command.h"

#include "platform/block_host.h"
#include "platform/host_state.h"
#include "platform/json_report.h"
#include "platform/model.h"
#include "platform/rtw_record.h"
#include "platform/simulation.h"
#include "platform/text_report.h"
#include "platform/velqoio.h"
#include "tools/interrupt.h"
#include "tools/progress.h"
#include "tools/record_file.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vt {

namespace {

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

int interruptedStatus(int signal) {
#if defined(SIGPIPE)
    if (signal == SIGPIPE) {
        return kBrokenPipe;
    }
#endif
    return 128 + signal;
}

} // namespace

int runSimulate(const CommandSettings& settings, const SimulateRequest& request) {
    const std::string& modulePath = settings.modulePath;
    const std::string& file = request.modelFile;
    // Everything that can be known about the record's file is checked before
    // the run, which may be long.
    if (request.rtwFile) {
        std::vector<RunInput> inputs = {{file, "the model"}, {modulePath, "the module"}};
        if (!settings.boardsFile.empty()) {
            inputs.push_back({settings.boardsFile, "the board database"});
        }
        try {
            checkOutputTarget(*request.rtwFile, inputs);
        } catch (const WriteError& e) {
            throw Failure{kUsageError, "cannot write the code-generation record " +
                                           shown(*request.rtwFile) + ": " + e.what()};
        }
    }
    vh::Model model;
    try {
        std::string text = readInput(settings, file, shown(file) + ": cannot read the model");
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
    options.steps = request.steps;
    std::ostream& traceOut = request.json ? std::cerr : std::cout;
    if (request.trace) {
        options.trace = [&traceOut](const vh::TraceEvent& event) { printTrace(traceOut, event); };
    }

    vh::SimulationReport report;
    int status = kOk;
    std::vector<std::string> messages; // for stderr, after the report
    {
        // From here a signal stops the run between steps instead of ending the
        // process, and the record is not written.
        stopSignal = 0;
        InterruptScope interrupts;
        options.stop = &stopSignal;
        // A trace already shows that the run goes on.
        ProgressLine progress(2, !request.quiet && !request.trace && isTerminal(2));
        options.progress = [&progress](std::int64_t done, std::int64_t all) {
            progress.update(done, all);
        };
        report = vh::simulate(*host, model, options);
        progress.erase();
        if (request.trace && !request.json) {
            std::cout << "\n";
        }

        if (report.memoryBreach) {
            status = kMemoryError;
        } else if (report.blockErrors > 0) {
            status = kModuleError;
        }
        const std::string rtwShown = request.rtwFile ? shown(*request.rtwFile) : "";
        if (request.rtwFile && stopSignal == 0) {
            if (report.blockErrors > 0) {
                messages.push_back(rtwShown + " not written: a block reported an error");
            } else {
                const std::string record = vh::rtwRecordText(report);
                WriteOptions write;
                write.stop = &stopSignal;
                write.beforeRename = signalBeforeRename;
                try {
                    writeFileWhole(*request.rtwFile, record, write);
                } catch (const WriteError& e) {
                    status = kUsageError;
                    messages.push_back("cannot write the code-generation record " + rtwShown +
                                       ": " + e.what());
                }
            }
        }
        if (stopSignal != 0) {
            const int signal = stopSignal;
            status = interruptedStatus(signal);
            if (!report.interruptedAt) {
                report.interruptedAt = report.steps; // while the record was being written
            }
            if (status == kBrokenPipe) {
                return status; // no one is left to read the report
            }
            messages.insert(messages.begin(),
                            std::string("interrupted by ") + signalName(signal) + " at step " +
                                std::to_string(*report.interruptedAt) +
                                (request.rtwFile ? "; " + rtwShown + " not written" : ""));
        }
    }

    const int signal = stopSignal;
    if (request.json) {
        vh::JsonReportOptions json;
        json.sizes = request.sizes;
        json.boards = settings.boardsFile.empty() ? settings.boards->source : settings.boardsFile;
        json.exitStatus = status;
        std::cout << vh::jsonReportText(report, json) << "\n";
    } else {
        vh::TextReportOptions text;
        text.sizes = request.sizes;
        text.boards = settings.boards->source;
        text.interruption = signalName(signal);
        vh::writeTextReport(std::cout, report, text);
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

} // namespace vt
