// APN retry and fallback as a state table on a fake interval clock, the
// settings file of a state and the MCC/MNC list against the simulated
// modem's network.
#include "lwm2m/agent/conn/apn_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"

namespace {

// Walks the APN retry state through primary tries, fallback tries and back-off, first by calling
// the update step directly, then through the PDP layer against the simulated modem. Time for the
// retry rules comes from one global that the tests advance by hand, so limits are hit to the
// millisecond without waiting. The fixture learns which network the modem reports and frees a
// retry state that a test leaves behind. The modem test also moves kernel time, a separate clock.
// The last test replaces the retry state by a connectivity object with scripted answers.
uint64_t fake_now = 0;
int fake_clock(uint64_t *out) {
    *out = fake_now;
    return 0;
}

class ApnRetry : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        uint32_t mcc = 0, mnc = 0;
        ASSERT_EQ(zavel_lwm2m_utils_get_operator_mcc(&mcc), 0);
        ASSERT_EQ(zavel_lwm2m_utils_get_operator_mnc(&mnc), 0);
        here_ = std::to_string(mcc) + ":" + std::to_string(mnc);
        fake_now = 1000000;
        zavel_lwm2m_utils_att_conn_ext_set_clock(fake_clock);
    }
    void TearDown() override {
        zavel_lwm2m_utils_att_conn_ext_set_clock(nullptr);
        if (state_ != nullptr) zavel_lwm2m_utils_att_conn_ext_deinit(state_);
    }
    // A state of agent 0 for cid 1 from a settings file ("" for none).
    void make_state(const std::string &settings) {
        // The 0_1 in the name is agent 0 and cid 1, as given to init. An empty text writes
        // nothing, so a file from an earlier call would stay in place.
        if (!settings.empty()) fw_.put_file("lwm2m/ZVL/config/att_conn_ext_config_0_1", settings);
        ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_init(&state_, 0, 0, 1), 0);
    }
    FirmwareBench fw_;
    std::string here_;
    zavel_lwm2m_att_conn_ext_state *state_ = nullptr;
};

struct Call {
    uint64_t at;  // ms after the start
    int want_try, want_cid, want_state;
};

TEST_F(ApnRetry, RetriesThenFallbackThenBackOffThenPrimary) {
    // The own network comes second in the list, so the match must look past the first entry;
    // without a match the fallback would not be used.
    make_state("MCCMNClist = 1:1," + here_ + "\nfallbackAPNcid = 3\nfallbackAPNretries = 2\n");
    // Two primary tries 10 s apart, two on the fallback, 60 s of back-off.
    const Call calls[] = {
        {0, 1, 1, 0},
        {5000, 0, 1, 0},  // within the interval
        {10000, 1, 1, 0},
        {20000, 1, 3, 1},  // primary used up: the fallback at once
        {25000, 0, 3, 1},
        {30000, 1, 3, 1},
        {40000, 0, 1, 2},  // fallback used up: back-off
        // The back-off counts from the last fallback try.
        {89999, 0, 1, 2},
        {90000, 0, 1, 0},  // back-off over, no try yet
        {90001, 1, 1, 0},
    };
    uint64_t start = fake_now;
    for (const auto &c : calls) {
        fake_now = start + c.at;
        uint8_t cid = 0, try_now = 9;
        // Limits passed here: 2 primary tries, 10 s between tries, 60 s of back-off. The back-off
        // starts at the fallback's last try, at 30000, so 30000 + 60000 = 90000 ends it. That call
        // only puts the state back to primary; the next one, at 90001, makes the try.
        ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 2, 10, 60, &cid, &try_now), 0) << c.at;
        EXPECT_EQ(try_now, c.want_try) << c.at;
        EXPECT_EQ(cid, c.want_cid) << c.at;
        EXPECT_EQ(state_->state, c.want_state) << c.at;
    }
    // The context came up: back to the primary.
    ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_reset_state(state_), 0);
    EXPECT_EQ(state_->state, LWM2M_APN_STATE_PRIMARY);
    EXPECT_EQ(state_->retry_counter, 0u);
}

