// The SIM API: the modem's remote SIM service (QMI 0x32, wrapper index 5)
// turned into events on the one current SIM handle, and the answers sent back.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "net/modem/ovra_qmi.h"
#include "net/sim/sim_internal.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_rm.h"
#include "platform/qmi/qmi_rsim.h"
#include "runtime/os/os_named.h"

namespace {

enum class _res { ok, failed, invalid };
int _code(_res r) {
    return r == _res::ok ? 1 : r == _res::invalid ? -1 : 0;
}

constexpr uint32_t _start_timer_us = 500000;
constexpr uint32_t _connect_delay_ms = 500;
constexpr uint32_t _apdu_rule = 30;
constexpr uint32_t _wd_default = 130;
constexpr const char *_version_file = "/firmware/vsim_version";

ovra_os_tmr _connect_timer = nullptr;  // the card reset after a connect

void _async_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *cb_data,
                 qmi_client_error_type err) {
    auto *h = static_cast<OVRA_SIM_HANDLE>(cb_data);
    if (!resp) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "%s:%d: received resp pointer is NULL!", __func__, __LINE__);
        return;
    }
    if (!h) {
        SIM_LOG(TL_ERROR, "error, handle is NULL.");
        ovra_os_free(resp);
        return;
    }
    auto *r = static_cast<qmi_rsim_resp *>(resp);
    bool failed = err != QMI_NO_ERR || r->result != 0;
    switch (msg_id) {
        case QMI_RSIM_MSG_RESET:
        case QMI_RSIM_MSG_REG_IND:
        case QMI_RSIM_MSG_GET_SUPPORTED:
            if (h->pending) h->pending--;
            break;
        case QMI_RSIM_MSG_EVENT:
            if (failed) SIM_LOG(TL_ERROR, "error, QMI_UIM_REMOTE_EVENT_RESP_V01 has failed.");
            if (h->pending) h->pending--;
            break;
        case QMI_RSIM_MSG_APDU:
            if (failed) SIM_LOG(TL_ERROR, "error, QMI_UIM_REMOTE_APDU_RESP_V01 has failed.");
            if (h->pending) h->pending--;
            break;
        default:
            break;
    }
    ovra_os_free(resp);
}

_res _send(OVRA_SIM_HANDLE h, uint32_t msg_id, const void *req, size_t len) {
    if (!h || !h->client) return _res::failed;
    void *resp = ovra_os_calloc(sizeof(qmi_rsim_resp));
    if (!resp) return _res::failed;
    if (ovra_qmi_send_msg_async(h->client, msg_id, const_cast<void *>(req), static_cast<unsigned>(len), resp,
                                sizeof(qmi_rsim_resp), _async_resp, h, nullptr, &h->pending) != QMI_NO_ERR) {
        ovra_os_free(resp);
        return _res::failed;
    }
    return _res::ok;
}

_res _send_event(OVRA_SIM_HANDLE h, uint32_t event, uint32_t slot, bool atr, const uint8_t *atr_bytes,
                 uint32_t atr_len) {
    qmi_rsim_event_req e{};
    e.event = event;
    e.slot = slot;
    e.atr_valid = atr ? 1 : 0;
    e.atr_len = atr_len;
    if (atr_len) memcpy(e.atr, atr_bytes, std::min<uint32_t>(atr_len, sizeof e.atr));
    return _send(h, QMI_RSIM_MSG_EVENT, &e, sizeof e);
}

_res _card_reset(OVRA_SIM_HANDLE h) {
    return _send_event(h, QMI_RSIM_EV_CARD_RESET, 1, true, nullptr, 0);
}

OVRA_SIM_HANDLE _current() {
    std::lock_guard lk(sim_ctx().handle_mtx);
    return sim_ctx().current;
}

void _connect_timer_cb(ovra_os_tmr, void *) {
    if (OVRA_SIM_HANDLE h = _current()) _card_reset(h);
}

void _start_timer_cb(void *arg) {
    sim_context &c = sim_ctx();
    auto *h = static_cast<OVRA_SIM_HANDLE>(arg);
    if (h != _current()) return;
    sim_raise_event(OVRA_SIM_EV_POWER_DOWN, 0, nullptr);
    if (c.selection == 5)
        sim_raise_event(OVRA_SIM_EV_VSIM_SELECTED, 0, nullptr);
    else
        sim_release_start(OVRA_VSIM_STATUS_RUNNING);
}

