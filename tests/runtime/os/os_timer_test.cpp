// OS timers and hardware timers. Kernel time runs 20 times faster; the tests
// wait for callbacks through semaphores and never assert on durations.
#include <atomic>
#include <cstring>

#include "os_test_util.h"

namespace {

// Shared between a timer's callback and the test body. The semaphore gets one token per expiry, so
// a get that returns 0 stands for one callback run. The destructor frees the semaphore the
// callback puts to, so each test deletes its timers before its Fired goes out of scope.
struct Fired {
    ovra_os_sem sem = MakeSem(0, 0, 0);
    std::atomic<int> count{0};
    // Starts true so that the one-shot test's EXPECT_FALSE passes only after a callback has really
    // stored its own finding.
    std::atomic<bool> on_task{true};
    ovra_os_tmr timer = nullptr;
    ~Fired() { ovra_os_sem_deinit(sem); }
};

// The put comes last: a test that has taken the token can read timer, on_task and count as this
// expiry left them, although timer is a plain field.
void OnTimer(ovra_os_tmr t, void *arg) {
    auto *f = static_cast<Fired *>(arg);
    f->timer = t;
    f->on_task = ovra_os_taskCurrent() != nullptr;
    f->count++;
    ovra_os_sem_put(f->sem);
}

// The selectors come first and their values follow in the same order, so 6 pairs with ticks, 8
// with periodic and 9 with start. Selector 3 is left out on purpose of GetItemSelectors, which
// expects it to read back as null.
ovra_os_tmr MakeTimer(Fired *f, uint32_t ticks, int periodic, int start) {
    ovra_os_attr attr = nullptr;
    EXPECT_EQ(0u,
              ovra_os_tmr_setAttrItem(&attr, 7, 0, 2, 4, 5, 6, 8, 9, OVRA_V(0), OVRA_V("T1"), OVRA_V(OnTimer),
                                      OVRA_V(f), OVRA_V(ticks), OVRA_V(periodic), OVRA_V(start)));
    ovra_os_tmr t = nullptr;
    EXPECT_EQ(0u, ovra_os_tmr_init(&t, &attr));
    return t;
}

// The 0xDEAD preset keeps a call that succeeds without writing from passing for an item that is 0.
uint32_t Item(ovra_os_tmr t, int selector) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(0u, ovra_os_tmr_getItem(t, selector, &v, sizeof v));
    return v;
}

using OsTimer = FastKernel;

TEST_F(OsTimer, OneShotFiresOnceOnTheServiceThread) {
    Fired f;
    ovra_os_tmr t = MakeTimer(&f, 5, 0, 1);
    // Selector 10 is the state: 1 while running, 2 after a one-shot has expired, 0 when created
    // without start or stopped.
    EXPECT_EQ(1u, Item(t, 10));
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(t, f.timer);
    EXPECT_FALSE(f.on_task) << "callbacks run on the timer service thread";
    // 13 is the result of a wait that ran out. 20 ticks is four times the timer's 5, so a timer
    // that wrongly rearmed itself would deliver a token in time to fail this.
    EXPECT_EQ(13u, ovra_os_sem_get(f.sem, 20)) << "no second expiry";
    EXPECT_EQ(1, f.count);
    EXPECT_EQ(2u, Item(t, 10)) << "run out";
    EXPECT_EQ(0u, Item(t, 7));
    // Start again after expiry.
    EXPECT_EQ(0u, ovra_os_tmr_start(t));
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(0u, ovra_os_tmr_deinit(t));
    // A deleted timer's handle is refused with 0xFE.
    EXPECT_EQ(0xFEu, ovra_os_tmr_start(t));
}