TEST_F(ApnRetry, WithoutAFallbackThePrimaryIsRetriedForever) {
    // Four ways to have no usable fallback: no file, a matching list without a cid, and a cid with
    // a list that excludes the network (NONE, then 9:9). The empty text has to come first, because
    // make_state would otherwise load the file of an earlier round.
    for (const char *settings : {"", "MCCMNClist = ALL\n", "MCCMNClist = NONE\nfallbackAPNcid = 2\n",
                                 "MCCMNClist = 9:9\nfallbackAPNcid = 2\n"}) {
        SCOPED_TRACE(settings);
        make_state(settings);
        for (int i = 0; i < 5; ++i) {
            // Interval 0 still means 2 s between tries, so this is the smallest step that lets
            // each round try. Five tries against a limit of 1 show that the limit does not count
            // without a fallback.
            fake_now += 2000;
            uint8_t cid = 0, try_now = 0;
            ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 1, 0, 0, &cid, &try_now), 0);
            EXPECT_EQ(try_now, 1);
            EXPECT_EQ(cid, 1);
            EXPECT_EQ(state_->state, LWM2M_APN_STATE_PRIMARY);
        }
        zavel_lwm2m_utils_att_conn_ext_deinit(state_);
        state_ = nullptr;
    }
}

TEST_F(ApnRetry, TriesAreAtLeastTwoSecondsApartAndRetriesZeroFallsBackAtOnce) {
    make_state("MCCMNClist = ALL\nfallbackAPNcid = 4\nfallbackAPNretries = 5\n");
    uint8_t cid = 0, try_now = 0;
    // Primary retries 0: straight to the fallback.
    ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 0, 0, 0, &cid, &try_now), 0);
    EXPECT_EQ(try_now, 1);
    EXPECT_EQ(cid, 4);
    // The fallback was tried at the old time: 1999 ms later is too early, and one more millisecond
    // makes exactly 2000.
    fake_now += 1999;
    ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 0, 0, 0, &cid, &try_now), 0);
    EXPECT_EQ(try_now, 0);
    fake_now += 1;
    ASSERT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 0, 0, 0, &cid, &try_now), 0);
    EXPECT_EQ(try_now, 1);
    // Bad arguments.
    EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, -1, 0, 0, &cid, &try_now), -2);
    EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_update(nullptr, 0, 0, 0, 0, 0, &cid, &try_now), -2);
    // States run from 0 to 2. One outside them gives -1, unlike the -2 for bad arguments.
    state_->state = 3;
    EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_update(state_, 0, 0, 0, 0, 0, &cid, &try_now), -1);
}

