// Sessions against real servers (pyftpdlib, vsftpd): login, every file and
// directory command, transfers in both engines, quit; the handle limit and
// the CPU latency vote.
#include <thread>

#include "ftpc_test_support.h"

using namespace ftpc_test;
using ftp_peers::PyFtpd;
using ftp_peers::Vsftpd;

namespace {

class Session : public Ftpc {};

// Steps build on each other: files go into the directory made first, get renamed, fetched and
// deleted, and the directory can be removed only once it is empty and no longer the current one.
TEST_F(Session, PyftpdEveryCommandAndBothEngines) {
    PyFtpd srv("127.0.0.1", home);
    ASSERT_TRUE(srv.ready());
    auto *h = connect(srv.address());
    EXPECT_EQ(ovra_ftpc_login(h, "user", "secret"), 1);
    EXPECT_EQ(ovra_ftpc_mkdir(h, "docs"), 1);
    EXPECT_EQ(ovra_ftpc_chdir(h, "docs"), 1);
    char pwd[64];
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_STREQ(pwd, "/docs");
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, 4), 1);
    // Four bytes hold three characters and the terminating zero; the path is shortened without an
    // error.
    EXPECT_STREQ(pwd, "/do");
    // The call takes no size, so the buffer must offer the full 1000 bytes it may fill.
    char verbose[1000];
    EXPECT_EQ(ovra_ftpc_pwd_verbose(h, verbose), 1);
    EXPECT_EQ(std::string(verbose).rfind("257 \"/docs\"", 0), 0u) << verbose;

    // Upload of a 20000-byte local file: totals per 8192-byte chunk.
    std::string body = pattern(20000);
    fw.put_file("up.bin", body);
    auto up = file("up.bin");
    ev.clear();
    EXPECT_EQ(ovra_ftpc_put(h, &up, "up.bin", 'I'), 1);
    // The values are running totals: two full chunks, then the remaining 3616 bytes.
    EXPECT_EQ(ev.values(OVRA_FTPC_EV_DATA_SENT), (std::vector<uint32_t>{8192, 16384, 20000}));
    EXPECT_EQ(ev.kinds().front(), uint32_t(OVRA_FTPC_EV_UPLOAD_START));
    EXPECT_EQ(ev.kinds().back(), uint32_t(OVRA_FTPC_EV_UPLOAD_END));
    EXPECT_EQ(dir.get("home/docs/up.bin"), body);

    uint32_t size = 0;
    EXPECT_EQ(ovra_ftpc_size(h, "up.bin", &size, 'I'), 1);
    EXPECT_EQ(size, 20000u);
    char date[32];
    EXPECT_EQ(ovra_ftpc_mod_date(h, "up.bin", date, sizeof date), 1);
    EXPECT_EQ(strlen(date), 15u) << date;  // YYYYMMDDHHMMSS and LF
    EXPECT_EQ(date[14], '\n');

    // Appending a local file reads it and leaves it as it was.
    fw.put_file("tail.txt", "TAIL");
    auto tail = file("tail.txt");
    EXPECT_EQ(ovra_ftpc_append(h, &tail, "up.bin", 'I'), 1);
    EXPECT_EQ(dir.get("home/docs/up.bin"), body + "TAIL");
    EXPECT_EQ(fw_file("tail.txt"), "TAIL");

    EXPECT_EQ(ovra_ftpc_rename(h, "up.bin", "moved.bin"), 1);
    EXPECT_EQ(ovra_ftpc_rename(h, "nothing.bin", "x.bin"), 0);
    // The refusal comes from the server, so its reply is there to read, unlike after a bad
    // argument.
    EXPECT_EQ(last(h).substr(0, 3), "550");

    auto down = file("down.bin");
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &down, "moved.bin", 'I'), 1);
    EXPECT_EQ(fw_file("down.bin"), body + "TAIL");
    // 20000 bytes of the upload and the four appended ones.
    EXPECT_EQ(ev.values(OVRA_FTPC_EV_DATA_RECEIVED).back(), 20004u);

    // Listings into a memory buffer: events 1, 2..., 3.
    std::vector<uint8_t> buf(4096);
    auto names = buffer(buf);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_nlst(h, &names, "."), 1);
    EXPECT_NE(ev.received().find("moved.bin"), std::string::npos);
    auto k = ev.kinds();
    EXPECT_EQ(k.front(), uint32_t(OVRA_FTPC_EV_DOWNLOAD_START));
    EXPECT_EQ(k.back(), uint32_t(OVRA_FTPC_EV_DOWNLOAD_END));
    ev.clear();
    EXPECT_EQ(ovra_ftpc_list(h, &names, ".", 'A'), 1);
    // The listing has to show the size of moved.bin, which is unlikely to appear there by chance.
    EXPECT_NE(ev.received().find("20004"), std::string::npos) << ev.received();

    // A buffer upload of a known total.
    std::vector<uint8_t> src(1000, 'z');
    // The total is three times the buffer, so the same 1000 bytes go out three times.
    auto bup = buffer(src, 3000);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_put(h, &bup, "z.bin", 'I'), 1);
    EXPECT_EQ(dir.get("home/docs/z.bin"), std::string(3000, 'z'));

    EXPECT_EQ(ovra_ftpc_dele(h, "moved.bin"), 1);
    EXPECT_EQ(ovra_ftpc_dele(h, "z.bin"), 1);
    EXPECT_EQ(ovra_ftpc_cdup(h), 1);
    EXPECT_EQ(ovra_ftpc_rmdir(h, "docs"), 1);
    EXPECT_FALSE(dir.exists("home/docs"));
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    // The last response goes away with the control connection, so text obtained earlier must not
    // be used after a quit.
    EXPECT_EQ(ovra_ftpc_last_response(h), nullptr);
    EXPECT_EQ(ovra_ftpc_deinit(h), 1);
    h1 = nullptr;
    // The login above used this password, so a line logging the PASS command in full would be
    // counted.
    EXPECT_EQ(fw.log_count("secret"), 0) << "the password reached the log";
}

