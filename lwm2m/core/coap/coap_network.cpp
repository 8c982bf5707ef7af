/*
 * Carries CoAP datagrams over UDP sockets and keeps a shared cache of peer addresses, keyed by URI
 * prefix and guarded by the recursive core mutex. A peer must be resolved first, since an ordinary
 * read drops datagrams whose source is not in the cache. Secure peers pass through the installed
 * DTLS hooks on both paths, while the DTLS side moves its own records through two callbacks
 * registered when a socket is created. Address objects are reference counted and carry their own
 * keys. The transport table at the end wraps all this for callers that know only opaque sockets
 * and plain addresses.
 */
#include "lwm2m/core/coap/coap_network.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "ovra/ovra_dns.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_socket.h"
#include "runtime/os/os_mtx_guard.h"

namespace {

// A slot is free when address is null. The uri is the entry's own heap copy of the key, separate
// from address->cache_uri, so both strings have to be freed when the entry goes.
struct CacheEntry {
    char *uri;
    NetworkAddress *address;
    uint16_t ip_version;
};

CacheEntry _cache[NETWORK_ADDRESS_CACHE_SIZE];
NetworkDtlsHooks _dtls{};

// Per task: one read or send at a time uses them.
thread_local uint8_t _decrypt_buffer[NETWORK_DTLS_BUFFER];
thread_local uint8_t _encrypt_buffer[NETWORK_DTLS_BUFFER];

constexpr int kSendPauseMs = 50;
// Counts failures in a row: 500 of them with a 50 ms pause each make send_udp give up after about
// 25 seconds.
constexpr int kSendRetries = 500;

// The address bytes follow the BSD sockaddr layout: length in byte 0, family in byte 1, port in
// bytes 2 and 3 in network order, then an IPv4 address at byte 4 or an IPv6 address at byte 8.
// Code further down uses these offsets directly.
int family_of(const uint8_t sa[28]) {
    return sa[1];
}

size_t sa_length(const uint8_t sa[28]) {
    return family_of(sa) == OVRA_AF_INET6 ? 28 : 16;
}

// Compares family, port and address only. The length byte and the IPv6 flow and scope fields are
// left out, so a source filled in by the socket layer matches an address built here even if those
// differ. A family other than IPv4 or IPv6 matches nothing.
bool same_sockaddr(const uint8_t a[28], const uint8_t b[28]) {
    if (a[1] != b[1] || memcmp(a + 2, b + 2, 2) != 0) return false;
    if (a[1] == OVRA_AF_INET) return memcmp(a + 4, b + 4, 4) == 0;
    if (a[1] == OVRA_AF_INET6) return memcmp(a + 8, b + 8, 16) == 0;
    return false;
}

// The bytes argument must hold 4 bytes for IPv4 and 16 for any other family. The object starts
// zeroed, so its use count is 0 until NetworkAddress_Resolve hands it out.
NetworkAddress *new_address(int family, const void *bytes, uint16_t port) {
    auto *a = static_cast<NetworkAddress *>(ovra_os_malloc(sizeof(NetworkAddress)));
    if (a == nullptr) {
        LWM2M_ERROR("NetworkAddress_FromIPAddress failed. HEAP ERR");
        return nullptr;
    }
    memset(a, 0, sizeof *a);
    a->sa[1] = uint8_t(family);
    uint16_t p = ovra_socket_htons(port);
    memcpy(a->sa + 2, &p, 2);
    if (family == OVRA_AF_INET) {
        a->sa[0] = 16;
        memcpy(a->sa + 4, bytes, 4);
    } else {
        a->sa[0] = 28;
        memcpy(a->sa + 8, bytes, 16);
    }
    return a;
}

// The strings come from malloc or strndup and the object from ovra_os_malloc, hence the two kinds
// of free. The key is wiped before its memory is released. No cache slot may still point to the
// address.
void free_address(NetworkAddress *a) {
    if (a->psk_key) memset(a->psk_key, 0, a->psk_key_len);
    free(a->psk_identity);
    free(a->psk_key);
    free(a->cache_uri);
    ovra_os_free(a);
}

// Under the core mutex.
void cache_add(NetworkAddress *address, const char *key, size_t key_len, int ip_version) {
    // An entry with the same socket address but no URI is given this one rather than a second slot
    // being used; one that already has this URI ends the call.
    for (CacheEntry &e : _cache) {
        if (e.address == nullptr || !same_sockaddr(e.address->sa, address->sa)) continue;
        if (key == nullptr || (e.uri && strlen(e.uri) == key_len && memcmp(e.uri, key, key_len) == 0)) return;
        if (e.uri == nullptr) {
            char *copy = strndup(key, key_len);
            if (copy == nullptr) {
                LWM2M_ERROR("Error allocating the cache address uri string");
                return;
            }
            e.uri = copy;
            free(e.address->cache_uri);
            e.address->cache_uri = strndup(key, key_len);
            e.address->secure = address->secure;
            return;
        }
    }
    // The slot takes the pointer itself, not a copy of the address. When no slot is free the
    // address stays outside the cache and lives on its caller's reference alone.
    for (CacheEntry &e : _cache) {
        if (e.address != nullptr) continue;
        e.address = address;
        e.ip_version = uint16_t(ip_version);
        e.uri = key ? strndup(key, key_len) : nullptr;
        free(address->cache_uri);
        address->cache_uri = key ? strndup(key, key_len) : nullptr;
        return;
    }
    LWM2M_ERROR("Address cache full (max %d addresses)", NETWORK_ADDRESS_CACHE_SIZE);
}

// A numeric host (IPv4 or IPv6 literal, no brackets) as an address.
NetworkAddress *from_literal(const char *host, uint16_t port) {
    uint8_t bytes[16];
    if (ovra_socket_bsd_inet_pton(OVRA_AF_INET, host, bytes) == 1)
        return new_address(OVRA_AF_INET, bytes, port);
    if (ovra_socket_bsd_inet_pton(OVRA_AF_INET6, host, bytes) == 1)
        return new_address(OVRA_AF_INET6, bytes, port);
    return nullptr;
}

NetworkAddress *lookup(const char *host, int ip_version, uint16_t port, uint8_t cid) {
    // Version 0 asks for IPv4 and any other value for IPv6, with no fallback from one to the
    // other.
    int family = ip_version == 0 ? OVRA_AF_INET : OVRA_AF_INET6;
    ovra_hostent entry{}, *result = nullptr;
    char buffer[128 + 256];
    int32_t error = 0;
    if (ovra_socket_bsd_get_host_by_name_2_r_cid(host, family, &entry, buffer, sizeof buffer, &result, &error,
                                                 cid) != 0 ||
        result == nullptr || result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr) {
        LWM2M_ERROR("Failed to resolve %s (error %d)", host, int(error));
        return nullptr;
    }
    // The host entry may point into the local buffer, so the address bytes are copied into a new
    // object before returning.
    return new_address(family, result->h_addr_list[0], port);
}

// Opens a non-blocking socket and ties it down in one of three ways, in this order: to the
// configured local address, to the cid, or to ns->port on any interface. With a cid and no local
// address, ns->port is not bound. A failure to set the reuse option is only logged, but a failed
// bind closes the socket and returns -1.
int udp_socket(int family, const NetworkSocket *ns) {
    int s = ovra_socket_bsd_socket(family, (ns->type & 2) ? OVRA_SOCK_STREAM : OVRA_SOCK_DGRAM, 0);
    if (s < 0) {
        LWM2M_ERROR(family == OVRA_AF_INET ? "Failed opening socket on IPv4 "
                                           : "Failed opening a socket on IPv6");
        return -1;
    }
    int one = 1;
    if (ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, sizeof one) != 0)
        LWM2M_ERROR("Failed setting socket opt");
    ovra_socket_bsd_ioctl(s, OVRA_FIONBIO, &one);
    int rc;
    if (ns->bind_address) {
        rc = ovra_socket_bsd_bind(s, reinterpret_cast<const ovra_sockaddr *>(ns->bind_address->sa),
                                  int32_t(sa_length(ns->bind_address->sa)));
    } else if (ns->cid != 0) {
        rc = ovra_socket_set_cid(s, ns->cid);
    } else {
        uint8_t any[28] = {};
        any[1] = uint8_t(family);
        uint16_t p = ovra_socket_htons(ns->port);
        memcpy(any + 2, &p, 2);
        rc = ovra_socket_bsd_bind(s, reinterpret_cast<const ovra_sockaddr *>(any),
                                  family == OVRA_AF_INET ? 16 : 28);
    }
    if (rc != 0) {
        LWM2M_ERROR("Failed to bind port: %d", int(ns->port));
        ovra_socket_bsd_close(s);
        return -1;
    }
    return s;
}

