// Key-file text, key lookup and packet MACs over mbed TLS digests.
#include "platform/ntp/ntp_keys.h"

#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/random/random_bytes.h"

namespace {

// One parsed key line. Only the first length bytes of bytes belong to the key; type picks the
// digest and with it the MAC size.
struct _key {
    uint32_t id;
    mbedtls_md_type_t type;
    size_t length;
    uint8_t bytes[NTP_KEY_MAX];
};

std::string_view _trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Cuts the next word off the front of s and leaves the remainder there, so repeated calls walk
// along a line. With nothing left, the word is empty.
std::string_view _word(std::string_view &s) {
    s = _trim(s);
    size_t n = 0;
    while (n < s.size() && !isspace(static_cast<unsigned char>(s[n]))) n++;
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

bool _iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills k from one line of text. On false, k may be partly filled, so the caller has to drop it,
// and wipe it in either case.
bool _line(std::string_view line, _key &k) {
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view id = _word(line), type = _word(line), key = _word(line);
    // Exactly three words are accepted: a missing one leaves key empty, a fourth one is still in
    // line after the third call.
    if (id.empty() || type.empty() || key.empty() || !_trim(line).empty()) return false;
    uint64_t v = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        // Tested after each digit, so v never exceeds 42949672959 before the test and cannot wrap
        // in 64 bits: 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFu) return false;
    }
    if (v == 0) return false;
    k.id = uint32_t(v);
    if (_iequal(type, "MD5"))
        k.type = MBEDTLS_MD_MD5;
    else if (_iequal(type, "SHA1"))
        k.type = MBEDTLS_MD_SHA1;
    else
        return false;
    // Two digits make one byte, the first being the high half: "HEX:0aFF" gives the bytes 0x0A
    // 0xFF and length 2. An odd digit count or a non-hex character rejects the whole line.
    if (key.size() > 4 && _iequal(key.substr(0, 4), "HEX:")) {
        key.remove_prefix(4);
        if (key.size() % 2 || key.size() / 2 > NTP_KEY_MAX) return false;
        for (size_t i = 0; i < key.size(); i += 2) {
            int hi = _hex(key[i]), lo = _hex(key[i + 1]);
            if (hi < 0 || lo < 0) return false;
            k.bytes[i / 2] = uint8_t(hi << 4 | lo);
        }
        k.length = key.size() / 2;
        return true;
    }
    if (key.size() > 6 && _iequal(key.substr(0, 6), "ASCII:")) key.remove_prefix(6);
    if (key.empty() || key.size() > NTP_KEY_MAX) return false;
    memcpy(k.bytes, key.data(), key.size());
    k.length = key.size();
    return true;
}

const _key *_find(const ntp_keyset *keys, uint32_t id);

}  // namespace

struct ntp_keyset {
    std::atomic<int> refs{1};
    std::vector<_key> keys;
    ~ntp_keyset() {
        for (_key &k : keys) mbedtls_platform_zeroize(k.bytes, sizeof k.bytes);
    }
};

namespace {
// Linear search; a null set simply holds no keys, which lets the public functions pass their
// pointer on unchecked.
const _key *_find(const ntp_keyset *keys, uint32_t id) {
    if (!keys) return nullptr;
    for (const _key &k : keys->keys)
        if (k.id == id) return &k;
    return nullptr;
}

// Plain digest over key bytes, then data; the 0 given to mbedtls_md_setup means no HMAC. out needs
// room for the digest of the key's type. The result is the digest length, or 0 as soon as one step
// fails.
size_t _mac(const _key &k, const void *data, size_t length, uint8_t *out) {
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(k.type);
    if (!info) return 0;
    mbedtls_md_context_t ctx;
    // The init must come first: the free below also runs when the setup has failed.
    mbedtls_md_init(&ctx);
    bool ok = mbedtls_md_setup(&ctx, info, 0) == 0 && mbedtls_md_starts(&ctx) == 0 &&
              mbedtls_md_update(&ctx, k.bytes, k.length) == 0 &&
              mbedtls_md_update(&ctx, static_cast<const uint8_t *>(data), length) == 0 &&
              mbedtls_md_finish(&ctx, out) == 0;
    mbedtls_md_free(&ctx);
    return ok ? mbedtls_md_get_size(info) : 0;
}
}  // namespace

extern "C" {

// Builds the set line by line. After this function returns, nothing in this code changes the key
// list, so lookups take no lock. A set with no usable key is deleted, so a non-null result holds
// at least one key.
ntp_keyset *ntp_keys_parse(const char *text, size_t length) {
    if (!text || length > NTP_KEY_FILE_MAX) return nullptr;
    auto *set = new (std::nothrow) ntp_keyset;
    if (!set) return nullptr;
    std::string_view all(text, length);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        // Drops the line with its newline; a last line without one takes all that remains, which
        // ends the loop. The '\r' of a CRLF file counts as white space and is trimmed with the
        // words.
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        _key k{};
        // When an id occurs twice, the first line wins.
        if (_line(line, k) && !_find(set, k.id)) set->keys.push_back(k);
        mbedtls_platform_zeroize(k.bytes, sizeof k.bytes);
    }
    if (set->keys.empty()) {
        delete set;
        return nullptr;
    }
    return set;
}

// The caller must already hold a reference, otherwise the set could be deleted before the count
// goes up.
ntp_keyset *ntp_keys_ref(ntp_keyset *keys) {
    if (keys) keys->refs.fetch_add(1);
    return keys;
}

void ntp_keys_free(ntp_keyset *keys) {
    // fetch_sub returns the count before the decrement, so 1 marks the caller that dropped the
    // last reference.
    if (keys && keys->refs.fetch_sub(1) == 1) delete keys;
}

int ntp_keys_has(const ntp_keyset *keys, uint32_t id) {
    return _find(keys, id) ? 1 : 0;
}

int ntp_keys_count(const ntp_keyset *keys) {
    return keys ? int(keys->keys.size()) : 0;
}

size_t ntp_keys_make_mac(const ntp_keyset *keys, uint32_t id, const void *data, size_t length, uint8_t *mac) {
    const _key *k = _find(keys, id);
    if (!k || !data || !mac) return 0;
    return _mac(*k, data, length, mac);
}

int ntp_keys_check_mac(const ntp_keyset *keys, uint32_t id, const void *data, size_t length,
                       const uint8_t *mac, size_t mac_length) {
    const _key *k = _find(keys, id);
    if (!k || !data || !mac) return 0;
    uint8_t want[NTP_MAC_MAX];
    size_t n = _mac(*k, data, length, want);
    // The length has to match before the loop reads mac: a 20-byte MAC against an MD5 key (n = 16)
    // is refused here.
    if (n == 0 || n != mac_length) return 0;
    uint8_t diff = 0;
    // Differences are collected over the full length with no early exit, so the time taken does
    // not show where the first wrong byte is.
    for (size_t i = 0; i < n; i++) diff |= uint8_t(want[i] ^ mac[i]);
    mbedtls_platform_zeroize(want, sizeof want);
    return diff == 0 ? 1 : 0;
}

int ntp_random_bytes(void *out, size_t length) {
    return platform_random_bytes(out, length);
}

}  // extern "C"