TEST_F(Session, VsftpdAnonymousCommandsAndTransfers) {
    ASSERT_TRUE(ftp_peers::make_cert(dir));
    dir.put("home/hello.txt", "hello world\n");
    Vsftpd srv("127.0.0.1", dir, home);
    ASSERT_TRUE(srv.ready());
    auto *h = connect(srv.address());
    EXPECT_EQ(ovra_ftpc_login(h, "anonymous", "guest@"), 1);
    EXPECT_EQ(ovra_ftpc_mkdir(h, "in"), 1);
    EXPECT_EQ(ovra_ftpc_chdir(h, "in"), 1);
    char pwd[64];
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_TRUE(std::string(pwd).ends_with("/in")) << pwd;  // not chrooted
    EXPECT_EQ(ovra_ftpc_cdup(h), 1);
    std::string body = pattern(30000);
    fw.put_file("a.bin", body);
    auto up = file("a.bin");
    EXPECT_EQ(ovra_ftpc_put(h, &up, "in/a.bin", 'I'), 1);
    EXPECT_EQ(dir.get("home/in/a.bin"), body);
    uint32_t size = 0;
    EXPECT_EQ(ovra_ftpc_size(h, "in/a.bin", &size, 'I'), 1);
    EXPECT_EQ(size, 30000u);
    EXPECT_EQ(ovra_ftpc_rename(h, "in/a.bin", "in/b.bin"), 1);
    std::vector<uint8_t> buf(8192);
    // 12 is the exact size of "hello world" with its LF, so the download ends at the expected size
    // without a resumption.
    auto out = buffer(buf, 12);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &out, "hello.txt", 'A'), 1);
    EXPECT_EQ(ev.received(), "hello world\n");
    auto down = file("b.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &down, "in/b.bin", 'I'), 1);
    EXPECT_TRUE(fw_file("b.bin") == body);
    EXPECT_EQ(ovra_ftpc_dele(h, "in/b.bin"), 1);
    EXPECT_EQ(ovra_ftpc_rmdir(h, "in"), 1);
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
}

