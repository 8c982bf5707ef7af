// Network utilities: a synchronous face on the network family for firmware
// modules, over one shared handle, with listeners of the registration
// indications. One request at a time, under the shared mutex "OVRA".
#include <string.h>

#include <atomic>
#include <mutex>

#include "net/modem/ovra_net_internal.h"
#include "ovra/ovra_os.h"

#define UTILS_LOG(...) ovra_trace_emit("ovra_net_utils", __LINE__, TC_NET, TL_ERROR, __VA_ARGS__)

namespace {

int _op_signal(OVRA_NET_HANDLE h, const void *) {
    return ovra_net_get_signal_info(h);
}
int _op_ber(OVRA_NET_HANDLE h, const void *) {
    return ovra_net_get_ber(h);
}
int _op_operator(OVRA_NET_HANDLE h, const void *) {
    return ovra_net_get_current_operator_info(h);
}
int _op_reg(OVRA_NET_HANDLE h, const void *) {
    return ovra_net_get_reg_status_info(h);
}
int _op_edrx_get(OVRA_NET_HANDLE h, const void *in) {
    return ovra_net_get_edrx_info(h, *static_cast<const uint8_t *>(in));
}
int _op_edrx_set(OVRA_NET_HANDLE h, const void *in) {
    auto *b = static_cast<const uint8_t *>(in);
    return ovra_net_set_edrx_info(h, b[0], b[1], b[2]);
}
int _op_mode_pref(OVRA_NET_HANDLE h, const void *in) {
    return ovra_net_set_mode_preference(h, static_cast<const OVRA_NET_MODE_PREFERENCE_INPUT *>(in));
}

// Request kinds: the network operation, whether it needs input, the event
// that answers it.
struct _kind_row {
    int kind;
    int (*op)(OVRA_NET_HANDLE, const void *);
    bool needs_input;
    uint32_t event;
};
constexpr _kind_row _kinds[] = {
    {OVRA_NET_UTILS_SIGNAL, _op_signal, false, OVRA_NET_EV_SIGNAL_INFO},
    {OVRA_NET_UTILS_BER, _op_ber, false, OVRA_NET_EV_BER},
    {OVRA_NET_UTILS_OPERATOR, _op_operator, false, OVRA_NET_EV_OPERATOR},
    {OVRA_NET_UTILS_REG_STATUS, _op_reg, false, OVRA_NET_EV_REG_STATUS},
    {OVRA_NET_UTILS_EDRX_GET, _op_edrx_get, true, OVRA_NET_EV_EDRX_INFO},
    {OVRA_NET_UTILS_EDRX_SET, _op_edrx_set, true, OVRA_NET_EV_EDRX_SET},
    {OVRA_NET_UTILS_MODE_PREFERENCE, _op_mode_pref, true, OVRA_NET_EV_MODE_PREFERENCE_SET},
};

constexpr uint32_t _lock_wait_ms = 10000;
constexpr uint32_t _answer_wait_ms = 5000;
constexpr uint32_t _answer_bit = 0x2;  // bit 1
constexpr int _listeners_c = 10;

std::mutex _create_mtx;  // creation of the shared handle and the event group
std::atomic<OVRA_NET_HANDLE> _handle{nullptr};
std::atomic<ovra_os_ev> _ev{nullptr};
std::atomic<ovra_api_callback> _listeners[_listeners_c];

// The answer slot. The callback checks and fills it under _slot_mtx, so a
// requester that gave up (and cleared it) is never written to afterwards.
std::mutex _slot_mtx;
void *_slot = nullptr;
uint32_t _slot_event = 0;

void _slot_clear() {
    std::lock_guard lk(_slot_mtx);
    _slot = nullptr;
    _slot_event = 0;
}

ovra_os_ev _event_group() {
    std::lock_guard lk(_create_mtx);
    if (!_ev.load()) _ev = ovra_os_utils_ev_create("NET");
    return _ev.load();
}

void _answer_ready() {
    ovra_os_ev ev = _ev.load();
    ovra_os_result rc =
        ev ? ovra_os_ev_set(ev, _answer_bit, OVRA_OS_EV_OR) : ovra_os_result(OVRA_OS_PTR_ERROR);
    if (rc != OVRA_OS_SUCCESS) UTILS_LOG("NET EV set %d", (int)rc);
}

void _copy_signal(uint8_t *out, const OVRA_NET_SIGNAL_INFO *s) {
    auto *o = reinterpret_cast<OVRA_NET_UTILS_SIGNAL_INFO *>(out);
    o->error = s->error;
    o->rat = s->rat;
    o->rssi = s->rssi;
    switch (s->rat) {
        case 2:
        case 4:
        case 5:
        case 6:
            if (s->extra && s->extra_size >= sizeof(OVRA_NET_SIGNAL_UMTS))
                o->u.ecio = static_cast<const OVRA_NET_SIGNAL_UMTS *>(s->extra)->ecio;
            break;
        case 7:
        case 8:
        case 9:
            if (s->extra && s->extra_size >= sizeof(OVRA_NET_SIGNAL_LTE)) {
                auto *l = static_cast<const OVRA_NET_SIGNAL_LTE *>(s->extra);
                o->u.lte.rsrq = l->rsrq;
                o->u.lte.rsrp = l->rsrp;
                o->u.lte.snr = l->snr;
            }
            break;
        default:
            break;
    }
}

// The listeners and the one request slot are kept under the firmware's
// shared utility mutex.
struct _shared_lock {
    ovra_os_mtx m = ovra_os_utils_shared_mtx();
    bool ok = ovra_os_utils_mtx_get("ovra_net_utils", __LINE__, m, ovra_os_ms2ticks(_lock_wait_ms)) ==
              OVRA_OS_SUCCESS;
    ~_shared_lock() {
        if (ok) ovra_os_utils_mtx_put("ovra_net_utils", __LINE__, m);
    }
};

bool _callback_given(ovra_api_callback callback) {
    if (!callback) UTILS_LOG("NET cb NULL");
    return callback != nullptr;
}

// Answers whose record is copied whole into the waiting caller's buffer,
// with the log line of a failed one.
struct _answer_copy {
    uint32_t event;
    size_t size;
    const char *error;
};
constexpr _answer_copy _copies[] = {
    {OVRA_NET_EV_BER, sizeof(OVRA_NET_BER), "ber info err %d"},
    {OVRA_NET_EV_OPERATOR, sizeof(OVRA_NET_OPERATOR_INFO), "operator info err %d"},
    {OVRA_NET_EV_REG_STATUS, sizeof(OVRA_NET_REG_STATUS), "reg status %d"},
    {OVRA_NET_EV_EDRX_INFO, sizeof(OVRA_NET_EDRX_INFO), "edrx info err %d"},
};

const _answer_copy *_copy_of(uint32_t event) {
    for (const _answer_copy &c : _copies)
        if (c.event == event) return &c;
    return nullptr;
}

void ovra_net_utils_callback(void *handle, uint32_t event, uint16_t size, void *data, void *context) {
    if (handle != _handle.load()) {
        UTILS_LOG("NET h %p, resp struct %p", handle, data);
        return;
    }
    if (event == OVRA_NET_REG_STATUS_IND) {
        for (auto &l : _listeners)
            if (ovra_api_callback cb = l.load()) cb(nullptr, event, size, data, context);
        if (ovra_net_freeDataResponse(static_cast<OVRA_NET_HANDLE>(handle), OVRA_NET_REG_STATUS_IND) != 1)
            UTILS_LOG("NET struct not freed");
        return;
    }
    std::lock_guard lk(_slot_mtx);
    // A mode-preference indication finishes only a set request; while another
    // request waits it must not be written into that caller's buffer.
    if (!_slot || (event == OVRA_NET_MODE_PREFERENCE_IND && _slot_event != OVRA_NET_EV_MODE_PREFERENCE_SET)) {
        UTILS_LOG("utils resp struct not set");
        if (event != OVRA_NET_MODE_PREFERENCE_IND) _answer_ready();
        return;
    }
    if (!data) {
        UTILS_LOG("NULL resp struct");
        _answer_ready();
        return;
    }
    auto *out = static_cast<uint8_t *>(_slot);
    const uint8_t error = *static_cast<const uint8_t *>(data);
    bool copied = true;
    switch (event) {
        case OVRA_NET_EV_SIGNAL_INFO:
            if ((copied = !error))
                _copy_signal(out, static_cast<const OVRA_NET_SIGNAL_INFO *>(data));
            else
                UTILS_LOG("signal info err %d", error);
            break;
        case OVRA_NET_EV_EDRX_SET: {
            auto *r = static_cast<const OVRA_NET_SET_RESULT *>(data);
            if ((copied = !r->error && r->done == 1))
                memcpy(out, data, sizeof(OVRA_NET_SET_RESULT));
            else
                UTILS_LOG("edrx set err %d, response %d", r->error, r->done);
            break;
        }
        case OVRA_NET_EV_MODE_PREFERENCE_SET:
            if (error) {
                UTILS_LOG("mode preference response err %d", error);
                _answer_ready();
            } else {
                // The request ends with the indication that follows.
                memcpy(out, data, sizeof(OVRA_NET_SET_RESULT));
            }
            return;
        case OVRA_NET_MODE_PREFERENCE_IND:
            if (error) UTILS_LOG("mode preference indication err %d", error);
            memcpy(out + 2, data, sizeof(OVRA_NET_MODE_PREFERENCE));
            break;
        default: {
            const _answer_copy *c = _copy_of(event);
            if (!c) {
                _answer_ready();
                return;
            }
            if ((copied = !error))
                memcpy(out, data, c->size);
            else
                UTILS_LOG(c->error, error);
            break;
        }
    }
    if (copied) {
        _slot = nullptr;
        _slot_event = 0;
    }
    _answer_ready();
}

}  // namespace

