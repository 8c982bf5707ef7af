// The SSL API against openssl s_server on loopback, with sockets bound to
// cid 1: versions and downgrade, verification, client certificates, SNI,
// ALPN, static PSK, DTLS over the caller's callbacks with session resumption,
// time budgets and pending bytes; configuration and store arguments.
#include <gtest/gtest.h>

#include <mbedtls/sha256.h>

#include <cstring>
#include <fstream>

#include "../ssl_test_support.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"

using ssl_test::SServer;

namespace {

// The tests work through one set of handles, each null or -1 when nothing is open. A test that
// opens a second connection releases the first and resets the members itself, because TearDown
// frees whatever is still set.
class SslApi : public ::testing::Test {
   protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so the handles start out
    // as null and -1.
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(ctx.up());
    }
    // The connection goes first, while its socket is still open and its config and context still
    // exist; the socket is closed last.
    void TearDown() override {
        if (conn) ovra_ssl_shutdown(conn);
        if (cfg) ovra_ssl_delete_config(cfg);
        if (sctx) ovra_ssl_delete_ctxt(sctx);
        if (sock >= 0) ovra_socket_bsd_close(sock);
    }
    // Built on first use, since making the certificates runs a chain of openssl commands that
    // tests without certificates need not wait for.
    const ssl_test::Pki &pki() {
        if (!pki_) pki_ = std::make_unique<ssl_test::Pki>(fw.root());
        return *pki_;
    }
    std::vector<std::string> cert_args(const std::string &name = "server") {
        return {"-cert", pki().path(name + ".pem"), "-key", pki().path(name + ".key")};
    }
    // Replaces cfg without freeing the old one, and creates a context only when sctx is null.
    // Items are therefore selected after make and before open.
    void make(uint32_t version, uint8_t verify,
              std::vector<uint8_t> ids = {49, 50, 51, 36, 37, 40, 41, 8, 10}) {
        // Kept in a member so that the pointer given to the config stays valid after this returns,
        // up to the next make.
        ids_ = ids;
        // Starts at 1 so that reading 0 afterwards proves the call wrote it.
        int32_t err = 1;
        cfg = ovra_ssl_create_config({version, verify, ids_.data(), uint8_t(ids_.size())}, &err);
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(err, 0);
        if (!sctx) sctx = ovra_ssl_create_ctxt();
        ASSERT_NE(sctx, nullptr);
    }
    // Connects to the server: the handshake's result.
    int open(const SServer &srv) {
        // ASSERT macros need a void function, so failures here are only recorded with EXPECT and
        // the code runs on. The wait for the server's ACCEPT line lasts up to 20 seconds.
        EXPECT_TRUE(srv.ready());
        sock = ssl_test::tcp_to(srv.port());
        EXPECT_GE(sock, 0);
        int32_t err = 1;
        conn = ovra_ssl_secure_socket(cfg, sctx, sock, &err);
        EXPECT_EQ(err, 0);
        // Without a connection the error code stands in for the handshake result, and conn stays
        // null for the caller's cleanup.
        if (!conn) return err;
        return ovra_ssl_connect(conn);
    }
    // A line through an s_server -rev comes back reversed.
    void echo_reversed(const std::string &line) {
        // The server reverses the text but leaves the newline at the end: "psk\n" comes back as
        // "ksp\n".
        std::string out = line + "\n";
        ASSERT_EQ(ovra_ssl_write(conn, out.data(), int32_t(out.size())), int(out.size()));
        std::string got;
        char buf[512];
        // One read may return only part of the line, so pieces are collected until the newline
        // shows up.
        while (got.find('\n') == std::string::npos) {
            int n = ovra_ssl_read(conn, buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, size_t(n));
        }
        EXPECT_EQ(got, std::string(line.rbegin(), line.rend()) + "\n");
    }
    // The certificate bytes and their descriptor live in members, so the pointers passed to the
    // store outlast this call; the next call overwrites both. A failed ASSERT leaves only this
    // helper, not the test.
    void store_ca(const std::string &file, const std::string &name) {
        ca_bytes_ = pki().bytes(file);
        desc_ = {reinterpret_cast<const uint8_t *>(ca_bytes_.data()), uint32_t(ca_bytes_.size())};
        ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({&desc_}), name.c_str()), 0);
    }

    // Declared first and so destroyed last: ctx shuts down its PDP context in its destructor while
    // the bench still exists.
    FirmwareBench fw;
    ssl_test::Context ctx;
    std::unique_ptr<ssl_test::Pki> pki_;
    std::vector<uint8_t> ids_;
    std::string ca_bytes_;
    OVRA_SSL_CERT_DESC desc_{};
    sslConfigHndl cfg = nullptr;
    sslContextHndl sctx = nullptr;
    sslConnHndl conn = nullptr;
    // TearDown closes anything from 0 up, so -1 has to mark "no socket".
    int sock = -1;
};

