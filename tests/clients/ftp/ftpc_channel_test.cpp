// What a scripted server shows about the control channel and the data
// connections: multi-line and long replies, line ends, stale input, reply
// classes, command length, silence, PASV/EPSV parsing, IP ignore, active
// mode's peer check and time-out; and the engines' final replies,
// resumption and failure paths.
#include <thread>

#include "ftpc_test_support.h"
#include "platform/efs/efs.h"

using namespace ftpc_test;
using ftp_peers::FakeFtp;

namespace {

// Runs the client against a scripted server. Replies and knobs can be changed between commands,
// but the greeting has to be set before up(), which starts the server and uses it.
class Channel : public Ftpc {
   protected:
    explicit Channel(FirmwareBench::Options o = {}) : Ftpc(o) {}
    // Checks with EXPECT because the ASSERT macros need a function returning void. A failed login
    // is therefore recorded and the handle is still returned.
    OVRA_FTPC_HANDLE up(uint32_t mode = OVRA_FTPC_MODE_PASV) {
        fake.start();
        auto *h = connect(fake.address(), mode);
        EXPECT_EQ(ovra_ftpc_login(h, "user", "pw"), 1);
        return h;
    }
    FakeFtp fake;
};

TEST_F(Channel, MultiLineGreetingAndLineEnds) {
    fake.set([&](FakeFtp::Knobs &k) { k.greeting = "220-first line\r\n220-second line\n220 last line\r\n"; });
    auto *h = up();
    EXPECT_EQ(last(h), "230 logged in\n");  // CR LF became LF
    fake.reply("CWD", "250 bare line end\n");
    EXPECT_EQ(ovra_ftpc_chdir(h, "x"), 1);
    EXPECT_EQ(last(h), "250 bare line end\n");
    // A multi-line reply is judged on its first line and leaves its last.
    fake.reply("CWD", "250-one\r\n 250 not the end\r\n250 end\r\n");
    // The middle line starts with a space, so its "250 " is not at the start of the line and does
    // not end the reply.
    EXPECT_EQ(ovra_ftpc_chdir(h, "y"), 1);
    EXPECT_EQ(last(h), "250 end\n");
}

TEST_F(Channel, AbortAcceptsClassesTwoAndFour) {
    auto *h = up();
    struct {
        const char *reply;
        int32_t result;
        uint8_t flag;
    } cases[] = {{"226 ok\r\n", 1, 1}, {"426 no transfer\r\n", 1, 1}, {"500 what\r\n", 0, 0}};
    for (auto &c : cases) {
        fake.reply("ABOR", c.reply);
        // A successful abort leaves the flag at 1. Without the reset, the 500 case would see the 1
        // of the case before it.
        h->control->abort = 0;
        EXPECT_EQ(ovra_ftpc_abort(h), c.result) << c.reply;
        EXPECT_EQ(h->control->abort, c.flag) << c.reply;
    }
}

TEST_F(Channel, StaleInputIsDrainedBeforeTheNextCommand) {
    auto *h = up();
    // CDUP has no scripted reply here, so the server answers with class 5 and the call returns 0.
    EXPECT_EQ(ovra_ftpc_cdup(h), 0);  // "500 unknown"
    fake.send_raw("299 late and unsolicited\r\n");
    // Wait until the stray reply sits on the control socket.
    int32_t waiting = 0;
    // Polls for at most 500 times 10 ms, about five seconds. Without the wait, PWD could go out
    // before the stray reply arrived, and there would be nothing to drain.
    for (int i = 0; i < 500 && waiting <= 0; i++) {
        int32_t l = 4;
        ovra_socket_bsd_get_sock_opt(h->control->socket, OVRA_SOL_SOCKET, OVRA_SO_RXDATA, &waiting, &l);
        if (waiting <= 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(waiting, 0);
    char pwd[32];
    // 299 is also a class 2 reply, so the result alone would not tell the two apart. The path
    // does, as only the proper answer to PWD contains one.
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_STREQ(pwd, "/home/user");
}

TEST_F(Channel, CommandLengthLimits) {
    auto *h = up();
    fake.reply("CWD", "250 ok\r\n");
    // "CWD " adds four characters, so the commands are 1021, 1022 and 1023 long. The first is
    // sent; the second is refused with 0 when the line is built; the third path already fails the
    // argument check with -1. Neither refusal may reach the server or end the session.
    struct {
        size_t path;
        int32_t result;
        bool sent;
    } cases[] = {{1017, 1, true}, {1018, 0, false}, {1019, -1, false}};
    for (auto &c : cases) {
        std::string p(c.path, 'p');
        // The server counts over the whole test, so each case compares with the count before it.
        int before = fake.count("CWD");
        EXPECT_EQ(ovra_ftpc_chdir(h, p.c_str()), c.result) << c.path;
        EXPECT_EQ(ovra_ftpc_pwd(h, nullptr, 0), -1);
        char pwd[32];
        EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);  // the session goes on
        EXPECT_EQ(fake.count("CWD") - before, c.sent ? 1 : 0) << c.path;
    }
}

TEST_F(Channel, TheTailOfAnOverlongReplyIsNotTheNextReply) {
    auto *h = up();
    // The reply text keeps at most 1022 characters. With 1022 the cut falls exactly before "250
    // tail", so the rest looks like a complete reply and would be taken as the answer to PWD if it
    // were not skipped. The other lengths put the cut elsewhere in the line.
    for (size_t len : {1021u, 1022u, 1500u, 3000u}) {
        fake.reply("CWD", "250 " + std::string(len - 4, 'x') + "250 tail\r\n");
        EXPECT_EQ(ovra_ftpc_chdir(h, "d"), 1) << len;
        // The tail adds eight characters and one LF, hence len + 9. Even the shortest case gives
        // 1030, so all four are cut to 1022.
        EXPECT_EQ(last(h).size(), std::min<size_t>(len + 9, 1022)) << len;
        char pwd[32];
        EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1) << len;
        EXPECT_STREQ(pwd, "/home/user");
    }
}

TEST_F(Channel, LongPwdRepliesStayTerminated) {
    auto *h = up();
    fake.reply("PWD", "257 \"/" + std::string(1400, 'd') + "\"\r\n");
    // Filled with X and longer than the 1000 bytes the call may write, so that a write past them
    // would show.
    std::vector<char> verbose(1200, 'X');
    EXPECT_EQ(ovra_ftpc_pwd_verbose(h, verbose.data()), 1);
    // 999 characters and the terminating zero make up the 1000 bytes.
    EXPECT_EQ(strlen(verbose.data()), 999u);
    EXPECT_EQ(std::string(verbose.data(), 5), "257 \"");
    EXPECT_EQ(verbose[1000], 'X');  // nothing past the 1000 bytes
    char small[5];
    // Five bytes hold "/ddd" and the terminating zero. A path that does not fit is shortened and
    // still counts as success.
    EXPECT_EQ(ovra_ftpc_pwd(h, small, sizeof small), 1);
    EXPECT_STREQ(small, "/ddd");
    fake.reply("PWD", "257 no quotes\r\n");
    // A class 2 reply without a quoted path is a failure with 0, not a bad argument with -1.
    EXPECT_EQ(ovra_ftpc_pwd(h, small, sizeof small), 0);
}

TEST_F(Channel, SizeAndModDateReplies) {
    auto *h = up();
    uint32_t size = 0;
    fake.reply("SIZE", "213 4711\r\n");
    EXPECT_EQ(ovra_ftpc_size(h, "f", &size, 'I'), 1);
    EXPECT_EQ(size, 4711u);
    fake.reply("SIZE", "213\r\n");
    EXPECT_EQ(ovra_ftpc_size(h, "f", &size, 'I'), 0);  // "Bad answer"
    fake.reply("MDTM", "213 20240102030405\r\n");
    char date[32];
    EXPECT_EQ(ovra_ftpc_mod_date(h, "f", date, sizeof date), 1);
    // The date is passed on with the line end of the reply, so a caller needs room for 14 digits,
    // LF and the terminating zero.
    EXPECT_STREQ(date, "20240102030405\n");
    fake.reply("RNFR", "550 no such file\r\n");
    EXPECT_EQ(ovra_ftpc_rename(h, "a", "b"), 0);
    // RNTO makes sense only after an accepted RNFR, so a refused RNFR ends the rename there.
    EXPECT_EQ(fake.count("RNTO"), 0);
}

TEST_F(Channel, SilentServerFailsTheConnectAfterTheTimeout) {
    fake.set([&](FakeFtp::Knobs &k) { k.greeting = ""; });
    fake.start();
    ASSERT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), 1);
    // The TCP connection succeeds but no greeting follows, so the call can only end by its
    // time-out.
    EXPECT_EQ(ovra_ftpc_connect(h1, fake.address().c_str()), 0);
    EXPECT_EQ(h1->connected, 0);
    // The handle is known but not connected, which gives 0; -1 is kept for bad arguments and
    // unknown handles.
    EXPECT_EQ(ovra_ftpc_login(h1, "u", "p"), 0);
}

