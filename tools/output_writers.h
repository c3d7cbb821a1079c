// The outputs file and the picture of a simulate run, fed by the engine's
// board outputs as the run goes, and what a finished run writes.
#ifndef VELQO_TOOLS_OUTPUT_WRITERS_H
#define VELQO_TOOLS_OUTPUT_WRITERS_H

#include "platform/engine/board_output.h"
#include "platform/report/outputs_csv.h"
#include "platform/report/outputs_long.h"
#include "platform/report/outputs_plot.h"
#include "tools/record_file.h"
#include "tools/simulate_command.h"

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vh {
struct SimulationReport;
}

namespace vt {

class SampleRing;

// The outputs file and the picture, fed by the engine's board outputs as the
// run goes. The outputs file is written into a temporary that becomes the
// file only when the run is complete.
struct OutputWriters {
    std::optional<WholeFile> outputsFile;
    std::optional<vh::OutputsCsv> outputs;
    std::optional<vh::OutputsLong> outputsLong; // instead, --outputs-format long
    std::optional<vh::OutputsPlot> plot;
    vh::BoardOutputObserver observer;

    explicit OutputWriters(const SimulateRequest& request);
    OutputWriters(const OutputWriters&) = delete;
    OutputWriters& operator=(const OutputWriters&) = delete;

    bool any() const { return outputsFile || plot; }

    void finishOutputs();

    // While the writer thread writes: the signal's flag is the engine
    // thread's, so the writers stop as the ring says; after, as the flag says.
    void writeOnWriterThread(const SampleRing& ring);
    void writeOnThisThread();
    void setStop(const volatile std::sig_atomic_t* stop, std::function<bool()> abandon);
};

// What a finished run writes: the record, the outputs file and the picture.
// A file that cannot be written makes the status a usage error, with its
// message for stderr.
void writeRunFiles(const SimulateRequest& request, const vh::SimulationReport& report,
                   OutputWriters& writers, int& status, std::vector<std::string>& messages);

} // namespace vt

#endif
