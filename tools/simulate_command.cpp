// velqo-host simulate: a model's blocks through a whole simulation, the
// report on standard output and the code-generation record in a file.
#include "tools/simulate_command.h"
#include "tools/descriptor.h"

#include "platform/blockhost/block_host.h"
#include "platform/boards/velqoio.h"
#include "platform/engine/realtime_loop.h"
#include "platform/engine/simulation.h"
#include "platform/engine/system_clock.h"
#include "platform/engine/tick_text.h"
#include "platform/model/model.h"
#include "platform/model/model_error.h"
#include "platform/model/model_text.h"
#include "platform/report/json_report.h"
#include "platform/report/outputs_csv.h"
#include "platform/report/outputs_long.h"
#include "platform/report/outputs_plot.h"
#include "platform/report/rtw_record.h"
#include "platform/report/text_report.h"
#include "tools/block_errors.h"
#include "tools/clock_progress.h"
#include "tools/descriptor.h"
#include "tools/interrupt.h"
#include "tools/long_wait.h"
#include "tools/loop_placement.h"
#include "tools/module_location.h"
#include "tools/option_checks.h"
#include "tools/progress.h"
#include "tools/record_file.h"
#include "tools/sample_ring.h"
#include "tools/writer_placement.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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
    if (event.tick >= 0) {
        out << " (" << vh::ticksText(event.tick) << " s)";
    }
    const vh::CallReport& outcome = *event.outcome;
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

// A test's way to make the writer fall behind: VELQO_HOST_TEST_RING_SLOTS=N
// makes the ring that small, VELQO_HOST_TEST_WRITER_STALL_MS=T holds the
// writer thread that long before its first pass.
std::size_t testRingSlots() {
    const char* slots = std::getenv("VELQO_HOST_TEST_RING_SLOTS");
    return slots != nullptr ? std::strtoul(slots, nullptr, 10) : SampleRing::kDefaultSlots;
}
void testWriterStall() {
    if (const char* ms = std::getenv("VELQO_HOST_TEST_WRITER_STALL_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(ms, nullptr, 10)));
    }
}

// A file the run writes, as messages name it.
struct OutputTarget {
    const char* what; // "the code-generation record"
    std::string path;
};

std::vector<OutputTarget> outputTargets(const SimulateRequest& request) {
    std::vector<OutputTarget> targets;
    if (request.rtwFile) {
        targets.push_back({"the code-generation record", *request.rtwFile});
    }
    if (request.outputsFile) {
        targets.push_back({"the outputs file", *request.outputsFile});
    }
    if (request.plotFile) {
        targets.push_back({"the picture", *request.plotFile});
    }
    return targets;
}

std::string cannotWrite(const char* what, const std::string& path, const std::string& why) {
    return std::string("cannot write ") + what + " " + shown(path) + ": " + why;
}

// A FIFO's open waits for its reader: told, so that the run does not seem to hang.
ReaderWait waitNotice(const char* what, const std::string& path) {
    return [what, path] {
        std::cerr << "velqo-host: waiting for a process to read " << what << " " << shown(path)
                  << " (a FIFO)\n";
    };
}

std::string sameFileKey(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : resolved.string();
}

// One file however named: by its path, links followed, or, for files that
// exist, as the system tells (hard links).
bool sameFile(const std::string& one, const std::string& other) {
    std::error_code error;
    return sameFileKey(one) == sameFileKey(other) ||
           (std::filesystem::equivalent(one, other, error) && !error);
}

// Refuses a target that is one of the run's inputs or another target, or
// cannot be written; before the run, which may be long.
void checkTargets(const std::vector<OutputTarget>& targets, const std::vector<RunInput>& inputs) {
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const OutputTarget& target = targets[k];
        for (std::size_t j = 0; j < k; ++j) {
            if (sameFile(targets[j].path, target.path)) {
                throw Failure{kUsageError,
                              cannotWrite(target.what, target.path,
                                          std::string("it is also ") + targets[j].what)};
            }
        }
        try {
            checkOutputTarget(target.path, inputs);
        } catch (const WriteError& e) {
            throw Failure{kUsageError, cannotWrite(target.what, target.path, e.what())};
        }
    }
}

// The options that only a run on the clock takes.
void checkRealtimeOptions(const SimulateRequest& request) {
    if (request.realtime) {
        return;
    }
    const std::pair<bool, const char*> needing[] = {
        {request.realtimeScale.has_value(), "--realtime-scale"},
        {request.catchUp, "--catch-up"},
        {request.maxOverruns.has_value(), "--max-overruns"},
        {request.priority.has_value(), "--priority"},
        {request.cpu.has_value(), "--cpu"},
        {request.spin.has_value(), "--spin"},
    };
    for (const auto& [given, name] : needing) {
        if (given) {
            throw Failure{kUsageError, std::string(name) + " needs --realtime"};
        }
    }
}

constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;

// The writer thread never shares the pinned loop's CPU: it needs another.
void checkWriterCpu(const SimulateRequest& request) {
    if (request.realtime && request.cpu && !otherCpuThan(*request.cpu)) {
        throw Failure{kUsageError, "--cpu " + std::to_string(*request.cpu) +
                                       ": the only CPU this process may use; the writer "
                                       "thread needs another"};
    }
}

struct OutputWriters;

// The loop on the system's clock, its samples and progress through a ring to
// a writer thread.
struct RealtimeRun {
    vh::SystemClock clock;
    vh::RealtimeLoop loop;
    LongWaitWatch watch; // in front of the loop: a wait beyond a day, noted
    ClockProgress pacer; // the engine's pacer: the moments seen by the progress line
    SampleRing ring;
    vh::BoardOutputObserver observer;
    std::vector<std::string> notes;
    PlacementHold hold; // while the loop runs
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> steps{0};

    RealtimeRun(const SimulateRequest& request, const vh::BoardOutputObserver& target)
        : loop(clock, settingsOf(request), &stopSignal), watch(loop, settingsOf(request).scale),
          pacer(watch, clock, settingsOf(request).scale), ring(target, testRingSlots()) {
        ring.interruptOn(&stopSignal);
        // The blocks' begins tell the progress line the run's end, with or
        // without writers; only writers need the samples.
        const vh::BoardOutputObserver toRing = ring.observer();
        observer.begin = [this, toRing](const vh::BoardOutputBlock& block) {
            pacer.blockBegun(block);
            toRing.begin(block);
        };
        if (target.sample) {
            observer.sample = toRing.sample;
            observer.change = toRing.change;
        }
    }

    // The engine's options for a run on this loop.
    void wire(vh::SimulationOptions& options, const SimulateRequest& request) {
        options.pacer = &pacer;
        options.boardOutput = &observer;
        // The loop only notes its progress, two stores a moment; the writer shows it.
        options.progressEvery = 1;
        options.progress = [this](std::int64_t now, std::int64_t all) {
            done.store(now, std::memory_order_relaxed);
            steps.store(all, std::memory_order_relaxed);
        };
        options.beforeMoments = [this, &request] {
            ring.prepare();
            hold = placeLoop(LoopPlacement{request.priority, request.cpu}, notes);
        };
        // The end values given mid-run go through the ring; those of a
        // stopped run's blocks follow the moments, from the engine's thread.
        options.afterMoments = [this] { ring.endMoments(); };
    }
    // The writer thread, off the loop's CPU, with the progress line; before the run.
    void startWriter(const SimulateRequest& request, ProgressLine& progress,
                     OutputWriters& writers);
    // After the run: the writer ended, the placement given back, the loop's
    // figures in the report.
    void finish(OutputWriters& writers, vh::SimulationReport* report);

    static vh::RealtimeSettings settingsOf(const SimulateRequest& request) {
        vh::RealtimeSettings settings;
        settings.scale = request.realtimeScale.value_or(1.0);
        settings.catchUp = request.catchUp;
        settings.maxOverruns = request.maxOverruns.value_or(0);
        settings.spin = request.spin.value_or(0) * kNanosecondsPerMicrosecond;
        return settings;
    }
};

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

// The outputs file and the picture, fed by the engine's board outputs as the
// run goes. The outputs file is written into a temporary that becomes the
// file only when the run is complete.
struct OutputWriters {
    std::optional<WholeFile> outputsFile;
    std::optional<vh::OutputsCsv> outputs;
    std::optional<vh::OutputsLong> outputsLong; // instead, --outputs-format long
    std::optional<vh::OutputsPlot> plot;
    vh::BoardOutputObserver observer;

    explicit OutputWriters(const SimulateRequest& request) {
        if (request.outputsFile) {
            try {
                outputsFile.emplace(*request.outputsFile,
                                    waitNotice("the outputs file", *request.outputsFile));
            } catch (const WriteError& e) {
                throw Failure{kUsageError,
                              cannotWrite("the outputs file", *request.outputsFile, e.what())};
            }
            if (request.outputsForm.isLong()) {
                outputsLong.emplace(outputsFile->stream(), request.realtime);
            } else {
                outputs.emplace(outputsFile->stream(), request.realtime);
            }
        }
        if (request.plotFile) {
            plot.emplace();
        }
        writeOnThisThread();
        if (any()) {
            observer.begin = [this](const vh::BoardOutputBlock& block) {
                if (outputs) {
                    outputs->begin(block);
                }
                if (outputsLong) {
                    outputsLong->begin(block);
                }
                if (plot) {
                    plot->begin(block);
                }
            };
            observer.sample = [this](const vh::BoardSample& sample) {
                if (outputs) {
                    outputs->sample(sample);
                }
                if (outputsLong) {
                    outputsLong->sample(sample);
                }
                if (plot) {
                    plot->sample(sample);
                }
            };
            observer.change = [this](const vh::BoardChange& change) {
                if (plot) {
                    plot->change(change);
                }
            };
        }
    }
    OutputWriters(const OutputWriters&) = delete;
    OutputWriters& operator=(const OutputWriters&) = delete;