TEST_F(OsTimer, PeriodicStopAndRestart) {
    Fired f;
    ovra_os_tmr t = MakeTimer(&f, 2, 1, 0);
    EXPECT_EQ(0u, Item(t, 10));
    EXPECT_EQ(0u, Item(t, 7)) << "never started";
    EXPECT_EQ(0u, ovra_os_tmr_start(t));
    // Three gets need three separate expiries, because the semaphore starts at 0 and each callback
    // adds one token.
    for (int i = 0; i < 3; i++) ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(0u, ovra_os_tmr_stop(t));
    EXPECT_EQ(0u, Item(t, 10));
    ovra_os_taskSleep(1);  // let an expiry that raced the stop finish
    // Takes the tokens left over from expiries before the stop; a timeout of 0 returns at once, so
    // the loop ends at the first empty get. Without it such a token would satisfy the next wait
    // and look like a timer still running.
    while (ovra_os_sem_get(f.sem, 0) == 0) {
    }
    EXPECT_EQ(13u, ovra_os_sem_get(f.sem, 20)) << "stopped";
    EXPECT_EQ(0u, ovra_os_tmr_start(t));
    EXPECT_EQ(0u, ovra_os_tmr_start(t)) << "start while running restarts";
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(0u, ovra_os_utils_tmr_delete(t));
}

TEST_F(OsTimer, SetItemRefusedWhileRunning) {
    Fired f;
    // 100000 ticks keep the timer running through the refusals below.
    ovra_os_tmr t = MakeTimer(&f, 100000, 0, 1);
    // While the timer runs, the callback, its argument, the time and the periodic flag are each
    // refused with a code of their own.
    EXPECT_EQ(0x33u, ovra_os_tmr_setItem(t, 4, OVRA_V(OnTimer)));
    EXPECT_EQ(0x34u, ovra_os_tmr_setItem(t, 5, OVRA_V(&f)));
    EXPECT_EQ(0x31u, ovra_os_tmr_setItem(t, 6, 5));
    EXPECT_EQ(0x32u, ovra_os_tmr_setItem(t, 8, 1));
    // The remaining time and the name give 0xFE, the code that GetItemSelectors gets for selectors
    // out of range, not one of the running codes.
    EXPECT_EQ(0xFEu, ovra_os_tmr_setItem(t, 7, 1));
    EXPECT_EQ(0xFEu, ovra_os_tmr_setItem(t, 2, OVRA_V("x")));
    EXPECT_EQ(0u, ovra_os_tmr_setItem(t, 3, OVRA_V("text"))) << "stored at once";
    uint32_t remaining = Item(t, 7);
    EXPECT_GT(remaining, 0u);
    EXPECT_LE(remaining, 100000u);
    EXPECT_EQ(0u, ovra_os_tmr_stop(t));
    // Once stopped, the same selectors are accepted, and the next start uses the new 3 ticks.
    EXPECT_EQ(0u, ovra_os_tmr_setItem(t, 6, 3));
    EXPECT_EQ(0u, ovra_os_tmr_setItem(t, 8, 0));
    EXPECT_EQ(3u, Item(t, 6));
    EXPECT_EQ(0u, ovra_os_tmr_start(t));
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    // A null handle gives 3, unlike the 0xFE of a deleted one.
    EXPECT_EQ(3u, ovra_os_tmr_setItem(nullptr, 6, 3));
    EXPECT_EQ(0u, ovra_os_tmr_deinit(t));
}

TEST_F(OsTimer, GetItemSelectors) {
    Fired f;
    ovra_os_tmr t = MakeTimer(&f, 7, 1, 0);
    char text[8];
    ASSERT_EQ(0u, ovra_os_tmr_getItem(t, 2, text, sizeof text));
    EXPECT_STREQ("T1", text);
    // A non-null preset, so the null checked below must have been written by the call.
    const char *ptr = reinterpret_cast<const char *>(1);
    ASSERT_EQ(0u, ovra_os_tmr_getItem(t, 3, &ptr, sizeof ptr));
    EXPECT_EQ(nullptr, ptr) << "no text: the pointer itself";
    ovra_os_tmr_cb cb = nullptr;
    ASSERT_EQ(0u, ovra_os_tmr_getItem(t, 4, &cb, sizeof cb));
    EXPECT_EQ(&OnTimer, cb);
    void *arg = nullptr;
    ASSERT_EQ(0u, ovra_os_tmr_getItem(t, 5, &arg, sizeof arg));
    EXPECT_EQ(&f, arg);
    EXPECT_EQ(7u, Item(t, 6));
    EXPECT_EQ(1u, Item(t, 8));
    EXPECT_EQ(0u, Item(t, 9));
    uint32_t v;
    // Selectors 1 and 11 are refused with 0xFE, while a null buffer for the valid selector 6 gives
    // 3.
    EXPECT_EQ(0xFEu, ovra_os_tmr_getItem(t, 1, &v, 4));
    EXPECT_EQ(0xFEu, ovra_os_tmr_getItem(t, 11, &v, 4));
    EXPECT_EQ(3u, ovra_os_tmr_getItem(t, 6, nullptr, 4));
    ovra_os_tmr_deinit(t);
}

