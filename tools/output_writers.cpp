// The outputs file and the picture of a simulate run, and the files a
// finished run writes, each whole or not at all.
#include "tools/output_writers.h"

#include "platform/engine/simulation_report.h"
#include "platform/report/rtw_record.h"
#include "tools/interrupt.h"
#include "tools/run_targets.h"
#include "tools/sample_ring.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vt {

namespace {

// A test's way to stop the writer between the temporary file and the rename:
// VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME=INT (or TERM) raises that signal there.
void signalBeforeRename(const std::string&) {
    // Unset, or set to anything but INT or TERM, the variable changes nothing. std::raise returns
    // only after a handler has run, so whatever the handler sets is in place when the writer goes
    // on to the rename.
    const char* which = std::getenv("VELQO_HOST_TEST_SIGNAL_BEFORE_RENAME");
    if (which != nullptr && std::strcmp(which, "INT") == 0) {
        std::raise(SIGINT);
    } else if (which != nullptr && std::strcmp(which, "TERM") == 0) {
        std::raise(SIGTERM);
    }
}

// The record, unless the run's outcome keeps it from being written.
void writeRecord(const SimulateRequest& request, const vh::SimulationReport& report,
                 WriteOptions write, int& status, std::vector<std::string>& messages) {
    const std::string rtwShown = shown(*request.rtwFile);
    // The two refusals leave the status alone and only add a message. With both a block error and
    // an overrun stop, the block error is the one reported.
    if (report.blockErrors > 0) {
        messages.push_back(rtwShown + " not written: a block reported an error");
    } else if (report.pacerStoppedAt) {
        messages.push_back(rtwShown + " not written: the run ended at its overrun limit");
    } else {
        const std::string record = vh::rtwRecordText(report);
        // `write` is this function's own copy, so the record's notice does not carry over to the
        // outputs file or the picture.
        write.waitingForReader = waitNotice("the code-generation record", *request.rtwFile);
        try {
            writeFileWhole(*request.rtwFile, record, write);
        } catch (const WriteError& e) {
            // The failure is noted rather than thrown on, so the caller still goes on to the other
            // files.
            status = kUsageError;
            messages.push_back(
                cannotWrite("the code-generation record", *request.rtwFile, e.what()));
        }
    }
}

// The file is committed only after its writer has finished. `why` holds the reason for a failure,
// from the writer or from the commit, and an empty `why` at the end means the file was written.
void writeOutputsFile(const SimulateRequest& request, OutputWriters& writers,
                      const WriteOptions& write, int& status, std::vector<std::string>& messages) {
    std::string why;
    try {
        // The last text of the form in use must reach the stream before the commit. An error is
        // kept for now, since the stream's state decides whose reason is reported.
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

void writePicture(const SimulateRequest& request, const vh::SimulationReport& report,
                  OutputWriters& writers, const WriteOptions& write, int& status,
                  std::vector<std::string>& messages) {
    try {
        // The latency figures exist only for a realtime run, and must be handed to the plot before
        // it is written.
        if (report.realtime) {
            writers.plot->latency(*report.realtime);
        }
        // The picture's file is first opened here, after the run, while the outputs file is opened
        // by the constructor of OutputWriters.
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

} // namespace

// Builds only the writers the request asks for, then connects the engine's callbacks to them. The
// form's writer holds on to the stream of `outputsFile`, so the file is made first; being declared
// first in the struct, it is also destroyed after the writers.
OutputWriters::OutputWriters(const SimulateRequest& request) {
    if (request.outputsFile) {
        try {
            outputsFile.emplace(*request.outputsFile,
                                waitNotice("the outputs file", *request.outputsFile));
        } catch (const WriteError& e) {
            // A WriteError on opening becomes a Failure here, so the command ends with a usage
            // error before a run has been spent on outputs it could not store.
            throw Failure{kUsageError,
                          cannotWrite("the outputs file", *request.outputsFile, e.what())};
        }
        // One form's writer exists, not both: two on the same stream would mix their rows.
        if (request.outputsForm.isLong()) {
            outputsLong.emplace(outputsFile->stream(), request.realtime);
        } else {
            outputs.emplace(outputsFile->stream(), request.realtime);
        }
    }
    if (request.plotFile) {
        plot.emplace();
    }
    // This comes after the writers are made, because setStop reaches only those that exist by
    // then.
    writeOnThisThread();
    if (any()) {
        // The callbacks hold `this`, so the object must stay where it is while the engine may call
        // them; that is why the struct cannot be copied.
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
        // Changes go to the picture alone; neither form of the outputs file takes them.
        observer.change = [this](const vh::BoardChange& change) {
            if (plot) {
                plot->change(change);
            }
        };
    }
}

// Ends whichever form is in use, and does nothing without an outputs file. Errors pass to the
// caller, which writeOutputsFile relies on.
void OutputWriters::finishOutputs() {
    if (outputs) {
        outputs->finish();
    }
    if (outputsLong) {
        outputsLong->finish();
    }
}

void OutputWriters::writeOnWriterThread(const SampleRing& ring) {
    // The ring is held by reference, so it must outlive this setting, until writeOnThisThread
    // replaces it.
    setStop(nullptr, [&ring] { return ring.abandoned(); });
}

void OutputWriters::writeOnThisThread() {
    setStop(&stopSignal, [] { return stopSignal != 0; });
}

// There are two ways to stop: the file asks the `abandon` function, while the writers of rows and
// the plot watch the flag. Both are set in one place so that a change of thread switches them
// together.
void OutputWriters::setStop(const volatile std::sig_atomic_t* stop, std::function<bool()> abandon) {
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

// `status` changes only on a failure, so a status the run already set survives successful writes.
void writeRunFiles(const SimulateRequest& request, const vh::SimulationReport& report,
                   OutputWriters& writers, int& status, std::vector<std::string>& messages) {
    WriteOptions write;
    write.stop = &stopSignal;
    write.beforeRename = signalBeforeRename;
    // The flag is tested again before each file: a signal during the record leaves the outputs
    // file and the picture unwritten.
    if (request.rtwFile && stopSignal == 0) {
        writeRecord(request, report, write, status, messages);
    }
    if (writers.outputsFile && stopSignal == 0) {
        writeOutputsFile(request, writers, write, status, messages);
    }
    if (writers.plot && stopSignal == 0) {
        writePicture(request, report, writers, write, status, messages);
    }
}

} // namespace vt