// A command APDU longer than the event record is not delivered: the modem
// gets a failed response at once.
void _apdu_ind(OVRA_SIM_HANDLE h, const qmi_rsim_apdu_ind &ind) {
    sim_context &c = sim_ctx();
    c.apdu_id = ind.apdu_id;
    {
        std::lock_guard lk(c.sem_mtx);
        bool waiting = c.start_sem && !c.start_released;
        if (waiting && ind.apdu_id > c.apdu_id_base + _apdu_rule) {
            // the 30-APDU rule: the SIM OS answers, so it runs
            c.status = OVRA_VSIM_STATUS_RUNNING;
            c.start_released = true;
            ovra_os_sem_put(c.start_sem);
            sim_start_sem_drop_locked();
        }
    }
    if (ind.apdu_len > OVRA_SIM_APDU_MAX) {
        SIM_LOG(TL_ERROR, "command APDU of %u bytes not delivered", ind.apdu_len);
        qmi_rsim_apdu_resp_req r{};
        r.apdu_status = 1;
        r.slot = 1;
        r.apdu_id = ind.apdu_id;
        _send(h, QMI_RSIM_MSG_APDU, &r, offsetof(qmi_rsim_apdu_resp_req, segment));
        return;
    }
    if (!h->event_buf) {
        h->event_buf = static_cast<ovra_sim_apdu_event *>(ovra_os_calloc(sizeof(ovra_sim_apdu_event)));
        if (!h->event_buf) return;
    }
    h->event_buf->length = ind.apdu_len;
    memcpy(h->event_buf->apdu, ind.apdu, ind.apdu_len);
    if (h->callback)
        h->callback(h, OVRA_SIM_EV_APDU, sizeof(ovra_sim_apdu_event), h->event_buf, h->user_data);
}

void _ind_cb(qmi_client_type client, unsigned int msg_id, void *buf, unsigned int len, void *cb_data) {
    auto *h = static_cast<OVRA_SIM_HANDLE>(cb_data);
    if (!h || h != _current()) return;
    switch (msg_id) {
        case QMI_RSIM_MSG_APDU: {
            qmi_rsim_apdu_ind ind{};
            if (qmi_client_message_decode(client, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind) !=
                QMI_NO_ERR)
                return;
            return _apdu_ind(h, ind);
        }
        case QMI_RSIM_IND_CONNECT:
            // The card reset follows the connect after 500 ms, off this thread.
            if (_connect_timer) ovra_os_utils_tmr_delete(_connect_timer);
            _connect_timer = nullptr;
            if (ovra_os_utils_tmr_create(&_connect_timer, _connect_delay_ms, _connect_timer_cb, nullptr) != 0)
                _connect_timer = nullptr;
            return;
        case QMI_RSIM_IND_POWER_UP:
            _card_reset(h);
            return;
        case QMI_RSIM_IND_POWER_DOWN:
            if (h->callback) h->callback(h, OVRA_SIM_EV_POWER_DOWN, 0, nullptr, h->user_data);
            return;
        case QMI_RSIM_IND_DISCONNECT:
        case QMI_RSIM_IND_CARD_RESET:
        default:
            return;
    }
}

void _free_handle(OVRA_SIM_HANDLE h) {
    if (!h) return;
    if (h->client) ovra_qmi_deinit_client(h->client);
    if (h->event_buf) ovra_os_free(h->event_buf);
    ovra_os_free(h);
}

void _delete_init_sem() {
    sim_context &c = sim_ctx();
    std::lock_guard lk(c.sem_mtx);
    if (c.init_sem) ovra_os_sem_deinit(c.init_sem);
    c.init_sem = nullptr;
}

void _init_failed(OVRA_SIM_HANDLE *out) {
    *out = nullptr;
    OVRA_TRACE(TC_SIM, TL_ERROR, "sim init FAIL");
    sim_release_start(OVRA_VSIM_STATUS_START_FAILED);
}

// A running application other than the handle's owner may not take the
// modem's APDU stream.
bool _taken(const void *owner) {
    OVRA_SIM_HANDLE cur = sim_ctx().current;
    if (!cur || !cur->owner || !owner || cur->owner == owner) return false;
    return ovra_rm_client_valid(static_cast<const ovra_rm_client *>(cur->owner)) == 1;
}

}  // namespace

sim_context &sim_ctx() {
    static sim_context *c = new sim_context;  // lives as long as the process
    return *c;
}

void sim_start_sem_drop_locked(void) {
    sim_context &c = sim_ctx();
    if (c.start_sem && c.start_released && c.start_waiters == 0) {
        ovra_os_sem_deinit(c.start_sem);
        c.start_sem = nullptr;
    }
}

void sim_release_start(uint8_t status) {
    sim_context &c = sim_ctx();
    std::lock_guard lk(c.sem_mtx);
    c.status = status;
    if (c.start_sem && !c.start_released) {
        c.start_released = true;
        ovra_os_sem_put(c.start_sem);
    }
    sim_start_sem_drop_locked();
}

