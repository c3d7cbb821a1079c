// The checks of velqo-host's option values, each message saying what the
// option takes; shared by the commands that register options.
#ifndef VELQO_TOOLS_OPTION_CHECKS_H
#define VELQO_TOOLS_OPTION_CHECKS_H

#include <CLI/CLI.hpp>

#include <cstdint>

namespace vt {

// Refuses an empty text: a file named "" is a mistake, not the default.
CLI::Validator nonEmpty(const char* what);

// A whole number from `least` to `most` (no upper bound at the type's maximum).
CLI::Validator wholeFrom(std::int64_t least, std::int64_t most);

// A number of steps: a whole number of 0 or more.
CLI::Validator stepCount();

// A finite number greater than 0.
CLI::Validator positiveScale();

// A number of bytes, with K, M or G.
CLI::Validator byteSize();

} // namespace vt

#endif
