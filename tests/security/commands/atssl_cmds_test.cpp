// The #SSL commands typed on a port of the booted firmware, against
// openssl s_server on loopback (certificates made by the test).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "../ssl_test_support.h"
#include "bench/at_terminal.h"
#include "bench/bulk_transfer.h"
#include "bench/firmware_bench.h"
#include "net/pdp/atpdp_utils.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// Gives each test its own booted firmware, a terminal on port 1 and a set of test certificates
// under the bench's folder. SetUp leaves context 1 active and numeric error codes switched on, so
// a test can go straight to the #SSL commands. Members are built in declaration order: pki asks fw
// for its root folder, so fw has to stay above it.
class AtSsl : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop(30s));
        // Failures then read +CME ERROR: <n>, the form the tests compare with. A failed check
        // inside cmd does not stop SetUp, because ASSERT leaves just the function it stands in.
        cmd("AT+CMEE=1\r", "OK\r\n");
        cmd("AT#SGACT=1,1\r", "OK\r\n");
        // The OK to #SGACT does not prove that the status has changed yet. Waiting here keeps a
        // following #SSLD from meeting a context that still counts as down, which would answer
        // +CME ERROR: 1002.
        ASSERT_TRUE(context_status_is(1));
    }
    // The context's #SGACT state follows the modem's indication on its own task.
    static bool context_status_is(uint8_t want) {
        auto end = std::chrono::steady_clock::now() + 10s;
        uint8_t *status = nullptr;
        // The getter hands out a pointer to the status, so a value counts once the call has
        // returned 1, the pointer is set and the byte behind it matches.
        while (std::chrono::steady_clock::now() < end &&
               !(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &status) == 1 && status && *status == want))
            std::this_thread::sleep_for(10ms);
        // Checked again after the loop, which ends on a match as well as on the deadline; a
        // pointer that is still null gives false.
        return status && *status == want;
    }
    // Types one command line, which brings its own \r, and waits for the answer text. That text
    // may be a part of the reply: some callers pass the last line of a certificate, or an answer
    // without its command name. A failed send returns from cmd alone and a missing answer is
    // merely recorded, so the test goes on with its next command either way.
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 20s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
    }
    // Kept as one string so that a test can append options such as " -WWW" before split cuts it
    // up. The paths must hold no blanks, or split would tear them apart.
    std::string server_args() const {
        return "-cert " + pki.path("server.pem") + " -key " + pki.path("server.key");
    }
    FirmwareBench fw;
    AtTerminal term{1};
    ssl_test::Pki pki{fw.root()};
};

