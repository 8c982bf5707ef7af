// #HTTPCFG, #HTTPQRY, #HTTPSND, #HTTPRCV, #HTTPRCVOTA and "#HTTPRING".
#include "clients/commands/athttp.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <string_view>

#include "at/engine/at_kit.h"
#include "platform/http/http_wire.h"
#include "clients/http/iphttp_tls.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define ATHTTP_LOG(lvl, ...) ovra_trace_emit("athttp", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

void _cfg(at_cmd &c);
void _qry(at_cmd &c);
void _snd(at_cmd &c);
void _rcv(at_cmd &c);
void _rcvota(at_cmd &c);
void _data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);

constexpr at_kit_row _commands[] = {
    {"#HTTPCFG", 0, _cfg},        {"#HTTPQRY", 0, _qry, _data},       {"#HTTPRCV", 0, _rcv, _data},
    {"#HTTPSND", 0, _snd, _data}, {"#HTTPRCVOTA", 0, _rcvota, _data},
};

enum class Waiting : uint8_t { none, qry, snd, rcv, rcvota };

// AT modes of the sync record.
enum : uint32_t { MODE_IDLE = 0, MODE_WAITING = 1, MODE_BODY = 2, MODE_COMPLETE = 3 };

struct Sync {
    bool exists = false;
    uint16_t instance = 0;
    bool deinit_allowed = false;
    uint32_t mode = MODE_IDLE;
    int16_t profile = -1;
    Waiting waiting = Waiting::none;
};

OVRA_ATP_HANDLE _handle = nullptr;
std::mutex _mtx;  // profiles and the sync record
IphttpProfile _profiles[IPHTTP_PROFILES];
Sync _sync;
uint8_t _default_cid = 1;

// The final result of a request, given by the engine after its command
// returned.
void _release(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t response, uint16_t code = OVRA_ATP_NO_ERROR_CODE) {
    ovra_atp_release(h, inst, response, code, nullptr);
}

// ---- parameters ----

std::string_view _unquote(const char *t) {
    std::string_view v(t ? t : "");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// A number parameter, quotes allowed; false with the fault (non-digits 3,
// range 36).
bool _number(const char *text, uint32_t lo, uint32_t hi, uint32_t &out, cme_code &fault) {
    std::string_view v = _unquote(text);
    int64_t n = 0;
    if (v.size() > 10 || at_kit_parse_number(v, 0, INT64_MAX, &n)) {
        fault = cme_code::not_allowed;
        return false;
    }
    if (n < lo || n > hi) {
        fault = cme_code::out_of_range;
        return false;
    }
    out = uint32_t(n);
    return true;
}

// An odd number of double quotes leaves the last text open: the splitter then
// took the commas after it as text.
bool _quotes_closed(const at_cmd &c) {
    const AtpInputParams *p = c.params();
    size_t n = 0;
    for (uint16_t i = 0; i < p->param_length; i++) n += p->param_text[i] == '"';
    return n % 2 == 0;
}

// A parameter that is missing, empty or "" keeps the stored value.
bool _present(const at_cmd &c, int i) {
    return !_unquote(c.item(i)).empty();
}

char *_dup(std::string_view v) {
    char *t = static_cast<char *>(ovra_os_malloc(v.size() + 1));
    if (!t) return nullptr;
    if (!v.empty()) memcpy(t, v.data(), v.size());
    t[v.size()] = '\0';
    return t;
}

bool _cid_active(uint8_t cid) {
    uint8_t *status = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, cid, &status) != 1 || !status) return false;
    if (*status != 1) {
        ATHTTP_LOG(TL_ERROR, "[%s] ERROR PDP %d DOWN", __func__, cid);
        return false;
    }
    return true;
}

// ---- engine hooks (run on "HTTPTask") ----

int _hook_profile(int16_t id, IphttpProfile *out) {
    if (id < 0 || id >= IPHTTP_PROFILES || !out) return 0;
    std::lock_guard lk(_mtx);
    *out = _profiles[id];
    return 1;
}

