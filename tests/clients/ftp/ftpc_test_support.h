/*
 * Boots a firmware bench for each FTP test, brings up a PDP context on cid 1 and checks at the end
 * that the count of open sockets is back where it was. Client events come in through a callback,
 * are stored under a mutex and wake a waiting test, which then compares kinds, totals or bytes.
 * Both sets of TLS hooks take their sessions from one shared wolfSSL context, which has to be
 * initialised before the first secured connection. They also bump shared counters, from which a
 * test reads how many handshakes and deletions took place.
 */
#pragma once

// Shared by the FTP client's tests: a booted firmware with cid 1 up for
// IPv4 and IPv6 (127.0.0.1 and ::1), a recorder of client events, and the
// two TLS back-ends the client can use, built here on wolfSSL: a table for
// the SSL API hooks and the six external hooks of the #FTP layer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "clients/ftp/ovra_ftpc_utility.h"
#include "e2e/peers/ftp_peers.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_pdp.h"
#include "platform/modem/modem_wds.h"
#include "platform/net/net.h"
#include "platform/power/power.h"
#include "security/ssl/ssl_library.h"

namespace ftpc_test {

using namespace std::chrono_literals;

constexpr const char *kLatency = "/core/cpu/latency";

struct Event {
    uint32_t event;
    uint16_t size;
    uint32_t value;  // the 32-bit total of the file engine's events 2 and 5
    std::string bytes;
};

// The callback appends under m and the readers copy out under the same mutex, so a test may look
// at the record while the client is still delivering.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> seen;

    static void cb(OVRA_FTPC_HANDLE, uint32_t ev, uint16_t size, void *data, void *user) {
        auto *self = static_cast<Events *>(user);
        Event e{ev, size, 0, {}};
        // The size decides how event 2 is read: four bytes are a total, any other size is file
        // data. Data that received() should return must therefore not come in a chunk of exactly
        // four bytes.
        if (data && size == 4 && (ev == 2 || ev == 5)) memcpy(&e.value, data, 4);
        if (data && ev == 2 && size != 4) e.bytes.assign(static_cast<char *>(data), size);
        std::lock_guard g(self->m);
        self->seen.push_back(e);
        self->cv.notify_all();
    }
    std::vector<uint32_t> kinds() {
        std::lock_guard g(m);
        std::vector<uint32_t> v;
        for (auto &e : seen) v.push_back(e.event);
        return v;
    }
    std::vector<uint32_t> values(uint32_t ev) {
        std::lock_guard g(m);
        std::vector<uint32_t> v;
        for (auto &e : seen)
            if (e.event == ev) v.push_back(e.value);
        return v;
    }
    std::string received() {
        std::lock_guard g(m);
        std::string s;
        for (auto &e : seen)
            if (e.event == 2) s += e.bytes;
        return s;
    }
    // Searches the whole record, so an event that came before the call satisfies it at once. Call
    // clear() first when an older one must not count. Returns false when the time runs out.
    bool wait(uint32_t ev, std::chrono::milliseconds t = 20s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] {
            for (auto &e : seen)
                if (e.event == ev) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard g(m);
        seen.clear();
    }
};

// ---- TLS back-ends on wolfSSL ----

struct Tls {
    // Null until init() has run, which is how a fixture decides whether to call it. It then serves
    // the rest of the process.
    WOLFSSL_CTX *ctx = nullptr;
    std::atomic<int> deleted_configs{0}, deleted_ctxts{0}, handshakes{0}, ext_configs{0};
    // Their addresses are what counts: the tests hand them over as opaque pointers and the delete
    // hooks never look behind them.
    int config_token = 0, ctxt_token = 0;  // what option 2 carries
    static Tls &get() {
        static Tls t;
        return t;
    }
    void init() {
        // The firmware's allocators first: what wolfSSL allocates now it frees
        // through them at exit.
        ovra_ssl_library_startup();
        wolfSSL_Init();
        ctx = wolfSSL_CTX_new(wolfSSLv23_client_method());
        // No CA is loaded here and the servers use a certificate made by the test, so a verifying
        // client would refuse the handshake.
        wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_NONE, nullptr);
    }
};