// Cuts at single blanks: "-cert a -key b" gives four arguments. Two blanks in a row give an empty
// argument between them, while one blank at the end adds nothing, because an empty rest is
// dropped.
std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == ' ') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Runs one long dialogue on a single boot. The rows depend on their order, since a setting stored
// by one row is what a later read row prints.
TEST_F(AtSsl, ProfileFormsAndBadInputAnswerOnceAndLeaveTheIdUsable) {
    struct Row {
        const char *line, *answer;
    };
    // Refused rows are followed by a read that must still show the old values. Writing packet size
    // 0 reads back as 300, and the six-value form then changes the first values while
    // 1,2,0,1,1200,0 stays. Likewise #SSLSECCFG2 takes version 1 but reads back 3. Masks 3 and 3
    // have two bits set each, four together, and are refused; 1 and 2 have one each and pass.
    const Row rows[] = {
        {"AT#SSLEN=?\r", "#SSLEN: (1-10),(0,1)\r\n\r\nOK\r\n"},
        {"AT#SSLEN?\r", "#SSLEN: 1,0\r\n\r\nOK\r\n"},
        {"AT#SSLCFG?\r", "+CME ERROR: 1000\r\n"},
        {"AT#SSLEN=0,1\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLEN=11,1\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLEN=1\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLEN=1,1,1\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLEN=2,0\r", "OK\r\n"},  // not ours: nothing to do
        {"AT#SSLCFG=2,1,300,90,100,50\r", "+CME ERROR: 1000\r\n"},
        {"AT#SSLEN=2,1\r", "OK\r\n"},
        {"AT#SSLEN=2,1\r", "OK\r\n"},
        {"AT#SSLEN?\r", "#SSLEN: 1,0\r\n#SSLEN: 2,1\r\n\r\nOK\r\n"},
        {"AT#SSLCFG=?\r",
         "#SSLCFG: "
         "(1-10),(1-6),(0-1500),(0-65535),(10-5000),(0-255),(0-2),(0-2),(0,1),(0,1),(0,10-1200),(0)\r\n"
         "\r\nOK\r\n"},
        {"AT#SSLCFG=2,1,0,90,100,50,1,2,0,1,1200,0\r", "OK\r\n"},
        {"AT#SSLCFG?\r", "#SSLCFG: 2,1,300,90,100,50,1,2,0,1,1200,0\r\n\r\nOK\r\n"},
        {"AT#SSLCFG=2,0,1500,7,0,5\r", "OK\r\n"},  // six keep the rest
        {"AT#SSLCFG?\r", "#SSLCFG: 2,0,1500,7,0,5,1,2,0,1,1200,0\r\n\r\nOK\r\n"},
        {"AT#SSLCFG=2,1,300,90,100,50,1,2,0,1,5\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLCFG=2,1,1501,90,100,50\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLCFG=2,1,300,90,100,50,1,2,0,1,0,1\r", "+CME ERROR: 36\r\n"},
        {"AT#SSLCFG=2,1,300,90,100,50,1,2,0,1,0,x\r", "+CME ERROR: 3\r\n"},
        {"AT#SSLCFG=2,1,300,90,100\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLCFG?\r", "#SSLCFG: 2,0,1500,7,0,5,1,2,0,1,1200,0\r\n\r\nOK\r\n"},
        {"AT#SSLSECCFG=?\r", "#SSLSECCFG: (1-10),(0-13,0x002f-0xccaa),(0-2)\r\n\r\nOK\r\n"},
        {"AT#SSLSECCFG=2,14,0\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECCFG=2,0x002E,0\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECCFG=2,3,3\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECCFG=2,3,1\r", "OK\r\n"},
        {"AT#SSLSECCFG?\r", "#SSLSECCFG: 2,3,1\r\n\r\nOK\r\n"},
        {"AT#SSLSECCFG2=?\r", "#SSLSECCFG2: (1-10),(0-4),(0,1),(0-14),(0-7),(1-4)\r\n\r\nOK\r\n"},
        {"AT#SSLSECCFG2=2,1,0,0,0,4\r", "+CME ERROR: 4\r\n"},  // stored as 3, below MinVersion
        {"AT#SSLSECCFG2=2,4,1,3,3\r", "+CME ERROR: 4\r\n"},    // four CA bits
        {"AT#SSLSECCFG2=2,1,1,1,2,2\r", "OK\r\n"},
        {"AT#SSLSECCFG2?\r", "#SSLSECCFG2: 2,3,1,1,2,2\r\n\r\nOK\r\n"},
        {"AT#SSLSECDATA=2,1,0,10\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECDATA=1,3,0,10\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECDATA=1,1,1,4096\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLSECDATA=1,2,0\r", "#SSLSECDATA: 1,0\r\nNo data stored\r\n\r\nOK\r\n"},
        {"AT#SSLSECDATA?\r", "#SSLSECDATA: 1,0,0,0,,0\r\n"},
        {"AT#SSLD=?\r", "#SSLD: (1-10),(1-65535),,(0),(0,1),(1-5000)\r\n\r\nOK\r\n"},
        {"AT#SSLD=2,0,\"127.0.0.1\",0\r", "ERROR\r\n"},
        {"AT#SSLD=2,65536,\"127.0.0.1\",0\r", "ERROR\r\n"},
        {"AT#SSLD=2,443,\"127.0.0.1\",1\r", "ERROR\r\n"},
        {"AT#SSLD=2,443,\"127.0.0.1\"\r", "ERROR\r\n"},
        {"AT#SSLRECV=2,1001\r", "+CME ERROR: 4\r\n"},
        {"AT#SSLRECV=2,10\r", "ERROR\r\n"},  // not connected
        {"AT#SSLSEND=2\r", "ERROR\r\n"},
        {"AT#SSLS=2\r", "#SSLS: 2,1\r\n\r\nOK\r\n"},
        {"AT#SSLS=3\r", "#SSLS: 3,0\r\n\r\nOK\r\n"},
        {"AT#SSLI=2\r", "#SSLI: 2,0,0,0,0\r\n\r\nOK\r\n"},
        {"AT#SSLI=3\r", "+CME ERROR: 1000\r\n"},
        {"AT#SSLH=2\r", "OK\r\n"},
        {"AT#SSLH=3\r", "+CME ERROR: 1000\r\n"},
        {"AT#SSLEN=2,0\r", "OK\r\n"},
        {"AT#SSLEN?\r", "#SSLEN: 1,0\r\n\r\nOK\r\n"},
        {"AT#SSLEN=2,1\r", "OK\r\n"},
    };
    // A row that fails does not end the loop, so one wrong answer can make later rows fail too;
    // the first failure reported is the one to look at.
    for (const Row &r : rows) cmd(r.line, r.answer);
    // A host of 201 characters gets a plain ERROR, as the other malformed #SSLD lines do. A
    // well-formed #SSLD that cannot connect answers +CME ERROR: 1002 instead.
    std::string big(201, 'a');
    cmd("AT#SSLD=2,443,\"" + big + "\",0\r", "ERROR\r\n");
}