void _hook_ring(const IphttpResponse *r) {
    char text[200];
    snprintf(text, sizeof text, "#HTTPRING: %d,%d,\"%s\",%u", r->profile, r->status, r->content_type,
             r->content_length);
    {
        std::lock_guard lk(_mtx);
        if (_sync.exists) _sync.deinit_allowed = true;
    }
    ovra_atp_unsolicited_instance(_handle, uint16_t(r->instance), text, 0);
}

void _hook_result(uint32_t code, int16_t profile) {
    Sync s;
    {
        std::lock_guard lk(_mtx);
        s = _sync;
        if (!s.exists || s.waiting == Waiting::none || (s.mode != MODE_WAITING && s.mode != MODE_BODY)) {
            // The session ended between commands (context lost, say): a new
            // request may replace it even if no response was announced.
            if (_sync.exists) _sync.deinit_allowed = true;
            ATHTTP_LOG(TL_LOG, "[%s] result %u of profile %d with no command waiting", __func__, code,
                       profile);
            return;
        }
    }
    enum class End { keep, idle, drop } end = End::drop;
    uint8_t response = OVRA_ATP_CME_ERROR;
    cme_code cme = cme_code::connection_failed;
    bool data_mode = false;
    const char *prompt = nullptr;
    switch (s.waiting) {
        case Waiting::qry:
            if (code == IPHTTP_RES_STEP_DONE) {
                response = OVRA_ATP_OK;
                end = End::idle;
            } else if (code == IPHTTP_RES_NOT_RESOLVED) {
                cme = cme_code::dns_failure;
            }
            break;
        case Waiting::snd:
            if (code == IPHTTP_RES_STEP_DONE) {
                response = OVRA_ATP_OK;
                end = End::idle;
            } else if (code == IPHTTP_RES_READY_FOR_BODY) {
                data_mode = true;
                prompt = "\r\n>>>";
            } else if (code == IPHTTP_RES_ABORTED) {
                response = OVRA_ATP_OK;
            } else if (code == IPHTTP_RES_NOT_RESOLVED) {
                cme = cme_code::dns_failure;
            }
            break;
        case Waiting::rcv:
        case Waiting::rcvota:
            if (code == IPHTTP_RES_STEP_DONE) {
                response = OVRA_ATP_OK;
                end = End::idle;
            } else if (code == IPHTTP_RES_READY_TO_DELIVER) {
                data_mode = true;
                if (s.waiting == Waiting::rcv) prompt = "\r\n<<<";
            } else if (code == IPHTTP_RES_WRONG_PROFILE) {
                cme = cme_code::not_allowed;
                end = End::idle;
            } else if (code == IPHTTP_RES_BODY_COMPLETE || code == IPHTTP_RES_ABORTED) {
                response = OVRA_ATP_OK;
            }
            break;
        default:
            return;
    }
    if (data_mode) {
        {
            std::lock_guard lk(_mtx);
            _sync.mode = MODE_BODY;
        }
        ovra_atp_change_input_mode(_handle, s.instance, OVRA_ATP_MODE_ONLINE);
        // Written raw, so it reaches the port before the body does.
        if (prompt) ovra_atp_tx(_handle, s.instance, prompt, int(strlen(prompt)));
        return;
    }
    {
        std::lock_guard lk(_mtx);
        if (end == End::drop)
            _sync = Sync{};
        else {
            _sync.mode = MODE_IDLE;
            _sync.waiting = Waiting::none;
        }
    }
    _release(_handle, s.instance, response,
             response == OVRA_ATP_CME_ERROR ? cme_value(cme) : OVRA_ATP_NO_ERROR_CODE);
}

// Port events while a command waits or moves data.
void _data(OVRA_ATP_HANDLE, uint16_t inst, uint8_t kind, uint16_t, void *value) {
    int16_t profile;
    Waiting w;
    {
        std::lock_guard lk(_mtx);
        if (!_sync.exists || _sync.instance != inst) {
            if (value) ovra_os_free(value);
            return;
        }
        profile = _sync.profile;
        w = _sync.waiting;
    }
    if (value) ovra_os_free(value);
    switch (kind) {
        case OVRA_ATP_DATA_RX:
            if (w == Waiting::snd) iphttp_post_socket_event(profile);
            break;
        case OVRA_ATP_DATA_TX_DONE:
            if (w == Waiting::rcv || w == Waiting::rcvota) iphttp_post_socket_event(profile);
            break;
        case OVRA_ATP_DATA_ESCAPE:
        case OVRA_ATP_DATA_CLOSED:
            iphttp_post_abort(profile);
            break;
        default:
            break;
    }
}

