// Test port of the delta installer engine (see upi_test_port.h).
#include "upi_test_port.h"

#include <sys/wait.h>

#include <fcntl.h>
#include <limits.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/bench/spawn.h"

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
    // No link on the way may lead out of the folder either.
    std::string parent = s.substr(0, s.rfind('/'));
    char real[PATH_MAX], base[PATH_MAX];
    if (realpath(parent.c_str(), real) && realpath(root.c_str(), base)) {
        std::string r = real, b = base;
        if (r != b && r.compare(0, b.size() + 1, b + "/") != 0) return false;
    }
    *out = s;
    return true;
}

// Counts a change; false once the power is cut.
bool _change() {
    _p->changes++;
    return !(_p->fail_change && _p->changes >= _p->fail_change);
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
    int mode = flags == 0 ? O_RDONLY : flags == 1 ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR | O_CREAT;
    if (flags != 0 && !_change()) return UPI_ERR_GENERAL;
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
    if (!_change()) return UPI_ERR_GENERAL;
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
    if (!_change()) return UPI_ERR_GENERAL;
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
    if (!_change()) return UPI_ERR_GENERAL;
    return nftw(full.c_str(), _rm, 8, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : UPI_ERR_GENERAL;
}

uint32_t _max_processes(void *) {
    return _p->max_processes;
}

// Confines every path argument of a call; counts a change.
template <size_t N, class F>
uint32_t _with(const char *const (&paths)[N], F &&op) {
    std::string full[N];
    for (size_t i = 0; i < N; i++)
        if (!_confined(paths[i], &full[i])) {
            _p->refused_paths++;
            return UPI_ERR_GENERAL;
        }
    if (!_change()) return UPI_ERR_GENERAL;
    return op(full) ? 0 : UPI_ERR_GENERAL;
}

uint32_t _move(void *, const char *from, const char *to) {
    return _with({from, to}, [](std::string *f) { return ::rename(f[0].c_str(), f[1].c_str()) == 0; });
}
bool _copy_fd(int in, int out) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, size_t(n)) != n) return false;
    return n == 0;
}
uint32_t _copy(void *, const char *from, const char *to) {
    return _with({from, to}, [](std::string *f) {
        int in = ::open(f[0].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) return false;
        struct stat st;
        fstat(in, &st);
        int out =
            ::open(f[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
        bool ok = out >= 0 && _copy_fd(in, out);
        if (out >= 0) ::close(out);
        ::close(in);
        return ok;
    });
}
uint32_t _mkdir(void *, const char *path) {
    return _with({path}, [](std::string *f) {
        struct stat st;
        return ::mkdir(f[0].c_str(), 0755) == 0 ||
               (errno == EEXIST && lstat(f[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    });
}
uint32_t _link(void *, const char *link, const char *reference) {
    return _with({link}, [reference](std::string *f) {
        struct stat st;
        if (lstat(f[0].c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(f[0].c_str());
        return ::symlink(reference, f[0].c_str()) == 0;
    });
}
uint32_t _unlink(void *, const char *path) {
    return _with({path}, [](std::string *f) {
        // A link already gone counts as unlinked.
        struct stat st;
        if (lstat(f[0].c_str(), &st) != 0) return errno == ENOENT;
        return S_ISLNK(st.st_mode) && ::unlink(f[0].c_str()) == 0;
    });
}
// Attribute item 1: the permission bits as octal text.
uint32_t _attributes(void *, const char *path, const uint8_t *item, uint32_t size) {
    if (size < 2 || item[0] != 1 || item[size - 1] != 0) return UPI_ERR_GENERAL;
    const char *text = reinterpret_cast<const char *>(item + 1);
    return _with({path}, [text](std::string *f) {
        char *end = nullptr;
        unsigned long mode = strtoul(text, &end, 8);
        return end && !*end && mode <= 07777 && ::chmod(f[0].c_str(), mode_t(mode)) == 0;
    });
}
uint32_t _free_space(void *, const char *, uint64_t *size) {
    if (_p->free_space >= 0) {
        *size = uint64_t(_p->free_space);
        return 0;
    }
    struct statvfs v;
    if (statvfs(_p->folder.c_str(), &v) != 0) return UPI_ERR_GENERAL;
    *size = uint64_t(v.f_bavail) * v.f_frsize;
    return 0;
}
uint32_t _resize(void *, int64_t h, uint64_t size) {
    int fd = _fd(h);
    if (fd < 0 || !_change()) return UPI_ERR_GENERAL;
    return ftruncate(fd, off_t(size)) == 0 ? 0 : UPI_ERR_GENERAL;
}
uint32_t _file_size(void *, int64_t h, uint64_t *size) {
    struct stat st;
    int fd = _fd(h);
    if (fd < 0 || fstat(fd, &st) != 0) return UPI_ERR_GENERAL;
    *size = uint64_t(st.st_size);
    return 0;
}
uint32_t _sync(void *, int64_t h) {
    _p->syncs++;
    return _fd(h) < 0 ? UPI_ERR_GENERAL : 0;
}
uint32_t _sync_all(void *, const char *) {
    _p->syncs++;
    return 0;
}

uint32_t _run_process(void *, int argc, const char *const *argv, int64_t *handle) {
    *handle = -1;
    if (_p->process_program.empty()) return UPI_ERR_GENERAL;
    // Written beside and renamed over: a running process may be reading it.
    std::string delta = _p->folder + "/delta.bin", fresh = delta + ".new";
    FILE *f = std::fopen(fresh.c_str(), "wb");
    if (!f) return UPI_ERR_GENERAL;
    bool ok = std::fwrite(_p->delta.data(), 1, _p->delta.size(), f) == _p->delta.size();
    if (std::fclose(f) != 0 || !ok || ::rename(fresh.c_str(), delta.c_str()) != 0) return UPI_ERR_GENERAL;
    std::vector<std::string> args = {_p->process_program, _p->folder, delta};
    for (int i = 0; i < argc; i++) args.push_back(argv[i]);
    SpawnIo io;
    io.search_path = false;
    pid_t pid = spawn_program(args, io);
    if (pid <= 0) return UPI_ERR_GENERAL;
    _p->processes_started++;
    *handle = pid;
    return 0;
}
// Waits for one of our processes; its exit value is the result byte.
uint32_t _wait_process(void *, const int64_t *handles, uint32_t count, int64_t *done, uint32_t *result) {
    for (;;) {
        for (uint32_t i = 0; i < count; i++) {
            int status = 0;
            if (waitpid(pid_t(handles[i]), &status, WNOHANG) == pid_t(handles[i])) {
                *done = handles[i];
                *result = WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 0xFFu;
                return 0;
            }
        }
        siginfo_t info;
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) return UPI_ERR_GENERAL;
    }
}
uint64_t _process_ram(void *) {
    return _p->process_ram;
}

const upi_port _table = {_trace,         _get_delta,    _block_size,  _read_block,   _write_block,
                         _read_backup,   _write_backup, _progress,    _keep_alive,   _open,
                         _read_file,     _write_file,   _close,       _delete_file,  _delete_folder,
                         _max_processes, _move,         _copy,        _mkdir,        _link,
                         _unlink,        _attributes,   _free_space,  _resize,       _file_size,
                         _sync,          _sync_all,     _run_process, _wait_process, _process_ram};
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

std::string upi_test_port::tree(const std::string &rel) const {
    static std::vector<std::string> *lines;
    static size_t skip;
    std::vector<std::string> out;
    lines = &out;
    std::string top = folder + "/" + rel;
    skip = top.size();
    nftw(
        top.c_str(),
        [](const char *path, const struct stat *st, int, struct FTW *) {
            std::string name = path + skip;
            if (name.empty()) return 0;
            char line[1400];
            if (S_ISLNK(st->st_mode)) {
                char ref[1024] = {};
                ssize_t n = readlink(path, ref, sizeof ref - 1);
                snprintf(line, sizeof line, "%s link %s", name.c_str(), n > 0 ? ref : "?");
            } else if (S_ISDIR(st->st_mode)) {
                snprintf(line, sizeof line, "%s dir %o", name.c_str(), unsigned(st->st_mode & 07777));
            } else {
                std::vector<uint8_t> data;
                FILE *f = std::fopen(path, "rb");
                uint8_t buf[4096];
                size_t n;
                while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    data.insert(data.end(), buf, buf + n);
                if (f) std::fclose(f);
                snprintf(line, sizeof line, "%s file %o %zu %08x", name.c_str(),
                         unsigned(st->st_mode & 07777), data.size(),
                         upi_crc32(data.data(), uint32_t(data.size()), 0));
            }
            lines->push_back(line);
            return 0;
        },
        16, FTW_PHYS);
    std::sort(out.begin(), out.end());
    std::string all;
    for (auto &l : out) all += l + "\n";
    return all;
}

void upi_test_port::put_file(const std::string &rel, const std::vector<uint8_t> &data) const {
    FILE *f = std::fopen((folder + "/" + rel).c_str(), "wb");
    if (!f) return;
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
