// The five features' sections: their items as data lines and back, and the
// merge of one change into a feature's list.

#include <stdio.h>

#include <algorithm>
#include <iterator>

#include "lwm2m/agent/persist/persist_codec.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

using Line = zavel_conn_persistency_line;
using Bytes = zavel_conn_persistency_bytes;

// Turns a feature's list in the state into data lines and back, and folds a single change into
// that list. Decoding goes from the text reader through decode_one, which checks the line's shape,
// to the feature's decoder, which fills a one-item update and mostly passes it through the same
// merge that live updates use, so a loaded line and a live change follow the same replacement
// rules. Encoding walks the list once per section and emits lines. Both directions depend on the
// section tables for field counts, and each encoder must write its fields in exactly the order its
// decoder reads them.
constexpr zavel_conn_persistency_section kSrv[] = {{0, 1, 7, "REGISTRATION_STATUS"}, {1, 1, 13, "DTLS_INFO"}};
// The counts are a contract with the encoders and decoders, and a byte string takes two values,
// its length and its hex. NOTIFY_DEETS has 4 keys (server and three path levels) and 8 values:
// token 2, hash 2, then time, sequence, last_mid and recorded. Adding a field means changing the
// count, the encoder and the decoder together; otherwise check_line refuses the lines. The index
// must equal the row's position, since check_line subscripts the table with it.
constexpr zavel_conn_persistency_section kObs[] = {{0, 4, 8, "NOTIFY_DEETS"},
                                                   {1, 5, 2, "NOTIFY_RESINST_DEETS"}};
constexpr zavel_conn_persistency_section kAttr[] = {{0, 5, 10, "ATTRIBUTE_DEETS"}};
constexpr zavel_conn_persistency_section kCapture[] = {{0, 6, 5, "CAPTURE_DEETS"}};
constexpr zavel_conn_persistency_section kCoap[] = {{0, 1, 2, "COAP_DEETS"}};

// Subscripted by the feature number, so the order must follow the feature enum.
constexpr const char *kPrefixes[] = {"ConnPersistence: SRV - ", "ConnPersistence: OBS - ",
                                     "ConnPersistence: ATTR - ", "ConnPersistence: OBSQUEUE - ",
                                     "ConnPersistence: COAP - "};

// Upper bounds in bytes, not hex digits, applied when a line is read. For the DTLS secrets they
// apply to the opened plain text, not to the longer sealed form.
constexpr size_t kTokenMax = 128, kHashMax = 64, kResInstMax = 5120, kRandomMax = 32, kMasterMax = 48;
// The merges take tokens up to this length, one byte less than the reader accepts: a 128-byte
// token decodes, but the merge then treats it like an empty one.
constexpr size_t kTokenWriteMax = 127;
// Stored in place of a token when a registration has none usable, so the item's token is not left
// empty. Its 8 characters are copied without the terminating zero.
const char kInvalidToken[] = "/InVaLiD";

// An unknown feature gives an empty span, which the text functions turn into -2 before anything
// subscripts kPrefixes or a table with the number.
std::span<const zavel_conn_persistency_section> table_of(int feature) {
    switch (feature) {
        case ZAVEL_CONN_PERSIST_SRV:
            return kSrv;
        case ZAVEL_CONN_PERSIST_OBS:
            return kObs;
        case ZAVEL_CONN_PERSIST_ATTR:
            return kAttr;
        case ZAVEL_CONN_PERSIST_OBSQUEUE:
            return kCapture;
        case ZAVEL_CONN_PERSIST_COAP:
            return kCoap;
        default:
            return {};
    }
}

// A path needs a first level other than 0 and may not have a gap: once a level is absent, the
// deeper ones must be absent too. {3, 0, 65535, 65535} passes; {3, 65535, 0, 65535} fails at k =
// 2, because level 1 is absent and level 2 is not.
bool path_valid(const uint16_t path[4]) {
    if (path[0] == 0 || path[0] == ZAVEL_CONN_PERSIST_ABSENT) return false;
    for (int k = 1; k < 4; k++)
        if (path[k - 1] == ZAVEL_CONN_PERSIST_ABSENT && path[k] != ZAVEL_CONN_PERSIST_ABSENT) return false;
    return true;
}

