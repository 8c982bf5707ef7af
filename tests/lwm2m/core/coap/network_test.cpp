// The network layer on the firmware's sockets (PDP context 1 of the test
// bench): address resolution and its cache, the source filter, and CoAP
// through a whole instance against libcoap's client and server on loopback.
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/scratch.h"
#include "tests/lwm2m/core/coap/coap_net_fixture.h"

using namespace std::chrono_literals;

namespace {

using coap_test::on_reply;
using coap_test::Outcome;
using coap_test::outcome;

using coap_test::NetworkTest;
using coap_test::port_of;

// sa[1] is the address family, 2 for IPv4 and 10 for IPv6. Without a port, coaps falls back to
// 5684. Port 0, an empty host, a foreign scheme and a name that cannot be resolved must each give
// null; names under .invalid are reserved, so no DNS server should know that one.
TEST_F(NetworkTest, ResolvesSchemesPortsAndLiterals) {
    struct {
        const char *uri;
        bool ok;
        int family;
        uint16_t port;
        uint8_t secure;
    } cases[] = {
        {"coaps://127.0.0.1", true, 2, 5684, 1},
        {"coap://127.0.0.1:6000/rd", true, 2, 6000, 0},
        {"coap://[::1]:5690", true, 10, 5690, 0},
        {"coap://127.0.0.1:0", false, 0, 0, 0},
        {"coap://:5683", false, 0, 0, 0},
        {"http://127.0.0.1", false, 0, 0, 0},
        {"coap://no-such-host.invalid:5683", false, 0, 0, 0},
    };
    for (auto &c : cases) {
        NetworkAddress *a = resolve(c.uri);
        ASSERT_EQ(a != nullptr, c.ok) << c.uri;
        if (!a) continue;
        EXPECT_EQ(a->sa[1], c.family) << c.uri;
        EXPECT_EQ(port_of(a), c.port) << c.uri;
        EXPECT_EQ(a->secure, c.secure) << c.uri;
    }
}

// The path is no part of the key: "/x" and "/other" on port 7001 share one entry, whose use count
// rises to 2. Port 7002 on the same host gets its own.
TEST_F(NetworkTest, CacheKeepsServersApartByPortAndCountsReferences) {
    NetworkAddress *a = resolve("coap://127.0.0.1:7001/x");
    NetworkAddress *b = resolve("coap://127.0.0.1:7002");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(resolve("coap://127.0.0.1:7001/other"), a);
    EXPECT_EQ(a->use_count, 2);
    // A look-up without creation finds only what is cached, by port too.
    EXPECT_EQ(NetworkAddress_ResolveUrl("coap://127.0.0.1:7009", 21, 0, 0, 1), nullptr);
    // The URI is passed with its length, 24 characters here. The reference this look-up yields is
    // given back at once.
    NetworkAddress *found = NetworkAddress_ResolveUrl("coap://127.0.0.1:7002/rd", 24, 0, 0, 1);
    EXPECT_EQ(found, b);
    NetworkAddress_ResetCache(&found, 0);
    // `held` has to stay in step with the references still owned. Its last element is the second
    // one to 7001, which is then released by hand through `extra`.
    held.pop_back();
    NetworkAddress *extra = a;
    NetworkAddress_ResetCache(&extra, 0);
    EXPECT_NE(NetworkAddress_FindCached(a->sa), nullptr);  // still held once
    // Ten entries in all: the 11th address is not cached.
    for (int p = 7003; p <= 7010; p++) ASSERT_NE(resolve("coap://127.0.0.1:" + std::to_string(p)), nullptr);
    // Ports 7001 to 7010 fill the ten places. The caller still gets a usable address for the next
    // one; it just cannot be found in the cache.
    NetworkAddress *eleventh = resolve("coap://127.0.0.1:7011");
    ASSERT_NE(eleventh, nullptr);
    EXPECT_EQ(NetworkAddress_FindCached(eleventh->sa), nullptr);
    EXPECT_TRUE(lwm2m_test::logged("Address cache full (max 10 addresses)"));
    // Releasing the last reference empties the entry.
    uint8_t sa[28];
    // The bytes are saved first, because the entry behind `a` must not be read once its last
    // reference is gone.
    memcpy(sa, a->sa, 28);
    held.erase(held.begin());
    NetworkAddress_ResetCache(&a, 0);
    EXPECT_EQ(NetworkAddress_FindCached(sa), nullptr);
}

TEST_F(NetworkTest, OnlyCachedSourcesReachTheEngine) {
    uint16_t port = start_instance();
    ASSERT_NE(port, 0);
    uint16_t peer_port = 0;
    int peer = coap_test::loopback_udp(&peer_port);
    ASSERT_GE(peer, 0);
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_NE(resolve("coap://127.0.0.1:" + std::to_string(peer_port)), nullptr);
    const uint8_t ping[4] = {0x40, 0x00, 0x12, 0x34};
    // The same host from another port: dropped, no answer.
    sendto(stranger, ping, 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    sendto(peer, ping, 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    uint8_t got[16];
    timeval tv{5, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_DONTWAIT returns at once when nothing is there, so the pump can keep running the
    // instance that has to send the answer.
    bool answered = pump([&] { return recv(peer, got, sizeof got, MSG_DONTWAIT) == 4; }, 5s);
    EXPECT_TRUE(answered);
    EXPECT_EQ(got[0], 0x70);  // RST
    timeval none{0, 200000};
    // After 200 ms recv gives up with -1, so the expected silence does not block the test.
    setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    EXPECT_LT(recv(stranger, got, sizeof got, 0), 0);
    EXPECT_TRUE(lwm2m_test::logged("unknown networkAddress"));
    close(peer);
    close(stranger);
}

// --- libcoap as the other side ---

std::string slurp(const std::string &path) {
    // Opened in binary mode so that bytes arrive unchanged. A file that cannot be opened gives an
    // empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string representation;
int handler_calls = 0;
// Echoes the request as text so that one string comparison covers type, path, query and payload. A
// GET of /3/0?x=1 gives "m0 /3/0?x=1 ", with a trailing space because the payload is empty; the
// query brings its own question mark.
void handler(Lwm2mCoapRequest *request, Lwm2mCoapResponse *response) {
    handler_calls++;
    // Static because the response points into it after the handler has returned. The next call
    // overwrites it.
    static std::string body;
    std::string path = request->path;
    response->content_format = 0;
    if (path == "/big") {
        body = representation;
    } else {
        body = std::string("m") + std::to_string(request->type) + " " + path + request->query + " " +
               std::string(reinterpret_cast<const char *>(request->payload), size_t(request->payload_len));
    }
    response->code = request->type == Lwm2mCoapRequest_Put ? 204 : 205;
    response->payload = reinterpret_cast<const uint8_t *>(body.data());
    response->payload_len = int(body.size());
}

class LibcoapTest : public NetworkTest {
   protected:
    // Runs coap-client-notls from a fixed local port (cached first) against
    // the instance; its standard output.
    std::string client(const std::vector<std::string> &args) {
        // The free port can be taken by another process before the client
        // binds it: that run ends at once, and a new port is tried.
        std::string text;
        for (int attempt = 0; attempt < 5; attempt++) {
            text = client_once(args);
            if (text.find("cannot create client session") == std::string::npos) break;
        }
        return text;
    }
    // The client's port is chosen and resolved before it starts, since the instance drops
    // datagrams from sources it has not cached.
    std::string client_once(std::vector<std::string> args) {
        uint16_t client_port = net_test::free_port(SOCK_DGRAM);
        EXPECT_NE(resolve("coap://127.0.0.1:" + std::to_string(client_port)), nullptr);
        std::string out = dir + "/client_" + std::to_string(runs++) + ".txt";
        std::vector<std::string> argv = {"coap-client-notls",         "-a", "127.0.0.1", "-p",
                                         std::to_string(client_port), "-B", "10"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn_program(argv, SpawnIo::to_file(out));
        EXPECT_GT(pid, 0);
        int status = 0;
        // Instance and test share this thread, so the exit is polled with WNOHANG while the
        // instance runs. A blocking wait would leave the client without answers.
        bool ended = pump([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            // A client that overruns is ended and then waited for, so no process is left behind
            // before the check below reports it.
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "coap-client did not finish";
        std::string text = slurp(out);
        if (!text.empty() && text.back() == '\n') text.pop_back();  // the client ends its output with one
        return text;
    }
    std::string dir = scratch_dir("coap-client");
    // Numbers the output files, so a retry does not read what the previous run wrote.
    int runs = 0;
};

// The type numbers in the echoes are 0 for GET, 2 for POST and 3 for DELETE. For /big the client
// asks for the later blocks itself, and the single handler call shows that they come from the
// instance's copy.
TEST_F(LibcoapTest, ClientReachesServedResourcesThroughTheEngine) {
    uint16_t port = start_instance();
    coap_instance_set_request_handler(inst, handler);
    std::string base = "coap://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(client({"-m", "get", base + "/3/0?x=1"}), "m0 /3/0?x=1 ");
    EXPECT_EQ(client({"-m", "post", "-e", "hello", base + "/1/0"}), "m2 /1/0 hello");
    EXPECT_EQ(client({"-m", "delete", base + "/5/0"}), "m3 /5/0 ");
    // 2500 bytes as 1024 + 1024 + 452, the core asked once.
    representation.clear();
    for (int i = 0; i < 2500; i++) representation.push_back(char('a' + i % 26));
    handler_calls = 0;
    EXPECT_EQ(client({"-m", "get", base + "/big"}), representation);
    EXPECT_EQ(handler_calls, 1);
    // Block 3 lies beyond the representation.
    std::string past = client({"-m", "get", "-b", "3,1024", base + "/big"});
    EXPECT_NE(past.find("4.02"), std::string::npos) << past;
}

TEST_F(LibcoapTest, BlockwiseRequestsToTheServerReadBackEqual) {
    uint16_t server_port = net_test::free_port(SOCK_DGRAM);
    // The option -d 4 lets the server create resources that a PUT names, which /blob needs as it
    // does not exist beforehand.
    net_test::Peer server(
        {"coap-server-notls", "-A", "127.0.0.1", "-p", std::to_string(server_port), "-d", "4"});
    // Waits until the server has bound its port, so that the first block does not go to a port
    // nobody listens on.
    ASSERT_TRUE(coap_test::wait_udp_taken(server_port)) << "coap-server did not start";
    start_instance();
    std::string uri = "coap://127.0.0.1:" + std::to_string(server_port) + "/blob";
    std::string body;
    // Every seventh byte is zero, so a transfer that treated the body as a C string would come
    // back short.
    for (int i = 0; i < 2500; i++) body.push_back(char(i % 7 == 0 ? 0 : 'A' + i % 23));
    outcome = Outcome{};
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Put, uri.c_str(), 42, 0,
                                    reinterpret_cast<const uint8_t *>(body.data()), body.size(), on_reply, 0),
              0);
    ASSERT_TRUE(pump([] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    // Accepts any 2.xx, as a PUT may report created or changed.
    EXPECT_EQ(outcome.code / 100, 2) << outcome.code;
    // Reset before the GET, or the pump would stop at once on the call counted for the PUT.
    outcome = Outcome{};
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Get, uri.c_str(), -1, 0, nullptr, 0, on_reply, 0), 0);
    ASSERT_TRUE(pump([] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, 205);
    EXPECT_EQ(outcome.payload, body);
}

}  // namespace
