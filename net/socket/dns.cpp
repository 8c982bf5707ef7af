// Host lookup per PDP context: the servers of the context (or its custom pair)
// put on the context's interface for one lookup at a time.
#include <string.h>

#include <array>
#include <mutex>

#include "ovra/ovra_dns.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "platform/data/data.h"
#include "platform/net/net.h"

// Resolves a name for one PDP context by lending that context's DNS servers to the shared DNS
// client. The public lookup reads any custom servers, checks its arguments and takes the cid's
// lock; the inner lookup then finds the interface, adds servers, sets a timeout, resolves, builds
// the host entry and removes the servers again. Other entry points add or clear servers outside a
// lookup, either on a context's interface or on the client as a whole. Custom servers come from a
// file of fixed-size records and take the place of the network's own when they can be added.
#define DNS_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_SOCKET, (lvl), __VA_ARGS__)

namespace {

// Milliseconds to wait for an answer; _timeout picks the longer one when the reported rat equals
// _rat_nbiot or cannot be read.
constexpr uint32_t _timeout_nbiot_ms = 7000;
constexpr uint32_t _timeout_other_ms = 2000;
constexpr uint8_t _rat_nbiot = 9;

// Lookups on one cid run one at a time, so that one's clean-up never removes
// the servers another still resolves with.
std::array<std::mutex, OVRA_PDP_CID_MAX + 1> _cid_locks;

// An all-zero address stands for "none" throughout: such servers are not added, and such a lookup
// result counts as a failure.
bool _zero(const uint8_t *a, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i]) return false;
    return true;
}

// Adds one server address of a PDP pair as text; true when added.
bool _add_addr(int family, const uint8_t *addr, const char *iface, uint32_t slot, bool trace_prim) {
    char text[64];
    if (!net_inet_ntop(family, addr, text, sizeof text)) return false;
    if (trace_prim) DNS_TRACE(TL_LOG, "Get prim DNS, address: %s", text);
    // With an interface the server serves that interface only; a null iface puts it in the
    // client's general list, as ovra_socket_cid_dns_setup does.
    return iface ? net_dnsc_add_server_on_iface(text, slot, iface) == 0
                 : net_dnsc_add_server(text, slot) == 0;
}

// For each version the secondary is tried only after the primary was added, so a zero or refused
// primary leaves that version without servers. The two versions do not depend on each other, and
// nothing is reported back.
void _add_pdp_servers(uint8_t cid, const char *iface) {
    uint8_t p4[4], s4[4], p6[16], s6[16];
    if (ovra_pdp_get_dns(nullptr, cid, 0, p4, s4) == 1 && !_zero(p4, 4) &&
        _add_addr(NET_AF_INET, p4, iface, NET_DNSC_ANY_SLOT, true) && !_zero(s4, 4))
        _add_addr(NET_AF_INET, s4, iface, NET_DNSC_ANY_SLOT, false);
    if (ovra_pdp_get_dns(nullptr, cid, 1, p6, s6) == 1 && !_zero(p6, 16) &&
        _add_addr(NET_AF_INET6, p6, iface, NET_DNSC_ANY_SLOT, true) && !_zero(s6, 16))
        _add_addr(NET_AF_INET6, s6, iface, NET_DNSC_ANY_SLOT, false);
}

uint32_t _timeout() {
    OVRA_NET_REG_STATUS reg{};
    // Without a registration status the slower network is assumed, since a short wait could give
    // up before an answer comes.
    if (ovra_net_utils_get_reg_status(&reg) != 1) {
        DNS_TRACE(TL_WARNING, "Failed to get reg status info");
        return _timeout_nbiot_ms;
    }
    return reg.rat == _rat_nbiot ? _timeout_nbiot_ms : _timeout_other_ms;
}