// Uploads into CA slot 1 in every way that must be refused before one that must succeed. Each
// refused upload has to put the port back in command mode, or the next command would be swallowed
// as data.
TEST_F(AtSsl, SecurityDataUploadCancelOverflowAndDelete) {
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLSECDATA=1,1,1,5\r", ">");
    // ESC arrives after two of the five announced bytes and cancels the upload.
    term.send(std::string("ab\x1b", 3));
    EXPECT_TRUE(term.expect("+CME ERROR: 4\r\n")) << term.pending();
    cmd("AT#SSLSECDATA=1,1,1,3\r", ">");
    // The fourth byte goes past the announced size of 3. The error has to come without a closing
    // Ctrl-Z, since none is sent.
    term.send("abcd");
    EXPECT_TRUE(term.expect("+CME ERROR: 3\r\n")) << term.pending();
    cmd("AT#SSLSECDATA=1,1,1,3\r", ">");
    term.send("ab\x1a");
    EXPECT_TRUE(term.expect("+CME ERROR: 4\r\n")) << term.pending();  // short of the size
    std::string ca = pki.bytes("ca.pem");
    // The size counts the file's bytes alone; the Ctrl-Z that follows them is the terminator and
    // not part of the data.
    cmd("AT#SSLSECDATA=1,1,1," + std::to_string(ca.size()) + "\r", ">");
    term.send(ca);
    term.send("\x1a");
    EXPECT_TRUE(term.expect("OK\r\n")) << term.pending();
    // The third value turns to 1 for the stored CA certificate, while the other flags stay 0.
    cmd("AT#SSLSECDATA?\r", "#SSLSECDATA: 1,0,1,0,,0\r\n");
    // Matches the last line of the certificate read back, so the OK behind it is awaited
    // separately.
    cmd("AT#SSLSECDATA=1,2,1\r", "-----END CERTIFICATE-----");
    EXPECT_TRUE(term.expect("OK\r\n"));
    cmd("AT#SSLSECDATA=1,0,1\r", "OK\r\n");
    cmd("AT#SSLSECDATA=1,2,1\r", "#SSLSECDATA: 1,1\r\nNo data stored\r\n\r\nOK\r\n");
    // The ID is still usable.
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
}

