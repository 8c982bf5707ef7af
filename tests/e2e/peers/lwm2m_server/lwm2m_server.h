#pragma once

// A small LwM2M server for the tests, on loopback UDP (plain or DTLS 1.2 with
// a PSK). It answers registration, update, deregistration and the bootstrap
// request by itself, follows scripted rules (4.xx, silence, separate
// responses, answers from another source port, chosen locations) and sends
// the management requests a test asks for (read, write, execute, create,
// delete, discover, write-attributes, observe), acknowledging notifications
// and resetting those of an observation it has forgotten. It records every
// datagram it gets, decoded, so a test compares paths, queries and payload
// bytes with literals.
//
// Owner: tests/e2e/peers/lwm2m_server (one thread per server, its sockets).
// Callers: the LwM2M end-to-end tests and lwm2m_server_main.cpp.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lwm2m_peer {

using Bytes = std::vector<uint8_t>;

// One datagram from the client, decoded.
struct Message {
    uint8_t type = 0;  // 0 CON, 1 NON, 2 ACK, 3 RST
    uint8_t code = 0;  // class * 32 + detail
    uint16_t mid = 0;
    Bytes token;
    std::string path;   // "/rd/1"; "/" when the request names none
    std::string query;  // "ep=a&lt=20"
    int content_format = -1;
    int accept = -1;
    int64_t observe = -1;
    std::string location;  // Location-Path, joined with '/'
    Bytes payload;
    uint16_t source_port = 0;

    // "CON POST mid=4660 tok=0a0b path=/rd query=ep=a ct=11543 obs=- hex=3c2f"
    std::string describe() const;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

enum class Reply { answer, silence, separate, other_port };

// How to answer client requests of one method under a path prefix. The newest
// matching rule wins; one with `times` left at 0 is spent.
struct Rule {
    uint8_t method = 2;  // 1 GET, 2 POST, 3 PUT, 4 DELETE
    std::string path;    // prefix ("/rd", "/bs"); empty: any
    uint8_t code = 0x41;
    std::optional<std::string> location;  // Location-Path of a 2.01; "" = none; unset: the server picks
    Reply how = Reply::answer;
    int times = -1;  // -1: for ever
};

struct Options {
    uint16_t port = 0;  // 0: a free one
    bool dtls = false;
    std::string psk_identity;
    Bytes psk_key;
};

// A request from the server to the client.
struct Request {
    uint8_t method = 1;
    std::string path = "/";
    std::string query;  // "pmin=10&pmax=60"
    int content_format = -1;
    int accept = -1;
    int64_t observe = -1;  // 0: register, 1: deregister
    Bytes payload;
};

struct Response {
    bool ok = false;  // false: nothing came in time
    uint8_t code = 0;
    int content_format = -1;
    int64_t observe = -1;
    std::string location;
    Bytes token;
    Bytes payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

Bytes from_hex(const std::string &hex);  // empty on odd or non-hex text
std::string to_hex(const Bytes &bytes);
Bytes to_bytes(const std::string &text);
// A plain-text request: a read (1) asks for text, a write (3) carries it.
Request text_request(uint8_t method, const std::string &path, const std::string &text = "");

class Server {
   public:
    explicit Server(Options options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds 127.0.0.1 and starts the thread; false when a socket failed.
    bool start();
    uint16_t port() const { return port_; }
    uint16_t other_port() const { return other_port_; }

    void add_rule(const Rule &rule);
    void clear_rules();

    std::vector<Message> received() const;
    // Drops the record of what came so far, its room too (long runs keep
    // their heap flat).
    void clear_received();
    // The first message at index `from` or later that matches, waiting up to
    // `timeout` for it.
    std::optional<Message> wait_for(const std::function<bool(const Message &)> &match,
                                    std::chrono::milliseconds timeout, size_t from = 0) const;
    // Location the client was last registered under ("" when none).
    std::string location() const;

    // Sends a confirmable request to the client that spoke last and waits for
    // its answer (piggybacked or separate).
    Response request(const Request &request, std::chrono::milliseconds timeout);
    // A CoAP ping (an empty CON) to the client that spoke last: true when
    // its RST came within `timeout`.
    bool ping(std::chrono::milliseconds timeout);
    // Notifications that came for the observation started with `token`.
    std::vector<Response> notifications(const Bytes &token) const;
    std::optional<Response> wait_notification(const Bytes &token, size_t count,
                                              std::chrono::milliseconds timeout) const;
    // Drops the observation here only: its next notification gets a RST.
    void forget_observation(const Bytes &token);
    int handshake_failures() const;
    int handshakes() const;
    // Of those, the ones that resumed an earlier session.
    int resumed_handshakes() const;

    struct Impl;

   private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    uint16_t other_port_ = 0;
};

// The control protocol of the server program: one command per line, the
// answer lines end with "ok" or "error <why>" (see lwm2m_server_main.cpp).
std::string control_line(Server &server, const std::string &line);

}  // namespace lwm2m_peer
