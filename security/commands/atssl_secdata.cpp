// Security data files of the AT side: certificates and keys per slot, their
// flags, printing (a key only as its MD5 digest), the loaders into the SSL
// API's certificate store, and the input collector of the #SSL commands.
//
// A client key is sealed at rest: AES-256-GCM under the device key that the
// modem keeps outside the file system. A key file in the plain form that
// earlier firmware wrote is still read.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include <mbedtls/gcm.h>
#include <mbedtls/md5.h>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "security/commands/atssl_internal.h"
#include "security/ssl/ssl_profile_store.h"

namespace {

// Certificates and keys travel here between files, the AT port and the SSL API's store. A table
// indexed by data type supplies directory, file name and slot limit for paths and flags. Storing
// builds the path, seals the data if the file name marks a key, replaces the file and then records
// the stored bit in the slot's configuration. Loading reads the file, opens a sealed key, puts the
// item into the SSL store under a name and loads it into the context by that name. The input
// collector at the end works apart from this, on the buffer and count of its caller.
struct _type_row {
    const char *name;
    const char *dir;
    uint8_t last_slot;
};
// The row number is the data type, and for the first three rows also the bit number in the slot's
// flags. Reordering rows would point stored types at other files.
constexpr _type_row _types[] = {
    {"ClientCert", ATSSL_CONF_DIR, ATSSL_SECDATA_SLOTS},
    {"CACert", ATSSL_CONF_DIR, ATSSL_SECDATA_SLOTS},
    {"ClientKey", ATSSL_CONF_DIR, ATSSL_SECDATA_SLOTS},
    {"preload_CACert", ATSSL_PRELOAD_DIR, ATSSL_PRELOAD_SLOTS},
};

// Sealed key file: magic, 12-byte nonce, 16-byte tag, cipher text.
constexpr uint8_t _magic[4] = {'O', 'V', 'K', '1'};
// The header is 4 + 12 + 16 = 32 bytes, so a key of 1200 bytes makes a file of 1232.
constexpr size_t _nonce_len = 12, _tag_len = 16, _seal_hdr = 4 + _nonce_len + _tag_len;

// Decides by the file name alone, whatever the directory. The prefix must stay equal to the key
// row's name in _types plus the underscore that the path builder adds; otherwise keys would be
// written unsealed.
bool _is_key_path(const char *path) {
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "ClientKey_", 10) == 0;
}

// Plain -> sealed (heap, caller frees); NULL when no device key can be had.
uint8_t *_seal(const uint8_t *plain, uint32_t n, uint32_t *out_len) {
    uint8_t key[32];
    if (modem_device_key(key) != 0) return nullptr;
    auto *out = static_cast<uint8_t *>(ovra_os_malloc(_seal_hdr + n));
    if (!out) return nullptr;
    memcpy(out, _magic, 4);
    uint8_t *nonce = out + 4, *tag = nonce + _nonce_len, *body = tag + _tag_len;
    // Each sealing draws a new nonce, since GCM loses its protection when a nonce repeats under
    // the same key. A short or failed draw makes the whole sealing fail.
    bool ok = getrandom(nonce, _nonce_len, 0) == ssize_t(_nonce_len);
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    // The magic is passed as additional data, so the tag covers it along with the cipher text.
    // _unseal() must pass the same four bytes.
    ok = ok && mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
         mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, n, nonce, _nonce_len, _magic, 4, plain, body,
                                   _tag_len, tag) == 0;
    mbedtls_gcm_free(&g);
    memset(key, 0, sizeof key);
    // A failure after the allocation releases the half-built buffer, so the caller owns memory
    // only when the result is not null.
    if (!ok) {
        ovra_os_free(out);
        return nullptr;
    }
    *out_len = uint32_t(_seal_hdr + n);
    return out;
}

