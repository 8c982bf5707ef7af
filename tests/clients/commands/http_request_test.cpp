// #HTTPQRY, #HTTPSND and #HTTPRCV typed on UART1 against the recording peer:
// what reaches the server and what the host reads back.
#include "http_fixture.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;

TEST_F(HttpAt, QueriesSendTheirRequestLineAndAnnounceTheResponse) {
    // boot() without false leaves cid 1 usable, which the queries need; after boot(false) they end
    // with 556.
    boot();
    peer_up();
    profile(0);
    struct Row {
        const char *line;
        const char *request_line;
        std::string ring;
        const char *body;  // nullptr: not read
    };
    // A length of 0 in the ring does not mean an empty body: the 404 and 302 rows announce 0 and
    // still deliver 8 and 10 bytes.
    const Row rows[] = {
        {"AT#HTTPQRY=0,0,\"/bytes?n=10\"\r", "GET /bytes?n=10 HTTP/1.1", "#HTTPRING: 0,200,\"text/plain\",10",
         "abcdefghij"},
        {"AT#HTTPQRY=0,1,\"/bytes?n=10\"\r", "HEAD /bytes?n=10 HTTP/1.1", "#HTTPRING: 0,200,\"\",0", ""},
        {"AT#HTTPQRY=0,2,\"/status?code=202\"\r", "DELETE /status?code=202 HTTP/1.1",
         "#HTTPRING: 0,202,\"text/plain\",10", nullptr},
        {"AT#HTTPQRY=0,0,\"/nothing\"\r", "GET /nothing HTTP/1.1", "#HTTPRING: 0,404,\"\",0", "not here"},
        // Redirects are announced, not followed.
        {"AT#HTTPQRY=0,0,\"/status?code=302\"\r", "GET /status?code=302 HTTP/1.1", "#HTTPRING: 0,302,\"\",0",
         "status 302"},
    };
    // Counts the requests sent, because request() takes the number of a recorded request, starting
    // at 1.
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        cmd(r.line, "\r\nOK\r\n");
        cmd("", r.ring + "\r\n");
        std::string req = request(++n);
        // rfind with position 0 tests for a prefix: the request must begin with this line.
        EXPECT_EQ(req.rfind(std::string(r.request_line) + "\r\n", 0), 0u) << req;
        EXPECT_NE(req.find("Connection: close\r\n"), std::string::npos) << req;
        EXPECT_NE(req.find("Host: 127.0.0.1:" + std::to_string(port) + "\r\n"), std::string::npos) << req;
        EXPECT_EQ(req.find("Authorization"), std::string::npos);
        // The DELETE response stays unread on purpose of the row; the next query then replaces
        // that session.
        if (!r.body) continue;
        std::string final;
        EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), r.body);
        EXPECT_EQ(final, "OK");
        // The body was the session's last word.
        cmd("AT#HTTPRCV=0\r", "+CME ERROR: 3\r\n");
    }
}

TEST_F(HttpAt, BasicCredentialsAndExtraHeaderLinesGoIntoTheRequest) {
    boot();
    peer_up();
    // The password contains a colon itself. The Base64 text below is "user:pa:ss", where the first
    // colon ends the user name.
    profile(1, ",1,\"user\",\"pa:ss\"");
    // The >> separates header lines and becomes a line end in the request.
    cmd("AT#HTTPQRY=1,0,\"/bytes?n=1\",\"X-One: 1>>X-Two: two\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 1,200,\"text/plain\",1\r\n");
    std::string req = request(1);
    EXPECT_NE(req.find("Authorization: Basic dXNlcjpwYTpzcw==\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nX-One: 1\r\nX-Two: two\r\n"), std::string::npos) << req;
    // The password never shows, nor does it reach the log.
    cmd("AT#HTTPCFG?\r",
        "#HTTPCFG: 1,\"127.0.0.1\"," + std::to_string(port) + ",1,\"user\",\"******\",0,120,1,300,0,0\r\n");
    EXPECT_EQ(fw.log_count("pa:ss"), 0);
    // Searched without the trailing padding, so the encoded credentials are found in the log with
    // or without it.
    EXPECT_EQ(fw.log_count("dXNlcjpwYTpzcw"), 0);
}

