// #FTP commands through an AT terminal of the booted firmware, against
// pyftpdlib on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp_fixture.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/efs/efs.h"
#include "platform/flash/flash.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"

namespace {

using namespace std::chrono_literals;

using ftp_test::FtpAt;

// The table below is run in order with no session open. Each line finds the settings the earlier
// ones left, so moving a line can change a later answer.
TEST_F(FtpAt, ChecksAndSettingsWithoutASession) {
    boot();
    struct Case {
        const char *line, *answer;
    };
    // A refused #FTPCFG is not a no-op: "99,0,0,0" answers 36, yet the next read shows 200,0,0,0,
    // so the flags were taken while the old time-out stayed. A fourth parameter left out reads
    // back as 1. #FTPREST takes the whole unsigned 32-bit range, up to 4294967295, and is set back
    // to 0 afterwards.
    const std::vector<Case> cases = {
        {"AT#FTPTYPE=2", "+CME ERROR: 277"},
        {"AT#FTPTYPE=x", "+CME ERROR: 277"},
        {"AT#FTPTYPE=1", "+CME ERROR: 615"},
        {"AT#FTPCFG=99,0", "+CME ERROR: 36"},
        {"AT#FTPCFG=100", "+CME ERROR: 4"},
        {"AT#FTPCFG=100,0,1,5", "+CME ERROR: 36"},
        {"AT#FTPCFG=200,1", "OK"},
        {"AT#FTPCFG?", "#FTPCFG: 200,1,0,1"},
        {"AT#FTPCFG=99,0,0,0", "+CME ERROR: 36"},
        {"AT#FTPCFG?", "#FTPCFG: 200,0,0,0"},
        {"AT#FTPCFG=100,0,0,1", "OK"},
        {"AT#FTPCFG=x,0", "+CME ERROR: 35"},
        {"AT#FTPCFG=?", "#FTPCFG: (100-5000),(0,1),(0,1),(0,1)"},
        {"AT#FTPTO=5001", "+CME ERROR: 36"},
        {"AT#FTPTO=-100", "+CME ERROR: 36"},
        {"AT#FTPTO=300", "OK"},
        {"AT#FTPTO?", "#FTPTO: 300"},
        {"AT#FTPTO=1,2", "+CME ERROR: 277"},
        {"AT#FTPREST=4294967295", "OK"},
        {"AT#FTPREST?", "#FTPREST: 4294967295"},
        {"AT#FTPREST=-1", "+CME ERROR: 35"},
        {"AT#FTPREST=0", "OK"},
        {"AT#FTPCWD=\"x\"", "+CME ERROR: 615"},
        {"AT#FTPGET?", "+CME ERROR: 4"},
        {"AT#FTPGET=\"x\"", "+CME ERROR: 615"},
        {"AT#FTPPWD", "+CME ERROR: 615"},
        {"AT#FTPMSG", "OK"},
        {"AT#FTPCLOSE", "OK"},
        {"AT#FTPCLOSE=1", "+CME ERROR: 4"},
        {"AT#FTPOPEN=\"h\",\"u\"", "+CME ERROR: 277"},
        {"AT#FTPOPEN=\"\",\"u\",\"p\"", "+CME ERROR: 4"},
        {"AT#FTPOPEN=\"h\",\"\",\"p\"", "+CME ERROR: 639"},
        {"AT#FTPOPEN=\"h\",\"u\",\"\"", "+CME ERROR: 640"},
        {"AT#FTPOPEN=\"h\",\"u\",\"p\",2", "+CME ERROR: 4"},
        {"AT#FTPOPEN=\"h\",\"u\",\"p\",1,7", "+CME ERROR: 36"},
        {"AT#FTPOPEN?", "+CME ERROR: 4"},
        {"AT#FTPOPEN=?", "OK"},
    };
    // The line end belongs to the expected text: without it "+CME ERROR: 3" would also match an
    // answer of 36 or 35.
    for (const Case &c : cases) cmd(std::string(c.line) + "\r", std::string(c.answer) + "\r\n");
}

// A line of more than 32 parameters reaches the family unsplit, as does
// "NAME=": neither may pass for a command that ran.
TEST_F(FtpAt, TooManyOrMissingParametersAreRefusedAndChangeNothing) {
    boot();
    server_up();
    dir.put("home/keep.txt", "keep");
    open();
    std::string many;
    // One parameter above the limit of 32: 33 quoted names joined by 32 commas. The name is that
    // of a real file, so a command that wrongly ran on its first parameter would have something to
    // act on.
    for (int i = 0; i < 33; i++) many += i ? ",\"keep.txt\"" : "\"keep.txt\"";
    struct Case {
        const char *name, *answer;
    };
    // The error number differs from command to command (3, 4 or 277), so each name carries its own
    // expected answer.
    const std::vector<Case> too_many = {
        {"#FTPAPP", "+CME ERROR: 4"},    {"#FTPAPPEXT", "+CME ERROR: 277"}, {"#FTPCFG", "+CME ERROR: 4"},
        {"#FTPCLOSE", "+CME ERROR: 4"},  {"#FTPCMD", "+CME ERROR: 3"},      {"#FTPCWD", "+CME ERROR: 277"},
        {"#FTPDELE", "+CME ERROR: 277"}, {"#FTPFSIZE", "+CME ERROR: 277"},  {"#FTPGET", "+CME ERROR: 277"},
        {"#FTPGETPKT", "+CME ERROR: 4"}, {"#FTPLIST", "+CME ERROR: 277"},   {"#FTPMSG", "+CME ERROR: 4"},
        {"#FTPOPEN", "+CME ERROR: 277"}, {"#FTPPUT", "+CME ERROR: 277"},    {"#FTPPWD", "+CME ERROR: 4"},
        {"#FTPRECV", "+CME ERROR: 277"}, {"#FTPREST", "+CME ERROR: 277"},   {"#FTPTO", "+CME ERROR: 277"},
        {"#FTPTYPE", "+CME ERROR: 277"}, {"#FTPGETF", "+CME ERROR: 4"},     {"#FTPGETOTA", "+CME ERROR: 277"},
    };
    for (const Case &c : too_many)
        cmd(std::string("AT") + c.name + "=" + many + "\r", std::string(c.answer) + "\r\n");
    // With nothing after the "=", #FTPTO and #FTPMSG answer OK in this table; the others refuse
    // the line.
    const std::vector<Case> empty = {
        {"#FTPDELE", "+CME ERROR: 277"},
        {"#FTPCWD", "+CME ERROR: 277"},
        {"#FTPGET", "+CME ERROR: 277"},
        {"#FTPPUT", "+CME ERROR: 277"},
        {"#FTPAPP", "+CME ERROR: 4"},
        {"#FTPAPPEXT", "+CME ERROR: 277"},
        {"#FTPGETPKT", "+CME ERROR: 4"},
        {"#FTPGETF", "+CME ERROR: 4"},
        {"#FTPOPEN", "+CME ERROR: 277"},
        {"#FTPGETOTA", "+CME ERROR: 277"},
        {"#FTPTO", "OK"},
        {"#FTPMSG", "OK"},
    };
    for (const Case &c : empty) cmd(std::string("AT") + c.name + "=\r", std::string(c.answer) + "\r\n");
    // The session is still open and the file still there.
    cmd("AT#FTPFSIZE=\"keep.txt\"\r", "#FTPFSIZE: 4\r\n");
    // An error answer alone would not show that nothing was sent, so the server's log is searched
    // as well.
    EXPECT_EQ(log().find("DELE"), std::string::npos);
    cmd("AT#FTPCLOSE\r", "OK\r\n");
}

// Both lines carry a valid address and login, so the missing context is the one thing left to
// fail. The second names context 2 in its last parameter.
TEST_F(FtpAt, OpenWithoutAnActiveContextGives556) {
    boot(false);
    server_up();
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\"\r", "+CME ERROR: 556\r\n");
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\",1,2\r", "+CME ERROR: 556\r\n");
}