TEST_F(OsTimer, StartWithoutTimeAndUtilsTimer) {
    Fired f;
    ovra_os_tmr t = MakeTimer(&f, 0, 0, 0);
    // A timer may be created with a time of 0, but starting it fails with 0x16.
    EXPECT_EQ(0x16u, ovra_os_tmr_start(t));
    ovra_os_tmr_deinit(t);
    ovra_os_attr attr = nullptr;
    ASSERT_EQ(0u, ovra_os_tmr_setAttrItem(&attr, 2, 0, 9, OVRA_V(0), OVRA_V(1)));
    EXPECT_EQ(0x16u, ovra_os_tmr_init(&t, &attr)) << "started at creation without a time";
    EXPECT_EQ(0u, ovra_os_tmr_setAttrItem(&attr, 1, 1, OVRA_V(0)));

    ovra_os_tmr u = nullptr;
    // This form takes time, callback and argument directly, and the timer runs without a separate
    // start.
    ASSERT_EQ(0u, ovra_os_utils_tmr_create(&u, 50, OnTimer, &f));
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(u, f.timer);
    EXPECT_EQ(0u, ovra_os_utils_tmr_delete(u));
}

TEST_F(OsTimer, DeleteFromItsOwnCallback) {
    // rc is written by the callback before its put and read after the get; 99 is a value no
    // successful deletion leaves behind.
    struct Self {
        ovra_os_sem sem = MakeSem(0, 0, 0);
        ovra_os_result rc = 99;
    } s;
    ovra_os_tmr t = nullptr;
    ASSERT_EQ(0u, ovra_os_utils_tmr_create(
                      &t, 20,
                      [](ovra_os_tmr tmr, void *arg) {
                          // The lambda captures nothing, as a plain function pointer requires, so
                          // it reaches the test's state through the argument.
                          auto *self = static_cast<Self *>(arg);
                          self->rc = ovra_os_tmr_deinit(tmr);
                          ovra_os_sem_put(self->sem);
                      },
                      &s));
    ASSERT_EQ(0u, ovra_os_sem_get(s.sem, kLongWait));
    EXPECT_EQ(0u, s.rc);
    // The handle is already dead for the test body, since the callback deleted it.
    EXPECT_EQ(0xFEu, ovra_os_tmr_stop(t));
    ovra_os_sem_deinit(s.sem);
}

// The service thread is left asleep when a timer is only pushed back (a
// keep-alive restarted at every packet); it must still wake for whatever
// becomes due before the time it sleeps until.
TEST_F(OsTimer, PushedBackTimerLetsSoonerOnesFireWhenDue) {
    constexpr uint32_t far = 100000;  // 50 s here: the service sleeps until then
    // Must stay well below far: a service thread that slept on to the far deadline would then miss
    // the get and fail the test. kLongWait would not do, as it equals far.
    constexpr uint32_t soon = 20000;  // what "when due" is allowed to take
    Fired a, b;
    ovra_os_tmr ta = MakeTimer(&a, far, 0, 1);
    EXPECT_EQ(0u, ovra_os_tmr_start(ta)) << "pushed back";
    ovra_os_tmr tb = MakeTimer(&b, 5, 0, 1);
    ASSERT_EQ(0u, ovra_os_sem_get(b.sem, soon)) << "a new timer due sooner";
    // Waking early for tb must not fire ta, whose deadline is still far off.
    EXPECT_EQ(0, a.count.load());

    // The one asleep-for timer itself brought forward.
    EXPECT_EQ(0u, ovra_os_tmr_stop(ta));
    EXPECT_EQ(0u, ovra_os_tmr_start(ta));  // back at the far deadline: the service sleeps for it
    EXPECT_EQ(0u, ovra_os_tmr_stop(ta));
    EXPECT_EQ(0u, ovra_os_tmr_setItem(ta, 6, 5));
    EXPECT_EQ(0u, ovra_os_tmr_start(ta));
    ASSERT_EQ(0u, ovra_os_sem_get(a.sem, soon)) << "restarted with a shorter time";
    EXPECT_EQ(0u, ovra_os_tmr_deinit(ta));
    EXPECT_EQ(0u, ovra_os_tmr_deinit(tb));
}