TEST_F(SslApi, Tls13AndTls12CarryDataBothWays) {
    struct Case {
        uint32_t version;
        std::vector<std::string> server;
        const char *negotiated;
    };
    // The third case offers up to 1.3 to a server held to 1.2, so the handshake has to settle on
    // the lower version instead of failing.
    for (const Case &c :
         {Case{OVRA_SSL_TLS_1_3, {"-rev"}, "TLSv1.3"}, Case{OVRA_SSL_TLS_1_2, {"-rev"}, "TLSv1.2"},
          Case{OVRA_SSL_TLS_1_3, {"-rev", "-tls1_2"}, "TLSv1.2"}}) {
        SCOPED_TRACE(c.negotiated);
        auto args = cert_args();
        args.insert(args.end(), c.server.begin(), c.server.end());
        SServer srv(fw.root(), args);
        make(c.version, 0);
        ASSERT_EQ(open(srv), 0);
        echo_reversed("hello through the secure socket");
        EXPECT_EQ(ovra_ssl_shutdown(conn), 0);
        // Reset at once, or a failure later in the loop would make TearDown shut the same
        // connection down twice.
        conn = nullptr;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        // make keeps a context that is not null, so without this reset the next round would go on
        // with a deleted one.
        sctx = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
    }
}

TEST_F(SslApi, DowngradesToTls10UnlessTheMinimumRefusesIt) {
    auto args = cert_args();
    // Current OpenSSL refuses TLS 1.0 at its default security level; level 0 lets the server speak
    // it.
    args.insert(args.end(), {"-rev", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"});
    SServer srv(fw.root(), args);
    make(OVRA_SSL_TLS_1_3, 0, {49, 36, 22});
    ASSERT_EQ(open(srv), 0);
    echo_reversed("old server");
    ovra_ssl_shutdown(conn);
    conn = nullptr;
    ovra_socket_bsd_close(sock);
    ovra_ssl_delete_ctxt(sctx);
    sctx = nullptr;
    ovra_ssl_delete_config(cfg);
    cfg = nullptr;

    make(OVRA_SSL_TLS_1_3, 0, {49, 36, 22});
    // The server, the version and the cipher ids are the same as in the handshake above. Only the
    // minimum differs, so it alone accounts for the refusal.
    int32_t min = 2;
    ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_MIN_VERSION, &min), 0);
    EXPECT_NE(open(srv), 0);
}

TEST_F(SslApi, VerificationTakesTheRightCaInPemOrDerAndChecksTheDomain) {
    struct Case {
        const char *ca;
        const char *domain;  // nullptr: no domain check
        bool ok;
    };
    // The server shows the same certificate in each row: issued to server.test and signed by "ca".
    // A row fails either because otherca did not sign it or because wrong.test is not its name.
    const Case cases[] = {
        {"ca.pem", nullptr, true},       {"ca.der", nullptr, true},       {"otherca.pem", nullptr, false},
        {"ca.pem", "server.test", true}, {"ca.pem", "wrong.test", false},
    };
    SServer srv(fw.root(), cert_args());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ca) + " " + (c.domain ? c.domain : "-"));
        // Each round stores under a fresh name, ca0, ca1 and so on, and deletes it at the end.
        std::string name = "ca" + std::to_string(n++);
        store_ca(c.ca, name);
        make(OVRA_SSL_TLS_1_3, 1);
        // Selecting the item has to come before open, because the secure-socket call is what loads
        // it.
        ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CA, name.c_str()), 0);
        // Without a domain the certificate chain alone decides, which is how the first three rows
        // tell the CAs apart.
        if (c.domain) {
            ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, c.domain), 0);
        }
        int r = open(srv);
        if (c.ok) {
            EXPECT_EQ(r, 0);
        } else {
            // Negative and not merely non-zero: a refused certificate is reported as an error
            // code.
            EXPECT_LT(r, 0);
        }
        // A refused handshake still leaves a connection handle behind, and it has to be released
        // like a good one.
        if (conn) ovra_ssl_shutdown(conn);
        conn = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        sctx = nullptr;
        EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, name.c_str()), 0);
    }
}

// An IP-address host is found among the certificate's IP entries (or, with no
// alternative names at all, as its common name); a name host among its DNS
// entries.
TEST_F(SslApi, TheHostCheckMatchesAnAddressAgainstTheCertificatesIpEntries) {
    struct Case {
        const char *cn, *san, *host;
        bool ok;
    };
    const Case cases[] = {
        {"device.test", "IP:127.0.0.1", "127.0.0.1", true},
        {"device.test", "IP:127.0.0.1,DNS:localhost", "127.0.0.1", true},
        {"device.test", "IP:127.0.0.1,DNS:localhost", "localhost", true},
        {"device.test", "DNS:localhost,IP:10.0.0.9,IP:127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "", "127.0.0.1", true},
        {"127.0.0.1", "DNS:localhost", "127.0.0.1", false},
        {"device.test", "IP:127.0.0.2", "127.0.0.1", false},
        {"127.0.0.1", "IP:127.0.0.2", "127.0.0.1", false},
        {"device.test", "DNS:localhost", "127.0.0.1", false},
        {"device.test", "IP:::1", "127.0.0.1", false},
        {"device.test", "IP:127.0.0.1", "localhost", false},
    };
    // Stored once for the whole table; each round selects it into its own new context.
    store_ca("ca.pem", "ca");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cn) + " [" + c.san + "] for " + c.host);
        std::string leaf = "ip" + std::to_string(n++);
        // Signed by the same "ca" in each row, so the chain holds and only the host check can turn
        // the result.
        ASSERT_TRUE(pki().leaf(leaf, c.cn, c.san));
        SServer srv(fw.root(), cert_args(leaf));
        make(OVRA_SSL_TLS_1_3, 1);
        ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CA, "ca"), 0);
        ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, c.host), 0);
        int r = open(srv);
        if (c.ok)
            EXPECT_EQ(r, 0);
        else
            EXPECT_LT(r, 0);
        if (conn) ovra_ssl_shutdown(conn);
        conn = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        sctx = nullptr;
    }
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "ca"), 0);
}

