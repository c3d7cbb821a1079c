// What a run on the clock measured, in the text report and in the JSON
// report's "realtime" object.
#ifndef VELQO_PLATFORM_REALTIME_REPORT_H
#define VELQO_PLATFORM_REALTIME_REPORT_H

#include "platform/engine/simulation.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

namespace vh {

// "12.3 us", "850 ns", "1.25 ms": three digits, for a reader.
std::string durationText(double ns);
// "[1 us, 2 us)", "[0, 100 ns)", ">= 1 s"
std::string latencyBinText(std::size_t bin);

void writeRealtimeText(std::ostream& out, const SimulationReport& report);
nlohmann::ordered_json realtimeJson(const SimulationReport& report);

} // namespace vh

#endif
