// Applications reach PDP contexts, sockets and raw IP through the request
// manager: handles are the caller's own, events arrive in the application's
// support task, and what the application leaves open goes when it stops.
#include <gtest/gtest.h>

#include "net/rm/net_rm_dispatchers.h"

#include <cerrno>
#include <cstring>
#include <variant>

#include "../net_test_support.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_ipraw.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_socket.h"
#include "platform/net/net.h"
#include "runtime/rm/rm_internal.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;

namespace {

struct Indication {
    uint16_t family;
    uint32_t msg_id;
    std::variant<ovra_pdp_rm_msg, ovra_ipraw_rm_msg> body;
    ovra_os_task task;
};

// One application: its client, its reply context and what reached it.
struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Indication> seen;
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        if (rec->kind != OVRA_RM_REPLY_INDICATION) return 0;
        Indication in{rec->family, rec->msg_id, {}, ovra_os_taskCurrent()};
        if (rec->family == OVRA_RM_FAM_PDP && rec->size == sizeof(ovra_pdp_rm_msg))
            in.body = *static_cast<const ovra_pdp_rm_msg *>(rec->body);
        else if (rec->family == OVRA_RM_FAM_IPRAW && rec->size == sizeof(ovra_ipraw_rm_msg))
            in.body = *static_cast<const ovra_ipraw_rm_msg *>(rec->body);
        else
            return 0;
        std::lock_guard g(app->m);
        app->seen.push_back(in);
        app->cv.notify_all();
        return 0;
    }
    template <class Pred>
    bool wait_for(Pred pred, Indication *out = nullptr, std::chrono::milliseconds t = 8s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] {
            for (auto &i : seen)
                if (pred(i)) {
                    if (out) *out = i;
                    return true;
                }
            return false;
        });
    }
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    // A call as the application library makes it.
    uint32_t call(uint16_t family, uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, family, sub, params, resp);
    }
    void stop() {
        if (client && ovra_rm_client_valid(client)) ovra_rm_client_release(client);
    }
};

template <class T>
uintptr_t P(T *p) {
    return reinterpret_cast<uintptr_t>(p);
}
uintptr_t P(const char *p) {
    return reinterpret_cast<uintptr_t>(p);
}

void AppPdpCallback(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}
void AppRawCallback(OVRA_IPRAW_HANDLE, uint32_t, uint16_t, void *) {}

class NetRm : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        open_sockets = net_open_sockets();
        ASSERT_TRUE(app.register_client());
    }
    void TearDown() override {
        app.stop();
        other.stop();
        EXPECT_EQ(net_open_sockets(), open_sockets) << "descriptor leaked";
    }
    // PDP handle of the application with cid 1 up; the new id.
    uintptr_t pdp_up(App &a) {
        ovra_rm_response resp{};
        EXPECT_EQ(a.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_INIT, {P(AppPdpCallback), 0x77}, resp), 0u);
        EXPECT_EQ(resp.result, 1);
        uintptr_t id = resp.out[0];
        EXPECT_EQ(
            a.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_ACTIVATE, {id, 1, P("internet"), 0, 0, OVRA_PDP_IPV4}, resp),
            0u);
        EXPECT_EQ(resp.result, 1);
        EXPECT_TRUE(a.wait_for([&](const Indication &i) {
            auto *m = std::get_if<ovra_pdp_rm_msg>(&i.body);
            return m && m->app_id == id && m->event == OVRA_PDP_EV_ACTIVE;
        }));
        return id;
    }

    FirmwareBench fw;
    App app, other;
    int open_sockets = 0;
};