// A sealed buffer is opened in place (its length shrinks); a plain one stays.
bool _unseal(uint8_t *buf, uint16_t *len) {
    // Data shorter than the header or without the magic is taken as a plain key and reported as
    // success, with buffer and length unchanged.
    if (*len < _seal_hdr || memcmp(buf, _magic, 4) != 0) return true;
    uint8_t key[32];
    if (modem_device_key(key) != 0) return false;
    // A file of 1232 bytes leaves 1200 bytes of cipher text.
    uint32_t n = *len - uint32_t(_seal_hdr);
    // The extra byte keeps the request above zero when a sealed file holds nothing but its header.
    auto *plain = static_cast<uint8_t *>(ovra_os_malloc(n + 1));
    if (!plain) return false;
    mbedtls_gcm_context g;
    mbedtls_gcm_init(&g);
    const uint8_t *nonce = buf + 4, *tag = nonce + _nonce_len, *body = tag + _tag_len;
    // Decryption goes to a separate buffer, and buf is overwritten only once the tag has matched.
    // On a mismatch buf still holds the sealed bytes and the length is unchanged.
    bool ok = mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
              mbedtls_gcm_auth_decrypt(&g, n, nonce, _nonce_len, _magic, 4, tag, _tag_len, body, plain) == 0;
    mbedtls_gcm_free(&g);
    memset(key, 0, sizeof key);
    if (ok) {
        memcpy(buf, plain, n);
        // The plain text is 32 bytes shorter than the sealed form; the rest of the old content is
        // cleared, which also puts a zero right after the key.
        memset(buf + n, 0, *len - n);
        *len = uint16_t(n);
    } else {
        ATSSL_LOG(TL_ERROR, "[%s] the client key does not open under the device key", __func__);
    }
    // Clears the second copy of the key before the memory goes back to the heap, also when the
    // decryption failed.
    memset(plain, 0, n);
    ovra_os_free(plain);
    return ok;
}

// Reads the item of a slot and type (a key opened); the buffer has a spare byte.
int _read_item(uint8_t slot, uint8_t type, uint8_t **buf, uint16_t *len, const char *fn, const char *what) {
    char path[64];
    // 63 is the largest size the path builder accepts, one less than the array.
    if (atssl_utils_get_sec_data_path(slot, type, path, 63) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot create %s path", fn, what);
        return 0;
    }
    if (atssl_utils_fs_read_sec_file(buf, path, len) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] error in reading %s", fn, path);
        return 0;
    }
    // Only client keys can be sealed. If one does not open, the buffer is freed and the pointer
    // cleared, so callers that free on failure do not free it again. On success the caller owns
    // the buffer.
    if (type == ATSSL_DATA_CLIENT_KEY && !_unseal(*buf, len)) {
        ovra_os_free(*buf);
        *buf = nullptr;
        return 0;
    }
    return 1;
}

// The slot's file exists (a file that exists but cannot be read still fails
// the load).
bool _slot_stored(uint8_t slot, uint8_t type) {
    char path[64];
    OVRA_FS_STAT st;
    return atssl_utils_get_sec_data_path(slot, type, path, 63) == 1 && ovra_fs_stat(path, &st) == 0;
}

// Takes null, so callers can pass a key that was never read. len must lie within the allocation;
// the loaders pass the key length plus one, which the spare byte covers.
void _free_key(uint8_t *buf, uint16_t len) {
    if (!buf) return;
    memset(buf, 0, len);
    ovra_os_free(buf);
}

// ID 1 with the prefix "ClntCerts" gives "ClntCerts01". Even three digits make 12 characters and a
// terminator, which fits ATSSL_ITEM_NAME.
void _name(char *out, const char *prefix, uint8_t id) {
    snprintf(out, ATSSL_ITEM_NAME, "%s%02d", prefix, id);
}

// Client certificate and key of slot 1 as one kind-1 item; name_out gets the
// name stored. retry: once more under the next SSL ID's name.
int _client_load(sslContextHndl ctx, uint8_t ssl_id, bool retry, char *name_out, const char *fn) {
    uint8_t *cert = nullptr, *key = nullptr;
    uint16_t cert_len = 0, key_len = 0;
    // Certificate and key come from slot 1 for every SSL ID; ssl_id only shapes the name in the
    // store.
    if (!_read_item(1, ATSSL_DATA_CLIENT_CERT, &cert, &cert_len, fn, "crt")) return 0;
    // _read_item() leaves no key buffer behind on failure, so only the certificate has to be
    // freed.
    if (!_read_item(1, ATSSL_DATA_CLIENT_KEY, &key, &key_len, fn, "key")) {
        ovra_os_free(cert);
        return 0;
    }
    // The index is one past the data and lies in the spare byte that the file reader allocates.
    // The lengths below count this zero.
    cert[cert_len] = 0;
    key[key_len] = 0;
    OVRA_SSL_CERT_DATA d{};
    d.u.client.cert = cert;
    d.u.client.cert_len = cert_len + 1u;
    d.u.client.key = key;
    d.u.client.key_len = key_len + 1u;
    char name[ATSSL_ITEM_NAME];
    _name(name, "ClntCerts", ssl_id);
    int r = ovra_ssl_cert_store(OVRA_SSL_CERT_CLIENT, d, name);
    // If the first name is refused for ID 3, "ClntCerts04" is tried after "ClntCerts03". The
    // variable name then holds the last one tried, which the code below saves and loads.
    if (r != OVRA_SSL_OK && retry) {
        _name(name, "ClntCerts", uint8_t(ssl_id + 1));
        r = ovra_ssl_cert_store(OVRA_SSL_CERT_CLIENT, d, name);
    }
    // Both buffers can go before the load, which finds the item by its name.
    ovra_os_free(cert);
    _free_key(key, key_len + 1);
    if (r != OVRA_SSL_OK) {
        ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_store client_cert", fn);
        return 0;
    }
    // Saved before the load, so the handle knows the name of the stored item even if loading it
    // fails.
    if (name_out) memcpy(name_out, name, ATSSL_ITEM_NAME);
    if (ovra_ssl_cert_load(ctx, OVRA_SSL_CERT_CLIENT, name) != OVRA_SSL_OK) {
        ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_load client_cert", fn);
        return 0;
    }
    return 1;
}