TEST_F(ApnRetry, SettingsLinesAndNetworkLists) {
    make_state("# settings\n; more\n\nMCCMNClist = NONE\n");
    struct Line {
        std::string text;
        int want_res, want_cid;
    };
    const Line lines[] = {
        {"fallbackAPNcid = 6", 0, 6},    {"fallbackAPNcid = 0", 0, 0},   {"fallbackAPNcid = 7", -1, 0},
        {"fallbackAPNcid = 300", -1, 0}, {"fallbackAPNcid = -1", -1, 0}, {"fallbackAPNcid = 2x", -1, 0},
    };
    for (const auto &l : lines) {
        fw_.put_file("lwm2m/ZVL/config/att_conn_ext_config_0_1", l.text + "\n");
        state_->fallback_cid = 0;
        EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_load_config(state_, 0, 0, 1), l.want_res) << l.text;
        EXPECT_EQ(state_->fallback_cid, l.want_cid) << l.text;
    }
    // A broken list keeps the one before.
    fw_.put_file("lwm2m/ZVL/config/att_conn_ext_config_0_1",
                 "MCCMNClist = 310-410\nfallbackAPNretries = 3\n");
    // The load reports the bad list but still takes the retries line after it. NONE survives from
    // the first file, since the single-line files in between had no list and left it alone.
    EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_load_config(state_, 0, 0, 1), -1);
    EXPECT_STREQ(state_->mccmnc_list, "NONE");
    EXPECT_EQ(state_->fallback_retries, 3);
    // A state whose file fails to load is not made.
    zavel_lwm2m_att_conn_ext_state *other = nullptr;
    EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_init(&other, 0, 0, 1), -1);
    EXPECT_EQ(other, nullptr);

    // Expected answer for one list. A malformed list also writes match 0, so only the return value
    // tells it from a list without the network. The own network followed by a comma is refused as
    // a whole, although its first entry would match.
    struct Match {
        std::string list;
        int want_res, want_match;
    };
    const Match matches[] = {
        {"ALL", 0, 1},          {"NONE", 0, 0},     {here_, 0, 1},   {"310:410,311:480", 0, 0},
        {"9:9," + here_, 0, 1}, {"310-410", -1, 0}, {"310:", -1, 0}, {here_ + ",", -1, 0},
    };
    for (const auto &m : matches) {
        uint8_t match = 9;
        EXPECT_EQ(zavel_lwm2m_utils_att_conn_ext_match_network(m.list.c_str(), &match), m.want_res) << m.list;
        EXPECT_EQ(match, m.want_match) << m.list;
    }
}

void ctl(const std::string &line) {
    std::string reply;
    ASSERT_TRUE(modem_ctl_line(line, reply)) << line << ": " << reply;
}