// Walks one connection through its life in command mode: enable, connect, send, receive, counters,
// hang up, disable. The counters checked near the end add up what the earlier steps sent and
// received, so a change to a payload changes them too.
TEST_F(AtSsl, CommandModeSendReceiveRingAndClose) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    const std::string port = std::to_string(server.port());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // Enabling an ID that is already enabled must be harmless.
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // The seventh value, 1, selects ring messages that carry the ID and the byte count; the test
    // after this one uses 2, which adds the data itself.
    cmd("AT#SSLCFG=1,1,300,90,100,50,1\r", "OK\r\n");
    // The last value, 1, keeps the port in command mode with OK. With 0 the port goes online and
    // answers CONNECT.
    cmd("AT#SSLD=1," + port + ",\"127.0.0.1\",0,1\r", "OK\r\n");
    // State 2 is connected. State 1, seen after the hang-up, is enabled without a connection, and
    // a disabled ID shows 0.
    cmd("AT#SSLS=1\r", "#SSLS: 1,2,0\r\n\r\nOK\r\n");
    cmd("AT#SSLEN=1,0\r", "+CME ERROR: 3\r\n");                                 // connected
    cmd("AT#SSLD=1," + port + ",\"127.0.0.1\",0,1\r", "+CME ERROR: 1002\r\n");  // already connected
    cmd("AT#SSLSEND=1\r", ">");
    term.send("hello\x1a");
    EXPECT_TRUE(term.expect("OK\r\n")) << term.pending();
    EXPECT_TRUE(server.wait_log("hello"));
    cmd("AT#SSLSEND=1\r", ">");
    // ESC drops the text typed so far. The sent counter checked below proves that these five bytes
    // did not go out.
    term.send("never\x1b");
    EXPECT_TRUE(term.expect("+CME ERROR: 7\r\n")) << term.pending();
    // The announced length ends this form of send, so Ctrl-Z and ESC inside the five bytes are
    // plain data.
    cmd("AT#SSLSENDEXT=1,5\r", ">");
    // The literal is split because a hex escape takes in every hex digit that follows: "\x1bbc"
    // would be read as one oversized character. The explicit length 5 counts a, 0x1a, 0x1b, b and
    // c.
    term.send(
        std::string("a\x1a\x1b"
                    "bc",
                    5));
    EXPECT_TRUE(term.expect("OK\r\n")) << term.pending();
    EXPECT_TRUE(
        server.wait_log(std::string("a\x1a\x1b"
                                    "bc",
                                    5)));
    server.type("world\n");
    // The count is 6 because the newline typed at the server travels with the five letters.
    EXPECT_TRUE(term.expect("SSLSRING: 1,6\r\n", 20s)) << term.pending();
    // One URC per arrival until the data is read.
    EXPECT_EQ(term.read_all(500ms, 2s).find("SSLSRING"), std::string::npos);
    // Asking for 100 bytes when 6 are waiting returns those 6 and does not hold out for the rest.
    cmd("AT#SSLRECV=1,100\r", "#SSLRECV: 6\r\nworld\n\r\nOK\r\n");
    // The previous read emptied the buffer, so this one runs into its timeout. That is reported as
    // a count of 0 and the text TIMEOUT, still closed by OK.
    cmd("AT#SSLRECV=1,100,1\r", "#SSLRECV: 0\r\nTIMEOUT\r\n\r\nOK\r\n");
    // Sent 10 is "hello" plus the five bytes of #SSLSENDEXT; received 6 is "world\n". The 0 says
    // that nothing is left to read.
    cmd("AT#SSLI=1\r", "#SSLI: 1,10,6,0,1\r\n\r\nOK\r\n");
    cmd("AT#SSLI\r", "#SSLI: 1,10,6,0,1\r\n\r\nOK\r\n");
    cmd("AT#SSLH=1\r", "OK\r\n");
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    // Accepted now that the connection is gone; the same line was refused with error 3 while it
    // was open.
    cmd("AT#SSLEN=1,0\r", "OK\r\n");
}

TEST_F(AtSsl, RingModeTwoCarriesTheDataAndRecvIsRefused) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,300,90,100,50,2\r", "OK\r\n");
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0\r", "OK\r\n");
    server.type("ping\n");
    EXPECT_TRUE(term.expect("SSLSRING: 1,5,ping\n", 20s)) << term.pending();
    // The data has already left in the ring message, so reading it with #SSLRECV is refused in
    // this mode.
    cmd("AT#SSLRECV=1,100\r", "+CME ERROR: 1010\r\n");
    cmd("AT#SSLH=1\r", "OK\r\n");
}