int _server_load(sslContextHndl ctx, uint8_t ssl_id, uint16_t cust, uint16_t pre, char *name_out,
                 const char *fn) {
    if (!cust && !pre) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR: all mask are NULL", fn);
        return 0;
    }
    int count = 0;
    // Bits 0 to 3 of cust pick slots 1 to 4, bits 0 to 2 of pick slots 1 to 3 of the preloaded
    // ones. cust 5 with pre 1 selects three and passes; cust 15 selects four and is refused.
    // Selected slots count even if empty, which keeps n within the three-entry arrays.
    for (int i = 0; i < 4; i++) count += ((cust >> i) & 1) + (i < 3 ? ((pre >> i) & 1) : 0);
    if (count > 3) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR too many CA certs to load (%d)", fn, count);
        return 0;
    }
    // Starting from null lets the cleanup loop free all three entries, however many were filled.
    uint8_t *bufs[3] = {};
    uint16_t lens[3] = {};
    OVRA_SSL_CERT_DESC descs[3];
    int n = 0, result = 0;
    bool ok = true;
    // A selected slot that holds no certificate trusts nothing: it is left
    // out, so that the default masks (customer and preloaded slot 1) work with
    // whichever of the two was stored. One certificate at least must load.
    auto take = [&](uint8_t slot, uint8_t type) {
        // An empty slot returns true without advancing n, so the next certificate takes the same
        // array entry.
        if (!_slot_stored(slot, type)) {
            ATSSL_LOG(TL_WARNING, "[%s] %s slot %d holds no certificate", fn,
                      type == ATSSL_DATA_PRELOAD_CA ? "preloaded CA" : "CA", slot);
            return true;
        }
        // n moves on only after a successful read, and the incremented value, being at least 1,
        // makes the result true. A file that is present but unreadable gives false and ends both
        // loops.
        return _read_item(slot, type, &bufs[n], &lens[n], fn, "CA") && ++n;
    };
    // Customer slots are taken before preloaded ones, in rising slot order, and that is also their
    // order in the list handed to the store.
    for (int i = 0; i < 4 && ok; i++)
        if ((cust >> i) & 1) ok = take(uint8_t(i + 1), ATSSL_DATA_CA_CERT);
    for (int i = 0; i < 3 && ok; i++)
        if ((pre >> i) & 1) ok = take(uint8_t(i + 1), ATSSL_DATA_PRELOAD_CA);
    if (ok && n == 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR no CA certificate stored for connId %d", fn, ssl_id);
        ok = false;
    }
    if (ok) {
        OVRA_SSL_CERT_DATA d{};
        d.u.ca.count = uint32_t(n);
        for (int i = 0; i < n; i++) {
            descs[i] = {bufs[i], lens[i]};
            d.u.ca.certs[i] = &descs[i];
        }
        char name[ATSSL_ITEM_NAME];
        _name(name, "CAList", ssl_id);
        int r = ovra_ssl_cert_store(OVRA_SSL_CERT_CA, d, name);
        // The second name is tried for both callers, whereas _client_load() and _ram_load() do so
        // only when retry is set.
        if (r != OVRA_SSL_OK) {
            _name(name, "CAList", uint8_t(ssl_id + 1));
            r = ovra_ssl_cert_store(OVRA_SSL_CERT_CA, d, name);
        }
        if (r != OVRA_SSL_OK) {
            ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_store CA_cert for connId %d", fn, ssl_id);
        } else {
            if (name_out) memcpy(name_out, name, ATSSL_ITEM_NAME);
            if (ovra_ssl_cert_load(ctx, OVRA_SSL_CERT_CA, name) != OVRA_SSL_OK)
                ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_load CA_cert", fn);
            else
                result = 1;
        }
    }
    // Reached on success and failure alike, so the file buffers never outlive this call.
    for (int i = 0; i < 3; i++) ovra_os_free(bufs[i]);
    return result;
}