// ---- requests ----

// A new sync record for a request on `inst`; false when one may not be made.
bool _init_sync(uint16_t inst, int16_t profile, Waiting w) {
    std::lock_guard lk(_mtx);
    if (_sync.exists && !_sync.deinit_allowed) {
        ATHTTP_LOG(TL_ERROR, "[%s] ERROR deinit not allowed", __func__);
        return false;
    }
    _sync = Sync{};
    _sync.exists = true;
    _sync.instance = inst;
    _sync.profile = profile;
    _sync.mode = MODE_WAITING;
    _sync.waiting = w;
    return true;
}

void _post_and_wait(at_cmd &c, IphttpRequest *q, bool keep_sync_on_failure) {
    ovra_atp_change_input_mode(c.handle(), c.instance(), OVRA_ATP_MODE_ASYNC);
    if (iphttp_post_request(q) != 1) {
        {
            std::lock_guard lk(_mtx);
            if (keep_sync_on_failure) {
                _sync.mode = MODE_IDLE;
                _sync.waiting = Waiting::none;
            } else {
                _sync = Sync{};
            }
        }
        c.cme(cme_code::memory_failure, "request not posted");
    }
}

IphttpRequest *_request(int16_t profile, uint16_t inst, int32_t kind) {
    auto *q = static_cast<IphttpRequest *>(ovra_os_calloc(sizeof(IphttpRequest)));
    if (!q) return nullptr;
    q->profile = profile;
    q->instance = int16_t(inst);
    q->kind = kind;
    q->content_type = -1;
    return q;
}

void _qry(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    const AtpInputParams *p = c.params();
    if (p->type == OVRA_ATP_TEST) {
        c.info("%s: (%d-%d),(%d-%d),%d,%d", p->command_name, 0, 2, 0, 2, 200, 100);
        return c.ok();
    }
    if (p->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 3 || c.count() > 4) return c.cme(cme_code::not_supported);
    if (!_quotes_closed(c)) return c.cme(cme_code::not_allowed);
    uint32_t prof = 0, cmd = 0;
    cme_code e{};
    if (!_number(c.item(0), 0, 2, prof, e)) return c.cme(e);
    if (!_number(c.item(1), 0, 2, cmd, e)) return c.cme(e);
    std::string_view resource = _unquote(c.item(2));
    std::string_view extra = c.count() > 3 ? _unquote(c.item(3)) : std::string_view();
    if (resource.empty() || resource.size() > 200 || extra.size() > 100 ||
        http_wire::has_line_break(resource) || http_wire::has_line_break(extra))
        return c.cme(cme_code::not_allowed);
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        cid = _profiles[prof].cid;
    }
    if (!_cid_active(cid)) return c.cme(cme_code::context_not_opened);
    if (!_init_sync(c.instance(), int16_t(prof), Waiting::qry))
        return c.cme(cme_code::not_allowed, "request running");
    IphttpRequest *q = _request(int16_t(prof), c.instance(), int32_t(cmd));
    if (q) {
        q->resource = _dup(resource);
        q->extra_headers = _dup(extra);
        if (!q->resource || !q->extra_headers) {
            iphttp_request_free(q);
            q = nullptr;
        }
    }
    if (!q) {
        std::lock_guard lk(_mtx);
        _sync = Sync{};
        return c.cme(cme_code::memory_failure);
    }
    _post_and_wait(c, q, false);
}

