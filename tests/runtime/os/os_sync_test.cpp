// Queues, semaphores, mutexes and event flags.
#include <atomic>
#include <vector>

#include "os_test_util.h"

namespace {

// Messages leave in the order they came, except that a send with a last argument of 1 goes ahead
// of those waiting. Sending 1, 2 and then an urgent 9 gives 9, 1, 2.
TEST(OsQueue, ToFrontOrderingFullAndEmpty) {
    ovra_os_q q = MakeQueue(2, 3 * 8);  // three messages of two words
    uint32_t msg[2];
    EXPECT_EQ(0x0Au, ovra_os_q_rx(q, msg, 0));
    for (uint32_t v : {1u, 2u}) {
        uint32_t m[2] = {v, v * 10};
        EXPECT_EQ(0u, ovra_os_q_tx(q, m, 0, 0));
    }
    uint32_t urgent[2] = {9, 90};
    EXPECT_EQ(0u, ovra_os_q_tx(q, urgent, 0, 1));
    EXPECT_EQ(0x0Bu, ovra_os_q_tx(q, urgent, 0, 0));
    // Sending to the front does not make room. A full queue refuses it with the same code, with or
    // without a wait.
    EXPECT_EQ(0x0Bu, ovra_os_q_tx(q, urgent, 1, 1)) << "timed wait on a full queue";
    uint32_t count = 0;
    EXPECT_EQ(0u, ovra_os_q_count(q, &count));
    EXPECT_EQ(3u, count);
    std::vector<uint32_t> got;
    while (ovra_os_q_rx(q, msg, 0) == 0) {
        got.push_back(msg[0]);
        // The second word is always ten times the first, so a message that was split or mixed with
        // another would show here.
        EXPECT_EQ(msg[0] * 10, msg[1]);
    }
    EXPECT_EQ((std::vector<uint32_t>{9, 1, 2}), got);
    EXPECT_EQ(0x0Au, ovra_os_q_rx(q, msg, 1));
    EXPECT_EQ(0u, ovra_os_q_deinit(q));
}

TEST(OsQueue, ResetEmptiesAndSizesAreChecked) {
    ovra_os_q q = MakeQueue(1, 16);
    uint32_t v = 5;
    ovra_os_q_tx(q, &v, 0, 0);
    ovra_os_q_tx(q, &v, 0, 0);
    EXPECT_EQ(0u, ovra_os_q_reset(q));
    // Starting at 1 means a count call that stored nothing would fail the next check.
    uint32_t count = 1;
    ovra_os_q_count(q, &count);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(3u, ovra_os_q_count(q, nullptr));
    ovra_os_q_deinit(q);

    // A message may have 1 to 16 words, so 0 and 17 are refused. Four words need 16 bytes, so 15
    // cannot hold one message, while 500 bytes hold 25 messages of five words.
    struct Row {
        uint32_t words, bytes;
        ovra_os_result rc;
    } rows[] = {{0, 64, 5}, {17, 1024, 5}, {4, 15, 5}, {16, 64, 0}, {5, 500, 0}};
    for (const Row &r : rows) {
        ovra_os_attr attr = nullptr;
        ASSERT_EQ(0u, ovra_os_q_setAttrItem(&attr, 3, 0, 4, 6, OVRA_V(0), OVRA_V(r.words), OVRA_V(r.bytes)));
        ovra_os_q h = nullptr;
        EXPECT_EQ(r.rc, ovra_os_q_init(&h, &attr)) << r.words << "/" << r.bytes;
        // A refused create leaves the record for the caller to remove. A successful one has
        // consumed it and leaves a queue to delete.
        if (r.rc)
            EXPECT_EQ(0u, ovra_os_q_setAttrItem(&attr, 1, 1, OVRA_V(0)));
        else
            EXPECT_EQ(0u, ovra_os_q_deinit(h));
    }
}

TEST(OsQueue, CallerStorageAndWaitingReceiverAndDeleteWakesWaiter) {
    // The 32 bytes hold four messages of two words. The queue works in this memory, so it must
    // last as long as the queue does.
    static uint32_t storage[8];
    ovra_os_attr attr = nullptr;
    ASSERT_EQ(0u, ovra_os_q_setAttrItem(&attr, 4, 0, 4, 5, 6, OVRA_V(0), OVRA_V(2), OVRA_V(storage),
                                        OVRA_V(sizeof storage)));
    ovra_os_q q = nullptr;
    ASSERT_EQ(0u, ovra_os_q_init(&q, &attr));
    // The value 99 is not an expected result, so a 1 can only come from the second receive.
    std::atomic<uint32_t> got{0}, rc2{99};
    TaskRun run{[&] {
        uint32_t m[2];
        if (ovra_os_q_rx(q, m, OVRA_OS_WAIT_FOREVER) == 0) got = m[0] + m[1];
        rc2 = ovra_os_q_rx(q, m, OVRA_OS_WAIT_FOREVER);
    }};
    ASSERT_EQ(0u, run.Start());
    // Waiting for state 5 ensures that the receiver is already blocked, so the send has to wake it
    // rather than just store a message.
    ASSERT_TRUE(run.WaitState(5));
    uint32_t m[2] = {40, 2};
    EXPECT_EQ(0u, ovra_os_q_tx(q, m, OVRA_OS_WAIT_FOREVER, 0));
    while (got == 0) ovra_os_taskSleep(1);
    EXPECT_EQ(42u, got);
    // The second receive must be blocked before the delete. Otherwise it could start on a dead
    // handle and would not show the wake-up.
    ASSERT_TRUE(run.WaitState(5));
    EXPECT_EQ(0u, ovra_os_q_deinit(q));
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(1u, rc2) << "deleted while waiting";
    ovra_os_taskDelete(run.task);
}

TEST(OsSem, KindsCeilingAndTimeout) {
    // Kind 1 accepts extra puts with 0 but stays at 1, so three puts allow one take. Kind 2 with
    // ceiling 2 refuses the third put with 0x21 and allows two takes.
    struct Row {
        uint32_t kind, ceiling, initial;
        int puts;
        uint32_t last_put_rc;
        int takes;  // successful gets afterwards
    } rows[] = {
        {0, 0, 0, 3, 0, 3},     // counting
        {0, 0, 2, 1, 0, 3},     // initial count
        {1, 0, 0, 3, 0, 1},     // two-state: never above 1
        {1, 0, 5, 0, 0, 1},     // two-state initial clamped
        {2, 2, 0, 3, 0x21, 2},  // up to the ceiling
    };
    for (const Row &r : rows) {
        ovra_os_sem s = MakeSem(r.kind, r.ceiling, r.initial);
        // A row without puts keeps this 0, which is the value its last_put_rc expects.
        ovra_os_result rc = 0;
        for (int i = 0; i < r.puts; i++) rc = ovra_os_sem_put(s);
        EXPECT_EQ(r.last_put_rc, rc) << r.kind;
        int takes = 0;
        while (ovra_os_sem_get(s, 0) == 0) takes++;
        EXPECT_EQ(r.takes, takes) << r.kind << "/" << r.initial;
        EXPECT_EQ(13u, ovra_os_sem_get(s, 2)) << "time-out";
        EXPECT_EQ(0u, ovra_os_sem_deinit(s));
    }
    ovra_os_attr attr = nullptr;
    ovra_os_sem s = nullptr;
    ASSERT_EQ(0u, ovra_os_sem_setAttrItem(&attr, 2, 0, 4, OVRA_V(0), OVRA_V(2)));
    EXPECT_EQ(0x22u, ovra_os_sem_init(&s, &attr)) << "ceiling kind without a ceiling";
    // The refused create left the record usable, so only the kind has to be set again. Kind 3 is
    // unknown and gives 8.
    ASSERT_EQ(0u, ovra_os_sem_setAttrItem(&attr, 1, 4, OVRA_V(3)));
    EXPECT_EQ(8u, ovra_os_sem_init(&s, &attr));
    EXPECT_EQ(0u, ovra_os_sem_setAttrItem(&attr, 1, 1, OVRA_V(0)));
}

TEST(OsSem, PutWakesWaitingTask) {
    ovra_os_sem s = MakeSem(0, 0, 0);
    std::atomic<uint32_t> rc{99};
    TaskRun run{[&] { rc = ovra_os_sem_get_traced(s, __FILE__, __LINE__); }};
    ASSERT_EQ(0u, run.Start());
    // Without this wait the put might come first and only raise the count, and no waiter would be
    // woken.
    ASSERT_TRUE(run.WaitState(5));
    EXPECT_EQ(0u, ovra_os_sem_put_traced(s, __FILE__, __LINE__));
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(0u, rc);
    ovra_os_taskDelete(run.task);
    ovra_os_sem_deinit(s);
}

TEST(OsMutex, RecursiveOwnershipAndForeignRelease) {
    ovra_os_mtx m = MakeMtx();
    // The same thread takes the mutex twice, so it must put it twice before another task can have
    // it.
    EXPECT_EQ(0u, ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER));
    EXPECT_EQ(0u, ovra_os_mtx_get(m, 0));
    std::atomic<uint32_t> no_wait{0}, timed{0}, put{0}, later{99};
    std::atomic<bool> checked{false};
    TaskRun run{[&] {
        no_wait = ovra_os_mtx_get(m, 0);
        timed = ovra_os_mtx_get(m, 2);
        // A put by a task that does not own the mutex is refused and leaves the owner's hold
        // unchanged.
        put = ovra_os_mtx_put(m);
        // The flag is set only after the timed get has ended. State 5 alone would not be enough,
        // since the task could show it during that two-tick wait as well.
        checked = true;
        later = ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER);
        ovra_os_mtx_put(m);
    }};
    ASSERT_EQ(0u, run.Start());
    while (!checked) ovra_os_taskSleep(1);
    ASSERT_TRUE(run.WaitState(5));  // waiting for ever now
    EXPECT_EQ(0x1Du, no_wait);
    EXPECT_EQ(0x1Du, timed);
    EXPECT_EQ(0x1Eu, put);
    EXPECT_EQ(0u, ovra_os_mtx_put(m));
    EXPECT_EQ(5u, run.State()) << "still held once";
    EXPECT_EQ(0u, ovra_os_mtx_put(m));
    ASSERT_TRUE(run.WaitState(1));
    EXPECT_EQ(0u, later);
    // The mutex is free by now. A put without ownership gives the same 0x1E as one on a mutex held
    // by someone else.
    EXPECT_EQ(0x1Eu, ovra_os_mtx_put(m));
    ovra_os_taskDelete(run.task);
    ovra_os_mtx_deinit(m);
}

