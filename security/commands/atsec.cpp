// The #SEC commands: table, parameter forms and handlers.
#include "security/commands/atsec.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "at/commands/at_file_write.h"
#include "at/engine/at_kit.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "security/commands/atsec_slots.h"
#include "ovra/ovra_secure_ms_crypto.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/store_crypto.h"

namespace {

void _sect(at_cmd &c);
void _sect_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);
void _secp(at_cmd &c);
void _secck(at_cmd &c);
void _seck(at_cmd &c);
void _secw(at_cmd &c);
void _secew(at_cmd &c);
void _secd(at_cmd &c);
void _secr(at_cmd &c);
void _secm(at_cmd &c);

constexpr uint16_t _type_flags = 7;
constexpr at_kit_row _commands[] = {
    {"#SECT", _type_flags, _sect, _sect_data},
    {"#SECP", _type_flags, _secp},
    {"#SECCK", _type_flags, _secck},
    {"#SECK", _type_flags, _seck},
    {"#SECW", _type_flags, _secw},
    {"#SECEW", _type_flags, _secew},
    {"#SECD", _type_flags, _secd},
    {"#SECR", _type_flags, _secr},
    {"#SECM", _type_flags, _secm},
};

constexpr uint32_t _record_max = 256;  // bytes a #SEC record may carry
constexpr size_t _peer_key_bytes = 64;
constexpr size_t _secck_name_max = 64;

struct _state {
    std::mutex lock;
    uint32_t sect_size = 0;
    void *agreed = nullptr;  // AES context of the agreed key
    OVRA_CRYPTO_HANDLE ecc = nullptr;
    uint8_t own_key[64] = {};
    uint32_t own_key_len = 0;
    std::string secck_name;
    atsec_perso_loader loader = ovra_vsim_perso_load;
};
_state _s;

// `NAME: "HEX"` in upper-case digits.
void _hex_response(at_cmd &c, const char *name, const uint8_t *data, size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    size_t len = strlen(name) + 4 + 2 * n + 1;
    auto *text = static_cast<char *>(ovra_os_malloc(len));
    if (!text) return;
    size_t at = size_t(snprintf(text, len, "%s: \"", name));
    for (size_t i = 0; i < n; i++) {
        text[at++] = digits[data[i] >> 4];
        text[at++] = digits[data[i] & 15];
    }
    text[at++] = '"';
    text[at] = '\0';
    c.line(text);
    memset(text, 0, len);
    ovra_os_free(text);
}

// ---- parameters ----

// The command's form and its items, each with one pair of surrounding quotes
// taken off.
struct _params {
    uint8_t form = 0;
    std::vector<std::string> items;
    size_t count() const { return items.size(); }
    bool present(size_t i) const { return i < items.size() && !items[i].empty(); }
};

bool _input(const at_cmd &c, _params &out) {
    if (!c.valid()) return false;
    out.form = c.params()->type;
    for (int i = 0; i < c.count(); i++) {
        std::string_view v(c.item(i));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        out.items.emplace_back(v);
    }
    return true;
}

