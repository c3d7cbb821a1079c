// Reading a model (platform/model/model.h) from its small line-based text
// format or from its JSON form, for scripts that write models.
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
//   input = sine(2, 50, 0, 0)     # optional: the input port's signal (platform/model/signal.h)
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
#ifndef VELQO_PLATFORM_MODEL_TEXT_H
#define VELQO_PLATFORM_MODEL_TEXT_H

#include "platform/model/model.h"

#include <string>

namespace vh {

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