TEST_F(HttpAt, Ipv6LiteralOnADualStackContextGoesInBrackets) {
    boot();
    // The context has to be defined as dual stack before it is brought up, and the profile below
    // selects it with cid 2.
    ASSERT_TRUE(modem_wds_ctl_define(2, "IPV4V6", "internet"));
    context_up(2);
    peer_up();
    profile(0, ",0,\"\",\"\",0,120,2", "::1");
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=3\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"text/plain\",3\r\n");
    std::string req = request(1);
    // Without the brackets the colon before the port could not be told from those of the address.
    EXPECT_NE(req.find("Host: [::1]:" + std::to_string(port) + "\r\n"), std::string::npos) << req;
}

TEST_F(HttpAt, ChunkedBodyIsDeliveredWithoutItsFraming) {
    boot();
    peer_up();
    profile(0);
    cmd("AT#HTTPQRY=0,0,\"/chunked\"\r", "\r\nOK\r\n");
    // A chunked response carries no total length, so the ring says 0 although 32 bytes follow.
    cmd("", "#HTTPRING: 0,200,\"text/plain\",0\r\n");
    std::string final;
    EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), "hello abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(final, "OK");
}

TEST_F(HttpAt, MaxByteReadsTheBodyInPiecesAndTheLastEndsTheSession) {
    boot();
    peer_up();
    profile(0);
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=250\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"text/plain\",250\r\n");
    std::string body, final;
    // 250 bytes in pieces of at most 100 give 100, 100 and 50. Each piece ends with its own OK,
    // and the short one uses up the body, so the fourth read gets an error.
    for (size_t expect : {100u, 100u, 50u}) {
        std::string piece = receive("AT#HTTPRCV=0,100\r", final);
        EXPECT_EQ(piece.size(), expect);
        EXPECT_EQ(final, "OK");
        body += piece;
    }
    std::string want;
    for (int i = 0; i < 250; i++) want += char('a' + i % 26);
    EXPECT_EQ(body, want);
    cmd("AT#HTTPRCV=0,100\r", "+CME ERROR: 3\r\n");
}

TEST_F(HttpAt, PostBodiesTypedInDataModeWithTheirContentTypes) {
    boot();
    peer_up();
    profile(0);
    struct Row {
        const char *line;
        const char *type_line;  // nullptr: no Content-Type
    };
    // The number 1 selects text/plain and 2 application/octet-stream, with text after a colon
    // added as a parameter. A full type name is passed on as it is, and a POST without one is sent
    // as a form.
    const Row rows[] = {
        {"AT#HTTPSND=0,0,\"/echo\",5,\"1\"\r", "Content-Type: text/plain\r\n"},
        {"AT#HTTPSND=0,0,\"/echo\",5,\"2:charset=x\"\r",
         "Content-Type: application/octet-stream; charset=x\r\n"},
        {"AT#HTTPSND=0,0,\"/echo\",5,\"application/json\"\r", "Content-Type: application/json\r\n"},
        {"AT#HTTPSND=0,0,\"/echo\",5\r", "Content-Type: application/x-www-form-urlencoded\r\n"},
        {"AT#HTTPSND=0,1,\"/echo\",5\r", nullptr},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        cmd(r.line, "\r\n>>>");
        ASSERT_TRUE(term.send("hello"));
        cmd("", "\r\nOK\r\n");
        cmd("", "#HTTPRING: 0,200,");
        std::string req = request(++n);
        // Of these rows only the PUT contains ,1, because the content type "1" stands in quotes.
        EXPECT_EQ(
            req.rfind(std::string(r.line).find(",1,") == std::string::npos ? "POST /echo" : "PUT /echo", 0),
            0u)
            << req;
        // Also fixes the order: Content-Length is the last header line, directly before the blank
        // line and the body.
        EXPECT_NE(req.find("Content-Length: 5\r\n\r\nhello"), std::string::npos) << req;
        if (r.type_line)
            EXPECT_NE(req.find(r.type_line), std::string::npos) << req;
        else
            EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
        std::string final;
        EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), "hello");
    }
    // No data mode for an empty body.
    cmd("AT#HTTPSND=0,0,\"/echo\",0\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
    // The OK came without a >>> prompt, and the request ends its headers with a length of 0.
    EXPECT_NE(request(++n).find("Content-Length: 0\r\n\r\n"), std::string::npos);
    // A PUT takes no content type.
    cmd("AT#HTTPSND=0,1,\"/echo\",5,\"1\"\r", "+CME ERROR: 3\r\n");
}