    bool any() const { return outputsFile || plot; }

    void finishOutputs() {
        if (outputs) {
            outputs->finish();
        }
        if (outputsLong) {
            outputsLong->finish();
        }
    }

    // While the writer thread writes: the signal's flag is the engine
    // thread's, so the writers stop as the ring says; after, as the flag says.
    void writeOnWriterThread(const SampleRing& ring) {
        setStop(nullptr, [&ring] { return ring.abandoned(); });
    }
    void writeOnThisThread() {
        setStop(&stopSignal, [] { return stopSignal != 0; });
    }
    void setStop(const volatile std::sig_atomic_t* stop, std::function<bool()> abandon) {
        if (outputsFile) {
            outputsFile->abandonWhen(std::move(abandon));
        }
        if (outputs) {
            outputs->stopOn(stop);
        }
        if (outputsLong) {
            outputsLong->stopOn(stop);
        }
        if (plot) {
            plot->stopOn(stop);
        }
    }
};

void RealtimeRun::startWriter(const SimulateRequest& request, ProgressLine& progress,
                              OutputWriters& writers) {
    writers.writeOnWriterThread(ring);
    const std::optional<int> cpu = request.cpu;
    ring.startWriter(
        [this, &progress] {
            const std::string warning = watch.takeWarning();
            if (!warning.empty()) {
                progress.erase();
                std::cerr << "velqo-host: " << warning << "\n";
            }
            const std::int64_t all = steps.load(std::memory_order_relaxed);
            const std::int64_t now = done.load(std::memory_order_relaxed);
            if (const std::optional<double> left = pacer.secondsLeft()) {
                progress.updateOnClock(now, all, *left);
            } else if (all > 0) {
                progress.update(now, all);
            }
        },
        [cpu] {
            if (cpu) {
                keepOffCpu(*cpu);
            }
            testWriterStall();
        });
}

void RealtimeRun::finish(OutputWriters& writers, vh::SimulationReport* report) {
    ring.stop();
    writers.writeOnThisThread();
    const vh::PlacementInForce inForce = hold.inForce();
    hold = PlacementHold(); // all given back before any file is written
    if (report != nullptr) {
        report->realtime = loop.report();
        report->realtime->placement = inForce;
        report->realtime->droppedRows = ring.dropped();
        report->realtime->notes = notes;
    }
}

// What a finished run writes: the record, the outputs file and the picture.
// A file that cannot be written makes the status a usage error, with its
// message for stderr.
void writeRunFiles(const SimulateRequest& request, const vh::SimulationReport& report,
                   OutputWriters& writers, int& status, std::vector<std::string>& messages) {
    WriteOptions write;
    write.stop = &stopSignal;
    write.beforeRename = signalBeforeRename;
    if (request.rtwFile && stopSignal == 0) {
        const std::string rtwShown = shown(*request.rtwFile);
        if (report.blockErrors > 0) {
            messages.push_back(rtwShown + " not written: a block reported an error");
        } else if (report.pacerStoppedAt) {
            messages.push_back(rtwShown + " not written: the run ended at its overrun limit");
        } else {
            const std::string record = vh::rtwRecordText(report);
            write.waitingForReader = waitNotice("the code-generation record", *request.rtwFile);
            try {
                writeFileWhole(*request.rtwFile, record, write);
            } catch (const WriteError& e) {
                status = kUsageError;
                messages.push_back(
                    cannotWrite("the code-generation record", *request.rtwFile, e.what()));
            }
        }
    }
    if (writers.outputsFile && stopSignal == 0) {
        std::string why;
        try {
            writers.finishOutputs();
        } catch (const std::runtime_error& e) {
            why = e.what();
        }
        // A failed stream: the file's own reason says more than the writer's.
        if (why.empty() || !writers.outputsFile->stream()) {
            try {
                writers.outputsFile->commit(write);
                why.clear();
            } catch (const WriteError& e) {
                why = e.what();
            }
        }
        // Stopped by a signal: the interruption's line says what was not written.
        if (!why.empty() && stopSignal == 0) {
            status = kUsageError;
            messages.push_back(cannotWrite("the outputs file", *request.outputsFile, why));
        }
    }
    if (writers.plot && stopSignal == 0) {
        try {
            if (report.realtime) {
                writers.plot->latency(*report.realtime);
            }
            WholeFile picture(*request.plotFile, waitNotice("the picture", *request.plotFile));
            picture.abandonWhen([] { return stopSignal != 0; });
            try {
                writers.plot->write(picture.stream());
            } catch (const std::runtime_error&) {
                // the commit gives the file's reason
            }
            picture.commit(write);
        } catch (const WriteError& e) {
            // Stopped by a signal: the interruption's line says what was not written.
            if (stopSignal == 0) {
                status = kUsageError;
                messages.push_back(cannotWrite("the picture", *request.plotFile, e.what()));
            }
        }
    }
}

