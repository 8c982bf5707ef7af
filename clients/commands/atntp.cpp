// #NTP and #NTPCFG.
#include "clients/commands/atntp.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "at/easyat/easy_at_utils.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_ntp.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"
#include "net/pdp/atpdp_utils.h"
#include "clients/ntp/ntp_at_common.h"
#include "runtime/os/os_named.h"

namespace {

void _ntp(at_cmd &c);
void _ntpcfg(at_cmd &c);

constexpr at_kit_row _rows[] = {
    {"#NTP", 3, _ntp},
    {"#NTPCFG", 3, _ntpcfg},
};

// +CME numbers of the NTP commands (outside the engine's table: the text is
// given with each).
struct _cme_row {
    int32_t api;
    cme_code code;
    const char *text;
};
constexpr _cme_row _api_errors[] = {
    {-1, cme_code::ntp_resources, "sntp - not enough resources"},
    {-2, cme_code::ntp_net_timeout, "sntp - net timeout"},
    {-3, cme_code::ntp_socket, "sntp - socket error"},
    {-4, cme_code::ntp_generic, "sntp - generic error"},
    {-5, cme_code::ntp_dns, "sntp - host name resolve error"},
    {-6, cme_code::ntp_invalid_parameter, "sntp - invalid parameter"},
    {-7, cme_code::ntp_generic, "sntp - generic error"},
    {-8, cme_code::ntp_send_timeout, "sntp - send timeout"},
    {-9, cme_code::ntp_send, "sntp - send error"},
    {-11, cme_code::ntp_timeout, "sntp - response timeout"},
    {-20, cme_code::ntp_generic, "sntp - generic error"},
    {-30, cme_code::ntp_server_auth, "sntp - server authentication fail"},
    {-31, cme_code::ntp_keys_file, "sntp - server keys file missing"},
};

constexpr uint8_t _cid_max = 6;
constexpr uint32_t _wait_ms = 60000;
constexpr size_t _text = 128;

// The context lives beside its settings file.
ntp_at_ctx &_config = *ntp_at_get_ctx();
EasyAtContext *_ctx;

// One #NTP query, shared by the handler and the result callback. The
// handler that gives up clears `waiting`; the callback then only drops its
// reference. The last reference frees the record (and its semaphore).
struct _query {
    std::mutex lock;
    bool waiting = true;
    bool answered = false;
    int refs = 2;
    ovra_os_sem sem = nullptr;
    at_cmd *cmd = nullptr;  // the handler's, alive while `waiting`
    int8_t timezone = 0;
    uint8_t update_clock = 0;
};

void _query_drop(_query *q) {
    bool last;
    {
        std::lock_guard lk(q->lock);
        last = --q->refs == 0;
    }
    if (!last) return;
    if (q->sem) ovra_os_sem_deinit(q->sem);
    delete q;
}

#define NTP_LOG(level, ...) easy_at_trace(_ctx, (level), __VA_ARGS__)

// The text without its enclosing double quotes, at most `room - 1` kept
// (longer names are cut, not refused).
void _unquote(const char *s, char *out, size_t room) {
    size_t n = strlen(s);
    if (n >= 2 && s[0] == '"' && s[n - 1] == '"') {
        s++;
        n -= 2;
    }
    if (n > room - 1) n = room - 1;
    memcpy(out, s, n);
    out[n] = 0;
}

void _defaults() {
    _config = ntp_at_ctx{};
    _config.cid = 1;
    _config.timeout = 10;
    _config.key_id = -1;
    OVRA_PDP_HANDLE pdp = nullptr;
    if (ovra_pdp_init(&pdp, nullptr, nullptr) == 1) {
        uint8_t cid = 0;
        if (ovra_pdp_default_cid_get(pdp, &cid) == 1 && cid >= 1 && cid <= _cid_max) _config.cid = cid;
        ovra_pdp_deinit(pdp);
    }
}

void _ntpcfg(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    switch (c.params()->type) {
        case OVRA_ATP_READ:
            c.info("%s: %u,%u", c.name(), unsigned(_config.cid), unsigned(_config.auth_type));
            return c.ok();
        case OVRA_ATP_TEST:
            // cid, authType, keyId and the longest keysFile.
            c.info("%s: (%d-%d),(%d-%d),(1-%d),%u", c.name(), 1, int(_cid_max), 0, 1, 2147483647,
                   unsigned(_text));
            return c.ok();
        case OVRA_ATP_SET:
            break;
        default:
            return c.cme(cme_code::not_allowed, "form not supported");
    }
    const int n = c.count();
    uint32_t cid = 0;
    if (n < 1 || !c.number(0, &cid, 0, UINT32_MAX)) return c.cme(cme_code::not_allowed);
    if (cid < 1 || cid > _cid_max) return c.cme(cme_code::not_allowed, "CID of range");
    _config.cid = uint8_t(cid);
    _config.auth_type = 0;
    if (n >= 2) {
        uint32_t auth = 0;
        if (!c.number(1, &auth, 0, UINT32_MAX)) return c.cme(cme_code::not_allowed);
        if (auth > (n > 2 ? 1u : 0u)) return c.cme(cme_code::not_allowed, "auth type of range");
        if (auth == 1) {
            uint32_t key = 0;
            if (n != 4 || !c.number(2, &key, 0, INT32_MAX)) return c.cme(cme_code::not_allowed);
            if (key == 0) return c.cme(cme_code::not_allowed, "0 is not valid for auth key id!");
            _config.auth_type = 1;
            _config.key_id = int32_t(key);
            _unquote(c.item(3), _config.keys_file, sizeof _config.keys_file);
        }
    }
    if (ntp_at_save_settings() != 1) return c.cme(cme_code::not_allowed, "cannot save the settings");
    c.ok();
}

// Local date and time of Unix seconds moved by the zone (quarter hours).
void _local(uint32_t seconds, int8_t zone, struct tm *out) {
    time_t t = time_t(int64_t(seconds) + int64_t(zone) * 900);
    gmtime_r(&t, out);
}

bool _set_rtc(const struct tm &tm, int8_t zone) {
    int fd = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    if (fd < 0) return false;
    ovra_rtc_time t{};
    t.second = uint8_t(tm.tm_sec);
    t.minute = uint8_t(tm.tm_min);
    t.hour = uint8_t(tm.tm_hour);
    t.day = uint8_t(tm.tm_mday);
    t.month = uint8_t(tm.tm_mon + 1);
    t.year = uint16_t(tm.tm_year + 1900);
    t.timezone = zone;
    bool ok = ovra_rtc_ioctl(fd, OVRA_RTC_IOCTL_SET_TIME, &t) == 0;
    ovra_rtc_close(fd);
    return ok;
}

// On the NTP worker.
void _result_cb(OVRA_NTP_HANDLE, int32_t result, uint32_t size, void *data, void *user_data) {
    auto *q = static_cast<_query *>(user_data);
    std::unique_lock lk(q->lock);
    if (!q->waiting) {
        // The command ended already (response timeout): nothing to answer.
        lk.unlock();
        NTP_LOG(TL_WARNING, "sntp: late result %d dropped", int(result));
        return _query_drop(q);
    }
    at_cmd &c = *q->cmd;
    if (result == OVRA_NTP_OK && size == 8 && data) {
        struct tm tm {};
        _local(static_cast<const uint32_t *>(data)[0], q->timezone, &tm);
        c.info("%s: %02d/%02d/%02d,%02d:%02d:%02d+%02d", "#NTP", tm.tm_year + 1900 - 2000, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(q->timezone));
        if (!q->update_clock || _set_rtc(tm, q->timezone))
            c.ok();
        else
            c.cme_text(cme_value(cme_code::ntp_rtc), "%s", "sntp - cannot set time");
    } else {
        const _cme_row *e = nullptr;
        for (const _cme_row &r : _api_errors)
            if (r.api == result) e = &r;
        if (e)
            c.cme_text(cme_value(e->code), "%s", e->text);
        else
            c.cme(cme_code::not_allowed, "unknown result");
    }
    q->answered = true;
    ovra_os_sem_put(q->sem);
    lk.unlock();
    _query_drop(q);
}

bool _context_up(uint8_t cid) {
    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t *status = nullptr, type = 0, st = 0;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, cid, &status) != 1 || !status || *status != 1)
        return false;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_HANDLE, cid, &pdp) != 1 || !pdp) return false;
    return ovra_pdp_status_get(pdp, cid, &st) == 1 && st == 1 && ovra_pdp_type_get(pdp, cid, &type) == 1;
}

