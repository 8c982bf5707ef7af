// Applications reach the NTP client through family 32 of the request
// manager: the handle is the caller's own, the answer arrives as an
// indication on its support task, and a stopped application's context goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "../../net/net_test_support.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/sntp_peer.h"
#include "ntp_test_support.h"
#include "ovra/ovra_ntp.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rm.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;

namespace {

// Stands for one application. Messages come in on another task through Deliver, so `seen` is
// guarded by the mutex and wait() sleeps on the condition variable.
struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ovra_ntp_rm_msg> seen;
    // The manager gets the address of this context, which in turn points back at the App, so the
    // object must stay in place until its client is released.
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        // Kind, family and size are all checked before the body is cast; other records are ignored
        // and still return 0.
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_NTP ||
            rec->size != sizeof(ovra_ntp_rm_msg))
            return 0;
        std::lock_guard g(app->m);
        app->seen.push_back(*static_cast<const ovra_ntp_rm_msg *>(rec->body));
        app->cv.notify_all();
        return 0;
    }
    bool wait(size_t n, std::chrono::milliseconds t = 20s) {
        std::unique_lock lk(m);
        // The condition is tested before sleeping, so a message that arrived before the call is
        // not missed.
        return cv.wait_for(lk, t, [&] { return seen.size() >= n; });
    }
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    // Two results come back: the return value says whether the manager accepted the request, and
    // resp.result holds what the NTP call itself returned.
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_NTP, sub, params, resp);
    }
};

uintptr_t P(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}
// Only the address matters: it is handed in at init and must come back unchanged in the message.
// Nothing in this test calls it.
void AppCallback(OVRA_NTP_HANDLE, int32_t, uint32_t, void *, void *) {}

TEST(NtpRm, QueryThroughFamily32AnswersTheApplication) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    SntpPeer peer;
    // 0x40000000 is a quarter of 2^32, so 250000 microseconds are expected.
    peer.time(ntp_test::fixed_unix() + SntpPeer::kUnixToNtp, 0x40000000u);
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents ev;
    ASSERT_EQ(ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &ev), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    ASSERT_TRUE(ev.wait(OVRA_PDP_EV_ACTIVE, 1));

    App app, other;
    ASSERT_TRUE(app.register_client());
    ASSERT_TRUE(other.register_client());
    ovra_rm_response resp{};
    int user = 0;
    ASSERT_EQ(app.call(OVRA_NTP_SUB_INIT, {P((void *)AppCallback), P(&user)}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    uintptr_t id = resp.out[0];
    ASSERT_NE(id, 0u);
    // One context: another application's init is refused, and its calls
    // cannot name this handle.
    ASSERT_EQ(other.call(OVRA_NTP_SUB_INIT, {P((void *)AppCallback), 0}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 0);
    // The manager itself turns this down, because the handle belongs to the other application. An
    // unknown sub-function gives a different status, even with a valid handle.
    EXPECT_EQ(other.call(OVRA_NTP_SUB_QUERY, {id}, resp), OVRA_RM_INVALID);
    EXPECT_EQ(app.call(9, {id}, resp), OVRA_RM_UNKNOWN);

    uint16_t port = peer.port();
    uint32_t timeout = 2;
    char version[16] = {};
    ASSERT_EQ(app.call(OVRA_NTP_SUB_SET_CID, {id, 1}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    // Values travel as plain words: a string's address for the server, and the addresses of local
    // variables for port and time-out.
    for (auto [opt, value] : {std::pair{OVRA_NTP_OPT_SERVER, P("127.0.0.1")},
                              {OVRA_NTP_OPT_PORT, P(&port)},
                              {OVRA_NTP_OPT_TIMEOUT, P(&timeout)}}) {
        ASSERT_EQ(app.call(OVRA_NTP_SUB_SETOPT, {id, uintptr_t(opt), value}, resp), OVRA_RM_OK);
        EXPECT_EQ(resp.result, 1);
    }
    ASSERT_EQ(app.call(OVRA_NTP_SUB_VERSION, {id, P(version), sizeof version}, resp), OVRA_RM_OK);
    EXPECT_STREQ(version, "NTP.00.9");
    ASSERT_EQ(app.call(OVRA_NTP_SUB_QUERY, {id}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    ASSERT_TRUE(app.wait(1));
    ovra_ntp_rm_msg m = app.seen[0];
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.seconds, ntp_test::fixed_unix());
    EXPECT_EQ(m.microseconds, 250000u);
    EXPECT_EQ(m.app_id, id);
    // The message carries the callback and user pointer given at init, so the receiving side has
    // what it needs to make the call.
    EXPECT_EQ(m.callback, (void *)AppCallback);
    EXPECT_EQ(m.user_context, &user);

    // The application stops: its context is released, so another can start.
    ovra_rm_client_release(app.client);
    // The same call was refused earlier. It succeeds now although the first application never
    // released its handle, so releasing the client did that.
    ASSERT_EQ(other.call(OVRA_NTP_SUB_INIT, {P((void *)AppCallback), 0}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    // The handle is copied into the parameter list before the call overwrites `resp`.
    ASSERT_EQ(other.call(OVRA_NTP_SUB_DEINIT, {resp.out[0]}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    // Both clients are released while their App objects still exist, since the registrations point
    // into them.
    ovra_rm_client_release(other.client);
    ovra_pdp_deinit(pdp);
}

}  // namespace