// ---- hardware timers ----

struct HwFired {
    ovra_os_sem sem = MakeSem(0, 0, 0);
    ~HwFired() { ovra_os_sem_deinit(sem); }
};

// A hardware timer's callback receives only the argument, not the timer's handle, so the token is
// all it reports.
void OnHw(void *arg) {
    ovra_os_sem_put(static_cast<HwFired *>(arg)->sem);
}

using OsHwTimer = FastKernel;

TEST_F(OsHwTimer, CreatedStartedAndFires) {
    HwFired f;
    ovra_os_attr attr = nullptr;
    ASSERT_EQ(0u, ovra_hwTmr_setAttrItem(&attr, 6, 0, 4, 5, 8, 9, 10, OVRA_V(0), OVRA_V(OnHw), OVRA_V(&f),
                                         OVRA_V(500000), OVRA_V(0), OVRA_V(1)));
    ovra_hwTmr t = nullptr;
    ASSERT_EQ(0u, ovra_hwTmr_init(&t, &attr));
    // A successful init takes the attribute set over and clears the caller's pointer.
    EXPECT_EQ(nullptr, attr);
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    // 50 is accepted and raised to the minimum, whereas SetItemCodes shows that 0 is refused.
    EXPECT_EQ(0u, ovra_hwTmr_setItem(t, 8, 50)) << "below 100 us is raised";
    EXPECT_EQ(0u, ovra_hwTmr_start(t));
    ASSERT_EQ(0u, ovra_os_sem_get(f.sem, kLongWait));
    EXPECT_EQ(0u, ovra_hwTmr_set_time_us(t, 0, 1000, 1)) << "64-bit duration";
    EXPECT_EQ(0u, ovra_hwTmr_setItem(t, 9, 1));
    EXPECT_EQ(0u, ovra_hwTmr_deinit(t));
    EXPECT_EQ(0x10u, ovra_hwTmr_set_time_us(t, 0, 1, 0));
    EXPECT_EQ(0x0Eu, ovra_hwTmr_setItem(t, 4, 0));
}

TEST_F(OsHwTimer, SetItemCodes) {
    HwFired f;
    ovra_os_attr attr = nullptr;
    // No start selector is given, so the timer is still stopped and the first codes below concern
    // the value, the selector or the handle.
    ASSERT_EQ(0u, ovra_hwTmr_setAttrItem(&attr, 4, 0, 4, 5, 6, OVRA_V(0), OVRA_V(OnHw), OVRA_V(&f),
                                         OVRA_V(100000)));
    ovra_hwTmr t = nullptr;
    ASSERT_EQ(0u, ovra_hwTmr_init(&t, &attr));
    EXPECT_EQ(23u, ovra_hwTmr_setItem(t, 6, 0));
    EXPECT_EQ(23u, ovra_hwTmr_setItem(t, 8, 0));
    EXPECT_EQ(14u, ovra_hwTmr_setItem(t, 7, 1));
    EXPECT_EQ(2u, ovra_hwTmr_setItem(nullptr, 4, 0));
    ASSERT_EQ(0u, ovra_hwTmr_start(t));
    // Codes for a running timer. Selectors 6 and 8 share 12, just as they share 23 for a zero
    // value; 3 gives 14, the code 7 gives on a stopped timer.
    struct Row {
        int selector;
        ovra_os_result rc;
    } running[] = {{4, 10}, {5, 11}, {6, 12}, {8, 12}, {9, 9}, {3, 14}};
    for (const Row &r : running) EXPECT_EQ(r.rc, ovra_hwTmr_setItem(t, r.selector, 1)) << r.selector;
    EXPECT_EQ(0u, ovra_hwTmr_stop(t));
    // The value 1 that selector 6 refused with 12 is accepted after the stop, so the refusal came
    // from the running state.
    EXPECT_EQ(0u, ovra_hwTmr_setItem(t, 6, 1));
    EXPECT_EQ(0u, ovra_hwTmr_deinit(t));
}

}  // namespace