int _ram_load(sslContextHndl ctx, uint8_t ssl_id, atssl_ram_ca *ram, bool retry, char *name_out,
              const char *fn) {
    int result = 0;
    if (!ram->data || !ram->length) {
        ATSSL_LOG(TL_ERROR, "[%s] error in CA cert from RAML", fn);
    } else {
        // Writes one byte past the certificate, so the owner of the RAM buffer must have allocated
        // at least length + 1 bytes.
        ram->data[ram->length] = 0;
        OVRA_SSL_CERT_DESC desc{ram->data, ram->length + 1};
        OVRA_SSL_CERT_DATA d{};
        d.u.ca.count = 1;
        d.u.ca.certs[0] = &desc;
        char name[ATSSL_ITEM_NAME];
        _name(name, "CAList", ssl_id);
        int r = ovra_ssl_cert_store(OVRA_SSL_CERT_CA, d, name);
        // Only the handle-based caller asks for the second name; the one that has just a context
        // gives up after the first refusal.
        if (r != OVRA_SSL_OK && retry) {
            _name(name, "CAList", uint8_t(ssl_id + 1));
            r = ovra_ssl_cert_store(OVRA_SSL_CERT_CA, d, name);
        }
        if (r != OVRA_SSL_OK) {
            ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_store CA_cert", fn);
        } else {
            if (name_out) memcpy(name_out, name, ATSSL_ITEM_NAME);
            if (ovra_ssl_cert_load(ctx, OVRA_SSL_CERT_CA, name) != OVRA_SSL_OK)
                ATSSL_LOG(TL_ERROR, "[%s] error in ovra_ssl_cert_load CA_cert", fn);
            else
                result = 1;
        }
    }
    // The RAM certificate is used up by one attempt, whatever its outcome. Clearing the pointer,
    // the length and the owner's flag makes _ram_usable() false, so the next load falls back to
    // the files.
    ovra_os_free(ram->data);
    ram->data = nullptr;
    ram->length = 0;
    if (ram->present) *ram->present = 0;
    return result;
}

// present is a pointer to a flag kept elsewhere, so both the pointer and the value behind it are
// tested.
bool _ram_usable(const atssl_ram_ca *ram) {
    return ram && ram->present && ram->data && ram->length && *ram->present;
}

}  // namespace

int atssl_utils_get_sec_data_path(uint8_t slot, uint8_t type, char *path, uint32_t size) {
    // The upper limit keeps the copy below inside the 64-byte scratch array.
    if (!path || size == 0 || size > 63) {
        ATSSL_LOG(TL_ERROR, "[%s] wrong path ptr", __func__);
        return -1;
    }
    // Must precede the slot check, which uses type as an index into the table.
    if (type > ATSSL_DATA_PRELOAD_CA) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR unknown data type: %d", __func__, type);
        return -1;
    }
    if (slot < 1 || slot > _types[type].last_slot) {
        ATSSL_LOG(TL_ERROR, "[%s] SSL ID out of range", __func__);
        return -1;
    }
    char scratch[64];
    // Type 2 and slot 1 end in "/ClientKey_01", the form that _is_key_path() recognises.
    snprintf(scratch, 63, "%s/%s_%02d", _types[type].dir, _types[type].name, slot);
    memcpy(path, scratch, size);
    // A path longer than size - 1 characters is cut here instead of being refused.
    path[size - 1] = '\0';
    return 1;
}

int atssl_utils_fs_read_sec_file(uint8_t **buffer, const char *path, uint16_t *length) {
    if (!buffer) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL Cert_buf", __func__);
        return -1;
    }
    if (!path) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL path or len pointer", __func__);
        return -1;
    }
    OVRA_FS_STAT st;
    // Lengths are 16 bits wide, so empty files and those above 65535 bytes are refused. On this
    // path and the next *buffer is not written, which is why callers start with a null pointer.
    if (ovra_fs_stat(path, &st) != 0 || st.st_size <= 0 || st.st_size > 0xFFFF) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR for #SSLSECDATA data", __func__);
        return 0;
    }
    uint16_t n = uint16_t(st.st_size);
    // The extra byte holds the zero set below; the loaders count on it when they terminate the
    // data themselves.
    auto *b = static_cast<uint8_t *>(ovra_os_malloc(size_t(n) + 1));
    if (!b) {
        ATSSL_LOG(TL_ERROR, "[%s] malloc ERROR for #SSLSECCFG data", __func__);
        return 0;
    }
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        ATSSL_LOG(TL_ERROR, "[%s] Cannot open file for #SSLSECCFG data", __func__);
        ovra_os_free(b);
        *buffer = nullptr;
        return 0;
    }
    int r = ovra_fs_read(fd, b, n);
    ovra_fs_close(fd);
    // A partial read is discarded, because a truncated certificate or key is of no use to the
    // loaders.
    if (r != n) {
        ATSSL_LOG(TL_ERROR, "[%s] Cannot read file for #SSLSECCFG", __func__);
        ovra_os_free(b);
        *buffer = nullptr;
        return 0;
    }
    b[n] = 0;
    *buffer = b;
    if (length) *length = n;
    return 1;
}

