/*
 * Plays the server end of CoAP on two loopback sockets, with one thread that reads datagrams and
 * answers them from scripted rules or built-in defaults. A datagram goes from run() to
 * on_datagram(), through the DTLS session when one applies, then to on_plain(), which records it
 * and hands it to on_request() or on_response(). Calls from a test share the state in Impl with
 * that thread under one mutex, and the waiting ones sleep on one condition variable. start() must
 * succeed before anything can arrive, and request() and ping() need a client that has already sent
 * a request.
 */
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "e2e/peers/lwm2m_server/lwm2m_server_dtls.h"
#include "lwm2m/core/coap/coap_codec.h"
#include "lwm2m/core/coap/coap_engine.h"
#include "ovra/ovra_os.h"

namespace lwm2m_peer {

namespace {

const char *const kTypes[] = {"CON", "NON", "ACK", "RST"};

// Codes 0 to 4 print as names, the rest as class and detail: 0x45 is 69, so 69 >> 5 = 2 and 69 &
// 31 = 5 give "2.05".
std::string code_text(uint8_t code) {
    static const char *const methods[] = {"EMPTY", "GET", "POST", "PUT", "DELETE"};
    if (code <= 4) return methods[code];
    char text[8];
    snprintf(text, sizeof text, "%u.%02u", unsigned(code >> 5), unsigned(code & 31));
    return text;
}

// Port 0 lets the kernel choose, which is why the port is read back with getsockname(). On failure
// the socket is closed, -1 is returned and `bound` keeps its old value.
int bind_loopback(uint16_t port, uint16_t *bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

// Building a std::string from a null pointer is undefined, so an absent option becomes an empty
// string here.
std::string option_text(const char *text, uint32_t length) {
    return text == nullptr ? std::string() : std::string(text, length);
}

// The options a datagram of ours carries.
struct Outgoing {
    // Left at their defaults, type and code make an empty ACK, so a bare acknowledgement needs
    // only `mid` filled in. For the three numeric options -1 means "leave it out", since 0 is a
    // value that can be sent.
    uint8_t type = COAP_TYPE_ACK;
    uint8_t code = 0;
    uint16_t mid = 0;
    Bytes token;
    std::string path, query;
    std::optional<std::string> location;
    int content_format = -1, accept = -1;
    int64_t observe = -1;
    Bytes payload;
};

// Location-Path options (number 8) for the segments of `path`, starting
// from option number 0.
Bytes location_options(const std::string &path) {
    Bytes out;
    // Option numbers are sent as differences: the first segment carries 8, the following ones 0
    // because they repeat the same option. "rd/1" becomes 82 72 64 01 31.
    unsigned delta = COAP_OPTION_LOCATION_PATH;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t length = segment.size();
        // Lengths up to 12 fit the nibble. 13 to 268 use nibble 13 and one extra byte holding
        // length - 13; longer ones use nibble 14 and two bytes, high one first, holding length -
        // 269. A segment of 300 gives 14, then 0 and 31.
        const uint8_t nibble = length < 13 ? uint8_t(length) : length < 269 ? 13 : 14;
        out.push_back(uint8_t(delta << 4 | nibble));
        if (length >= 269) {
            out.push_back(uint8_t((length - 269) >> 8));
            out.push_back(uint8_t(length - 269));
        } else if (length >= 13) {
            out.push_back(uint8_t(length - 13));
        }
        out.insert(out.end(), segment.begin(), segment.end());
        delta = 0;
        // The test comes after the segment is written, so a trailing slash yields a last, empty
        // segment, and an empty path would yield one too; send() skips the call for an empty
        // location.
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

}  // namespace

Bytes from_hex(const std::string &hex) {
    Bytes out;
    if (hex.size() % 2 != 0) return {};
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        // sscanf alone would take a blank or a sign as part of the two characters, as in " f" or
        // "+f", so both are checked as hex digits too.
        if (sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1 || !isxdigit(hex[i]) || !isxdigit(hex[i + 1]))
            return {};
        out.push_back(uint8_t(v));
    }
    return out;
}

std::string to_hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes to_bytes(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

Request text_request(uint8_t method, const std::string &path, const std::string &text) {
    Request r{};
    r.method = method;
    r.path = path;
    // Format 0 is text/plain and gets sent, unlike the default -1. Methods other than 1 and 3 set
    // neither option.
    if (method == 1) r.accept = 0;
    if (method == 3) r.content_format = 0;
    r.payload = to_bytes(text);
    return r;
}

// The `log` command prints this line and `wait` searches it, so a change of field names or order
// changes what scripts can match. An absent numeric option prints "-", which keeps it apart from a
// 0 that was sent.
std::string Message::describe() const {
    std::string out = std::string(kTypes[type & 3]) + " " + code_text(code) + " mid=" + std::to_string(mid);
    out += " tok=" + to_hex(token) + " path=" + path + " query=" + query;
    out += " ct=" + (content_format < 0 ? std::string("-") : std::to_string(content_format));
    out += " obs=" + (observe < 0 ? std::string("-") : std::to_string(observe));
    out += " loc=" + location + " port=" + std::to_string(source_port) + " hex=" + to_hex(payload);
    return out;
}

// What the server thread and the public calls share. The mutex guards the records, the rules, the
// codec and the DTLS session; the descriptors are set in start() before the thread exists and
// closed after it has ended, so run() reads them without the lock.
struct Server::Impl {
    Options options;
    int fd = -1, other_fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    coap_context *codec = nullptr;
    std::vector<Message> received;
    std::vector<Rule> rules;
    std::string location;
    int registrations = 0;
    sockaddr_in client{};
    bool has_client = false;
    std::unique_ptr<DtlsSession> dtls;
    int handshake_failures = 0, handshakes = 0, resumed_handshakes = 0;
    uint16_t next_mid = 0x2000;
    uint32_t next_token = 1;
    // An entry with `ok` still false marks a request that waits; on_response() fills it and
    // request() removes it.
    std::map<Bytes, Response> answers;   // by token, of our pending requests
    std::map<Bytes, bool> observations;  // token -> still wanted
    // Notifications by token. They outlive the entry in `observations`, so they can be read after
    // forget_observation().
    std::map<Bytes, std::vector<Response>> notes;
    std::map<uint16_t, bool> pings;  // by message id: answered

    void run();
    void on_datagram(int from_fd, const sockaddr_in &from, const uint8_t *data, size_t length);
    void on_plain(const sockaddr_in &from, const uint8_t *data, size_t length);
    void on_request(const Message &m, const sockaddr_in &from);
    void on_response(const Message &m, const sockaddr_in &from);
    bool send(const Outgoing &out, const sockaddr_in &to, int via_fd = -1);
    const Rule *match(const Message &m);
};

// Expects the caller to hold the mutex, as it uses the codec and the DTLS session. False means the
// message could not be serialized, did not fit the buffer or was not sent.
bool Server::Impl::send(const Outgoing &out, const sockaddr_in &to, int via_fd) {
    coap_packet p{};
    coap_init_message(&p, out.type, out.code, out.mid);
    if (!out.token.empty()) coap_set_token(&p, out.token.data(), out.token.size());
    std::string path = out.path, query = out.query, location = out.location.value_or("");
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (!path.empty()) coap_set_header_uri_path(&p, path.c_str());
    if (!query.empty()) coap_set_header_uri_query(&p, query.c_str());
    while (!location.empty() && location[0] == '/') location.erase(0, 1);
    if (out.content_format >= 0) coap_set_header_content_format(&p, unsigned(out.content_format));
    if (out.accept >= 0) coap_set_header_accept(&p, unsigned(out.accept));
    if (out.observe >= 0) coap_set_header_observe(&p, uint32_t(out.observe));
    if (!out.payload.empty()) coap_set_payload(&p, out.payload.data(), out.payload.size());
    uint8_t buffer[COAP_MAX_MESSAGE + 512];
    size_t n = coap_serialize_message(codec, &p, buffer);
    if (n == 0) return false;
    // The codec's header area is the firmware's; a location goes on after
    // it so that one longer than any client keeps can be scripted. Answers
    // with a location carry no other option and no payload.
    if (!location.empty()) {
        // location_options() counts from option number 0, so these bytes are right only behind a
        // message that has no option and no payload before them.
        Bytes tail = location_options(location);
        if (n + tail.size() > sizeof buffer) return false;
        memcpy(buffer + n, tail.data(), tail.size());
        n += tail.size();
    }
    // Naming a socket bypasses the session: an answer from the other port goes out as plain UDP
    // even while DTLS is up.
    if (dtls && via_fd < 0) return dtls->send(buffer, n);
    int fd = via_fd < 0 ? this->fd : via_fd;
    return sendto(fd, buffer, n, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(n);
}

// Walks from the newest rule to the oldest and spends one use of the first that fits: `times` 2
// serves two requests, then sits at 0 and is skipped, while a negative count is never lowered. The
// pointer leads into `rules`, so it holds only while the mutex is kept and the vector unchanged.
const Rule *Server::Impl::match(const Message &m) {
    for (size_t i = rules.size(); i-- > 0;) {
        Rule &r = rules[i];
        if (r.times == 0 || r.method != m.code) continue;
        // A plain text prefix, not a path one: "/rd" also fits "/rd/1" and "/rdx", and an empty
        // path fits everything.
        if (m.path.compare(0, r.path.size(), r.path) != 0) continue;
        if (r.times > 0) r.times--;
        return &r;
    }
    return nullptr;
}

void Server::Impl::on_request(const Message &m, const sockaddr_in &from) {
    // Set before any rule is looked at, so a client that gets silence can still be sent requests.
    client = from;
    has_client = true;
    Rule fallback;
    fallback.method = m.code;
    const bool registers = m.code == COAP_POST && m.path == "/rd";
    // Worked out before `location` can change below, because the DELETE case must compare with the
    // location held when the request came.
    const bool own_location = !location.empty() && m.path == location;
    if (registers) {
        fallback.code = COAP_CREATED_2_01;
    } else if (m.code == COAP_POST && (m.path == "/bs" || own_location)) {
        fallback.code = COAP_CHANGED_2_04;
    } else if (m.code == COAP_DELETE && own_location) {
        fallback.code = 0x42;  // 2.02
    } else {
        fallback.code = COAP_NOT_FOUND_4_04;
    }
    const Rule *rule = match(m);
    const Rule &r = rule != nullptr ? *rule : fallback;
    // Silence has still used up one of the rule's `times`, but registers and deregisters nothing.
    if (r.how == Reply::silence) return;
    Outgoing out;
    out.code = r.code;
    out.mid = m.mid;
    out.token = m.token;
    // Only a 2.01 registers. A rule that answers /rd with an error leaves the old location and the
    // counter as they were.
    if (registers && r.code == COAP_CREATED_2_01) {
        // The first location picked is "/rd/1". A rule with an empty location sends no
        // Location-Path and clears the stored one.
        out.location = r.location ? *r.location : "/rd/" + std::to_string(++registrations);
        location = *out.location;
        // Request paths get a leading slash in on_plain(), so the stored location needs one as
        // well or later updates would not match it.
        if (!location.empty() && location[0] != '/') location.insert(0, "/");
    }
    if (m.code == COAP_DELETE && own_location && r.code == 0x42) location.clear();
    // A separate answer is an empty ACK under the client's message id, then a CON under an id of
    // ours; the token ties it to the request. A NON request gets no ACK.
    if (r.how == Reply::separate) {
        Outgoing ack;
        ack.mid = m.mid;
        if (m.type == COAP_TYPE_CON) send(ack, from);
        out.type = COAP_TYPE_CON;
        // A plain answer to a CON skips both branches and stays an ACK with the request's own id,
        // while a NON is answered by a NON with a new id.
        out.mid = next_mid++;
    } else if (m.type != COAP_TYPE_CON) {
        out.type = COAP_TYPE_NON;
        out.mid = next_mid++;
    }
    send(out, from, r.how == Reply::other_port ? other_fd : -1);
}

void Server::Impl::on_response(const Message &m, const sockaddr_in &from) {
    Response r;
    r.ok = true;
    r.code = m.code;
    r.content_format = m.content_format;
    r.observe = m.observe;
    r.location = m.location;
    r.token = m.token;
    r.payload = m.payload;
    auto obs = observations.find(m.token);
    // True only until the first answer is stored. A notification that arrives before request()
    // wakes therefore goes to `notes` and does not overwrite that answer.
    const bool pending = answers.count(m.token) != 0 && !answers[m.token].ok;
    if (pending) {
        answers[m.token] = r;
    } else if (obs != observations.end() && obs->second) {
        notes[m.token].push_back(r);
    }
    if (m.type == COAP_TYPE_CON || m.type == COAP_TYPE_NON) {
        Outgoing back;
        back.mid = m.mid;
        const bool wanted = pending || (obs != observations.end() && obs->second);
        // A wanted CON gets an ACK and a wanted NON nothing. With an unknown token both get a RST,
        // which tells the client to stop observing. A piggybacked answer is itself an ACK and
        // needs no reply.
        back.type = wanted ? COAP_TYPE_ACK : COAP_TYPE_RST;
        if (wanted && m.type == COAP_TYPE_NON) return;
        send(back, from);
        if (!wanted && obs != observations.end()) observations.erase(obs);
    }
}

void Server::Impl::on_plain(const sockaddr_in &from, const uint8_t *data, size_t length) {
    // The parser works on a copy with one zero byte behind it; the length passed on does not count
    // that byte.
    Bytes copy(data, data + length);
    copy.push_back(0);
    coap_packet p{};
    // What cannot be parsed is dropped here, neither recorded nor answered.
    if (coap_parse_message(codec, &p, copy.data(), uint16_t(length)) != 0) return;
    Message m;
    m.type = p.type;
    m.code = p.code;
    m.mid = p.mid;
    m.token.assign(p.token, p.token + p.token_len);
    m.path = "/" + option_text(p.uri_path, p.uri_path_len);
    m.query = option_text(p.uri_query, p.uri_query_len);
    m.location = option_text(p.location_path, p.location_path_len);
    // Asking whether the option is set keeps a format of 0 apart from none at all, which stays -1.
    if (coap_is_option_set(&p, COAP_OPTION_CONTENT_FORMAT)) m.content_format = p.content_format;
    if (coap_is_option_set(&p, COAP_OPTION_ACCEPT)) m.accept = p.accept;
    if (coap_is_option_set(&p, COAP_OPTION_OBSERVE)) m.observe = p.observe;
    if (p.payload != nullptr) m.payload.assign(p.payload, p.payload + p.payload_len);
    m.source_port = ntohs(from.sin_port);
    // Recorded before it is handled, so requests that a rule meets with silence show up too.
    received.push_back(m);
    if (m.code >= 1 && m.code <= 4) {
        on_request(m, from);
    } else if (m.code != 0) {
        on_response(m, from);
    } else if (m.type == COAP_TYPE_ACK) {
        // An empty ACK: the answer to our request comes separately.
    } else if (m.type == COAP_TYPE_RST) {
        // Only an id that ping() is waiting for counts; other resets have no effect beyond the
        // record.
        auto ping = pings.find(m.mid);
        if (ping != pings.end()) ping->second = true;
    } else if (m.type == COAP_TYPE_CON) {
        Outgoing rst;  // a CoAP ping
        rst.type = COAP_TYPE_RST;
        rst.mid = m.mid;
        send(rst, from);
    }
    // One condition variable serves wait_for(), request(), ping() and wait_notification(), so all
    // are woken and each checks its own condition again.
    changed.notify_all();
}

void Server::Impl::on_datagram(int from_fd, const sockaddr_in &from, const uint8_t *data, size_t length) {
    // The second socket speaks plain CoAP even when the server runs DTLS.
    if (!options.dtls || from_fd != fd) {
        on_plain(from, data, length);
        return;
    }
    const bool same_peer = dtls && dtls->peer().sin_port == from.sin_port;
    // A ClientHello (content type 22, epoch 0) from anyone starts a new session.
    const bool hello = length > 13 && data[0] == 22 && data[3] == 0 && data[4] == 0 && data[13] == 1;
    // A hello from the same port during a handshake belongs to the running session, which must
    // survive it. Only after the handshake is done does it mean a client starting over. Another
    // port replaces the session at once.
    if (!same_peer || (hello && dtls->established())) {
        dtls = std::make_unique<DtlsSession>(fd, from, options.psk_identity, options.psk_key);
    }
    Bytes plain;
    // Read before feed(), so a handshake is counted once, on the datagram that completes it.
    const bool was_up = dtls->established();
    DtlsSession::Step step = dtls->feed(data, length, &plain);
    if (!was_up && dtls->established()) {
        handshakes++;
        if (dtls->resumed()) resumed_handshakes++;
        changed.notify_all();
    }
    if (step == DtlsSession::Step::failed) {
        handshake_failures++;
        // Without a session the next datagram counts as a new peer and gets a fresh one.
        dtls.reset();
        changed.notify_all();
    } else if (step == DtlsSession::Step::plain) {
        on_plain(from, plain.data(), plain.size());
    }
}

void Server::Impl::run() {
    uint8_t buffer[4096];
    for (;;) {
        pollfd fds[3] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
        // Waits without a time limit, so only the pipe can end an idle thread; an interrupted poll
        // is tried again.
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents != 0) return;
        for (int i = 1; i < 3; i++) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(fds[i].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0) continue;
            // Taken after recvfrom() and held until the datagram is fully handled, so other
            // threads never see one half processed.
            std::lock_guard<std::mutex> lock(mutex);
            on_datagram(fds[i].fd, from, buffer, size_t(n));
        }
    }
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Server::~Server() {
    Impl &s = *impl_;
    if (s.thread.joinable()) {
        // The thread may be sleeping in poll(), and this byte wakes it. It must be joined before
        // the session, the sockets and the codec go, since it uses them all.
        char c = 'q';
        (void)!write(s.wake[1], &c, 1);
        s.thread.join();
    }
    // The session was built on `fd`, so it goes while that descriptor is still open.
    s.dtls.reset();
    // Descriptors start at -1, so after a start() that failed halfway only the opened ones are
    // closed.
    for (int fd : {s.fd, s.other_fd, s.wake[0], s.wake[1]})
        if (fd >= 0) close(fd);
    if (s.codec != nullptr) ovra_os_free(s.codec);
}

bool Server::start() {
    Impl &s = *impl_;
    s.codec = coap_context_new();
    s.fd = bind_loopback(s.options.port, &port_);
    s.other_fd = bind_loopback(0, &other_port_);
    if (s.codec == nullptr || s.fd < 0 || s.other_fd < 0 || pipe2(s.wake, O_CLOEXEC) != 0) return false;
    // Last, since run() needs all of the above in place. The reference stays good because the
    // destructor joins the thread before Impl goes.
    s.thread = std::thread([&s] { s.run(); });
    return true;
}

void Server::add_rule(const Rule &rule) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rules.push_back(rule);
}

void Server::clear_rules() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rules.clear();
}

std::vector<Message> Server::received() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

void Server::clear_received() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // clear() would keep the capacity; the swapped-out temporary frees it. Indexes for wait_for()
    // begin at 0 again.
    std::vector<Message>().swap(impl_->received);
}

