// The file services of the port as the file-system update calls them (the
// port traces them), with the path buffers and the name checks every path
// passes first.
#include <cstring>

#include "fota/installer/upi_fs.h"

namespace {
const upi_port *_p() {
    return upi_get_port();
}
uint32_t _done(uint32_t r) {
    return r ? UPI_ERR_GENERAL : 0;
}
}  // namespace

uint32_t fs_path_root(fs_path *p, const char *root) {
    size_t n = root ? std::strlen(root) : 0;
    if (n + 2 > UPI_PATH_MAX) return UPI_ERR_PARAM;
    std::memcpy(p->buf, root, n);
    if (n && p->buf[n - 1] != '/') p->buf[n++] = '/';
    p->buf[n] = 0;
    p->tail = uint32_t(n);
    return 0;
}

uint32_t fs_path_set(fs_path *p, const char *name, const char *suffix) {
    // A leading '/' joins a root ending in '/' with one separator.
    if (p->tail && p->buf[p->tail - 1] == '/' && name[0] == '/') name++;
    size_t a = std::strlen(name), b = std::strlen(suffix);
    if (p->tail + a + b >= UPI_PATH_MAX) {
        upi_trace("Delta: Error: path too long %s\n", name);
        return UPI_ERR_PARAM;
    }
    std::memcpy(p->buf + p->tail, name, a);
    std::memcpy(p->buf + p->tail + a, suffix, b + 1);
    return 0;
}

bool fs_name_ok(const char *name) {
    if (!name) return false;
    size_t n = std::strlen(name);
    if (n == 0 || n >= UPI_PATH_MAX) return false;
    const char *s = name;
    while (*s) {
        while (*s == '/') s++;
        const char *e = s;
        while (*e && *e != '/') e++;
        size_t k = size_t(e - s);
        if ((k == 1 && s[0] == '.') || (k == 2 && s[0] == '.' && s[1] == '.')) return false;
        s = e;
    }
    return true;
}

bool fs_link_ok(const char *link, const char *reference, const char *target_root) {
    if (!reference || !*reference || std::strlen(reference) >= UPI_PATH_MAX) return false;
    int depth = 0;
    const char *s = reference;
    if (*reference == '/') {
        // Absolute: only into the target root, and no way back out of it.
        size_t r = std::strlen(target_root);
        while (r > 1 && target_root[r - 1] == '/') r--;
        if (std::strncmp(reference, target_root, r) != 0 || (reference[r] != '/' && reference[r] != 0))
            return false;
        s = reference + r;
    } else {
        // Relative: from the folder that holds the link.
        for (const char *c = link; *c; c++)
            if (*c == '/' && c != link && c[-1] != '/' && c[1]) depth++;
    }
    while (*s) {
        while (*s == '/') s++;
        const char *e = s;
        while (*e && *e != '/') e++;
        size_t k = size_t(e - s);
        if (k == 2 && s[0] == '.' && s[1] == '.') {
            if (--depth < 0) return false;
        } else if (k && !(k == 1 && s[0] == '.')) {
            depth++;
        }
        s = e;
    }
    return true;
}

