// Exchange records: an answer lands in the record of the command that asked,
// a command that gave up never has its memory written after it freed it,
// and the next command gets its own answer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lwm2m/commands/atlwm2m_utils.h"

namespace {

constexpr int kGetStat = 8, kEnable = 0, kDisable = 1, kNewInst = 11;

class Exchange : public ::testing::Test {
   protected:
    void TearDown() override { EXPECT_EQ(atlwm2m_exchange_open_count(), 0u); }
};

TEST_F(Exchange, AnAnswerBeforeTheWaitCounts) {
    auto *x = atlwm2m_exchange_begin(4, {kGetStat});
    ASSERT_NE(x, nullptr);
    const uint8_t answer[4] = {0, 2, 1, 0};
    EXPECT_EQ(atlwm2m_exchange_answer(kGetStat, answer, sizeof answer), 1);
    ASSERT_EQ(atlwm2m_exchange_wait(x, 5000), 1);
    EXPECT_EQ(memcmp(atlwm2m_exchange_slot(x), answer, 4), 0);
    atlwm2m_exchange_end(x);
}

TEST_F(Exchange, ALateAnswerFreesTheAbandonedRecordAndTheNextCommandGetsItsOwn) {
    auto *first = atlwm2m_exchange_begin(12, {kGetStat});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(atlwm2m_exchange_lend(first, 64), nullptr);
    EXPECT_EQ(atlwm2m_exchange_wait(first, 20), 0);  // the agent is slow: the command gives up
    EXPECT_EQ(atlwm2m_exchange_open_count(), 1u) << "the slot stays for the late answer";

    auto *next = atlwm2m_exchange_begin(12, {kGetStat});
    EXPECT_NE(atlwm2m_exchange_seq(next), atlwm2m_exchange_seq(first));
    uint8_t late[12] = {1}, own[12] = {0, 7};
    EXPECT_EQ(atlwm2m_exchange_answer(kGetStat, late, sizeof late), 1);  // first's, into its own record
    EXPECT_EQ(atlwm2m_exchange_open_count(), 1u);
    EXPECT_EQ(atlwm2m_exchange_answer(kGetStat, own, sizeof own), 1);
    ASSERT_EQ(atlwm2m_exchange_wait(next, 5000), 1);
    EXPECT_EQ(atlwm2m_exchange_slot(next)[1], 7);
    atlwm2m_exchange_end(next);
}

TEST_F(Exchange, ARecordTakesOnlyItsCommandsAnswersAndAShortOneFails) {
    auto *newinst = atlwm2m_exchange_begin(1, {kNewInst});
    const uint8_t broadcast[2] = {0, 3};  // a disable answer to every handle
    EXPECT_EQ(atlwm2m_exchange_answer(kDisable, broadcast, sizeof broadcast), 0);
    const uint8_t failed = 4;
    EXPECT_EQ(atlwm2m_exchange_answer(kNewInst, &failed, 1), 1);
    ASSERT_EQ(atlwm2m_exchange_wait(newinst, 5000), 1);
    EXPECT_EQ(atlwm2m_exchange_slot(newinst)[0], 4);
    atlwm2m_exchange_end(newinst);

    auto *stat = atlwm2m_exchange_begin(12, {kGetStat});
    const uint8_t shortened[2] = {0, 2};
    EXPECT_EQ(atlwm2m_exchange_answer(kGetStat, shortened, sizeof shortened), 1);
    EXPECT_EQ(atlwm2m_exchange_wait(stat, 5000), -1);
    atlwm2m_exchange_end(stat);

    auto *failing = atlwm2m_exchange_begin(12, {kGetStat});
    atlwm2m_exchange_fail();
    EXPECT_EQ(atlwm2m_exchange_wait(failing, 5000), -1);
    atlwm2m_exchange_end(failing);
}

TEST_F(Exchange, TwoInstancesWaitingAtOnceEachGetTheirAnswer) {
    std::vector<int> results(2, -9);
    std::vector<uint8_t> firsts(2);
    std::atomic<int> started{0};
    auto run = [&](int i, int event) {
        auto *x = atlwm2m_exchange_begin(2, {event});
        started++;
        results[i] = atlwm2m_exchange_wait(x, 10000);
        firsts[i] = atlwm2m_exchange_slot(x)[1];
        atlwm2m_exchange_end(x);
    };
    std::thread a(run, 0, kEnable), b(run, 1, kNewInst);
    while (started < 2) std::this_thread::yield();
    const uint8_t to_b[2] = {0, 0xB}, to_a[2] = {0, 0xA};
    EXPECT_EQ(atlwm2m_exchange_answer(kNewInst, to_b, 2), 1);
    EXPECT_EQ(atlwm2m_exchange_answer(kEnable, to_a, 2), 1);
    a.join();
    b.join();
    EXPECT_EQ(results, (std::vector<int>{1, 1}));
    EXPECT_EQ(firsts, (std::vector<uint8_t>{0xA, 0xB}));
}

}  // namespace