// A short write is a failure (the file would hold half an item).
int atssl_utils_fs_write_sec_data(const uint8_t *data, uint16_t length, const char *path) {
    if (!data || !path) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL pointer", __func__);
        return -1;
    }
    const uint8_t *out = data;
    uint32_t out_len = length;
    uint8_t *sealed = nullptr;
    // The choice to seal rests on the path, so callers pass plain data and need not know about the
    // sealed form.
    if (_is_key_path(path)) {
        // If sealing fails, the function ends before the file is touched; the key is not written
        // in plain form instead.
        if (!(sealed = _seal(data, length, &out_len))) {
            ATSSL_LOG(TL_ERROR, "[%s] ERROR the key cannot be sealed", __func__);
            return 0;
        }
        out = sealed;
    }
    // out_len, not length, is written: a sealed key is 32 bytes longer than the data passed in.
    int w = efs_replace(path, out, out_len, 0660);
    ovra_os_free(sealed);
    if (w != 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR write failed", __func__);
        // Removes whatever is at the path after a failed write, so a later load finds no partial
        // item.
        ovra_fs_unlink(path);
        return 0;
    }
    return 1;
}

int atssl_utils_store_sec_data(uint8_t slot, uint8_t type, const uint8_t *data, uint16_t length) {
    char path[64];
    // Empty data is refused up front, since the reader would reject an empty file anyway.
    if (!data || !length) return -1;
    if (atssl_utils_get_sec_data_path(slot, type, path, 63) != 1) return -1;
    if (type == ATSSL_DATA_PRELOAD_CA) {
        // The parent is made before the preload directory. The results are not checked; if a
        // directory is missing after this, the write below fails and reports it.
        ovra_fs_mkdir("/nv/item_files/zavel/ssl_cert", 0770);
        ovra_fs_mkdir(ATSSL_PRELOAD_DIR, 0770);
    }
    int r = atssl_utils_fs_write_sec_data(data, length, path);
    if (r != 1) {
        atssl_utils_update_sec_data_flags(slot, type, 0);
        return r;
    }
    // The data file is written before its flag, and success is reported only when both are on
    // file.
    return atssl_utils_update_sec_data_flags(slot, type, 1);
}

int atssl_utils_update_sec_data_flags(uint8_t slot, uint8_t type, uint8_t stored) {
    if (type > ATSSL_DATA_PRELOAD_CA) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR unknown data type", __func__);
        return -1;
    }
    if (slot < 1 || slot > _types[type].last_slot) return -1;
    // The record is the slot from 0, the slot from 1, then flags and digest with the low byte
    // first. Slot 2 with only a client certificate and digest 1 gives 1, 2, 1, 0, 1, 0.
    uint8_t rec[6] = {uint8_t(slot - 1), slot, 0, 0, 0, 0};
    int r;
    if (type == ATSSL_DATA_PRELOAD_CA) {
        void *p = nullptr;
        atssl_utils_get_var(6, slot, &p);
        auto *f = static_cast<atssl_preload_flags *>(p);
        // Preloaded CAs use one fixed bit, value 2, which _print_slots() reads back. They have no
        // digest, so the last two bytes stay 0.
        f->flags = stored ? uint16_t(f->flags | 2) : uint16_t(f->flags & ~2);
        rec[2] = uint8_t(f->flags);
        rec[3] = uint8_t(f->flags >> 8);
        r = atssl_utils_fs_write_config(slot, ATSSL_CONF_SECCA, rec, sizeof rec);
    } else {
        void *p = nullptr;
        atssl_utils_get_var(5, slot, &p);
        auto *f = static_cast<atssl_secdata_flags *>(p);
        // Type 2, a key, gives bit value 4. Clearing type 1 in flags 7 leaves 5, so the slot's
        // other items keep their state.
        uint16_t bit = uint16_t(1u << type);
        f->flags = stored ? uint16_t(f->flags | bit) : uint16_t(f->flags & ~bit);
        rec[2] = uint8_t(f->flags);
        rec[3] = uint8_t(f->flags >> 8);
        rec[4] = uint8_t(f->digest);
        rec[5] = uint8_t(f->digest >> 8);
        r = atssl_utils_fs_write_config(slot, ATSSL_CONF_SECDATA, rec, sizeof rec);
    }
    if (r != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR - failed to write SSLSECDATA flags to FS", __func__);
        return 0;
    }
    return 1;
}