// Builds the host entry in the caller's buffer.
void _fill(struct ovra_hostent *e, char *buf, const char *name, int32_t family, const uint8_t *addr) {
    size_t alen = family == OVRA_AF_INET ? 4 : 16;
    // Buffer layout: two list pointers, the address, one alias pointer, then the name. With 8-byte
    // pointers the address is at 16, and for IPv4 the alias pointer is at 24 and the name at 32;
    // for IPv6 they are at 32 and 40. IPv4 reserves 8 bytes for its 4 to keep the alias pointer
    // aligned.
    auto **list = reinterpret_cast<char **>(buf);
    char *a = buf + 2 * sizeof(char *);
    memcpy(a, addr, alen);
    auto **aliases = reinterpret_cast<char **>(buf + 2 * sizeof(char *) + (family == OVRA_AF_INET ? 8 : 16));
    char *n = reinterpret_cast<char *>(aliases + 1);
    list[0] = a;
    list[1] = nullptr;
    aliases[0] = nullptr;
    // No size is known here; the room for the name rests on the length check in the public lookup.
    strcpy(n, name);
    // The entry points into buf from here on, so it is usable only as long as the caller keeps
    // that buffer.
    e->h_name = n;
    e->h_aliases = aliases;
    e->h_addrtype = family == OVRA_AF_INET ? OVRA_AF_INET : OVRA_AF_INET6;
    e->h_length = int32_t(alen);
    e->h_addr_list = list;
}

// Returns 0 with entry and *result set, or -1 with the reason in *error. The caller holds the
// cid's lock and has checked the pointers and buffer size. Any family other than OVRA_AF_INET is
// handled as IPv6.
int _lookup(const char *name, int32_t family, struct ovra_hostent *entry, char *buffer, size_t buffer_length,
            struct ovra_hostent **result, int32_t *error, uint8_t cid, const ovra_socket_custom_dns *custom) {
    uint8_t v4[4], v6[16];
    // net_inet_pton reports success as 0, unlike ovra_socket_bsd_inet_pton, where it is 1.
    bool is4 = net_inet_pton(NET_AF_INET, name, v4) == 0;
    bool is6 = !is4 && net_inet_pton(NET_AF_INET6, name, v6) == 0;
    if ((family == OVRA_AF_INET && is6) || (family != OVRA_AF_INET && is4)) {
        DNS_TRACE(TL_ERROR, "wrong IP family");
        *error = OVRA_DNS_INVALID;
        return -1;
    }
    uint8_t addr[16] = {};
    char iface[64] = {};
    // Remembers whether servers were put on the interface, so that the later exits remove them
    // only in that case.
    bool servers = false;
    // A name that is already an address needs no interface, servers or network; it is only copied
    // into the entry.
    if (is4 || is6) {
        memcpy(addr, is4 ? v4 : v6, is4 ? 4 : 16);
    } else {
        if (ovra_socket_get_cid_iface(cid, iface, sizeof iface) != DSS_SUCCESS || !iface[0]) {
            *error = OVRA_DNS_NO_IFACE;
            return -1;
        }
        if (!net_dnsc_is_started()) net_dnsc_command(NET_DNSC_START);
        _ovra_qc_dns_set(cid, iface, custom);
        servers = true;
        uint32_t t = _timeout();
        DNS_TRACE(TL_LOG, "DNS timeout: %d", int(t));
        // A refused timeout is logged and the lookup still goes ahead.
        if (int rc = net_dnsc_set_client_timeout(t); rc != 0)
            DNS_TRACE(TL_ERROR, "net_dnsc_set_client_timeout ERROR %d", rc);
        net_dnsc_addr res{};
        res.family = family == OVRA_AF_INET ? NET_AF_INET : NET_AF_INET6;
        if (net_dnsc_reshost_on_iface(name, &res, iface) != 0) {
            *error = OVRA_DNS_NOT_RESOLVED;
            // The servers must come off on failure too, or they would stay on the interface after
            // the lock is released.
            _ovra_qc_dns_remove(iface);
            return -1;
        }
        memcpy(addr, res.addr, 16);
    }
    size_t alen = family == OVRA_AF_INET ? 4 : 16;
    if (_zero(addr, alen)) {
        *error = OVRA_DNS_NOT_RESOLVED;
        if (servers) _ovra_qc_dns_remove(iface);
        return -1;
    }
    char text[64] = {};
    net_inet_ntop(family == OVRA_AF_INET ? NET_AF_INET : NET_AF_INET6, addr, text, sizeof text);
    DNS_TRACE(TL_LOG, "DNSc_Reshost: %.*s", int(sizeof text), text);
    _fill(entry, buffer, name, family, addr);
    *result = entry;
    *error = OVRA_DNS_OK;
    if (servers) _ovra_qc_dns_remove(iface);
    return 0;
}

}  // namespace

