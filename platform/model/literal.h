// Interpreter literals as a user types them: [], 1e3, -Inf, NaN, [1 2; 3 4],
// 2i, 0+0i, 'PCI board'.
#ifndef VELQO_PLATFORM_LITERAL_H
#define VELQO_PLATFORM_LITERAL_H

#include "host/host_api.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vh {

struct LiteralError : std::runtime_error {
    LiteralError(const std::string& what, std::size_t position)
        : std::runtime_error(what), position(position) {}
    std::size_t position; // 0-based offset into the literal
};

// A new host array; throws LiteralError for a malformed literal.
HostArray* parseLiteral(const std::string& text);
// How many times parseLiteral was called, in this process: what shows that a
// model's values are parsed when it is read, and never again.
std::size_t literalsParsed();

} // namespace vh

#endif
