// The model error's one-line text.
#include "platform/model/model_error.h"

namespace vh {

ModelError::ModelError(const std::string& file, int line, const std::string& why)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         why),
      file(file), line(line), why(why) {}

} // namespace vh
