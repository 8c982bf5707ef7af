// Explicit TLS on both TLS servers with both back-ends: the SSL API's hooks
// (through ovra_ftpc_auth_tls) and the six external hooks (as the #FTP layer
// drives them); AUTH refused, a failed handshake, and who deletes the SSL
// configuration and context. Then the same sessions on the SSL API itself,
// as the firmware installs it at start-up.
#include "clients/ftp/ftpc_ssl_backend.h"
#include "ftpc_test_support.h"
#include "security/ssl/ssl_profile_store.h"

using namespace ftpc_test;

namespace {

// The server name is compared with "pyftpd"; any other value starts vsftpd.
struct TlsCase {
    const char *server;
    bool external;
};

class Ftps : public Ftpc, public ::testing::WithParamInterface<TlsCase> {
   protected:
    void SetUp() override {
        Ftpc::SetUp();
        auto &t = ftpc_test::Tls::get();
        // The context belongs to a process-wide object, so the first test to get here sets it up,
        // after the firmware has booted.
        if (!t.ctx) t.init();
        // The counters outlive a test and would otherwise carry over into the exact counts
        // expected below.
        t.deleted_configs = t.deleted_ctxts = t.handshakes = t.ext_configs = 0;
        // Puts the counting hooks in place of the back-end installed at start-up, so
        // ovra_ftpc_auth_tls reaches these.
        ftpc_ssl_api_install(&kApi);
        ASSERT_TRUE(ftp_peers::make_cert(dir));
    }
    ftpc_test::Tls &tls() { return ftpc_test::Tls::get(); }
    // AUTH TLS and PBSZ/PROT through the external hooks, as the #FTP layer does.
    void external_tls(OVRA_FTPC_HANDLE h) {
        FTPC_CONN *c = h->control;
        // The position in this array is the hook number passed to ftpc_ssl_config: configure,
        // connect, write, read, shut down, pending. Swapping two entries would install a function
        // under the wrong number.
        void *hooks[] = {reinterpret_cast<void *>(ext_config),   reinterpret_cast<void *>(ext_connect),
                         reinterpret_cast<void *>(ext_write),    reinterpret_cast<void *>(ext_read),
                         reinterpret_cast<void *>(ext_shutdown), reinterpret_cast<void *>(ext_pending)};
        for (uint32_t i = 0; i < 6; i++) ASSERT_EQ(ftpc_ssl_config(c, i, hooks[i]), 1);
        // Numbers 0 to 5 are valid, so 6 must be refused even with a usable function.
        EXPECT_EQ(ftpc_ssl_config(c, 6, hooks[0]), -1);
        // The server has to agree with a reply of the 2xx class before the first TLS byte is sent.
        ASSERT_EQ(ftpc_send_cmd("AUTH TLS", '2', c), 1);
        // Word 1 carries the control connection's descriptor, to which ext_config ties the TLS
        // session.
        uint32_t params[5] = {0, uint32_t(c->socket), 0, 0, 0};
        ASSERT_EQ(ftpc_ssl_connect(params, c), 1);
        // Set by hand once the handshake is done, and before PBSZ and PROT, which belong after the
        // TLS exchange.
        c->tls_on = 1;
        ASSERT_EQ(ftpc_send_pbsz_and_prot(c), 1);
    }
};

TEST_P(Ftps, ProtectedSessionWithTransfers) {
    auto c = GetParam();
    // Declared at the top so that whichever server is started lives until the end of the test
    // body.
    std::unique_ptr<ftp_peers::PyFtpd> py;
    std::unique_ptr<ftp_peers::Vsftpd> vs;
    std::string address;
    if (std::string(c.server) == "pyftpd") {
        py = std::make_unique<ftp_peers::PyFtpd>("127.0.0.1", home, dir.file("both.pem"));
        ASSERT_TRUE(py->ready());
        address = py->address();
    } else {
        vs = std::make_unique<ftp_peers::Vsftpd>("127.0.0.1", dir, home);
        ASSERT_TRUE(vs->ready());
        address = vs->address();
    }
    dir.put("home/hello.txt", "protected hello\n");
    auto *h = connect(address);
    if (c.external) {
        external_tls(h);
    } else {
        // The two tokens stand for a configuration and a context; the hooks count their deletion.
        EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, &tls().config_token, &tls().ctxt_token), 1);
        ASSERT_EQ(ovra_ftpc_auth_tls(h), 1);
        EXPECT_EQ(ovra_ftpc_send_pbsz_prot_pair(h), 1);
    }
    // Login follows the TLS exchange, so the name and password travel encrypted.
    EXPECT_EQ(ovra_ftpc_login(h, "anonymous", "guest@"), 1);
    // Taken after the control connection's handshake, so the difference below counts data
    // connections alone: one put and two gets make 3.
    int handshakes = tls().handshakes;
    // Larger than one TLS record, which holds at most 16384 bytes: 50000 bytes need at least four,
    // so reads and writes have to continue across records.
    std::string body = pattern(50000);
    fw.put_file("up.bin", body);
    auto up = file("up.bin");
    EXPECT_EQ(ovra_ftpc_put(h, &up, "up.bin", 'I'), 1) << last(h);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 50000 bytes.
    EXPECT_TRUE(dir.get("home/up.bin") == body);
    auto down = file("down.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &down, "up.bin", 'I'), 1) << last(h);
    EXPECT_TRUE(fw_file("down.bin") == body);
    std::vector<uint8_t> buf(4096);
    // 16 is the length of "protected hello" with its newline.
    auto b = buffer(buf, 16);
    // Drops the events of the two file transfers, so received() holds this download alone.
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &b, "hello.txt", 'I'), 1) << last(h);
    EXPECT_EQ(ev.received(), "protected hello\n");
    EXPECT_EQ(tls().handshakes - handshakes, 3);  // every data connection is protected
    EXPECT_EQ(ovra_ftpc_dele(h, "up.bin"), 1);
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    // The client owns what AUTH TLS used and deletes it at quit.
    EXPECT_EQ(tls().deleted_configs, c.external ? 0 : 1);
    EXPECT_EQ(tls().deleted_ctxts, c.external ? 0 : 1);
    // The handle is still readable after quit; TearDown releases it.
    EXPECT_EQ(h->ssl_config, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothServersBothBackends, Ftps,
                         ::testing::Values(TlsCase{"pyftpd", false}, TlsCase{"pyftpd", true},
                                           TlsCase{"vsftpd", false}, TlsCase{"vsftpd", true}),
                         [](const auto &info) {
                             // gtest takes letters, digits and underscores in these names, so the
                             // parts are simply joined, as in vsftpdExternal.
                             return std::string(info.param.server) +
                                    (info.param.external ? "External" : "SslApi");
                         });