extern "C" {

OVRA_NET_HANDLE ovra_net_utils_get_handle(void) {
    std::lock_guard lk(_create_mtx);
    if (OVRA_NET_HANDLE h = _handle.load()) return h;
    OVRA_NET_HANDLE h = nullptr;
    int rc = ovra_net_init(&h, ovra_net_utils_callback, nullptr);
    if (rc != 1) {
        UTILS_LOG("NET init %d", rc);
        return nullptr;
    }
    _handle = h;
    for (int cls : {OVRA_NET_REG_STATUS_IND, OVRA_NET_MODE_PREFERENCE_IND})
        if (ovra_net_enable_ind(h, cls, 1) != 1) UTILS_LOG("NET enable ind %d failed", cls);
    return h;
}

int ovra_net_utils_register_cb(ovra_api_callback callback) {
    if (!_callback_given(callback)) return -1;
    int free_slot = -1;
    bool present = false;
    {
        _shared_lock lock;
        if (!lock.ok) return 0;
        for (int i = 0; i < _listeners_c; ++i) {
            ovra_api_callback cb = _listeners[i].load();
            if (cb == callback) present = true;
            if (!cb && free_slot < 0) free_slot = i;
        }
        if (!present && free_slot >= 0) _listeners[free_slot] = callback;
    }
    if (!present && free_slot < 0) {
        UTILS_LOG("NET no cb slot available");
        return 0;
    }
    if (!ovra_net_utils_get_handle()) {
        UTILS_LOG("NET handler NULL");
        return 0;
    }
    return 1;
}

int ovra_net_utils_unregister_cb(ovra_api_callback callback) {
    if (!_callback_given(callback)) return -1;
    _shared_lock lock;
    if (!lock.ok) return 0;
    for (auto &l : _listeners)
        if (l.load() == callback) l = nullptr;
    return 1;
}

int ovra_net_utils_deinit(void) {
    for (auto &l : _listeners)
        if (l.load()) return 1;
    int rc = 1;
    if (OVRA_NET_HANDLE h = _handle.load()) {
        for (int i = 0; i < 6; ++i) {
            ovra_os_taskSleep(ovra_os_ms2ticks(500));
            rc = ovra_net_deinit(h);
            if (rc == 1) break;
        }
        if (rc == 1)
            _handle = nullptr;
        else
            UTILS_LOG("NET deinit %d", rc);
    } else {
        UTILS_LOG("NET handler NULL");
    }
    std::lock_guard lk(_create_mtx);
    if (ovra_os_ev ev = _ev.load()) {
        ovra_os_result e = ovra_os_ev_deinit(ev);
        if (e != OVRA_OS_SUCCESS) {
            UTILS_LOG("NET EV deinit %d", (int)e);
            return 0;
        }
        _ev = nullptr;
    }
    return rc;
}

int ovra_net_utils_request(int kind, void *output, const void *input) {
    const _kind_row *row = nullptr;
    for (auto &k : _kinds)
        if (k.kind == kind) row = &k;
    if (!output || !row || (row->needs_input && !input)) {
        UTILS_LOG("NET unsupp resp");
        return -1;
    }
    _shared_lock lock;
    if (!lock.ok) return 0;
    {
        std::lock_guard lk(_slot_mtx);
        if (_slot) {
            UTILS_LOG("NET resp struct busy");
            return 0;
        }
    }
    ovra_os_ev ev = _event_group();
    uint32_t bits = 0;
    ovra_os_result e = ev ? ovra_os_ev_get(ev, _answer_bit, OVRA_OS_EV_OR_CLEAR, &bits, OVRA_OS_NO_WAIT)
                          : ovra_os_result(OVRA_OS_PTR_ERROR);
    if (e != OVRA_OS_SUCCESS && e != OVRA_OS_NO_EVENTS) {
        UTILS_LOG("NET previous event not cleared %d", (int)e);
        return 0;
    }
    OVRA_NET_HANDLE h = ovra_net_utils_get_handle();
    if (!h) return 0;
    {
        std::lock_guard lk(_slot_mtx);
        _slot = output;
        _slot_event = row->event;
    }
    int rc = row->op(h, input);
    if (rc != 1) {
        UTILS_LOG("NET ovra %d", rc);
        _slot_clear();
        return rc;
    }
    e = ovra_os_ev_get(ev, _answer_bit, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_answer_wait_ms));
    if (e != OVRA_OS_SUCCESS) {
        UTILS_LOG("NET EV get %d", (int)e);
        _slot_clear();
        return 0;
    }
    {
        std::lock_guard lk(_slot_mtx);
        if (_slot) {
            UTILS_LOG("NET resp not retrieved");
            _slot = nullptr;
            _slot_event = 0;
            return 0;
        }
    }
    if (ovra_net_freeDataResponse(h, int(row->event)) != 1) {
        UTILS_LOG("NET struct not freed");
        return 0;
    }
    return 1;
}

