// A model for velqo-host simulate: blocks with their nine dialog values, the
// number of steps and parameter changes at given steps, as the text format and
// its JSON form (platform/model/model_text.h) give it.
#ifndef VELQO_PLATFORM_MODEL_H
#define VELQO_PLATFORM_MODEL_H

#include "host/block_params.h"
#include "host/host_types.h"
#include "platform/model/signal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vh {

constexpr std::size_t kModelDialogParams = block_params::kDialogCount;
// The dialog parameters in the order the host supplies them.
inline constexpr const auto& kDialogParamNames = block_params::kDialogNames;
// Index into kDialogParamNames, or -1.
int dialogParamIndex(const std::string& name);

// A literal's value as the model reader parsed it, in the stand-in's arrays:
// never changed, so copies of the model share it. Null in a model that a
// host made from values of its own (Octave's).
using ModelValue = std::shared_ptr<const HostArray>;

struct ParamChange {
    std::int64_t step = 0; // before the outputs call of this step, counted from 0
    int param = 0;         // index into kDialogParamNames
    std::string literal;
    int line = 0;
    ModelValue value; // parsed from `literal`
};

struct ModelBlock {
    std::string name; // the section's name; the block's path is "<model>/<name>"
    int line = 0;     // of the section header; in JSON, of the block's name
    std::array<std::string, kModelDialogParams> dialog;
    std::array<int, kModelDialogParams> dialogLines{};
    std::array<ModelValue, kModelDialogParams> values; // parsed from `dialog`
    std::optional<std::int64_t> steps;
    std::vector<ParamChange> changes; // by step; in file order within a step
    // The signal on the block's input port, as written ("" for none: 0 V).
    std::string input;
    int inputLine = 0;
    InputSignal signal; // parsed from `input`
};

struct Model {
    std::string file;
    std::string name; // the file's name without folders and extension
    std::optional<std::int64_t> steps;
    std::vector<ModelBlock> blocks;
};

// Steps when neither the model nor the command line give a number.
constexpr std::int64_t kDefaultSteps = 10;

} // namespace vh

#endif