TEST_F(HttpAt, BytesBeyondTheAnnouncedLengthAreNotSent) {
    boot();
    peer_up();
    profile(0);
    cmd("AT#HTTPSND=0,0,\"/echo\",4,\"1\"\r", "\r\n>>>");
    ASSERT_TRUE(term.send("abcdEXTRA"));
    cmd("", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"text/plain\",4\r\n");
    std::string req = request(1);
    // The last six characters are the end of the blank line and the four announced bytes, so
    // nothing of EXTRA follows.
    EXPECT_EQ(req.substr(req.size() - 6), "\r\nabcd") << req;
    // The surplus bytes must not be left in front of the next command either; a plain AT still
    // gets its OK.
    cmd("AT\r", "\r\nOK\r\n");
}

TEST_F(HttpAt, SilentHostDuringAnUploadEndsItAfterTheProfileTimeout) {
    boot();
    peer_up();
    // The last value is the timeout, 1 s here. Three of ten bytes are typed and then nothing, so
    // the wait of 10 s below leaves ample room.
    profile(0, ",0,\"\",\"\",0,1");
    cmd("AT#HTTPSND=0,0,\"/echo\",10\r", "\r\n>>>");
    ASSERT_TRUE(term.send("abc"));
    cmd("", "+CME ERROR: 562\r\n", 10s);
    // The connection is gone: the peer saw the request end short.
    EXPECT_NE(request(1).find("POST /echo"), std::string::npos);
    cmd("AT#HTTPRCV=0\r", "+CME ERROR: 3\r\n");
}

TEST_F(HttpAt, SecondQueryBeforeTheRingIsRefused) {
    boot();
    peer_up();
    profile(0);
    cmd("AT#HTTPQRY=0,0,\"/slow?ms=1500\"\r", "\r\nOK\r\n");
    // The OK of the first query comes before its response, so this one falls into the 1500 ms gap.
    // The first request is unaffected and still gets its ring.
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "+CME ERROR: 3\r\n");
    cmd("", "#HTTPRING: 0,200,\"text/plain\",11\r\n", 10s);
    // Once announced, a new request replaces the old session.
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=2\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"text/plain\",2\r\n");
    std::string final;
    // "ab" belongs to the second request; the unread 11 bytes of the first are gone with its
    // session.
    EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), "ab");
}

TEST_F(HttpAt, EscapeDuringReceiveEndsTheSessionWithOk) {
    boot();
    peer_up();
    profile(0);
    cmd("ATS12=5\r", "OK\r\n");  // a 0.1 s guard time
    cmd("AT#HTTPQRY=0,0,\"/stall\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"\",1000\r\n");
    // Waiting for ten body bytes makes sure that the receive is under way, while the announced
    // 1000 never become complete.
    cmd("AT#HTTPRCV=0\r", "\r\n<<<ssssssssss");
    std::this_thread::sleep_for(300ms);  // the guard time before the escape
    ASSERT_TRUE(term.send("+++"));
    cmd("", "\r\nOK\r\n");
    cmd("AT#HTTPRCV=0\r", "+CME ERROR: 3\r\n");
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
}

