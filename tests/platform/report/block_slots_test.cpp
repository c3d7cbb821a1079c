// The table both output writers keep their per-block state in.
#include "platform/report/block_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> namesOf(const std::vector<const std::string*>& slots) {
    std::vector<std::string> names;
    for (const std::string* slot : slots) {
        names.push_back(*slot);
    }
    return names;
}

// Blocks begin in any order, some never: each is found by its index, once.
TEST(BlockSlots, FindsEachBlockAndOrdersByIndex) {
    vh::BlockSlots<std::string> slots;
    ASSERT_NE(slots.add(7, "seven"), nullptr);
    ASSERT_NE(slots.add(2, "two"), nullptr);
    ASSERT_NE(slots.add(4, "four"), nullptr);
    EXPECT_EQ(slots.add(2, "again"), nullptr);
    EXPECT_EQ(slots.find(3), nullptr);
    EXPECT_EQ(slots.find(100), nullptr);
    EXPECT_EQ(*slots.find(2), "two");
    EXPECT_EQ(namesOf(slots.byBlock()), (std::vector<std::string>{"two", "four", "seven"}));
    EXPECT_EQ(slots.slots().front(), "seven"); // byBlock leaves the order as it was

    slots.sortByBlock();
    EXPECT_EQ(slots.slots(), (std::vector<std::string>{"two", "four", "seven"}));
    for (const auto& [block, name] : {std::pair{2, "two"}, {4, "four"}, {7, "seven"}}) {
        ASSERT_NE(slots.find(std::size_t(block)), nullptr);
        EXPECT_EQ(*slots.find(std::size_t(block)), name);
    }

    slots.clear();
    EXPECT_EQ(slots.find(7), nullptr);
    EXPECT_TRUE(slots.byBlock().empty());
    ASSERT_NE(slots.add(7, "back"), nullptr);
    EXPECT_EQ(*slots.find(7), "back");
}

} // namespace