TEST_F(AtSsl, FailedConnectsLeaveTheIdEnabled) {
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // A port picked because it is free has no listener, so the TCP connect itself is refused.
    const uint16_t closed = net_test::free_port();
    cmd("AT#SSLD=1," + std::to_string(closed) + ",\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n");
    // The .invalid domain is reserved and does not resolve, so this attempt fails at the name
    // lookup. The error code is the same as for the refused connect.
    cmd("AT#SSLD=1,443,\"no-such-host.invalid\",0\r", "+CME ERROR: 1002\r\n");
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    // A context that is down: cid 2 was never activated.
    cmd("AT#SSLCFG=1,2,300,90,100,50\r", "OK\r\n");
    cmd("AT#SSLD=1,443,\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n");
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
}

TEST_F(AtSsl, OnlineModeBothWaysEscapeResumeAndIdleEnd) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // pkt_size 10, txTo 2 (200 ms), idle 2 s, NoCarrierMode 2.
    cmd("AT#SSLCFG=1,1,10,2,100,2,0,2\r", "OK\r\n");
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
    // Ten bytes equal pkt_size, so they need not wait for txTo.
    term.send("0123456789");  // a full block goes at once
    EXPECT_TRUE(server.wait_log("0123456789"));
    term.send("abc");  // a short one when txTo expires
    EXPECT_TRUE(server.wait_log("abc"));
    server.type("from peer\n");
    EXPECT_TRUE(term.expect("from peer\n", 20s)) << term.pending();
    std::this_thread::sleep_for(1200ms);  // escape guard time
    // The silence before +++ is needed for it to count as an escape instead of data. It also has
    // to stay below the 2 s idle time set above, or the session would end first.
    term.send("+++");
    EXPECT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
    cmd("AT#SSLS=1\r", "#SSLS: 1,2,0\r\n\r\nOK\r\n");
    // Goes back online on the connection that the escape left open, with no new handshake: the
    // next text reaches the same server.
    cmd("AT#SSLO=1\r", "CONNECT\r\n");
    term.send("resumed");
    EXPECT_TRUE(server.wait_log("resumed"));
    // No host data for the idle time: the session ends with its cause.
    EXPECT_TRUE(term.expect("NO CARRIER:SSL,1,2\r\n", 30s)) << term.pending();
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    // The idle end closed the connection, so there is nothing left to resume.
    cmd("AT#SSLO=1\r", "ERROR\r\n");
}

// Sends 16 MiB down and then 16 MiB up over one online session, comparing the bytes in both
// directions. The directions take turns, so a failure points to one of them.
TEST_F(AtSsl, OnlineModeCarriesSixteenMegabytesEachWayWholeAndInOrder) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,1500,90,100,50\r", "OK\r\n");
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
    const std::string down = bulk::pattern(16u << 20, 4), up = bulk::pattern(16u << 20, 5);
    // The server is fed from a second thread while this one drains the port. Done in one thread,
    // the writer could block on full buffers with nobody reading. No ASSERT may stand before the
    // join, because returning with the thread still joinable would end the whole program.
    std::thread typist([&] { server.type(down); });
    EXPECT_EQ(bulk::expect_bytes(term, down), "");
    typist.join();
    ASSERT_TRUE(term.send(up));
    // s_server writes what it reads after its own lines.
    std::string log;
    size_t at = std::string::npos;
    for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        // The first 64 bytes of the pattern mark where the payload starts in the server's log. The
        // loop ends once the log holds 16777216 bytes from that point on, or after 120 s.
        log = server.log();
        at = log.find(up.substr(0, 64));
        if (at != std::string::npos && log.size() - at >= up.size()) break;
    }
    // Has to stop the test here: substr with npos as its start would throw.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bulk::first_difference(log.substr(at, up.size()), up), "");
    std::this_thread::sleep_for(1200ms);  // escape guard time
    term.send("+++");
    EXPECT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
}

