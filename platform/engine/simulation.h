// A simulation of a model on the stand-in's block host.
#ifndef VELQO_PLATFORM_SIMULATION_H
#define VELQO_PLATFORM_SIMULATION_H

#include "platform/engine/engine.h"

#endif