TEST_F(Channel, HostTextPortOverridesTheOption) {
    fake.start();
    ASSERT_EQ(ovra_ftpc_init(&h1, nullptr, nullptr), 1);
    // The option names a port just found to be free, so connecting succeeds only if the port in
    // the address text wins.
    EXPECT_EQ(ovra_ftpc_conf(h1, 1, OVRA_FTPC_OPT_PORT, int(ftp_peers::free_port())), 1);
    EXPECT_EQ(ovra_ftpc_connect(h1, fake.address().c_str()), 1);
    EXPECT_EQ(ovra_ftpc_conf(h1, 1, OVRA_FTPC_OPT_SET_CID, 2), 0);  // refused while connected
    EXPECT_EQ(ovra_ftpc_deinit(h1), 0);                             // quit first
    EXPECT_EQ(ovra_ftpc_quit(h1, 0), 1);
    EXPECT_EQ(ovra_ftpc_quit(h1, 0), 0);
}

// ---- data connections ----

TEST_F(Channel, PassiveAddressesWithAndWithoutIpIgnore) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = "payload"; });
    auto *h = up();
    std::vector<uint8_t> buf(64);
    // A private address is replaced by the server's own with IP ignore.
    fake.set([&](FakeFtp::Knobs &k) { k.pasv_announce = "192.168.1.5"; });
    EXPECT_EQ(ovra_ftpc_conf(h, 1, OVRA_FTPC_OPT_IP_IGNORE, 1), 1);
    h->control->ip_ignore = 1;  // copied at connect; set it for this connection too
    auto x = buffer(buf);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 1);
    EXPECT_EQ(ev.received(), "payload");
    // Without IP ignore the client goes where the server says.
    fake.set([&](FakeFtp::Knobs &k) { k.pasv_announce = ""; });
    fake.set([&](FakeFtp::Knobs &k) { k.pasv_bind = "127.0.0.2"; });
    h->control->ip_ignore = 0;
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 1);
    EXPECT_EQ(ev.received(), "payload");
}

