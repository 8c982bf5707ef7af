// The platform HTTP client on loopback: framings of the response and the
// states they end in, against a scripted peer of the test; body pieces from
// python3's http.server; the route table's source address; a session freed
// while its response is still coming.
#include "platform/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../net/net_test_support.h"
#include "bench/spawn.h"
#include "platform/net/net.h"

namespace {

using namespace std::chrono_literals;

// What the callback saw.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::string body;
    uint32_t code = 0;
    size_t pieces = 0;
    size_t largest = 0;
    bool ended = false;
    int32_t end = 1;
    int calls_after_end = 0;

    static void cb(void *arg, int32_t state, const http_client_response *r) {
        auto *s = static_cast<Seen *>(arg);
        std::lock_guard lk(s->m);
        if (s->ended) s->calls_after_end++;
        if (state > 0) {
            s->body.append(reinterpret_cast<const char *>(r->data), r->length);
            s->code = r->resp_code;
            s->pieces++;
            s->largest = std::max<size_t>(s->largest, r->length);
            return;
        }
        s->ended = true;
        s->end = state;
        s->cv.notify_all();
    }
    bool wait(std::chrono::milliseconds t = 20s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] { return ended; });
    }
};

// One connection: reads the request, writes the script, then closes (or
// holds the connection open until the test ends).
class ScriptPeer {
   public:
    explicit ScriptPeer(std::string script, bool hold = false) : script_(std::move(script)), hold_(hold) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        listen(fd_, 1);
        t_ = std::thread([this] { run(); });
    }
    ~ScriptPeer() {
        {
            std::lock_guard lk(m_);
            done_ = true;
        }
        cv_.notify_all();
        shutdown(fd_, SHUT_RDWR);
        t_.join();
        close(fd_);
    }
    std::string request() {
        std::lock_guard lk(m_);
        return request_;
    }
    std::string peer_address() {
        std::lock_guard lk(m_);
        return peer_;
    }
    uint16_t port = 0;

   private:
    void run() {
        sockaddr_in from{};
        socklen_t l = sizeof from;
        int c = accept(fd_, reinterpret_cast<sockaddr *>(&from), &l);
        if (c < 0) return;
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
        }
        {
            std::lock_guard lk(m_);
            request_ = req;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            peer_ = text;
        }
        if (send(c, script_.data(), script_.size(), MSG_NOSIGNAL) < 0) {
        }
        if (hold_) {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return done_; });
        }
        close(c);
    }
    std::string script_;
    bool hold_;
    int fd_ = -1;
    std::thread t_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string request_;
    std::string peer_;
};

http_client_session get(Seen &seen, uint16_t port, const char *path = "/f", uint32_t max_body = 2048) {
    http_client_session s = http_client_new_session(10, nullptr, Seen::cb, &seen, max_body, 350);
    if (!s) return nullptr;
    if (http_client_connect(s, "127.0.0.1", port) != 0 ||
        http_client_request(s, HTTP_CLIENT_GET, path) != 0) {
        http_client_free_session(s);
        return nullptr;
    }
    return s;
}