// Compares all four levels, absent ones included, so {3, 0, absent, absent} and {3, 0, 1, absent}
// are different keys.
bool same_path(const uint16_t a[4], const uint16_t b[4]) {
    return std::equal(a, a + 4, b);
}

// Reads the fields of a line in order; any field that does not convert
// marks the line rejected.
struct FieldReader {
    // Held by reference: the line must outlive the reader.
    const std::vector<std::string> &fields;
    size_t next = 0;
    // Sticky. After one failure the later reads return 0 and consume nothing, so a decoder can
    // read a whole line and test this once at the end.
    bool ok = true;

    // The bound is what makes the callers' narrowing casts lossless: u(65535) refuses "65536"
    // rather than letting it wrap to server 0.
    uint64_t u(uint64_t max) {
        uint64_t v = 0;
        if (!ok || next >= fields.size() || !zavel_conn_persistency_read_u64(fields[next++], v) || v > max)
            ok = false;
        return ok ? v : 0;
    }
    int64_t i(int64_t min, int64_t max) {
        int64_t v = 0;
        if (!ok || next >= fields.size() || !zavel_conn_persistency_read_i64(fields[next++], v) || v < min ||
            v > max)
            ok = false;
        return ok ? v : 0;
    }
    double d() {
        double v = 0;
        if (!ok || next >= fields.size() || !zavel_conn_persistency_read_double(fields[next++], v))
            ok = false;
        return ok ? v : 0;
    }
    // A length field and its hex field; false (out empty) when they do not
    // agree or the length passes max. The line stays acceptable.
    bool bytes(size_t max, Bytes &out) {
        out.clear();
        // Both fields must be there before either is consumed.
        if (!ok || next + 1 >= fields.size()) {
            ok = false;
            return false;
        }
        uint64_t len = 0;
        const std::string &len_text = fields[next++];
        const std::string &hex = fields[next++];
        // A length that is not a number rejects the whole line, whereas a bad hex field only makes
        // this call return false with ok still set. The pair "3", "A1B2C3" gives three bytes; "2",
        // "A1B2C3" returns false but the line goes on, with the cursor already past both fields.
        if (!zavel_conn_persistency_read_u64(len_text, len)) {
            ok = false;
            return false;
        }
        if (len == 0) return hex == "0";
        return len <= max && zavel_conn_persistency_unhex(hex, size_t(len), out);
    }
};

// For unsigned values only. A signed field such as ip_mask, whose default is -1, goes through
// std::to_string directly, since here it would be written as 18446744073709551615 and fail its
// range check on reading.
std::string num(uint64_t v) {
    return std::to_string(v);
}