// All decimal digits, 1..digits of them, within lo..hi.
bool _number(const std::string &t, size_t digits, uint32_t lo, uint32_t hi, uint32_t &out) {
    if (t.empty() || t.size() > digits) return false;
    uint32_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

int _nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Even-length hexadecimal text of at most max bytes.
bool _hex(const std::string &t, size_t max, std::vector<uint8_t> &out) {
    if (t.size() % 2 || t.size() / 2 > max) return false;
    out.resize(t.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        int a = _nibble(t[2 * i]), b = _nibble(t[2 * i + 1]);
        if (a < 0 || b < 0) return false;
        out[i] = uint8_t(a << 4 | b);
    }
    return true;
}

// Empty: the top personalisation layer.
bool _folder(const _params &p, size_t i, int8_t &out) {
    if (!p.present(i)) {
        out = OVRA_SECURE_MS_FOLDER_TOP;
        return true;
    }
    uint32_t v = 0;
    if (!_number(p.items[i], 2, 0, OVRA_SECURE_MS_FOLDER_MAX, v)) return false;
    out = int8_t(v);
    return true;
}

bool _record_number(const std::string &t, uint16_t &out) {
    uint32_t v = 0;
    if (!_number(t, 5, 3, 65535, v)) return false;
    out = uint16_t(v);
    return true;
}

// The transfer file's bytes, its size known and 1..max.
bool _transfer_file(std::vector<uint8_t> &out, size_t max) {
    uint32_t known;
    {
        std::lock_guard g(_s.lock);
        known = _s.sect_size;
    }
    OVRA_FS_STAT st;
    if (known == 0 || known > max || ovra_fs_stat(ATSEC_TRANSFER_FILE, &st) != 0 ||
        st.st_size != int64_t(known))
        return false;
    int fd = ovra_fs_open(ATSEC_TRANSFER_FILE, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return false;
    out.resize(known);
    bool ok = ovra_fs_read(fd, out.data(), known) == int(known);
    ovra_fs_close(fd);
    return ok;
}

// The transfer file is clear data: once consumed it goes.
void _transfer_file_drop(void) {
    ovra_fs_unlink(ATSEC_TRANSFER_FILE);
    std::lock_guard g(_s.lock);
    _s.sect_size = 0;
}

void _wipe(std::vector<uint8_t> &v) {
    if (!v.empty()) memset(v.data(), 0, v.size());
}

// ---- #SECT ----

void _sect(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) return c.ok();
    if (p.form == OVRA_ATP_READ) {
        char line[48];
        std::lock_guard g(_s.lock);
        snprintf(line, sizeof line, "%s%s%lu", "#SECT", ": ", static_cast<unsigned long>(_s.sect_size));
        c.line(line);
        return c.ok();
    }
    if (p.form != OVRA_ATP_SET || p.count() != 1) return c.error();
    uint32_t size = 0;
    if (!_number(p.items[0], 8, 1, 0xFFFFFFFFu, size)) return c.cme(cme_code::not_supported);
    AT_M2MWRITE_PARAMS w{ATSEC_TRANSFER_FILE, size};
    uint16_t err = 0;
    if (!AT_m2mWrite_setCallbk(c.handle(), &w, c.instance(), &err)) return c.cme(err);
    std::lock_guard g(_s.lock);
    _s.sect_size = size;
}

// The transfer file's bytes after the prompt.
void _sect_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value) {
    (void)size;
    AT_m2mWrite_dataCallbk(h, inst, kind, value);
}

// ---- #SECP ----

// The default transfer key: a per-module record, ERROR while absent.
bool _default_key(uint8_t key[16]) {
    OVRA_SECURE_MS_HANDLE o = nullptr;
    if (ovra_secure_ms_open(&o, OVRA_SECURE_MS_FOLDER_TOP, ATSEC_DEFAULT_KEY_RECORD,
                            OVRA_SECURE_MS_O_PRIVILEGED, 1) != 1)
        return false;
    uint32_t n = 0;
    uint8_t buf[16];
    bool ok =
        ovra_secure_ms_read(o, 0, nullptr, &n) == 1 && n == 16 && ovra_secure_ms_read(o, 16, buf, &n) == 1;
    ovra_secure_ms_close(o);
    if (ok) memcpy(key, buf, 16);
    memset(buf, 0, sizeof buf);
    return ok;
}

void _secp(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) return c.ok();
    if (p.form != OVRA_ATP_SET && p.form != OVRA_ATP_EXEC) return c.error();
    std::unique_lock g(_s.lock);
    if (!_s.agreed) return c.cme(cme_code::not_supported);
    uint8_t key[16];
    std::vector<uint8_t> given;
    if (p.form == OVRA_ATP_SET) {
        if (p.count() != 1 || p.items[0].size() != 32) return c.cme(cme_code::not_supported);
        if (!_hex(p.items[0], 16, given)) return c.error();
        memcpy(key, given.data(), 16);
        _wipe(given);
    } else if (!_default_key(key)) {
        return c.error();
    }
    uint8_t *out = nullptr;
    uint8_t out_len = 0;
    bool ok =
        _s.loader && _s.loader(ATSEC_TRANSFER_FILE, _s.sect_size, 1, key, _s.agreed, &out, &out_len) == 1;
    memset(key, 0, sizeof key);
    g.unlock();
    if (!ok) return c.error();
    _hex_response(c, "#SECP", out, out ? out_len : 0);
    _transfer_file_drop();
    c.ok();
}

