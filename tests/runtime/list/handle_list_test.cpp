/*
 * Exercises the handle-based list from creation through adding, finding, pulling and deleting to
 * destruction. A counting free function shows when the list releases an item, which an owning list
 * does on delete and destroy and a borrowing one does not. The fixture resets that count and
 * destroys whatever list a test leaves in its variable. Null, destroyed and foreign handles must
 * give error results without a write to the memory behind them. The threaded tests show that the
 * lock can be taken again by its holder, holds others back, and still has to be released after the
 * holder destroys the list.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"

namespace {

int _freed = 0;
// Hands the item back to the pool, so an owning list that uses this callback may hold only pool
// memory, such as what _new_pair returns.
void _counting_free(void *item) {
    _freed++;
    ovra_os_free(item);
}

struct Pair {
    uint32_t first;
    uint32_t second;
};

// Tests equality only: 0 is a match and -1 is not, with no ordering. The search key comes first
// and the stored item second.
int _cmp_first(const void *key, const void *item) {
    return static_cast<const Pair *>(key)->first == static_cast<const Pair *>(item)->first ? 0 : -1;
}
int _cmp_second(const void *key, const void *item) {
    return static_cast<const Pair *>(key)->second == static_cast<const Pair *>(item)->second ? 0 : -1;
}

Pair *_new_pair(uint32_t a, uint32_t b) {
    auto *p = static_cast<Pair *>(ovra_os_malloc(sizeof(Pair)));
    p->first = a;
    p->second = b;
    return p;
}

class HandleListTest : public ::testing::Test {
   protected:
    void SetUp() override { _freed = 0; }
    void TearDown() override {
        // A successful destroy sets the variable to null, so a test that destroyed its own list is
        // not destroyed twice here.
        if (list != nullptr) ovra_list_destroy(&list);
    }
    // With no compare function, items are matched by address.
    OVRA_LIST_CALLBACKS callbacks{nullptr, _counting_free};
    OVRA_LIST_HANDLE list = nullptr;
};

TEST_F(HandleListTest, OwningListReleasesOnDeleteAndDestroy) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(static_cast<int>(i), ovra_AddItemIntoList(list, _new_pair(i, 0)));
    // Delete returns how many items remain, so removing index 1 of three gives 2. Later items move
    // down, which is why item 2 is then found at index 1.
    EXPECT_EQ(2, ovra_DeleteItemFromList(list, 1));
    EXPECT_EQ(1, _freed);
    EXPECT_EQ(2u, static_cast<Pair *>(ovra_GetItemFromList(list, 1))->first);
    EXPECT_EQ(0, ovra_list_destroy(&list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(3, _freed);
}

TEST_F(HandleListTest, NonOwningListNeverReleases) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, 0x8, &callbacks));
    // These live on the stack, so a release by the list would pass a non-pool address to
    // ovra_os_free.
    Pair a{1, 1}, b{2, 2};
    ovra_AddItemIntoList(list, &a);
    ovra_AddItemIntoList(list, &b);
    EXPECT_EQ(1, ovra_DeleteItemFromList(list, 0));
    EXPECT_EQ(1, ovra_list_remove_item(&list, &b));
    // The list is empty at this point but still usable; only destroy ends it.
    ovra_AddItemIntoList(list, &a);
    EXPECT_EQ(0, ovra_list_destroy(&list));
    EXPECT_EQ(0, _freed);
}

TEST_F(HandleListTest, PulledItemIsHandedBackNotReleased) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    Pair *p = _new_pair(9, 9);
    ovra_AddItemIntoList(list, p);
    EXPECT_EQ(nullptr, ovra_PullItemFromList(list, 1));
    EXPECT_EQ(p, ovra_PullItemFromList(list, 0));
    EXPECT_EQ(0, ovra_list_item_count(list));
    EXPECT_EQ(0, _freed);
    // Pulling moves ownership to the caller, so the test has to free the item itself.
    ovra_os_free(p);
}

TEST_F(HandleListTest, AddHandleCreatesOwningListWithTheRecord) {
    Pair *p = _new_pair(4, 5);
    // The variable is still null here, which makes the call create the list before adding the
    // item.
    ASSERT_EQ(1, ovra_AddHandleIntoList(&list, &callbacks, p));
    ASSERT_NE(nullptr, list);
    // The two variables start with the opposite of the expected values, so the checks prove that
    // both were written.
    ovra_list_cmp_fn cmp = _cmp_first;
    ovra_list_free_fn rel = nullptr;
    EXPECT_NE(0, ovra_list_get_callbacks(list, &cmp, &rel));
    EXPECT_EQ(nullptr, cmp);
    EXPECT_EQ(_counting_free, rel);
    EXPECT_EQ(0, ovra_AddHandleIntoList(&list, &callbacks, nullptr));
    EXPECT_EQ(1, ovra_list_remove_item(&list, p));  // no compare: matched by address
    EXPECT_EQ(1, _freed);
    EXPECT_EQ(0, ovra_list_remove_item(&list, p));
}

TEST_F(HandleListTest, InitHandleListOwnsItemsAndFreesThemToThePool) {
    ASSERT_EQ(1, ovra_initHandleList(&list));
    OVRA_LIST_HANDLE same = list;
    // A second call on a live handle succeeds and keeps the existing list.
    EXPECT_EQ(1, ovra_initHandleList(&list));
    EXPECT_EQ(same, list);
    ovra_list_cmp_fn cmp = _cmp_first;
    ovra_list_free_fn rel = _counting_free;
    EXPECT_NE(0, ovra_list_get_callbacks(list, &cmp, &rel));
    EXPECT_EQ(nullptr, cmp);
    EXPECT_EQ(nullptr, rel);
    EXPECT_NE(0, ovra_list_set_callbacks(list, _cmp_first, nullptr));  // no record: nothing stored
    uint32_t before = 0, after = 0;
    ovra_os_mem_default_pool_info(6, &before);
    ovra_AddItemIntoList(list, _new_pair(1, 2));
    EXPECT_EQ(0, ovra_DeleteItemFromList(list, 0));  // item and node back to the pool
    ovra_os_mem_default_pool_info(6, &after);
    // An equal count means that both the item and its list node went back, although no free
    // function was set.
    EXPECT_EQ(before, after);
    EXPECT_EQ(0, ovra_initHandleList(nullptr));
}

TEST_F(HandleListTest, StaleAndForeignHandlesAreRefusedWithoutTouchingThem) {
    OVRA_LIST_HANDLE freed = nullptr;
    ASSERT_EQ(1, ovra_initHandleList(&freed));
    // The copy keeps the old value, since destroy clears the variable it is given.
    OVRA_LIST_HANDLE stale = freed;
    ASSERT_EQ(0, ovra_list_destroy(&freed));
    alignas(16) unsigned char junk[256];
    // The fill has no valid list in it, and the loop at the end compares every byte to show that
    // no call wrote through the foreign handle.
    memset(junk, 0xA5, sizeof junk);
    struct Case {
        OVRA_LIST_HANDLE handle;
        int code;
    };
    const Case cases[] = {{nullptr, OVRA_LIST_ERR_NULL},
                          {stale, OVRA_LIST_ERR_INVALID},
                          {reinterpret_cast<OVRA_LIST_HANDLE>(junk), OVRA_LIST_ERR_INVALID}};
    Pair key{0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.code, ovra_AddItemIntoList(c.handle, &key));
        EXPECT_EQ(c.code, ovra_FindItemInList(c.handle, &key));
        EXPECT_EQ(c.code, ovra_DeleteItemFromList(c.handle, 0));
        EXPECT_EQ(nullptr, ovra_GetItemFromList(c.handle, 0));
        EXPECT_EQ(nullptr, ovra_PullItemFromList(c.handle, 0));
        EXPECT_EQ(0, ovra_list_item_count(c.handle));
        EXPECT_EQ(c.code, ovra_list_lock(c.handle));
        EXPECT_EQ(c.code, ovra_list_unlock(c.handle));
        // Seeded so that a refused call can be seen to leave the output as it was.
        ovra_list_cmp_fn cmp = _cmp_first;
        EXPECT_EQ(0, ovra_list_get_callbacks(c.handle, &cmp, nullptr));
        EXPECT_EQ(_cmp_first, cmp);
        EXPECT_EQ(0, ovra_list_set_callbacks(c.handle, nullptr, nullptr));
        // These calls take the variable's address and could clear it, so they get a copy, which
        // must still equal the handle after each refusal.
        OVRA_LIST_HANDLE copy = c.handle;
        EXPECT_EQ(0, ovra_list_remove_item(&copy, &key));
        EXPECT_EQ(c.code, ovra_list_remove_locked(&copy));
        EXPECT_EQ(c.code, ovra_list_destroy(&copy));
        EXPECT_EQ(c.handle, copy);
        if (c.handle != nullptr) {  // a NULL variable would get a new list
            EXPECT_EQ(0, ovra_AddHandleIntoList(&copy, &callbacks, &key));
            EXPECT_EQ(0, ovra_initHandleList(&copy));
            EXPECT_EQ(c.handle, copy);
        }
    }
    for (unsigned char b : junk) ASSERT_EQ(0xA5, b);
}

TEST_F(HandleListTest, FindUsesTheCompareFunctionWhichCallersCanSwap) {
    OVRA_LIST_CALLBACKS rec{_cmp_first, _counting_free};
    ASSERT_EQ(1, ovra_CreateHandleList(&list, 0x9, &rec));
    ovra_AddItemIntoList(list, _new_pair(10, 200));
    ovra_AddItemIntoList(list, _new_pair(20, 100));
    // Under _cmp_first, by_first (20) matches index 1 and by_second (0) matches nothing. Under
    // _cmp_second, by_second (200) matches index 0.
    Pair by_first{20, 0}, by_second{0, 200}, absent{30, 300};
    EXPECT_EQ(1, ovra_FindItemInList(list, &by_first));
    EXPECT_EQ(OVRA_LIST_ERR_NOT_FOUND, ovra_FindItemInList(list, &by_second));

    ovra_list_cmp_fn saved_cmp = nullptr;
    ovra_list_free_fn saved_rel = nullptr;
    // Saving both callbacks first allows the compare to be swapped for one search and then put
    // back, while the free function stays the same throughout.
    ASSERT_NE(0, ovra_list_get_callbacks(list, &saved_cmp, &saved_rel));
    ASSERT_NE(0, ovra_list_set_callbacks(list, _cmp_second, saved_rel));
    EXPECT_EQ(0, ovra_FindItemInList(list, &by_second));
    EXPECT_EQ(_cmp_second, rec.compare);  // the record itself is changed
    ASSERT_NE(0, ovra_list_set_callbacks(list, saved_cmp, saved_rel));
    EXPECT_EQ(1, ovra_FindItemInList(list, &by_first));
    EXPECT_LT(ovra_FindItemInList(list, &absent), 0);
    ovra_list_destroy(&list);  // before the record goes out of scope
    EXPECT_EQ(2, _freed);
}

TEST_F(HandleListTest, IndexOutsideTheListIsRefused) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    ovra_AddItemIntoList(list, _new_pair(1, 1));
    // Only index 0 is valid with one item; 1 equals the count and is already outside.
    for (int index : {-1, 1, 1000}) {
        EXPECT_EQ(OVRA_LIST_ERR_NOT_FOUND, ovra_DeleteItemFromList(list, index)) << index;
        EXPECT_EQ(nullptr, ovra_GetItemFromList(list, index)) << index;
        EXPECT_EQ(nullptr, ovra_PullItemFromList(list, index)) << index;
    }
    EXPECT_EQ(1, ovra_list_item_count(list));
    EXPECT_EQ(0, _freed);
}

TEST_F(HandleListTest, RemoveLockedDestroysOnlyAnEmptyList) {
    OVRA_LIST_HANDLE none = nullptr;
    EXPECT_EQ(OVRA_LIST_ERR_NULL, ovra_list_remove_locked(nullptr));
    EXPECT_EQ(OVRA_LIST_ERR_NULL, ovra_list_remove_locked(&none));
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    ovra_AddItemIntoList(list, _new_pair(1, 1));
    OVRA_LIST_HANDLE kept = list;
    // A list that still holds an item is refused: handle, item and count stay as they were, and
    // nothing is released.
    EXPECT_EQ(-1, ovra_list_remove_locked(&list));
    EXPECT_EQ(kept, list);
    EXPECT_EQ(1, ovra_list_item_count(list));
    EXPECT_EQ(0, ovra_DeleteItemFromList(list, 0));
    EXPECT_EQ(0, ovra_list_remove_locked(&list));
    EXPECT_EQ(nullptr, list);
    // The saved copy now names a destroyed list, which counts as empty.
    EXPECT_EQ(0, ovra_list_item_count(kept));
}

TEST_F(HandleListTest, LockIsReentrantForItsHolderAndBlocksOthers) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    Pair *p = _new_pair(1, 1);
    ovra_AddItemIntoList(list, p);
    ASSERT_EQ(0, ovra_list_lock(list));
    EXPECT_EQ(0, ovra_FindItemInList(list, p));  // same task: no deadlock

    // The true count is 1, so -1 can only mean that the other thread has no answer yet.
    std::atomic<int> seen{-1};
    std::thread other([&] { seen = ovra_list_item_count(list); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(-1, seen.load());  // still waiting for the lock
    // The unlock has to come from another thread, because this one holds the lock. Joining before
    // the return makes r complete when it is read.
    EXPECT_EQ(OVRA_LIST_ERR_MUTEX, [&] {
        int r = 0;
        std::thread t([&] { r = ovra_list_unlock(list); });  // not the holder
        t.join();
        return r;
    }());
    // Must come before the join, as the other thread cannot finish while the lock is held.
    EXPECT_EQ(0, ovra_list_unlock(list));
    other.join();
    EXPECT_EQ(1, seen.load());
}

TEST_F(HandleListTest, DestroyWhileAnotherTaskWaitsLeavesItAnInvalidList) {
    ASSERT_EQ(1, ovra_CreateHandleList(&list, OVRA_LIST_OWNS_ITEMS, &callbacks));
    ovra_AddItemIntoList(list, _new_pair(1, 1));
    // Destroy clears list, so the later calls need this copy of the handle.
    OVRA_LIST_HANDLE h = list;
    ASSERT_EQ(0, ovra_list_lock(h));
    std::atomic<int> result{1};
    // The address of result merely serves as a non-null item; the add is expected to fail, so the
    // list does not keep it.
    std::thread waiter([&] { result = ovra_AddItemIntoList(h, &result); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, ovra_list_destroy(&list));  // the holder may destroy its own list
    // The holder still owes this unlock after destroying the list. It lets the waiter wake, find
    // the list invalid and give up, so it has to precede the join.
    EXPECT_EQ(0, ovra_list_unlock(h));
    waiter.join();
    EXPECT_EQ(OVRA_LIST_ERR_INVALID, result.load());
    // Only the pair was released; the waiter's refused item was not.
    EXPECT_EQ(1, _freed);
    EXPECT_EQ(OVRA_LIST_ERR_INVALID, ovra_list_lock(h));
}

TEST(ListCmpPair, BothWordsMustMatch) {
    struct Case {
        Pair a, b;
        int result;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2}, 0}, {{1, 2}, {1, 3}, -1}, {{1, 2}, {0, 2}, -1}, {{0, 0}, {0, 0}, 0}};
    for (const Case &c : cases) EXPECT_EQ(c.result, ovra_list_cmp_pair(&c.a, &c.b));
    Pair a{1, 2};
    // A null on either side is a mismatch, not a crash.
    EXPECT_EQ(-1, ovra_list_cmp_pair(&a, nullptr));
    EXPECT_EQ(-1, ovra_list_cmp_pair(nullptr, &a));
}

}  // namespace