// `match` runs with the mutex held, so it must not call back into the Server methods that lock.
// Messages already recorded are checked first, so a match among them returns without waiting.
std::optional<Message> Server::wait_for(const std::function<bool(const Message &)> &match,
                                        std::chrono::milliseconds timeout, size_t from) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    std::optional<Message> found;
    impl_->changed.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < impl_->received.size(); i++)
            if (match(impl_->received[i])) {
                found = impl_->received[i];
                return true;
            }
        return false;
    });
    return found;
}

// Begins with '/' unless empty, even when the rule's text did not.
std::string Server::location() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->location;
}

Response Server::request(const Request &request, std::chrono::milliseconds timeout) {
    Impl &s = *impl_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.has_client) return {};
    Outgoing out;
    out.type = COAP_TYPE_CON;
    out.code = request.method;
    out.mid = s.next_mid++;
    uint32_t t = s.next_token++;
    // Two fixed bytes and a counter, high byte first: the first request has token 5e4200000001.
    // The answer is found by this token, whatever its message id.
    out.token = {0x5E, 0x42, uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
    out.path = request.path;
    out.query = request.query;
    out.content_format = request.content_format;
    out.accept = request.accept;
    out.observe = request.observe;
    out.payload = request.payload;
    // Entered before sending, as on_response() ignores tokens it does not know. The lock is held
    // until the wait below releases it, so the answer cannot be handled too early.
    s.answers[out.token] = Response{};
    if (request.observe == 0) s.observations[out.token] = true;
    if (!s.send(out, s.client)) return {};
    Bytes token = out.token;
    s.changed.wait_for(lock, timeout, [&] { return s.answers[token].ok; });
    Response r = s.answers[token];
    // From here a late answer counts as unknown and gets a RST, unless the token is still
    // observed.
    s.answers.erase(token);
    r.token = token;
    // The observation stands only if the client confirmed it by an Observe option in its answer. A
    // timeout or an answer without one ends it.
    if (request.observe == 0 && (!r.ok || r.observe < 0)) s.observations.erase(token);
    return r;
}

