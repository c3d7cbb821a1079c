// The one error of reading a model, its signals and their CSV files.
#ifndef VELQO_PLATFORM_MODEL_ERROR_H
#define VELQO_PLATFORM_MODEL_ERROR_H

#include <stdexcept>
#include <string>

namespace vh {

// A model that cannot be read or is malformed; what() is "FILE:LINE: why"
// ("FILE: why" when no line is to blame).
struct ModelError : std::runtime_error {
    ModelError(const std::string& file, int line, const std::string& why);
    std::string file;
    int line; // from 1; 0 for the file as a whole
    std::string why;
};

} // namespace vh

#endif
