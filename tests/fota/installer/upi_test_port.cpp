// Test port of the delta installer engine (see upi_test_port.h).
#include "upi_test_port.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
upi_test_port *_p;

bool _in_range(uint64_t off, uint64_t n, size_t size) {
    return off <= size && n <= size - off;
}

// Only paths below the folder, without "." or ".." parts, are served.
bool _confined(const char *path, std::string *out) {
    if (!_p || _p->folder.empty() || !path) return false;
    std::string s = path;
    const std::string &root = _p->folder;
    if (s.compare(0, root.size() + 1, root + "/") != 0) return false;
    size_t i = root.size() + 1;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part.empty() || part == "." || part == "..") return false;
        i = j + 1;
    }
    *out = s;
    return true;
}

uint32_t _trace(void *, const char *fmt, va_list ap) {
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    _p->trace += line;
    return 0;
}
uint32_t _get_delta(void *, uint8_t *buf, uint64_t off, uint32_t size) {
    // Reads past the delta fail rather than return what lies beyond it.
    if (!_in_range(off, size, _p->delta.size())) return UPI_ERR_GENERAL;
    std::memcpy(buf, _p->delta.data() + off, size);
    return 0;
}
uint32_t _block_size(void *) {
    return _p->block_size;
}
uint32_t _read(const std::vector<uint8_t> &area, uint8_t *buf, uint32_t off, uint32_t size) {
    if (!_in_range(off, size, area.size())) return UPI_ERR_GENERAL;
    std::memcpy(buf, area.data() + off, size);
    return 0;
}
uint32_t _write(std::vector<uint8_t> &area, uint32_t off, const uint8_t *data) {
    if (off % _p->block_size || !_in_range(off, _p->block_size, area.size())) return UPI_ERR_GENERAL;
    if (_p->fail_write && _p->block_writes + 1 >= _p->fail_write) {
        if (_p->tear && _p->block_writes + 1 == _p->fail_write) {
            uint32_t half = _p->block_size / 2;
            std::memcpy(area.data() + off, data, half);
            std::memset(area.data() + off + half, 0, _p->block_size - half);
        }
        return UPI_ERR_GENERAL;
    }
    std::memcpy(area.data() + off, data, _p->block_size);
    _p->block_writes++;
    if (&area == &_p->backup) _p->backup_writes++;
    return 0;
}
uint32_t _read_block(void *, uint8_t *b, uint32_t o, uint32_t s) {
    return _read(_p->target, b, o, s);
}
uint32_t _write_block(void *, uint32_t o, const uint8_t *d) {
    return _write(_p->target, o, d);
}
uint32_t _read_backup(void *, uint8_t *b, uint32_t o, uint32_t s) {
    return _read(_p->backup, b, o, s);
}
uint32_t _write_backup(void *, uint32_t o, const uint8_t *d) {
    return _write(_p->backup, o, d);
}
void _progress(void *, uint32_t percent) {
    _p->progress.push_back(percent);
}
uint32_t _keep_alive(void *) {
    return _p->keep_alive_ok ? 1 : 0;
}

uint32_t _open(void *, const char *path, uint32_t flags, int64_t *handle) {
    *handle = -1;
    std::string full;
    if (!_confined(path, &full)) {
        _p->refused_paths++;
        return UPI_ERR_GENERAL;
    }
    int mode = flags == 0 ? O_RDONLY : O_RDWR | O_CREAT;
    int fd = ::open(full.c_str(), mode | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return UPI_ERR_GENERAL;
    *handle = _p->next_handle++;
    _p->files[*handle] = fd;
    return 0;
}
int _fd(int64_t h) {
    auto it = _p->files.find(h);
    return it == _p->files.end() ? -1 : it->second;
}
uint32_t _read_file(void *, int64_t h, uint64_t pos, uint8_t *buf, uint32_t size) {
    int fd = _fd(h);
    if (fd < 0) return UPI_ERR_GENERAL;
    return pread(fd, buf, size, off_t(pos)) == ssize_t(size) ? 0 : UPI_ERR_GENERAL;
}
uint32_t _write_file(void *, int64_t h, uint64_t pos, const uint8_t *buf, uint32_t size) {
    int fd = _fd(h);
    if (fd < 0) return UPI_ERR_GENERAL;
    _p->file_writes++;
    return pwrite(fd, buf, size, off_t(pos)) == ssize_t(size) ? 0 : UPI_ERR_GENERAL;
}
uint32_t _close(void *, int64_t h) {
    int fd = _fd(h);
    if (fd < 0) return UPI_ERR_GENERAL;
    ::close(fd);
    _p->files.erase(h);
    return 0;
}
uint32_t _delete_file(void *, const char *path) {
    std::string full;
    if (!_confined(path, &full)) {
        _p->refused_paths++;
        return UPI_ERR_GENERAL;
    }
    return ::unlink(full.c_str()) == 0 ? 0 : UPI_ERR_GENERAL;
}
int _rm(const char *path, const struct stat *, int, struct FTW *) {
    return ::remove(path);
}
uint32_t _delete_folder(void *, const char *path) {
    std::string full;
    if (!_confined(path, &full)) {
        _p->refused_paths++;
        return UPI_ERR_GENERAL;
    }
    return nftw(full.c_str(), _rm, 8, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : UPI_ERR_GENERAL;
}

const upi_port _table = {_trace,        _get_delta,   _block_size,    _read_block, _write_block, _read_backup,
                         _write_backup, _progress,    _keep_alive,    _open,       _read_file,   _write_file,
                         _close,        _delete_file, _delete_folder, nullptr};
}  // namespace

void upi_test_port::install() {
    _p = this;
    upi_set_port(&_table);
}

upi_test_port::~upi_test_port() {
    for (auto &f : files) ::close(f.second);
    if (!folder.empty()) nftw(folder.c_str(), _rm, 8, FTW_DEPTH | FTW_PHYS);
    if (_p == this) {
        upi_set_port(nullptr);
        _p = nullptr;
    }
}

void upi_test_port::make_folder() {
    const char *tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/upi_port-XXXXXX";
    if (mkdtemp(t.data())) folder = t;
}

bool upi_test_port::file_exists(const std::string &rel) const {
    return ::access((folder + "/" + rel).c_str(), F_OK) == 0;
}

std::vector<uint8_t> upi_test_port::file(const std::string &rel) const {
    std::vector<uint8_t> out;
    FILE *f = std::fopen((folder + "/" + rel).c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

void upi_test_port::put_file(const std::string &rel, const std::vector<uint8_t> &data) const {
    FILE *f = std::fopen((folder + "/" + rel).c_str(), "wb");
    if (!f) return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
