/*
 * HTTP/1.1 on the wire for the HTTP clients: the request header they write
 * and a reader of the response they get back. Pure code: fed bytes, it
 * returns how many it took and what they meant; no sockets, tasks or clocks.
 *
 * Callers: the "HTTPTask" engine (iphttp.cpp, iphttp_io.cpp), the platform
 * HTTP client (http_client.cpp), the table test and the fuzz target.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace http_wire {

constexpr size_t kRequestMax = 1406;    // request header buffer
constexpr size_t kLineMax = 1000;       // longest header line kept (with CR LF)
constexpr size_t kContentTypeMax = 99;  // characters of Content-Type kept

enum class Method : int32_t { get = 0, head = 1, del = 2, post = 3, put = 4 };

struct Request {
    Method method = Method::get;
    std::string_view resource;
    std::string_view host;  // server address as configured
    uint16_t port = 80;
    std::string_view user;  // Basic credentials when `basic`
    std::string_view password;
    bool basic = false;
    int16_t content_type = -1;       // 0..3 a table type, -1 none or custom
    std::string_view content_text;   // text after "N:" or a whole custom type
    std::string_view extra_headers;  // lines joined by ">>"
    uint32_t body_length = 0;
};

// Writes the request header into out; its length, or 0 when it does not fit.
size_t build_request(const Request &r, char *out, size_t capacity);

// Standard Base64 of in; its length, or 0 when it does not fit (out gets a NUL).
size_t base64(const uint8_t *in, size_t n, char *out, size_t capacity);

// True when the text holds CR or LF (a request text may not add lines).
bool has_line_break(std::string_view text);

struct Head {
    int16_t status = 0;  // 0: no status line
    bool has_length = false;
    uint64_t content_length = 0;
    bool chunked = false;
    char content_type[kContentTypeMax + 1] = {};
};

enum class Phase { status, headers, body, done, failed };

// The response, fed in pieces: first the head, then the body under a limit.
class ResponseReader {
   public:
    // A HEAD request's response has no body, whatever its headers say.
    explicit ResponseReader(bool head_request = false) : head_request_(head_request) {}

    // Takes bytes of the status line and the headers; returns how many it
    // took (it stops right after the empty line that ends the head).
    size_t feed_head(const uint8_t *in, size_t n);

    // Takes body bytes and their framing from in. At most `room` body bytes
    // are handed out, as [*body_at, *body_at + *body_len) inside in. Returns
    // how many input bytes it took.
    size_t feed_body(const uint8_t *in, size_t n, size_t room, size_t *body_at, size_t *body_len);

    // The connection ended: true when that completes the body (read-to-close
    // bodies), false when it was cut short.
    bool close_completes() const;

    Phase phase() const { return phase_; }
    const Head &head() const { return head_; }
    uint64_t body_received() const { return received_; }
    bool complete() const { return phase_ == Phase::done; }
    bool failed() const { return phase_ == Phase::failed; }

   private:
    enum class Chunk { size, data, data_end, trailer };
    bool take_line(const uint8_t *in, size_t n, size_t &used);
    void head_line();
    void start_body();
    bool chunk_size_line();

    bool head_request_;
    Phase phase_ = Phase::status;
    Head head_;
    char line_[kLineMax];
    size_t line_len_ = 0;
    bool line_cut_ = false;
    Chunk chunk_ = Chunk::size;
    uint64_t chunk_left_ = 0;
    uint64_t received_ = 0;
};

}  // namespace http_wire