// An IPv6 peer falls back to socket4 when there is no IPv6 socket. The result may be -1, so
// callers test it.
int socket_for(const NetworkSocket *ns, const uint8_t sa[28]) {
    if (family_of(sa) == OVRA_AF_INET6 && ns->socket6 >= 0) return ns->socket6;
    return ns->socket4;
}

// Whose the next datagram on s is: 1 when it may be taken by this reader
// (from `only` when given, and not a record the retransmission thread waits
// for unless `thread` is set), 0 when it stays in the socket or none waits.
int may_take(int s, const uint8_t *only, bool thread) {
    // Without a filtering reader or thread-driven handshake every datagram
    // is the caller's: no peek.
    bool check_thread = !thread && _dtls.leave_for_thread &&
                        (_dtls.thread_sessions == nullptr || _dtls.thread_sessions() > 0);
    // A missing thread_sessions hook counts as having sessions, so a reader other than the thread
    // then peeks whenever leave_for_thread is set.
    if (only == nullptr && !check_thread) return 1;
    uint8_t source[28] = {};
    int32_t from_len = 28;
    uint8_t first = 0;
    // Peeking one byte gives the source and the first byte of the record without removing the
    // datagram, so the reader it belongs to can still take it. An error here returns 0 and leaves
    // last_error alone.
    int n = ovra_socket_bsd_recv_from(s, &first, 1, OVRA_MSG_PEEK | OVRA_MSG_DONTWAIT,
                                      reinterpret_cast<ovra_sockaddr *>(source), &from_len);
    if (n < 0) return 0;
    if (only && !same_sockaddr(source, only)) return 0;
    if (check_thread && _dtls.leave_for_thread(source, first)) return 0;
    return 1;
}

