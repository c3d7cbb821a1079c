// velqo-host's input files, read as every host of the stand-in library reads
// them; the size limit is raised by an option as well.
#ifndef VELQO_TOOLS_INPUT_FILE_H
#define VELQO_TOOLS_INPUT_FILE_H

#include "platform/io/input_file.h"

#include <cstdint>
#include <string>

namespace vt {

using vh::byteSizeText;
using vh::InputError;
using vh::kDefaultMaxInput;
using vh::parseByteSize;

// How velqo-host's messages tell to raise the limit.
constexpr const char* kRaiseInputLimit = "--max-input-size or VELQO_MAX_INPUT";

inline std::string readInputFile(const std::string& path, std::uint64_t limit) {
    return vh::readInputFile(path, limit, kRaiseInputLimit);
}

} // namespace vt

#endif