uint32_t fs_open(const char *path, uint32_t mode, int64_t *handle) {
    *handle = -1;
    uint32_t r = _p()->open_file ? _p()->open_file(vcmG.user, path, mode, handle) : UPI_ERR_GENERAL;
    if (r) *handle = -1;
    return _done(r);
}
uint32_t fs_close(int64_t *handle) {
    if (*handle == -1) return 0;
    uint32_t r = _p()->close_file ? _p()->close_file(vcmG.user, *handle) : UPI_ERR_GENERAL;
    *handle = -1;
    return _done(r);
}
uint32_t fs_read(int64_t handle, uint64_t pos, uint8_t *buf, uint32_t n) {
    uint32_t r = _p()->read_file ? _p()->read_file(vcmG.user, handle, pos, buf, n) : UPI_ERR_GENERAL;
    return _done(r);
}
uint32_t fs_write(int64_t handle, uint64_t pos, const uint8_t *buf, uint32_t n) {
    uint32_t r = _p()->write_file ? _p()->write_file(vcmG.user, handle, pos, buf, n) : UPI_ERR_GENERAL;
    return _done(r);
}
uint32_t fs_sync(int64_t handle) {
    return _done(_p()->sync_file ? _p()->sync_file(vcmG.user, handle) : UPI_ERR_GENERAL);
}
uint32_t fs_file_size(int64_t handle, uint64_t *size) {
    *size = 0;
    uint32_t r = _p()->get_file_size ? _p()->get_file_size(vcmG.user, handle, size) : UPI_ERR_GENERAL;
    if (r) *size = 0;
    return _done(r);
}
uint32_t fs_resize(int64_t handle, uint64_t size) {
    return _done(_p()->resize_file ? _p()->resize_file(vcmG.user, handle, size) : UPI_ERR_GENERAL);
}
bool fs_exists(const char *path) {
    int64_t h = -1;
    if (!_p()->open_file || _p()->open_file(vcmG.user, path, 0, &h) || h == -1) return false;
    if (_p()->close_file) _p()->close_file(vcmG.user, h);
    return true;
}
uint32_t fs_delete(const char *path) {
    return _done(_p()->delete_file ? _p()->delete_file(vcmG.user, path) : UPI_ERR_GENERAL);
}
uint32_t fs_move(const char *from, const char *to, bool recovery) {
    // A resumed run may find the move already made.
    if (recovery && !fs_exists(from) && fs_exists(to)) return 0;
    return _done(_p()->move_file ? _p()->move_file(vcmG.user, from, to) : UPI_ERR_GENERAL);
}
uint32_t fs_copy(const char *from, const char *to) {
    return _done(_p()->copy_file ? _p()->copy_file(vcmG.user, from, to) : UPI_ERR_GENERAL);
}
uint32_t fs_mkdir(const char *path) {
    return _done(_p()->create_folder ? _p()->create_folder(vcmG.user, path) : UPI_ERR_GENERAL);
}
uint32_t fs_rmdir(const char *path) {
    return _done(_p()->delete_folder ? _p()->delete_folder(vcmG.user, path) : UPI_ERR_GENERAL);
}
uint32_t fs_link(const char *link, const char *reference) {
    return _done(_p()->link ? _p()->link(vcmG.user, link, reference) : UPI_ERR_GENERAL);
}
uint32_t fs_unlink(const char *path) {
    return _done(_p()->unlink ? _p()->unlink(vcmG.user, path) : UPI_ERR_GENERAL);
}
uint32_t fs_set_attributes(const char *path, const char *attr) {
    if (!attr) return 0;
    uint32_t size = uint32_t(std::strlen(attr + 1) + 2);
    const upi_port *p = _p();
    return _done(p->set_file_attributes ? p->set_file_attributes(vcmG.user, path, (const uint8_t *)attr, size)
                                        : UPI_ERR_GENERAL);
}
uint32_t fs_free_space(const char *path, uint64_t *size) {
    *size = 0;
    uint32_t r = _p()->get_free_space ? _p()->get_free_space(vcmG.user, path, size) : UPI_ERR_GENERAL;
    if (r) *size = 0;
    return _done(r);
}
uint32_t fs_sync_all(const char *path) {
    return _done(_p()->sync_all ? _p()->sync_all(vcmG.user, path) : UPI_ERR_GENERAL);
}

uint32_t fs_make_parents(const fs_path *p) {
    char buf[UPI_PATH_MAX];
    std::memcpy(buf, p->buf, sizeof buf);
    size_t n = std::strlen(buf);
    // Only below the root: the root itself exists.
    for (size_t i = p->tail + 1; i < n; i++) {
        if (buf[i] != '/') continue;
        buf[i] = 0;
        uint32_t r = fs_mkdir(buf);
        buf[i] = '/';
        if (r) return r;
    }
    return 0;
}

uint32_t fs_delta(uint8_t *buf, uint64_t pos, uint32_t n) {
    return upi_get_delta(vcmG.user, buf, vcmG.delta_pos + pos, n);
}