// ---- #SECK ----

// The module's key pair, made once per start (under _s.lock).
bool _key_pair(void) {
    if (_s.own_key_len) return true;
    OVRA_CRYPTO_HANDLE ecc = nullptr;
    ovra_crypto_ecc_pubkey pub{};
    if (ovra_crypto_ecc_init(&ecc, OVRA_CRYPTO_ECC_CUSTOM) != 1) return false;
    if (ovra_crypto_ecc_keypair_generate(ecc) != 1 || ovra_crypto_ecc_public_key_export(ecc, &pub) != 1 ||
        pub.length != 32) {
        ovra_crypto_ecc_free(ecc);
        return false;
    }
    _s.ecc = ecc;
    memcpy(_s.own_key, pub.x, 32);
    memcpy(_s.own_key + 32, pub.y, 32);
    _s.own_key_len = 64;
    return true;
}

// ECDH with the peer's X||Y; the secret becomes the agreed AES key. The
// secret itself is handed back for an optional store write.
bool _agree(const std::vector<uint8_t> &peer, std::vector<uint8_t> &secret) {
    if (!_key_pair()) return false;
    ovra_crypto_ecc_pubkey pk{};
    pk.format = 4;  // uncompressed point
    pk.length = 32;
    memcpy(pk.x, peer.data(), 32);
    memcpy(pk.y, peer.data() + 32, 32);
    uint16_t n = 0;
    if (ovra_crypto_ecdh_shared_key_derive(_s.ecc, nullptr, &n, &pk) != 1 || n == 0 || n > 64) return false;
    secret.assign(n, 0);
    if (ovra_crypto_ecdh_shared_key_derive(_s.ecc, secret.data(), &n, &pk) != 1 || n > secret.size()) {
        _wipe(secret);
        return false;
    }
    secret.resize(n);
    void *aes = store_aes_new();
    if (!aes || store_aes_import_blob(aes, secret.data(), uint32_t(secret.size())) != 1) {
        store_aes_free(aes);
        if (_s.agreed) store_aes_free(_s.agreed);
        _s.agreed = nullptr;
        _wipe(secret);
        return false;
    }
    if (_s.agreed) store_aes_free(_s.agreed);
    _s.agreed = aes;
    return true;
}

void _seck(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) return c.ok();
    std::unique_lock g(_s.lock);
    if (p.form == OVRA_ATP_READ || p.form == OVRA_ATP_EXEC) {
        if (p.form == OVRA_ATP_EXEC && !_key_pair()) return c.error();
        _hex_response(c, "#SECK", _s.own_key, _s.own_key_len);
        return c.ok();
    }
    if (p.form != OVRA_ATP_SET || p.count() < 1 || p.count() > 2) return c.error();
    std::vector<uint8_t> peer, secret;
    // The peer's point is both coordinates of P-256, nothing shorter.
    if (!_hex(p.items[0], _peer_key_bytes, peer) || peer.size() != _peer_key_bytes) return c.error();
    uint16_t number = 0;
    if (p.count() == 2 && !_record_number(p.items[1], number)) return c.error();
    if (!_agree(peer, secret)) return c.error();
    if (p.count() == 1) {
        _wipe(secret);
        _hex_response(c, "#SECK", _s.own_key, _s.own_key_len);
        return c.ok();
    }
    g.unlock();
    OVRA_SECURE_MS_HANDLE o = nullptr;
    bool ok = atsec_secure_ms_open(&o, OVRA_SECURE_MS_FOLDER_TOP, number, 0x16, 0) == 1 &&
              ovra_secure_ms_write(o, secret.data(), uint32_t(secret.size())) == 1;
    if (o) ok = ovra_secure_ms_close(o) == 1 && ok;
    _wipe(secret);
    ok ? c.ok() : c.error();
}