// One datagram from s: its length (0 none, -1 error) and source.
int read_udp(int s, uint8_t *buffer, size_t size, uint8_t source[28], NetworkSocket *ns,
             const uint8_t *only = nullptr, bool thread = false) {
    // A missing socket reads as nothing waiting, which lets NetworkSocket_Read try both
    // descriptors without testing them.
    if (s < 0) return 0;
    if (!may_take(s, only, thread)) return 0;
    int32_t from_len = 28;
    memset(source, 0, 28);
    int n = ovra_socket_bsd_recv_from(s, buffer, int32_t(size), OVRA_MSG_DONTWAIT,
                                      reinterpret_cast<ovra_sockaddr *>(source), &from_len);
    // A failed receive returns 0 just as an empty socket does; an error other than would-block
    // shows only in last_error, set to 3.
    if (n < 0) {
        int32_t err = ovra_socket_errno(s);
        if (err != OVRA_SOCK_EWOULDBLOCK) {
            LWM2M_ERROR("readUDP, readLength: %d, socket lastError: %d", n, int(err));
            ns->last_error = 3;
        }
        return 0;
    }
    return n;
}

// Returns 0 once all bytes have gone out and 2 on failure. It pauses 50 ms after each attempt,
// successful ones included, so even a single datagram holds up the calling task for about that
// long.
int send_udp(NetworkSocket *ns, const uint8_t sa[28], const uint8_t *data, size_t length) {
    int s = socket_for(ns, sa);
    if (s < 0) {
        ns->last_error = 4;
        return 2;
    }
    size_t done = 0;
    int retries = 0;
    while (done < length) {
        int n = ovra_socket_bsd_send_to(s, data + done, int32_t(length - done), 0,
                                        reinterpret_cast<const ovra_sockaddr *>(sa), int32_t(sa_length(sa)));
        int32_t err = n < 0 ? ovra_socket_errno(s) : 0;
        if (n < 0) LWM2M_WARN("sendUDP: sentBytes %d, lastError %d", n, int(err));
        ovra_os_taskSleep(ovra_os_ms2ticks(kSendPauseMs));
        if (n >= 0) {
            done += size_t(n);
            retries = 0;
            continue;
        }
        // The four listed errors end the send at once, while others are retried. The order of the
        // tests matters little, but the retry count restarts after a send that succeeds.
        if (err == 7 || err == 10 || err == 23 || err == 26 || ++retries >= kSendRetries) {
            ns->last_error = 4;
            return 2;
        }
    }
    return 0;
}

// Parses "scheme://host[:port]..." into its parts: 1 parsed.
struct UriParts {
    bool secure;
    char host[256];
    uint16_t port;
    size_t prefix;  // scheme://host[:port]
};

bool parse_uri(const char *uri, size_t length, UriParts *out) {
    const char *end = uri + length;
    const char *sep = static_cast<const char *>(memmem(uri, length, "://", 3));
    if (sep == nullptr) return false;
    size_t scheme = size_t(sep - uri);
    if (scheme == 4 && memcmp(uri, "coap", 4) == 0) {
        out->secure = false;
        out->port = 5683;
    } else if (scheme == 5 && memcmp(uri, "coaps", 5) == 0) {
        out->secure = true;
        out->port = 5684;
    } else {
        return false;
    }
    const char *h = sep + 3;
    const char *he;
    const char *after;
    // Brackets mark an IPv6 literal, whose own colons would otherwise be taken for the port
    // separator. They are left out of host, because from_literal wants none, but still count in
    // prefix.
    if (h < end && *h == '[') {
        he = static_cast<const char *>(memchr(h, ']', size_t(end - h)));
        if (he == nullptr) return false;
        after = he + 1;
        h++;
    } else {
        he = h;
        while (he < end && *he != ':' && *he != '/' && *he != '?') he++;
        after = he;
    }
    size_t host_len = size_t(he - h);
    if (host_len == 0 || host_len >= sizeof out->host) return false;
    memcpy(out->host, h, host_len);
    out->host[host_len] = 0;
    const char *p = after;
    if (p < end && *p == ':') {
        p++;
        unsigned long port = 0;
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            port = port * 10 + unsigned(*p - '0');
            // Tested after each digit, so a long run of digits is refused before the sum can
            // overflow.
            if (port > 65535) return false;
            p++;
        }
        if (p == digits || port == 0) return false;
        out->port = uint16_t(port);
    }
    // Without a port in the text the prefix ends after the host, so a URI that spells out the
    // default port has a different cache key from one that omits it.
    out->prefix = size_t(p - uri);
    return true;
}

}  // namespace

