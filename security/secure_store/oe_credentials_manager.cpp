// Operator credentials: the personalisation file deciphered with a key that
// stays on the trusted side, its digest checked, the bootstrap keys taken
// from their section.
#include "security/secure_store/oe_credentials_manager.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string_view>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_trace.h"
#include "ovra/ovra_secure_ms_crypto.h"
#include "platform/efs/efs_kept_file.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/store_crypto.h"

#define LOCAL_LOG(fmt, st) zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_LWM2M, TL_ERROR, fmt, int(st))

namespace {

struct _wipe {
    void *p;
    size_t n;
    ~_wipe() { memset(p, 0, n); }
};

// The value of `key` at the start of a line inside the section text: exactly
// 32 characters, all before the end of the section and none a line end.
bool _value(std::string_view section, std::string_view key, char *out) {
    size_t at = 0;
    while (at < section.size()) {
        size_t eol = section.find('\n', at);
        std::string_view line =
            section.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
        if (line.substr(0, key.size()) == key) {
            std::string_view v = line.substr(key.size());
            if (v.size() < OE_LWM2M_VALUE) return false;
            v = v.substr(0, OE_LWM2M_VALUE);
            if (v.find('\r') != std::string_view::npos) return false;
            memcpy(out, v.data(), OE_LWM2M_VALUE);
            out[OE_LWM2M_VALUE] = '\0';
            return true;
        }
        if (eol == std::string_view::npos) break;
        at = eol + 1;
    }
    return false;
}

}  // namespace

int zavel_lwm2m_utils_log(const char *file, int line, int trace_class, int level, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = ovra_trace_vemit(file, line, trace_class, level, format, ap);
    va_end(ap);
    return rc < 0 ? -1 : 0;
}

int oe_file_decrypt(const char *path, int8_t folder, uint16_t number, uint32_t *length, uint8_t *out) {
    if (!path || !length || !out) {
        LOCAL_LOG("Wrong parameter. Status (%d)", 0);
        return 0;
    }
    void *aes = store_aes_new();
    if (!aes) {
        LOCAL_LOG("crypto init FAILED. Status (%d)", 0);
        return 0;
    }
    OVRA_SECURE_MS_HANDLE obj = nullptr;
    if (ovra_secure_ms_open(&obj, folder, number, OVRA_SECURE_MS_O_PRIVILEGED, 1) != 1) {
        LOCAL_LOG("ms open FAILED. Status (%d)", ovra_secure_ms_get_last_error(nullptr));
        store_aes_free(aes);
        return 0;
    }
    int imported =
        ovra_secure_ms_crypto_import(obj, static_cast<OVRA_CRYPTO_HANDLE>(aes), SECURE_MS_IMPORT_RAW);
    if (imported != 1) LOCAL_LOG("ms import FAILED. Status (%d)", ovra_secure_ms_get_last_error(obj));
    if (ovra_secure_ms_close(obj) != 1) LOCAL_LOG("ms close FAILED. Status (%d)", 0);
    if (imported != 1) {
        store_aes_free(aes);
        return 0;
    }
    uint8_t data[OE_PERSO_MAX];
    _wipe w{data, sizeof data};
    memset(data, 0, sizeof data);
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    int got = fd >= 0 ? ovra_fs_read(fd, data, sizeof data) : -1;
    if (fd < 0 || got < 0) {
        LOCAL_LOG("enc_dec FAILED. Status (%d)", 0);
        if (fd >= 0) ovra_fs_close(fd);
        store_aes_free(aes);
        return 0;
    }
    if (ovra_fs_close(fd) != 0) {
        LOCAL_LOG("file close FAILED. Status (%d)", 0);
        store_aes_free(aes);
        return 0;
    }
    uint32_t n = uint32_t(got);
    *length = n;
    if (n < OE_PERSO_MAX) n = (n + 15u) & ~15u;  // zero-filled up to a block
    int rc = store_aes_cbc(aes, 1, data, out, n, nullptr);
    store_aes_free(aes);
    return rc;
}