bool Server::ping(std::chrono::milliseconds timeout) {
    Impl &s = *impl_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.has_client) return false;
    Outgoing out;
    out.type = COAP_TYPE_CON;
    out.mid = s.next_mid++;
    const uint16_t mid = out.mid;
    s.pings[mid] = false;
    // The RST carries no token, so the message id alone identifies the ping; on_plain() sets the
    // flag waited for here.
    bool answered = s.send(out, s.client) && s.changed.wait_for(lock, timeout, [&] { return s.pings[mid]; });
    s.pings.erase(mid);
    return answered;
}

std::vector<Response> Server::notifications(const Bytes &token) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->notes.find(token);
    return it == impl_->notes.end() ? std::vector<Response>{} : it->second;
}

// `count` is a total since the observation began and must be at least 1: 3 returns the third
// notification, even if more have come.
std::optional<Response> Server::wait_notification(const Bytes &token, size_t count,
                                                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->notes[token].size() >= count; }))
        return std::nullopt;
    return impl_->notes[token][count - 1];
}

void Server::forget_observation(const Bytes &token) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An unknown token's notification gets the RST too; dropping the entry
    // keeps a long run's records flat (what came stays readable).
    impl_->observations.erase(token);
}

int Server::handshake_failures() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->handshake_failures;
}

int Server::resumed_handshakes() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->resumed_handshakes;
}

int Server::handshakes() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->handshakes;
}

}  // namespace lwm2m_peer