// Each reply breaks one rule: no parenthesis, five numbers instead of six, an address byte of 256,
// a port byte of 1000, letters. A valid pair 4,1 would mean port 4 * 256 + 1 = 1025. The EPSV
// replies have a missing bar, no parentheses, port 0, and a port above 65535.
TEST_F(Channel, MalformedPassiveRepliesAreRefused) {
    auto *h = up();
    std::vector<uint8_t> buf(64);
    auto x = buffer(buf);
    for (const char *r :
         {"227 no parenthesis 127,0,0,1,4,1\r\n", "227 (127,0,0,1,4)\r\n", "227 (127,0,0,256,4,1)\r\n",
          "227 (127,0,0,1,4,1000)\r\n", "227 (a,b,c,d,e,f)\r\n"}) {
        fake.reply("PASV", r);
        EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 0) << r;
        // The refusal has to come before RETR, so the count stays at 0 through the whole test.
        EXPECT_EQ(fake.count("RETR"), 0) << r;
    }
    // The mode is changed on the live control connection, which spares a second login.
    h->control->mode = OVRA_FTPC_MODE_EPSV;
    for (const char *r :
         {"229 (||4000|)\r\n", "229 |||4000|\r\n", "229 (|||0|)\r\n", "229 (|||70000|)\r\n"}) {
        fake.reply("EPSV", r);
        EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 0) << r;
    }
    EXPECT_EQ(fake.count("RETR"), 0);
}