int oe_perso_data_decrypt(char *out, uint32_t *length) {
    if (!out || !length) {
        LOCAL_LOG("Wrong parameter. Status (%d)", 0);
        return 0;
    }
    uint8_t plain[OE_PERSO_MAX];
    _wipe w{plain, sizeof plain};
    uint32_t read = 0;
    int rc =
        oe_file_decrypt(OE_PERSO_DATA_FILE, OVRA_SECURE_MS_FOLDER_TOP, OE_PERSO_KEY_RECORD, &read, plain);
    if (rc != 1) {
        LOCAL_LOG("decrypt FAILED. Status (%d)", rc);
        return rc;
    }
    uint32_t n = read < OE_PERSO_MAX ? (read + 15u) & ~15u : read;
    // The pad: 1..16 bytes, each holding the count; then the digest before it.
    uint32_t p = n ? plain[n - 1] : 0;
    bool pad_ok = p >= 1 && p <= 16 && n >= p + 32;
    for (uint32_t i = 1; pad_ok && i <= p; i++) pad_ok = plain[n - i] == p;
    if (!pad_ok) {
        LOCAL_LOG("digest FAILED. Status (%d)", 0);
        return 0;
    }
    uint32_t text = n - p - 32;
    void *md = store_sha256_new();
    if (!md) {
        LOCAL_LOG("init FAILED. Status (%d)", 0);
        return 0;
    }
    uint8_t digest[32];
    bool ok = (text == 0 || store_sha256_update(md, plain, text) == 1) &&
              store_sha256_final(md, digest) == 1 && memcmp(digest, plain + text, 32) == 0;
    store_sha256_free(md);
    if (!ok) {
        LOCAL_LOG("digest FAILED. Status (%d)", 0);
        return 0;
    }
    memcpy(out, plain, text);
    out[text < OE_PERSO_MAX ? text : OE_PERSO_MAX - 1] = '\0';
    *length = text;
    return 1;
}

int oe_perso_zvl_lwm2m_keys(OE_LWM2M_KEYS *keys) {
    if (!keys) {
        LOCAL_LOG("Wrong parameter. Status (%d)", 0);
        return 0;
    }
    memset(keys, 0, sizeof *keys);
    char text[OE_PERSO_MAX];
    _wipe w{text, sizeof text};
    uint32_t n = 0;
    int rc = oe_perso_data_decrypt(text, &n);
    if (rc != 1) {
        LOCAL_LOG("file decrypt FAILED. Status (%d)", rc);
        return rc;
    }
    std::string_view all(text, n);
    constexpr std::string_view head = "[oe_zvl_lwm2m_bs]";
    size_t at = all.find(head);
    // The section runs to the next section head (or the end of the text).
    std::string_view section;
    if (at != std::string_view::npos) {
        section = all.substr(at + head.size());
        size_t next = section.find("\n[");
        if (next != std::string_view::npos) section = section.substr(0, next + 1);
        if (!section.empty() && section.front() == '\r') section.remove_prefix(1);
        if (!section.empty() && section.front() == '\n') section.remove_prefix(1);
    }
    if (at == std::string_view::npos || !_value(section, "dtls_identity=", keys->dtls_identity) ||
        !_value(section, "dtls_psk=", keys->dtls_psk) || !_value(section, "sms_psk=", keys->sms_psk)) {
        LOCAL_LOG("Wrong section. Status (%d)", 0);
        return 0;
    }
    return 1;
}

int oe_lwm2m_bs_credentials_read(char *record) {
    if (!record) return 0;
    OE_LWM2M_KEYS k;
    static_assert(sizeof(OE_LWM2M_KEYS) == 99, "three 33-byte fields");
    int rc = oe_perso_zvl_lwm2m_keys(&k);
    if (rc == 1) memcpy(record, &k, sizeof k);
    memset(&k, 0, sizeof k);
    return rc;
}

int oe_perso_data_stamp(OE_PERSO_STAMP *stamp) {
    if (!stamp) return 0;
    // Live as long as the process: no close after the file layer is gone.
    static std::mutex *lock = new std::mutex;
    static EfsKeptFile *file = new EfsKeptFile;
    memset(stamp, 0, sizeof *stamp);
    // The store first: a record written while the file is looked at makes
    // the next stamp differ.
    stamp->store = secure_ms_generation();
    struct efs_stat st;
    std::lock_guard lk(*lock);
    if (file->get(OE_PERSO_DATA_FILE, EFS_O_RDONLY, 0, &st) < 0) return 0;
    stamp->ino = st.st_ino;
    stamp->size = st.st_size;
    stamp->mtime_ns = st.st_mtime_sec * 1000000000 + st.st_mtime_nsec;
    stamp->ctime_ns = st.st_ctime_sec * 1000000000 + st.st_ctime_nsec;
    stamp->dev = st.st_dev;
    return 1;
}