// Kernel time moves on by ms (the PDP check activates a cid of its own again
// only after 90 s of it).
void pass_kernel_time(uint64_t ms) {
    uint64_t until = kernel_time_ms() + ms;
    // At a factor of 1000, 91000 ms pass in about 91 ms of real time; the factor goes back to 1
    // before the test goes on.
    kernel_set_time_scale(1000);
    while (kernel_time_ms() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kernel_set_time_scale(1);
}

TEST_F(ApnRetry, ModemRefusingThePrimaryGivesTheFallbackThenThePrimaryAfterTheBackOff) {
    ctl("pdp define 2 IP fallback.example 10.20.30.40");
    ctl("pdp refuse 1 on");
    ctl("pdp refuse 2 on");
    zavel_lwm2m_init_set_net_reg_status_quiet(1);
    run_as_agent0([&] {
        make_state("MCCMNClist = ALL\nfallbackAPNcid = 2\nfallbackAPNretries = 1\n");
        ASSERT_EQ(zavel_lwm2m_init_set_agent_apn_cid(0, 1), 0);
        ASSERT_EQ(zavel_lwm2m_utils_pdp_init(), 0);
        std::vector<int> tried;
        uint64_t fallback_at = 0, primary_again_at = 0;
        // Ends once cid 1 is up. The primary is due at 2 s and 4 s and the fallback at 6 s; after
        // 30 s of back-off the last try still falls within 40 rounds of 2 s.
        for (int round = 0; round < 40 && !modem_wds_ctl_active(1); ++round) {
            fake_now += 2000;
            uint8_t may = 9;
            ASSERT_EQ(zavel_lwm2m_utils_update_apn_retry(0, state_, 2, 0, 30, &may), 0);
            if (!may) continue;
            int cid = zavel_lwm2m_init_get_agent_apn_cid(0);
            tried.push_back(cid);
            if (cid == 2) fallback_at = fake_now;
            if (cid == 1 && fallback_at != 0) {
                // The network takes the primary again.
                primary_again_at = fake_now;
                ctl("pdp refuse 1 off");
                // Cid 1 was already activated in vain, and the PDP check holds a repeat back for
                // 90 s of kernel time. fake_now does not move with it, so the retry times stay as
                // they are.
                pass_kernel_time(91000);
            }
            zavel_lwm2m_utils_activate_cid(0, static_cast<uint8_t>(cid));
            if (cid == 1 && fallback_at != 0) {
                // The loop condition reads the modem's state, so without this wait another round
                // could run before the context is up.
                ASSERT_TRUE(wait_until([] { return zavel_lwm2m_utils_is_pdp_active(nullptr, 1) == 1; }));
            }
        }
        EXPECT_EQ(tried, (std::vector<int>{1, 1, 2, 1}));
        EXPECT_GE(primary_again_at - fallback_at, 30000u);
        // The context is up: the next check resets the state.
        uint8_t may = 0;
        ASSERT_EQ(zavel_lwm2m_utils_update_apn_retry(0, state_, 2, 0, 30, &may), 0);
        EXPECT_EQ(may, 1);
        EXPECT_EQ(state_->state, LWM2M_APN_STATE_PRIMARY);
        EXPECT_EQ(state_->retry_counter, 0u);
        zavel_lwm2m_utils_deactivate_cid(0, 1);
        zavel_lwm2m_utils_pdp_deinit();
        zavel_lwm2m_utils_att_conn_ext_deinit(state_);
        state_ = nullptr;
    });
}

// The loop's PDP check asks the carrier connectivity object: its choice is
// taken while the context is down and the module registered.
struct Select {
    int rc;
    uint8_t chosen, try_now;
};
Select s_select{};

TEST_F(ApnRetry, LoopCheckTakesTheObjectsChoice) {
    Lwm2mAgentObjects objects{};
    objects.apn_select = [](void *, uint8_t, uint8_t *chosen, uint8_t *try_now) {
        *chosen = s_select.chosen;
        *try_now = s_select.try_now;
        return s_select.rc;
    };
    zavel_lwm2m_agent_objects_install(&objects);
    // Keeps the context down, as the object's choice counts only then.
    ctl("pdp refuse 1 on");
    struct Case {
        // What the object answers, the registration it meets and what the check must make of both.
        // In the last three rows the chosen cid 2 is not taken: codes 11 and 3 still allow a try,
        // while a missing registration overrules even try_now 1.
        Select select;
        int net;  // "reg" of the simulated modem
        int result;
        uint8_t may, cid;
    } cases[] = {
        {{0, 2, 0}, 1, 0, 0, 2},   // the fallback, not now
        {{0, 1, 1}, 1, 0, 1, 1},   // the primary, now
        {{11, 2, 0}, 1, 0, 1, 1},  // no instance /10308/0: always try
        {{3, 2, 0}, 1, -1, 1, 1},  // a failed lookup
        {{0, 2, 1}, 0, 0, 0, 1},   // not registered: nothing tried
    };
    run_as_agent0([&] {
        ASSERT_EQ(zavel_lwm2m_utils_pdp_init(), 0);
        for (const Case &c : cases) {
            ctl("reg " + std::to_string(c.net));
            uint8_t registered = 9;
            // The new registration reaches the agent with a delay, so poll for it, 500 times 2 ms
            // at most.
            for (int k = 0;
                 k < 500 && (zavel_lwm2m_utils_is_registered(&registered) != 0 || registered != c.net); k++)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Back to 1 for each case, or the 2 stored by the first would pass on to the others.
            ASSERT_EQ(zavel_lwm2m_init_set_agent_apn_cid(0, 1), 0);
            s_select = c.select;
            uint8_t may = 9;
            EXPECT_EQ(zavel_lwm2m_utils_apn_retry_check(0, nullptr, &may), c.result) << c.select.rc;
            EXPECT_EQ(may, c.may) << c.select.rc;
            EXPECT_EQ(zavel_lwm2m_init_get_agent_apn_cid(0), c.cid) << c.select.rc;
        }
        zavel_lwm2m_utils_pdp_deinit();
    });
    // Taken out before `objects` leaves scope.
    zavel_lwm2m_agent_objects_install(nullptr);
}

}  // namespace