TEST_F(Channel, ActiveModeTakesDataOnlyFromTheServersHost) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = pattern(5000); });
    // The server first lets a connection from another host reach the client's port. The client has
    // to turn it away and go on waiting, since the real data connection comes after it.
    fake.set([&](FakeFtp::Knobs &k) { k.foreign_first = true; });
    auto *h = up(OVRA_FTPC_MODE_PORT);
    auto x = file("a.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 1) << last(h);
    EXPECT_TRUE(fake.foreign_refused_);
    EXPECT_TRUE(fw_file("a.bin") == fake.knobs().file);
}

// Kernel time ten times faster: the 30 s wait takes 3 s.
class ActiveTimeout : public Channel {
   protected:
    ActiveTimeout() : Channel(FirmwareBench::Options{10.0}) {}
};

TEST_F(ActiveTimeout, ActiveModeGivesUpWhenNobodyConnects) {
    auto *h = up(OVRA_FTPC_MODE_PORT);
    // The positive reply makes the client go on to wait for the data connection; a refusal would
    // end the transfer at once.
    fake.reply("RETR", "150 but no connection follows\r\n");
    std::vector<uint8_t> buf(64);
    auto x = buffer(buf);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 0);
    // The steady clock runs in real time, where the wait lasts about 3 s. The bound lies a little
    // lower and still catches a client that gives up early.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2500ms);
    // The client puts its own text in place of the server's last reply.
    EXPECT_EQ(last(h), "timed out waiting for connection\n");
}

// ---- engines ----

TEST_F(Channel, AFinalReplyOtherThanClassTwoFailsTheTransfer) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = pattern(3000); });
    auto *h = up();
    std::vector<uint8_t> buf(1024);
    // SIZE_MAX means that the file is sent whole. In the second and fourth rows the data are
    // therefore complete, and the final reply alone fails the transfer. Each row runs a download
    // to a file, a download to a buffer and an upload from a file, so both engines have to judge
    // the reply alike.
    struct {
        const char *final_reply;
        size_t cut;
        int32_t result;
    } cases[] = {{"226 done\r\n", SIZE_MAX, 1},
                 {"426 connection closed; transfer aborted\r\n", SIZE_MAX, 0},
                 {"426 cut short\r\n", 1000, 0},
                 {"451 local error\r\n", SIZE_MAX, 0}};
    for (auto &c : cases) {
        fake.set([&](FakeFtp::Knobs &k) { k.final_reply = c.final_reply; });
        fake.set([&](FakeFtp::Knobs &k) { k.cut = c.cut; });
        auto f = file("f.bin");
        EXPECT_EQ(ovra_ftpc_get(h, &f, "f", 'I'), c.result) << c.final_reply;
        auto b = buffer(buf);
        EXPECT_EQ(ovra_ftpc_get(h, &b, "f", 'I'), c.result) << c.final_reply;
        fw.put_file("u.bin", "upload");
        auto u = file("u.bin");
        EXPECT_EQ(ovra_ftpc_put(h, &u, "u", 'I'), c.result) << c.final_reply;
    }
}

