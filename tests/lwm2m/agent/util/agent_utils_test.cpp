// The agent's small helpers: the closing numbers of a band list, bounded
// copies, block sizes, SHA-256 contexts, one-shot timers, the semaphore.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lwm2m/agent/util/agent_utils.h"

using namespace std::chrono_literals;

namespace {

// Checks small helpers at the edges of their ranges, with plain calls and a table for those
// without state. The SHA-256 context, the timer and the semaphore are handles that are created,
// used and given back in that order. Finishing a context frees it even when the call fails, so it
// must not be used afterwards. The timer's callback reports through an atomic counter, which the
// test polls with a limit of five seconds.
TEST(AgentUtils, SplitListTable) {
    struct Case {
        std::string text;
        int max;
        std::vector<uint64_t> values;
    };
    // The value of a group is the number right before its closing bracket: "(0-13),(1-3,20)" gives
    // 13 and 20. The longest text accepted has 255 characters, 249 blanks and the 6 of "(1)(2)".
    // 18446744073709551615 is the largest uint64_t.
    const Case cases[] = {
        {"(1)(2)", 8, {1, 2}},
        {"(0-13),(1-3,20)", 8, {13, 20}},
        {"12)", 8, {2}},  // a number at the segment's first character loses it
        {"(1)(2)(3)", 2, {1, 2}},
        {"no groups", 8, {}},
        {")", 8, {}},
        {"(18446744073709551615)", 8, {18446744073709551615ull}},
        {"(" + std::string(250, '1') + ")", 8, {}},  // 32 digits or more
        {std::string(250, ' ') + "(1)(2)", 8, {}},   // 256 characters: refused
        {std::string(249, ' ') + "(1)(2)", 8, {1, 2}},
    };
    for (const Case &c : cases) {
        uint64_t out[8] = {};
        int n = zavel_lwm2m_utils_split_list(c.text.c_str(), c.max, out);
        // The clamp turns a negative count into an empty range; without it the end would lie
        // before the start.
        EXPECT_EQ(std::vector<uint64_t>(out, out + (n > 0 ? n : 0)), c.values)
            << c.text.size() << ": " << c.text;
    }
    uint64_t out[1];
    EXPECT_EQ(zavel_lwm2m_utils_split_list(nullptr, 1, out), 0);
}

TEST(AgentUtils, CopyStringAndBlockSize) {
    char dst[4] = {'x', 'x', 'x', 'x'};
    // Length 0 writes the terminator and nothing else, so the second byte keeps its 'x'.
    EXPECT_EQ(zavel_lwm2m_utils_copy_string(dst, "abc", 0), 0);
    EXPECT_EQ(dst[0], '\0');
    EXPECT_EQ(dst[1], 'x');
    // The length does not count the terminator: 3 characters and the zero fill the 4 bytes of dst
    // exactly.
    EXPECT_EQ(zavel_lwm2m_utils_copy_string(dst, "abcdef", 3), 0);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(zavel_lwm2m_utils_copy_string(nullptr, "a", 1), -2);

    // The results are whole multiples of the second argument: 48 is 3 x 16 and 4096 is 4 x 1024.
    EXPECT_EQ(zavel_lwm2m_utils_block_size(1000, 16), 48u);
    EXPECT_EQ(zavel_lwm2m_utils_block_size(100, 16), 48u);  // at least three blocks
    EXPECT_EQ(zavel_lwm2m_utils_block_size(100000, 1024), 4096u);
    // The sum of 3 stands for a yes, 1, from each of the states 0, 6 and 7.
    EXPECT_EQ(zavel_lwm2m_utils_bootstrap_can_restart(0) + zavel_lwm2m_utils_bootstrap_can_restart(6) +
                  zavel_lwm2m_utils_bootstrap_can_restart(7),
              3);
    EXPECT_EQ(zavel_lwm2m_utils_bootstrap_can_restart(1), 0);
}

TEST(AgentUtils, Sha256ContextsGiveTheStandardDigest) {
    zavel_lwm2m_sha256 *s = zavel_lwm2m_utils_sha256_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zavel_lwm2m_utils_sha256_update(s, "a", 1), 0);
    // Feeding "a" and then "bc" must give the digest of "abc", so the cuts between updates do not
    // matter. The refused null update after it must not disturb the digest either.
    EXPECT_EQ(zavel_lwm2m_utils_sha256_update(s, "bc", 2), 0);
    EXPECT_EQ(zavel_lwm2m_utils_sha256_update(s, nullptr, 1), -1);
    char hex[65];
    // 64 hex digits and the terminator make 65, which is both the size needed and the value
    // returned.
    EXPECT_EQ(zavel_lwm2m_utils_sha256_finish(s, hex, sizeof hex), 65);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A wrong buffer size still frees the context (the sanitizer sees a leak otherwise).
    s = zavel_lwm2m_utils_sha256_create();
    char short_hex[64];
    EXPECT_EQ(zavel_lwm2m_utils_sha256_finish(s, short_hex, sizeof short_hex), -1);
    EXPECT_EQ(zavel_lwm2m_utils_sha256_finish(nullptr, hex, sizeof hex), -1);
}