int NetworkAddress_GetHostLength(const char *uri, int length) {
    UriParts parts{};
    if (uri == nullptr || length <= 0 || !parse_uri(uri, size_t(length), &parts)) {
        LWM2M_ERROR("Get host length failed: uri %p len %d", static_cast<const void *>(uri), length);
        return -1;
    }
    return int(parts.prefix);
}

NetworkAddress *NetworkAddress_FromIPAddress(const char *text, uint16_t port) {
    if (text == nullptr) {
        LWM2M_ERROR("NetworkAddress_FromIPAddress failed. INVALID ARGS");
        return nullptr;
    }
    NetworkAddress *a = from_literal(text, port);
    if (a == nullptr) LWM2M_ERROR("NetworkAddress_FromIPAddress failed.");
    return a;
}

NetworkAddress *NetworkAddress_Resolve(const char *uri, int length, int ip_version, uint8_t cid) {
    UriParts parts{};
    if (uri == nullptr || length <= 0 || !parse_uri(uri, size_t(length), &parts)) {
        LWM2M_ERROR("resolve address from Uri: %.*s failed", length > 0 ? length : 0, uri ? uri : "");
        return nullptr;
    }
    // The lock spans search, lookup and insertion, so two tasks resolving the same server cannot
    // add it twice.
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    // The cache key holds the port: two servers on one host stay apart.
    for (CacheEntry &e : _cache) {
        if (e.address && e.uri && (e.ip_version != 0) == (ip_version != 0) && strlen(e.uri) == parts.prefix &&
            memcmp(e.uri, uri, parts.prefix) == 0) {
            // A hit adds a reference, which the caller gives back through
            // NetworkAddress_ResetCache or NetworkAddress_FreeChecked.
            e.address->use_count++;
            return e.address;
        }
    }
    NetworkAddress *a = from_literal(parts.host, parts.port);
    if (a == nullptr) a = lookup(parts.host, ip_version, parts.port, cid);
    if (a == nullptr) return nullptr;
    a->secure = parts.secure ? 1 : 0;
    // Another URI may already have led to the same socket address. The existing object is then
    // shared, with its keys and secure flag, and the new one is dropped. Its use count is above 0,
    // so cache_add is skipped and this URI is not recorded; the next call for it resolves again.
    for (CacheEntry &e : _cache) {
        if (e.address && same_sockaddr(e.address->sa, a->sa)) {
            free_address(a);
            a = e.address;
            break;
        }
    }
    if (a->use_count == 0) cache_add(a, uri, parts.prefix, ip_version);
    a->use_count++;
    return a;
}