int sim_raise_event(uint32_t event, uint16_t size, void *data) {
    OVRA_SIM_HANDLE h = _current();
    if (!h || !h->callback) return 0;
    h->callback(h, event, size, data, h->user_data);
    return 1;
}

void sim_delete_start_timer(void) {
    sim_context &c = sim_ctx();
    ovra_hwTmr t;
    {
        std::lock_guard lk(c.handle_mtx);
        t = c.start_timer;
        c.start_timer = nullptr;
    }
    if (t) ovra_hwTmr_deinit(t);
}

int sim_init_for(OVRA_SIM_HANDLE *out, ovra_api_callback callback, void *user_data, const void *owner) {
    if (!out) return 0;
    sim_context &c = sim_ctx();
    if (!callback) {
        _init_failed(out);
        return 0;
    }
    {
        std::lock_guard lk(c.handle_mtx);
        if (_taken(owner)) {
            SIM_LOG(TL_ERROR, "refused: the SIM handle belongs to a running application");
            *out = nullptr;
            return 0;
        }
    }
    auto *h = static_cast<OVRA_SIM_HANDLE>(ovra_os_calloc(sizeof(ovra_sim_handle_s)));
    if (h) h->client = ovra_qmi_init_client(OVRA_QMI_IDX_RSIM, _ind_cb, h);
    if (!h || !h->client) {
        _delete_init_sem();
        if (h) ovra_os_free(h);
        _init_failed(out);
        return 0;
    }
    h->callback = callback;
    h->user_data = user_data;
    h->owner = owner;
    OVRA_SIM_HANDLE old;
    ovra_hwTmr old_timer;
    {
        std::lock_guard lk(c.handle_mtx);
        old = c.current;
        old_timer = c.start_timer;
        c.start_timer = nullptr;
        c.current = h;
    }
    *out = h;
    if (old_timer) ovra_hwTmr_deinit(old_timer);
    // The replaced handle stays with its owner (its release frees it); it gets
    // no more events.
    (void)old;
    ovra_hwTmr t = nullptr;
    if (os_hwtmr_create(&t, {{OVRA_HWTMR_ATTR_CALLBACK, _start_timer_cb},
                             {OVRA_HWTMR_ATTR_ARGUMENT, h},
                             {OVRA_HWTMR_ATTR_MICROSECONDS, _start_timer_us},
                             {OVRA_HWTMR_ATTR_PERIODIC, 0},
                             {OVRA_HWTMR_ATTR_AUTO_START, 1}}) != OVRA_OS_SUCCESS) {
        {
            std::lock_guard lk(c.handle_mtx);
            if (c.current == h) c.current = nullptr;
        }
        *out = nullptr;
        _free_handle(h);
        return 0;
    }
    {
        std::lock_guard lk(c.handle_mtx);
        c.start_timer = t;
    }
    _delete_init_sem();
    return 1;
}

void sim_handle_release(OVRA_SIM_HANDLE h) {
    if (!h) return;
    sim_context &c = sim_ctx();
    bool was_current;
    {
        std::lock_guard lk(c.handle_mtx);
        was_current = c.current == h;
        if (was_current) c.current = nullptr;
    }
    if (was_current) sim_delete_start_timer();
    _free_handle(h);
}

