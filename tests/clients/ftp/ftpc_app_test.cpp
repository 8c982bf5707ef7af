// ABOR from a second task during a download, and the client as customer
// applications reach it: family 36 of the request manager, events as
// indications on the application's support task, release at stop.
#include <thread>

#include "ftpc_test_support.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_ssl.h"
#include "bench/rm_client.h"

using namespace ftpc_test;

namespace {

class Abort : public Ftpc {};

TEST_F(Abort, AbortFromAnotherTaskEndsTheDownload) {
    // 64 MiB, written as 64 blocks of 1 MiB, so that the transfer is still running when the abort
    // arrives.
    constexpr size_t kSize = 64u << 20;
    {
        std::ofstream f(dir.file("home/big.bin"), std::ios::binary);
        std::string block = pattern(1 << 20);
        for (size_t i = 0; i < kSize / block.size(); i++) f << block;
    }
    ftp_peers::PyFtpd srv("127.0.0.1", home);
    ASSERT_TRUE(srv.ready());
    auto *h = connect(srv.address());
    ASSERT_EQ(ovra_ftpc_login(h, "user", "secret"), 1);
    auto x = file("big.bin", kSize);
    // 99 stays in place if no data event comes, and then the check for 1 below fails.
    std::atomic<int32_t> abort_result{99};
    // ovra_ftpc_get holds this thread until the download ends, so the thread that aborts has to
    // exist before it. It waits for the first data event, which makes sure that the abort meets an
    // open transfer.
    std::thread aborter([&] {
        if (ev.wait(OVRA_FTPC_EV_DATA_RECEIVED)) abort_result = ovra_ftpc_abort(h);
    });
    ovra_ftpc_get(h, &x, "big.bin", 'I');
    // The join comes before the result is read and before the handle is used for further commands.
    aborter.join();
    EXPECT_EQ(abort_result, 1);
    EXPECT_EQ(x.u.file.expected, 0u);  // cleared: no resumption
    EXPECT_EQ(ev.kinds().back(), uint32_t(OVRA_FTPC_EV_DOWNLOAD_END));
    // The events carry running totals, so a last value below the file's size shows that the
    // transfer was cut and did not simply finish.
    EXPECT_LT(ev.values(OVRA_FTPC_EV_DATA_RECEIVED).back(), kSize);
    EXPECT_EQ(h->control->data, nullptr);
    // The control channel is still in step.
    char pwd[16];
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_STREQ(pwd, "/");
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
}

// ---- family 36 ----

struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ovra_ftpc_rm_msg> seen;
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;
    std::string data;

    // Records of another kind, family or size are ignored. The size is checked before the body is
    // read as a message. The payload is copied into `data` at once, because the message kept in
    // `seen` holds only the pointer to it.
    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_FTPC ||
            rec->size != sizeof(ovra_ftpc_rm_msg))
            return 0;
        auto m = *static_cast<const ovra_ftpc_rm_msg *>(rec->body);
        std::lock_guard g(app->m);
        if (m.event == OVRA_FTPC_EV_DATA_RECEIVED && m.data)
            app->data.append(static_cast<char *>(m.data), m.size);
        app->seen.push_back(m);
        app->cv.notify_all();
        return 0;
    }
    // Looks through all events so far, so one that came before the call counts as well. `seen` is
    // not emptied between calls: a second wait for the same event returns at once. False after 10
    // seconds without it.
    bool wait_event(uint32_t ev) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 10s, [&] {
            for (auto &s : seen)
                if (s.event == ev) return true;
            return false;
        });
    }
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    // Two results come back. The return value is the request manager's status, 0 when the call
    // reached its handler; resp.result is what the FTP client itself answered. A refused option
    // therefore gives status 0 with result 0, and the tests check both. register_client() has to
    // come first.
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp,
                  uint32_t family = OVRA_RM_FAM_FTPC) {
        return rm_test_call(client, &ctx, family, sub, params, resp);
    }
};

// Parameters travel as integers, so the object behind the pointer has to live at least until the
// call is over.
template <class T>
uintptr_t P(T *p) {
    return reinterpret_cast<uintptr_t>(p);
}

class Family36 : public Ftpc {};

