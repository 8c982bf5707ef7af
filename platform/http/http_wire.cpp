// Request header and response reader of the HTTP client.
#include "platform/http/http_wire.h"

#include <string.h>

#include <array>

namespace http_wire {

namespace {

constexpr std::array<const char *, 5> _methods = {"GET", "HEAD", "DELETE", "POST", "PUT"};
constexpr std::array<const char *, 4> _content_types = {"application/x-www-form-urlencoded", "text/plain",
                                                        "application/octet-stream", "multipart/form-data"};

// Appends pieces while they fit; once one does not, the whole build fails.
struct Out {
    char *buf;
    size_t cap;
    size_t len = 0;
    bool ok = true;
    void put(std::string_view s) {
        if (!ok) return;
        if (len + s.size() >= cap) {
            ok = false;
            return;
        }
        memcpy(buf + len, s.data(), s.size());
        len += s.size();
        buf[len] = '\0';
    }
    void num(uint32_t v) {
        char t[12];
        size_t i = sizeof t;
        do {
            t[--i] = char('0' + v % 10);
            v /= 10;
        } while (v);
        put(std::string_view(t + i, sizeof t - i));
    }
};

char _lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool _iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (_lower(a[i]) != _lower(b[i])) return false;
    return true;
}

bool _icontains(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (_iequal(hay.substr(i, needle.size()), needle)) return true;
    return false;
}

std::string_view _trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = _lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

size_t base64(const uint8_t *in, size_t n, char *out, size_t capacity) {
    static const char _alpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t need = (n + 2) / 3 * 4;
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (need + 1 > capacity) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < n) v |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < n) v |= in[i + 2];
        out[o++] = _alpha[(v >> 18) & 63];
        out[o++] = _alpha[(v >> 12) & 63];
        out[o++] = i + 1 < n ? _alpha[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? _alpha[v & 63] : '=';
    }
    out[o] = '\0';
    return o;
}

size_t build_request(const Request &r, char *buf, size_t capacity) {
    const auto m = static_cast<size_t>(r.method);
    if (!buf || capacity == 0 || m >= _methods.size()) return 0;
    Out o{buf, capacity};
    o.put(_methods[m]);
    o.put(" ");
    o.put(r.resource);
    o.put(" HTTP/1.1\r\nConnection: close\r\nHost: ");
    const bool v6 = r.host.find(':') != std::string_view::npos;
    if (v6) o.put("[");
    o.put(r.host);
    if (v6) o.put("]");
    o.put(":");
    o.num(r.port);
    if (r.basic) {
        // user ":" password, at most 50 + 1 + 250 bytes.
        char plain[304];
        char coded[412];
        if (r.user.size() + 1 + r.password.size() > sizeof plain) return 0;
        memcpy(plain, r.user.data(), r.user.size());
        plain[r.user.size()] = ':';
        memcpy(plain + r.user.size() + 1, r.password.data(), r.password.size());
        size_t n = base64(reinterpret_cast<const uint8_t *>(plain), r.user.size() + 1 + r.password.size(),
                          coded, sizeof coded);
        memset(plain, 0, sizeof plain);
        o.put("\r\nAuthorization: Basic ");
        o.put(std::string_view(coded, n));
        memset(coded, 0, sizeof coded);
    }
    const bool with_body = r.method == Method::post || r.method == Method::put;
    if (with_body) {
        if (r.content_type >= 0 && size_t(r.content_type) < _content_types.size()) {
            o.put("\r\nContent-Type: ");
            o.put(_content_types[size_t(r.content_type)]);
            if (!r.content_text.empty()) {
                o.put("; ");
                o.put(r.content_text);
            }
        } else if (!r.content_text.empty()) {
            o.put("\r\nContent-Type: ");
            o.put(r.content_text);
        }
    }
    std::string_view extra = r.extra_headers;
    while (!extra.empty()) {
        size_t cut = extra.find(">>");
        std::string_view piece = extra.substr(0, cut);
        if (!piece.empty()) {
            o.put("\r\n");
            o.put(piece);
        }
        if (cut == std::string_view::npos) break;
        extra.remove_prefix(cut + 2);
    }
    if (with_body) {
        o.put("\r\nContent-Length: ");
        o.num(r.body_length);
    }
    o.put("\r\n\r\n");
    return o.ok ? o.len : 0;
}

// ---- response ----

// Collects one line up to LF; keeps at most kLineMax - 2 characters of it.
bool ResponseReader::take_line(const uint8_t *in, size_t n, size_t &used) {
    while (used < n) {
        const char c = char(in[used++]);
        if (c == '\n') {
            if (line_len_ > 0 && line_[line_len_ - 1] == '\r' && !line_cut_) line_len_--;
            line_cut_ = false;
            return true;
        }
        if (line_len_ < kLineMax - 2)
            line_[line_len_++] = c;
        else
            line_cut_ = true;
    }
    return false;
}

