// AES-256-GCM records under a random key of the module.
#include "platform/tz/tz_sealed.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/efs/efs.h"
#include "platform/tz/tz_internal.h"

namespace {

constexpr size_t _key_len = 32;
constexpr size_t _nonce_len = 12;
constexpr size_t _tag_len = 16;

std::mutex _mtx;
std::string _dir;

bool _name_ok(const char *name) {
    if (!name || !*name || strlen(name) > TZ_SEALED_NAME_MAX) return false;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    return true;
}

bool _read_file(const std::string &path, std::vector<uint8_t> &out, size_t max) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.clear();
    uint8_t buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > max) break;
    }
    close(fd);
    return out.size() <= max;
}

// Written whole under a temporary name, then renamed over the old file.
bool _write_file(const std::string &path, const uint8_t *data, size_t n) {
    return efs_host_replace(path.c_str(), data, n, 0600) == 0;
}

// The module's key, made at first use.
bool _key_locked(uint8_t key[_key_len]) {
    if (_dir.empty()) return false;
    std::string path = _dir + "/seal.key";
    std::vector<uint8_t> k;
    if (_read_file(path, k, _key_len) && k.size() == _key_len) {
        memcpy(key, k.data(), _key_len);
        return true;
    }
    if (!tz_random(key, _key_len)) return false;
    return _write_file(path, key, _key_len);
}

std::string _record_path_locked(const char *name) {
    return _dir + "/" + name + ".seal";
}

}  // namespace

extern "C" {

int tz_sealed_set_root(const char *dir) {
    if (!dir || !*dir) return -1;
    std::string d = std::string(dir) + "/tz";
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    chmod(d.c_str(), 0700);
    std::lock_guard lk(_mtx);
    _dir = d;
    return 0;
}

int tz_sealed_put(const char *name, const void *data, size_t length) {
    if (!_name_ok(name) || (!data && length) || length > TZ_SEALED_DATA_MAX) return -1;
    std::lock_guard lk(_mtx);
    uint8_t key[_key_len];
    if (!_key_locked(key)) return -1;
    std::vector<uint8_t> rec(_nonce_len + _tag_len + length);
    int rc = -1;
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    if (tz_random(rec.data(), _nonce_len) && mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
        mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, length, rec.data(), _nonce_len,
                                  reinterpret_cast<const uint8_t *>(name), strlen(name),
                                  static_cast<const uint8_t *>(data), rec.data() + _nonce_len + _tag_len,
                                  _tag_len, rec.data() + _nonce_len) == 0 &&
        _write_file(_record_path_locked(name), rec.data(), rec.size()))
        rc = 0;
    mbedtls_gcm_free(&gcm);
    mbedtls_platform_zeroize(key, sizeof key);
    return rc;
}

int tz_sealed_get(const char *name, void *data, size_t capacity, size_t *length) {
    if (!_name_ok(name) || !length || (!data && capacity)) return -1;
    std::lock_guard lk(_mtx);
    std::vector<uint8_t> rec;
    if (_dir.empty()) return -1;
    if (!_read_file(_record_path_locked(name), rec, _nonce_len + _tag_len + TZ_SEALED_DATA_MAX) ||
        rec.size() < _nonce_len + _tag_len)
        return -2;
    uint8_t key[_key_len];
    if (!_key_locked(key)) return -1;
    const size_t n = rec.size() - _nonce_len - _tag_len;
    std::vector<uint8_t> plain(n);
    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int rc = -2;
    if (mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
        mbedtls_gcm_auth_decrypt(&gcm, n, rec.data(), _nonce_len, reinterpret_cast<const uint8_t *>(name),
                                 strlen(name), rec.data() + _nonce_len, _tag_len,
                                 rec.data() + _nonce_len + _tag_len, plain.data()) == 0) {
        *length = n;
        memcpy(data, plain.data(), n < capacity ? n : capacity);
        rc = 0;
    }
    mbedtls_gcm_free(&gcm);
    mbedtls_platform_zeroize(key, sizeof key);
    if (!plain.empty()) mbedtls_platform_zeroize(plain.data(), plain.size());
    return rc;
}

int tz_sealed_remove(const char *name) {
    if (!_name_ok(name)) return -1;
    std::lock_guard lk(_mtx);
    if (_dir.empty()) return -1;
    return unlink(_record_path_locked(name).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

}  // extern "C"
