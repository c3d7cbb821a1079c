// The engine's report of a run as Octave values, in the form of velqo-host
// simulate's JSON (its board outputs, dialogs and breaches left out: the
// Octave host has no simulated board and sees neither).
#ifndef VELQO_PLATFORM_OCTAVE_ENGINE_REPORT_H
#define VELQO_PLATFORM_OCTAVE_ENGINE_REPORT_H

#include "platform/engine/simulation_report.h"
#include "platform/octave/host_block.h"

#include <mex.h>

#include <cstdint>
#include <vector>

namespace vb {

// `buffersLeft` for persistentBlocksLeft, as the host counted them.
mxArray* reportOf(const vh::SimulationReport& report, std::int64_t buffersLeft);

// The calls of a run: block, flag, method, step and its moment in seconds
// ([] for none), outcome.
mxArray* reportTrace(const std::vector<TraceCall>& calls);

} // namespace vb

#endif