TEST_F(NetRm, PdpEventsReachTheApplicationInItsTaskUntilDeinit) {
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_INIT, {P(AppPdpCallback), 0x77}, resp), 0u);
    ASSERT_EQ(resp.result, 1);
    uintptr_t id = resp.out[0];
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_PDP), 1);

    ASSERT_EQ(
        app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_ACTIVATE, {id, 1, P("internet"), 0, 0, OVRA_PDP_IPV4}, resp),
        0u);
    ASSERT_EQ(resp.result, 1);
    Indication up{};
    ASSERT_TRUE(app.wait_for([](const Indication &i) { return i.family == OVRA_RM_FAM_PDP; }, &up));
    auto &m = std::get<ovra_pdp_rm_msg>(up.body);
    EXPECT_EQ(up.msg_id, uint32_t(OVRA_PDP_EV_ACTIVE));
    EXPECT_EQ(m.size, sizeof(ovra_pdp_rm_msg));
    EXPECT_EQ(m.event, OVRA_PDP_EV_ACTIVE);
    EXPECT_EQ(m.cid, 1);
    EXPECT_EQ(m.app_id, id);
    EXPECT_EQ(m.callback, reinterpret_cast<void *>(AppPdpCallback));
    EXPECT_EQ(m.user_context, reinterpret_cast<void *>(0x77));
    EXPECT_EQ(up.task, rm_client_support_task(app.client));

    uint8_t status = 0;
    ASSERT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_STATUS_GET, {id, 1, P(&status)}, resp), 0u);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_DEACTIVATE, {id, 1}, resp), 0u);
    EXPECT_TRUE(app.wait_for([&](const Indication &i) {
        auto *d = std::get_if<ovra_pdp_rm_msg>(&i.body);
        return d && d->event == OVRA_PDP_EV_DEACTIVATED && d->cid == 1 && d->app_id == id;
    }));

    ASSERT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_DEINIT, {id}, resp), 0u);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_PDP), 0);
    EXPECT_EQ(app.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_STATUS_GET, {id, 1, P(&status)}, resp),
              uint32_t(OVRA_RM_INVALID));
}

// Another application's handles and sockets are refused like unknown ids;
// sub ids past each family's table answer 2.
TEST_F(NetRm, ForeignHandlesAndUnknownSubIdsAreRefused) {
    ASSERT_TRUE(other.register_client());
    ovra_rm_response resp{};
    ASSERT_EQ(other.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_INIT, {0, 0}, resp), 0u);
    uintptr_t pdp = resp.out[0];
    ASSERT_EQ(
        other.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SOCKET, {OVRA_AF_INET, OVRA_SOCK_DGRAM, 0}, resp), 0u);
    ASSERT_GT(resp.result, 0);
    uintptr_t sock = resp.out[0];
    ASSERT_EQ(other.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_INIT, {0, 0}, resp), 0u);
    uintptr_t raw = resp.out[0];
    ASSERT_NE(raw, 0u);

    ovra_fd_set set{};
    ovra_socket_bsd_fd_set(int32_t(sock), &set);
    ovra_timeval tv{0, 0};
    uint8_t b = 0;
    struct Case {
        uint16_t family, sub;
        std::vector<uintptr_t> params;
        uint32_t status;
    };
    const Case cases[] = {
        {OVRA_RM_FAM_PDP, OVRA_PDP_SUB_DEINIT, {pdp}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_PDP, OVRA_PDP_SUB_STATUS_GET, {pdp, 1, P(&b)}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_PDP, OVRA_PDP_SUB_RESERVED_17, {pdp}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_PDP, OVRA_PDP_SUB_COUNT, {pdp}, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_PDP, 0xFFFF, {}, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_CLOSE, {sock}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SEND, {sock, P("x"), 1, 0}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SELECT, {1, P(&set), 0, 0, P(&tv)}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_COUNT, {sock}, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_DEINIT, {raw}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_READ, {raw, P(&b), 1}, OVRA_RM_INVALID},
        {OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_COUNT, {raw}, OVRA_RM_UNKNOWN},
    };
    for (auto &c : cases) {
        EXPECT_EQ(app.call(c.family, c.sub, c.params, resp), c.status)
            << "family " << c.family << " sub " << c.sub;
        EXPECT_EQ(resp.status, c.status) << "family " << c.family << " sub " << c.sub;
    }
    // The owner still has all three.
    EXPECT_EQ(other.call(OVRA_RM_FAM_PDP, OVRA_PDP_SUB_RESERVED_18, {pdp}, resp), 0u);
    EXPECT_EQ(resp.result, 0);
    EXPECT_EQ(ovra_rm_client_handle_count(other.client, OVRA_RM_FAM_SOCKET), 1);
    EXPECT_EQ(ovra_rm_client_handle_count(other.client, OVRA_RM_FAM_IPRAW), 1);

    // Release functions on what no application holds.
    EXPECT_EQ(ovra_pdp_rm_release(nullptr, nullptr), uint32_t(OVRA_RM_INVALID));
    EXPECT_EQ(ovra_socket_rm_release(nullptr, nullptr), uint32_t(OVRA_RM_INVALID));
    EXPECT_EQ(ovra_ipraw_rm_release(nullptr, nullptr), uint32_t(OVRA_RM_INVALID));
    int stale = net_socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    ASSERT_GT(stale, 0);
    net_close(stale);
    EXPECT_EQ(ovra_socket_rm_release(reinterpret_cast<void *>(intptr_t(stale)), nullptr),
              uint32_t(OVRA_RM_FAILED));
}