// The SSL API hooks (the wolfSSL back-end of the client).
inline void *api_secure_socket(void *, void *, int32_t socket, int32_t *error) {
    // A null session or a refused descriptor is reported as -1 through error, while the session
    // pointer is returned either way.
    WOLFSSL *ssl = wolfSSL_new(Tls::get().ctx);
    *error = ssl && wolfSSL_set_fd(ssl, socket) == WOLFSSL_SUCCESS ? 0 : -1;
    return ssl;
}
inline int32_t api_connect(void *conn) {
    ++Tls::get().handshakes;
    return wolfSSL_connect(static_cast<WOLFSSL *>(conn)) == WOLFSSL_SUCCESS ? 0 : -54;
}
inline int32_t api_read(void *conn, void *buf, int32_t len) {
    int r = wolfSSL_read(static_cast<WOLFSSL *>(conn), buf, len);
    if (r > 0) return r;
    // The result of the failed read must be passed on for wolfSSL to classify it. An orderly TLS
    // close becomes -18, any other failure -1.
    int e = wolfSSL_get_error(static_cast<WOLFSSL *>(conn), r);
    return e == WOLFSSL_ERROR_ZERO_RETURN ? -18 : -1;
}
inline int32_t api_write(void *conn, const void *buf, int32_t len) {
    int r = wolfSSL_write(static_cast<WOLFSSL *>(conn), buf, len);
    return r > 0 ? r : -1;
}
inline int32_t api_pending(int32_t, void *conn) {
    // Counts bytes wolfSSL has already decrypted and holds; waiting on the socket would not reveal
    // them.
    return wolfSSL_pending(static_cast<WOLFSSL *>(conn));
}
inline int32_t api_shutdown(void *conn) {
    auto *ssl = static_cast<WOLFSSL *>(conn);
    // The close notification needs a live session, so it goes out before the free. The socket
    // descriptor stays open and is the caller's to close.
    wolfSSL_shutdown(ssl);
    wolfSSL_free(ssl);
    return 0;
}
// Counts instead of freeing, because the tokens are members of Tls and not heap objects.
inline int32_t api_delete_config(void *) {
    ++Tls::get().deleted_configs;
    return 0;
}
inline int32_t api_delete_ctxt(void *) {
    ++Tls::get().deleted_ctxts;
    return 0;
}
// Filled by position, so the order must follow the members of ftpc_ssl_api; the last two hooks
// stay null.
inline const ftpc_ssl_api kApi{api_secure_socket, api_connect,       api_read,        api_write, api_pending,
                               api_shutdown,      api_delete_config, api_delete_ctxt, nullptr,   nullptr};

// The six external hooks: the handle begins with the parameter record.
struct ExtHandle {
    uint32_t params[5];
    WOLFSSL *ssl;
};
inline int ext_config(const uint32_t params[5], void **out) {
    // Owned by the client from here on; ext_shutdown deletes it together with its session.
    auto *h = new ExtHandle{};
    // Copied because the array is the caller's, a local variable in the tests.
    memcpy(h->params, params, sizeof h->params);
    h->ssl = wolfSSL_new(Tls::get().ctx);
    wolfSSL_set_fd(h->ssl, int(params[FTPC_EXT_SOCKET_WORD]));
    ++Tls::get().ext_configs;
    *out = h;
    return 1;
}
inline int ext_connect(void *h) {
    ++Tls::get().handshakes;
    // This hook set reports success as 1 and failure as 0, where api_connect gives 0 and -54.
    return wolfSSL_connect(static_cast<ExtHandle *>(h)->ssl) == WOLFSSL_SUCCESS ? 1 : 0;
}
inline int ext_write(void *h, const void *b, int32_t n) {
    int r = wolfSSL_write(static_cast<ExtHandle *>(h)->ssl, b, n);
    return r > 0 ? r : -1;
}
inline int ext_read(void *h, void *b, int32_t n) {
    auto *ssl = static_cast<ExtHandle *>(h)->ssl;
    int r = wolfSSL_read(ssl, b, n);
    if (r > 0) return r;
    // An orderly close is 0 here, not the -18 of api_read.
    return wolfSSL_get_error(ssl, r) == WOLFSSL_ERROR_ZERO_RETURN ? 0 : -1;
}
inline int ext_shutdown(void *h) {
    auto *e = static_cast<ExtHandle *>(h);
    wolfSSL_shutdown(e->ssl);
    wolfSSL_free(e->ssl);
    delete e;
    return 1;
}
inline int ext_pending(void *h) {
    return wolfSSL_pending(static_cast<ExtHandle *>(h)->ssl);
}

// ---- the fixture ----

