// Next sample hits, earliest first and in index order at a tie: the engine's
// are those of its rates (the blocks of one sample time), so that a moment
// costs its own rates' hits and not a look at every block.
#ifndef VELQO_PLATFORM_HIT_QUEUE_H
#define VELQO_PLATFORM_HIT_QUEUE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vh {

// Step k's moment: offset + k x period in ticks, saturated at the last tick
// (a run whose moments do not fit a tick count is refused before it starts,
// but the moment after a block's last step may be asked for).
inline std::int64_t hitOf(std::int64_t periodTicks, std::int64_t offsetTicks, std::int64_t k) {
    std::int64_t t = 0;
    if (__builtin_mul_overflow(k, periodTicks, &t) || __builtin_add_overflow(t, offsetTicks, &t)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return t;
}

// Room for every block is taken before the first moment (reserve), so that
// the moments allocate nothing.
class HitQueue {
  public:
    using Hit = std::pair<std::int64_t, std::size_t>; // ticks, index

    void reserve(std::size_t blocks) { heap_.reserve(blocks); }
    void push(Hit hit) {
        heap_.push_back(hit);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    }
    Hit pop() {
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
        const Hit hit = heap_.back();
        heap_.pop_back();
        return hit;
    }
    std::optional<std::int64_t> first() const {
        return heap_.empty() ? std::nullopt : std::optional<std::int64_t>(heap_.front().first);
    }

  private:
    std::vector<Hit> heap_;
};

} // namespace vh

#endif