int atssl_utils_delete_sec_data(uint8_t slot, uint8_t type) {
    // This is the general limit; the path builder then applies the type's own, which can be lower
    // for preloaded CAs.
    if (slot < 1 || slot > ATSSL_SECDATA_SLOTS) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR SSL ID out of range", __func__);
        return -1;
    }
    char path[64];
    if (atssl_utils_get_sec_data_path(slot, type, path, 63) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot create path", __func__);
        return 0;
    }
    // The file goes first. If it cannot be deleted the flag stays set, so the slot is not listed
    // as empty while its file remains.
    if (atssl_utils_delete_file(path) != 1) {
        ATSSL_LOG(TL_WARNING, "[%s] ERROR cannot delete file", __func__);
        return 0;
    }
    if (atssl_utils_update_sec_data_flags(slot, type, 0) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR failed to set flag", __func__);
        return 0;
    }
    return 1;
}

int atssl_utils_calc_MD5(const uint8_t *data, uint32_t length, uint8_t out[16]) {
    if (!data) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cert is NULL", __func__);
        return -1;
    }
    if (!out) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR md5_calc is NULL", __func__);
        return -1;
    }
    // mbedTLS reports success as 0, while functions here use 1 for success, 0 for failure and -1
    // for bad arguments.
    return mbedtls_md5_ret(data, length, out) == 0 ? 1 : 0;
}

int atssl_utils_print_sec_data(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t slot, uint8_t type) {
    if (!handle) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL handle", __func__);
        return -1;
    }
    if (slot < 1 || slot > ATSSL_SECDATA_SLOTS) {
        ATSSL_LOG(TL_ERROR, "[%s] SSL ID out of range", __func__);
        return -1;
    }
    AtpInputParams *params = nullptr;
    // The input parameters are needed for the command name, which decides below whether a header
    // is printed and whether a key may be shown as a digest.
    if (ovra_atp_get_input_data(handle, instance, &params) != 1 || !params) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL Param", __func__);
        return -1;
    }
    char path[64];
    if (atssl_utils_get_sec_data_path(slot, type, path, 63) != 1) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR cannot create path", __func__);
        return -1;
    }
    uint8_t *data = nullptr;
    uint16_t len = 0;
    // The key is opened only after a successful read. If the read failed, data is still null when
    // it reaches the free call.
    if (atssl_utils_fs_read_sec_file(&data, path, &len) != 1 ||
        (type == ATSSL_DATA_CLIENT_KEY && !_unseal(data, &len))) {
        ovra_os_free(data);
        ATSSL_LOG(TL_ERROR, "[%s] atssl_utils_fs_read_sec_data returned ERROR", __func__);
        return 0;
    }
    const uint8_t *out = data;
    uint32_t out_len = len;
    uint8_t digest[17];
    if (params->command_name) {
        if (type == ATSSL_DATA_CLIENT_KEY) {
            // The digest is taken over the opened key, not the file. Sealing the same key again
            // changes the file through its new nonce but not the digest shown.
            int r = atssl_utils_calc_MD5(data, len, digest);
            _free_key(data, len);
            // Cleared because the free at the end of the function runs for every type, and the key
            // is already gone.
            data = nullptr;
            if (r != 1) {
                ATSSL_LOG(TL_ERROR, "[%s] atssl_utils_calc_MD5 returned ERROR", __func__);
                return r;
            }
            out = digest;
            // The digest leaves as 16 raw bytes, not as hex text.
            out_len = 16;
        }
        char head[64];
        snprintf(head, sizeof head, "%s: %d,%d", params->command_name, slot, type);
        ovra_atp_msgout(handle, instance, head);
    } else if (type == ATSSL_DATA_CLIENT_KEY) {
        _free_key(data, len);
        return 0;  // a key never goes out in the clear
    }
    uint32_t sent = 0;
    while (sent < out_len) {
        int room = ovra_atp_tx(handle, instance, nullptr, -1);
        // 40 bytes of the port's room are always left free. With room 100 and 200 bytes to go, 60
        // are sent; with room 40 or less the loop just waits for the next pass.
        if (room > 40) {
            uint32_t chunk = uint32_t(room - 40);
            if (chunk > out_len - sent) chunk = out_len - sent;
            int w = ovra_atp_tx(handle, instance, out + sent, int(chunk));
            if (w > 0) sent += uint32_t(w);
        }
        ovra_os_taskSleep(ovra_os_ms2ticks(10));
    }
    ovra_os_free(data);
    return 1;
}