TEST_F(HttpAt, LeavingDataModeDuringAnUploadEndsItWithOk) {
    boot();
    peer_up();
    profile(0);
    cmd("ATS12=5\r", "OK\r\n");
    cmd("AT#HTTPSND=0,0,\"/echo\",100\r", "\r\n>>>");
    ASSERT_TRUE(term.send("abc"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(term.send("+++"));
    // Leaving by escape gives OK although 97 bytes are still owed; running into the timeout gives
    // 562 instead. Either way no session remains to read from.
    cmd("", "\r\nOK\r\n");
    cmd("AT#HTTPRCV=0\r", "+CME ERROR: 3\r\n");
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
}

TEST_F(HttpAt, ContextLostDuringAReceiveGives562) {
    boot();
    peer_up();
    profile(0);
    cmd("AT#HTTPQRY=0,0,\"/stall\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,\"\",1000\r\n");
    cmd("AT#HTTPRCV=0\r", "\r\n<<<ssssssssss");
    std::string reply;
    ASSERT_TRUE(modem_ctl_line("pdp deact 1", reply)) << reply;
    cmd("", "\r\n+CME ERROR: 562\r\n");
    // The context must be seen as down before the next query, so that its 556 does not depend on
    // timing.
    ASSERT_TRUE(view_becomes(1, 0));
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "+CME ERROR: 556\r\n");
}

TEST_F(HttpAt, BrokenResponsesEndWithOneResult) {
    boot();
    peer_up();
    // A timeout of 2 s keeps the silent case at the end short; its ring is awaited for 10 s.
    profile(0, ",0,\"\",\"\",0,2");
    struct Row {
        const char *resource;
        std::string ring;
        std::string body;
        std::string final;
    };
    const std::string type100(99, 'x');
    // A body cut at 40 of 100 bytes is delivered as far as it came and then ends with 562. An
    // unusable Content-Length is announced as 0 and the body still ends with OK. The long type
    // appears in the ring with 99 characters: "t/" and 97 more.
    const Row rows[] = {
        {"/truncated", "#HTTPRING: 0,200,\"\",100", std::string(40, 'x'), "+CME ERROR: 562"},
        {"/badchunk", "#HTTPRING: 0,200,\"\",0", "", "+CME ERROR: 562"},
        {"/badlength", "#HTTPRING: 0,200,\"\",0", "hello world!", "OK"},
        {"/longtype", "#HTTPRING: 0,200,\"t/" + std::string(97, 'x') + "\",5", "typed", "OK"},
        {"/longheader", "#HTTPRING: 0,200,\"text/plain\",11", "long header", "OK"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.resource);
        cmd(std::string("AT#HTTPQRY=0,0,\"") + r.resource + "\"\r", "\r\nOK\r\n");
        cmd("", r.ring + "\r\n");
        std::string final;
        EXPECT_EQ(receive("AT#HTTPRCV=0\r", final), r.body);
        EXPECT_EQ(final, r.final);
    }
    // No status line within the timeout: a ring with code 0.
    cmd("AT#HTTPQRY=0,0,\"/silent\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,0,\"\",0\r\n", 10s);
    // A ring with code 0 leaves nothing to read.
    cmd("AT#HTTPRCV=0\r", "+CME ERROR: 3\r\n");
    // Nobody listens: the connection is not opened.
    cmd("AT#HTTPCFG=0,\"127.0.0.1\"," + std::to_string(net_test::free_port()) + "\r", "OK\r\n");
    // The failure takes the place of the OK, so no ring is to be expected for this query.
    cmd("AT#HTTPQRY=0,0,\"/\"\r", "+CME ERROR: 562\r\n");
}

}  // namespace