TEST_F(Session, TwoHandlesAtMostAndTheVoteLastsFromFirstToLast) {
    EXPECT_EQ(power_npa_active_requests(kLatency), 0);
    ASSERT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), 1);
    EXPECT_EQ(power_npa_active_requests(kLatency), 1);
    // The variable must be null on entry. Otherwise the call would overwrite the only pointer to a
    // live session, so it is refused with -1.
    EXPECT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), -1);  // already holds a handle
    ASSERT_EQ(ovra_ftpc_init(&h2, nullptr, nullptr), 1);
    OVRA_FTPC_HANDLE third = nullptr;
    // At the limit the result is 0, not -1, because the argument itself is in order. The output
    // stays null and the vote is unchanged.
    EXPECT_EQ(ovra_ftpc_init(&third, nullptr, nullptr), 0);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(power_npa_active_requests(kLatency), 1);

    // Freeing one leaves the other usable and freeable.
    EXPECT_EQ(ovra_ftpc_deinit(h1), 1);
    h1 = nullptr;
    EXPECT_EQ(power_npa_active_requests(kLatency), 1);
    uint8_t cid = 0;
    EXPECT_EQ(ovra_ftpc_conf(h2, 1, OVRA_FTPC_OPT_GET_CID, &cid), 1);
    EXPECT_EQ(cid, 1);
    EXPECT_EQ(ovra_ftpc_deinit(h2), 1);
    // The vote is shared by both handles: it is placed with the first and goes only with the last.
    EXPECT_EQ(power_npa_active_requests(kLatency), 0);
    EXPECT_EQ(ovra_ftpc_deinit(h2), 1);  // no longer known: nothing done
    h2 = nullptr;
    EXPECT_EQ(ovra_ftpc_deinit(nullptr), -1);
}

