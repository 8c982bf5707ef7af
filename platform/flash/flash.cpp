// Partition files under --root/partitions/.
#include "platform/flash/flash.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex _mtx;
std::string _root;
std::map<std::string, flash_info> _geometry;
std::atomic<int> _fail_after{-1};

bool _name_ok(const char *name) {
    if (!name || !*name) return false;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    return true;
}

flash_info _info_locked(const std::string &name) {
    auto it = _geometry.find(name);
    if (it != _geometry.end()) return it->second;
    return flash_info{FLASH_DEFAULT_BLOCK_SIZE, FLASH_DEFAULT_BLOCK_COUNT};
}

std::string _path_locked(const std::string &name) {
    return _root + "/" + name + ".bin";
}

// Fills [offset, offset+length) with 0xFF.
int _erase(int fd, uint64_t offset, uint64_t length) {
    std::vector<uint8_t> ff(64 * 1024, 0xFF);
    while (length > 0) {
        size_t n = length < ff.size() ? size_t(length) : ff.size();
        ssize_t w = pwrite(fd, ff.data(), n, off_t(offset));
        if (w <= 0) return -1;
        offset += uint64_t(w);
        length -= uint64_t(w);
    }
    return 0;
}

// Opens the partition file, creating it erased to its full size.
int _open_locked(const std::string &name, flash_info &info) {
    if (_root.empty()) return -1;
    info = _info_locked(name);
    const uint64_t size = uint64_t(info.block_size) * info.block_count;
    int fd = open(_path_locked(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (uint64_t(st.st_size) < size && _erase(fd, uint64_t(st.st_size), size - uint64_t(st.st_size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" {

int flash_set_root(const char *dir) {
    if (!dir || !*dir) return -1;
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return -1;
    std::lock_guard lk(_mtx);
    _root = dir;
    return 0;
}

int flash_partition_info(const char *name, flash_info *info) {
    if (!_name_ok(name) || !info) return -1;
    std::lock_guard lk(_mtx);
    int fd = _open_locked(name, *info);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int flash_unlock_block(const char *name, uint32_t offset) {
    if (!_name_ok(name)) return -1;
    std::lock_guard lk(_mtx);
    flash_info info;
    int fd = _open_locked(name, info);
    if (fd < 0) return -1;
    int rc = -1;
    if (offset % info.block_size == 0 && offset / info.block_size < info.block_count)
        rc = _erase(fd, offset, info.block_size);
    close(fd);
    return rc;
}

int flash_write(const char *name, uint32_t offset, const void *data, uint32_t length) {
    if (!_name_ok(name) || !data) return -1;
    int left = _fail_after.load();
    if (left == 0) {
        _fail_after = -1;
        return -2;
    }
    if (left > 0) _fail_after = left - 1;
    std::lock_guard lk(_mtx);
    flash_info info;
    int fd = _open_locked(name, info);
    if (fd < 0) return -1;
    int rc = -1;
    if (uint64_t(offset) + length <= uint64_t(info.block_size) * info.block_count)
        rc = pwrite(fd, data, length, off_t(offset)) == ssize_t(length) ? 0 : -1;
    close(fd);
    return rc;
}

int flash_read(const char *name, uint32_t offset, void *data, uint32_t length) {
    if (!_name_ok(name) || !data) return -1;
    std::lock_guard lk(_mtx);
    flash_info info;
    int fd = _open_locked(name, info);
    if (fd < 0) return -1;
    int rc = -1;
    if (uint64_t(offset) + length <= uint64_t(info.block_size) * info.block_count)
        rc = pread(fd, data, length, off_t(offset)) == ssize_t(length) ? 0 : -1;
    close(fd);
    return rc;
}

int flash_ctl_set_geometry(const char *name, uint32_t block_size, uint32_t block_count) {
    if (!_name_ok(name) || block_size == 0 || block_count == 0) return -1;
    std::lock_guard lk(_mtx);
    _geometry[name] = flash_info{block_size, block_count};
    if (_root.empty()) return 0;
    int fd = open(_path_locked(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int rc = _erase(fd, 0, uint64_t(block_size) * block_count);
    close(fd);
    return rc;
}

void flash_ctl_fail_write_after(int writes_before) {
    _fail_after = writes_before < 0 ? -1 : writes_before;
}

}  // extern "C"