// A peer that reads slowly fills the socket's send buffer: every write waits
// for room and all bytes arrive.
TEST_F(SslApi, WritesToASlowReaderWaitForRoomAndAllBytesArrive) {
    const uint16_t port = net_test::free_port();
    const std::string script = fw.root() + "/slow_reader.py", log = fw.root() + "/slow_reader.log";
    // The small receive buffer is set before listen so that the accepted connection inherits it.
    // Taking at most 8192 bytes per read with a 2 ms pause, the peer needs at least 512 reads,
    // over a second, for the 4 MiB sent below, so the sender runs ahead of it. It prints the count
    // and hash only once the stream has ended.
    std::ofstream(script) << R"(import hashlib, socket, ssl, sys, time
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2], sys.argv[3])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
srv.bind(("127.0.0.1", int(sys.argv[1])))
srv.listen(1)
print("READY", flush=True)
conn, _ = srv.accept()
tls = ctx.wrap_socket(conn, server_side=True)
h, total = hashlib.sha256(), 0
while True:
    try:
        b = tls.recv(8192)
    except (ssl.SSLEOFError, ConnectionResetError):
        break
    if not b:
        break
    h.update(b)
    total += len(b)
    time.sleep(0.002)
print("GOT", total, h.hexdigest(), flush=True)
)";
    // Ends and reaps the script however the test is left, a failed ASSERT included. The check on
    // pid matters because kill with -1 would signal every process the user may signal.
    struct Peer {
        pid_t pid;
        ~Peer() {
            if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
        }
    } peer{spawn_program(
        {"python3", script, std::to_string(port), pki().path("server.pem"), pki().path("server.key")},
        SpawnIo::to_file(log))};
    ASSERT_GT(peer.pid, 0);
    // Polls the script's output file every 20 ms, since the file is the only channel back from the
    // peer.
    auto wait_log = [&](const std::string &text, std::chrono::seconds t) {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            if (ssl_test::read_file(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(wait_log("READY", std::chrono::seconds(20)));
    make(OVRA_SSL_TLS_1_3, 0);
    // The socket is set up by hand because open takes an SServer and the peer here is a script.
    sock = ssl_test::tcp_to(port);
    ASSERT_GE(sock, 0);
    int32_t err = 1;
    conn = ovra_ssl_secure_socket(cfg, sctx, sock, &err);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(ovra_ssl_connect(conn), 0);

    // 4 << 20 is 4194304 bytes, far more than the peer's receive buffer takes in.
    std::string data(4u << 20, '\0');
    uint32_t x = 12345;
    // A fixed seed gives the same bytes on each run, and varied bytes make a lost, repeated or
    // swapped piece change the hash. Unsigned overflow wraps by definition; the top byte is used
    // because the low bits of such a generator repeat quickly.
    for (char &ch : data) ch = char((x = x * 1103515245 + 12345) >> 24);
    size_t sent = 0;
    while (sent < data.size()) {
        // Offers at most 16384 bytes, the largest plaintext of one TLS record. A write may accept
        // less, so the position moves by what it returned.
        int w =
            ovra_ssl_write(conn, data.data() + sent, int32_t(std::min<size_t>(16384, data.size() - sent)));
        // A full send buffer has to make the call wait; a zero or would-block result fails the
        // test here.
        ASSERT_GT(w, 0) << "after " << sent << " bytes";
        sent += size_t(w);
    }
    // Shutdown comes before the wait for the result, because the script leaves its read loop only
    // when the connection ends.
    EXPECT_EQ(ovra_ssl_shutdown(conn), 0);
    conn = nullptr;
    uint8_t digest[32];
    // The final 0 selects SHA-256; 1 would give SHA-224.
    mbedtls_sha256_ret(reinterpret_cast<const uint8_t *>(data.data()), data.size(), digest, 0);
    char hex[65];
    // Each call writes two digits and a terminator that the next one overwrites. The last starts
    // at 62 and puts its terminator at index 64, which is why hex has 65 bytes.
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // Count and hash are compared in one string, so both missing and altered bytes fail; the
    // script's output is then shown.
    EXPECT_TRUE(wait_log("GOT " + std::to_string(data.size()) + " " + hex, std::chrono::seconds(60)))
        << ssl_test::read_file(log);
}

// One item selected by two contexts is loaded into each of them.
TEST_F(SslApi, AStoreItemServesEveryContextThatSelectsIt) {
    SServer srv(fw.root(), cert_args());
    store_ca("ca.pem", "shared");
    // Deleting the first round's context must leave the store item usable: the second round
    // selects "shared" again without storing it anew.
    for (int i = 0; i < 2; i++) {
        make(OVRA_SSL_TLS_1_2, 1);
        ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CA, "shared"), 0);
        EXPECT_EQ(open(srv), 0) << "context " << i;
        ovra_ssl_shutdown(conn);
        conn = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        sctx = nullptr;
    }
    // A context that never selected it does not trust the server.
    make(OVRA_SSL_TLS_1_2, 1);
    // The item is still in the store at this point, so being stored is not enough to be trusted.
    EXPECT_LT(open(srv), 0);
}