// ---- loaders ----

int atssl_ClientAuth_LoadSecData(atsslhdl h, uint8_t ssl_id) {
    if (!h) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR: sslInputHdl NULL", __func__);
        return -1;
    }
    // The name used goes into the handle's record, and a second name may be tried.
    return _client_load(h->ctx, ssl_id, true, h->client_name, __func__);
}

// Works on a bare context: with no handle there is nowhere to keep the name, and a refused name is
// not retried.
int atssl_ClientAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id) {
    return _client_load(ctx, ssl_id, false, nullptr, __func__);
}

// Bits in cust select customer CA slots and bits in pre preloaded ones, at most three together.
// The name the list was stored under is left in ca_name.
int atssl_ServerAuth_LoadSecData(atsslhdl h, uint8_t ssl_id, uint16_t cust, uint16_t pre) {
    if (!h) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR: sslInputHdl NULL", __func__);
        return -1;
    }
    return _server_load(h->ctx, ssl_id, cust, pre, h->ca_name, __func__);
}

// Same selection as the handle form, but the name in the store is not reported back.
int atssl_ServerAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id, uint16_t cust, uint16_t pre) {
    return _server_load(ctx, ssl_id, cust, pre, nullptr, __func__);
}

// A usable RAM certificate takes precedence and both masks are then ignored; it replaces the
// stored CAs rather than joining them. It is consumed by the call, so a repeated call goes to the
// files.
int atssl_multi_ServerAuth_LoadSecData(atsslhdl h, uint8_t ssl_id, atssl_ram_ca *ram, uint16_t cust,
                                       uint16_t pre) {
    if (!h) {
        ATSSL_LOG(TL_ERROR, "[%s] sslInputHdl NULL", __func__);
        return -1;
    }
    if (!_ram_usable(ram)) {
        ATSSL_LOG(TL_LOG, "[%s] CA cert must be loaded from file system p_RAMCaCert is NULL", __func__);
        return atssl_ServerAuth_LoadSecData(h, ssl_id, cust, pre);
    }
    return _ram_load(h->ctx, ssl_id, ram, true, h->ca_name, __func__);
}

// Follows the same precedence as the handle form, but the RAM certificate gets one name only and
// that name is not reported.
int atssl_multi_ServerAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id, atssl_ram_ca *ram,
                                            uint16_t cust, uint16_t pre) {
    if (!_ram_usable(ram)) return atssl_ServerAuth_LoadSecData_Conf(ctx, ssl_id, cust, pre);
    return _ram_load(ctx, ssl_id, ram, false, nullptr, __func__);
}

