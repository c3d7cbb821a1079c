// A code-generation name-value pair as a host's writer receives it, decoded.
#ifndef VELQO_PLATFORM_NAME_VALUE_PAIR_H
#define VELQO_PLATFORM_NAME_VALUE_PAIR_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct NameValuePair {
    std::string name;
    std::int32_t code = 0;
    std::int32_t dataType = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<std::string> texts; // codes 0 and 1: one text; code 2: `rows` texts
    std::vector<double> real;       // codes 3 to 10, converted from the data type given
    std::vector<double> imag;       // codes 9 and 10 with bit 0x10000 in the data type
};

// `count` numbers of data type `type` (0 double to 8 boolean) from `data`,
// converted to doubles; nothing for an unknown type.
std::vector<double> numbersOfType(const void* data, std::int32_t type, std::int64_t count);

// The pair of one writer call; nothing for a code, a shape or a size a host
// refuses (more than 2^24 elements, as a host out of memory would).
std::optional<NameValuePair> decodePair(std::int32_t code, const char* name, const void* value,
                                        std::int32_t dataType, std::int32_t rows,
                                        std::int32_t columns);

} // namespace vh

#endif