TEST_F(Session, OptionsAreCheckedBeforeTheyAreStored) {
    ASSERT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), 1);
    // Pairs of values on both sides of a limit: time-outs from 10000 to 500000 ms, windows from
    // 536 to 65535, a scale up to 8. Option 11 is not known. The rows run in order on one handle,
    // so an accepted value stays until a later row replaces it.
    struct Case {
        uint32_t option;
        int value;
        int32_t result;
    } cases[] = {
        {OVRA_FTPC_OPT_SET_CID, 3, 1},        {OVRA_FTPC_OPT_SET_CID, 200, 0},
        {OVRA_FTPC_OPT_XFER_MODE, 6, 1},      {OVRA_FTPC_OPT_XFER_MODE, 3, 0},
        {OVRA_FTPC_OPT_TIMEOUT, 9999, 0},     {OVRA_FTPC_OPT_TIMEOUT, 10000, 1},
        {OVRA_FTPC_OPT_TIMEOUT, 500000, 1},   {OVRA_FTPC_OPT_TIMEOUT, 500001, 0},
        {OVRA_FTPC_OPT_IP_IGNORE, 1, 1},      {OVRA_FTPC_OPT_IP_IGNORE, 2, 0},
        {OVRA_FTPC_OPT_PORT, 2121, 1},        {OVRA_FTPC_OPT_PORT, 0, 0},
        {OVRA_FTPC_OPT_PDP_TYPE, 2, 1},       {OVRA_FTPC_OPT_PDP_TYPE, 3, 0},
        {OVRA_FTPC_OPT_TCP_WINDOW, 535, 0},   {OVRA_FTPC_OPT_TCP_WINDOW, 536, 1},
        {OVRA_FTPC_OPT_TCP_WINDOW, 65536, 0}, {OVRA_FTPC_OPT_TCP_SCALE, 8, 1},
        {OVRA_FTPC_OPT_TCP_SCALE, 9, 0},      {11, 1, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(ovra_ftpc_conf(h1, 1, c.option, c.value), c.result) << c.option << " " << c.value;
    // The refused 200 came after the accepted 3 and must not have replaced it. The same holds for
    // the mode, the time-out and the window below.
    EXPECT_EQ(h1->cid, 3);
    EXPECT_EQ(h1->transfer_mode, 6u);
    EXPECT_EQ(h1->timeout.tv_sec, 500);
    // 10500 ms splits into 10 s and 500000 microseconds, which checks the part that whole seconds
    // would not show.
    EXPECT_EQ(ovra_ftpc_conf(h1, 1, OVRA_FTPC_OPT_TIMEOUT, 10500), 1);
    EXPECT_EQ(h1->timeout.tv_sec, 10);
    EXPECT_EQ(h1->timeout.tv_usec, 500000);
    EXPECT_EQ(h1->port, 2121);
    EXPECT_EQ(h1->tcp_window, 536u);
    int token = 0;
    // The second argument is the number of values that follow. The missing configuration makes the
    // result 0, yet the context pointer is kept, as the next check shows. `token` only provides an
    // address to recognise.
    EXPECT_EQ(ovra_ftpc_conf(h1, 2, OVRA_FTPC_OPT_SSL, nullptr, &token), 0);
    EXPECT_EQ(h1->ssl_ctxt, &token);
    EXPECT_EQ(ovra_ftpc_conf(h1, 1, OVRA_FTPC_OPT_GET_CID, nullptr), 0);
    EXPECT_EQ(ovra_ftpc_conf(h1, 1, OVRA_FTPC_OPT_PDP_HANDLE, nullptr), 0);
}

TEST_F(Session, BadArgumentsAndUnknownHandles) {
    int on_stack = 0;
    // A pointer that ovra_ftpc_init never returned. Handles have to be compared with the known
    // ones before anything is read through them, since there is only an int behind this one.
    auto bogus = reinterpret_cast<OVRA_FTPC_HANDLE>(&on_stack);
    auto x = file("x");
    char b[1000];
    uint32_t size;
    for (auto h : {OVRA_FTPC_HANDLE(nullptr), bogus}) {
        EXPECT_EQ(ovra_ftpc_connect(h, "127.0.0.1"), -1);
        EXPECT_EQ(ovra_ftpc_login(h, "u", "p"), -1);
        EXPECT_EQ(ovra_ftpc_quit(h, 0), -1);
        EXPECT_EQ(ovra_ftpc_conf(h, 1, OVRA_FTPC_OPT_PORT, 21), -1);
        EXPECT_EQ(ovra_ftpc_chdir(h, "a"), -1);
        EXPECT_EQ(ovra_ftpc_pwd(h, b, sizeof b), -1);
        EXPECT_EQ(ovra_ftpc_size(h, "a", &size, 'I'), -1);
        EXPECT_EQ(ovra_ftpc_get(h, &x, "a", 'I'), -1);
        EXPECT_EQ(ovra_ftpc_abort(h), -1);
        EXPECT_EQ(ovra_ftpc_auth_tls(h), -1);
        EXPECT_EQ(ovra_ftpc_last_response(h), nullptr);
    }
    // An unknown handle counts as already freed and gives 1; only null is a bad argument for this
    // call.
    EXPECT_EQ(ovra_ftpc_deinit(bogus), 1);
    ASSERT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), 1);
    // 57 characters is the longest name or password accepted. The length is checked before the
    // connection, so 58 gives -1 even here.
    std::string u57(57, 'u'), u58(58, 'u');
    EXPECT_EQ(ovra_ftpc_login(h1, u58.c_str(), "p"), -1);
    EXPECT_EQ(ovra_ftpc_login(h1, "u", u58.c_str()), -1);
    EXPECT_EQ(ovra_ftpc_login(h1, u57.c_str(), "p"), 0);  // accepted, but not connected
    EXPECT_EQ(ovra_ftpc_login(h1, nullptr, "p"), -1);
    std::string p1019(1019, 'p'), p1018(1018, 'p');
    EXPECT_EQ(ovra_ftpc_mkdir(h1, p1019.c_str()), -1);  // too long even when not connected
    EXPECT_EQ(ovra_ftpc_mkdir(h1, p1018.c_str()), 0);
    EXPECT_EQ(ovra_ftpc_chdir(h1, p1019.c_str()), 0);  // checked only once connected
    EXPECT_EQ(ovra_ftpc_get(h1, nullptr, "a", 'I'), -1);
    // The arguments are valid, so the missing connection decides and gives 0.
    EXPECT_EQ(ovra_ftpc_get(h1, &x, "a", 'I'), 0);
    EXPECT_EQ(ovra_ftpc_connect(h1, nullptr), -1);
    // The bracket is not closed, so the text cannot be read as an address. That is a failed
    // connect, while a null text is a bad argument.
    EXPECT_EQ(ovra_ftpc_connect(h1, "[::1"), 0);
    EXPECT_EQ(ovra_ftpc_auth_tls(h1), -1);
    EXPECT_EQ(ovra_ftpc_configure_socket_cb(h1, nullptr), 0);
    EXPECT_EQ(ovra_ftpc_configure_socket_cb(nullptr, nullptr), 0);
}