TEST_F(Family36, AnApplicationsSessionAndItsEvents) {
    ftp_peers::PyFtpd srv("127.0.0.1", home);
    ASSERT_TRUE(srv.ready());
    dir.put("home/notes.txt", "note");
    App app;
    ASSERT_TRUE(app.register_client());
    ovra_rm_response r{};
    // 0x55 is the application's own value; it comes back as user_data in the events.
    ASSERT_EQ(app.call(OVRA_FTPC_SUB_INIT, {0x55}, r), 0u);
    ASSERT_EQ(r.result, 1);
    // The id names the session in every later call and appears as app_id in its events.
    uintptr_t id = r.out[0];
    // Creating the session through the request manager places the CPU latency vote, and releasing
    // the client at the end of the test has to take it back.
    EXPECT_EQ(power_npa_active_requests(kLatency), 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONF, {id, OVRA_FTPC_OPT_TIMEOUT, 20000}, r), 0u);
    EXPECT_EQ(r.result, 1);
    // 9999 lies just below the smallest accepted time-out of 10000 ms.
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONF, {id, OVRA_FTPC_OPT_TIMEOUT, 9999}, r), 0u);
    EXPECT_EQ(r.result, 0);
    // Without the SSL API's conversion option 2 is refused.
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONF, {id, OVRA_FTPC_OPT_SSL, 1, 2}, r), 0u);
    EXPECT_EQ(r.result, 0);
    std::string address = srv.address();
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONNECT, {id, P(address.c_str())}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_LOGIN, {id, P("user"), P("secret")}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_LAST_RESPONSE, {id}, r), 0u);
    auto *text = reinterpret_cast<const char *>(r.out[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).substr(0, 3), "230");
    // The reported length includes the terminating zero.
    EXPECT_EQ(r.out[1], strlen(text) + 1);
    std::vector<uint8_t> buf(256);
    auto x = buffer(buf);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_GET, {id, P(&x), P("notes.txt"), 'I'}, r), 0u);
    EXPECT_EQ(r.result, 1);
    // Indications arrive on another task, so the last one may still be on its way when GET
    // returns.
    ASSERT_TRUE(app.wait_event(OVRA_FTPC_EV_DOWNLOAD_END));
    {
        std::lock_guard g(app.m);
        EXPECT_EQ(app.data, "note");
        // Nothing before the download raised an event, so the first one seen must be its start.
        EXPECT_EQ(app.seen.front().event, uint32_t(OVRA_FTPC_EV_DOWNLOAD_START));
        EXPECT_EQ(app.seen.front().app_id, id);
        EXPECT_EQ(app.seen.front().user_data, reinterpret_cast<void *>(0x55));
    }
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_DEINIT, {id}, r), 0u);
    EXPECT_EQ(r.result, 0);  // quit first
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_QUIT, {id, 0}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_DEINIT, {id}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_PWD, {id, P(buf.data()), 16}, r), OVRA_RM_INVALID);  // gone
    EXPECT_EQ(app.call(99, {id}, r), OVRA_RM_UNKNOWN);

    // What an application leaves open goes when it stops.
    ASSERT_EQ(app.call(OVRA_FTPC_SUB_INIT, {0}, r), 0u);
    id = r.out[0];
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONNECT, {id, P(address.c_str())}, r), 0u);
    EXPECT_EQ(r.result, 1);
    // This session is still connected and was never quit. Releasing the client has to close it,
    // which shows in the latency vote falling back to 0.
    ovra_rm_client_release(app.client);
    EXPECT_EQ(power_npa_active_requests(kLatency), 0);
}

TEST_F(Family36, FtpsOnTheApplicationsSslHandlesTakesThemOver) {
    ASSERT_TRUE(ftp_peers::make_cert(dir));
    ftp_peers::PyFtpd srv("127.0.0.1", home, dir.file("both.pem"));
    ASSERT_TRUE(srv.ready());
    dir.put("home/notes.txt", "protected note");
    App app;
    ASSERT_TRUE(app.register_client());
    ovra_rm_response r{};
    // The application's SSL context and configuration (family 6).
    ASSERT_EQ(app.call(OVRA_SSL_SUB_CREATE_CTXT, {}, r, OVRA_RM_FAM_SSL), 0u);
    uintptr_t ctx_id = r.out[0];
    static const uint8_t ids[] = {49, 50, 51, 36, 37, 40, 41, 8, 10};
    OVRA_SSL_CONFIG_PARAMS params{OVRA_SSL_TLS_1_2, 0, ids, uint8_t(sizeof ids)};
    // Starts at 1 so that the 0 checked below can only come from the call.
    int32_t err = 1;
    ASSERT_EQ(app.call(OVRA_SSL_SUB_CREATE_CONFIG, {P(&params), P(&err)}, r, OVRA_RM_FAM_SSL), 0u);
    uintptr_t cfg_id = r.out[0];
    ASSERT_EQ(err, 0);
    ASSERT_NE(ctx_id, 0u);
    ASSERT_NE(cfg_id, 0u);

    ASSERT_EQ(app.call(OVRA_FTPC_SUB_INIT, {0x66}, r), 0u);
    uintptr_t id = r.out[0];
    // The option takes the configuration first and the context second. Swapped ids are refused
    // without using them up: the same two are accepted in the right order just below.
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONF, {id, OVRA_FTPC_OPT_SSL, ctx_id, cfg_id}, r), 0u);
    EXPECT_EQ(r.result, 0) << "ids of the wrong kinds";
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONF, {id, OVRA_FTPC_OPT_SSL, cfg_id, ctx_id}, r), 0u);
    EXPECT_EQ(r.result, 1);
    std::string address = srv.address();
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_CONNECT, {id, P(address.c_str())}, r), 0u);
    EXPECT_EQ(r.result, 1);
    // The order matters: AUTH TLS protects the control connection, PBSZ and PROT extend that to
    // the data connections, and only then do the name and password go out.
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_AUTH_TLS, {id}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_PBSZ_PROT, {id}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_LOGIN, {id, P("user"), P("secret")}, r), 0u);
    EXPECT_EQ(r.result, 1);
    std::vector<uint8_t> buf(256);
    auto x = buffer(buf);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_GET, {id, P(&x), P("notes.txt"), 'I'}, r), 0u);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(app.wait_event(OVRA_FTPC_EV_DOWNLOAD_END));
    {
        std::lock_guard g(app.m);
        EXPECT_EQ(app.data, "protected note");
    }
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_QUIT, {id, 0}, r), 0u);
    EXPECT_EQ(r.result, 1);
    // The client deleted both at quit: the application's deletes are refused.
    EXPECT_EQ(app.call(OVRA_SSL_SUB_DELETE_CONFIG, {cfg_id}, r, OVRA_RM_FAM_SSL), uint32_t(OVRA_RM_INVALID));
    EXPECT_EQ(app.call(OVRA_SSL_SUB_DELETE_CTXT, {ctx_id}, r, OVRA_RM_FAM_SSL), uint32_t(OVRA_RM_INVALID));
    // With no SSL handles left on the client's account, the release at the end has nothing of
    // theirs to delete a second time.
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_SSL), 0);
    EXPECT_EQ(app.call(OVRA_FTPC_SUB_DEINIT, {id}, r), 0u);
    ovra_rm_client_release(app.client);
}

}  // namespace