// s_server -WWW closes right behind the file: its closing alert arrives with
// the last data, and the socket stays quiet after it.
TEST_F(AtSsl, OnlinePeerClosingRightAfterItsDataEndsTheSession) {
    const std::string body = bulk::pattern(200000, 6);
    {
        // The inner block closes the stream, so the page is completely written before the server
        // can serve it.
        std::ofstream f(fw.root() + "/page.txt", std::ios::binary);
        f << body;
    }
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(fw.root().c_str()), 0);  // -WWW serves files of its working folder
    ssl_test::SServer server(fw.root(), split(server_args() + " -WWW"));
    // The working folder belongs to the whole process, so it is put back as soon as the server has
    // been started from the bench's folder.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,1500,90,100,1,0,1\r", "OK\r\n");
    // The second round connects again without enabling the ID anew, which shows that the peer's
    // close left it usable.
    for (int round = 0; round < 2; round++) {
        cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
        term.send("GET /page.txt HTTP/1.0\r\n\r\n");
        // Takes the reply up to its blank line, so that the comparison below starts at the first
        // byte of the body.
        ASSERT_TRUE(term.expect("\r\n\r\n", 20s)) << term.pending();  // the reply's header
        // The end message has to follow the last of the 200000 bytes. A close handled before the
        // remaining data was delivered would cut the body short.
        EXPECT_EQ(bulk::expect_bytes(term, body, "NO CARRIER:SSL,1\r\n", 20s), "") << round;
        cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    }
}

// Ends sessions in two ways, first by a close from the peer under NoCarrierMode 0, 1 and 2, then
// by dropping DTR on the port.
TEST_F(AtSsl, OnlinePeerCloseAndContextLossEndTheSession) {
    for (int mode = 0; mode <= 2; mode++) {
        // With -naccept 1 the server serves one connection and exits, so each mode gets a server
        // of its own.
        ssl_test::SServer server(fw.root(), split(server_args() + " -naccept 1"));
        ASSERT_TRUE(server.ready());
        cmd("AT#SSLEN=1,1\r", "OK\r\n");
        cmd("AT#SSLCFG=1,1,300,90,100,50,0," + std::to_string(mode) + "\r", "OK\r\n");
        cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
        server.type("Q\n");  // s_server ends the connection
        // Indexed by mode: 1 adds the SSL ID and 2 adds the cause as well, here 5 for a close by
        // the peer. The idle end in the online test above reports cause 2.
        const char *ends[] = {"NO CARRIER\r\n", "NO CARRIER:SSL,1\r\n", "NO CARRIER:SSL,1,5\r\n"};
        if (mode == 0) {
            // No text: the port is back in command mode.
            auto end = std::chrono::steady_clock::now() + 20s;
            std::string state;
            // With no message to wait for, the state is asked for again and again until the port
            // answers as a command port. Text typed before the session has ended gets no such
            // answer, hence the short timeout per try.
            while (std::chrono::steady_clock::now() < end) {
                term.read_all(200ms, 1s);
                term.send("AT#SSLS=1\r");
                if (term.expect("#SSLS: 1,1\r\n", 1s)) break;
            }
            // Clears what is left of the last answers, so the check after the loop cannot match
            // old text.
            term.read_all(200ms, 1s);
        } else {
            EXPECT_TRUE(term.expect(ends[mode], 20s)) << mode << ": " << term.pending();
        }
        cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    }
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLCFG=1,1,300,90,100,50,0,1\r", "OK\r\n");
    // Raised first so that lowering it later is a real change of the line.
    term.set_dtr(true);
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
    term.set_dtr(false);
    EXPECT_TRUE(term.expect("NO CARRIER:SSL,1\r\n", 20s)) << term.pending();
    // Raised again before the state is asked for, so the last command does not run with the line
    // down.
    term.set_dtr(true);
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
}