// Borrows the set-up of Ftps without a parameter. Tests here use TEST_F and must not call
// GetParam(), which has no value outside TEST_P.
class TlsFailures : public Ftps {};

TEST_F(TlsFailures, AuthRefusedKeepsThePlainSession) {
    ftp_peers::PyFtpd srv("127.0.0.1", home);  // no TLS offered
    ASSERT_TRUE(srv.ready());
    auto *h = connect(srv.address());
    EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, &tls().config_token, &tls().ctxt_token), 1);
    // 0 stands for an attempt that failed. The configuration and context are deleted at this point
    // already, while the control connection stays up.
    EXPECT_EQ(ovra_ftpc_auth_tls(h), 0);
    EXPECT_EQ(tls().deleted_configs, 1);
    EXPECT_EQ(tls().deleted_ctxts, 1);
    EXPECT_EQ(h->ssl_config, nullptr);
    EXPECT_EQ(h->connected, 1);
    // The same connection goes on in clear text, which shows that the refusal left the command and
    // reply exchange in step.
    EXPECT_EQ(ovra_ftpc_login(h, "user", "secret"), 1);
    char pwd[16];
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_STREQ(pwd, "/");
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    EXPECT_EQ(tls().deleted_configs, 1);  // not again at quit
}

TEST_F(TlsFailures, FailedHandshakeLeavesTheHandleNotConnected) {
    ftp_peers::FakeFtp fake;
    // The reply invites the client to start TLS, but the close that follows makes its handshake
    // meet the end of the stream.
    fake.reply("AUTH", "234 go ahead\r\n");
    fake.set([](ftp_peers::FakeFtp::Knobs &k) { k.close_after = "AUTH"; });  // no handshake follows
    fake.start();
    auto *h = connect(fake.address());
    EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, &tls().config_token, &tls().ctxt_token), 1);
    EXPECT_EQ(ovra_ftpc_auth_tls(h), 0);
    EXPECT_EQ(h->connected, 0);
    // The control connection is gone, so nothing may reach through h->control from here on.
    EXPECT_EQ(h->control, nullptr);
    // -1 tells a call without a connection from the 0 of a failed attempt. The count checked next
    // shows that this second call deletes nothing more.
    EXPECT_EQ(ovra_ftpc_auth_tls(h), -1);
    EXPECT_EQ(tls().deleted_configs, 1);
    EXPECT_EQ(ovra_ftpc_deinit(h), 1);
    // The test has released the handle itself, so the slot is emptied for TearDown.
    h1 = nullptr;
}