extern "C" {

// Returns 0 or -1, with the reason in *error when error is given. *result is null after a failure,
// and on success points to entry, whose strings and address live in buffer.
int ovra_socket_bsd_get_host_by_name_2_r_cid(const char *name, int32_t family, struct ovra_hostent *entry,
                                             char *buffer, size_t buffer_length, struct ovra_hostent **result,
                                             int32_t *error, uint8_t cid) {
    DNS_TRACE(TL_LOG, "[%s] cid %d family %d", __func__, cid, int(family));
    ovra_socket_custom_dns custom{};
    // Any result other than 1, such as a missing file, means the lookup uses the servers of the
    // context.
    bool use_custom = ovra_socket_get_custom_DNS(cid, &custom) == 1;
    int32_t local_error = 0;
    // Pointing error at a local lets the code below write a reason without testing for null each
    // time.
    if (!error) error = &local_error;
    if (!result) {
        *error = OVRA_DNS_INVALID;
        return -1;
    }
    *result = nullptr;
    if (!name || !entry || !buffer) {
        *error = OVRA_DNS_INVALID;
        return -1;
    }
    // The fixed part covers the pointers, address and terminator that _fill places around the
    // name, and depends on the version because the address does.
    size_t need = strlen(name) + (family == OVRA_AF_INET ? OVRA_DNS_BUF_EXTRA_V4 : OVRA_DNS_BUF_EXTRA_V6);
    if (buffer_length < need) {
        *error = OVRA_DNS_BUFFER_SMALL;
        return -1;
    }
    // This must come before the lock, as cid is the index into _cid_locks. Cid 0 passes here and
    // fails later for lack of an interface, unless the name is a literal address.
    if (cid > OVRA_PDP_CID_MAX) {
        *error = OVRA_DNS_NO_IFACE;
        return -1;
    }
    // Held through the whole network wait: a second lookup on this cid blocks until the first has
    // cleaned up, while other cids go on.
    std::lock_guard lk(_cid_locks[cid]);
    return _lookup(name, family, entry, buffer, buffer_length, result, error, cid,
                   use_custom ? &custom : nullptr);
}

// Gives DSS_SUCCESS or an error. Callers also test for an empty name, so they zero their buffer
// first.
int ovra_socket_get_cid_iface(uint8_t cid, char *buffer, size_t size) {
    if (cid == 0 || cid > OVRA_PDP_CID_MAX || !buffer) return -1;
    dss_hndl_t d = _ovra_pdp_get_dss(cid);
    if (!d) return DSS_ERROR;
    return dss_get_device_name(d, buffer, int(size));
}

// Puts one set of servers on the interface: the custom pair if its primary is accepted, otherwise
// those of the context. The caller must hold the cid's lock.
void _ovra_qc_dns_set(uint8_t cid, const char *iface, const ovra_socket_custom_dns *custom) {
    if (custom) {
        DNS_TRACE(TL_LOG, " _ovra_qc_dns_set use custom DNS len %d", int(strnlen(custom->primary, 129)));
        bool use = true;
        // A zero primary in the text form of its type means that no custom server is wanted, so
        // the context's servers are used.
        if (custom->type == 0 && strcmp(custom->primary, "0.0.0.0") == 0) {
            DNS_TRACE(TL_ERROR, "prim DNS IPv4 is zero");
            use = false;
        } else if (custom->type == 1 && (strcmp(custom->primary, "::") == 0 ||
                                         strcmp(custom->primary, "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0") == 0)) {
            DNS_TRACE(TL_ERROR, "prim DNS IPv6 is zero");
            use = false;
        } else if (!custom->primary[0]) {
            DNS_TRACE(TL_ERROR, "cust DNS exist but primDNS empty");
            use = false;
        }
        if (use) {
            char prim[64] = {}, sec[64] = {};
            // Copying at most 63 characters into a zeroed array of 64 keeps the text terminated; a
            // longer entry is cut.
            memcpy(prim, custom->primary, strnlen(custom->primary, sizeof prim - 1));
            memcpy(sec, custom->secondary, strnlen(custom->secondary, sizeof sec - 1));
            DNS_TRACE(TL_WARNING, "dns prim: %s", prim);
            if (net_dnsc_add_server_on_iface(prim, NET_DNSC_ANY_SLOT, iface) == 0) {
                // The secondary is optional and its result is not looked at; once the primary is
                // in, the context's own servers are left out.
                if (sec[0]) net_dnsc_add_server_on_iface(sec, NET_DNSC_ANY_SLOT, iface);
                return;
            }
        }
    }
    _add_pdp_servers(cid, iface);
}

int _ovra_qc_dns_remove(const char *iface) {
    if (!iface) {
        DNS_TRACE(TL_ERROR, "_ovra_qc_dns_remove invalid input");
        return 0;
    }
    // Clears all slots of the interface, whoever filled them, so servers from
    // ovra_socket_cid_dns_add go too when a lookup on that cid ends. Results are ignored because
    // many slots may be empty.
    for (uint32_t i = 0; i < NET_DNSC_SLOTS; ++i) net_dnsc_del_server_on_iface(i, iface);
    return 1;
}

int ovra_socket_cid_dns_add(uint8_t cid) {
    char iface[64] = {};
    // This call also refuses cid 0 and cids above the maximum, which keeps the _cid_locks index
    // below in range.
    if (ovra_socket_get_cid_iface(cid, iface, sizeof iface) != DSS_SUCCESS || !iface[0]) {
        DNS_TRACE(TL_ERROR, "ovra_socket_cid_dns_add ERROR");
        return 0;
    }
    if (!net_dnsc_is_started()) net_dnsc_command(NET_DNSC_START);
    std::lock_guard lk(_cid_locks[cid]);
    _add_pdp_servers(cid, iface);
    return 1;
}

int ovra_socket_cid_dns_clean(uint8_t cid) {
    char iface[64] = {};
    if (ovra_socket_get_cid_iface(cid, iface, sizeof iface) != DSS_SUCCESS || !iface[0]) {
        DNS_TRACE(TL_ERROR, "ovra_socket_cid_dns_clean ERROR");
        return 0;
    }
    // Waits for a running lookup on this cid, so its servers are not taken away while it resolves.
    std::lock_guard lk(_cid_locks[cid]);
    return _ovra_qc_dns_remove(iface);
}

// Fills the client's general list, not tied to an interface, using fixed slots: 0 and 1 for IPv4,
// 2 and 3 for IPv6.
int ovra_socket_cid_dns_setup(uint8_t cid) {
    if (!net_dnsc_is_started()) net_dnsc_command(NET_DNSC_START);
    int added = 0;
    uint8_t p4[4], s4[4], p6[16], s6[16];
    if (ovra_pdp_get_dns(nullptr, cid, 0, p4, s4) != 1) {
        DNS_TRACE(TL_WARNING, "Failed to get IPV4 DNS from cid %d", cid);
    } else {
        bool prim = !_zero(p4, 4) && _add_addr(NET_AF_INET, p4, nullptr, 0, false);
        added += prim;
        // Unlike on an interface, a secondary is used even without its primary and then takes the
        // primary's slot. With a zero p4 and a set s4, s4 goes to slot 0 and slot 1 is not
        // touched.
        if (!_zero(s4, 4)) added += _add_addr(NET_AF_INET, s4, nullptr, prim ? 1 : 0, false);
    }
    if (ovra_pdp_get_dns(nullptr, cid, 1, p6, s6) != 1) {
        DNS_TRACE(TL_WARNING, "Failed to get IPV6 DNS from cid %d", cid);
    } else {
        bool prim = !_zero(p6, 16) && _add_addr(NET_AF_INET6, p6, nullptr, 2, false);
        added += prim;
        if (!_zero(s6, 16)) added += _add_addr(NET_AF_INET6, s6, nullptr, prim ? 3 : 2, false);
    }
    // One accepted server of either version is enough for success.
    if (added == 0) {
        DNS_TRACE(TL_ERROR, "Failed to add one or more DNS servers to the DNS client");
        return 0;
    }
    return 1;
}

int ovra_socket_dns_clear(void) {
    bool ok = true;
    // The delete stands before "&& ok" so that it still runs for the remaining slots after one has
    // failed.
    for (uint32_t i = 0; i < NET_DNSC_SLOTS; ++i) ok = net_dnsc_del_server(i) == 0 && ok;
    if (!ok) DNS_TRACE(TL_ERROR, "Failed to remove one or more DNS servers from the DNS client");
    return ok ? 1 : 0;
}

// Returns 1 only when exactly expected bytes were read, -1 for null arguments, -2 when the file
// cannot be found, and 0 for a wrong size or a failed open or read.
int ovra_socket_fs_read_file(const char *path, uint32_t expected, void *buffer) {
    if (!path || !buffer) return -1;
    OVRA_FS_STAT st;
    if (ovra_fs_stat(path, &st) != 0) {
        DNS_TRACE(TL_ERROR, "[%s] file not exist", __func__);
        return -2;
    }
    // The size must match exactly, because the reader of the custom servers finds its records by
    // fixed offsets.
    if (st.st_size != int64_t(expected)) {
        DNS_TRACE(TL_ERROR, "[%s] Wrong size! expected: %d, actual: %d", __func__, int(expected),
                  int(st.st_size));
        return 0;
    }
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        DNS_TRACE(TL_ERROR, "[%s] file open failed", __func__);
        return 0;
    }
    int n = ovra_fs_read(fd, buffer, expected);
    // Closing before the count is checked covers both the good and the short read.
    ovra_fs_close(fd);
    if (n != int(expected)) {
        DNS_TRACE(TL_ERROR, "[%s] read size missmatch", __func__);
        return 0;
    }
    return 1;
}

