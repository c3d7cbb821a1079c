// Reading input files (models, board databases, argument files) whole, with
// every read checked and a bound on their size: what velqo-host and every
// other host of the stand-in library read their files with.
#ifndef VELQO_PLATFORM_INPUT_FILE_H
#define VELQO_PLATFORM_INPUT_FILE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vh {

// Input files larger than this are refused unless the user raises the limit.
constexpr std::uint64_t kDefaultMaxInput = std::uint64_t{256} << 20;

// Why a file could not be read: "it is a folder", the system's reason, or the
// size limit. Callers put the file and what it is for in front.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole of `path`, read until its end (a device or a pipe too). Throws
// InputError when it cannot be opened or read, is a folder, or holds more than
// `limit` bytes; that message names `raiseWith`, the way to raise the limit.
std::string readInputFile(const std::string& path, std::uint64_t limit,
                          const char* raiseWith = "VELQO_MAX_INPUT");

// The limit from VELQO_MAX_INPUT, else kDefaultMaxInput. Throws InputError
// when the variable is set to something that is not a size.
std::uint64_t inputLimitFromEnvironment();

// A bound on the files one input names (a model's CSV signals), with the way
// its messages tell to raise it.
struct InputLimit {
    std::uint64_t bytes = kDefaultMaxInput;
    const char* raiseWith = "VELQO_MAX_INPUT";
    // VELQO_MAX_INPUT's, else the default; throws InputError as above.
    static InputLimit fromEnvironment() { return {inputLimitFromEnvironment(), "VELQO_MAX_INPUT"}; }
};

// A size such as "1048576", "512K", "256M" or "2G" (powers of 1024); nullopt
// when `text` is not one.
std::optional<std::uint64_t> parseByteSize(const std::string& text);
// 268435456 as "256 MiB", 1000 as "1,000 bytes".
std::string byteSizeText(std::uint64_t bytes);

} // namespace vh

#endif