// Six decimals are kept, so 0.1234567 is written as 0.123457 and is read back as that rounded
// value.
std::string real(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// An empty byte string still needs a non-empty hex field: "0" stands in.
void put_bytes(Line &line, const Bytes &bytes) {
    // The length counts bytes, not digits: {0xA1, 0x0F} becomes "2" and "A10F".
    line.values.push_back(num(bytes.size()));
    line.values.push_back(bytes.empty() ? std::string("0")
                                        : zavel_conn_persistency_hex(bytes.data(), bytes.size()));
}

// Absent levels are written as 65535 rather than left out, which keeps the key count fixed for the
// section whatever the depth of the path.
void put_path(Line &line, uint16_t ssid, const uint16_t *path, int levels) {
    line.keys.push_back(num(ssid));
    for (int k = 0; k < levels; k++) line.keys.push_back(num(path[k]));
}

// Leaves the cursor on the key after the path, where the callers go on to read an instance id or a
// sequence number. Server 0 is refused here, but the path's shape is not checked; that is left to
// path_valid in the callers or the merge.
bool read_key(FieldReader &keys, uint16_t &ssid, uint16_t *path, int levels) {
    ssid = uint16_t(keys.u(65535));
    for (int k = 0; k < levels; k++) path[k] = uint16_t(keys.u(65535));
    return keys.ok && ssid != 0;
}

// Replaces the item the predicate finds, appends a new one, or (remove)
// drops it; a missing item to remove is no failure.
template <typename Item, typename Match>
int upsert(std::vector<Item> &items, const Item &item, int remove, Match match) {
    // The match must identify an item uniquely, since only the first hit is replaced or erased.
    // The whole item is overwritten, so nothing of the old one survives.
    auto it = std::find_if(items.begin(), items.end(), match);
    if (remove) {
        if (it != items.end()) items.erase(it);
    } else if (it == items.end()) {
        items.push_back(item);
    } else {
        *it = item;
    }
    return 0;
}

// ---- SRV ----

// A sealed secret as its line fields; empty when it cannot be sealed.
void put_secret(Line &line, const Bytes &plain) {
    Bytes sealed;
    // On failure the line is still written, with "0", "0" for this secret, so the field count
    // stays right and the plain bytes never reach the line.
    if (zavel_conn_persistency_seal_secret(plain, sealed) != 0) sealed.clear();
    put_bytes(line, sealed);
}

bool get_secret(FieldReader &f, size_t max, Bytes &out, const char *name) {
    Bytes sealed;
    // The limit here is for the sealed bytes; max is applied below, once the secret has been
    // opened.
    bool converted = f.bytes(ZAVEL_CONN_PERSIST_SEALED_MAX, sealed);
    out.clear();
    if (converted && (zavel_conn_persistency_open_secret(sealed, out) != 0 || out.size() > max))
        converted = false;
    // A secret that fails leaves out empty without rejecting the line, so the other DTLS fields
    // are still loaded. The warning is kept for that case; when f.ok is false the line itself is
    // refused and reported by the caller. Only the secret's name is logged.
    if (!converted) {
        out.clear();
        if (f.ok) ZAVEL_LOG(TL_WARNING, "%s %s hex conversion failed", kPrefixes[0], name);
    }
    return converted;
}

// One server can yield a line in each section, or in just one: the valid flags decide, and an item
// with neither flag set is not written at all. -101 tells the writer that the section has no
// lines, which is not a failure.
int encode_srv(const zavel_conn_persistency_state &s, int section, std::vector<Line> &lines) {
    for (const auto &item : s.srv) {
        Line line;
        line.keys.push_back(num(item.short_server_id));
        if (section == 0 && item.reg_valid) {
            line.values = {std::to_string(item.state)};
            put_bytes(line, item.token);
            line.values.insert(line.values.end(), {num(item.last_registration), num(item.second_registration),
                                                   num(item.last_activity), std::to_string(item.ip_mask)});
        } else if (section == 1 && item.dtls_valid) {
            line.values = {num(item.cipher_second), num(item.session_option)};
            put_secret(line, item.client_random);
            put_secret(line, item.server_random);
            put_secret(line, item.master_secret);
            // The order is client random, server random, master secret, session id, which differs
            // from the order of the struct's fields; decode_srv reads them in this same order.
            put_secret(line, item.session_id);
            line.values.insert(line.values.end(),
                               {num(item.cipher_first), num(item.creation_time), num(item.timeout)});
        } else {
            continue;
        }
        lines.push_back(std::move(line));
    }
    return lines.empty() ? -101 : 0;
}

// Only fills the update; decode_one merges it if this succeeds, so a rejected line changes nothing
// in the state. The present flag marks which half the line carried, which lets a server's two
// lines meet in one item whichever comes first.
int decode_srv(int section, const Line &line, zavel_conn_persistency_update &u) {
    FieldReader keys{line.keys}, f{line.values};
    u.srv.short_server_id = uint16_t(keys.u(65535));
    if (!keys.ok || u.srv.short_server_id == 0) return -1;
    if (section == 0) {
        u.reg_present = 1;
        u.srv.state = int32_t(f.i(INT32_MIN, INT32_MAX));
        // A token that does not convert is passed on empty and the line is kept; merge_srv then
        // decides between the token already held and the placeholder.
        if (!f.bytes(kTokenMax, u.srv.token) && f.ok)
            ZAVEL_LOG(TL_WARNING, "%s Token hex conversion failed", kPrefixes[0]);
        u.srv.last_registration = f.u(UINT64_MAX);
        u.srv.second_registration = f.u(UINT64_MAX);
        u.srv.last_activity = f.u(UINT64_MAX);
        u.srv.ip_mask = int16_t(f.i(INT16_MIN, INT16_MAX));
    } else {
        u.dtls_present = 1;
        u.srv.cipher_second = uint32_t(f.u(UINT32_MAX));
        u.srv.session_option = uint32_t(f.u(UINT32_MAX));
        get_secret(f, kRandomMax, u.srv.client_random, "randomClientKey");
        get_secret(f, kRandomMax, u.srv.server_random, "randomServerKey");
        get_secret(f, kMasterMax, u.srv.master_secret, "masterSecretKey");
        get_secret(f, kRandomMax, u.srv.session_id, "sessionID");
        u.srv.cipher_first = uint32_t(f.u(UINT32_MAX));
        u.srv.creation_time = uint32_t(f.u(UINT32_MAX));
        u.srv.timeout = uint32_t(f.u(UINT32_MAX));
    }
    return f.ok ? 0 : -1;
}

// Expects a non-zero server id, which both callers have checked. Removal drops the whole item,
// registration and DTLS parts together, whatever the present flags say.
int merge_srv(zavel_conn_persistency_state &s, const zavel_conn_persistency_update &u, int remove) {
    auto it = std::find_if(s.srv.begin(), s.srv.end(),
                           [&](const auto &i) { return i.short_server_id == u.srv.short_server_id; });
    if (remove) {
        if (it != s.srv.end()) s.srv.erase(it);
        return 0;
    }
    if (it == s.srv.end()) {
        s.srv.emplace_back();
        // Growing the vector invalidates the earlier iterator, so it is taken afresh.
        it = std::prev(s.srv.end());
        it->short_server_id = u.srv.short_server_id;
    }
    if (u.reg_present) {
        it->last_registration = u.srv.last_registration;
        it->second_registration = u.srv.second_registration;
        it->last_activity = u.srv.last_activity;
        it->state = u.srv.state;
        it->ip_mask = u.srv.ip_mask;
        // An unusable token never overwrites a good one. With a token already held, an empty or
        // 128-byte update leaves it as it is; the placeholder goes in only when there is none.
        if (!u.srv.token.empty() && u.srv.token.size() <= kTokenWriteMax) {
            it->token = u.srv.token;
        } else if (it->token.empty()) {
            it->token.assign(kInvalidToken, kInvalidToken + sizeof kInvalidToken - 1);
            ZAVEL_LOG(TL_WARNING, "%s Skip token updated for shsid %u. Invalid len %d", kPrefixes[0],
                      u.srv.short_server_id, int(u.srv.token.size()));
        }
        it->reg_valid = 1;
    }
    // The DTLS fields are replaced as a set, empty secrets included, unlike the token above.
    // Keeping an old secret where the new one is empty would mix the material of two sessions.
    if (u.dtls_present) {
        it->session_id = u.srv.session_id;
        it->client_random = u.srv.client_random;
        it->server_random = u.srv.server_random;
        it->master_secret = u.srv.master_secret;
        it->cipher_second = u.srv.cipher_second;
        it->session_option = u.srv.session_option;
        it->cipher_first = u.srv.cipher_first;
        it->creation_time = u.srv.creation_time;
        it->timeout = u.srv.timeout;
        it->dtls_valid = 1;
    }
    return 0;
}

// ---- OBS ----

int encode_obs(const zavel_conn_persistency_state &s, int section, std::vector<Line> &lines) {
    for (const auto &item : s.obs) {
        if (!path_valid(item.path)) continue;
        if (section == 0) {
            Line line;
            put_path(line, item.short_server_id, item.path, 3);
            put_bytes(line, item.token);
            put_bytes(line, item.hashed);
            line.values.insert(line.values.end(),
                               {num(item.time), num(item.sequence), num(item.last_mid), num(item.recorded)});
            lines.push_back(std::move(line));
            continue;
        }
        for (const auto &ri : item.instances) {
            Line line;
            put_path(line, item.short_server_id, item.path, 3);
            line.keys.push_back(num(ri.id));
            put_bytes(line, ri.value);
            lines.push_back(std::move(line));
        }
    }
    return lines.empty() ? -101 : 0;
}

// An observation is identified by server and the first three path levels; the fourth is ignored,
// and stays absent in an item created here. Without create a miss returns end(), which the caller
// must test. The iterator is good only until the list next grows or shrinks.
std::vector<zavel_conn_persistency_obs_item>::iterator find_obs(zavel_conn_persistency_state &s,
                                                                uint16_t ssid, const uint16_t path[4],
                                                                bool create) {
    auto it = std::find_if(s.obs.begin(), s.obs.end(), [&](const auto &i) {
        return i.short_server_id == ssid && std::equal(path, path + 3, i.path);
    });
    if (it != s.obs.end() || !create) return it;
    s.obs.emplace_back();
    s.obs.back().short_server_id = ssid;
    std::copy(path, path + 3, s.obs.back().path);
    return std::prev(s.obs.end());
}

// Keeps instance ids unique within an observation: a repeated id replaces the value in place.
void set_instance(zavel_conn_persistency_obs_item &item, const zavel_conn_persistency_resinst &ri) {
    auto at = std::find_if(item.instances.begin(), item.instances.end(),
                           [&](const auto &e) { return e.id == ri.id; });
    if (at == item.instances.end())
        item.instances.push_back(ri);
    else
        at->value = ri.value;
}

int decode_obs(int section, const Line &line, zavel_conn_persistency_state &s) {
    FieldReader keys{line.keys}, f{line.values};
    uint16_t ssid = 0, path[4] = {ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT,
                                  ZAVEL_CONN_PERSIST_ABSENT, ZAVEL_CONN_PERSIST_ABSENT};
    // The fourth level was preset to absent, so path_valid judges just the three levels that were
    // read.
    if (!read_key(keys, ssid, path, 3) || !path_valid(path)) return -1;
    if (section == 1) {
        zavel_conn_persistency_resinst ri;
        ri.id = uint16_t(keys.u(65535));
        // A value whose hex does not match its length is stored empty, and the instance itself is
        // kept.
        if (!f.bytes(kResInstMax, ri.value) && f.ok)
            ZAVEL_LOG(TL_WARNING, "%s hashvalue hex conversion failed", kPrefixes[1]);
        if (!keys.ok || !f.ok) return -1;
        // Creating on demand lets an instance line come before its observation's own line: the
        // later line finds this item and fills in the rest. With create set the result is never
        // end(), so it can be dereferenced.
        set_instance(*find_obs(s, ssid, path, true), ri);
        return 0;
    }
    zavel_conn_persistency_update u;
    u.obs.short_server_id = ssid;
    std::copy(path, path + 4, u.obs.path);
    if (!f.bytes(kTokenMax, u.obs.token) && f.ok)
        ZAVEL_LOG(TL_WARNING, "%s Token hex conversion failed", kPrefixes[1]);
    if (!f.bytes(kHashMax, u.obs.hashed) && f.ok)
        ZAVEL_LOG(TL_WARNING, "%s LastHashedValue hex conversion failed", kPrefixes[1]);
    u.obs.time = f.u(UINT64_MAX);
    u.obs.sequence = uint32_t(f.u(UINT32_MAX));
    u.obs.last_mid = uint32_t(f.u(UINT32_MAX));
    u.obs.recorded = uint32_t(f.u(UINT32_MAX));
    if (!f.ok) return -1;
    // The update carries no instances, and merge_obs leaves the stored ones alone, so those
    // already loaded from the other section are kept.
    return zavel_conn_persistency_merge(ZAVEL_CONN_PERSIST_OBS, s, u, 0);
}

int merge_obs(zavel_conn_persistency_state &s, const zavel_conn_persistency_obs_item &o, int remove) {
    if (o.short_server_id == 0) return -2;
    // Must come before the path check, which would refuse an absent first level. The same path
    // without remove falls through and gives -2.
    if (o.path[0] == ZAVEL_CONN_PERSIST_ABSENT && remove) {
        std::erase_if(s.obs, [&](const auto &i) { return i.short_server_id == o.short_server_id; });
        return 0;
    }
    if (!path_valid(o.path)) return -2;
    // Creates only when adding, so removing an unknown observation does not leave a blank one
    // behind.
    auto it = find_obs(s, o.short_server_id, o.path, !remove);
    if (remove) {
        if (it != s.obs.end()) s.obs.erase(it);
        return 0;
    }
    it->time = o.time;
    it->sequence = o.sequence;
    it->last_mid = o.last_mid;
    it->recorded = o.recorded;
    // As in merge_srv, an unusable token keeps the stored one, but no placeholder is put in: a new
    // observation then has an empty token.
    if (!o.token.empty() && o.token.size() <= kTokenWriteMax)
        it->token = o.token;
    else
        ZAVEL_LOG(TL_WARNING, "%s Token info not properly updated", kPrefixes[1]);
    it->hashed = o.hashed;
    // Instances are added or replaced, never dropped: with ids 0 and 1 stored, an update carrying
    // 1 and 2 leaves 0, 1 and 2. Removing the observation is what clears them.
    for (const auto &ri : o.instances) set_instance(*it, ri);
    return 0;
}

// ---- ATTR ----

int encode_attr(const zavel_conn_persistency_state &s, int, std::vector<Line> &lines) {
    for (const auto &a : s.attr) {
        if (!path_valid(a.path)) continue;
        Line line;
        put_path(line, a.short_server_id, a.path, 4);
        line.values = {num(a.pmin),   num(a.set[0]), num(a.pmax),   num(a.set[1]), real(a.gt),
                       num(a.set[2]), real(a.lt),    num(a.set[3]), real(a.st),    num(a.set[4])};
        lines.push_back(std::move(line));
    }
    return lines.empty() ? -101 : 0;
}

int decode_attr(const Line &line, zavel_conn_persistency_state &s) {
    FieldReader keys{line.keys}, f{line.values};
    zavel_conn_persistency_update u;
    auto &a = u.attr;
    // The path's shape is not tested here; merge_attr returns -2 for a bad one, which fails the
    // line just as well.
    if (!read_key(keys, a.short_server_id, a.path, 4)) return -1;
    a.pmin = uint32_t(f.u(UINT32_MAX));
    // A flag may be only 0 or 1; a 2 rejects the whole line.
    a.set[0] = uint8_t(f.u(1));
    a.pmax = uint32_t(f.u(UINT32_MAX));
    a.set[1] = uint8_t(f.u(1));
    a.gt = f.d();
    a.set[2] = uint8_t(f.u(1));
    a.lt = f.d();
    a.set[3] = uint8_t(f.u(1));
    a.st = f.d();
    a.set[4] = uint8_t(f.u(1));
    if (!f.ok) return -1;
    return zavel_conn_persistency_merge(ZAVEL_CONN_PERSIST_ATTR, s, u, 0);
}

// The stored item is replaced whole. An update that sets only pmin therefore clears the other four
// attributes, so the caller must pass the full set it wants kept.
int merge_attr(zavel_conn_persistency_state &s, const zavel_conn_persistency_attr_item &a, int remove) {
    if (a.short_server_id == 0 || !path_valid(a.path)) return -2;
    return upsert(s.attr, a, remove, [&](const auto &i) {
        return i.short_server_id == a.short_server_id && same_path(i.path, a.path);
    });
}

// ---- OBSQUEUE ----

int encode_capture(const zavel_conn_persistency_state &s, int, std::vector<Line> &lines) {
    for (const auto &item : s.capture) {
        if (!path_valid(item.path)) continue;
        // The server and path are repeated on each entry's line, with the sequence number as the
        // last key. A key without entries produces no line and so does not survive a save and
        // load.
        for (const auto &e : item.entries) {
            Line line;
            put_path(line, item.short_server_id, item.path, 4);
            line.keys.push_back(num(e.sequence));
            put_bytes(line, e.payload);
            line.values.insert(line.values.end(), {std::to_string(e.content_type), num(e.time), num(e.mid)});
            lines.push_back(std::move(line));
        }
    }
    return lines.empty() ? -101 : 0;
}

int decode_capture(const Line &line, zavel_conn_persistency_state &s) {
    FieldReader keys{line.keys}, f{line.values};
    zavel_conn_persistency_update u;
    auto &c = u.capture;
    // One line is one notification, so the update holds exactly one entry; merge_capture gathers
    // entries with the same server and path under one item.
    c.entries.emplace_back();
    auto &e = c.entries.back();
    if (!read_key(keys, c.short_server_id, c.path, 4) || !path_valid(c.path)) return -1;
    e.sequence = uint32_t(keys.u(UINT32_MAX));
    // A notification without its payload is worth nothing: the line goes.
    if (!f.bytes(kResInstMax, e.payload)) {
        ZAVEL_LOG(TL_WARNING, "%s Payload hex conversion failed. Size %d", kPrefixes[3],
                  int(e.payload.size()));
        return -1;
    }
    e.content_type = int32_t(f.i(INT32_MIN, INT32_MAX));
    e.time = f.u(UINT64_MAX);
    e.mid = uint32_t(f.u(UINT32_MAX));
    // The sequence number was read from keys, the rest from values, so both readers have to be
    // tested.
    if (!keys.ok || !f.ok) return -1;
    return zavel_conn_persistency_merge(ZAVEL_CONN_PERSIST_OBSQUEUE, s, u, 0);
}

// Works on two levels: the item for a server and path, then the entry with the sequence number
// inside it. Only the first entry of the update is looked at, so queueing several notifications
// takes several updates.
int merge_capture(zavel_conn_persistency_state &s, const zavel_conn_persistency_capture_item &c, int remove) {
    if (c.short_server_id == 0) return -2;
    if (!path_valid(c.path)) {
        // A removal without a path clears every queued notification of the server.
        if (!remove) return -2;
        std::erase_if(s.capture, [&](const auto &i) { return i.short_server_id == c.short_server_id; });
        return 0;
    }
    auto it = std::find_if(s.capture.begin(), s.capture.end(), [&](const auto &i) {
        return i.short_server_id == c.short_server_id && same_path(i.path, c.path);
    });
    if (it == s.capture.end()) {
        if (remove) return 0;
        s.capture.push_back({c.short_server_id, {c.path[0], c.path[1], c.path[2], c.path[3]}, {}});
        it = std::prev(s.capture.end());
    }
    // Without an entry a removal drops the key and its whole queue; an addition changes no
    // entries.
    if (c.entries.empty()) {
        if (remove) s.capture.erase(it);
        return 0;
    }
    const auto &e = c.entries.front();
    auto at = std::find_if(it->entries.begin(), it->entries.end(),
                           [&](const auto &x) { return x.sequence == e.sequence; });
    if (remove) {
        if (at != it->entries.end()) it->entries.erase(at);
        // The key goes with its last entry: removing 7 from {7, 8} leaves {8}, and removing 8 then
        // erases the item. Nothing may use the iterator after that.
        if (it->entries.empty()) s.capture.erase(it);
    } else if (at == it->entries.end()) {
        // New entries go to the end, so the queue keeps its order of arrival through a save and
        // load; a repeated sequence number is replaced where it stands.
        it->entries.push_back(e);
    } else {
        *at = e;
    }
    return 0;
}

// ---- COAP ----

int encode_coap(const zavel_conn_persistency_state &s, int, std::vector<Line> &lines) {
    for (const auto &c : s.coap)
        lines.push_back({{std::to_string(c.bearer)}, {num(c.ack_timeout), num(c.retransmissions)}});
    return lines.empty() ? -101 : 0;
}

int decode_coap(const Line &line, zavel_conn_persistency_state &s) {
    FieldReader keys{line.keys}, f{line.values};
    zavel_conn_persistency_update u;
    u.coap.bearer = int32_t(keys.i(INT32_MIN, INT32_MAX));
    // The bound of 255 matches the one-byte fields, so a larger number fails the line instead of
    // being cut down.
    u.coap.ack_timeout = uint8_t(f.u(255));
    u.coap.retransmissions = uint8_t(f.u(255));
    if (!keys.ok || !f.ok) return -1;
    return zavel_conn_persistency_merge(ZAVEL_CONN_PERSIST_COAP, s, u, 0);
}

// There is one item per bearer, and any bearer value is accepted, so unlike the other merges this
// one has no -2 case.
int merge_coap(zavel_conn_persistency_state &s, const zavel_conn_persistency_coap_item &c, int remove) {
    return upsert(s.coap, c, remove, [&](const auto &i) { return i.bearer == c.bearer; });
}

// Shape and emptiness checks common to every section.
int check_line(int feature, int section, const Line &line) {
    const auto &row = table_of(feature)[size_t(section)];
    // FieldReader notices a missing field but not a surplus one, so the exact counts are enforced
    // here. A CoAP line must have 1 key and 2 values; one with 3 values is refused though the
    // first two would decode.
    if (line.keys.size() != row.keys || line.values.size() != row.values) {
        ZAVEL_LOG(TL_ERROR, "%s mismatch - expected pair %d-%d, got pair %d-%d", kPrefixes[feature], row.keys,
                  row.values, int(line.keys.size()), int(line.values.size()));
        return -1;
    }
    auto empty = [](const std::string &x) { return x.empty(); };
    if (std::any_of(line.keys.begin(), line.keys.end(), empty) ||
        std::any_of(line.values.begin(), line.values.end(), empty)) {
        ZAVEL_LOG(TL_ERROR, "%s invalid value detected", kPrefixes[feature]);
        return -1;
    }
    return 0;
}

// The default branch takes whatever is left as CoAP, which relies on decode_text having refused
// unknown feature numbers.
int decode_one(int feature, int section, const Line &line, zavel_conn_persistency_state &s) {
    if (check_line(feature, section, line) != 0) return -1;
    switch (feature) {
        case ZAVEL_CONN_PERSIST_SRV: {
            // A fresh update for each line, so a present flag or secret from one line cannot carry
            // over into the next.
            zavel_conn_persistency_update u;
            if (decode_srv(section, line, u) != 0) return -1;
            return merge_srv(s, u, 0);
        }
        case ZAVEL_CONN_PERSIST_OBS:
            return decode_obs(section, line, s);
        case ZAVEL_CONN_PERSIST_ATTR:
            return decode_attr(line, s);
        case ZAVEL_CONN_PERSIST_OBSQUEUE:
            return decode_capture(line, s);
        default:
            return decode_coap(line, s);
    }
}

}  // namespace