TEST_F(SslApi, MutualAuthenticationNeedsTheClientCertificate) {
    auto args = cert_args();
    // Capital -Verify makes the client certificate mandatory, where -verify would only ask for it.
    // The server is held to 1.2 because in TLS 1.3 the client finishes its handshake before the
    // server has judged its certificate, so the refusal would not show in connect.
    args.insert(args.end(), {"-Verify", "1", "-CAfile", pki().path("ca.pem"), "-rev", "-tls1_2"});
    SServer srv(fw.root(), args);
    // Verification of the server is off in both halves, which leaves the client certificate as the
    // only thing that differs.
    make(OVRA_SSL_TLS_1_2, 0);
    EXPECT_LT(open(srv), 0) << "no client certificate";
    ovra_ssl_shutdown(conn);
    conn = nullptr;
    ovra_socket_bsd_close(sock);
    ovra_ssl_delete_ctxt(sctx);
    sctx = nullptr;
    ovra_ssl_delete_config(cfg);
    cfg = nullptr;

    std::string cert = pki().bytes("client.pem"), key = pki().bytes("client.key");
    OVRA_SSL_CERT_DATA d{};
    // Certificate and key form a single store item. The descriptor only points into the two
    // strings, which live until the test ends.
    d.u.client = {reinterpret_cast<const uint8_t *>(cert.data()), uint32_t(cert.size()),
                  reinterpret_cast<const uint8_t *>(key.data()), uint32_t(key.size())};
    ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CLIENT, d, "client"), 0);
    make(OVRA_SSL_TLS_1_2, 0);
    ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CLIENT, "client"), 0);
    ASSERT_EQ(open(srv), 0);
    echo_reversed("mutual");
}

TEST_F(SslApi, ServerNameChoosesTheCertificateWithAlpnOffered) {
    auto args = cert_args();
    // s_server shows the second certificate only when the client's SNI says other.test; otherwise
    // it shows the one for server.test.
    args.insert(args.end(), {"-servername", "other.test", "-cert2", pki().path("other.pem"), "-key2",
                             pki().path("other.key"), "-alpn", "h2"});
    SServer srv(fw.root(), args);
    store_ca("ca.pem", "ca");
    struct Case {
        const char *alpn;
        bool ok;
    };
    // The server lists only h2, yet the h3 round is expected to succeed too: finding no common
    // protocol must not end the handshake.
    for (const Case &c : {Case{"h2|4", true}, Case{"h3|2", true}}) {
        SCOPED_TRACE(c.alpn);
        make(OVRA_SSL_TLS_1_3, 1);
        ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CA, "ca"), 0);
        // Two separate options: this one is the name sent to the server, the next is the name its
        // certificate is checked against. The check can pass only if the first name really went
        // out, as the default certificate is for server.test.
        ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_SERVER_NAME, "other.test"), 0);
        ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, "other.test"), 0);
        ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_ALPN, c.alpn), 0);
        int r = open(srv);
        if (c.ok) {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_LT(r, 0);
        }
        ovra_ssl_shutdown(conn);
        conn = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        sctx = nullptr;
    }
}