void _snd(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    const AtpInputParams *p = c.params();
    if (p->type == OVRA_ATP_TEST) {
        c.info("%s: (%d-%d),(%d,%d),%d,(%u-%u),%d,%d", p->command_name, 0, 2, 0, 1, 200, 0u, 4294967295u, 102,
               100);
        return c.ok();
    }
    if (p->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 4 || c.count() > 6) return c.cme(cme_code::not_supported);
    if (!_quotes_closed(c)) return c.cme(cme_code::not_allowed);
    uint32_t prof = 0, cmd = 0, len = 0;
    cme_code e{};
    if (!_number(c.item(0), 0, 2, prof, e)) return c.cme(e);
    if (!_number(c.item(1), 0, 1, cmd, e)) return c.cme(e);
    std::string_view resource = _unquote(c.item(2));
    if (resource.empty() || resource.size() > 200 || http_wire::has_line_break(resource))
        return c.cme(cme_code::not_allowed);
    if (!_number(c.item(3), 0, 0xFFFFFFFFu, len, e)) return c.cme(cme_code::not_allowed);
    std::string_view post = c.count() > 4 ? _unquote(c.item(4)) : std::string_view();
    std::string_view extra = c.count() > 5 ? _unquote(c.item(5)) : std::string_view();
    if (post.size() > 102 || extra.size() > 100 || http_wire::has_line_break(post) ||
        http_wire::has_line_break(extra))
        return c.cme(cme_code::not_allowed);
    if (cmd == 1 && !post.empty()) return c.cme(cme_code::not_allowed);
    // POST types: "N", "N:text" or a whole custom type.
    int16_t type = cmd == 0 ? 0 : -1;
    std::string_view text;
    if (!post.empty()) {
        const bool digit = post[0] >= '0' && post[0] <= '9';
        if (digit && (post.size() == 1 || post[1] == ':')) {
            if (post[0] > '3') return c.cme(cme_code::out_of_range);
            type = int16_t(post[0] - '0');
            if (post.size() > 2) text = post.substr(2);
        } else {
            type = -1;
            text = post;
        }
    }
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        cid = _profiles[prof].cid;
    }
    if (!_cid_active(cid)) return c.cme(cme_code::context_not_opened);
    if (!_init_sync(c.instance(), int16_t(prof), Waiting::snd))
        return c.cme(cme_code::not_allowed, "request running");
    IphttpRequest *q = _request(int16_t(prof), c.instance(), cmd == 0 ? IPHTTP_POST : IPHTTP_PUT);
    if (q) {
        q->content_type = type;
        q->length = len;
        q->resource = _dup(resource);
        q->content_text = _dup(text);
        q->extra_headers = _dup(extra);
        if (!q->resource || !q->content_text || !q->extra_headers) {
            iphttp_request_free(q);
            q = nullptr;
        }
    }
    if (!q) {
        std::lock_guard lk(_mtx);
        _sync = Sync{};
        return c.cme(cme_code::memory_failure);
    }
    _post_and_wait(c, q, false);
}

void _receive(at_cmd &c, bool ota) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    const AtpInputParams *p = c.params();
    if (p->type == OVRA_ATP_TEST) {
        char line[80];
        if (ota)
            snprintf(line, sizeof line, "%s: (%d-%d),(%d,%d)", p->command_name, 0, 2, 0, 1);
        else
            snprintf(line, sizeof line, "%s: (%d-%d),(0,%d-%d)", p->command_name, 0, 2, 64, 1500);
        c.line(line);
        return c.ok();
    }
    if (p->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    if (c.count() < 1 || c.count() > 2) return c.cme(cme_code::not_supported);
    uint32_t prof = 0, arg = 0;
    cme_code e{};
    if (!_number(c.item(0), 0, 2, prof, e)) return c.cme(e);
    if (_present(c, 1)) {
        if (!_number(c.item(1), 0, ota ? 1 : 1500, arg, e)) return c.cme(e);
        if (!ota && arg != 0 && arg < 64) return c.cme(cme_code::out_of_range);
    }
    {
        std::lock_guard lk(_mtx);
        if (!_sync.exists || _sync.mode != MODE_IDLE) return c.cme(cme_code::not_allowed);
        _sync.instance = c.instance();
        _sync.mode = MODE_WAITING;
        _sync.waiting = ota ? Waiting::rcvota : Waiting::rcv;
    }
    IphttpRequest *q = _request(int16_t(prof), c.instance(), ota ? IPHTTP_RECEIVE_OTA : IPHTTP_RECEIVE);
    if (!q) {
        std::lock_guard lk(_mtx);
        _sync.mode = MODE_IDLE;
        _sync.waiting = Waiting::none;
        return c.cme(cme_code::memory_failure);
    }
    if (ota)
        q->progress = uint8_t(arg);
    else
        q->length = arg;
    _post_and_wait(c, q, true);
}