int ovra_net_utils_get_signal_info(OVRA_NET_UTILS_SIGNAL_INFO *out) {
    return ovra_net_utils_request(OVRA_NET_UTILS_SIGNAL, out, nullptr);
}
int ovra_net_utils_get_ber(OVRA_NET_BER *out) {
    return ovra_net_utils_request(OVRA_NET_UTILS_BER, out, nullptr);
}
int ovra_net_utils_get_operator_info(OVRA_NET_OPERATOR_INFO *out) {
    return ovra_net_utils_request(OVRA_NET_UTILS_OPERATOR, out, nullptr);
}
int ovra_net_utils_get_reg_status(OVRA_NET_REG_STATUS *out) {
    return ovra_net_utils_request(OVRA_NET_UTILS_REG_STATUS, out, nullptr);
}
int ovra_net_utils_get_edrx_info(uint8_t rat, OVRA_NET_EDRX_INFO *out) {
    return ovra_net_utils_request(OVRA_NET_UTILS_EDRX_GET, out, &rat);
}
int ovra_net_utils_set_edrx_info(uint8_t rat, uint8_t value, uint8_t mode) {
    const uint8_t in[3] = {rat, value, mode};
    OVRA_NET_SET_RESULT out{};
    return ovra_net_utils_request(OVRA_NET_UTILS_EDRX_SET, &out, in) == 1 && out.error == 0 && out.done == 1
               ? 1
               : 0;
}
int ovra_net_utils_set_mode_preference(const OVRA_NET_MODE_PREFERENCE_INPUT *mode_pref) {
    OVRA_NET_UTILS_MODE_PREFERENCE_RESULT out{};
    int rc = ovra_net_utils_request(OVRA_NET_UTILS_MODE_PREFERENCE, &out, mode_pref);
    return rc == 1 && out.set.error == 0 && out.ind.error == 0 ? 1 : 0;
}

}  // extern "C"