TEST_F(SslApi, StaticPskItemsGiveIdentityAndKey) {
    struct Case {
        const char *item;
        const char *server_identity;
        bool ok;
    };
    // An item is "identity:key in hexadecimal". Without a colon the whole text is the key and the
    // identity is Client_identity, so the second row has the server expect that name. The third
    // row has a g among its digits; the store accepts it and the failure shows only in open.
    const Case cases[] = {
        {"device7:00112233445566778899aabbccddeeff", "device7", true},
        {"00112233445566778899aabbccddeeff", "Client_identity", true},
        {"device7:0011223344556677889gaabbccddeeff", "device7", false},  // not hexadecimal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        SServer srv(fw.root(), {"-nocert", "-psk", "00112233445566778899aabbccddeeff", "-psk_identity",
                                c.server_identity, "-tls1_2", "-cipher", "PSK-AES128-CBC-SHA", "-rev"});
        OVRA_SSL_CERT_DATA d{};
        // The length leaves out the terminating zero, so the item ends with the last digit of the
        // key.
        d.u.psk = {uint32_t(strlen(c.item)), reinterpret_cast<const uint8_t *>(c.item)};
        ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_PSK, d, "psk"), 0);
        make(OVRA_SSL_TLS_1_2, 0, {2});
        int r = open(srv);
        if (c.ok) {
            ASSERT_EQ(r, 0);
            echo_reversed("psk");
        } else {
            EXPECT_LT(r, 0);
        }
        ovra_ssl_shutdown(conn);
        conn = nullptr;
        ovra_socket_bsd_close(sock);
        sock = -1;
        ovra_ssl_delete_config(cfg);
        cfg = nullptr;
        ovra_ssl_delete_ctxt(sctx);
        sctx = nullptr;
        // The next round stores under the same name, and the store refuses a name already taken.
        ASSERT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_PSK, "psk"), 0);
    }
    // The first 16 digits are searched for because all the items share them, the one with the bad
    // digit included, so a logged key is found whichever row wrote it.
    EXPECT_EQ(fw.diag_log().find("0011223344556677"), std::string::npos) << "key in the log";
}

TEST_F(SslApi, SilentListenerEndsTheHandshakeAtTheBudget) {
    // Nothing ever accepts on this listener. The kernel completes the TCP connection from the
    // backlog, so the connect succeeds and the hello then gets no answer.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t len = sizeof a;
    // The bind used port 0, so the port the kernel chose has to be read back.
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    // Passing 0 replaces the helper's usual 10-second receive time-out, so that value cannot be
    // what ends the wait.
    sock = ssl_test::tcp_to(ntohs(a.sin_port), 0);
    ASSERT_GE(sock, 0);
    make(OVRA_SSL_TLS_1_3, 0);
    uint32_t budget = 2000;
    ASSERT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_TIMEOUT, &budget), 0);
    int32_t err = 1;
    conn = ovra_ssl_secure_socket(cfg, sctx, sock, &err);
    ASSERT_NE(conn, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_ssl_connect(conn), OVRA_SSL_EWOULDBLOCK);
    // The bound is 1500 against a budget of 2000 to allow for coarse timers, yet it still catches
    // a call that gives up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    close(l);
}

TEST_F(SslApi, PeerClosingMidHandshakeIsNoSuccess) {
    // The fork option keeps socat listening after a connection, so one made while waiting for the
    // port does not use up the listener.
    uint16_t port = net_test::free_port();
    // It answers the hello with bytes that are no TLS and closes.
    net_test::Peer peer({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                         "SYSTEM:echo garbage-not-tls"});
    ASSERT_TRUE(net_test::wait_tcp(port));
    sock = ssl_test::tcp_to(port);
    ASSERT_GE(sock, 0);
    make(OVRA_SSL_TLS_1_3, 0);
    int32_t err = 1;
    conn = ovra_ssl_secure_socket(cfg, sctx, sock, &err);
    ASSERT_NE(conn, nullptr);
    int r = ovra_ssl_connect(conn);
    // Whether the garbage or the close is noticed first is left open, so any negative code will
    // do.
    EXPECT_LT(r, 0);
}