NetworkAddress *NetworkAddress_ResolveUrl(const char *uri, int length, int create, int ip_version,
                                          uint8_t cid) {
    // With create at 0 nothing is resolved or added. The cache is searched by URI alone, whatever
    // IP version the entry was made for, and a miss returns null. A hit adds a reference here too.
    if (create) return NetworkAddress_Resolve(uri, length, ip_version, cid);
    UriParts parts{};
    if (uri == nullptr || length <= 0 || !parse_uri(uri, size_t(length), &parts)) {
        LWM2M_ERROR("Failed to retrieve address info. INVALID PROTOCOL %.*s", length > 0 ? length : 0,
                    uri ? uri : "");
        return nullptr;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (CacheEntry &e : _cache) {
        if (e.address && e.uri && strlen(e.uri) == parts.prefix && memcmp(e.uri, uri, parts.prefix) == 0) {
            e.address->use_count++;
            return e.address;
        }
    }
    return nullptr;
}

// Gives back one reference and clears the caller's pointer. The object is freed when the count
// reaches 0, or at once with force, after which pointers held elsewhere are no longer valid. An
// address that never got a slot is freed the same way, as the loop then finds nothing.
int NetworkAddress_ResetCache(NetworkAddress **address, int force) {
    if (address == nullptr || *address == nullptr) {
        LWM2M_ERROR("Reset network address failed. ERR %d", -2);
        return -2;
    }
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    NetworkAddress *a = *address;
    *address = nullptr;
    a->use_count--;
    if (a->use_count > 0 && !force) return 0;
    for (CacheEntry &e : _cache) {
        if (e.address != a) continue;
        free(e.uri);
        e = CacheEntry{};
    }
    free_address(a);
    return 0;
}

void NetworkAddress_FreeChecked(NetworkAddress **address) {
    int rc = NetworkAddress_ResetCache(address, 0);
    if (rc != 0) LWM2M_ERROR("NetworkAddress_Free failed. ERR %d", rc);
}

// Identity and key are set independently. One that is null, empty or at least 128 bytes long
// leaves the stored value as it was, and the caller is not told. A failed allocation leaves that
// value missing with length 0, which NetworkAddress_VerifySetup shows as not ready.
void NetworkAddress_SetPSK(NetworkAddress *a, const char *identity, int identity_len, const uint8_t *key,
                           int key_len) {
    if (a == nullptr) return;
    if (identity && identity_len > 0 && identity_len < 128) {
        free(a->psk_identity);
        a->psk_identity = strndup(identity, size_t(identity_len));
        a->psk_identity_len = a->psk_identity ? uint8_t(identity_len) : 0;
    }
    if (key && key_len > 0 && key_len < 128) {
        if (a->psk_key) memset(a->psk_key, 0, a->psk_key_len);
        free(a->psk_key);
        a->psk_key = static_cast<uint8_t *>(malloc(size_t(key_len) + 1));
        if (a->psk_key) {
            memcpy(a->psk_key, key, size_t(key_len));
            // The extra zero byte is not counted in psk_key_len.
            a->psk_key[key_len] = 0;
        }
        a->psk_key_len = a->psk_key ? uint8_t(key_len) : 0;
    }
}

const char *NetworkAddress_GetPSKIdentity(const NetworkAddress *a) {
    if (a == nullptr || a->psk_identity == nullptr) {
        LWM2M_ERROR("Get psk IDENTITY fails for address %p", static_cast<const void *>(a));
        return nullptr;
    }
    return a->psk_identity;
}

const uint8_t *NetworkAddress_GetPSKKey(const NetworkAddress *a) {
    if (a == nullptr || a->psk_key == nullptr) {
        LWM2M_ERROR("Get psk KEY fails for address %p", static_cast<const void *>(a));
        return nullptr;
    }
    return a->psk_key;
}

int NetworkAddress_GetPSKKeyLength(const NetworkAddress *a) {
    if (a == nullptr || a->psk_key == nullptr) {
        LWM2M_ERROR("Get psk KEY len fails for address %p", static_cast<const void *>(a));
        return 0;
    }
    return a->psk_key_len;
}

// The return value only tells whether the arguments were valid; whether identity and key are both
// present is in *ready.
int NetworkAddress_VerifySetup(const NetworkAddress *a, int *ready) {
    if (a == nullptr || ready == nullptr) {
        LWM2M_ERROR("Verify setup for address %p failed. RES %d", static_cast<const void *>(a), -2);
        return -2;
    }
    *ready = a->psk_identity != nullptr && a->psk_key != nullptr ? 1 : 0;
    return 0;
}

// The client layer is asked for keys only when the address lacks the identity or the key, so
// values already stored are not refreshed here.
int NetworkAddress_VerifyKeys(Lwm2mCoreContext *core, int security_instance, NetworkAddress *a) {
    int ready = 0;
    int rc = NetworkAddress_VerifySetup(a, &ready);
    if (rc == 0 && !ready) {
        uint8_t identity[255], key[255];
        size_t identity_len = sizeof identity, key_len = sizeof key;
        rc = lwm2m_coap_links()->security_psk(core, security_instance, identity, &identity_len, key,
                                              &key_len) == 0
                 ? 0
                 : -1;
        if (rc == 0)
            NetworkAddress_SetPSK(a, reinterpret_cast<const char *>(identity), int(identity_len), key,
                                  int(key_len));
        memset(key, 0, sizeof key);
        // Checked again because NetworkAddress_SetPSK ignores values of 128 bytes or more, while
        // the buffers here take up to 255. A 200-byte key for an address without one therefore
        // ends as -1.
        if (rc == 0 && (NetworkAddress_VerifySetup(a, &ready) != 0 || !ready)) rc = -1;
    }
    if (rc != 0) LWM2M_ERROR("Verify DTLS keys setup failed. RES %d", rc);
    return rc;
}

// The bytes are copied as they lie, so the word is in network byte order. The family is not
// checked, and the value is an address only for IPv4.
uint32_t NetworkAddress_GetIPv4Word(const NetworkAddress *a) {
    uint32_t word = 0;
    if (a) memcpy(&word, a->sa + 4, sizeof word);
    return word;
}

int NetworkAddress_IsSecure(const NetworkAddress *a) {
    return a ? a->secure : 0;
}

void NetworkAddress_GetAddressInfo(const NetworkAddress *a, Lwm2mAddress *out) {
    if (a == nullptr || out == nullptr) return;
    // The length is 28 for IPv4 as well, since the whole array is copied.
    out->length = 28;
    memcpy(out->sa, a->sa, 28);
    out->secure = a->secure;
}

// Compares the address first and the port second. Null arguments and differing families give -1
// whichever way round they are passed, so the sign orders only addresses of one family.
int NetworkAddress_CompareSockaddr(const NetworkAddress *a, const NetworkAddress *b) {
    if (a == nullptr || b == nullptr || a->sa[1] != b->sa[1]) return -1;
    int d = a->sa[1] == OVRA_AF_INET ? memcmp(a->sa + 4, b->sa + 4, 4) : memcmp(a->sa + 8, b->sa + 8, 16);
    if (d != 0) return d < 0 ? -1 : 1;
    d = memcmp(a->sa + 2, b->sa + 2, 2);
    return d == 0 ? 0 : (d < 0 ? -1 : 1);
}

// Returns the cached object without adding a reference, so the pointer is good only while the
// entry stays in the cache. The port must match too.
NetworkAddress *NetworkAddress_FindCached(const uint8_t sa[28]) {
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    for (CacheEntry &e : _cache)
        if (e.address && same_sockaddr(e.address->sa, sa)) return e.address;
    return nullptr;
}

int NetworkSocket_Create(const Lwm2mCoapSocketConfig *config, NetworkSocket **out) {
    if (config == nullptr || out == nullptr) {
        LWM2M_ERROR("Failed initializing socket structure. RES %d", -2);
        return -2;
    }
    auto *ns = static_cast<NetworkSocket *>(ovra_os_malloc(sizeof(NetworkSocket)));
    if (ns == nullptr) return -1;
    memset(ns, 0, sizeof *ns);
    // Zero is a usable descriptor number, so the cleared fields must become -1 to mean no socket;
    // NetworkSocket_Free would otherwise close descriptor 0.
    ns->socket4 = ns->socket6 = -1;
    // NetworkSocket_Send requires bit 0, and bit 1 would select a stream socket, so 5 and 1 both
    // give a datagram socket that may send.
    ns->type = config->secure ? 5 : 1;
    ns->port = config->port;
    ns->cid = config->cid;
    if (DTLS_SetNetworkSendCallback(SendDTLS) != 0) LWM2M_ERROR("Failed to set DTLS network send callback");
    if (DTLS_SetNetworkReadCallback(ReadDTLS) != 0) LWM2M_ERROR("Failed to set DTLS network read callback");
    if (config->local_address && config->local_address[0]) {
        ns->bind_address = NetworkAddress_FromIPAddress(config->local_address, config->port);
        if (ns->bind_address == nullptr) {
            ovra_os_free(ns);
            return -2;
        }
    }
    int want = config->ip_version == 0 ? OVRA_AF_INET : OVRA_AF_INET6;
    // A local address decides the family whatever ip_version says, because the socket has to be
    // bound to it.
    if (ns->bind_address) want = family_of(ns->bind_address->sa);
    int s = udp_socket(want, ns);
    if (s < 0) {
        LWM2M_ERROR("Failed to start listening");
        NetworkSocket_Free(&ns);
        return -1;
    }
    if (want == OVRA_AF_INET) {
        ns->socket4 = s;
    } else {
        ns->socket6 = s;
    }
    *out = ns;
    return 0;
}

int NetworkSocket_Read(NetworkSocket *ns, uint8_t *buffer, size_t size, NetworkAddress **source,
                       size_t *length) {
    if (ns == nullptr) return 0;
    ns->last_error = 0;
    if (buffer == nullptr || size == 0 || length == nullptr || source == nullptr) {
        ns->last_error = 2;
        return 0;
    }
    // A datagram from an unknown source is consumed and dropped so that it
    // cannot block the socket; the next one is read.
    uint8_t from[28];
    NetworkAddress *a = nullptr;
    int n = 0;
    // The limit of 16 keeps a steady run of unknown sources from holding the caller here; after
    // that the read returns 0.
    for (int tries = 0; a == nullptr && tries < 16; tries++) {
        n = read_udp(ns->socket4, buffer, size, from, ns);
        // The IPv6 socket is read only when the IPv4 one yields nothing.
        if (n <= 0) n = read_udp(ns->socket6, buffer, size, from, ns);
        if (n <= 0) return 0;
        a = NetworkAddress_FindCached(from);
        if (a == nullptr) LWM2M_WARN("readUDP, message read from unknown networkAddress readLength: %d", n);
    }
    if (a == nullptr) return 0;
    if (a->secure) {
        if (_dtls.decrypt == nullptr) {
            ns->last_error = 3;
            return 0;
        }
        int m = _dtls.decrypt(ns, a, buffer, size_t(n), _decrypt_buffer, sizeof _decrypt_buffer);
        // A result of 0 gives the caller no data but is not an error, while a negative one sets
        // last_error to 3. Output larger than the caller's buffer is dropped, not cut short.
        if (m <= 0 || size_t(m) > size) {
            if (m < 0) ns->last_error = 3;
            return 0;
        }
        memcpy(buffer, _decrypt_buffer, size_t(m));
        n = m;
    }
    *source = a;
    *length = size_t(n);
    // The address handed out is the cached object with no reference added, so the caller must not
    // release it.
    return 1;
}

// Returns 0 when sent, 1 while a handshake is in progress, 2 on failure and 3 for a null socket or
// one whose type lacks bit 0. After 1 the data has not been sent, so the caller has to send it
// again.
int NetworkSocket_Send(NetworkSocket *ns, NetworkAddress *to, const uint8_t *data, size_t length) {
    if (ns == nullptr) return 3;
    ns->last_error = 0;
    if (data == nullptr || length == 0 || to == nullptr) {
        ns->last_error = 2;
        return 2;
    }
    if ((ns->type & 1) == 0) return 3;
    if (to->secure) {
        if (_dtls.encrypt == nullptr) return 2;
        size_t out_len = sizeof _encrypt_buffer;
        int r = _dtls.encrypt(ns, to, data, length, _encrypt_buffer, &out_len);
        if (r == 2) {
            LWM2M_ERROR("NetworkSocket_Send failed because of DTLS HS failure");
            return 2;
        }
        if (r != 1) {
            LWM2M_WARN("NetworkSocket_Send handshake is in progress");
            return 1;
        }
        // The hook may succeed with nothing to put on the wire, which counts as sent.
        if (out_len == 0) return 0;
        return send_udp(ns, to->sa, _encrypt_buffer, out_len);
    }
    return send_udp(ns, to->sa, data, length);
}

// The codes differ from send_udp: here 1 is success and 2 failure. An empty record succeeds
// without touching the socket.
int SendDTLS(NetworkSocket *ns, const NetworkAddress *to, const uint8_t *data, size_t length) {
    if (ns == nullptr || to == nullptr) return 2;
    if (length == 0) return 1;
    if (send_udp(ns, to->sa, data, length) == 0) return 1;
    LWM2M_ERROR("SendDTLS failed");
    return 2;
}

int ReadDTLS(const NetworkAddress *from, uint8_t *buffer, size_t size, size_t *length, NetworkSocket *ns,
             uint32_t timeout_ms) {
    if (ns == nullptr || from == nullptr || buffer == nullptr || length == nullptr) {
        LWM2M_ERROR("ReadDTLS: Invalid Arguments");
        return 2;
    }
    *length = 0;
    int s = socket_for(ns, from->sa);
    if (s < 0) return 2;
    ovra_fd_set set;
    ovra_socket_bsd_fd_zero(&set);
    ovra_socket_bsd_fd_set(s, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    ovra_timeval tv{int32_t(timeout_ms / 1000), int32_t((timeout_ms % 1000) * 1000)};
    if (ovra_socket_bsd_select(s + 1, &set, nullptr, nullptr, &tv) <= 0) return 2;
    uint8_t src[28];
    // Only a datagram from this peer is taken. If another peer's is first in the queue it stays
    // there, and the call returns 2 without waiting out the timeout.
    int n = read_udp(s, buffer, size, src, ns, from->sa, true);
    if (n <= 0) return 2;
    *length = size_t(n);
    return 1;
}

int NetworkSocket_RefreshCID(NetworkSocket *ns, uint8_t cid) {
    if (ns == nullptr) return 0;
    // Stored before the loop because udp_socket reads ns->cid when it ties the new socket down.
    ns->cid = cid;
    int refreshed = 0;
    for (int32_t *s : {&ns->socket4, &ns->socket6}) {
        if (*s < 0) {
            refreshed = 1;  // a missing socket counts as re-bound
            continue;
        }
        LWM2M_WARN("NetworkSocket_RefreshCID socket %d cid: %d", int(*s), int(cid));
        int family = s == &ns->socket4 ? OVRA_AF_INET : OVRA_AF_INET6;
        // The new socket is opened before the old one is closed, so a failure leaves the old
        // descriptor in use.
        int fresh = udp_socket(family, ns);
        if (fresh < 0) {
            LWM2M_ERROR(family == OVRA_AF_INET ? "refreshing cid: %d, result IPv4: %d"
                                               : "refreshing cid: %d, result IPv6: %d",
                        int(cid), -1);
            continue;
        }
        ovra_socket_bsd_close(*s);
        *s = fresh;
        refreshed = 1;
    }
    return refreshed;
}

void NetworkSocket_Free(NetworkSocket **socket) {
    if (socket == nullptr || *socket == nullptr) return;
    NetworkSocket *ns = *socket;
    if (ns->socket4 >= 0) ovra_socket_bsd_close(ns->socket4);
    if (ns->socket6 >= 0) ovra_socket_bsd_close(ns->socket6);
    // The local address was built outside the cache, so it is freed directly instead of through
    // NetworkAddress_ResetCache.
    if (ns->bind_address) free_address(ns->bind_address);
    ovra_os_free(ns);
    *socket = nullptr;
}

int NetworkSocket_GetFd(const NetworkSocket *ns) {
    if (ns == nullptr) return -1;
    return ns->socket4 >= 0 ? ns->socket4 : ns->socket6;
}

// The hooks are copied. Passing null clears them, after which NetworkSocket_Read and
// NetworkSocket_Send refuse secure peers and still serve plain ones.
void NetworkSocket_SetDtlsHooks(const NetworkDtlsHooks *hooks) {
    _dtls = hooks ? *hooks : NetworkDtlsHooks{};
}

namespace {

void *transport_open(const Lwm2mCoapSocketConfig *config) {
    NetworkSocket *ns = nullptr;
    return NetworkSocket_Create(config, &ns) == 0 ? ns : nullptr;
}

void transport_close(void *socket) {
    auto *ns = static_cast<NetworkSocket *>(socket);
    NetworkSocket_Free(&ns);
}

int transport_read(void *socket, uint8_t *buffer, size_t size, Lwm2mAddress *source) {
    NetworkAddress *from = nullptr;
    size_t n = 0;
    // Nothing waiting and a failed read both come back as 0; the difference stays in the socket's
    // last_error.
    if (NetworkSocket_Read(static_cast<NetworkSocket *>(socket), buffer, size, &from, &n) != 1) return 0;
    NetworkAddress_GetAddressInfo(from, source);
    return int(n);
}

int transport_send(void *socket, const Lwm2mAddress *to, const uint8_t *bytes, size_t length) {
    NetworkAddress *a = NetworkAddress_FindCached(to->sa);
    NetworkAddress temp{};
    if (a == nullptr) {
        memcpy(temp.sa, to->sa, 28);
        temp.secure = to->secure;
        a = &temp;
    }
    // Success becomes the byte count. A failure is -4 for a secure peer and -3 for a plain one,
    // and a handshake in progress is also -3.
    switch (NetworkSocket_Send(static_cast<NetworkSocket *>(socket), a, bytes, length)) {
        case 0:
            return int(length);
        case 1:
            LWM2M_WARN("DTLS handshake is in progress");
            return -3;
        case 2:
            return a->secure ? -4 : -3;
        default:
            return -3;
    }
}

int transport_resolve(void *socket, const char *uri, int ip_version, Lwm2mAddress *out) {
    auto *ns = static_cast<NetworkSocket *>(socket);
    NetworkAddress *a = NetworkAddress_Resolve(uri, int(strlen(uri)), ip_version, ns ? ns->cid : 0);
    if (a == nullptr) return -1;
    NetworkAddress_GetAddressInfo(a, out);
    // The cache keeps one reference for the CoAP layer; an address that found
    // no room in the cache is not kept at all.
    bool cached = NetworkAddress_FindCached(a->sa) == a;
    // The first resolve of a server leaves the count at 1 and keeps it. A second raises it to 2
    // and drops it back to 1 here, so repeated calls do not pile up references. The address was
    // copied to out beforehand because this call may free it.
    if (!cached || a->use_count > 1) NetworkAddress_ResetCache(&a, 0);
    return 0;
}

int transport_set_psk(const Lwm2mAddress *address, const uint8_t *identity, size_t identity_len,
                      const uint8_t *key, size_t key_len) {
    // Keys can be stored only on a cached address, so transport_resolve has to come first. The 0
    // returned below means the address was found, not that the values were accepted.
    NetworkAddress *a = NetworkAddress_FindCached(address->sa);
    if (a == nullptr) return -1;
    NetworkAddress_SetPSK(a, reinterpret_cast<const char *>(identity), int(identity_len), key, int(key_len));
    return 0;
}

int transport_refresh(void *socket, int cid) {
    return NetworkSocket_RefreshCID(static_cast<NetworkSocket *>(socket), uint8_t(cid));
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of
// Lwm2mCoapTransport.
const Lwm2mCoapTransport lwm2m_network_transport = {transport_open,   transport_close,   transport_read,
                                                    transport_send,   transport_resolve, transport_set_psk,
                                                    transport_refresh};
