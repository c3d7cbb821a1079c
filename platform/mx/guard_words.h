// Guard words around every mxCalloc block, so that a write just past a
// block's end, or just before its start, shows without the address
// sanitizer: the books look at them when the block is freed and when a call
// that could reach it ends.
#ifndef VELQO_PLATFORM_GUARD_WORDS_H
#define VELQO_PLATFORM_GUARD_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vh::detail {

// Bytes on each side; the front keeps the block as aligned as calloc's.
constexpr std::size_t kGuardBytes = 16;
// Not 0 (the block's own fill) nor 0xDD (a freed block's).
constexpr unsigned char kGuardByte = 0xFB;
constexpr std::uint64_t kGuardWord = 0x0101010101010101ull * kGuardByte;
static_assert(kGuardBytes % sizeof(kGuardWord) == 0);

// A zeroed block of `size` bytes with its guards armed, on cache lines of its
// own: a small block and its guards fill one line, which each call end on
// its record reads. Null when there is no memory.
void* newGuardedBlock(std::size_t size);
// Gives back a block of newGuardedBlock.
void freeGuardedBlock(void* block);
// Writes the guards around the `size` bytes at `block`.
void armGuards(void* block, std::size_t size);

// True when both guards around the `size` bytes at `block` hold. Inline and
// word by word: every call end makes one for each block of its record.
inline bool guardsHold(const void* block, std::size_t size) {
    const auto* front = static_cast<const unsigned char*>(block) - kGuardBytes;
    const auto* back = static_cast<const unsigned char*>(block) + size;
    std::uint64_t differs = 0;
    for (std::size_t at = 0; at < kGuardBytes; at += sizeof(kGuardWord)) {
        std::uint64_t before;
        std::uint64_t after;
        std::memcpy(&before, front + at, sizeof before);
        std::memcpy(&after, back + at, sizeof after);
        differs |= (before ^ kGuardWord) | (after ^ kGuardWord);
    }
    return differs == 0;
}

// Null when both guards hold; else which side was written ("before its
// start", "past its end", "on both sides"), and the guards are armed again
// so that one breach is told once.
const char* breachedGuards(void* block, std::size_t size);

} // namespace vh::detail

#endif