void _rcv(at_cmd &c) {
    _receive(c, false);
}
void _rcvota(at_cmd &c) {
    _receive(c, true);
}

// ---- #HTTPCFG ----

void _cfg_read(at_cmd &c, const char *name) {
    for (int id = 0; id < IPHTTP_PROFILES; id++) {
        IphttpProfile pr;
        {
            std::lock_guard lk(_mtx);
            pr = _profiles[id];
        }
        char line[256];
        snprintf(line, sizeof line, "%s: %d,\"%s\",%u,%u,\"%s\",\"******\",%u,%u,%u,%u,0,0", name, id,
                 pr.server, pr.port, pr.auth_type, pr.user, pr.tls, pr.timeout_s, pr.cid,
                 unsigned(pr.packet_size));
        memset(pr.password, 0, sizeof pr.password);
        c.line(line);
    }
    c.ok();
}

void _cfg(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    const AtpInputParams *p = c.params();
    const char *name = p->command_name ? p->command_name : "#HTTPCFG";
    if (p->type == OVRA_ATP_READ) return _cfg_read(c, name);
    if (p->type == OVRA_ATP_TEST) {
        c.info("%s: (%d-%d),%d,(%d-%d),(%d,%d),%d,%d,(%d,%d),(%d-%d),(%d-%d),(%d-%d),(0),(0)", name, 0, 2, 63,
               1, 65535, 0, 1, 50, 250, 0, 1, 1, 65535, 1, 6, 0, 1500);
        return c.ok();
    }
    if (p->type != OVRA_ATP_SET) return c.cme(cme_code::not_supported);
    const int n = c.count();
    if (n < 1 || n > 12) return c.cme(cme_code::not_supported);
    if (!_quotes_closed(c)) return c.cme(cme_code::not_allowed);

    // Numbers: index, low, high. Texts: index, longest.
    struct NumRule {
        int index;
        uint32_t lo, hi;
    };
    constexpr NumRule _nums[] = {{11, 0, 0}, {10, 0, 0}, {9, 0, 1500},  {8, 1, 6}, {7, 1, 65535},
                                 {6, 0, 1},  {3, 0, 1},  {2, 1, 65535}, {0, 0, 2}};
    uint32_t v[12] = {};
    cme_code e{};
    for (int i = n - 1; i >= 0; i--) {
        if (!_present(c, i)) continue;
        if (i == 1 || i == 4 || i == 5) {
            const size_t max = i == 1 ? IPHTTP_SERVER_MAX : i == 4 ? IPHTTP_USER_MAX : IPHTTP_PASSWORD_MAX;
            if (_unquote(c.item(i)).size() > max) return c.cme(cme_code::not_allowed);
            continue;
        }
        for (const NumRule &r : _nums)
            if (r.index == i)
                if (!_number(c.item(i), r.lo, r.hi, v[i], e)) return c.cme(e);
    }
    if (!_present(c, 0)) return c.cme(cme_code::not_allowed);
    const int id = int(v[0]);
    std::lock_guard lk(_mtx);
    IphttpProfile next = _profiles[id];
    bool only_id = true;
    for (int i = 1; i < n; i++) only_id &= !_present(c, i);
    if (only_id) athttps_utils_get_default_config(id, _default_cid, &next);
    auto text = [&](int i, char *dst, size_t cap) {
        if (!_present(c, i)) return;
        std::string_view t = _unquote(c.item(i));
        size_t k = t.size() < cap - 1 ? t.size() : cap - 1;
        memcpy(dst, t.data(), k);
        dst[k] = '\0';
    };
    text(1, next.server, sizeof next.server);
    if (_present(c, 2)) next.port = uint16_t(v[2]);
    if (_present(c, 3)) next.auth_type = uint16_t(v[3]);
    text(4, next.user, sizeof next.user);
    text(5, next.password, sizeof next.password);
    if (_present(c, 6)) next.tls = uint16_t(v[6]);
    if (_present(c, 7)) next.timeout_s = uint16_t(v[7]);
    if (_present(c, 8)) next.cid = uint8_t(v[8]);
    if (_present(c, 9)) next.packet_size = uint16_t(v[9] ? v[9] : 300);
    // SSL ID 1 is held while any profile uses TLS.
    bool others_tls = false;
    for (int i = 0; i < IPHTTP_PROFILES; i++) others_tls |= i != id && _profiles[i].tls;
    const bool take = next.tls && !_profiles[id].tls;
    const bool give = !next.tls && _profiles[id].tls && !others_tls;
    if (take && iphttp_tls_lock(1) != 1) return c.cme(cme_code::ssl_already_activated);
    if (give && iphttp_tls_lock(0) != 1) return c.cme(cme_code::ssl_generic);
    if (athttp_utils_fs_write_config(id, &next) != 1) {
        if (take && !others_tls) iphttp_tls_lock(0);
        if (give) iphttp_tls_lock(1);
        memset(next.password, 0, sizeof next.password);
        return c.cme(cme_code::memory_failure);
    }
    _profiles[id] = next;
    memset(next.password, 0, sizeof next.password);
    c.ok();
}