// Returns 1 with entry filled, 0 when the cid has no custom servers, -1 for a null entry and -2
// when memory or the file is not available. entry is written only for result 1.
int ovra_socket_get_custom_DNS(uint8_t cid, ovra_socket_custom_dns *entry) {
    DNS_TRACE(TL_LOG, "ovra_socket_get_custom_DNS entry");
    if (!entry) {
        DNS_TRACE(TL_ERROR, "ovra_socket_get_custom_DNS NULL pointer");
        return -1;
    }
    auto *file = static_cast<uint8_t *>(ovra_os_malloc(OVRA_DNS_CUSTOM_FILE_SIZE));
    if (!file) return -2;
    if (ovra_socket_fs_read_file(OVRA_DNS_CUSTOM_FILE, OVRA_DNS_CUSTOM_FILE_SIZE, file) != 1) {
        DNS_TRACE(TL_ERROR, "[%s] read fail - restore default val", __func__);
        ovra_os_free(file);
        return -2;
    }
    int rc = 0;
    // The file is read for cids 1 to 6 only; other cids get 0.
    if (cid >= 1 && cid <= 6) {
        // Records follow each other from cid 1, so cid 3 starts at 2 * OVRA_DNS_CUSTOM_RECORD.
        // Byte 0 is the type, the primary text starts at byte 1 and the secondary at byte 130.
        const uint8_t *rec = file + size_t(cid - 1) * OVRA_DNS_CUSTOM_RECORD;
        // An empty primary marks the record as unused, whatever the secondary holds.
        if (rec[1] == 0) {
            DNS_TRACE(TL_LOG, "ovra_socket_get_custom_DNS NO DNS cid%d", cid);
        } else {
            entry->type = rec[0];
            // The copies below bring no terminator with them, so the fields are zeroed first.
            memset(entry->primary, 0, sizeof entry->primary);
            memset(entry->secondary, 0, sizeof entry->secondary);
            memcpy(entry->primary, rec + 1, strnlen(reinterpret_cast<const char *>(rec + 1), 128));
            memcpy(entry->secondary, rec + 130, strnlen(reinterpret_cast<const char *>(rec + 130), 128));
            DNS_TRACE(TL_LOG, "ovra_socket_get pDNS %s", entry->primary);
            DNS_TRACE(TL_LOG, "ovra_socket_get sDNS %s", entry->secondary);
            rc = 1;
        }
    }
    ovra_os_free(file);
    return rc;
}

int ovra_socket_cust_DNS_delete_file(void) {
    OVRA_FS_STAT st;
    // A file that is not there counts as deleted, so repeating the call still returns 1. Later
    // lookups then use the servers of the context.
    if (ovra_fs_stat(OVRA_DNS_CUSTOM_FILE, &st) != 0) {
        DNS_TRACE(TL_LOG, "[%s] ID %d file does NOT exist", __func__, 0);
        return 1;
    }
    if (ovra_fs_unlink(OVRA_DNS_CUSTOM_FILE) != 0) {
        DNS_TRACE(TL_ERROR, "[%s] delete failed, file: %.*s", __func__, int(strlen(OVRA_DNS_CUSTOM_FILE)),
                  OVRA_DNS_CUSTOM_FILE);
        return 0;
    }
    return 1;
}

}  // extern "C"