TEST_F(Channel, BufferDownloadResumesWithRestUntilTheExpectedSize) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = pattern(10000); });
    // Each connection ends after 4000 bytes: the first brings 0 to 3999, REST 4000 brings the next
    // 4000, and REST 8000 the last 2000. That makes three RETR and two REST.
    fake.set([&](FakeFtp::Knobs &k) { k.cut = 4000; });
    auto *h = up();
    std::vector<uint8_t> buf(8192);
    auto x = buffer(buf, 10000);
    ev.clear();
    // The early ends' 426 replies do not count; the last end's 226 does.
    EXPECT_EQ(ovra_ftpc_get(h, &x, "f", 'I'), 1);
    EXPECT_TRUE(ev.received() == fake.knobs().file);
    EXPECT_EQ(fake.count("REST 4000"), 1);
    EXPECT_EQ(fake.count("REST 8000"), 1);
    EXPECT_EQ(fake.count("RETR"), 3);
}

TEST_F(Channel, TooManyEarlyEndsFailTheDownload) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = pattern(10000); });
    // 10000 bytes at 1000 for each connection would take ten of them, more than either engine
    // tries.
    fake.set([&](FakeFtp::Knobs &k) { k.cut = 1000; });
    auto *h = up();
    std::vector<uint8_t> buf(8192);
    auto b = buffer(buf, 10000);
    EXPECT_EQ(ovra_ftpc_get(h, &b, "f", 'I'), 0);
    EXPECT_EQ(fake.count("REST"), 5);  // the sixth early end gives up
    // Counts add up over the test, so the file engine is measured from here.
    int rests = fake.count("REST");
    auto f = file("f.bin", 10000);
    EXPECT_EQ(ovra_ftpc_get(h, &f, "f", 'I'), 0);
    EXPECT_EQ(fake.count("REST") - rests, 4);  // the file engine's fifth gives up
}

TEST_F(Channel, EmptyFilesFailedRetrAndStandardOutput) {
    fake.set([&](FakeFtp::Knobs &k) { k.file = ""; });
    auto *h = up();
    auto f = file("empty.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &f, "f", 'I'), 0);  // nothing transferred: "Bad answer"
    EXPECT_GE(fw.log_count("[ovra_ftpc_get] Bad answer"), 1);
    fake.reply("RETR", "550 no such file\r\n");
    auto g = file("missing.bin");
    EXPECT_EQ(ovra_ftpc_get(h, &g, "missing", 'I'), 0);
    // A refused RETR must not leave an empty local file behind.
    EXPECT_FALSE(fw.file_exists("missing.bin"));
    // Takes back the scripted refusal, so that RETR serves the file again.
    fake.unreply("RETR");
    // Without a local path the bytes go to the standard output stream.
    fake.set([&](FakeFtp::Knobs &k) { k.file = pattern(9000); });
    // The counter covers everything written to the stream, so only the difference belongs to this
    // download.
    uint64_t before = efs_stdout_bytes();
    auto s = file(nullptr);
    EXPECT_EQ(ovra_ftpc_get(h, &s, "f", 'I'), 1);
    EXPECT_EQ(efs_stdout_bytes() - before, 9000u);
    EXPECT_EQ(ovra_ftpc_put(h, &s, "f", 'I'), 0);  // no standard input
    OVRA_FTPC_XFER_T bad{};
    bad.type = 2;
    EXPECT_EQ(ovra_ftpc_get(h, &bad, "f", 'I'), -1);
    std::vector<uint8_t> buf(16);
    auto b = buffer(buf);
    // LIST into a buffer without a path is a bad argument, and so is a transfer whose buffer
    // pointer is null, as the next call shows.
    EXPECT_EQ(ovra_ftpc_list(h, &b, nullptr, 'A'), -1);
    b.u.buf.buffer = nullptr;
    EXPECT_EQ(ovra_ftpc_nlst(h, &b, "."), -1);
}

TEST_F(Channel, BufferUploadWithoutATotalEndsAfterOneWrite) {
    auto *h = up();
    std::vector<uint8_t> src(500, 'q');
    auto x = buffer(src, 0);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_put(h, &x, "q", 'I'), 1);
    EXPECT_EQ(fake.stored(), std::string(500, 'q'));
    // Start, one chunk sent, end: the single 5 shows that the buffer went out once.
    EXPECT_EQ(ev.kinds(), (std::vector<uint32_t>{4, 5, 6}));
}

}  // namespace