// ---- the four data connection modes on both address families ----

struct ModeCase {
    const char *server;
    const char *host;
    uint32_t mode;
    const char *sent;  // the mode the control connection uses
};

class Modes : public Ftpc, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, DownloadAndListing) {
    auto c = GetParam();
    // Larger than eight 8192-byte chunks, so the data connection carries more than a single write.
    std::string body = pattern(70000);
    dir.put("home/f.bin", body);
    ASSERT_TRUE(ftp_peers::make_cert(dir));
    // Declared outside the branches so that the chosen server keeps running until the test ends;
    // the other pointer stays null.
    std::unique_ptr<PyFtpd> py;
    std::unique_ptr<Vsftpd> vs;
    std::string address;
    if (std::string(c.server) == "pyftpd") {
        py = std::make_unique<PyFtpd>(c.host, home);
        ASSERT_TRUE(py->ready());
        address = py->address();
    } else {
        vs = std::make_unique<Vsftpd>(c.host, dir, home);
        ASSERT_TRUE(vs->ready());
        address = vs->address();
    }
    auto *h = connect(address, c.mode);
    // The next check reads through this pointer, so a failed connection has to stop the test here.
    ASSERT_NE(h->control, nullptr);
    // An IPv6 server turns PASV into EPSV and PORT into EPRT.
    EXPECT_EQ(h->control->mode, std::string(c.sent) == "PASV"   ? OVRA_FTPC_MODE_PASV
                                : std::string(c.sent) == "PORT" ? OVRA_FTPC_MODE_PORT
                                : std::string(c.sent) == "EPSV" ? OVRA_FTPC_MODE_EPSV
                                                                : OVRA_FTPC_MODE_EPRT);
    // The anonymous login serves both server programs, so all rows can share one test body.
    EXPECT_EQ(ovra_ftpc_login(h, "anonymous", "guest@"), 1);
    auto down = file("f.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &down, "f.bin", 'I'), 1) << last(h);
    EXPECT_TRUE(fw_file("f.bin") == body);
    std::vector<uint8_t> buf(2048);
    auto names = buffer(buf);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_nlst(h, &names, "."), 1) << last(h);
    EXPECT_NE(ev.received().find("f.bin"), std::string::npos);
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Modes,
                         ::testing::Values(ModeCase{"pyftpd", "127.0.0.1", OVRA_FTPC_MODE_PASV, "PASV"},
                                           ModeCase{"pyftpd", "127.0.0.1", OVRA_FTPC_MODE_PORT, "PORT"},
                                           ModeCase{"pyftpd", "127.0.0.1", OVRA_FTPC_MODE_EPSV, "EPSV"},
                                           ModeCase{"pyftpd", "127.0.0.1", OVRA_FTPC_MODE_EPRT, "EPRT"},
                                           ModeCase{"pyftpd", "::1", OVRA_FTPC_MODE_PASV, "EPSV"},
                                           ModeCase{"pyftpd", "::1", OVRA_FTPC_MODE_PORT, "EPRT"},
                                           ModeCase{"vsftpd", "127.0.0.1", OVRA_FTPC_MODE_PASV, "PASV"},
                                           ModeCase{"vsftpd", "127.0.0.1", OVRA_FTPC_MODE_PORT, "PORT"},
                                           ModeCase{"vsftpd", "::1", OVRA_FTPC_MODE_EPSV, "EPSV"},
                                           ModeCase{"vsftpd", "::1", OVRA_FTPC_MODE_EPRT, "EPRT"}),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores here, so the
                             // address becomes V4 or V6. Names must also be unique. They use the
                             // resulting mode, so a new row asking pyftpd on ::1 for EPSV would
                             // clash with the PASV row, which is already named pyftpdV6EPSV.
                             return std::string(info.param.server) +
                                    (std::string(info.param.host) == "::1" ? "V6" : "V4") + info.param.sent;
                         });

}  // namespace