// A listener and a connection of the application, both bound to cid 1, talk
// to peers of the test; when the application stops both are reset and closed.
TEST_F(NetRm, SocketsOfAnApplicationCarryDataAndCloseWhenItStops) {
    pdp_up(app);
    ovra_rm_response resp{};
    auto sock = [&] {
        EXPECT_EQ(
            app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SOCKET, {OVRA_AF_INET, OVRA_SOCK_STREAM, 0}, resp),
            0u);
        EXPECT_GT(resp.result, 0);
        uintptr_t id = resp.out[0];
        EXPECT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SET_CID, {id, 1}, resp), 0u);
        EXPECT_EQ(resp.result, 0);
        return id;
    };

    // The application connects to the test's listener.
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in la{};
    la.sin_family = AF_INET;
    la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lst, reinterpret_cast<sockaddr *>(&la), sizeof la), 0);
    ASSERT_EQ(listen(lst, 1), 0);
    socklen_t ll = sizeof la;
    getsockname(lst, reinterpret_cast<sockaddr *>(&la), &ll);
    uintptr_t c = sock();
    ovra_sockaddr_in to{};
    to.sin_family = OVRA_AF_INET;
    to.sin_port = la.sin_port;
    memcpy(to.sin_addr, &la.sin_addr, 4);
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_CONNECT, {c, P(&to), sizeof to}, resp), 0u);
    ASSERT_EQ(resp.result, 0);
    int peer1 = accept(lst, nullptr, nullptr);
    ASSERT_GE(peer1, 0);

    // The test connects to the application's listener.
    uintptr_t l = sock();
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_LISTEN, {l, 2}, resp), 0u);
    ASSERT_EQ(resp.result, 0);
    ovra_sockaddr_in mine{};
    int32_t mlen = sizeof mine;
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_GET_SOCK_NAME, {l, P(&mine), P(&mlen)}, resp), 0u);
    int peer2 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ma{};
    ma.sin_family = AF_INET;
    ma.sin_port = mine.sin_port;
    memcpy(&ma.sin_addr, mine.sin_addr, 4);
    ASSERT_EQ(connect(peer2, reinterpret_cast<sockaddr *>(&ma), sizeof ma), 0);
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_ACCEPT, {l, 0, 0}, resp), 0u);
    ASSERT_GT(resp.result, 0);
    uintptr_t a = resp.out[0];
    ASSERT_NE(a, 0u);
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_SOCKET), 3);

    // Data both ways; select reports the readable one by its application id.
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SEND, {c, P("ping"), 4, 0}, resp), 0u);
    ASSERT_EQ(resp.result, 4);
    char buf[16] = {};
    ASSERT_EQ(recv(peer1, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "ping");
    ASSERT_EQ(send(peer2, "pong", 4, 0), 4);
    ovra_fd_set rd{};
    ovra_socket_bsd_fd_set(int32_t(c), &rd);
    ovra_socket_bsd_fd_set(int32_t(a), &rd);
    ovra_timeval tv{5, 0};
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SELECT, {2, P(&rd), 0, 0, P(&tv)}, resp), 0u);
    ASSERT_EQ(resp.result, 1);
    EXPECT_TRUE(ovra_socket_bsd_fd_isset(int32_t(a), &rd));
    EXPECT_FALSE(ovra_socket_bsd_fd_isset(int32_t(c), &rd));
    memset(buf, 0, sizeof buf);
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_RECV, {a, P(buf), sizeof buf, 0}, resp), 0u);
    ASSERT_EQ(resp.result, 4);
    EXPECT_STREQ(buf, "pong");

    // The application stops without closing anything: reset, not a lingering close.
    app.stop();
    timeval rt{5, 0};
    for (int p : {peer1, peer2}) {
        setsockopt(p, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
        errno = 0;
        EXPECT_EQ(recv(p, buf, sizeof buf, 0), -1);
        EXPECT_EQ(errno, ECONNRESET);
        close(p);
    }
    close(lst);
}