TEST_F(AtSsl, TwoPortsUseTwoIdsAtOnce) {
    ssl_test::SServer a(fw.root(), split(server_args()));
    ssl_test::SServer b(fw.root(), split(server_args()));
    ASSERT_TRUE(a.ready() && b.ready());
    AtTerminal other{2};
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLEN=2,1\r", "OK\r\n");
    cmd("AT#SSLD=1," + std::to_string(a.port()) + ",\"127.0.0.1\",0,1\r", "OK\r\n");
    ASSERT_TRUE(other.send("AT#SSLD=2," + std::to_string(b.port()) + ",\"127.0.0.1\",0,1\r"));
    EXPECT_TRUE(other.expect("OK\r\n", 20s)) << other.pending();
    // Both prompts are opened before either text is typed, so the two sends overlap. Input mixed
    // up between ports or IDs would show in the wrong server's log.
    term.send("AT#SSLSEND=1\r");
    other.send("AT#SSLSEND=2\r");
    EXPECT_TRUE(term.expect(">"));
    EXPECT_TRUE(other.expect(">"));
    term.send("one\x1a");
    other.send("two\x1a");
    EXPECT_TRUE(term.expect("OK\r\n", 20s));
    EXPECT_TRUE(other.expect("OK\r\n", 20s));
    EXPECT_TRUE(a.wait_log("one"));
    EXPECT_TRUE(b.wait_log("two"));
    EXPECT_EQ(a.log().find("two"), std::string::npos);
    cmd("AT#SSLH=1\r", "OK\r\n");
    other.send("AT#SSLH=2\r");
    EXPECT_TRUE(other.expect("OK\r\n", 20s));
}

TEST_F(AtSsl, ContextDeactivationEndsTheConnection) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,300,90,100,50,0,2\r", "OK\r\n");
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,0\r", "CONNECT\r\n");
    std::string reply;
    // Takes the context down from the modem's side, with no AT command on the port, which is in
    // online mode at this point.
    ASSERT_TRUE(modem_ctl_line("pdp deact 1", reply)) << reply;
    // The text stops after the comma, so the test does not fix which cause number follows.
    EXPECT_TRUE(term.expect("NO CARRIER:SSL,1,", 20s)) << term.pending();
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    // With the context down a new connect fails and the ID stays usable.
    ASSERT_TRUE(context_status_is(0));
    // The server is still listening, so the refusal comes from the missing context.
    cmd("AT#SSLD=1," + std::to_string(server.port()) + ",\"127.0.0.1\",0,1\r", "+CME ERROR: 1002\r\n");
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
}

// Shows that a CA given with action 3 belongs to one ID and one connection. The order of the
// attempts matters: ID 2 has to be refused while the CA is still unused.
TEST_F(AtSsl, RamCaOfActionThreeServesOneConnectionOfItsId) {
    ssl_test::SServer server(fw.root(), split(server_args()));
    ASSERT_TRUE(server.ready());
    const std::string port = std::to_string(server.port());
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLEN=2,1\r", "OK\r\n");
    cmd("AT#SSLSECCFG=1,0,1\r", "OK\r\n");  // verify the server
    cmd("AT#SSLSECCFG=2,0,1\r", "OK\r\n");
    cmd("AT#SSLD=1," + port + ",\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n");  // no trust anchor
    std::string ca = pki.bytes("ca.pem");
    cmd("AT#SSLSECDATA=1,3,1," + std::to_string(ca.size()) + "\r", ">");
    term.send(ca);
    term.send("\x1a");
    EXPECT_TRUE(term.expect("OK\r\n")) << term.pending();
    // Bound to SSL ID 1: ID 2 does not get it.
    cmd("AT#SSLD=2," + port + ",\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n");
    // Succeeds after ID 2's failed attempt, so that attempt did not use up the CA of ID 1.
    cmd("AT#SSLD=1," + port + ",\"127.0.0.1\",0\r", "OK\r\n");
    cmd("AT#SSLH=1\r", "OK\r\n");
    // Consumed by that connection.
    cmd("AT#SSLD=1," + port + ",\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n");
}