// Typed before the client comes, the server's line goes out right after its
// handshake, next to its session tickets: the post-handshake read keeps it.
TEST_F(SslApi, DataTheServerSendsFirstWaitsAsPendingBytes) {
    SServer srv(fw.root(), cert_args());
    ASSERT_TRUE(srv.ready());
    srv.type("server speaks first\n");
    make(OVRA_SSL_TLS_1_3, 0);
    ASSERT_EQ(open(srv), 0);
    int pending = 0;
    // Up to 500 rounds with 10 ms pauses, about five seconds, because the line may arrive some
    // time after the handshake is done.
    for (int i = 0; i < 500 && pending <= 0; i++) {
        pending = ovra_ssl_get_pending_bytes(sock, conn);
        if (pending <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // "server speaks first\n" is 20 bytes with its newline.
    ASSERT_EQ(pending, 20);
    char buf[100] = {};
    // A partial read must leave the rest queued: 20 - 7 = 13, which the next count and the next
    // read both confirm.
    ASSERT_EQ(ovra_ssl_read(conn, buf, 7), 7);
    EXPECT_EQ(ovra_ssl_get_pending_bytes(sock, conn), 13);
    // There is room for 93 bytes, but the call returns the 13 at hand without waiting for more.
    // The zeroed buffer terminates the text for the comparison.
    ASSERT_EQ(ovra_ssl_read(conn, buf + 7, sizeof buf - 7), 13);
    EXPECT_STREQ(buf, "server speaks first\n");
}

// Each handshake waits for its own post-handshake records.
TEST_F(SslApi, HandshakesOnTwoTasksAtOnceBothComplete) {
    SServer a(fw.root(), cert_args()), b(fw.root(), cert_args());
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    static const uint8_t ids[] = {49, 50};
    // Each thread builds its own config, context, socket and connection and leaves the fixture's
    // handles alone. The outcome goes back through an int, which the test reads only after the
    // join, so no lock is needed.
    auto run = [&](const SServer &srv, int *result) {
        // Up to ten rounds per thread make the handshakes overlap often; the first non-zero result
        // ends the loop and is kept.
        for (int i = 0; i < 10 && *result == 0; i++) {
            int32_t err = 0;
            sslConfigHndl c = ovra_ssl_create_config({OVRA_SSL_TLS_1_3, 0, ids, 2}, &err);
            sslContextHndl x = ovra_ssl_create_ctxt();
            int s = ssl_test::tcp_to(srv.port());
            sslConnHndl k = ovra_ssl_secure_socket(c, x, s, &err);
            *result = k ? ovra_ssl_connect(k) : err;
            // k may be null here, which shutdown accepts and answers with 0.
            ovra_ssl_shutdown(k);
            ovra_socket_bsd_close(s);
            ovra_ssl_delete_config(c);
            ovra_ssl_delete_ctxt(x);
        }
    };
    int ra = 0, rb = 0;
    std::thread ta(run, std::cref(a), &ra), tb(run, std::cref(b), &rb);
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
}

TEST_F(SslApi, BrokenPemLeavesNoConnection) {
    SServer srv(fw.root(), cert_args());
    std::string pem = pki().bytes("ca.pem");
    // An asterisk is not a base64 character, so the body no longer decodes while the length and
    // the BEGIN and END lines stay intact.
    pem[pem.size() / 2] = '*';
    desc_ = {reinterpret_cast<const uint8_t *>(pem.data()), uint32_t(pem.size())};
    // The store takes the damaged text without complaint; the error surfaces only when the
    // connection is created.
    ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({&desc_}), "broken"), 0);
    make(OVRA_SSL_TLS_1_3, 1);
    ASSERT_EQ(ovra_ssl_cert_load(sctx, OVRA_SSL_CERT_CA, "broken"), 0) << "loaded when the context is made";
    ASSERT_TRUE(srv.ready());
    // The steps of open are written out because that helper expects a connection without an error.
    sock = ssl_test::tcp_to(srv.port());
    int32_t err = 0;
    EXPECT_EQ(ovra_ssl_secure_socket(cfg, sctx, sock, &err), nullptr);
    EXPECT_LT(err, 0);
    EXPECT_TRUE(fw.wait_for_log("Load CA Error", std::chrono::seconds(5)));
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "broken"), 0);
}

// ---- DTLS over the caller's own UDP socket ----

struct Udp {
    int s = -1;
    ovra_sockaddr_in peer{};
    // A static function, as the API takes a plain pointer; the Udp object comes back through ctx.
    // The 16 is the length of the IPv4 socket address.
    static int send(sslConnHndl, char *buf, int size, void *ctx) {
        auto *u = static_cast<Udp *>(ctx);
        return ovra_socket_bsd_send_to(u->s, buf, size, 0, reinterpret_cast<ovra_sockaddr *>(&u->peer), 16);
    }
    static int recv(sslConnHndl, char *buf, int size, void *ctx) {
        auto *u = static_cast<Udp *>(ctx);
        // Must not block: the handshake loop below does its own waiting and resending between
        // calls.
        int n = ovra_socket_bsd_recv(u->s, buf, size, OVRA_MSG_DONTWAIT);
        // An empty socket, an empty datagram and an error all come back as -2.
        return n > 0 ? n : -2;
    }
};

