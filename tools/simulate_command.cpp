// velqo-host simulate: its options, and a run's steps from the model read to
// the report on standard output; the files a run writes are run_targets' and
// output_writers', the run on the clock realtime_run's.
#include "tools/simulate_command.h"

#include "platform/blockhost/block_host.h"
#include "platform/boards/velqoio.h"
#include "platform/engine/simulation.h"
#include "platform/engine/tick_text.h"
#include "platform/model/model.h"
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/report/json_report.h"
#include "platform/report/text_report.h"
#include "tools/block_errors.h"
#include "tools/descriptor.h"
#include "tools/interrupt.h"
#include "tools/module_location.h"
#include "tools/option_checks.h"
#include "tools/output_writers.h"
#include "tools/progress.h"
#include "tools/realtime_run.h"
#include "tools/record_file.h"
#include "tools/run_targets.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt {

namespace {

// Turns a parsed simulate command line into a run of a model and an exit status. runSimulate first
// checks the options and the files to be written, then reads the model, loads the module and
// builds the engine's options and the writers; runInterruptible runs the engine and writes the
// files, and printOutcome reports last. One SimulationOptions object gathers the hooks for trace,
// board output, progress and stop before vh::simulate gets it. stopSignal is shared state: cleared
// before the run, watched during it, and read afterwards to settle status and messages. Bad input
// leaves as a thrown Failure.
void printTrace(std::ostream& out, const vh::TraceEvent& event) {
    out << "trace: " << shown(*event.name) << ": ";
    if (event.flag == vh::kInitializationFlag) {
        out << "initialization call";
    } else {
        out << "flag " << event.flag;
    }
    out << " " << vh::methodName(event.flag);
    // Step 0 is a real step and is printed; only a negative value leaves the part out. The tick is
    // tested on its own, so a call may show either part without the other.
    if (event.step >= 0) {
        out << " at step " << event.step;
    }
    if (event.tick >= 0) {
        out << " (" << vh::ticksText(event.tick) << " s)";
    }
    const vh::CallReport& outcome = *event.outcome;
    // Exactly one outcome ends the line. A raised error is tested first, so it hides an error
    // status the same call may also have set.
    if (outcome.raised) {
        out << ": error raised: " << shown(outcome.error);
    } else if (outcome.errorStatus) {
        out << ": error status: " << shown(*outcome.errorStatus);
    } else {
        out << ": ok";
    }
    out << "\n";
}

// The model, read and checked, with its signals' files checked as inputs too.
vh::Model readModel(const CommandSettings& settings, const SimulateRequest& request,
                    const std::vector<OutputTarget>& targets) {
    const std::string& file = request.modelFile;
    vh::Model model;
    try {
        std::string text = readInput(settings, file, shown(file) + ": cannot read the model");
        model = vh::parseModel(text, file, {settings.maxInput, kRaiseInputLimit});
    } catch (const vh::ModelError& e) {
        throw Failure{kUsageError, shown(e.file) +
                                       (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) +
                                       ": " + shown(e.why)};
    }
    // These files are known only once the model is parsed, so they need a second checkTargets; the
    // one in runSimulate covers the inputs known from the command line. A file that two signals
    // share is listed twice.
    std::vector<RunInput> signalFiles;
    for (const vh::ModelBlock& block : model.blocks) {
        for (const vh::Signal& signal : block.signal.signals) {
            if (signal.table) {
                signalFiles.push_back({signal.table->file, "an input signal's file"});
            }
        }
    }
    if (!signalFiles.empty()) {
        checkTargets(targets, signalFiles);
    }
    return model;
}

// The line of a run a signal stopped: where, and which files it left unwritten
// or, for a device that took the outputs as the run went, written in part.
std::string interruptionLine(int signal, std::int64_t ticks, const SimulateRequest& request,
                             const std::vector<OutputTarget>& targets,
                             const OutputWriters& writers) {
    std::string notWritten;
    std::string inPart;
    for (const OutputTarget& target : targets) {
        // The tests run left to right, so the outputs path is dereferenced only when an outputs
        // writer exists and is direct. That needs request.outputsFile to be set whenever the
        // writer is.
        const bool partial = writers.outputsFile && writers.outputsFile->direct() &&
                             target.path == *request.outputsFile;
        std::string& list = partial ? inPart : notWritten;
        list += (list.empty() ? "" : ", ") + shown(target.path);
    }
    // Each clause is left out when its list is empty. With a picture p.svg and a direct outputs
    // target out.csv, p.svg is named as not written and out.csv as written in part; with no
    // targets the line ends after the time.
    return std::string("interrupted by ") + signalName(signal) + " at " + vh::ticksText(ticks) +
           " s" + (notWritten.empty() ? "" : "; " + notWritten + " not written") +
           (inPart.empty() ? ""
                           : "; " + inPart +
                                 " got the outputs of the steps before the stop, the last of them "
                                 "perhaps in part");
}

// The report on standard output, then the lines for stderr.
void printOutcome(const CommandSettings& settings, const SimulateRequest& request,
                  const vh::Model& model, const vh::SimulationReport& report, int status,
                  const std::vector<std::string>& messages) {
    // The value outlives runInterruptible, which cleared it before the run. On a run no signal
    // stopped it is 0, and signalName below is called with that 0.
    const int signal = stopSignal;
    if (request.json) {
        vh::JsonReportOptions json;
        json.sizes = request.sizes;
        // The JSON report names the board file as given on the command line, and falls back to the
        // database's own source when none was given; the text report takes the source in both
        // cases.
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
    // Flushed before anything goes to stderr, so that the report comes ahead of the messages when
    // both streams end in the same terminal or file.
    std::cout.flush();
    for (const std::string& message : messages) {
        std::cerr << "velqo-host: " << message << "\n";
    }
    if (report.pacerStoppedAt && report.realtime) {
        std::cerr << "velqo-host: the run ended at " << vh::ticksText(*report.pacerStoppedAt)
                  << " s, at overrun " << report.realtime->overruns << " (--max-overruns "
                  << report.realtime->settings.maxOverruns << ")\n";
    }
    if (report.realtime && report.realtime->droppedRows > 0) {
        std::cerr << "velqo-host: " << report.realtime->droppedRows
                  << " samples of the outputs lost: the writer fell behind the loop (rows "
                     "marked \"lost\")\n";
    }
    // Chosen by the final status, not by the report's counts: a run stopped by a signal carries
    // the signal's status and gets neither line, and a run with both a memory breach and two
    // failed blocks gets the memory line alone.
    if (status == kMemoryError) {
        std::cerr << "velqo-host: the module broke the host's memory rules\n";
    } else if (status == kModuleError) {
        for (const std::string& line : blockErrorLines(model, report)) {
            std::cerr << "velqo-host: " << line << "\n";
        }
        std::cerr << "velqo-host: " << report.blockErrors << " block"
                  << (report.blockErrors == 1 ? "" : "s") << " reported an error\n";
    }
}

// The status of a run that went through: the worst of what it met.
int runStatus(const vh::SimulationReport& report) {
    // The order of the tests is the ranking, not the size of the status. A breach (3) beats a
    // block error (1), a block error beats lost rows (5), and lost rows beat the overrun limit
    // (4). Signals are not looked at here; noteInterruption replaces this status afterwards.
    if (report.memoryBreach) {
        return kMemoryError;
    }
    if (report.blockErrors > 0) {
        return kModuleError;
    }
    if (report.realtime && report.realtime->droppedRows > 0) {
        return kOutputsLost;
    }
    return report.pacerStoppedAt ? kOverrunLimit : kOk;
}

// What the run reads: written over, any of them fails the run or the next.
std::vector<RunInput> runInputs(const CommandSettings& settings, const SimulateRequest& request) {
    std::vector<RunInput> inputs = {{request.modelFile, "the model"},
                                    {settings.modulePath, "the module"}};
    if (!settings.boardsFile.empty()) {
        inputs.push_back({settings.boardsFile, "the board database"});
    }
    // Overwritten, they would take the next run with them.
    for (const RunInput& own : {RunInput{runningExecutable(), "velqo-host itself"},
                                RunInput{runningHostLibrary(), "the stand-in library"}}) {
        // An empty path names no file that a target could be compared with, so it is not listed.
        if (!own.path.empty()) {
            inputs.push_back(own);
        }
    }
    return inputs;
}

// The module loaded, its host's books cleared for the run.
void loadModule(std::optional<vh::BlockHost>& host, const std::string& modulePath) {
    try {
        // Built in place in the caller's optional, which stays empty if the constructor throws. A
        // load failure counts as a usage error.
        host.emplace(modulePath);
    } catch (const std::runtime_error& e) {
        throw Failure{kUsageError, shown(e.what())};
    }
    // Cleared after the load, so that whatever was noted up to then, the load included, is not
    // charged to the run. Clearing before the emplace would keep the load's own entries.
    vh::interpreter().dialogs.clear();
    vh::allocator().violations.clear();
}

// The engine's options that every run takes.
vh::SimulationOptions engineOptions(const SimulateRequest& request) {
    vh::SimulationOptions options;
    // Left empty when --steps was not given, which leaves the model's own count in force.
    options.steps = request.steps;
    // With --json the trace goes to stderr, so that standard output holds nothing but the JSON
    // document.
    std::ostream* traceOut = request.json ? &std::cerr : &std::cout;
    if (request.trace) {
        // The stream pointer is captured by value because the callback outlives this function
        // inside the returned options; a reference to the local pointer would dangle. The streams
        // themselves last as long as the process.
        options.trace = [traceOut](const vh::TraceEvent& event) { printTrace(*traceOut, event); };
    }
    return options;
}

// The engine's run, with the progress line or, on the clock, the writer thread.
vh::SimulationReport runEngine(vh::BlockHost& host, const vh::Model& model,
                               vh::SimulationOptions& options, const SimulateRequest& request,
                               OutputWriters& writers, std::optional<RealtimeRun>& realtime,
                               ProgressLine& progress) {
    if (realtime) {
        realtime->startWriter(request, progress, writers);
    } else {
        // The callback holds a reference to runInterruptible's progress line, while the options
        // belong to runSimulate and live longer. It must not be called once runInterruptible has
        // returned.
        options.progress = [&progress](std::int64_t done, std::int64_t all) {
            progress.update(done, all);
        };
    }
    vh::SimulationReport report;
    try {
        report = vh::simulate(host, model, options);
    } catch (...) {
        if (realtime) {
            // The writer has to be finished before the exception unwinds further, since
            // runInterruptible's progress line, which it was started with, is destroyed on the
            // way. The null pointer says that there is no report.
            realtime->finish(writers, nullptr);
        }
        throw;
    }
    if (realtime) {
        // Finished before the report is returned, so that the writer is done when runStatus and
        // writeRunFiles use it.
        realtime->finish(writers, &report);
    }
    return report;
}

// What a run came to: its report, its status and the lines for stderr.
struct RunOutcome {
    vh::SimulationReport report;
    int status = kOk;
    std::vector<std::string> messages; // for stderr, after the report
};

// A run a signal stopped: its status, where it stopped, and its line first
// of the messages.
void noteInterruption(RunOutcome& run, const SimulateRequest& request,
                      const std::vector<OutputTarget>& targets, const OutputWriters& writers) {
    const int signal = stopSignal;
    run.status = interruptedStatus(signal);
    if (!run.report.interruptedAt) {
        // While a file was being written: after the run's last moment.
        run.report.interruptedAt = run.report.steps;
    }
    // Guarantees a value for interruptionLine's argument below, which is dereferenced without a
    // test.
    if (!run.report.stoppedAt) {
        run.report.stoppedAt = run.report.endTicks;
    }
    // runSimulate tests for the same status and skips printOutcome, so a message added here would
    // never be shown.
    if (run.status == kBrokenPipe) {
        return; // no one is left to read the report
    }
    run.messages.insert(run.messages.begin(),
                        interruptionLine(signal, *run.report.stoppedAt, request, targets, writers));
}

// The run and the files it writes, while a signal stops the run between
// steps instead of ending the process.
RunOutcome runInterruptible(vh::BlockHost& host, const vh::Model& model,
                            vh::SimulationOptions& options, const SimulateRequest& request,
                            const std::vector<OutputTarget>& targets, OutputWriters& writers,
                            std::optional<RealtimeRun>& realtime) {
    RunOutcome run;
    // A signal from here on also keeps the record from being written.
    stopSignal = 0;
    // Opened after stopSignal is cleared, as a signal caught earlier would be wiped out. It lasts
    // until the function returns, and so covers the writing of the files as well as the engine's
    // run.
    InterruptScope interrupts;
    // The engine gets the address, not the value, so it can see a signal that arrives in the
    // middle of the run.
    options.stop = &stopSignal;
    // A trace already shows that the run goes on.
    ProgressLine progress(2, !request.quiet && !request.trace && isTerminal(2));
    run.report = runEngine(host, model, options, request, writers, realtime, progress);
    progress.erase();
    // The picture has to be told of the errors before writeRunFiles, the step that writes the
    // run's files.
    if (writers.plot) {
        writers.plot->errors(run.report);
    }
    // A blank line parts the trace from the text report. With --json the trace is on stderr, and
    // standard output gets no extra line.
    if (request.trace && !request.json) {
        std::cout << "\n";
    }
    run.status = runStatus(run.report);
    writeRunFiles(request, run.report, writers, run.status, run.messages);
    // Tested only after the files, so a signal during their writing counts too. It overrides the
    // status set so far: a run with block errors (1) that SIGINT stops ends with 130.
    if (stopSignal != 0) {
        noteInterruption(run, request, targets, writers);
    }
    return run;
}

} // namespace

int runSimulate(const CommandSettings& settings, const SimulateRequest& request) {
    // Everything that can be known about the files written is checked before
    // the run, which may be long.
    checkRealtimeOptions(request);
    checkWriterCpu(request);
    const std::vector<OutputTarget> targets = outputTargets(request);
    checkTargets(targets, runInputs(settings, request));
    const vh::Model model = readModel(settings, request, targets);
    // Needs the parsed model and so follows readModel, but still comes before the module is loaded
    // and the run begins.
    checkOutputsForm(request.outputsForm, request.outputsFile, model, request.steps,
                     request.realtime);
    // Declared before the options, writers and realtime, and therefore destroyed after all of
    // them.
    std::optional<vh::BlockHost> host;
    loadModule(host, settings.modulePath);
    vh::SimulationOptions options = engineOptions(request);
    OutputWriters writers(request);
    if (writers.any()) {
        // The engine gets a pointer into writers, which must stay in place until the run is over.
        // Without any writer the option keeps its default.
        options.boardOutput = &writers.observer;
    }
    std::optional<RealtimeRun> realtime;
    if (request.realtime) {
        // Declared after writers, so it is destroyed first and the observer it is built on
        // outlives it. wire comes after boardOutput is set, so whatever it changes in the options
        // stands.
        realtime.emplace(request, writers.observer);
        realtime->wire(options, request);
    }
    RunOutcome run = runInterruptible(*host, model, options, request, targets, writers, realtime);
    if (run.status == kBrokenPipe) {
        return run.status;
    }
    printOutcome(settings, request, model, run.report, run.status, run.messages);
    return run.status;
}

namespace {

// The statuses quoted in this text must be kept in step with runStatus and interruptedStatus: 4
// for the overrun limit, and 128 plus the signal's number, which for SIGINT (2) gives 130.
constexpr const char* kSimulateFooter =
    "Makes one block per [block NAME] section (or JSON block) of MODEL and drives\n"
    "them in the host's order: initialization, sample times (101), work widths (111),\n"
    "parameter check (112), parameter processing (118), start (117), the output steps\n"
    "(104) with the model's parameter changes, code generation (119) and cleanup\n"
    "(107). Prints what each block declared, the outcome of its checks, its run-time\n"
    "parameters, what its simulated board put out and its code-generation settings.\n"
    "Model format: see docs/models.md, examples/*.model and examples/two-boards.json.\n"
    "On a terminal a run longer than a second shows its progress on stderr; Ctrl-C\n"
    "(SIGINT), SIGTERM or another signal that ends a program stops it between steps,\n"
    "cleans up every block and writes no record, outputs or picture (exit status\n"
    "128 + the signal's number, 130 for SIGINT).\n"
    "--realtime runs each moment at its deadline on the clock and reports the wake-up\n"
    "latency, the overruns and each block's call times; late moments are left out\n"
    "unless --catch-up; --max-overruns N ends the run at the Nth (exit status 4).";

// CLI11 keeps references to the request's fields and fills them during the parse, so the request
// must still be alive then. The optional fields stay empty unless their option is given, which
// tells "not given" from any value.
void addRunOptions(CLI::App& simulate, SimulateRequest& request) {
    simulate.add_option("MODEL", request.modelFile, "the model file (text or JSON, see examples/)")
        ->required();
    simulate
        .add_option("--steps", request.steps, "output steps of every block, instead of the model's")
        ->check(stepCount())
        ->type_name("N");
    simulate.add_flag("--trace", request.trace,
                      "print every call the host makes as it makes it (to stderr with --json)");
    simulate.add_flag("--json", request.json, "print the report as JSON");
    simulate.add_flag("--sizes", request.sizes, "show each block's whole sizes vector");
    simulate.add_flag("--quiet", request.quiet, "no progress line on a terminal");
    simulate.add_option("--rtw", request.rtwFile, "write the model's code-generation record")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the record"));
    simulate
        .add_option("--outputs", request.outputsFile,
                    "write what each channel's simulated board puts out, a row per step (CSV)")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the outputs"));
    addOutputsFormOptions(simulate, request.outputsForm);
    simulate
        .add_option("--plot", request.plotFile,
                    "draw the simulated boards' outputs, a panel per block (SVG)")
        ->type_name("FILE")
        ->check(nonEmpty("a file for the picture"));
}

// Each value is checked here only by itself, and nothing ties these options to --realtime; the
// request as a whole goes to checkRealtimeOptions at the start of runSimulate.
void addClockOptions(CLI::App& simulate, SimulateRequest& request) {
    simulate.add_flag("--realtime", request.realtime,
                      "run each moment at its deadline on the clock, and measure the loop");
    simulate
        .add_option("--realtime-scale", request.realtimeScale,
                    "wall time per model time with --realtime: 2 runs twice as slowly")
        ->type_name("S")
        ->check(positiveScale());
    simulate.add_flag("--catch-up", request.catchUp,
                      "with --realtime, run late moments back to back instead of leaving "
                      "them out");
    // Overruns are counted from 1, so 0 is refused; leaving the option out is the way to have no
    // limit.
    simulate
        .add_option("--max-overruns", request.maxOverruns,
                    "with --realtime, end the run at the Nth overrun (exit status 4)")
        ->type_name("N")
        ->check(wholeFrom(1, std::numeric_limits<std::int64_t>::max()));
    // 1 to 99 is the range Linux gives SCHED_FIFO priorities.
    simulate
        .add_option("--priority", request.priority,
                    "with --realtime, the loop at SCHED_FIFO priority N, its memory locked "
                    "(Windows: the time-critical thread priority for any N)")
        ->type_name("N")
        ->check(wholeFrom(1, 99));
    simulate.add_option("--cpu", request.cpu, "with --realtime, the loop pinned to CPU K")
        ->type_name("K")
        ->check(wholeFrom(0, 65535));
    // The upper bound of 1,000,000 microseconds is one second of polling before a deadline.
    simulate
        .add_option("--spin", request.spin,
                    "with --realtime, sleep to US microseconds before each deadline, then poll "
                    "the clock until it (for a CPU of the loop's own)")
        ->type_name("US")
        ->check(wholeFrom(1, 1'000'000));
}

} // namespace

RegisteredCommand addSimulateCommand(CLI::App& program, CommonOptions& common) {
    CLI::App* simulate = program.add_subcommand(
        "simulate", "run a model's blocks through a whole simulation: velqo-host simulate MODEL");
    simulate->footer(kSimulateFooter);
    // Shared because the parse and the run both come after this function has returned: the options
    // write into this object, and the copy held by the returned callback keeps it alive for them.
    auto request = std::make_shared<SimulateRequest>();
    addRunOptions(*simulate, *request);
    addClockOptions(*simulate, *request);
    addCommonOptionsAfter(*simulate, common);
    // The outer lambda owns a share of the request, while the inner one only borrows it and the
    // settings, so runModuleCommand must be done with the inner one before it returns.
    return {simulate, [request](const CommandSettings& settings) {
                return runModuleCommand([&] { return runSimulate(settings, *request); });
            }};
}

} // namespace vt
