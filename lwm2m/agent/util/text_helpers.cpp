// The text helpers of generic_data.h: comparison, hex, integers, server URLs.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool copy_field(char *out, const char *from, size_t n) {
    if (n >= 256) return false;
    memcpy(out, from, n);
    out[n] = '\0';
    return true;
}

}  // namespace

int zavel_lwm2m_utils_generic_compare(const char *a, const char *b, size_t n, int exact) {
    if (a == nullptr || b == nullptr || n == 0) return ZAVEL_LWM2M_BAD_ARG;
    if (strnlen(a, n) < n || strnlen(b, n) < n) return ZAVEL_LWM2M_FAIL;
    if (strncasecmp(a, b, n) != 0) return ZAVEL_LWM2M_FAIL;
    if (exact == 1 && strncmp(a, b, n) != 0) return ZAVEL_LWM2M_FAIL;
    return ZAVEL_LWM2M_OK;
}

int zavel_lwm2m_utils_generic_strncasecmp(const char *a, const char *b, size_t n) {
    if (a == nullptr || b == nullptr) return -1;
    for (size_t i = 0; i < n && a[i] && b[i]; i++) {
        int d = tolower(static_cast<unsigned char>(a[i])) - tolower(static_cast<unsigned char>(b[i]));
        if (d != 0) return d;
    }
    return 0;
}

const char *zavel_lwm2m_utils_find_last(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    size_t tl = strlen(text), pl = strlen(pattern);
    if (pl > tl) return nullptr;
    for (size_t i = tl - pl + 1; i-- > 0;)
        if (memcmp(text + i, pattern, pl) == 0) return text + i;
    return nullptr;
}

int zavel_lwm2m_utils_generic_read_int(int64_t *out, const void *src, size_t width) {
    if (out == nullptr || src == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return ZAVEL_LWM2M_BAD_ARG;
    }
    // The widths a stored integer takes, read as the core's tree reads them.
    if (width > 8 || !Lwm2mCore_StoredInt(static_cast<const uint8_t *>(src), int(width), out)) {
        ZAVEL_LOG(TL_ERROR, "Invalid input data size");
        return ZAVEL_LWM2M_BAD_ARG;
    }
    return ZAVEL_LWM2M_OK;
}

int zavel_lwm2m_utils_generic_decode_url(const char *url, size_t len, zavel_lwm2m_url *out) {
    if (url == nullptr || out == nullptr || len == 0 || len > 255) return ZAVEL_LWM2M_BAD_ARG;
    memset(out, 0, sizeof *out);
    char text[256];
    size_t n = strnlen(url, len);
    if (n == 0) return ZAVEL_LWM2M_FAIL;
    memcpy(text, url, n);
    text[n] = '\0';
    // A scheme runs up to the first ':' or '/' and must be followed by "://".
    const char *rest = text;
    size_t s = strcspn(text, ":/");
    if (s > 0 && strncmp(text + s, "://", 3) == 0) {
        copy_field(out->scheme, text, s);
        rest = text + s + 3;
    }
    const char *after = rest;
    if (rest[0] == '[') {
        const char *close = strchr(rest, ']');
        if (close == nullptr) {
            ZAVEL_LOG(TL_ERROR, "Decode URL info failed. INVALID IPV6 address");
            return ZAVEL_LWM2M_FAIL;
        }
        copy_field(out->host, rest + 1, static_cast<size_t>(close - rest - 1));
        out->ipv6 = 1;
        after = close + 1;
    }
    const char *colon = strchr(after, ':');
    const char *slash = strchr(after, '/');
    if (colon && slash && colon > slash) colon = nullptr;
    if (!out->ipv6) {
        const char *end = colon ? colon : (slash ? slash : after + strlen(after));
        size_t host_len = static_cast<size_t>(end - after);
        if (!copy_field(out->host, after, host_len)) {
            ZAVEL_LOG(TL_ERROR, "Invalid address size %d", static_cast<int>(host_len));
            return ZAVEL_LWM2M_FAIL;
        }
    }
    if (slash) copy_field(out->path, slash + 1, strlen(slash + 1));
    if (colon) out->port = static_cast<int32_t>(strtol(colon + 1, nullptr, 10));
    if (out->host[0] == '\0') return ZAVEL_LWM2M_FAIL;
    return ZAVEL_LWM2M_OK;
}

char *zavel_lwm2m_utils_generic_skip_blanks(char *text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' || *text == '\f')
        text++;
    return text;
}

void zavel_lwm2m_utils_generic_cut_eol(char *text) {
    if (text == nullptr) return;
    for (; *text; text++)
        if (*text == '\r' || *text == '\n') *text = '\0';
}

void zavel_lwm2m_utils_generic_trim_right(char *text) {
    if (text == nullptr) return;
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

char *zavel_lwm2m_utils_generic_find_first_of(char *text, const char *set) {
    if (text == nullptr || set == nullptr) return text;
    return text + strcspn(text, set);
}

uint8_t zavel_lwm2m_utils_generic_hex_pair(const char *two) {
    return static_cast<uint8_t>(hex_value(two[0]) << 4 | hex_value(two[1]));
}
