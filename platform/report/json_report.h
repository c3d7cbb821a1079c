// A simulation's report as one JSON object, for scripts: the text report's
// facts with dialog values whole, and the exit status the process ends with.
#ifndef VELQO_PLATFORM_JSON_REPORT_H
#define VELQO_PLATFORM_JSON_REPORT_H

#include "platform/engine/simulation.h"

#include <string>

namespace vh {

struct JsonReportOptions {
    bool sizes = false; // each block's whole sizes vector too
    std::string boards; // the board database's file, or where the built-in one came from
    int exitStatus = 0;
};

// The object indented by two spaces, without a line end after it. Reals JSON
// cannot hold are the texts "NaN", "Inf" and "-Inf"; a text that is not UTF-8
// has U+FFFD for each bad byte.
std::string jsonReportText(const SimulationReport& report, const JsonReportOptions& options);

} // namespace vh

#endif
