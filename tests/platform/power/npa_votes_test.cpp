/*
 * Checks the bookkeeping of the host power layer: requests on an NPA resource, sleep votes by
 * name, and the halt hook. The counts live outside the tests, so each test starts with
 * power_reset_for_test. NPA clients are created, issue a request, complete it and are destroyed,
 * with the counters read between these steps.
 */
#include <gtest/gtest.h>

#include "platform/power/power.h"

namespace {

constexpr const char *kLatency = "/core/cpu/latency";

TEST(PowerVotes, NpaRequestLastsFromIssueToComplete) {
    power_reset_for_test();
    EXPECT_EQ(nullptr, npa_create_sync_client(kLatency, "", NPA_CLIENT_REQUIRED));
    EXPECT_EQ(nullptr, npa_create_sync_client(nullptr, "FTPC_client", NPA_CLIENT_REQUIRED));
    npa_client_handle a = npa_create_sync_client(kLatency, "FTPC_client", NPA_CLIENT_REQUIRED);
    npa_client_handle b = npa_create_sync_client(kLatency, "other", NPA_CLIENT_REQUIRED);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2, power_npa_client_count(kLatency));
    EXPECT_EQ(0, power_npa_active_requests(kLatency));
    npa_issue_scalar_request(a, 1);
    npa_issue_scalar_request(b, 3);
    EXPECT_EQ(2, power_npa_active_requests(kLatency));
    // With requests of 1 and 3 active the state is the larger one, not the sum of 4; completing
    // the 3 lets it fall to 1.
    EXPECT_EQ(3u, power_npa_resource_state(kLatency));
    npa_complete_request(b);
    EXPECT_EQ(1u, power_npa_resource_state(kLatency));
    npa_destroy_client(b);
    npa_complete_request(a);
    EXPECT_EQ(0, power_npa_active_requests(kLatency));
    npa_destroy_client(a);
    EXPECT_EQ(0, power_npa_client_count(kLatency));
}

TEST(PowerVotes, SleepVotesCountEachNameOnce) {
    power_reset_for_test();
    EXPECT_EQ(1, power_sleep_vote_acquire("ftp"));
    // Repeating a name succeeds without adding a vote, so a single release drops "ftp" and a
    // second one returns 0.
    EXPECT_EQ(1, power_sleep_vote_acquire("ftp"));
    EXPECT_EQ(1, power_sleep_vote_acquire("uart"));
    EXPECT_EQ(0, power_sleep_vote_acquire(nullptr));
    EXPECT_EQ(2, power_sleep_votes_active());
    EXPECT_EQ(1, power_sleep_vote_release("ftp"));
    EXPECT_EQ(0, power_sleep_vote_release("ftp"));
    EXPECT_EQ(1, power_sleep_votes_active());
}

int _halts = 0;
void _halt() {
    _halts++;
}

TEST(PowerVotes, HaltCallsTheHostHook) {
    power_reset_for_test();
    power_set_host_hooks(nullptr, _halt);
    power_halt();
    EXPECT_EQ(1, _halts);
    EXPECT_EQ(1, power_halt_requests());
}

}  // namespace
