#include "platform/diag/diag.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

struct DiagState {
    int fd = -1;
    std::string path;        // of the open file, for rotation
    uint64_t size = 0;       // bytes in the open file
    uint64_t max_bytes = 0;  // 0: no rotation
    bool echo = false;
    bool env_checked = false;
    bool env_stderr = false;
    bool capturing = false;
    std::vector<diag_record> *captured = nullptr;
};

constinit std::mutex _diag_mtx;
constinit DiagState _diag;

/* Time stamp + ids + text + newline. */
constexpr size_t _line_max = DIAG_TEXT_MAX + 64;

size_t _format_line(char *line, uint16_t ssid, uint32_t mask, std::string_view text) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    gmtime_r(&ts.tv_sec, &parts);
    int n = snprintf(line, _line_max, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %u/0x%02x ", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     ts.tv_nsec / 1000000, static_cast<unsigned>(ssid), static_cast<unsigned>(mask));
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    for (char c : text) {
        if (len + 1 >= _line_max) break;
        line[len++] = (c == '\r' || c == '\n') ? ' ' : c;
    }
    line[len++] = '\n';
    return len;
}

void _write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

uint64_t _file_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Lock held. The full file becomes "<path>.1" and a new one starts; when that
// fails the records keep going to the old file.
void _rotate() {
    std::string old = _diag.path + ".1";
    if (rename(_diag.path.c_str(), old.c_str()) != 0) return;
    int fd = open(_diag.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    close(_diag.fd);
    _diag.fd = fd;
    _diag.size = 0;
}

}  // namespace

int diag_open(const char *path, bool echo_stderr) {
    int fd = -1;
    if (path != nullptr) {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    int e = errno;
    std::lock_guard<std::mutex> lock(_diag_mtx);
    if (_diag.fd >= 0) close(_diag.fd);
    _diag.fd = fd;
    _diag.path = fd >= 0 ? path : "";
    _diag.size = fd >= 0 ? _file_size(fd) : 0;
    _diag.echo = echo_stderr;
    errno = e;
    return (path != nullptr && fd < 0) ? -1 : 0;
}

void diag_set_rotation(uint64_t max_bytes) {
    std::lock_guard<std::mutex> lock(_diag_mtx);
    _diag.max_bytes = max_bytes;
}

void diag_close(void) {
    std::lock_guard<std::mutex> lock(_diag_mtx);
    if (_diag.fd >= 0) close(_diag.fd);
    _diag.fd = -1;
    _diag.echo = false;
}

void diag_msg(uint16_t ssid, uint32_t mask, const char *text) {
    std::string_view body = text != nullptr ? std::string_view(text) : std::string_view();
    if (body.size() > DIAG_TEXT_MAX) body = body.substr(0, DIAG_TEXT_MAX);
    thread_local char line[_line_max];
    std::lock_guard<std::mutex> lock(_diag_mtx);
    if (_diag.capturing && _diag.captured != nullptr) {
        try {
            _diag.captured->push_back(diag_record{ssid, mask, std::string(body)});
        } catch (...) {
            /* a record lost to memory pressure is not worth failing the caller */
        }
    }
    if (!_diag.env_checked) {
        _diag.env_checked = true;
        _diag.env_stderr = getenv("OVRA_DIAG_STDERR") != nullptr;
    }
    bool to_stderr = _diag.echo || (_diag.fd < 0 && _diag.env_stderr);
    if (_diag.fd < 0 && !to_stderr) return;
    size_t len = _format_line(line, ssid, mask, body);
    if (_diag.fd >= 0) {
        if (_diag.max_bytes && _diag.size > 0 && _diag.size + len > _diag.max_bytes) _rotate();
        _write_all(_diag.fd, line, len);
        _diag.size += len;
    }
    if (to_stderr) _write_all(STDERR_FILENO, line, len);
}

void diag_printf(const char *format, ...) {
    thread_local char text[DIAG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    diag_msg(DIAG_SSID_PLATFORM, 2, text);
}

/* ---- ULog buffers ---- */

struct diag_ulog {
    std::string name;
    std::unique_ptr<char[]> ring;
    size_t size = 0;
    size_t start = 0; /* oldest byte */
    size_t used = 0;
    diag_ulog *next = nullptr;
};

namespace {

constinit std::mutex _ulog_mtx;
constinit diag_ulog *_ulogs = nullptr;

diag_ulog *_ulog_lookup(std::string_view name) {
    for (diag_ulog *u = _ulogs; u != nullptr; u = u->next) {
        if (u->name == name) return u;
    }
    return nullptr;
}

void _ulog_put(diag_ulog *u, std::string_view bytes) {
    if (bytes.size() >= u->size) bytes = bytes.substr(bytes.size() - u->size);
    for (char c : bytes) {
        size_t pos = (u->start + u->used) % u->size;
        u->ring[pos] = c;
        if (u->used < u->size) {
            u->used++;
        } else {
            u->start = (u->start + 1) % u->size;
        }
    }
}

}  // namespace

diag_ulog *diag_ulog_open(const char *name, size_t size) {
    if (name == nullptr || *name == '\0') return nullptr;
    std::lock_guard<std::mutex> lock(_ulog_mtx);
    if (diag_ulog *u = _ulog_lookup(name)) return u;
    if (size < 64) size = 64;
    try {
        auto u = std::make_unique<diag_ulog>();
        u->name = name;
        u->ring = std::make_unique<char[]>(size);
        u->size = size;
        u->next = _ulogs;
        _ulogs = u.release();
        return _ulogs;
    } catch (...) {
        return nullptr;
    }
}

diag_ulog *diag_ulog_find(const char *name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(_ulog_mtx);
    return _ulog_lookup(name);
}

void diag_ulog_write(diag_ulog *log, const char *text) {
    if (log == nullptr) return;
    std::lock_guard<std::mutex> lock(_ulog_mtx);
    _ulog_put(log, text != nullptr ? text : "");
    _ulog_put(log, "\n");
}

void diag_ulog_printf(diag_ulog *log, const char *format, ...) {
    if (log == nullptr) return;
    thread_local char text[DIAG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    diag_ulog_write(log, text);
}

size_t diag_ulog_read(diag_ulog *log, char *out, size_t size) {
    if (log == nullptr) {
        if (out != nullptr && size > 0) out[0] = '\0';
        return 0;
    }
    std::lock_guard<std::mutex> lock(_ulog_mtx);
    if (out != nullptr && size > 0) {
        size_t n = log->used < size - 1 ? log->used : size - 1;
        for (size_t i = 0; i < n; i++) out[i] = log->ring[(log->start + i) % log->size];
        out[n] = '\0';
    }
    return log->used;
}

/* ---- capture for tests ---- */

void diag_capture_begin(void) {
    std::lock_guard<std::mutex> lock(_diag_mtx);
    if (_diag.captured == nullptr) _diag.captured = new (std::nothrow) std::vector<diag_record>();
    if (_diag.captured != nullptr) _diag.captured->clear();
    _diag.capturing = true;
}

std::vector<diag_record> diag_capture_end(void) {
    std::vector<diag_record> out;
    std::lock_guard<std::mutex> lock(_diag_mtx);
    _diag.capturing = false;
    if (_diag.captured != nullptr) out.swap(*_diag.captured);
    return out;
}