extern "C" {

int ovra_sim_init(OVRA_SIM_HANDLE *handle, ovra_api_callback callback, void *user_data) {
    return sim_init_for(handle, callback, user_data, nullptr);
}

int ovra_sim_send_apdu(OVRA_SIM_HANDLE, const uint8_t *, uint16_t) {
    return 1;
}

int ovra_sim_send_apdu_resp(OVRA_SIM_HANDLE h, uint8_t, uint8_t, const uint8_t *response, uint16_t length,
                            uint8_t) {
    if (!h) return -1;
    if (length > OVRA_SIM_RESP_MAX || (length && !response)) {
        SIM_LOG(TL_ERROR, "response APDU of %u bytes refused", length);
        return 0;
    }
    auto *r = static_cast<qmi_rsim_apdu_resp_req *>(ovra_os_calloc(sizeof(qmi_rsim_apdu_resp_req)));
    if (!r) return 0;
    r->apdu_status = 0;
    r->slot = 1;
    r->apdu_id = sim_ctx().apdu_id;
    r->resp_info_valid = 1;
    r->total_len = length;
    r->offset = 0;
    r->segment_valid = 1;
    r->segment_len = length;
    if (length) memcpy(r->segment, response, length);
    _res rc = _send(h, QMI_RSIM_MSG_APDU, r, sizeof *r);
    ovra_os_free(r);
    return _code(rc);
}

int ovra_sim_remote_watchdog_reset(OVRA_SIM_HANDLE h, uint32_t timeout) {
    if (!h) return -1;
    uint8_t t = static_cast<uint8_t>(timeout == 0 ? 1 : std::min<uint32_t>(timeout, 255));
    const uint8_t atr[5] = {'W', 'D', 'O', 'G', t};
    return _code(_send_event(h, QMI_RSIM_EV_CONN_UNAVAILABLE, 0, true, atr, sizeof atr));
}

int ovra_sim_select_sim(OVRA_SIM_HANDLE h, uint8_t selection) {
    if (!h) return 0;
    // "wd_sim": up to three decimal digits; anything else keeps the default.
    char text[3];
    int n = sim_file_read("wd_sim", text, sizeof text);
    uint32_t wd = 0;
    int digits = 0;
    for (int i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        wd = wd * 10 + uint32_t(text[i] - '0');
    if (digits == 0) wd = _wd_default;
    ovra_sim_remote_watchdog_reset(h, wd);
    uint32_t ev = selection == 1 ? QMI_RSIM_EV_CONN_AVAILABLE : QMI_RSIM_EV_CONN_UNAVAILABLE;
    return _code(_send_event(h, ev, 1, false, nullptr, 0));
}

int ovra_sim_remote_sim_reset(OVRA_SIM_HANDLE h) {
    if (!h) return 0;
    return _code(_card_reset(h));
}

int ovra_sim_execute_crypto_resp(OVRA_SIM_HANDLE, uint8_t *buffer, uint16_t length, int8_t result) {
    sim_context &c = sim_ctx();
    std::lock_guard lk(c.sem_mtx);
    c.crypto_resp = buffer;
    c.crypto_len = length;
    c.crypto_result = result;
    if (c.perso_sem && !c.perso_posted) {
        c.perso_posted = true;
        ovra_os_sem_put(c.perso_sem);
    }
    return 1;
}

int ovra_sim_set_atr_buf(OVRA_SIM_HANDLE, const uint8_t *atr, uint16_t length) {
    if (!atr || length == 0 || length > OVRA_SIM_ATR_MAX) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "ERROR ovra_sim_set_atr_buf invalid Arg ");
        return -1;
    }
    char hex[2 * OVRA_SIM_ATR_MAX + 1];
    sim_hex(atr, length, hex);
    size_t n = 2u * length;
    if (sim_file_size(_version_file) == long(n)) {
        char old[2 * OVRA_SIM_ATR_MAX];
        int got = sim_file_read(_version_file, old, n);
        if (got < 0) {
            OVRA_TRACE(TC_SIM, TL_ERROR, "can't read VSIM_VERSION_FILE");
            return 0;
        }
        if (size_t(got) == n && memcmp(old, hex, n) == 0) return 1;
    }
    if (!sim_file_write(_version_file, hex, n)) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "VSIM_VERSION_FILE can't be written");
        return 0;
    }
    return 1;
}

int ovra_sim_get_selection(uint8_t *out) {
    if (!out) return -1;
    uint8_t s = sim_ctx().selection;
    *out = s == 5 ? 1 : s == 6 ? 0 : 0xFF;
    return 1;
}

int ovra_sim_save_profile(uint8_t profile) {
    OVRA_SIM_HANDLE h = _current();
    if (!h || profile > 3) return -1;
    if (!h->client) return 0;
    qmi_rsim_event_req e{};
    e.event = QMI_RSIM_EV_SAVE_PROFILE;
    e.slot = profile;
    qmi_rsim_resp r{};
    h->pending++;
    qmi_client_error_type rc = qmi_client_send_msg_sync(h->client, QMI_RSIM_MSG_EVENT, &e, sizeof e, &r,
                                                        sizeof r, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (h->pending) h->pending--;
    return rc == QMI_NO_ERR && r.result == 0 ? 1 : 0;
}

int is_WW_config(uint8_t *out) {
    if (!out) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "%s error: invalid arg", __func__);
        return -1;
    }
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "Failed to init info_handle");
        return 0;
    }
    char *text = nullptr;
    int rc = ovra_info_get_customization(info, &text);
    if (rc != 1 || !text) {
        OVRA_TRACE(TC_SIM, TL_ERROR, "%s getModCustomization error", __func__);
        ovra_info_deinit(info);
        return 0;
    }
    *out = text[0] == '\0' ? 1 : 0;
    ovra_info_deinit(info);
    return 1;
}

uint8_t ovra_vsim_get_status(void) {
    return sim_ctx().status;
}

uint8_t ovra_vsim_perso_stored(void) {
    return sim_ctx().perso_stored;
}

}  // extern "C"