ovra_os_sem _sem_create() {
    return os_sem_create_named("NPTSem", 0);
}

enum class _run : uint8_t { answered, context_down, timed_out, failed };

_run _run_query(at_cmd &c) {
    // The API keeps 127 characters of a key file name: a longer one would
    // name another file.
    if (_config.auth_type == 1 && strlen(_config.keys_file) > OVRA_NTP_KEY_FILE_MAX) {
        NTP_LOG(TL_ERROR, "key file name too long");
        return _run::failed;
    }
    auto *q = new (std::nothrow) _query;
    if (!q) return _run::failed;
    q->cmd = &c;
    q->timezone = _config.timezone;
    q->update_clock = _config.update_clock;
    OVRA_NTP_HANDLE h = nullptr;
    if (ovra_ntp_init(&h, _result_cb, q) != 1) {
        delete q;
        return _run::failed;
    }
    uint32_t timeout = _config.timeout, key_id = uint32_t(_config.key_id);
    uint16_t port = _config.port;
    uint8_t auth = uint8_t(_config.auth_type);
    _run outcome = _run::failed;
    bool queued = false;
    if (ovra_ntp_set_cid(h, _config.cid) != 1) {
        NTP_LOG(TL_ERROR, "set cid failed.");
    } else if (ovra_ntp_setopt(h, OVRA_NTP_OPT_SERVER, _config.server) == 1 &&
               ovra_ntp_setopt(h, OVRA_NTP_OPT_PORT, &port) == 1 &&
               ovra_ntp_setopt(h, OVRA_NTP_OPT_TIMEOUT, &timeout) == 1 &&
               ovra_ntp_setopt(h, OVRA_NTP_OPT_AUTH, &auth) == 1 &&
               ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_ID, &key_id) == 1 &&
               ovra_ntp_setopt(h, OVRA_NTP_OPT_KEY_FILE, auth ? _config.keys_file : "") == 1 &&
               (q->sem = _sem_create())) {
        if (!_context_up(_config.cid)) {
            NTP_LOG(TL_ERROR, "enable network failed.");
            outcome = _run::context_down;
        } else if (ovra_ntp_queryServerTime(h) == 1) {
            queued = true;
            _config.sem = q->sem;
            outcome = ovra_os_sem_get(q->sem, ovra_os_ms2ticks(_wait_ms)) == OVRA_OS_SUCCESS
                          ? _run::answered
                          : _run::timed_out;
        }
    }
    if (queued) {
        std::lock_guard lk(q->lock);
        // A result that arrives from now on belongs to an ended command; one
        // that came just after the wait expired has answered already.
        q->waiting = false;
        if (q->answered) outcome = _run::answered;
    }
    ovra_ntp_deinit(h);
    _config.sem = nullptr;
    if (queued)
        _query_drop(q);  // the callback holds the other reference
    else {
        q->refs = 1;
        _query_drop(q);
    }
    return outcome;
}

