/*
 * Checks two kinds of list whose links live inside the nodes. Chain nodes come from the pool, are
 * linked by hand and released in one call, with the pool's count compared before and after.
 * Priority nodes stay in the test's own array, and each insert is followed by a walk in both
 * directions, so a bad link shows at the step that made it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"

namespace {

uint32_t _blocks_in_use() {
    uint32_t n = 0;
    ovra_os_mem_default_pool_info(6, &n);
    return n;
}

TEST(ChainFree, FreesEveryNodeThroughTheThirdWord) {
    ovra_chain_free(nullptr);  // nothing to do
    uint32_t before = _blocks_in_use();
    OVRA_CHAIN_NODE *first = nullptr;
    for (uint32_t i = 0; i < 4; i++) {
        auto *n = static_cast<OVRA_CHAIN_NODE *>(ovra_os_calloc(sizeof(OVRA_CHAIN_NODE) + 16));
        ASSERT_NE(nullptr, n);
        n->word0 = i;
        n->next = first;
        first = n;
    }
    EXPECT_EQ(before + 4, _blocks_in_use());
    ovra_chain_free(first);
    EXPECT_EQ(before, _blocks_in_use());
}

struct Item {
    // Must stay the first member, because _walk casts node pointers straight to Item.
    OVRA_PRIO_NODE node;
    char name;
};

std::string _walk(uint32_t index) {
    std::string forward, backward;
    OVRA_PRIO_NODE *last = nullptr;
    for (OVRA_PRIO_NODE *n = ovra_prio_list_head(index); n != nullptr; n = n->next) {
        forward += reinterpret_cast<Item *>(n)->name;
        last = n;
    }
    // Inserting at the front undoes the reverse order, so the strings match when the links agree.
    for (OVRA_PRIO_NODE *n = last; n != nullptr; n = n->prev)
        backward.insert(0, 1, reinterpret_cast<Item *>(n)->name);
    EXPECT_EQ(forward, backward) << "prev links disagree with next links";
    return forward;
}

TEST(PrioListInsert, DescendingPriorityFirstComeFirstServedAmongEquals) {
    Item items[] = {{{nullptr, nullptr, 5, 0}, 'a'}, {{nullptr, nullptr, 7, 0}, 'b'},
                    {{nullptr, nullptr, 5, 0}, 'c'}, {{nullptr, nullptr, 1, 0}, 'd'},
                    {{nullptr, nullptr, 7, 0}, 'e'}, {{nullptr, nullptr, 0xFFFF, 0}, 'f'}};
    // Equal priorities keep arrival order: e (7) goes behind b (7) but ahead of a (5), which turns
    // bacd into beacd.
    const char *expected[] = {"a", "ba", "bac", "bacd", "beacd", "fbeacd"};
    for (size_t i = 0; i < std::size(items); i++) {
        ovra_prio_list_insert(3, &items[i]);
        EXPECT_EQ(expected[i], _walk(3));
    }
    EXPECT_EQ(nullptr, ovra_prio_list_head(2));  // other lists untouched

    Item stray{{nullptr, nullptr, 1, 0}, 'z'};
    // The count itself is the first index out of range.
    ovra_prio_list_insert(OVRA_PRIO_LIST_COUNT, &stray);
    ovra_prio_list_insert(0, nullptr);
    EXPECT_EQ(nullptr, ovra_prio_list_head(OVRA_PRIO_LIST_COUNT));
    EXPECT_EQ(nullptr, stray.node.next);
    EXPECT_EQ(nullptr, ovra_prio_list_head(0));
}

}  // namespace