TEST(OsMutex, TracedAndPointerVariants) {
    ovra_os_mtx m = MakeMtx();
    EXPECT_EQ(0u, ovra_os_mtx_get_traced(m, __FILE__, __LINE__));
    EXPECT_EQ(0u, ovra_os_mtx_put_traced(m, __FILE__, __LINE__));
    EXPECT_EQ(0x1Eu, ovra_os_mtx_put_traced(m, __FILE__, __LINE__)) << "failure traced and returned";
    EXPECT_EQ(3u, ovra_os_mtx_get_traced(nullptr, __FILE__, __LINE__));
    // These variants take the address of the handle variable, and a null address gives 3.
    EXPECT_EQ(0u, ovra_os_mtx_lock_ptr(&m));
    EXPECT_EQ(0u, ovra_os_mtx_unlock_ptr(&m));
    EXPECT_EQ(3u, ovra_os_mtx_lock_ptr(nullptr));
    EXPECT_EQ(0u, ovra_os_utils_mtx_get(__FILE__, __LINE__, m, 10));
    EXPECT_EQ(0u, ovra_os_utils_mtx_put(__FILE__, __LINE__, m));
    EXPECT_EQ(0x1Eu, ovra_os_utils_mtx_put(__FILE__, __LINE__, m));
    ovra_os_mtx_deinit(m);

    ovra_os_mtx shared = ovra_os_utils_shared_mtx();
    ASSERT_NE(nullptr, shared);
    // Repeated calls must return the same mutex. The test does not delete it, because other
    // callers share it.
    EXPECT_EQ(shared, ovra_os_utils_shared_mtx());
    EXPECT_EQ(0u, ovra_os_mtx_get(shared, ovra_os_ms2ticks(10000)));
    EXPECT_EQ(0u, ovra_os_mtx_put(shared));
}