class Ftpc : public ::testing::Test {
   protected:
    explicit Ftpc(FirmwareBench::Options o = {}) : fw(o) {}

    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(modem_wds_ctl_define(1, "IPV4V6", "internet"));
        ASSERT_EQ(ovra_pdp_init(&pdp, &Ftpc::pdp_cb, this), 1);
        ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4V6), 1);
        std::unique_lock lk(pm);
        // Activation completes through pdp_cb, so the return value above is not enough. The
        // predicate also covers an event that came before the wait began.
        ASSERT_TRUE(pcv.wait_for(lk, 10s, [&] { return active; }));
        lk.unlock();
        home = dir.file("home");
        mkdir(home.c_str(), 0755);
        // The baseline is taken once the context is up, so sockets open by then do not count as
        // leaked.
        sockets = net_open_sockets();
    }
    void TearDown() override {
        for (auto *h : {&h1, &h2}) {
            // Catches handles left by a test that stopped at a failed assertion.
            if (*h && ftpc_handle_valid(*h)) {
                if ((*h)->connected) ovra_ftpc_quit(*h, 1);
                ovra_ftpc_deinit(*h);
            }
        }
        ftpc_ssl_api_install(nullptr);
        EXPECT_EQ(net_open_sockets(), sockets) << "socket leaked";
        // The context goes down before the module does: the statistics task
        // of a live call would still be running while the process exits.
        if (pdp) {
            std::unique_lock lk(pm);
            // Reset before the request, so the wait below cannot be met by an older event. The
            // lock is released before the call because pdp_cb takes the same mutex.
            deactivated = false;
            lk.unlock();
            // Waits only when the request was accepted; otherwise there may be no event and the
            // teardown would sit out its ten seconds.
            if (ovra_pdp_deactivate(pdp, 1) == 1) {
                lk.lock();
                pcv.wait_for(lk, 10s, [&] { return deactivated; });
                lk.unlock();
            }
            ovra_pdp_deinit(pdp);
        }
    }
    static void pdp_cb(OVRA_PDP_HANDLE, uint32_t ev, uint8_t, void *user) {
        auto *self = static_cast<Ftpc *>(user);
        std::lock_guard g(self->pm);
        if (ev == OVRA_PDP_EV_ACTIVE) self->active = true;
        if (ev == OVRA_PDP_EV_DEACTIVATED) self->deactivated = true;
        self->pcv.notify_all();
    }
    // A new connected handle (h1 unless given).
    OVRA_FTPC_HANDLE connect(const std::string &address, uint32_t mode = OVRA_FTPC_MODE_PASV,
                             OVRA_FTPC_HANDLE *slot = nullptr) {
        auto *s = slot ? slot : &h1;
        EXPECT_EQ(ovra_ftpc_init(s, &Events::cb, &ev), 1);
        EXPECT_EQ(ovra_ftpc_conf(*s, 1, OVRA_FTPC_OPT_XFER_MODE, mode), 1);
        // A literal IPv6 address needs a PDP type that allows it.
        if (address[0] == '[') {
            EXPECT_EQ(ovra_ftpc_conf(*s, 1, OVRA_FTPC_OPT_PDP_TYPE, 2), 1);
        }
        // EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that returns a
        // value. After a failure the caller still gets the handle.
        EXPECT_EQ(ovra_ftpc_connect(*s, address.c_str()), 1) << address;
        return *s;
    }
    std::string last(OVRA_FTPC_HANDLE h) {
        const char *t = ovra_ftpc_last_response(h);
        return t ? t : "";
    }
    // A descriptor of a local file of the firmware's file system.
    OVRA_FTPC_XFER_T file(const char *path, uint32_t expected = 0) {
        OVRA_FTPC_XFER_T x{};
        x.type = OVRA_FTPC_XFER_FILE;
        // Keeps the pointer, so the path must outlive the descriptor.
        x.u.file.path = path;
        x.u.file.expected = expected;
        return x;
    }
    OVRA_FTPC_XFER_T buffer(std::vector<uint8_t> &b, uint32_t expected = 0) {
        OVRA_FTPC_XFER_T x{};
        x.type = OVRA_FTPC_XFER_BUFFER;
        // The descriptor borrows the vector's storage: do not resize or destroy it before the
        // transfer ends.
        x.u.buf.buffer = b.data();
        x.u.buf.size = uint32_t(b.size());
        x.u.buf.expected = expected;
        return x;
    }
    std::string fw_file(const std::string &p) {
        std::ifstream f(fw.host_path(p), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        // The i / 251 term shifts the sequence by one letter every 251 bytes, so lost or swapped
        // blocks show. Index 1 gives 7, 'h'; index 251 gives (1757 + 1) % 26 = 16, 'q', where the
        // plain sequence would have 'p'.
        for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 251) % 26);
        return s;
    }

    FirmwareBench fw;
    OVRA_PDP_HANDLE pdp = nullptr;
    std::mutex pm;
    std::condition_variable pcv;
    bool active = false;
    bool deactivated = false;
    ftp_peers::TempDir dir;
    std::string home;
    int sockets = 0;
    // Both h1 and h2 report here when opened through connect(), so their events mix in one record.
    Events ev;
    OVRA_FTPC_HANDLE h1 = nullptr, h2 = nullptr;
};

}  // namespace ftpc_test