TEST_F(TlsFailures, ExternalHooksNeedConfigAndConnect) {
    ftp_peers::FakeFtp fake;
    fake.start();
    auto *h = connect(fake.address());
    // Zeros are enough, because neither connect below gets as far as calling a hook.
    uint32_t params[5] = {};
    EXPECT_EQ(ftpc_ssl_connect(params, h->control), 0);  // no configuration hook
    EXPECT_EQ(ftpc_ssl_config(h->control, FTPC_SSL_CB_CONFIG, reinterpret_cast<void *>(ext_config)), 1);
    EXPECT_EQ(ftpc_ssl_connect(params, h->control), 0);  // no connect hook: config not called
    EXPECT_EQ(tls().ext_configs, 0);
    // A null hook and a null connection are both refused, even for a valid hook number.
    EXPECT_EQ(ftpc_ssl_config(h->control, FTPC_SSL_CB_READ, nullptr), -1);
    EXPECT_EQ(ftpc_ssl_config(nullptr, FTPC_SSL_CB_READ, reinterpret_cast<void *>(ext_read)), -1);
}

// ---- the SSL API installed at start-up ----

class FtpsSslApi : public Ftpc, public ::testing::WithParamInterface<const char *> {
   protected:
    void SetUp() override {
        Ftpc::SetUp();
        // Compares pointers: these tests run on the table the boot installed, so kApi must not be
        // put in its place here.
        ASSERT_EQ(ftpc_ssl_api_get(), ftpc_ssl_backend()) << "installed at start-up";
        ASSERT_TRUE(ftp_peers::make_cert(dir));
    }
    // Returns an empty address when the server does not come up. An ASSERT is not possible in a
    // function with a result, so the caller asserts on the string.
    std::string start_server() {
        if (std::string(GetParam()) == "pyftpd") {
            py = std::make_unique<ftp_peers::PyFtpd>("127.0.0.1", home, dir.file("both.pem"));
            return py->ready() ? py->address() : "";
        }
        vs = std::make_unique<ftp_peers::Vsftpd>("127.0.0.1", dir, home);
        return vs->ready() ? vs->address() : "";
    }
    // Members rather than locals, so the server is still running when TearDown quits a handle that
    // was left open.
    std::unique_ptr<ftp_peers::PyFtpd> py;
    std::unique_ptr<ftp_peers::Vsftpd> vs;
};

