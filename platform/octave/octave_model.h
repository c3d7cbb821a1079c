// The model that velqo_block hands the engine, read from what a user gives it:
// a struct array of blocks (the nine dialog values as fields; Name, Literals,
// SampleTimeLine, Steps and Changes optional), as velqo_model returns one.
// The engine gets the texts; the values stay Octave's arrays, the host's.
#ifndef VELQO_PLATFORM_OCTAVE_MODEL_H
#define VELQO_PLATFORM_OCTAVE_MODEL_H

#include "host/block_params.h"
#include "platform/model/model.h"

#include <mex.h>

#include <array>
#include <string>
#include <vector>

namespace vb {

struct OctaveModel {
    vh::Model model;
    // Copies of the model's values, by block: the nine dialog values, and
    // each change's in the order of model.blocks[k].changes.
    std::vector<std::array<mxArray*, block_params::kDialogCount>> dialog;
    std::vector<std::vector<mxArray*>> changes;

    OctaveModel() = default;
    ~OctaveModel();
    OctaveModel(const OctaveModel&) = delete;
    OctaveModel& operator=(const OctaveModel&) = delete;
};

// Reads the blocks into `out`, named `name` (the model file's name, or
// velqo_block's); every mistake is an Octave error naming the block.
void readBlocks(const mxArray* blocks, const std::string& name, const std::string& file,
                OctaveModel& out);

// A value as a literal: a text quoted, a real matrix as the model format
// writes it, anything else as mat2str writes it with its class.
std::string literalOf(const mxArray* value);

} // namespace vb

#endif
