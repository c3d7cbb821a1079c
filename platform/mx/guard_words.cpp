// Guard words around mxCalloc blocks: a fixed pattern; the side a breach
// was on, told once.
#include "platform/mx/guard_words.h"

#include <cstring>

namespace vh::detail {

namespace {

bool holds(const unsigned char* guard) {
    for (std::size_t at = 0; at < kGuardBytes; ++at) {
        if (guard[at] != kGuardByte) {
            return false;
        }
    }
    return true;
}

} // namespace

std::size_t guardedSize(std::size_t size) {
    return size + 2 * kGuardBytes;
}

void* blockInside(void* raw) {
    return static_cast<unsigned char*>(raw) + kGuardBytes;
}

void* rawAround(void* block) {
    return static_cast<unsigned char*>(block) - kGuardBytes;
}

void armGuards(void* block, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(block);
    std::memset(bytes - kGuardBytes, kGuardByte, kGuardBytes);
    std::memset(bytes + size, kGuardByte, kGuardBytes);
}

const char* breachedGuards(void* block, std::size_t size) {
    if (guardsHold(block, size)) [[likely]] {
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    const bool front = holds(bytes - kGuardBytes);
    const bool back = holds(bytes + size);
    armGuards(block, size);
    return !front && !back ? "on both sides" : !front ? "before its start" : "past its end";
}

} // namespace vh::detail