TEST_F(SslApi, DtlsPskSessionResumesFromExportedInformation) {
    SServer srv(fw.root(),
                {"-dtls1_2", "-nocert", "-psk", "000102030405060708090a0b0c0d0e0f", "-psk_identity", "lwm2m",
                 "-cipher", "PSK-AES128-CCM8"},
                true);
    ASSERT_TRUE(srv.ready());
    const char *item = "lwm2m:000102030405060708090a0b0c0d0e0f";
    OVRA_SSL_CERT_DATA d{};
    d.u.psk = {uint32_t(strlen(item)), reinterpret_cast<const uint8_t *>(item)};
    ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_PSK, d, "dtls"), 0);
    make(OVRA_SSL_DTLS_1_2, 0, {54});
    Udp udp;
    udp.s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_DGRAM, 0);
    ASSERT_GE(udp.s, 0);
    ovra_socket_set_cid(udp.s, 1);
    udp.peer = ssl_test::loop4(srv.port());

    // Callbacks and their contexts belong to one connection, so the resumed one needs them set
    // again before it connects. Both connections share udp, which has to outlive them.
    auto handshake = [&](sslConnHndl c) {
        uint32_t keep = 1;
        EXPECT_EQ(
            ovra_ssl_dtls_set_conn_param(c, OVRA_SSL_DTLS_READ_CB, reinterpret_cast<void *>(&Udp::recv)), 0);
        EXPECT_EQ(ovra_ssl_dtls_set_conn_param(c, OVRA_SSL_DTLS_READ_CTX, &udp), 0);
        EXPECT_EQ(
            ovra_ssl_dtls_set_conn_param(c, OVRA_SSL_DTLS_SEND_CB, reinterpret_cast<void *>(&Udp::send)), 0);
        EXPECT_EQ(ovra_ssl_dtls_set_conn_param(c, OVRA_SSL_DTLS_SEND_CTX, &udp), 0);
        EXPECT_EQ(ovra_ssl_dtls_set_conn_param(c, OVRA_SSL_DTLS_KEEP_KEYS, &keep), 0);
        int r = OVRA_SSL_EWOULDBLOCK;
        // At most 1000 rounds with 10 ms pauses, about ten seconds. Starting from would-block gets
        // the loop going.
        for (int i = 0; i < 1000 && r == OVRA_SSL_EWOULDBLOCK; i++) {
            r = ovra_ssl_connect(c);
            if (r == OVRA_SSL_EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Datagrams can be lost, so about once a second, at i = 99, 199 and so on, the last
            // flight is sent again.
            if (i % 100 == 99) ovra_ssl_dtls_resend_flight(c);
        }
        return r;
    };
    int32_t err = 1;
    sslConnHndl c = ovra_ssl_dtls_create_conn(cfg, sctx, &err);
    ASSERT_NE(c, nullptr);
    // 99 is a marker: reading 0 afterwards shows that the state was really written.
    uint32_t state = 99;
    EXPECT_EQ(ovra_ssl_dtls_get_info(c, OVRA_SSL_DTLS_INFO_STATE, &state), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(ovra_ssl_dtls_get_info(c, 3, &state), -1);
    ASSERT_EQ(handshake(c), 0);
    EXPECT_EQ(ovra_ssl_write(c, "ping", 4), 4);
    OVRA_SSL_DTLS_SESSION_INFO info{};
    ASSERT_EQ(ovra_ssl_dtls_session_export(c, &info), 0);
    // A session id has at most 32 bytes in TLS, and an empty one could not be offered for
    // resumption.
    EXPECT_GE(info.session_id_len, 1u);
    EXPECT_LE(info.session_id_len, 32u);
    // 0xC0 0xA8 is the registered code of the PSK AES-128 CCM-8 suite, the one the server was
    // limited to.
    EXPECT_EQ(info.cipher_suite0, 0xC0u);
    EXPECT_EQ(info.cipher_suite, 0xA8u);
    // A successful DTLS write says nothing about arrival, so the server's output is the proof.
    ASSERT_TRUE(srv.wait_log("ping"));
    EXPECT_EQ(ovra_ssl_shutdown(c), 0);

    // As after a restart: the session comes back from the stored record.
    info.master_secret_len = 48;
    // The first connection is gone by now, so info is the only source. The master secret of TLS
    // 1.2, and so of DTLS 1.2, is 48 bytes long.
    ovra_ssl_session s = ovra_ssl_dtls_create_session_from_info(&info);
    ASSERT_NE(s, nullptr);
    c = ovra_ssl_dtls_create_conn(cfg, sctx, &err);
    ASSERT_NE(c, nullptr);
    // Has to come before the handshake, since the session id goes out in the client's first
    // message.
    ASSERT_EQ(ovra_ssl_dtls_set_session(c, s), 0);
    ASSERT_EQ(handshake(c), 0);
    // Connect would also return 0 after a full handshake; only the server's line tells that the
    // session was reused.
    EXPECT_TRUE(srv.wait_log("Reused session-id"));
    // The caller frees the session itself, and may do so while the connection that used it still
    // exists.
    EXPECT_EQ(ovra_ssl_dtls_session_free(s), 0);
    EXPECT_EQ(ovra_ssl_dtls_session_free(nullptr), -1);
    EXPECT_EQ(ovra_ssl_dtls_delete_conn(c), 0);
    ovra_socket_bsd_close(udp.s);
    ovra_ssl_cert_item_delete(OVRA_SSL_CERT_PSK, "dtls");
}

// ---- arguments ----

TEST_F(SslApi, ConfigurationArgumentsKeepTheFirstValueAndRefuseBadOnes) {
    uint8_t ids[] = {49};
    int32_t err = 0;
    // The pointer is good but the count is 0: an empty cipher list is refused at creation.
    EXPECT_EQ(ovra_ssl_create_config({OVRA_SSL_TLS_1_3, 0, ids, 0}, &err), nullptr);
    EXPECT_EQ(err, OVRA_SSL_EINVAL);
    make(OVRA_SSL_TLS_1_3, 0, {49});
    EXPECT_EQ(ovra_ssl_config(nullptr, 0, "x"), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_config(cfg, 0, nullptr), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, "a"), 0);
    // A second value is refused with ERROR and not EINVAL: the argument is well formed but the
    // option is already set.
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DOMAIN_NAME, "b"), OVRA_SSL_ERROR);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_SERVER_NAME, "a"), 0);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_SERVER_NAME, "b"), OVRA_SSL_ERROR);
    // The order of these calls matters. "h2|4" is accepted on a fresh config in the server-name
    // test, but here it gets ERROR because a list was kept during the refused calls before it.
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_ALPN, "h2"), OVRA_SSL_ERROR);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_ALPN, "h2|3"), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_ALPN, "h2|4"), OVRA_SSL_ERROR) << "list already kept";
    ovra_sockaddr_in peer = ssl_test::loop4(1);
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_DTLS_PEER, &peer), 0);
    uint32_t v = 1;
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_PEER_FAMILY, &v), OVRA_SSL_EINVAL);
    // A refused value does not use up this option: after 5 is turned down, 2 is still accepted.
    v = 5;
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_MAX_FRAGMENT, &v), OVRA_SSL_EINVAL);
    v = 2;
    EXPECT_EQ(ovra_ssl_config(cfg, OVRA_SSL_CFG_MAX_FRAGMENT, &v), 0);
    // An option number the config does not know gives ERROR, although handle and value are both
    // valid.
    EXPECT_EQ(ovra_ssl_config(cfg, 8, &v), OVRA_SSL_ERROR);
    EXPECT_EQ(ovra_ssl_delete_config(nullptr), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_conf_read_timeout(nullptr, 5), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_secure_socket(cfg, sctx, 3, nullptr), nullptr);
    EXPECT_EQ(ovra_ssl_connect(nullptr), OVRA_SSL_EINVAL);
    // Null counts as nothing to do here, unlike in connect. The cleanup in several tests relies on
    // this when it shuts down without a check.
    EXPECT_EQ(ovra_ssl_shutdown(nullptr), 0);
}

