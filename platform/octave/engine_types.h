// The engine's report types for a translation unit that also sees Octave's
// mex.h. simulation_report.h reaches the stand-in's interpreter header for
// its Dialog, and through it the stand-in's mx declarations, which conflict
// with Octave's: that header is kept out here and its Dialog given alone.
// Goes when the report's types stop including platform/mx/.
#ifndef VELQO_PLATFORM_OCTAVE_ENGINE_TYPES_H
#define VELQO_PLATFORM_OCTAVE_ENGINE_TYPES_H

#ifndef VELQO_PLATFORM_INTERPRETER_H
#define VELQO_PLATFORM_INTERPRETER_H
#include <string>
namespace vh {
struct Dialog {
    std::string message;
    std::string title;
    std::string mode;
};
} // namespace vh
#endif

#include "platform/engine/simulation_report.h"

#include <cstdint>
#include <string>

namespace vh {
// platform/report/report_names.h, which includes the stand-in's host.
const char* dataTypeName(std::int32_t dataType);
std::string pairTypeName(const NameValuePair& pair);
const char* outcomeName(ChangeReport::Outcome outcome);
} // namespace vh

#endif
