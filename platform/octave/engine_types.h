// The engine's report types and the names its reports give, for a
// translation unit that also sees Octave's mex.h. report_names.h includes the
// stand-in's block host, whose mx declarations conflict with Octave's: its
// three names used here are declared again alone.
#ifndef VELQO_PLATFORM_OCTAVE_ENGINE_TYPES_H
#define VELQO_PLATFORM_OCTAVE_ENGINE_TYPES_H

#include "platform/engine/simulation_report.h"

#include <cstdint>
#include <string>

namespace vh {
// As platform/report/report_names.h declares them.
const char* dataTypeName(std::int32_t dataType);
std::string pairTypeName(const NameValuePair& pair);
const char* outcomeName(ChangeReport::Outcome outcome);
} // namespace vh

#endif