TEST_F(SslApi, OnlyUnsupportedCipherIdsLeaveNoConnection) {
    SServer srv(fw.root(), cert_args());
    // None of these ids survives the filter, so the cipher list ends up empty and creation fails
    // before a handshake starts.
    make(OVRA_SSL_TLS_1_3, 0, {0, 1, 57});
    ASSERT_TRUE(srv.ready());
    sock = ssl_test::tcp_to(srv.port());
    int32_t err = 0;
    EXPECT_EQ(ovra_ssl_secure_socket(cfg, sctx, sock, &err), nullptr);
    EXPECT_EQ(err, OVRA_SSL_ERROR);
    EXPECT_TRUE(fw.wait_for_log("Set Cipher List: empty list", std::chrono::seconds(5)));
}

TEST_F(SslApi, StoreRefusesBrokenItemsAndFindsNamesByFortyCharacters) {
    std::string pem = pki().bytes("ca.pem");
    OVRA_SSL_CERT_DESC good{reinterpret_cast<const uint8_t *>(pem.data()), uint32_t(pem.size())};
    // A valid pointer with length 0, so it is the length that gets refused.
    OVRA_SSL_CERT_DESC empty{reinterpret_cast<const uint8_t *>(pem.data()), 0};
    // One bad certificate refuses the whole item, the good one included; the delete further down
    // confirms that nothing of it stayed.
    EXPECT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({&good, &empty}), "x"), OVRA_SSL_ERROR);
    EXPECT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({}), "x"), OVRA_SSL_ERROR);
    OVRA_SSL_CERT_DATA many = ssl_test::ca_data({&good});
    // Raised by hand, as the vector holds a single certificate: the count alone must lead to the
    // refusal.
    many.u.ca.count = 11;
    EXPECT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, many, "x"), OVRA_SSL_ERROR);
    // An unknown kind is a bad argument and gives EINVAL, while broken contents of a known kind
    // give ERROR.
    EXPECT_EQ(ovra_ssl_cert_store(7, ssl_test::ca_data({&good}), "x"), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "x"), OVRA_SSL_ERROR) << "nothing was stored";

    // Names are told apart by their first 40 characters. With 40 times n in front, "first" and
    // "second" are the same name, so the second store is refused and a load with "other" finds the
    // item.
    std::string longname(40, 'n');
    ASSERT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({&good}), (longname + "first").c_str()),
              0);
    EXPECT_EQ(
        ovra_ssl_cert_store(OVRA_SSL_CERT_CA, ssl_test::ca_data({&good}), (longname + "second").c_str()),
        OVRA_SSL_EINVAL);
    OVRA_SSL_CERT_DATA psk{};
    psk.u.psk = {2, reinterpret_cast<const uint8_t *>("00")};
    EXPECT_EQ(ovra_ssl_cert_store(OVRA_SSL_CERT_PSK, psk, longname.c_str()), 0) << "same name, other kind";

    sslContextHndl c = ovra_ssl_create_ctxt();
    EXPECT_EQ(ovra_ssl_cert_load(c, OVRA_SSL_CERT_CA, "unknown"), OVRA_SSL_ENOITEM);
    EXPECT_EQ(ovra_ssl_cert_load(nullptr, OVRA_SSL_CERT_CA, "unknown"), OVRA_SSL_EINVAL);
    EXPECT_EQ(ovra_ssl_cert_load(c, OVRA_SSL_CERT_CA, (longname + "other").c_str()), 0);
    ovra_ssl_delete_ctxt(c);
    // The bare 40 characters are enough to delete what was stored with "first" appended.
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, longname.c_str()), 0);
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_PSK, longname.c_str()), 0);
}

}  // namespace