TEST_F(FtpAt, OpenFailuresAndTheLoginLimit) {
    boot();
    server_up();
    // A wrong password, a 58-character user name and a port without a listener all answer 562; a
    // name that cannot be resolved has its own code, 558.
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"wrong\",1\r", "+CME ERROR: 562\r\n", 20s);
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"" + std::string(58, 'u') + "\",\"secret\",1\r",
        "+CME ERROR: 562\r\n", 20s);
    // The port was free when asked for, so the connection finds no server behind it.
    cmd("AT#FTPOPEN=\"127.0.0.1:" + std::to_string(ftp_peers::free_port()) + "\",\"user\",\"secret\",1\r",
        "+CME ERROR: 562\r\n", 20s);
    // A name that does not resolve.
    cmd("AT#FTPOPEN=\"nosuch.invalid\",\"user\",\"secret\",1\r", "+CME ERROR: 558\r\n", 60s);
    // Opening right after the failures shows that none of them left a half-open session behind,
    // which would answer 608 as the second open below does.
    open();
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\",1\r", "+CME ERROR: 608\r\n");
    // The password never reaches the log.
    EXPECT_EQ(fw.diag_log().find("secret"), std::string::npos);
}

TEST_F(FtpAt, FileCommandsOnASession) {
    boot();
    server_up();
    // The directory is made on disk below the server's root, so the session sees it as "sub" under
    // "/".
    mkdir((home + "/sub").c_str(), 0755);
    dir.put("home/sub/f.bin", std::string(1234, 'x'));
    open();
    // The text after the quoted path is the server's own wording, so the match stops at the quote
    // and an empty command line then waits for the final OK.
    cmd("AT#FTPPWD\r", "#FTPPWD: 257 \"/\"");
    cmd("", "OK\r\n");
    cmd("AT#FTPCWD=\"sub\"\r", "OK\r\n");
    // A refused change leaves the session in "sub": the size and delete commands below still find
    // f.bin by its bare name. The 550 that #FTPMSG shows next is the server's reply to this
    // refusal.
    cmd("AT#FTPCWD=\"nope\"\r", "+CME ERROR: 638\r\n");
    cmd("AT#FTPMSG\r", "#FTPMSG: 550");
    cmd("AT#FTPFSIZE=\"f.bin\"\r", "#FTPFSIZE: 1234\r\n");
    cmd("AT#FTPFSIZE=\"" + std::string(204, 'n') + "\"\r", "+CME ERROR: 24\r\n");
    cmd("AT#FTPDELE=\"f.bin\"\r", "OK\r\n");
    EXPECT_FALSE(dir.exists("home/sub/f.bin"));
    cmd("AT#FTPDELE=\"f.bin\"\r", "+CME ERROR: 638\r\n");
    // The same missing file gives 638 on a delete and 622 on a size request.
    cmd("AT#FTPFSIZE=\"f.bin\"\r", "+CME ERROR: 622\r\n");
    cmd("AT#FTPCLOSE\r", "OK\r\n");
    cmd("AT#FTPCWD=\"sub\"\r", "+CME ERROR: 615\r\n");
}