TEST_P(FtpsSslApi, ProtectedTransfersBothWays) {
    std::string address = start_server();
    ASSERT_FALSE(address.empty());
    dir.put("home/hello.txt", "protected hello\n");
    auto *h = connect(address);
    sslConfigHndl cfg = nullptr;
    sslContextHndl ctx = nullptr;
    // Creates a real configuration and context. Once given to the client they are its to delete,
    // so the test never frees them.
    ASSERT_EQ(atssl_utils_do_ssl_config("localhost", 1, &cfg, &ctx), 1);
    EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, cfg, ctx), 1);
    ASSERT_EQ(ovra_ftpc_auth_tls(h), 1) << last(h);
    EXPECT_EQ(ovra_ftpc_send_pbsz_prot_pair(h), 1) << last(h);
    EXPECT_EQ(ovra_ftpc_login(h, "anonymous", "guest@"), 1) << last(h);
    // 70000 bytes need at least five TLS records in each direction.
    std::string body = pattern(70000);
    fw.put_file("up.bin", body);
    auto up = file("up.bin");
    EXPECT_EQ(ovra_ftpc_put(h, &up, "up.bin", 'I'), 1) << last(h);
    EXPECT_TRUE(dir.get("home/up.bin") == body);
    auto down = file("down.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &down, "up.bin", 'I'), 1) << last(h);
    EXPECT_TRUE(fw_file("down.bin") == body);
    std::vector<uint8_t> buf(4096);
    auto b = buffer(buf, 16);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &b, "hello.txt", 'I'), 1) << last(h);
    EXPECT_EQ(ev.received(), "protected hello\n");
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    EXPECT_EQ(h->ssl_config, nullptr);  // deleted by the client at quit (the sanitizer sees a second free)
}

INSTANTIATE_TEST_SUITE_P(BothServers, FtpsSslApi, ::testing::Values("pyftpd", "vsftpd"),
                         [](const auto &info) { return std::string(info.param); });

class FtpsSslApiFailures : public FtpsSslApi {};

TEST_F(FtpsSslApiFailures, AuthRefusedAndAFailedHandshakeDeleteOnce) {
    ftp_peers::PyFtpd plain("127.0.0.1", home);  // no TLS offered
    ASSERT_TRUE(plain.ready());
    auto *h = connect(plain.address());
    sslConfigHndl cfg = nullptr;
    sslContextHndl ctx = nullptr;
    // Each half of this test needs a pair of its own, because the client deletes the one it was
    // given when AUTH TLS fails.
    ASSERT_EQ(atssl_utils_do_ssl_config("localhost", 1, &cfg, &ctx), 1);
    EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, cfg, ctx), 1);
    EXPECT_EQ(ovra_ftpc_auth_tls(h), 0);
    EXPECT_EQ(h->ssl_config, nullptr);
    EXPECT_EQ(ovra_ftpc_login(h, "user", "secret"), 1);
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    EXPECT_EQ(ovra_ftpc_deinit(h), 1);
    // connect() fills h1 again below, so the slot must not keep the released handle.
    h1 = nullptr;

    ftp_peers::FakeFtp fake;
    fake.reply("AUTH", "234 go ahead\r\n");
    fake.set([](ftp_peers::FakeFtp::Knobs &k) { k.close_after = "AUTH"; });
    fake.start();
    h = connect(fake.address());
    // Overwrites the old values, which have been dangling since the refusal.
    ASSERT_EQ(atssl_utils_do_ssl_config("localhost", 1, &cfg, &ctx), 1);
    EXPECT_EQ(ovra_ftpc_conf(h, 2, OVRA_FTPC_OPT_SSL, cfg, ctx), 1);
    // The server agreed and then closed, so this failure comes after AUTH and costs the
    // connection, unlike the refusal above.
    EXPECT_EQ(ovra_ftpc_auth_tls(h), 0);
    EXPECT_EQ(h->connected, 0);
    EXPECT_EQ(ovra_ftpc_deinit(h), 1);
    h1 = nullptr;
}

}  // namespace