// ---- start-up ----

int _make_dirs() {
    // Every level of the path; the last one tells whether it is new.
    const char *levels[] = {"nv", "nv/item_files", "nv/item_files/zavel", ATHTTP_DIR};
    int created = 0;
    for (const char *d : levels) created = ovra_fs_mkdir(d, 0660) == 0 ? 1 : 0;
    return created;
}

uint8_t _read_default_cid() {
    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t cid = 0;
    if (ovra_pdp_init(&pdp, nullptr, nullptr) == 1 && pdp) {
        if (atpdp_utils_get_default_cid(pdp, &cid) != 1) cid = 0;
        ovra_pdp_deinit(pdp);
    }
    return cid >= 1 && cid <= 6 ? cid : 1;
}

int athttp_utils_var_init() {
    _default_cid = _read_default_cid();
    const bool fresh = _make_dirs() == 1;
    const bool may_write = iphttp_tls_customization_valid() == 1;
    int ok = 1;
    std::lock_guard lk(_mtx);
    for (int id = 0; id < IPHTTP_PROFILES; id++) {
        IphttpProfile pr;
        int rc = fresh ? 0 : athttp_utils_fs_read_config(id, &pr);
        if (rc != 1 && rc != 2) {
            athttps_utils_get_default_config(id, _default_cid, &pr);
            if (rc == 0) {
                if (may_write)
                    athttp_utils_fs_write_config(id, &pr);
                else
                    ATHTTP_LOG(TL_ERROR, "[%s] unknown customization", __func__);
            }
        } else if (rc == 2) {
            // A password from earlier firmware in clear: seal it now.
            athttp_utils_fs_write_config(id, &pr);
        }
        _profiles[id] = pr;
        memset(pr.password, 0, sizeof pr.password);
    }
    for (int id = 0; id < IPHTTP_PROFILES; id++)
        if (_profiles[id].tls == 1 && iphttp_tls_lock(1) != 1) {
            ATHTTP_LOG(TL_ERROR, "[%s] ERROR locking SSL instance for ID %d", __func__, 1);
            ok = 0;
        }
    return ok;
}

}  // namespace

extern "C" {

int app_init_HTTP(OVRA_ATP_HANDLE handle) {
    if (!handle) return 0;
    if (athttp_utils_var_init() != 1)
        ATHTTP_LOG(TL_WARNING, "[%s] WARNING, variable initialization failed", __func__);
    _handle = handle;
    static const IphttpHooks hooks = {_hook_profile, _hook_result, _hook_ring};
    if (iphttp_start(handle, &hooks) != 1) return 0;
    return at_kit_register(handle, _commands);
}

}  // extern "C"