// Merges into the list as it stands and does not empty it first; a caller wanting just the file's
// content passes an empty list. Among lines with the same key the later one wins. A positive
// result is a count of failed lines, while -2 means an unknown feature.
int zavel_conn_persistency_decode_text(int feature, const std::string &text,
                                       zavel_conn_persistency_state &state) {
    auto table = table_of(feature);
    if (table.empty()) return -2;
    return zavel_conn_persistency_read_text(text, table, [&](int section, const Line &line) {
        int rc = decode_one(feature, section, line, state);
        if (rc != 0) ZAVEL_LOG(TL_ERROR, "%s decode failed. RES %d", kPrefixes[feature], rc);
        return rc;
    });
}

int zavel_conn_persistency_encode_text(int feature, const zavel_conn_persistency_state &state,
                                       std::string &out, int *lost) {
    auto table = table_of(feature);
    if (table.empty()) return -2;
    return zavel_conn_persistency_write_text(
        table,
        [&](int section, std::vector<Line> &lines) {
            // The lambda returns the encoder's 0 or -101 unchanged, as the writer's contract
            // expects.
            switch (feature) {
                case ZAVEL_CONN_PERSIST_SRV:
                    return encode_srv(state, section, lines);
                case ZAVEL_CONN_PERSIST_OBS:
                    return encode_obs(state, section, lines);
                case ZAVEL_CONN_PERSIST_ATTR:
                    return encode_attr(state, section, lines);
                case ZAVEL_CONN_PERSIST_OBSQUEUE:
                    return encode_capture(state, section, lines);
                default:
                    return encode_coap(state, section, lines);
            }
        },
        out, lost);
}

// Shared by live updates and by the decoders defined above the merge functions. The server id is
// tested here for SRV because merge_srv does not do it; the other features check their own keys.
int zavel_conn_persistency_merge(int feature, zavel_conn_persistency_state &state,
                                 const zavel_conn_persistency_update &update, int remove) {
    switch (feature) {
        case ZAVEL_CONN_PERSIST_SRV:
            return update.srv.short_server_id == 0 ? -2 : merge_srv(state, update, remove);
        case ZAVEL_CONN_PERSIST_OBS:
            return merge_obs(state, update.obs, remove);
        case ZAVEL_CONN_PERSIST_ATTR:
            return merge_attr(state, update.attr, remove);
        case ZAVEL_CONN_PERSIST_OBSQUEUE:
            return merge_capture(state, update.capture, remove);
        case ZAVEL_CONN_PERSIST_COAP:
            return merge_coap(state, update.coap, remove);
        default:
            return -2;
    }
}