// Default masks select customer CA slot 1 and preloaded CA slot 1; this
// module has no preloaded certificate, so that slot reads empty and the CA
// stored in either place is what verifies the server, with its IP entry
// checked against the address typed.
TEST_F(AtSsl, AFreshProfileVerifiesTheServerWithTheCaStoredInEitherPlace) {
    // One certificate should pass and two should fail for a single reason each: byother has the
    // right address but another issuer, elsewhere has the right issuer but address 127.0.0.2.
    ASSERT_TRUE(pki.leaf("byca", "device.test", "IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(pki.leaf("byother", "device.test", "IP:127.0.0.1", "otherca"));
    ASSERT_TRUE(pki.leaf("elsewhere", "device.test", "IP:127.0.0.2"));
    auto server = [&](const std::string &leaf) {
        return std::make_unique<ssl_test::SServer>(
            fw.root(),
            std::vector<std::string>{"-cert", pki.path(leaf + ".pem"), "-key", pki.path(leaf + ".key")});
    };
    auto good = server("byca"), foreign = server("byother"), other_address = server("elsewhere");
    ASSERT_TRUE(good->ready() && foreign->ready() && other_address->ready());
    auto sslda = [&](const ssl_test::SServer &srv) {
        return "AT#SSLD=1," + std::to_string(srv.port()) + ",\"127.0.0.1\",0\r";
    };
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    // The defaults read as version 4, no SNI, customer mask 1, preloaded mask 1 and minimum
    // version 1.
    cmd("AT#SSLSECCFG2?\r", "#SSLSECCFG2: 1,4,0,1,1,1\r\n\r\nOK\r\n");
    cmd("AT#SSLSECCA?\r",
        "#SSLSECCA: 1,0,0,0,,0\r\n#SSLSECCA: 2,0,0,0,,0\r\n#SSLSECCA: 3,0,0,0,,0\r\n\r\nOK\r\n");
    cmd("AT#SSLSECCA=1,2,1\r", "#SSLSECCA: 1,3\r\nNo data stored\r\n\r\nOK\r\n");
    cmd("AT#SSLSECCFG=1,0,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,300,90,100,50,0,0,0\r", "OK\r\n");  // the host is checked
    cmd(sslda(*good), "+CME ERROR: 1002\r\n");             // nothing stored to trust
    const std::string ca = pki.bytes("ca.pem");
    struct Place {
        const char *store, *remove, *read;
    };
    // Runs the same checks with the CA in one place at a time. It is removed at the end of a pass,
    // so the second pass cannot succeed on the CA of the first.
    for (const Place &p : {Place{"AT#SSLSECDATA=1,1,1,", "AT#SSLSECDATA=1,0,1\r", "AT#SSLSECDATA?\r"},
                           Place{"AT#SSLSECCA=1,1,1,", "AT#SSLSECCA=1,0,1\r", "AT#SSLSECCA?\r"}}) {
        SCOPED_TRACE(p.store);
        cmd(p.store + std::to_string(ca.size()) + "\r", ">");
        term.send(ca);
        term.send("\x1a");
        EXPECT_TRUE(term.expect("OK\r\n")) << term.pending();
        // Starts at the colon because the two read commands print different names in front of the
        // same values.
        cmd(p.read, ": 1,0,1,0,,0\r\n");
        cmd(sslda(*good), "OK\r\n");
        cmd("AT#SSLH=1\r", "OK\r\n");
        cmd(sslda(*foreign), "+CME ERROR: 1002\r\n");
        cmd(sslda(*other_address), "+CME ERROR: 1002\r\n");
        cmd(p.remove, "OK\r\n");
    }
}

TEST_F(AtSsl, SilentServerEndsTheConnectWithinConnTo) {
    // A listener that never accepts: the kernel completes TCP, TLS never answers.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind; getsockname
    // then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
    cmd("AT#SSLEN=1,1\r", "OK\r\n");
    cmd("AT#SSLCFG=1,1,300,90,100,50,0,0,1,0,10\r", "OK\r\n");  // connTo 1 s
    auto start = std::chrono::steady_clock::now();
    // The wait of 30 s is longer than the 15 s limit below, so an answer that comes late still
    // arrives and is judged by its time.
    cmd("AT#SSLD=1," + std::to_string(ntohs(a.sin_port)) + ",\"127.0.0.1\",0\r", "+CME ERROR: 1002\r\n", 30s);
    // The two bounds bracket the 1 s timeout: under 800 ms the connect gave up without waiting,
    // and from 15 s on the limit was not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_GT(std::chrono::steady_clock::now() - start, 800ms);  // waited for the handshake
    cmd("AT#SSLS=1\r", "#SSLS: 1,1\r\n\r\nOK\r\n");
    close(l);
}

}  // namespace
