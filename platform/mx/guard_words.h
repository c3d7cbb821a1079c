// Guard words around every mxCalloc block, so that a write just past a
// block's end, or just before its start, shows without the address
// sanitizer: the books look at them when the block is freed and when a call
// that could reach it ends.
#ifndef VELQO_PLATFORM_GUARD_WORDS_H
#define VELQO_PLATFORM_GUARD_WORDS_H

#include <cstddef>

namespace vh::detail {

// Bytes on each side; the front keeps the block as aligned as calloc's.
constexpr std::size_t kGuardBytes = 16;

// What calloc must give for a block of `size` with its guards.
std::size_t guardedSize(std::size_t size);
// The block inside `raw`, and back.
void* blockInside(void* raw);
void* rawAround(void* block);
// Writes the guards around the `size` bytes at `block`.
void armGuards(void* block, std::size_t size);
// Null when both guards hold; else which side was written ("before its
// start", "past its end", "on both sides"), and the guards are armed again
// so that one breach is told once.
const char* breachedGuards(void* block, std::size_t size);

} // namespace vh::detail

#endif