void ResponseReader::head_line() {
    std::string_view line(line_, line_len_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a cut line's end
    if (phase_ == Phase::status) {
        phase_ = Phase::headers;
        // "HTTP/x.y NNN text": the number after the first space.
        if (line.size() >= 5 && _iequal(line.substr(0, 5), "HTTP/")) {
            size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                int v = 0, digits = 0;
                for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3;
                     i++) {
                    v = v * 10 + (line[i] - '0');
                    digits++;
                }
                if (digits == 3) head_.status = int16_t(v);
            }
        }
        if (head_.status == 0) phase_ = Phase::failed;
        return;
    }
    if (line.empty()) {
        start_body();
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = _trim(line.substr(0, colon));
    std::string_view value = _trim(line.substr(colon + 1));
    if (_iequal(name, "Content-Length")) {
        // Only a plain number in range counts; anything else is no length.
        uint64_t v = 0;
        bool ok = !value.empty() && value.size() <= 10;
        for (char c : value) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            v = v * 10 + uint64_t(c - '0');
        }
        if (ok && v <= 0xFFFFFFFFull) {
            head_.has_length = true;
            head_.content_length = v;
        } else {
            head_.has_length = false;
            head_.content_length = 0;
        }
    } else if (_iequal(name, "Content-Type")) {
        size_t n = value.size() < kContentTypeMax ? value.size() : kContentTypeMax;
        memcpy(head_.content_type, value.data(), n);
        head_.content_type[n] = '\0';
    } else if (_iequal(name, "Transfer-Encoding")) {
        head_.chunked = _icontains(value, "chunked");
    }
}

void ResponseReader::start_body() {
    received_ = 0;
    const int s = head_.status;
    if (head_request_ || (s >= 100 && s < 200) || s == 204 || s == 304) {
        phase_ = Phase::done;
        return;
    }
    phase_ = Phase::body;
    if (head_.chunked) {
        // The chunks frame the body; a length beside them is ignored.
        head_.has_length = false;
        chunk_ = Chunk::size;
        return;
    }
    if (head_.has_length && head_.content_length == 0) phase_ = Phase::done;
}

size_t ResponseReader::feed_head(const uint8_t *in, size_t n) {
    size_t used = 0;
    while ((phase_ == Phase::status || phase_ == Phase::headers) && used < n) {
        if (!take_line(in, n, used)) break;
        head_line();
        line_len_ = 0;
    }
    return used;
}

// "1a ext" or "1a;ext": the hexadecimal size before the first space or ';'.
bool ResponseReader::chunk_size_line() {
    std::string_view line(line_, line_len_);
    size_t end = line.find_first_of(" ;\t");
    std::string_view digits = line.substr(0, end);
    if (digits.empty() || digits.size() > 8) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int h = _hex(c);
        if (h < 0) return false;
        v = v * 16 + uint64_t(h);
    }
    chunk_left_ = v;
    return true;
}

size_t ResponseReader::feed_body(const uint8_t *in, size_t n, size_t room, size_t *body_at,
                                 size_t *body_len) {
    *body_at = 0;
    *body_len = 0;
    size_t used = 0;
    if (phase_ != Phase::body) return 0;
    if (!head_.chunked) {
        uint64_t take = n < room ? n : room;
        if (head_.has_length && take > head_.content_length - received_)
            take = head_.content_length - received_;
        *body_len = size_t(take);
        received_ += take;
        if (head_.has_length && received_ == head_.content_length) phase_ = Phase::done;
        return size_t(take);
    }
    while (used < n && phase_ == Phase::body) {
        switch (chunk_) {
            case Chunk::size:
                if (!take_line(in, n, used)) return used;
                if (!chunk_size_line()) {
                    phase_ = Phase::failed;
                    return used;
                }
                line_len_ = 0;
                chunk_ = chunk_left_ == 0 ? Chunk::trailer : Chunk::data;
                if (chunk_left_ == 0) phase_ = Phase::done;  // trailers are not read: the server closes
                break;
            case Chunk::data: {
                if (*body_len > 0 || room == 0) return used;  // one span per call
                uint64_t take = n - used;
                if (take > room) take = room;
                if (take > chunk_left_) take = chunk_left_;
                *body_at = used;
                *body_len = size_t(take);
                used += size_t(take);
                chunk_left_ -= take;
                received_ += take;
                if (chunk_left_ == 0) chunk_ = Chunk::data_end;
                break;
            }
            case Chunk::data_end:
                // The CR LF after the data; anything else there is a broken frame.
                if (!take_line(in, n, used)) return used;
                if (line_len_ != 0) {
                    phase_ = Phase::failed;
                    return used;
                }
                chunk_ = Chunk::size;
                break;
            case Chunk::trailer:
                return used;
        }
    }
    return used;
}

bool ResponseReader::close_completes() const {
    if (phase_ == Phase::done) return true;
    return phase_ == Phase::body && !head_.chunked && !head_.has_length;
}

}  // namespace http_wire