// ---- #SECW, #SECEW ----

struct _write_form {
    uint16_t number = 0;
    int8_t folder = OVRA_SECURE_MS_FOLDER_TOP;
    uint16_t flags = 0;
    bool inline_data = false;
    std::vector<uint8_t> data;
};

bool _parse_write(const _params &p, bool enciphered, _write_form &w) {
    if (p.count() < 3 || p.count() > 4) return false;
    if (!_record_number(p.items[0], w.number) || !_folder(p, 1, w.folder)) return false;
    const std::string &letters = p.items[2];
    const char *allowed = enciphered ? "ACNRW" : "ACENRTW";
    if (letters.empty()) return false;
    bool create = false, clear = true;
    for (char c : letters) {
        if (!strchr(allowed, c)) return false;
        switch (c) {
            case 'A':
                w.flags |= OVRA_SECURE_MS_O_PRIVILEGED;
                break;
            case 'C':
                w.flags |= OVRA_SECURE_MS_O_COMPARABLE;
                break;
            case 'E':
                clear = false;
                break;
            case 'N':
                create = true;
                break;
            case 'R':
                w.flags |= OVRA_SECURE_MS_O_FIXED;
                break;
            case 'T':
                w.flags |= OVRA_SECURE_MS_O_SECRET;
                break;
            default:
                w.flags |= OVRA_SECURE_MS_O_WRITE;
                break;
        }
    }
    w.flags |= create ? OVRA_SECURE_MS_O_CREATE : OVRA_SECURE_MS_O_WRITE;
    if (enciphered)
        w.flags |= OVRA_SECURE_MS_O_SECRET;
    else if (clear)
        w.flags |= OVRA_SECURE_MS_O_CLEAR;
    if (p.present(3)) {
        w.inline_data = true;
        return _hex(p.items[3], _record_max, w.data) && !w.data.empty();
    }
    return _transfer_file(w.data, _record_max);
}

void _write(at_cmd &c, bool enciphered) {
    _params p;
    if (!_input(c, p)) return c.error();
    const char *name = enciphered ? "#SECEW" : "#SECW";
    if (p.form == OVRA_ATP_TEST) {
        c.line(enciphered ? "#SECEW: (3-65535),(0-11),(\"A\",\"C\",\"N\",\"R\",\"W\"),512"
                          : "#SECW: (3-65535),(0-11),(\"A\",\"C\",\"E\",\"N\",\"R\",\"T\",\"W\"),512");
        return c.ok();
    }
    if (p.form != OVRA_ATP_SET) return c.error();
    _write_form w;
    bool parsed = _parse_write(p, enciphered, w);
    // Data enciphered under the agreed key come in whole AES blocks.
    if (!parsed || (enciphered && w.data.size() % 16)) {
        _wipe(w.data);
        return c.error();
    }
    OVRA_SECURE_MS_HANDLE o = nullptr;
    bool ok = atsec_secure_ms_open(&o, w.folder, w.number, w.flags, 0) == 1;
    if (ok && !enciphered) ok = ovra_secure_ms_write(o, w.data.data(), uint32_t(w.data.size())) == 1;
    if (ok && enciphered) {
        std::lock_guard g(_s.lock);
        ok = _s.agreed && atsec_slot_decipher_into(o, _s.agreed, w.data.data(), uint32_t(w.data.size())) == 1;
    }
    if (o) ok = ovra_secure_ms_close(o) == 1 && ok;
    if (ok) {
        if (w.inline_data && !enciphered)
            c.line((std::string(name) + ": \"" + p.items[3] + "\"").c_str());
        else if (!w.inline_data)
            _hex_response(c, name, w.data.data(), w.data.size());
        if (!w.inline_data) _transfer_file_drop();
    }
    _wipe(w.data);
    ok ? c.ok() : c.error();
}

void _secw(at_cmd &c) {
    _write(c, false);
}
void _secew(at_cmd &c) {
    _write(c, true);
}

// ---- #SECD, #SECR ----

