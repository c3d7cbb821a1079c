// A fuzz input read as a script: its bytes front to back, zeros once they run
// out, so that every input is a whole script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

struct ByteScript {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = (w << 8) | byte();
        }
        return w;
    }
    int below(int n) { return byte() % n; }
};

} // namespace fuzzing