TEST(OsEvents, GetOptionsWithoutWaiting) {
    // Option 0 needs any bit of the mask and 2 needs all of them. Options 1 and 3 do the same but
    // also clear the mask's bits on success. With flags 0x5 and mask 0x6, option 1 matches on 0x4
    // and leaves 0x1.
    struct Row {
        uint32_t flags, mask, option;
        ovra_os_result rc;
        uint32_t left;  // flags after the get
    } rows[] = {
        {0x5, 0x4, 0, 0, 0x5}, {0x5, 0x6, 1, 0, 0x1}, {0x5, 0x6, 2, 7, 0x5},
        {0x5, 0x5, 3, 0, 0x0}, {0x0, 0x1, 0, 7, 0x0}, {0x5, 0x1, 4, 8, 0x5},
    };
    for (const Row &r : rows) {
        ovra_os_ev ev = MakeEv();
        ASSERT_EQ(0u, ovra_os_ev_set(ev, r.flags, 0));
        uint32_t bits = 0;
        EXPECT_EQ(r.rc, ovra_os_ev_get(ev, r.mask, r.option, &bits, 0)) << r.mask << "/" << r.option;
        if (r.rc == 0) {
            // The value returned is the whole flag word before clearing, not just the bits that
            // matched.
            EXPECT_EQ(r.flags, bits);
        }
        // Zero is already the right answer for the rows that end with no flags, where this get
        // finds nothing.
        uint32_t left = 0;
        ovra_os_ev_get(ev, 0xFFFFFFFF, 0, &left, 0);
        EXPECT_EQ(r.left, left) << r.mask << "/" << r.option;
        ovra_os_ev_deinit(ev);
    }
}

