// The HTTP client's wire code on its own: request headers and the response
// reader fed in pieces.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/http_wire.h"

namespace {

using namespace http_wire;

std::string build(const Request &r) {
    char buf[kRequestMax];
    size_t n = build_request(r, buf, sizeof buf);
    return std::string(buf, n);
}

TEST(HttpWire, RequestHeaders) {
    struct Row {
        Request r;
        std::string want;
    };
    Request get;
    get.resource = "/a?b=1";
    get.host = "example.org";
    get.port = 8080;
    Request v6 = get;
    v6.host = "fe80::1";
    v6.method = Method::del;
    Request auth = get;
    auth.basic = true;
    auth.user = "Aladdin";
    auth.password = "open sesame";
    auth.extra_headers = "X-A: 1>>>>X-B: 2";
    Request post = get;
    post.method = Method::post;
    post.content_type = 1;
    post.content_text = "charset=utf-8";
    post.body_length = 12;
    Request custom = post;
    custom.content_type = -1;
    custom.content_text = "application/json";
    custom.body_length = 0;
    Request put = get;
    put.method = Method::put;
    const Row rows[] = {
        {get, "GET /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: example.org:8080\r\n\r\n"},
        {v6, "DELETE /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: [fe80::1]:8080\r\n\r\n"},
        {auth,
         "GET /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: example.org:8080\r\nAuthorization: Basic "
         "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        {post,
         "POST /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: example.org:8080\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nContent-Length: 12\r\n\r\n"},
        {custom,
         "POST /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: example.org:8080\r\nContent-Type: "
         "application/json\r\nContent-Length: 0\r\n\r\n"},
        {put,
         "PUT /a?b=1 HTTP/1.1\r\nConnection: close\r\nHost: example.org:8080\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Row &row : rows) EXPECT_EQ(build(row.r), row.want);

    // Too long for the buffer: nothing rather than a cut header.
    std::string big(2000, 'r');
    Request huge = get;
    huge.resource = big;
    EXPECT_EQ(build(huge), "");
    EXPECT_TRUE(has_line_break("a\rb"));
    EXPECT_TRUE(has_line_break("a\nb"));
    EXPECT_FALSE(has_line_break("a>>b"));
}

struct Fed {
    Head head;
    std::string body;
    Phase phase;
    bool close_completes;
};

// Feeds the response in pieces of `step` with at most `room` body bytes per call.
Fed feed(const std::string &wire, size_t step, size_t room, bool head_request = false) {
    ResponseReader r(head_request);
    Fed out;
    size_t pos = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(wire.data());
    std::string pending;
    while (pos < wire.size() && (r.phase() == Phase::status || r.phase() == Phase::headers)) {
        size_t n = std::min(step, wire.size() - pos);
        pos += r.feed_head(p + pos, n);
    }
    for (int guard = 0; guard < 100000 && pos < wire.size() && r.phase() == Phase::body; guard++) {
        size_t n = std::min(step, wire.size() - pos);
        size_t at = 0, len = 0;
        size_t used = r.feed_body(p + pos, n, room, &at, &len);
        out.body.append(wire, pos + at, len);
        pos += used;
    }
    out.head = r.head();
    out.phase = r.phase();
    out.close_completes = r.close_completes();
    return out;
}

TEST(HttpWire, ResponsesInPieces) {
    struct Row {
        std::string wire;
        int16_t status;
        bool has_length;
        std::string type;
        std::string body;
        Phase phase;
    };
    const std::string type120(120, 't');
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhelloEXTRA", 200, true,
         "text/plain", "hello", Phase::done},
        {"HTTP/1.1 200 OK\r\ncontent-length:3\r\n\r\nabc", 200, true, "", "abc", Phase::done},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a "
         "ext\r\nabcdefghijklmnopqrstuvwxyz\r\n3;x=y\r\n"
         "123\r\n0\r\n\r\n",
         200, false, "", "abcdefghijklmnopqrstuvwxyz123", Phase::done},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", 200, false, "", "", Phase::failed},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", 200, false, "", "abc",
         Phase::failed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nread to close", 200, false, "", "read to close",
         Phase::body},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nab", 200, false, "", "ab", Phase::body},
        {"HTTP/1.1 200 OK\r\nContent-Type: " + type120 + "\r\nContent-Length: 0\r\n\r\n", 200, true,
         std::string(99, 't'), "", Phase::done},
        {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(3000, 'y') + "\r\nContent-Length: 2\r\n\r\nok", 200,
         true, "", "ok", Phase::done},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 404, true, "", "no!", Phase::done},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", 204, true, "", "", Phase::done},
        {"SSH-2.0-nonsense\r\n\r\n", 0, false, "", "", Phase::failed},
    };
    for (const Row &row : rows) {
        for (size_t step : {1u, 7u, 4096u}) {
            for (size_t room : {1u, 300u}) {
                SCOPED_TRACE(row.wire.substr(0, 60) + " step " + std::to_string(step) + " room " +
                             std::to_string(room));
                Fed f = feed(row.wire, step, room);
                EXPECT_EQ(f.head.status, row.status);
                EXPECT_EQ(f.head.has_length, row.has_length);
                EXPECT_EQ(std::string(f.head.content_type), row.type);
                EXPECT_EQ(f.body, row.body);
                EXPECT_EQ(f.phase, row.phase);
            }
        }
    }
}

TEST(HttpWire, ConnectionEndCompletesOnlyBodiesWithoutFraming) {
    EXPECT_TRUE(feed("HTTP/1.1 200 OK\r\n\r\nall of it", 5, 300).close_completes);
    EXPECT_FALSE(feed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 5, 300).close_completes);
    EXPECT_FALSE(
        feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 5, 300).close_completes);
    // A HEAD answer has no body, whatever its length says.
    Fed head = feed("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 5, 300, true);
    EXPECT_EQ(head.phase, Phase::done);
    EXPECT_TRUE(head.close_completes);
}

}  // namespace
