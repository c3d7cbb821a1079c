// An address as messages show it.
#include "platform/mx/pointer_text.h"

#include <charconv>
#include <cstdint>

namespace vh {

std::string pointerText(const void* pointer) {
    char text[2 + 2 * sizeof(std::uintptr_t)] = {'0', 'x'};
    auto end =
        std::to_chars(text + 2, text + sizeof text, reinterpret_cast<std::uintptr_t>(pointer), 16);
    return std::string(text, end.ptr);
}

} // namespace vh