bool _number_folder(const _params &p, uint16_t &number, int8_t &folder) {
    if (p.count() < 1 || p.count() > 2 || !_record_number(p.items[0], number)) return false;
    return _folder(p, 1, folder);
}

void _secd(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) {
        c.line("#SECD: (3-65535),(0-11)");
        return c.ok();
    }
    uint16_t number = 0;
    int8_t folder = 0;
    if (p.form != OVRA_ATP_SET || !_number_folder(p, number, folder)) return c.error();
    OVRA_SECURE_MS_HANDLE o = nullptr;
    int rc =
        atsec_secure_ms_open(&o, folder, number, OVRA_SECURE_MS_O_WRITE | OVRA_SECURE_MS_O_PRIVILEGED, 0);
    if (rc != 1) {
        // Nothing to delete is as good as deleted.
        return rc == 0 && ovra_secure_ms_get_last_error(nullptr) == OVRA_SECURE_MS_NOT_FOUND ? c.ok()
                                                                                             : c.error();
    }
    bool ok = ovra_secure_ms_delete(o) == 1;
    ok = ovra_secure_ms_close(o) == 1 && ok;
    ok ? c.ok() : c.error();
}

void _secr(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) {
        c.line("#SECR: (3-65535),(0-11)");
        return c.ok();
    }
    uint16_t number = 0;
    int8_t folder = 0;
    if (p.form != OVRA_ATP_SET || !_number_folder(p, number, folder)) return c.error();
    OVRA_SECURE_MS_HANDLE o = nullptr;
    if (atsec_secure_ms_open(&o, folder, number, OVRA_SECURE_MS_O_PRIVILEGED, 0) != 1) return c.error();
    uint32_t n = 0;
    uint8_t buf[_record_max];
    bool ok = ovra_secure_ms_read(o, 0, nullptr, &n) == 1 && n <= _record_max &&
              ovra_secure_ms_read(o, sizeof buf, buf, &n) == 1;
    ovra_secure_ms_close(o);
    if (ok) _hex_response(c, "#SECR", buf, n);
    memset(buf, 0, sizeof buf);
    ok ? c.ok() : c.error();
}

// ---- #SECM ----

void _secm(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) {
        c.line("#SECM: (1-4)");
        return c.ok();
    }
    if (p.form == OVRA_ATP_READ) {
        ovra_secure_ms_module_init();
        uint8_t state = 0;
        if (ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_QUERY, &state) != 1 || state > 2) return c.error();
        char line[24];
        snprintf(line, sizeof line, "%s: %d", "#SECM", int(state));
        c.line(line);
        return c.ok();
    }
    uint32_t op = 0;
    if (p.form != OVRA_ATP_SET || p.count() != 1 || !_number(p.items[0], 1, 1, 4, op)) return c.error();
    uint8_t state = 0;
    ovra_secure_ms_layer_op(uint8_t(op), &state) == 1 ? c.ok() : c.error();
}

// ---- #SECCK ----