TEST(OsEvents, SetClearAndWaits) {
    ovra_os_ev ev = MakeEv();
    uint32_t bits = 0;
    EXPECT_EQ(0u, ovra_os_ev_set(ev, 0xF, 0));
    EXPECT_EQ(0u, ovra_os_ev_set(ev, 0x3, 2)) << "option 2 clears the given bits";
    EXPECT_EQ(0u, ovra_os_ev_get(ev, 0xF, 0, &bits, 0));
    // 0xF without the bits of 0x3 leaves 0xC.
    EXPECT_EQ(0xCu, bits);
    EXPECT_EQ(0u, ovra_os_ev_clear(ev, 0xF));
    EXPECT_EQ(7u, ovra_os_ev_get(ev, 0xF, 0, &bits, 0));
    EXPECT_EQ(7u, ovra_os_ev_get(ev, 0xF, 0, &bits, 2)) << "time-out";
    EXPECT_EQ(8u, ovra_os_ev_set(ev, 1, 1));
    EXPECT_EQ(3u, ovra_os_ev_get(ev, 1, 0, nullptr, 0));

    std::atomic<uint32_t> and_bits{0}, or_bits{0};
    // This task needs both bits of 0x3, while the next needs only 0x10. Both clear their own bits
    // when they wake.
    TaskRun all{[&] {
        uint32_t b = 0;
        if (ovra_os_ev_get(ev, 0x3, 3, &b, kLongWait) == 0) and_bits = b;
    }};
    TaskRun any{[&] {
        uint32_t b = 0;
        if (ovra_os_ev_get(ev, 0x10, 1, &b, kLongWait) == 0) or_bits = b;
    }};
    ASSERT_EQ(0u, all.Start());
    ASSERT_EQ(0u, any.Start());
    ASSERT_TRUE(all.WaitState(5));
    ASSERT_TRUE(any.WaitState(5));
    ovra_os_ev_set(ev, 0x1, 0);
    ovra_os_taskSleep(2);
    EXPECT_EQ(5u, all.State()) << "AND needs both bits";
    // 0x12 brings the missing 0x2 and the other task's 0x10, so this one call must release both
    // waiters.
    ovra_os_ev_set(ev, 0x12, 0);
    ASSERT_TRUE(all.WaitState(1));
    ASSERT_TRUE(any.WaitState(1));
    // The result is masked because each waiter gets the whole flag word, which may hold the
    // other's bits depending on who woke first.
    EXPECT_EQ(0x3u, and_bits & 0x3u);
    EXPECT_EQ(0x10u, or_bits & 0x10u);
    EXPECT_EQ(7u, ovra_os_ev_get(ev, 0x13, 0, &bits, 0)) << "both waiters cleared their bits";
    ovra_os_taskDelete(all.task);
    ovra_os_taskDelete(any.task);
    ovra_os_ev_deinit(ev);
}

}  // namespace
