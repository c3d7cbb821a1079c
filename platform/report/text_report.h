// A simulation's report as velqo-host simulate prints it: per block what it
// declared, the outcome of its checks, its run-time parameters, its changes
// and its code-generation settings, then the run's totals.
#ifndef VELQO_PLATFORM_TEXT_REPORT_H
#define VELQO_PLATFORM_TEXT_REPORT_H

#include "platform/engine/simulation.h"

#include <ostream>
#include <string>

namespace vh {

struct TextReportOptions {
    bool sizes = false;       // each block's whole sizes vector too
    std::string boards;       // where the board database came from
    std::string interruption; // the signal that stopped the run, such as "SIGINT"
};

// Dialog values longer than this many characters are cut; JSON has them whole.
constexpr std::size_t kShownValueLength = 64;

void writeTextReport(std::ostream& out, const SimulationReport& report,
                     const TextReportOptions& options);

} // namespace vh

#endif