TEST_F(NetRm, ClosedSocketLeavesTheClient) {
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_SOCKET, {OVRA_AF_INET, OVRA_SOCK_DGRAM, 0}, resp),
              0u);
    uintptr_t id = resp.out[0];
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_CLOSE, {id}, resp), 0u);
    EXPECT_EQ(resp.result, 0);
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_SOCKET), 0);
    EXPECT_EQ(app.call(OVRA_RM_FAM_SOCKET, OVRA_SOCKET_SUB_CLOSE, {id}, resp), uint32_t(OVRA_RM_INVALID));
}

uint16_t Csum(const uint8_t *p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s += uint32_t(p[i] << 8 | p[i + 1]);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return uint16_t(~s);
}

// An ICMP echo written through the family comes back: the waiting bytes are
// announced to the application in its task, the reply read through the family.
TEST_F(NetRm, RawIpEventIsRelayedToTheApplication) {
    pdp_up(app);
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_INIT, {P(AppRawCallback), 0x99}, resp), 0u);
    ASSERT_EQ(resp.result, 1);
    uintptr_t id = resp.out[0];
    ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_PARAM_SET, {id, 0, 1000, 1}, resp), 0u);
    ASSERT_EQ(resp.result, 1);

    uint8_t pkt[28] = {0x45, 0, 0, 28, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    uint8_t *icmp = pkt + 20;
    icmp[0] = 8;
    icmp[4] = 0xBE;
    icmp[5] = 0xEF;
    icmp[7] = 1;
    uint16_t c = Csum(icmp, 8);
    icmp[2] = uint8_t(c >> 8);
    icmp[3] = uint8_t(c);
    c = Csum(pkt, 20);
    pkt[10] = uint8_t(c >> 8);
    pkt[11] = uint8_t(c);
    ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_WRITE, {id, P(pkt), sizeof pkt}, resp), 0u);
    ASSERT_EQ(resp.result, int(sizeof pkt));

    Indication ev{};
    ASSERT_TRUE(app.wait_for([](const Indication &i) { return i.family == OVRA_RM_FAM_IPRAW; }, &ev));
    auto &m = std::get<ovra_ipraw_rm_msg>(ev.body);
    EXPECT_EQ(ev.msg_id, uint32_t(OVRA_IPRAW_EV_DATA));
    EXPECT_EQ(m.size, sizeof(ovra_ipraw_rm_msg));
    EXPECT_EQ(m.event, OVRA_IPRAW_EV_DATA);
    EXPECT_GE(m.data_size, 28);
    EXPECT_EQ(m.app_id, id);
    EXPECT_EQ(m.callback, reinterpret_cast<void *>(AppRawCallback));
    EXPECT_EQ(m.user_context, reinterpret_cast<void *>(0x99));
    EXPECT_EQ(ev.task, rm_client_support_task(app.client));

    bool reply = false;
    for (int i = 0; i < 4 && !reply; ++i) {
        uint8_t in[256];
        ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_READ, {id, P(in), sizeof in}, resp), 0u);
        if (resp.result < 28) break;
        size_t ihl = size_t(in[0] & 0xF) * 4;
        reply = in[ihl] == 0 && in[ihl + 4] == 0xBE && in[ihl + 5] == 0xEF;
    }
    EXPECT_TRUE(reply);
    // Left open: the stop releases the handle and its raw socket (TearDown counts).
}

// An event queued for a handle that is gone by the time it runs is dropped.
TEST_F(NetRm, RelayForAReleasedHandlePostsNothing) {
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_INIT, {P(AppRawCallback), 0}, resp), 0u);
    void *h = ovra_rm_client_find_handle(app.client, OVRA_RM_FAM_IPRAW, resp.out[0]);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(app.call(OVRA_RM_FAM_IPRAW, OVRA_IPRAW_SUB_DEINIT, {resp.out[0]}, resp), 0u);
    ASSERT_EQ(resp.result, 1);
    ovra_ipraw_rm_event_cb(static_cast<ovra_ipraw_handle_s *>(h), OVRA_IPRAW_EV_DATA, 10, app.client);
    EXPECT_FALSE(
        app.wait_for([](const Indication &i) { return i.family == OVRA_RM_FAM_IPRAW; }, nullptr, 300ms));
}

}  // namespace