void _ntp(at_cmd &c) {
    if (!c.valid()) return c.cme(cme_code::not_supported, "no parameters");
    switch (c.params()->type) {
        case OVRA_ATP_TEST:
            c.info("%s: 64,(1-65535),(0-1),(%d-%d),(-47-48)", c.name(), 1, 10);
            return c.ok();
        case OVRA_ATP_SET:
            break;
        default:
            return c.cme(cme_code::not_allowed, "form not supported");
    }
    const int n = c.count();
    if (n < 2) return c.cme(cme_code::not_allowed, "parameter count");
    char server[_text + 1];
    _unquote(c.item(0), server, sizeof server);
    uint32_t port = 0;
    if (!c.number(1, &port, 1, 65535)) return c.cme(cme_code::not_allowed);
    uint32_t update = 0, timeout = 10;
    int32_t zone = 0;
    if (n >= 3 && c.has(2)) {
        if (strcmp(c.item(2), "0") && strcmp(c.item(2), "1"))
            return c.cme(cme_code::not_allowed, "forbidden clock sync value!");
        update = c.item(2)[0] == '1';
    }
    if (n >= 4 && c.has(3) && !c.number(3, &timeout, 1, 10))
        return c.cme(cme_code::not_allowed, "timeout out of range");
    // A leading plus sign is taken, as the easy-AT converter always did.
    if (n >= 5 && c.has(4) &&
        (easy_at_parse_signed_decimal(c.item(4), &zone) != 0 || zone < -47 || zone > 48))
        return c.cme(cme_code::not_allowed, "timezone out of range");
    if (n > 5) return c.cme(cme_code::not_allowed, "parameter count");
    memcpy(_config.server, server, sizeof server);
    _config.port = uint16_t(port);
    _config.update_clock = uint8_t(update);
    _config.timeout = timeout;
    _config.timezone = int8_t(zone);
    switch (_run_query(c)) {
        case _run::answered:
            return;  // the callback gave the final result
        case _run::context_down:
            c.cme_text(cme_value(cme_code::ntp_context), "%s", "sntp - context not opened");
            return;
        case _run::timed_out:
            c.cme_text(cme_value(cme_code::ntp_timeout), "%s", "sntp - response timeout");
            return;
        case _run::failed:
            return c.cme(cme_code::not_supported, "query not started");
    }
}

}  // namespace

extern "C" int app_init_NTP_AT(OVRA_ATP_HANDLE handle) {
    EasyAtContext *ctx = at_kit_module_init("NTP_AT", _rows);
    if (!ctx) return 0;
    _ctx = ctx;
    ntp_at_set_module(ctx);
    _defaults();
    ntp_at_load_settings();
    return 1;
}
