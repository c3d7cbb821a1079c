// Guard words around mxCalloc blocks: a fixed pattern; the side a breach
// was on, told once.
#include "platform/mx/guard_words.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace vh::detail {

namespace {

// Both the alignment and the rounding unit of a block. A block of up to 32 bytes and its two
// 16-byte guards share one line: 16 + 32 + 16 = 64.
constexpr std::size_t kLineBytes = 64;

bool holds(const unsigned char* guard) {
    for (std::size_t at = 0; at < kGuardBytes; ++at) {
        if (guard[at] != kGuardByte) {
            return false;
        }
    }
    return true;
}

} // namespace

void* newGuardedBlock(std::size_t size) {
    // Tested before the sum below, which would wrap round for a size near the maximum and ask for
    // far too little memory.
    if (size > std::numeric_limits<std::size_t>::max() - 2 * kGuardBytes - kLineBytes) {
        return nullptr;
    }
    // Whole lines, as aligned_alloc wants a multiple of its alignment.
    const std::size_t bytes = (size + 2 * kGuardBytes + kLineBytes - 1) / kLineBytes * kLineBytes;
#if defined(_WIN32)
    void* raw = _aligned_malloc(bytes, kLineBytes);
#else
    void* raw = std::aligned_alloc(kLineBytes, bytes);
#endif
    if (raw == nullptr) {
        return nullptr;
    }
    // Before the guards are armed, as this fill covers their bytes too.
    std::memset(raw, 0, bytes);
    void* block = static_cast<unsigned char*>(raw) + kGuardBytes;
    armGuards(block, size);
    return block;
}

void freeGuardedBlock(void* block) {
    // Only a pointer from newGuardedBlock will do: its allocation starts one guard earlier.
    void* raw = static_cast<unsigned char*>(block) - kGuardBytes;
#if defined(_WIN32)
    _aligned_free(raw);
#else
    std::free(raw);
#endif
}

void armGuards(void* block, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(block);
    std::memset(bytes - kGuardBytes, kGuardByte, kGuardBytes);
    // Placed right at `size`, not at the next aligned address, so that even one byte too many
    // lands in it: for 5 bytes the guard covers offsets 5 to 20.
    std::memset(bytes + size, kGuardByte, kGuardBytes);
}

const char* breachedGuards(void* block, std::size_t size) {
    if (guardsHold(block, size)) [[likely]] {
        return nullptr;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Both sides are read before armGuards writes the pattern again and the evidence is gone.
    const bool front = holds(bytes - kGuardBytes);
    const bool back = holds(bytes + size);
    armGuards(block, size);
    return !front && !back ? "on both sides" : !front ? "before its start" : "past its end";
}

} // namespace vh::detail