// Test data in which lost, repeated or swapped blocks show up. The sequence repeats after 251 *
// 128 = 32128 bytes, which does not divide the 4096, 8192 or 32768 byte steps used here; two
// neighbouring chunks of 32768 bytes differ in every byte, by 130 or 131 modulo 256.
std::string _pattern(size_t n) {
    std::string s(n, '\0');
    // The second term shifts the sequence by one every 251 bytes, so it does not simply repeat
    // every 256. Byte 0 is 0, byte 1 is 7, byte 251 is (1757 + 1) & 0xFF = 222, and byte 256 is 1
    // where 7 * i alone would give 0 again.
    for (size_t i = 0; i < n; i++) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(FtpAt, OnlineDownloadIsExactAndRestartIsUsedOnce) {
    boot();
    server_up();
    std::string content = _pattern(200000);
    dir.put("home/d.bin", content);
    for (const char *mode : {",1", ",0"}) {
        open(mode);
        cmd("AT#FTPGET=\"d.bin\"\r", "\r\nCONNECT\r\n", 20s);
        ASSERT_TRUE(term.expect("NO CARRIER\r\n", 30s));
        std::string got = term.pending();
        // pending() holds what follows the last match: read the data from the
        // match itself instead.
        (void)got;
        cmd("AT#FTPCLOSE\r", "OK\r\n");
    }
    open();
    // The file has 200000 bytes, so a restart at 199990 leaves the last ten to come.
    cmd("AT#FTPREST=199990\r", "OK\r\n");
    cmd("AT#FTPGET=\"d.bin\"\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.expect(content.substr(199990) + "\r\nNO CARRIER\r\n", 20s));
    cmd("AT#FTPREST?\r", "#FTPREST: 0\r\n");
    // The restart offset was used up by the download before, so this one has to deliver the file
    // from byte 0.
    cmd("AT#FTPGET=\"d.bin\"\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.expect(content + "\r\nNO CARRIER\r\n", 30s));
    cmd("AT#FTPLIST\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.expect("d.bin\r\n", 20s));
    ASSERT_TRUE(term.expect("NO CARRIER\r\n", 20s));
    // The tail of a full download would also have matched the ten bytes above; the REST in the
    // server's log is what proves the restart.
    EXPECT_NE(log().find("REST 199990"), std::string::npos) << log();
}

TEST_F(FtpAt, OnlineUploadEndedByEscapeLeavesAnIdenticalFile) {
    boot();
    server_up();
    open();
    // The escape settings go in before CONNECT, because after it the terminal's bytes are file
    // data and no longer commands.
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#SKIPESC=1\r", "OK\r\n");
    cmd("AT#FTPPUT=\"up.bin\"\r", "\r\nCONNECT\r\n", 20s);
    std::string content = _pattern(300000);
    for (size_t off = 0; off < content.size(); off += 4096) ASSERT_TRUE(term.send(content.substr(off, 4096)));
    // Wait for the bytes to reach the server before the escape.
    auto until = std::chrono::steady_clock::now() + 30s;
    // This loop only waits. If the 30 s run out the test goes on, and the comparison after the
    // escape decides.
    while (std::chrono::steady_clock::now() < until && dir.get("home/up.bin").size() < content.size())
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);  // the guard time before the escape
    ASSERT_TRUE(term.send("+++"));
    cmd("", "NO CARRIER\r\n", 20s);
    // A plain == inside EXPECT_TRUE keeps a mismatch from printing both 300000-byte strings. The
    // three plus signs of the escape must not be in the file either.
    EXPECT_TRUE(dir.get("home/up.bin") == content);
    // The session outlives the transfer: the size is asked on the same login, without a new open.
    cmd("AT#FTPFSIZE=\"up.bin\"\r", "#FTPFSIZE: 300000\r\n");
}

TEST_F(FtpAt, EscapeEndsADownloadWithAbor) {
    boot();
    server_up();
    // Large enough that the download should still be running when the escape is sent 300 ms after
    // CONNECT.
    dir.put("home/big.bin", _pattern(50 * 1000 * 1000));
    open();
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#FTPGET=\"big.bin\"\r", "\r\nCONNECT\r\n", 20s);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(term.send("+++"));
    auto until = std::chrono::steady_clock::now() + 30s;
    bool ended = false;
    std::string tail;
    // Data keeps coming after the escape, so it has to be drained until the result appears. The
    // search runs before the trimming, and the 64 bytes kept are more than the 12 of "NO
    // CARRIER\r\n", so a result split between two reads is still found.
    while (std::chrono::steady_clock::now() < until && !ended) {
        tail += term.read_all(20ms, 200ms);
        ended = tail.find("NO CARRIER\r\n") != std::string::npos;
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    ASSERT_TRUE(ended);
    // A download that ran to its end would print NO CARRIER too; the ABOR in the server's log
    // tells the two apart.
    EXPECT_TRUE(log_shows("ABOR")) << log();
}

TEST_F(FtpAt, AnotherInstanceCannotUseTheSessionDuringATransfer) {
    boot();
    server_up();
    dir.put("home/big.bin", _pattern(50 * 1000 * 1000));
    open();
    // A second terminal on instance 2. It needs its own AT+CMEE=1, without which errors would not
    // come as the numeric codes compared below.
    AtTerminal other{2};
    ASSERT_TRUE(other.send("AT+CMEE=1\r"));
    ASSERT_TRUE(other.expect("OK\r\n", 10s));
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#FTPGET=\"big.bin\"\r", "\r\nCONNECT\r\n", 20s);
    // During a running transfer even #FTPCLOSE is refused to the other instance, unlike with a
    // packet download that is merely held open.
    for (const char *line :
         {"AT#FTPPWD\r", "AT#FTPCWD=\"x\"\r", "AT#FTPCLOSE\r", "AT#FTPGET=\"big.bin\"\r"}) {
        ASSERT_TRUE(other.send(line));
        EXPECT_TRUE(other.expect("+CME ERROR: 3\r\n", 10s)) << line << other.pending();
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(term.send("+++"));
    auto until = std::chrono::steady_clock::now() + 30s;
    bool ended = false;
    std::string tail;
    // The download is drained as it ends; only a tail longer than the result text is kept between
    // reads.
    while (std::chrono::steady_clock::now() < until && !ended) {
        tail += term.read_all(20ms, 200ms);
        ended = tail.find("NO CARRIER\r\n") != std::string::npos;
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    // The other instance may go on only once the transfer has really ended, or it would be
    // answered with 3 again.
    ASSERT_TRUE(ended);
    // The session is whole again, for either instance.
    ASSERT_TRUE(other.send("AT#FTPPWD\r"));
    EXPECT_TRUE(other.expect("#FTPPWD: 257", 10s)) << other.pending();
}

TEST_F(FtpAt, LosingTheContextClosesTheSession) {
    boot();
    server_up();
    open();
    std::string reply;
    // The context is dropped from the modem's side, not by an AT command, so the session has to
    // notice the loss by itself.
    ASSERT_TRUE(modem_ctl_line("pdp deact 1", reply)) << reply;
    ASSERT_TRUE(view_becomes(1, 0));
    auto until = std::chrono::steady_clock::now() + 10s;
    bool closed = false;
    // The session may close some time after the context is gone, hence the polling. The directory
    // "x" does not exist, so the probe fails either way; only 615 means that there is no session
    // any more.
    while (!closed && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(term.send("AT#FTPCWD=\"x\"\r"));
        std::string r = term.read_all(100ms, 5s);
        closed = r.find("+CME ERROR: 615") != std::string::npos;
    }
    EXPECT_TRUE(closed);
    // Once the context is back a fresh open has to succeed, which it could not if the old session
    // were still counted as open (608).
    context_up(1);
    open();
}

TEST_F(FtpAt, PacketReadsInBothViewsEndWith621) {
    boot();
    server_up();
    dir.put("home/p.txt", "hello world!");
    // Without a session the two commands fail differently: the read misses its data connection
    // (621), the start of a download misses the session (615).
    cmd("AT#FTPRECV=5\r", "+CME ERROR: 621\r\n");
    cmd("AT#FTPGETPKT=\"p.txt\"\r", "+CME ERROR: 615\r\n");
    open();
    struct Case {
        const char *line, *answer;
    };
    // A session is open now but no packet download has been started, so reading still gives 621,
    // while the query form gives 615.
    const std::vector<Case> bad = {
        {"AT#FTPGETPKT", "+CME ERROR: 4"},
        {"AT#FTPGETPKT=\"p.txt\",2", "+CME ERROR: 36"},
        {"AT#FTPGETPKT=\"a\",1,1", "+CME ERROR: 4"},
        {"AT#FTPGETPKT=\"nope\"", "+CME ERROR: 622"},
        {"AT#FTPRECV=5", "+CME ERROR: 621"},
        {"AT#FTPRECV?", "+CME ERROR: 615"},
        {"AT#FTPRECV=?", "#FTPRECV: (1-3000)\r\n\r\nOK"},
    };
    for (const Case &c : bad) cmd(std::string(c.line) + "\r", std::string(c.answer) + "\r\n");
    cmd("AT#FTPGETPKT=\"p.txt\"\r", "OK\r\n");
    // The fields are the name, the view and a flag that turns to 1 once the whole file has been
    // read, as the same query shows further down.
    cmd("AT#FTPGETPKT?\r", "#FTPGETPKT: p.txt,0,0\r\n");
    for (const Case &c : std::vector<Case>{{"AT#FTPRECV=3001", "+CME ERROR: 36"},
                                           {"AT#FTPRECV=0", "+CME ERROR: 36"},
                                           {"AT#FTPRECV=-1", "+CME ERROR: 35"},
                                           {"AT#FTPRECV=1,2", "+CME ERROR: 277"}})
        cmd(std::string(c.line) + "\r", std::string(c.answer) + "\r\n");
    // The file has 12 bytes. A read of 5 takes "hello"; the next asks for 100 and gets the 7 that
    // are left, starting with the space. A short read is no error.
    cmd("AT#FTPRECV=5\r", "#FTPRECV: 5\r\nhello\r\nOK\r\n");
    cmd("AT#FTPRECV=100\r", "#FTPRECV: 7\r\n world!\r\nOK\r\n");
    // The whole file arrived: the data connection is closed.
    cmd("AT#FTPGETPKT?\r", "#FTPGETPKT: p.txt,0,1\r\n");
    cmd("AT#FTPRECV=1\r", "+CME ERROR: 621\r\n");
    // View 1 prints hexadecimal: five bytes become ten digits, while the reported count stays at
    // five file bytes.
    cmd("AT#FTPGETPKT=\"p.txt\",1\r", "OK\r\n");
    cmd("AT#FTPRECV=5\r", "#FTPRECV: 5\r\n68656C6C6F\r\nOK\r\n");
    // ASCII type has no size: the end shows as a read of nothing.
    cmd("AT#FTPTYPE=1\r", "OK\r\n");
    // The hexadecimal download above was left with 7 of its 12 bytes unread. Starting another one
    // is accepted all the same and reads from the beginning.
    cmd("AT#FTPGETPKT=\"p.txt\"\r", "OK\r\n");
    cmd("AT#FTPRECV=100\r", "#FTPRECV: 12\r\nhello world!\r\nOK\r\n");
    cmd("AT#FTPRECV=100\r", "+CME ERROR: 621\r\n");
    cmd("AT#FTPCLOSE\r", "OK\r\n");
}

TEST_F(FtpAt, GetFWritesIntoModAndRefusesEscapingNames) {
    boot();
    server_up();
    std::string content = _pattern(100000);
    dir.put("home/f.bin", content);
    open();
    struct Case {
        const char *line, *answer;
    };
    // A local name holding a slash or ".." is refused with 3, so a download cannot leave "mod".
    // The file missing on the server gives 622, a wrong flag 36 and a flag that is no number 35.
    const std::vector<Case> bad = {
        {"AT#FTPGETF=\"f.bin\"", "+CME ERROR: 4"},
        {"AT#FTPGETF=\"f.bin\",\"../x\"", "+CME ERROR: 3"},
        {"AT#FTPGETF=\"f.bin\",\"a/b\"", "+CME ERROR: 3"},
        {"AT#FTPGETF=\"f.bin\",\"..\"", "+CME ERROR: 3"},
        {"AT#FTPGETF=\"f.bin\",\"l\",2", "+CME ERROR: 36"},
        {"AT#FTPGETF=\"f.bin\",\"l\",0,x", "+CME ERROR: 35"},
        {"AT#FTPGETF=\"nope\",\"l\"", "+CME ERROR: 622"},
        {"AT#FTPGETF=?", "#FTPGETF: 200,200,(0,1),(0,1)\r\n\r\nOK"},
    };
    for (const Case &c : bad) cmd(std::string(c.line) + "\r", std::string(c.answer) + "\r\n");
    // A fresh root has no "/mod/" yet.
    ASSERT_FALSE(efs_exists("mod"));
    // The download has to create the directory as well as the file.
    cmd("AT#FTPGETF=\"f.bin\",\"local.bin\"\r", "OK\r\n", 30s);
    EXPECT_TRUE(efs("mod/local.bin") == content);
    // An existing local file is kept unless the last parameter is 1.
    cmd("AT#FTPGETF=\"f.bin\",\"local.bin\",0,0\r", "+CME ERROR: 629\r\n");
    // The new content is far shorter than the 100000 bytes already stored, so an overwrite that
    // failed to cut the old file would leave a visible tail.
    dir.put("home/f.bin", "short");
    cmd("AT#FTPGETF=\"f.bin\",\"local.bin\",0,1\r", "OK\r\n", 30s);
    EXPECT_EQ(efs("mod/local.bin"), "short");
    // VerboseLev 1: one "#" per 4096 bytes and then the result.
    dir.put("home/f.bin", content);
    // The progress marks come between the echo and the result, so the output is collected whole up
    // to the final line.
    ASSERT_TRUE(term.send("AT#FTPGETF=\"f.bin\",\"local.bin\",1,1\r"));
    std::string final;
    std::string out = until_final(final);
    EXPECT_EQ(final, "OK");
    // The echo has a "#" of its own in the command name and would add one to the count.
    out = out.substr(out.find("1,1") + 3);  // after the echo
    // 100000 / 4096 is 24: the last 1696 bytes fill no further block and print no mark.
    EXPECT_EQ(std::count(out.begin(), out.end(), '#'), 100000 / 4096) << out;
    EXPECT_TRUE(efs("mod/local.bin") == content);
    // The refused "../x" must not have left a file beside "mod".
    EXPECT_FALSE(efs_exists("x"));
}

TEST_F(FtpAt, GetFOverwriteKeepsTheOldFileUntilTheDownloadIsComplete) {
    boot();
    server_up(40000);
    dir.put("home/f.bin", _pattern(400000));
    open();
    // Put in place directly, so that each failure below has an old version it could destroy.
    fw.put_file("mod/local.bin", "old file");
    // A file the server does not have (in ASCII type no size is asked first).
    cmd("AT#FTPTYPE=1\r", "OK\r\n");
    cmd("AT#FTPGETF=\"nope\",\"local.bin\",0,1\r", "+CME ERROR: ");
    EXPECT_TRUE(efs("mod/local.bin") == "old file") << efs("mod/local.bin").size() << " bytes";
    cmd("AT#FTPTYPE=0\r", "OK\r\n");
    // The server goes away in the middle of the download.
    ASSERT_TRUE(term.send("AT#FTPGETF=\"f.bin\",\"local.bin\",1,1\r"));
    // The echo goes first, because the "#" in the command name would otherwise pass for the first
    // progress mark.
    ASSERT_TRUE(term.expect("1,1\r"));
    ASSERT_TRUE(term.expect("#", 20s));
    // Data has already arrived at this point, and the old file must still be the one under this
    // name.
    EXPECT_TRUE(efs("mod/local.bin") == "old file") << efs("mod/local.bin").size() << " bytes";
    // Destroying the server object cuts the transfer. One mark stands for 4096 of the 400000
    // bytes, so most of the file is still to come.
    ftpd.reset();
    std::string final;
    until_final(final);
    // How the loss is reported is left open; only success would be wrong.
    EXPECT_NE(final, "OK");
    EXPECT_TRUE(efs("mod/local.bin") == "old file") << efs("mod/local.bin").size() << " bytes";
    // The partly written temporary file has to be removed after the failure too.
    EXPECT_FALSE(efs_exists("mod/local.bin" EFS_TEMP_SUFFIX));
}

TEST_F(FtpAt, RawCommandsPrintTheirRepliesAndFailWith618) {
    boot();
    server_up();
    cmd("AT#FTPCMD=\"NOOP\",2\r", "+CME ERROR: 615\r\n");
    open();
    struct Case {
        std::string line, answer;
    };
    // Errors of form answer 3, and a reply class outside 1 to 5 answers 36. The second pair is
    // checked before the first is sent: a bad class after "HELP" refuses the whole line.
    const std::vector<Case> bad = {
        {"AT#FTPCMD?", "+CME ERROR: 3"},
        {"AT#FTPCMD", "+CME ERROR: 3"},
        {"AT#FTPCMD=", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"NOOP\"", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"NOOP\",2,\"NOOP\"", "+CME ERROR: 3"},
        {"AT#FTPCMD=NOOP,2", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"NOOP\",x", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"NOOP\",6", "+CME ERROR: 36"},
        {"AT#FTPCMD=\"NOOP\",2,\"HELP\",6", "+CME ERROR: 36"},
        {"AT#FTPCMD=\"NOOP\",2,\"\",2", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"NOOP\",2,\"HELP\",", "+CME ERROR: 3"},
        {"AT#FTPCMD=\"" + std::string(201, 'N') + "\",2", "+CME ERROR: 3"},
        {"AT#FTPCMD=?", "#FTPCMD: 200,(1-5),200,(1-5)\r\n\r\nOK"},
    };
    for (const Case &c : bad) cmd(c.line + "\r", c.answer + "\r\n");
    // Nothing of the refused ones reached the server.
    EXPECT_EQ(log().find("HELP"), std::string::npos);
    // The number after each command is the first digit its reply must have: NOOP is answered with
    // 200, which fits 2.
    cmd("AT#FTPCMD=\"NOOP\",2\r", "NOOP\r\n200 ");
    cmd("", "OK\r\n");
    cmd("AT#FTPCMD=\"NOOP\",2,\"PWD\",2\r", "NOOP\r\n200 ");
    cmd("", "PWD\r\n257 \"/\"");
    cmd("", "OK\r\n");
    // The same 200 does not fit 3, so the line ends with 618, but only after the reply has been
    // printed.
    cmd("AT#FTPCMD=\"NOOP\",3,\"PWD\",2\r", "NOOP\r\n200 ");
    cmd("", "+CME ERROR: 618\r\n");
    cmd("AT#FTPCMD=\"XYZZY\",2\r", "XYZZY\r\n5");
    cmd("", "+CME ERROR: 618\r\n");
    // A failed raw command leaves the session usable.
    cmd("AT#FTPPWD\r", "#FTPPWD: 257 \"/\"");
}

TEST_F(FtpAt, CommandModeUploadTakesExactBlocks) {
    boot();
    server_up();
    cmd("AT#FTPAPPEXT=10\r", "+CME ERROR: 615\r\n");
    open();
    // With a session but no upload in progress the error changes from 615 to 616.
    cmd("AT#FTPAPPEXT=10\r", "+CME ERROR: 616\r\n");
    cmd("AT#FTPAPPEXT=?\r", "#FTPAPPEXT: (1-1500),(0,1)\r\n");
    cmd("AT#FTPPUT=\"c.bin\",1\r", "OK\r\n", 20s);
    // While the upload is open, the same #FTPPUT again gives 608, whereas an append or a download
    // gives 3. None of them may disturb the upload, as the file's content shows below.
    cmd("AT#FTPPUT=\"c.bin\",1\r", "+CME ERROR: 608\r\n");
    cmd("AT#FTPAPP=\"c.bin\",1\r", "+CME ERROR: 3\r\n");
    cmd("AT#FTPGET=\"c.bin\"\r", "+CME ERROR: 3\r\n");
    // The values just outside the ranges: 0 and 1501 for the size, 2 for the flag.
    for (const char *line : {"AT#FTPAPPEXT=0", "AT#FTPAPPEXT=1501", "AT#FTPAPPEXT=5,2"})
        cmd(std::string(line) + "\r", "+CME ERROR: 36\r\n");
    cmd("AT#FTPAPPEXT=-5\r", "+CME ERROR: 35\r\n");
    cmd("AT#FTPAPPEXT=5,1,1\r", "+CME ERROR: 277\r\n");
    // Ten bytes are taken, carriage returns with them; the other two dropped.
    cmd("AT#FTPAPPEXT=10\r", "> ");
    // Twelve bytes are sent: "01234", the carriage return and "6789" make up the ten, and "AB" is
    // the surplus.
    ASSERT_TRUE(term.send("01234\r6789AB"));
    cmd("", "#FTPAPPEXT: 10\r\n\r\nOK\r\n");
    // The second parameter 1 marks the last block. It ends the upload, so the next #FTPAPPEXT is
    // back at 616 and the server's file can be read complete.
    cmd("AT#FTPAPPEXT=5,1\r", "> ");
    ASSERT_TRUE(term.send("hello"));
    cmd("", "#FTPAPPEXT: 5\r\n\r\nOK\r\n");
    cmd("AT#FTPAPPEXT=5\r", "+CME ERROR: 616\r\n");
    EXPECT_EQ(dir.get("home/c.bin"), "01234\r6789hello");
    // An append in command mode adds to it.
    cmd("AT#FTPAPP=\"c.bin\",1\r", "OK\r\n", 20s);
    cmd("AT#FTPAPPEXT=3,1\r", "> ");
    ASSERT_TRUE(term.send("end"));
    cmd("", "#FTPAPPEXT: 3\r\n\r\nOK\r\n");
    // The 15 bytes of the first upload stay in front of the three appended ones.
    EXPECT_EQ(dir.get("home/c.bin"), "01234\r6789helloend");
}

TEST_F(FtpAt, MegabyteOnlineUploadPassesTheReceiveRing) {
    boot();
    server_up();
    open();
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#SKIPESC=1\r", "OK\r\n");
    cmd("AT#FTPPUT=\"mb.bin\",0\r", "\r\nCONNECT\r\n", 20s);
    std::string content = _pattern(3 * 1024 * 1024);
    // 3 MB go out as 384 pieces of 8192 bytes with no pause between them, so the firmware has to
    // hold the sender back when it cannot keep up.
    for (size_t off = 0; off < content.size(); off += 8192) ASSERT_TRUE(term.send(content.substr(off, 8192)));
    // The server's own file buffer keeps the last kilobytes until the close.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && dir.get("home/mb.bin").size() + 65536 < content.size())
        std::this_thread::sleep_for(20ms);
    // The escape closes the data connection and makes the server write out its last buffer, so the
    // exact comparison has to come after it.
    escape("NO CARRIER\r\n");
    EXPECT_TRUE(dir.get("home/mb.bin") == content) << dir.get("home/mb.bin").size();
}

TEST_F(FtpAt, AnIdleUploadOutlivesTheTimeout) {
    boot();
    server_up();
    open();
    cmd("AT#FTPTO=100\r", "OK\r\n");
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#SKIPESC=1\r", "OK\r\n");
    cmd("AT#FTPPUT=\"idle.bin\"\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.send("before"));
    // Longer than the 10 s time-out without a byte: still in data mode.
    std::string quiet = term.read_all(11s, 12s);
    EXPECT_EQ(quiet.find("ERROR"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("NO CARRIER"), std::string::npos) << quiet;
    ASSERT_TRUE(term.send("after"));
    auto until = std::chrono::steady_clock::now() + 10s;
    // "before" and "after" make 11 bytes; the escape waits until they are in the file or 10 s have
    // passed.
    while (std::chrono::steady_clock::now() < until && dir.get("home/idle.bin").size() < 11)
        std::this_thread::sleep_for(20ms);
    escape("NO CARRIER\r\n");
    EXPECT_EQ(dir.get("home/idle.bin"), "beforeafter");
}

TEST_F(FtpAt, AStalledDownloadEndsWith643) {
    boot();
    ftp_peers::FakeFtp fake;
    // The data connection opens and stays silent; the final reply is there.
    fake.reply("RETR", "150 opening\r\n226 done\r\n");
    // The server promises ten bytes that never come, so the silent connection cannot pass for an
    // empty file.
    fake.reply("SIZE", "213 10\r\n");
    fake.start();
    // The value counts in tenths of a second: 100 is 10 s, well inside the 40 s allowed for the
    // error below.
    cmd("AT#FTPTO=100\r", "OK\r\n");
    cmd("AT#FTPOPEN=\"" + fake.address() + "\",\"u\",\"p\",1\r", "OK\r\n", 20s);
    // CONNECT comes before the stall can be noticed, so the failure has to be reported afterwards,
    // in place of NO CARRIER.
    cmd("AT#FTPGET=\"s.bin\"\r", "\r\nCONNECT\r\n", 20s);
    cmd("", "+CME ERROR: 643\r\n", 40s);
}

TEST_F(FtpAt, FtpsRunsThroughSslId1) {
    boot();
    // The certificate has to exist before the server is started with it.
    ASSERT_TRUE(ftp_peers::make_cert(dir));
    server_up(0, dir.file("both.pem"));
    std::string content = _pattern(150000);
    dir.put("home/s.bin", content);
    // The third parameter turns TLS on and has to be set before the session is opened.
    cmd("AT#FTPCFG=100,0,1\r", "OK\r\n");
    cmd("AT#FTPCFG?\r", "#FTPCFG: 100,0,1,1\r\n");
    open();
    cmd("AT#FTPPWD\r", "#FTPPWD: 257 \"/\"");
    cmd("AT#FTPGET=\"s.bin\"\r", "\r\nCONNECT\r\n", 20s);
    ASSERT_TRUE(term.expect(content + "\r\nNO CARRIER\r\n", 30s));
    cmd("AT#FTPPUT=\"u.bin\",1\r", "OK\r\n", 20s);
    cmd("AT#FTPAPPEXT=5,1\r", "> ");
    ASSERT_TRUE(term.send("hello"));
    cmd("", "#FTPAPPEXT: 5\r\n\r\nOK\r\n", 20s);
    EXPECT_EQ(dir.get("home/u.bin"), "hello");
    cmd("AT#FTPCLOSE\r", "OK\r\n");
    std::string l = log();
    // The transfers above would also work in the clear. AUTH TLS for the control connection and
    // PROT P for the data connections prove that both were encrypted.
    EXPECT_NE(l.find("AUTH TLS"), std::string::npos);
    EXPECT_NE(l.find("PROT P"), std::string::npos);
    // The session password stays out of the log.
    EXPECT_EQ(fw.diag_log().find("secret"), std::string::npos);
}

TEST_F(FtpAt, FtpsRefusedByTheServerOrHeldByAnotherOwner) {
    boot();
    server_up();  // no TLS: AUTH TLS is refused
    cmd("AT#FTPCFG=100,0,1\r", "OK\r\n");
    cmd("AT#FTPOPEN=\"" + ftpd->address() + "\",\"user\",\"secret\",1\r", "+CME ERROR: 1004\r\n", 20s);
    // With TLS switched off again the same server accepts the login, so the 1004 came from the
    // refused TLS and left nothing behind that blocks an open.
    cmd("AT#FTPCFG=100,0,0\r", "OK\r\n");
    open();
    cmd("AT#FTPCLOSE\r", "OK\r\n");
    // SSL ID 1 in the hands of the #SSL commands.
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // The refusal leaves the TLS flag at 0, as the query after it confirms.
    cmd("AT#FTPCFG=100,0,1\r", "+CME ERROR: 1003\r\n");
    cmd("AT#FTPCFG?\r", "#FTPCFG: 100,0,0,1\r\n");
}

TEST_F(FtpAt, ExtendedDataConnectionsOverIpv6) {
    boot();
    // Context 2 is defined for both address families and brought up, because the sessions below
    // name it in their last parameter.
    ASSERT_TRUE(modem_wds_ctl_define(2, "IPV4V6", "internet"));
    context_up(2);
    home = dir.file("home");
    mkdir(home.c_str(), 0755);
    // Set before the server starts, since a process gets its environment at its start.
    setenv("PYFTPD_DEBUG", "1", 1);
    ftpd = std::make_unique<ftp_peers::PyFtpd>("::1", home);
    ASSERT_TRUE(ftpd->ready());
    dir.put("home/v6.bin", "over six");
    // One session for each data connection mode. PASV and PORT can carry only IPv4 addresses, so
    // over IPv6 the two modes have to use EPSV and EPRT, which the log must show.
    for (const char *mode : {",1,2", ",0,2"}) {
        open(mode);
        cmd("AT#FTPGET=\"v6.bin\"\r", "\r\nCONNECT\r\n", 20s);
        ASSERT_TRUE(term.expect("over six\r\nNO CARRIER\r\n", 20s));
        cmd("AT#FTPCLOSE\r", "OK\r\n");
    }
    std::string l = log();
    EXPECT_NE(l.find("EPSV"), std::string::npos);
    EXPECT_NE(l.find("EPRT"), std::string::npos);
}

TEST_F(FtpAt, AHeldDataConnectionKeepsOtherInstancesOut) {
    boot();
    server_up();
    dir.put("home/p.txt", "hello world!");
    open();
    AtTerminal other{2};
    ASSERT_TRUE(other.send("AT+CMEE=1\r"));
    ASSERT_TRUE(other.expect("OK\r\n", 10s));
    // The command has returned with OK, but its data connection stays open and belongs to this
    // instance.
    cmd("AT#FTPGETPKT=\"p.txt\"\r", "OK\r\n");
    for (const char *line :
         {"AT#FTPPWD\r", "AT#FTPRECV=5\r", "AT#FTPGETPKT=\"p.txt\"\r", "AT#FTPCMD=\"NOOP\",2\r"}) {
        ASSERT_TRUE(other.send(line));
        EXPECT_TRUE(other.expect("+CME ERROR: 3\r\n", 10s)) << line << other.pending();
    }
    // The refused attempts consumed nothing: the owner still reads from the first byte.
    cmd("AT#FTPRECV=5\r", "#FTPRECV: 5\r\nhello\r\nOK\r\n");
    // Closing is still everyone's.
    ASSERT_TRUE(other.send("AT#FTPCLOSE\r"));
    EXPECT_TRUE(other.expect("OK\r\n", 10s)) << other.pending();
    // The close from the other instance also ended the held download, so its owner has nothing
    // left to read.
    cmd("AT#FTPRECV=5\r", "+CME ERROR: 621\r\n");
}

// ---- the update download ----

class FtpOta : public FtpAt {
   public:
    // The package area, 32 KB chunks.
    static constexpr uint32_t kChunk = 32768;
    // Returns the first n bytes of the package area. The check is an EXPECT because googletest's
    // ASSERT macros return without a value and work only in void functions.
    std::string partition(uint32_t n) {
        std::string v(n, '\0');
        EXPECT_EQ(ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, v.data(), n), 1);
        return v;
    }
    // An erased update partition.
    static void erase_area() { ASSERT_EQ(flash_ctl_set_geometry("scrub", 4, 128, 128), 0); }
    // True if a restart record exists; the offset means something only then.
    static bool record(uint32_t &offset) { return ovra_fota_ftp_restart_get(&offset) == 1; }
};

TEST_F(FtpOta, PackagesOfPartAndWholeBlocksLandWhole) {
    boot();
    server_up();
    open();
    // 114688 bytes are three and a half chunks, 131072 exactly four: one package ends inside a
    // chunk, the other on its boundary.
    for (uint32_t size : {kChunk * 7 / 2, kChunk * 4}) {
        SCOPED_TRACE(size);
        // Each round starts from an erased area, so that bytes of the round before cannot make
        // this one pass.
        erase_area();
        std::string content = _pattern(size);
        dir.put("home/pkg.bin", content);
        cmd("AT#FTPGETOTA=\"pkg.bin\"\r", "OK\r\n", 30s);
        std::string got = partition(kChunk * 5);
        EXPECT_TRUE(got.substr(0, size) == content);
        // Everything behind the package must still be erased, that is 0xFF: 49152 bytes after the
        // first size, 32768 after the second.
        EXPECT_EQ(got.substr(size), std::string(kChunk * 5 - size, '\xFF'));
        uint32_t offset = 0;
        EXPECT_FALSE(record(offset)) << offset;
    }
    struct Case {
        std::string line, answer;
    };
    // A third parameter that is no number gives 35, but a fourth gives 277. The last line fails
    // because the completed downloads above left no record.
    const std::vector<Case> bad = {
        {"AT#FTPGETOTA", "+CME ERROR: 4"},
        {"AT#FTPGETOTA?", "+CME ERROR: 4"},
        {"AT#FTPGETOTA=?", "OK"},
        {"AT#FTPGETOTA=\"pkg.bin\",0,0,x", "+CME ERROR: 277"},
        {"AT#FTPGETOTA=\"pkg.bin\",0,0,5", "+CME ERROR: 36"},
        {"AT#FTPGETOTA=\"pkg.bin\",0,0,1,1", "+CME ERROR: 277"},
        {"AT#FTPGETOTA=\"pkg.bin\",2", "+CME ERROR: 36"},
        {"AT#FTPGETOTA=\"pkg.bin\",0,x", "+CME ERROR: 35"},
        {"AT#FTPGETOTA=\"" + std::string(204, 'n') + "\"", "+CME ERROR: 24"},
        {"AT#FTPGETOTA=\"nope\"", "+CME ERROR: 622"},
        // No record to resume from.
        {"AT#FTPGETOTA=\"pkg.bin\",0,1", "+CME ERROR: 3"},
    };
    for (const Case &c : bad) cmd(c.line + "\r", c.answer + "\r\n");
    // Hidden from the command list.
    ASSERT_TRUE(term.send("AT+CLAC\r"));
    std::string clac;
    auto until = std::chrono::steady_clock::now() + 10s;
    // The list arrives in pieces, so it is gathered until its final OK; a search in half a list
    // could miss a name that is there.
    while (clac.find("\r\nOK\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
        clac += term.read_all(50ms, 1s);
    EXPECT_NE(clac.find("#FTPGETF"), std::string::npos);
    EXPECT_EQ(clac.find("#FTPGETOTA"), std::string::npos);
}

TEST_F(FtpOta, TheRecordFollowsTheMultiplierAndAResumeCompletesThePackage) {
    boot();
    server_up();
    open();
    erase_area();
    // Ten whole chunks and 100 bytes, 327780 in all, so a download needs eleven chunk writes.
    std::string content = _pattern(kChunk * 10 + 100);
    dir.put("home/pkg.bin", content);
    // Five chunk writes succeed, the sixth fails (a chunk is 8 page writes).
    struct Case {
        const char *multiplier;
        uint32_t offset;
    };
    // Both runs fail at the same write, but the records differ: multiplier 1 leaves 5 * 32768 =
    // 163840, multiplier 4 leaves 3 * 32768 = 98304, the start of the fourth chunk. A larger
    // multiplier records less often, so a resume repeats more.
    for (const Case &c : {Case{"1", 5 * kChunk}, Case{"4", 3 * kChunk}}) {
        SCOPED_TRACE(c.multiplier);
        flash_ctl_fail_write_after(5 * 8);
        cmd(std::string("AT#FTPGETOTA=\"pkg.bin\",0,0,") + c.multiplier + "\r", "+CME ERROR: 624\r\n", 30s);
        // The injected failure has to be lifted at once, or it would also hit the writes that
        // follow.
        flash_ctl_fail_write_after(-1);
        uint32_t offset = 0;
        EXPECT_TRUE(record(offset));
        EXPECT_EQ(offset, c.offset);
    }
    // A record off a chunk boundary or past the file is refused.
    for (uint32_t off : {100u, kChunk * 20}) {
        // Offset 100 lies inside the first chunk; 20 chunks are 655360 bytes, about twice the
        // package.
        ASSERT_EQ(ovra_fota_ftp_restart_set(off, 1), 1);
        cmd("AT#FTPGETOTA=\"pkg.bin\",0,1\r", "+CME ERROR: 3\r\n");
    }
    // The refused offsets have replaced the real record, so a valid one is put back.
    ASSERT_EQ(ovra_fota_ftp_restart_set(3 * kChunk, 1), 1);
    cmd("AT#FTPGETOTA=\"pkg.bin\",0,1\r", "OK\r\n", 30s);
    EXPECT_NE(log().find("REST " + std::to_string(3 * kChunk)), std::string::npos);
    // The first three chunks are still those written by the failed runs, because the server was
    // asked to start behind them. A resume must therefore not erase what lies before its offset.
    EXPECT_TRUE(partition(uint32_t(content.size())) == content);
    uint32_t offset = 0;
    EXPECT_FALSE(record(offset));
    // Chunks are above 2048 bytes: a command without BlockSize is back at 1.
    erase_area();
    flash_ctl_fail_write_after(2 * 8);
    cmd("AT#FTPGETOTA=\"pkg.bin\"\r", "+CME ERROR: 624\r\n", 30s);
    flash_ctl_fail_write_after(-1);
    uint32_t at = 0;
    EXPECT_TRUE(record(at));  // with 4 still, the fourth chunk would be the first record
    // With the multiplier back at 1, two written chunks give a record at 65536.
    EXPECT_EQ(at, 2u * kChunk);
}

TEST_F(FtpOta, EscapeRecordsTheOffsetAndRestartResumesThere) {
    boot();
    server_up(64 * 1024);
    open();
    erase_area();
    // Sixteen chunks, so plenty is left to resume after an escape early in the second one.
    std::string content = _pattern(512 * 1024);
    dir.put("home/pkg.bin", content);
    cmd("ATS12=5\r", "OK\r\n");
    // A block size above 2048 sets the multiplier back to 1.
    ASSERT_TRUE(term.send("AT#FTPGETOTA=\"pkg.bin\",1\r"));
    // More than a chunk received before the escape.
    ASSERT_TRUE(term.expect("#########", 20s));
    // The nine marks seen before stand for 9 * 4096 = 36864 bytes, more than one chunk of 32768.
    // The command never left command mode, so the escape ends it with OK and not NO CARRIER.
    escape("OK\r\n");
    uint32_t offset = 0;
    ASSERT_TRUE(record(offset));
    EXPECT_GT(offset, 0u);
    // Only whole chunks count: bytes received after the last boundary are fetched again on a
    // resume.
    EXPECT_EQ(offset % kChunk, 0u);
    EXPECT_LT(offset, content.size());
    EXPECT_NE(log().find("ABOR"), std::string::npos);
    // The record may never run ahead of the flash, since a resume would leave the bytes in between
    // unwritten.
    EXPECT_TRUE(partition(offset) == content.substr(0, offset));
    ASSERT_TRUE(term.send("AT#FTPGETOTA=\"pkg.bin\",0,1\r"));
    std::string final;
    // The rest of the package still has to come, hence the longer limit.
    until_final(final, 60s);
    EXPECT_EQ(final, "OK");
    // A restart from byte 0 would also give a complete package; the REST with the recorded offset
    // shows that it was resumed.
    EXPECT_NE(log().find("REST " + std::to_string(offset)), std::string::npos);
    EXPECT_TRUE(partition(uint32_t(content.size())) == content);
}

}  // namespace