TEST(AgentUtils, OneShotTimerFiresOnce) {
    // Static, so that the callback can reach it without capturing anything. It is set to 0 again
    // below because a repeated run in the same process would find the old count.
    static std::atomic<int> fired{0};
    fired = 0;
    ovra_os_tmr t = nullptr;
    ASSERT_EQ(zavel_lwm2m_utils_tmr_start(
                  &t, 20, [](ovra_os_tmr, void *) { fired++; }, nullptr),
              0);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (fired == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(fired, 1);
    // A timer that has fired keeps its handle and can be started again. The count going from 1 to
    // 2 shows one more shot; the handle lives until the delete.
    EXPECT_EQ(zavel_lwm2m_utils_tmr_restart(t), 0);
    until = std::chrono::steady_clock::now() + 5s;
    while (fired == 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(zavel_lwm2m_utils_tmr_delete(t), 0);
    EXPECT_EQ(zavel_lwm2m_utils_tmr_start(
                  nullptr, 20, [](ovra_os_tmr, void *) {}, nullptr),
              -1);
}

TEST(AgentUtils, ConcurrencySemaphoreIsMadeOnce) {
    ovra_os_sem sem = nullptr;
    EXPECT_EQ(zavel_lwm2m_utils_concurrency_sem_init(__FILE__, __LINE__, &sem, 1, "obsQueueSem"), 0);
    ASSERT_NE(sem, nullptr);
    ovra_os_sem first = sem;
    // A handle that is already set is left alone and the call still succeeds. A second semaphore
    // would overwrite the first handle and lose it.
    EXPECT_EQ(zavel_lwm2m_utils_concurrency_sem_init(__FILE__, __LINE__, &sem, 1, "obsQueueSem"), 0);
    EXPECT_EQ(sem, first);
    EXPECT_EQ(ovra_os_sem_get(sem, 0), OVRA_OS_SUCCESS);  // count 1
    // The single count was taken by the line above, so this get must fail; the put then gives the
    // count back before the semaphore goes.
    EXPECT_NE(ovra_os_sem_get(sem, 0), OVRA_OS_SUCCESS);
    ovra_os_sem_put(sem);
    ovra_os_sem_deinit(sem);
    ovra_os_sem other = nullptr;
    EXPECT_EQ(zavel_lwm2m_utils_concurrency_sem_init(__FILE__, __LINE__, &other, 1, "a_name_of_20_chars__"),
              -2);
    // An initial count of 0 is refused as an argument error, like the 20-character name.
    EXPECT_EQ(zavel_lwm2m_utils_concurrency_sem_init(__FILE__, __LINE__, &other, 0, "x"), -2);
}

}  // namespace