TEST(HttpClient, ResponseFramingsEndInTheirStates) {
    struct Case {
        const char *name;
        std::string script;
        int32_t end;
        std::string body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0, "0123456789"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", 0,
         "helloabc"},
        {"read to close", "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nuntil the end", 0,
         "until the end"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this", HTTP_CLIENT_E_CLOSED,
         "only this"},
        {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", HTTP_CLIENT_E_CLOSED, ""},
        {"no HTTP", "SSH-2.0-peer\r\n\r\n", HTTP_CLIENT_E_PROTOCOL, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPeer peer(c.script);
        Seen seen;
        http_client_session s = get(seen, peer.port, "/pkg/a.bin");
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(seen.wait());
        EXPECT_EQ(seen.end, c.end);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(http_client_free_session(s), 0);
        EXPECT_EQ(seen.calls_after_end, 0);
        EXPECT_EQ(peer.request().rfind("GET /pkg/a.bin HTTP/1.1\r\n", 0), 0u) << peer.request();
    }
}

TEST(HttpClient, RequestNamesTheServerAndRefusesOtherMethods) {
    ScriptPeer peer("HTTP/1.1 204 No Content\r\n\r\n");
    Seen seen;
    http_client_session s = http_client_new_session(10, nullptr, Seen::cb, &seen, 2048, 350);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(http_client_request(s, HTTP_CLIENT_GET, "/x"), HTTP_CLIENT_E_STATE);  // not connected
    EXPECT_EQ(http_client_set_server_name(s, "updates.example"), 0);
    EXPECT_EQ(http_client_connect(s, "updates.example", peer.port), HTTP_CLIENT_E_STATE);  // no address
    ASSERT_EQ(http_client_connect(s, "127.0.0.1", peer.port), 0);
    EXPECT_EQ(http_client_request(s, 3, "/x"), HTTP_CLIENT_E_STATE);
    EXPECT_EQ(http_client_request(s, HTTP_CLIENT_GET, ""), HTTP_CLIENT_E_STATE);
    ASSERT_EQ(http_client_request(s, HTTP_CLIENT_GET, "/x"), 0);
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.end, 0);
    EXPECT_NE(peer.request().find("\r\nHost: updates.example:" + std::to_string(peer.port) + "\r\n"),
              std::string::npos)
        << peer.request();
    http_client_free_session(s);
}

TEST(HttpClient, ConnectFailsOnAClosedPortAndWithoutTls) {
    Seen seen;
    const uint16_t port = net_test::free_port();
    http_client_session s = http_client_new_session(5, nullptr, Seen::cb, &seen, 2048, 350);
    EXPECT_EQ(http_client_connect(s, "127.0.0.1", port), HTTP_CLIENT_E_ERROR);
    http_client_free_session(s);
    // A TLS object with no TLS table installed: no clear-text fallback.
    ScriptPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    int object = 0;
    s = http_client_new_session(5, &object, Seen::cb, &seen, 2048, 350);
    EXPECT_EQ(http_client_connect(s, "127.0.0.1", peer.port), HTTP_CLIENT_E_TLS);
    http_client_free_session(s);
    EXPECT_EQ(net_open_sockets(), 0);
}

TEST(HttpClient, SocketBindsToTheRoutedSource) {
    ScriptPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const uint8_t server[4] = {127, 0, 0, 1}, source[4] = {127, 0, 0, 7};
    ASSERT_EQ(net_route_add(server, source), 0);
    Seen seen;
    http_client_session s = get(seen, peer.port);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(peer.peer_address(), "127.0.0.7");
    http_client_free_session(s);
    EXPECT_EQ(net_route_del(server), 0);
    EXPECT_EQ(net_route_del(server), -1);
}

TEST(HttpClient, FreeingStopsAResponseStillComing) {
    ScriptPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes", true);
    Seen seen;
    http_client_session s = get(seen, peer.port);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 500; i++) {
        {
            std::lock_guard lk(seen.m);
            if (!seen.body.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(http_client_free_session(s), 0);
    std::lock_guard lk(seen.m);
    EXPECT_EQ(seen.body, "first bytes");
    EXPECT_FALSE(seen.ended);  // no end state once freed
}

TEST(HttpClient, HttpServerBodyArrivesInPiecesOfTheBodyMaximum) {
    char tmpl[] = "/tmp/http-client-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::string body;
    for (int i = 0; i < 32768; i++) body += char(i * 7 + i / 251);
    std::ofstream(dir + "/b.bin", std::ios::binary) << body;
    const uint16_t port = net_test::free_port();
    SpawnIo io = SpawnIo::to_file(dir + "/server.log");
    io.cwd = dir;
    pid_t pid =
        spawn_program({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)}, io);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(net_test::wait_tcp(port, 10s));
    Seen seen;
    http_client_session s = get(seen, port, "/b.bin", 1000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.end, 0);
    EXPECT_EQ(seen.code, 200u);
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(seen.largest, 1000u);
    EXPECT_GE(seen.pieces, 33u);
    http_client_free_session(s);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