// The file deciphered under the record's key must end with the SHA-256 of
// everything before it and 1..16 pad bytes that each hold their count.
bool _check_file(const std::string &path, uint16_t number) {
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path.c_str(), &st) != 0 || st.st_size < 48 || st.st_size % 16) return false;
    void *aes = store_aes_new();
    if (!aes) return false;
    OVRA_SECURE_MS_HANDLE o = nullptr;
    bool ok =
        atsec_secure_ms_open(&o, OVRA_SECURE_MS_FOLDER_TOP, number, OVRA_SECURE_MS_O_PRIVILEGED, 0) == 1;
    if (ok)
        ok = ovra_secure_ms_crypto_import(o, static_cast<OVRA_CRYPTO_HANDLE>(aes), SECURE_MS_IMPORT_RAW) == 1;
    if (o) ovra_secure_ms_close(o);
    void *md = ok ? store_sha256_new() : nullptr;
    int fd = md ? ovra_fs_open(path.c_str(), OVRA_FS_O_RDONLY, 0) : -1;
    ok = ok && md && fd >= 0;
    constexpr size_t chunk = 4096, hold = 48;
    std::vector<uint8_t> cipher(chunk), plain(chunk + hold);
    size_t held = 0;  // plain bytes not yet given to the digest (at most 48 after each step)
    uint8_t iv[16] = {};
    int64_t left = st.st_size;
    while (ok && left > 0) {
        size_t want = left < int64_t(chunk) ? size_t(left) : chunk;
        ok = ovra_fs_read(fd, cipher.data(), want) == int(want) &&
             store_aes_cbc(aes, 1, cipher.data(), plain.data() + held, uint32_t(want), iv) == 1;
        left -= int64_t(want);
        size_t total = held + want;
        size_t feed = total > hold ? total - hold : 0;
        if (ok && feed) ok = store_sha256_update(md, plain.data(), uint32_t(feed)) == 1;
        memmove(plain.data(), plain.data() + feed, total - feed);
        held = total - feed;
    }
    if (ok) {
        // held == 48: the tail holds the last text bytes, digest and pad.
        uint8_t pad = plain[held - 1];
        ok = pad >= 1 && pad <= 16;
        for (size_t i = 1; ok && i <= pad; i++) ok = plain[held - i] == pad;
        size_t digest_at = held - pad - 32;
        uint8_t digest[32];
        ok = ok && (digest_at == 0 || store_sha256_update(md, plain.data(), uint32_t(digest_at)) == 1) &&
             store_sha256_final(md, digest) == 1 && memcmp(digest, plain.data() + digest_at, 32) == 0;
    }
    if (fd >= 0) ovra_fs_close(fd);
    store_sha256_free(md);
    store_aes_free(aes);
    memset(plain.data(), 0, plain.size());
    return ok;
}

void _secck(at_cmd &c) {
    _params p;
    if (!_input(c, p)) return c.error();
    if (p.form == OVRA_ATP_TEST) {
        c.line("#SECCK: (64),(3-65535)");
        return c.ok();
    }
    if (p.form == OVRA_ATP_READ) {
        std::lock_guard g(_s.lock);
        c.line(("#SECCK: \"" + _s.secck_name + "\"").c_str());
        return c.ok();
    }
    uint16_t number = 0;
    if (p.form != OVRA_ATP_SET || p.count() != 2 || !_record_number(p.items[1], number)) return c.error();
    const std::string &name = p.items[0];
    size_t slash = name.rfind('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    if (file.empty() || file.size() > _secck_name_max || name.size() > 256) return c.error();
    std::string full = name[0] == '/' ? name : "/" + name;
    char *norm = ovra_fs_normalize_path(full.c_str());
    bool allowed = norm && ovra_fs_path_access_allowed(norm);
    std::string path = norm ? norm : "";
    if (norm) ovra_os_free(norm);
    if (!allowed) return c.error();
    {
        std::lock_guard g(_s.lock);
        _s.secck_name = file;
    }
    _check_file(path, number) ? c.ok() : c.error();
}

}  // namespace

int atsec_secure_ms_open(OVRA_SECURE_MS_HANDLE *out, int8_t folder, uint16_t number, uint16_t flags,
                         uint8_t skip_check) {
    if (folder > 0 && !skip_check) {
        uint8_t state = 2;
        ovra_secure_ms_layer_op(OVRA_SECURE_MS_LAYER_QUERY, &state);
        if (state != 0) return -3;
    }
    return ovra_secure_ms_open(out, folder, number, flags, 0);
}

void atsec_set_perso_loader(atsec_perso_loader loader) {
    std::lock_guard g(_s.lock);
    _s.loader = loader ? loader : ovra_vsim_perso_load;
}

int atsec_init(OVRA_ATP_HANDLE handle) {
    if (!handle) return 0;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(ATSEC_TRANSFER_FILE, &st) == 0 && st.st_size >= 0 &&
        st.st_size <= int64_t(0xFFFFFFFFu)) {
        std::lock_guard g(_s.lock);
        _s.sect_size = uint32_t(st.st_size);
    }
    if (at_kit_register(handle, _commands) != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: the #SEC commands are not all registered", __func__);
        return 0;
    }
    return 1;
}
