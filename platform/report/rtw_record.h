// A model's code-generation record, in the host's nested record syntax: per
// block its run-time parameters as the run left them and the name-value
// pairs of its code-generation call.
#ifndef VELQO_PLATFORM_RTW_RECORD_H
#define VELQO_PLATFORM_RTW_RECORD_H

#include "platform/engine/simulation.h"

#include <string>

namespace vh {

std::string rtwRecordText(const SimulationReport& report);

} // namespace vh

#endif
