// What a writer keeps per block, found by the block's index in the model: the
// CSV's columns and the picture's panels alike.
#ifndef VELQO_PLATFORM_BLOCK_SLOTS_H
#define VELQO_PLATFORM_BLOCK_SLOTS_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace vh {

// Slots in the order the blocks began, until sortByBlock. Finding one costs an
// index, whatever the number of blocks; the index table grows to the highest
// block index seen.
template <class Slot> class BlockSlots {
  public:
    Slot* find(std::size_t block) {
        return block < index_.size() && index_[block] != kNone ? &slots_[index_[block]] : nullptr;
    }
    const Slot* find(std::size_t block) const { return const_cast<BlockSlots*>(this)->find(block); }

    // The block's new slot; nullptr, and nothing added, when it has one.
    Slot* add(std::size_t block, Slot slot) {
        if (find(block) != nullptr) {
            return nullptr;
        }
        if (block >= index_.size()) {
            index_.resize(block + 1, kNone);
        }
        index_[block] = slots_.size();
        blocks_.push_back(block);
        slots_.push_back(std::move(slot));
        return &slots_.back();
    }

    // From now on in the order of the blocks' indices.
    void sortByBlock() {
        std::vector<std::size_t> order(slots_.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return blocks_[a] < blocks_[b]; });
        std::vector<Slot> slots;
        std::vector<std::size_t> blocks;
        slots.reserve(order.size());
        blocks.reserve(order.size());
        for (std::size_t k : order) {
            index_[blocks_[k]] = slots.size();
            slots.push_back(std::move(slots_[k]));
            blocks.push_back(blocks_[k]);
        }
        slots_ = std::move(slots);
        blocks_ = std::move(blocks);
    }

    // The slots in the order of the blocks' indices, without reordering them.
    std::vector<const Slot*> byBlock() const {
        std::vector<const Slot*> sorted;
        sorted.reserve(index_.size() < slots_.size() ? index_.size() : slots_.size());
        for (std::size_t at : index_) {
            if (at != kNone) {
                sorted.push_back(&slots_[at]);
            }
        }
        return sorted;
    }

    std::vector<Slot>& slots() { return slots_; }
    const std::vector<Slot>& slots() const { return slots_; }

    // Every slot gone, the index kept as long as it was.
    void clear() {
        slots_.clear();
        blocks_.clear();
        std::fill(index_.begin(), index_.end(), kNone);
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<Slot> slots_;
    std::vector<std::size_t> blocks_; // each slot's block
    std::vector<std::size_t> index_;  // block to slot, or kNone
};

} // namespace vh

#endif
