// A model for velqo-host simulate: blocks with their nine dialog values, the
// number of steps and parameter changes at given steps, read from a small
// line-based text format or from its JSON form, for scripts that write models.
// The text format:
//
//   # comment
//   steps = 1000                  # output steps of every block
//   [block AO1]                   # one section per block
//   SampleTime = 0.001            # Name = literal, in the interpreter's syntax
//   DrvName = 'PCI-6208'
//   ...
//   steps = 200                   # optional: this block's own step count
//   at 500: VoltRange = 2         # a new value before the outputs of step 500
//   input = sine(2, 50, 0, 0)     # optional: the input port's signal (platform/signal.h)
//
// The JSON form, one key for each line of the text format:
//
//   {"steps": 1000,
//    "blocks": [
//      {"name": "AO1",
//       "dialog": {"SampleTime": "0.001", "DrvName": "'PCI-6208'", ...},
//       "steps": 200,
//       "input": "...",
//       "changes": [{"at": 500, "VoltRange": "2"}]}]}
//
// Dialog values and changes are literal texts, steps are JSON whole numbers;
// "steps", "input" and "changes" are optional. A change entry holds "at" and
// one or more parameters, applied in the entry's order. Any other key is an
// error. Lines in messages are those of the key whose value is wrong, or of
// the value itself where it has no key (a block, a change entry).
#ifndef VELQO_PLATFORM_MODEL_H
#define VELQO_PLATFORM_MODEL_H

#include "platform/model/signal.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh {

constexpr std::size_t kModelDialogParams = 9;
// The dialog parameters in the order the host supplies them.
extern const std::array<const char*, kModelDialogParams> kDialogParamNames;
// Index into kDialogParamNames, or -1.
int dialogParamIndex(const std::string& name);

// A model that cannot be read or is malformed; what() is "FILE:LINE: why"
// ("FILE: why" when no line is to blame).
struct ModelError : std::runtime_error {
    ModelError(const std::string& file, int line, const std::string& why);
    std::string file;
    int line; // from 1; 0 for the file as a whole
    std::string why;
};

struct ParamChange {
    std::int64_t step = 0; // before the outputs call of this step, counted from 0
    int param = 0;         // index into kDialogParamNames
    std::string literal;
    int line = 0;
};

struct ModelBlock {
    std::string name; // the section's name; the block's path is "<model>/<name>"
    int line = 0;     // of the section header; in JSON, of the block's name
    std::array<std::string, kModelDialogParams> dialog;
    std::array<int, kModelDialogParams> dialogLines{};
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

// Parses a model text; `file` names it in messages and gives the model's name.
// A text whose first byte other than blanks and a byte-order mark is '{' is
// the JSON form, any other the text format; the file's name plays no part.
// Every literal is parsed once here, so a bad one is reported with its line.
// The CSV files of its signals are read under `limit`, each once. Throws
// ModelError.
Model parseModel(const std::string& text, const std::string& file, const InputLimit& limit);
// The same under VELQO_MAX_INPUT's limit.
Model parseModel(const std::string& text, const std::string& file);
bool isJsonModel(const std::string& text);
// The JSON form alone. Throws ModelError.
Model parseJsonModel(const std::string& text, const std::string& file, const InputLimit& limit);
// Reads and parses a file. Throws ModelError, also for an unreadable file.
Model loadModel(const std::string& file);

} // namespace vh

#endif