// Loads a single item under a fixed name, without an SSL ID in it. Unlike _client_load(), it takes
// the client certificate and key from the slot given, not from slot 1.
int atssl_utils_store_sec_data_to_ovra(uint8_t slot, uint8_t type, sslContextHndl ctx) {
    if (slot < 1 || slot > ATSSL_SECDATA_SLOTS) {
        ATSSL_LOG(TL_ERROR, "[%s] SSL ID out of range", __func__);
        return -1;
    }
    // A key cannot be loaded alone: asking for the client certificate brings in the key of the
    // same slot.
    if (type == ATSSL_DATA_CLIENT_KEY) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR - store key together with cert!", __func__);
        return -1;
    }
    if (type != ATSSL_DATA_CA_CERT && type != ATSSL_DATA_CLIENT_CERT) return -1;
    uint8_t *cert = nullptr, *key = nullptr;
    uint16_t cert_len = 0, key_len = 0;
    if (!_read_item(slot, type, &cert, &cert_len, __func__, "file")) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR reading cert from FS", __func__);
        return 0;
    }
    cert[cert_len] = 0;
    int result = 0;
    if (type == ATSSL_DATA_CA_CERT) {
        OVRA_SSL_CERT_DESC desc{cert, cert_len + 1u};
        OVRA_SSL_CERT_DATA d{};
        d.u.ca.count = 1;
        d.u.ca.certs[0] = &desc;
        // Loading is attempted only after the store has accepted the item, and result becomes 1
        // only when both steps succeed.
        if (ovra_ssl_cert_store(OVRA_SSL_CERT_CA, d, "CAList") != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_cert_store returned ERROR", __func__);
        else if (ovra_ssl_cert_load(ctx, OVRA_SSL_CERT_CA, "CAList") != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ERROR ovra CA cert load", __func__);
        else
            result = 1;
    } else if (_read_item(slot, ATSSL_DATA_CLIENT_KEY, &key, &key_len, __func__, "path")) {
        key[key_len] = 0;
        OVRA_SSL_CERT_DATA d{};
        d.u.client.cert = cert;
        d.u.client.cert_len = cert_len + 1u;
        d.u.client.key = key;
        d.u.client.key_len = key_len + 1u;
        if (ovra_ssl_cert_store(OVRA_SSL_CERT_CLIENT, d, "ClientCert") != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ovra_ssl_cert_store returned ERROR", __func__);
        else if (ovra_ssl_cert_load(ctx, OVRA_SSL_CERT_CLIENT, "ClientCert") != OVRA_SSL_OK)
            ATSSL_LOG(TL_ERROR, "[%s] ERROR ovra client cert load", __func__);
        else
            result = 1;
    } else {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR reading cert from FS", __func__);
    }
    // Shared by all outcomes past the first read. For a CA, or when the key could not be read, key
    // is null and _free_key() returns at once.
    ovra_os_free(cert);
    _free_key(key, key_len + 1);
    return result;
}

// ---- input collector ----

int atssl_utils_cmd_input_handler(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *buffer, uint32_t size,
                                  uint32_t *count, uint8_t mode) {
    if (!handle) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL handle", __func__);
        return 0xFF;
    }
    if (!buffer || size == 0) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL buffer pointer ", __func__);
        return 0xFF;
    }
    if (!count) {
        ATSSL_LOG(TL_ERROR, "[%s] ERROR NULL buffer pointer", __func__);
        return 0xFF;
    }
    // With a null buffer and -1 the call gives the number of waiting bytes and takes none. Nothing
    // waiting returns 0, which the caller treats as input still open.
    int waiting = ovra_atp_rx(handle, instance, nullptr, -1);
    if (waiting <= 0) return 0;
    uint32_t take = uint32_t(waiting);
    // One byte more than the free room is read, so that mode 2 can see the ending 0x1A or an
    // excess byte after a full buffer. With size 100 and count 98 the limit is 3. The other branch
    // keeps the unsigned subtraction from wrapping.
    uint32_t limit = size >= *count ? size - *count + 1 : 1;
    if (take > limit) take = limit;
    auto *tmp = static_cast<uint8_t *>(ovra_os_malloc(take));
    if (!tmp) {
        ATSSL_LOG(TL_ERROR, "[%s] temporary buffer ERROR NULL pointer", __func__);
        return 0xFF;
    }
    int got = ovra_atp_rx(handle, instance, tmp, int(take));
    if (got != int(take)) {
        ATSSL_LOG(TL_ERROR, "[%s] ovra_atp_rx read [%d] Bytes", __func__, got);
        ovra_os_free(tmp);
        return 0xFF;
    }
    int code = 0;
    // Stops at the first byte that ends the input; what follows it in tmp is dropped.
    for (uint32_t i = 0; i < take && !code; i++) {
        uint8_t c = tmp[i];
        // Mode 0 edits and ends on control bytes, mode 1 takes every byte as data until the count
        // is reached, and mode 2 and above take data with 0x1A and 0x1B still acting as end and
        // cancel.
        bool text = mode == 0, counted = mode == 1;
        if (text && c == 0x08) {
            // Backspace removes the last byte collected; on an empty buffer it is swallowed
            // without effect.
            if (*count) (*count)--;
        } else if (!counted && c == 0x1A) {
            code = 0x1A;
        } else if (!counted && c == 0x1B) {
            code = 0x1B;
        } else if (mode >= 2) {
            // A data byte beyond the size is an error here, whereas a full buffer is not: the
            // input stays open until 0x1A, 0x1B or the excess byte comes.
            if (*count >= size)
                code = 0xFF;
            else
                buffer[(*count)++] = c;
        } else {
            buffer[(*count)++] = c;
            // In modes 0 and 1 filling the buffer ends the input just as 0x1A would: with size 5
            // the fifth byte returns 0x1A without waiting for another.
            if (*count >= size) code = 0x1A;
        }
    }
    ovra_os_free(tmp);
    // With a full buffer the zero lands at index size, so the caller must allocate size + 1 bytes,
    // as input_start() does.
    buffer[*count < size ? *count : size] = 0;
    if (code) {
        uint8_t drain[64];
        // Once the input is over, bytes still waiting are thrown away so that they are not taken
        // for the next command. A read that yields nothing ends the loop.
        while (ovra_atp_rx(handle, instance, nullptr, -1) > 0)
            if (ovra_atp_rx(handle, instance, drain, sizeof drain) <= 0) break;
    }
    return code;
}