// The line of a run a signal stopped: where, and which files it left unwritten
// or, for a device that took the outputs as the run went, written in part.
std::string interruptionLine(int signal, std::int64_t ticks, const SimulateRequest& request,
                             const std::vector<OutputTarget>& targets,
                             const OutputWriters& writers) {
    std::string notWritten;
    std::string inPart;
    for (const OutputTarget& target : targets) {
        const bool partial = writers.outputsFile && writers.outputsFile->direct() &&
                             target.path == *request.outputsFile;
        std::string& list = partial ? inPart : notWritten;
        list += (list.empty() ? "" : ", ") + shown(target.path);
    }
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

} // namespace

int runSimulate(const CommandSettings& settings, const SimulateRequest& request) {
    const std::string& modulePath = settings.modulePath;
    // Everything that can be known about the files written is checked before
    // the run, which may be long.
    checkRealtimeOptions(request);
    checkWriterCpu(request);
    const std::vector<OutputTarget> targets = outputTargets(request);
    std::vector<RunInput> inputs = {{request.modelFile, "the model"}, {modulePath, "the module"}};
    if (!settings.boardsFile.empty()) {
        inputs.push_back({settings.boardsFile, "the board database"});
    }
    // Overwritten, they would take the next run with them.
    for (const RunInput& own : {RunInput{runningExecutable(), "velqo-host itself"},
                                RunInput{runningHostLibrary(), "the stand-in library"}}) {
        if (!own.path.empty()) {
            inputs.push_back(own);
        }
    }
    checkTargets(targets, inputs);
    const vh::Model model = readModel(settings, request, targets);
    checkOutputsForm(request.outputsForm, request.outputsFile, model, request.steps,
                     request.realtime);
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
    OutputWriters writers(request);
    if (writers.any()) {
        options.boardOutput = &writers.observer;
    }
    std::optional<RealtimeRun> realtime;
    if (request.realtime) {
        realtime.emplace(request, writers.observer);
        realtime->wire(options, request);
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
        if (realtime) {
            realtime->startWriter(request, progress, writers);
        } else {
            options.progress = [&progress](std::int64_t done, std::int64_t all) {
                progress.update(done, all);
            };
        }
        try {
            report = vh::simulate(*host, model, options);
        } catch (...) {
            if (realtime) {
                realtime->finish(writers, nullptr);
            }
            throw;
        }
        if (realtime) {
            realtime->finish(writers, &report);
        }
        progress.erase();
        if (writers.plot) {
            writers.plot->errors(report);
        }
        if (request.trace && !request.json) {
            std::cout << "\n";
        }
        status = runStatus(report);
        writeRunFiles(request, report, writers, status, messages);
        if (stopSignal != 0) {
            const int signal = stopSignal;
            status = interruptedStatus(signal);
            if (!report.interruptedAt) {
                // While a file was being written: after the run's last moment.
                report.interruptedAt = report.steps;
            }
            if (!report.stoppedAt) {
                report.stoppedAt = report.endTicks;
            }
            if (status == kBrokenPipe) {
                return status; // no one is left to read the report
            }
            messages.insert(messages.begin(),
                            interruptionLine(signal, *report.stoppedAt, request, targets, writers));
        }
    }
    printOutcome(settings, request, model, report, status, messages);
    return status;
}

namespace {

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
    simulate
        .add_option("--max-overruns", request.maxOverruns,
                    "with --realtime, end the run at the Nth overrun (exit status 4)")
        ->type_name("N")
        ->check(wholeFrom(1, std::numeric_limits<std::int64_t>::max()));
    simulate
        .add_option("--priority", request.priority,
                    "with --realtime, the loop at SCHED_FIFO priority N, its memory locked "
                    "(Windows: the time-critical thread priority for any N)")
        ->type_name("N")
        ->check(wholeFrom(1, 99));
    simulate.add_option("--cpu", request.cpu, "with --realtime, the loop pinned to CPU K")
        ->type_name("K")
        ->check(wholeFrom(0, 65535));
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
    auto request = std::make_shared<SimulateRequest>();
    addRunOptions(*simulate, *request);
    addClockOptions(*simulate, *request);
    addCommonOptionsAfter(*simulate, common);
    return {simulate, [request](const CommandSettings& settings) {
                return runModuleCommand([&] { return runSimulate(settings, *request); });
            }};
}

} // namespace vt
