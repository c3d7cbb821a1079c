// A simulation of a model on the stand-in's block host.
#ifndef VELQO_PLATFORM_SIMULATION_H
#define VELQO_PLATFORM_SIMULATION_H

#include "platform/blockhost/block_host.h"
#include "platform/engine/engine.h"

namespace vh {

// Runs `model` on `host` (platform/engine/engine.h). velqoio must be defined
// (defineVelqoio); the boards' entries come from the database it answers
// from. Throws only std::invalid_argument, for a model whose values
// parseModel did not make (before any call), and std::bad_alloc.
SimulationReport simulate(BlockHost& host, const Model& model,
                          const SimulationOptions& options = {});

} // namespace vh

#endif
