// Guard words around mxCalloc blocks: a fixed pattern, compared whole.
#include "platform/mx/guard_words.h"

#include <cstring>

namespace vh::detail {

namespace {

// Not 0 (the block's own fill) nor 0xDD (a freed block's).
constexpr unsigned char kGuardByte = 0xFB;

const struct Pattern {
    unsigned char bytes[kGuardBytes];
    constexpr Pattern() : bytes{} {
        for (unsigned char& b : bytes) {
            b = kGuardByte;
        }
    }
} kPattern;

bool holds(const unsigned char* guard) {
    return std::memcmp(guard, kPattern.bytes, kGuardBytes) == 0;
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
    const auto* bytes = static_cast<const unsigned char*>(block);
    const bool front = holds(bytes - kGuardBytes);
    const bool back = holds(bytes + size);
    if (front && back) {
        return nullptr;
    }
    armGuards(block, size);
    return !front && !back ? "on both sides" : !front ? "before its start" : "past its end";
}

} // namespace vh::detail
