// GNSS family: handles, services, start and stop, positions, NMEA, engine
// statuses, the LNA pin and the single-shot task.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "net/gnss/gnss_internal.h"
#include "net/gnss/gnss_settings.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_gpio.h"
#include "ovra/ovra_list.h"
#include "platform/qmi/qmi_loc.h"
#include "runtime/os/os_named.h"

uint32_t gnss_gtp_status = 0;

namespace {

// ---- module context ----
std::recursive_mutex _list_mtx;  // the list pointer; held while a user callback runs
OVRA_LIST_HANDLE _list = nullptr;
std::mutex _mtx_create;
ovra_os_mtx _module_mtx = nullptr;
gnss_shared_conf *_shared = nullptr;

// LNA
uint8_t _lna_configured = 0;
uint8_t _lna_state = 0;
OVRA_GPIO_HANDLE _lna_gpio = nullptr;
OVRA_GPIO_CFG _lna_cfg{0, 0, OVRA_GPIO_OUTPUT, OVRA_GPIO_NO_PULL, 0};

// Single shots.
std::mutex _gtp_mtx;  // the GTP objects below
ovra_os_task _gtp_task = nullptr;
ovra_os_q _gtp_queue = nullptr;
ovra_os_ev _gtp_ev = nullptr;
volatile uint8_t _gtp_busy = 0;  // a request is running in the task
constexpr uint32_t _gtp_event = 0x1;
constexpr uint32_t _gtp_wait_ms = 200000;
constexpr uint32_t _gtp_queue_bytes = 40 * sizeof(void *);  // 40 handles

// Devices of the family, created once.
qmi_client_type _dms_client = nullptr;

int _cmp(const void *key, const void *item) {
    return key == item ? 0 : -1;
}
OVRA_LIST_CALLBACKS _list_callbacks{_cmp, nullptr};

int _index_locked(OVRA_GNSS_HANDLE h) {
    return _list && h ? ovra_FindItemInList(_list, h) : -1;
}

template <class Fn>
void _each_locked(Fn fn) {
    int n = _list ? ovra_list_item_count(_list) : 0;
    for (int i = 0; i < n; ++i)
        if (auto *h = static_cast<OVRA_GNSS_HANDLE>(ovra_GetItemFromList(_list, i))) fn(h);
}

bool _mtx_take() {
    ovra_os_mtx m = _module_mtx;
    return m && ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER) == OVRA_OS_SUCCESS;
}
void _mtx_give() {
    if (_module_mtx) ovra_os_mtx_put(_module_mtx);
}

// ---- LNA ----

uint32_t _lna_pin() {
    uint8_t variant = 0, second = 0;
    gnss_hw_variant(&variant, &second);
    switch (variant) {
        case 2:
        case 3:
            return 60;
        case 1:
            return second == 0x20 || second == 0x70 ? 60 : 62;
        case 7:
            return 62;
        case 4:
        case 5:
        case 6:
            return 59;
        case 8:
            return 41;
        case 9:
            return 34;
        default:
            return 57;
    }
}

// Drives the LNA: 1 when the pin changed, 0 when nothing happened or the pin failed.
int _ovra_gnss_lna_gpio_en(uint8_t state) {
    if (state > 1 || state == _lna_state) return 0;
    if (!_lna_gpio) {
        OVRA_GPIO_HANDLE g = nullptr;
        if (ovra_gpio_init(&g, &_lna_cfg) != 0) {
            GNSS_TRACE(TL_ERROR, "_ovra_gnss_init_lna_gpio: Impossible to get GPIOID");
            return 0;
        }
        if (ovra_gpio_write_value(g, 0) != 0) {
            GNSS_TRACE(TL_ERROR, "_ovra_gnss_init_lna_gpio: Impossible to drive GPIOID");
            ovra_gpio_deinit(g);
            return 0;
        }
        _lna_gpio = g;
        _lna_state = 0;
    }
    if (int32_t rc = ovra_gpio_write_value(_lna_gpio, state); rc != 0) {
        GNSS_TRACE(TL_ERROR, "_ovra_gnss_lna_gpio_en: ERROR %d", int(rc));
        return 0;
    }
    _lna_state = state;
    return 1;
}

// ---- QMI ----

int _loc_sync(OVRA_GNSS_HANDLE h, unsigned msg, void *req, unsigned len) {
    qmi_loc_resp resp{};
    qmi_client_error_type rc =
        qmi_client_send_msg_sync(h->loc_client, msg, req, len, &resp, sizeof resp, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (rc != QMI_NO_ERR || resp.result != 0) {
        GNSS_TRACE(TL_ERROR, "%s: message 0x%02X failed (%d, %u)", __func__, msg, rc, resp.result);
        return 0;
    }
    return 1;
}

int _register_events(OVRA_GNSS_HANDLE h) {
    qmi_loc_reg_events_req req{};
    req.mask = h->event_mask;
    return _loc_sync(h, QMI_LOC_REG_EVENTS, &req, sizeof req);
}

int _qmi_start(OVRA_GNSS_HANDLE h) {
    uint8_t req[QMI_LOC_START_LEN] = {};
    uint32_t one = 1, two = 2, interval = 3000;
    req[QMI_LOC_START_SESSION] = uint8_t(h->session);
    req[QMI_LOC_START_RECURRENCE_VALID] = 1;
    memcpy(&req[QMI_LOC_START_RECURRENCE], &one, 4);
    req[QMI_LOC_START_INTERMEDIATE_VALID] = 1;
    memcpy(&req[QMI_LOC_START_INTERMEDIATE], &two, 4);
    req[QMI_LOC_START_INTERVAL_VALID] = 1;
    memcpy(&req[QMI_LOC_START_INTERVAL], &interval, 4);
    req[58] = 1;
    req[59] = 1;
    return _loc_sync(h, QMI_LOC_START, req, sizeof req);
}

int _qmi_stop(OVRA_GNSS_HANDLE h) {
    uint8_t session = uint8_t(h->session);
    return _loc_sync(h, QMI_LOC_STOP, &session, 1);
}

float _f32(const uint8_t *r, size_t at) {
    float f;
    memcpy(&f, r + at, 4);
    return f;
}
double _f64(const uint8_t *r, size_t at) {
    double d;
    memcpy(&d, r + at, 8);
    return d;
}

// Position handler: the report of the handle's own session, status 0.
int _position(OVRA_GNSS_HANDLE h, const uint8_t *r) {
    if (!h || !h->position) return -1;
    h->position_cb_running = 1;
    uint32_t status;
    memcpy(&status, r, 4);
    if (status != 0 || r[QMI_LOC_REPORT_SESSION] != uint8_t(h->session)) {
        h->position_cb_running = 0;
        return 0;
    }
    OVRA_GNSS_POSITION *p = h->position;
    memset(p, 0, sizeof *p);
    p->latitude_valid = r[QMI_LOC_REPORT_LAT_VALID];
    p->latitude = _f64(r, QMI_LOC_REPORT_LAT);
    p->longitude_valid = r[QMI_LOC_REPORT_LON_VALID];
    p->longitude = _f64(r, QMI_LOC_REPORT_LON);
    p->altitude_valid = r[QMI_LOC_REPORT_ALT_VALID];
    p->altitude = _f32(r, QMI_LOC_REPORT_ALT);
    p->uncertainty_valid = r[QMI_LOC_REPORT_HUNC_VALID];
    p->uncertainty = _f32(r, QMI_LOC_REPORT_HUNC);
    p->velocity_valid = r[QMI_LOC_REPORT_HSPEED_VALID];
    p->horizontal_speed = _f32(r, QMI_LOC_REPORT_HSPEED);
    p->vertical_speed = _f32(r, QMI_LOC_REPORT_VSPEED);
    memcpy(&p->utc_time, r + QMI_LOC_REPORT_TIME, 8);
    p->time_valid = r[QMI_LOC_REPORT_TIME_VALID];
    p->speed_valid = r[QMI_LOC_REPORT_HSPEED_VALID] && r[QMI_LOC_REPORT_HEADING_VALID];
    p->speed = _f32(r, QMI_LOC_REPORT_HSPEED);
    p->heading = _f32(r, QMI_LOC_REPORT_HEADING);
    p->ninth_valid = r[QMI_LOC_REPORT_NINTH_VALID];
    p->ninth = _f32(r, QMI_LOC_REPORT_NINTH);
    uint32_t raw;
    memcpy(&raw, r + QMI_LOC_REPORT_FIX_SOURCE, 4);
    p->fix_kind = raw <= 2 ? 1 : raw == 3 ? 2 : 3;
    p->fix_source = uint16_t(raw);
    if (h->callback) h->callback(h, OVRA_GNSS_EV_POSITION, sizeof *p, p, h->user_context);
    h->position_cb_running = 0;
    return 1;
}

void _indication(qmi_client_type, unsigned int msg_id, void *buf, unsigned int len, void *data) {
    if (msg_id == QMI_LOC_INJECT_XTRA) {
        gnss_xtra_indication(buf, len);
        return;
    }
    if (msg_id != QMI_LOC_POSITION_REPORT_IND) return;
    auto *h = static_cast<OVRA_GNSS_HANDLE>(data);
    // Decoded on the callback thread's stack: one report at a time arrives here.
    alignas(8) uint8_t rec[QMI_LOC_REPORT_LEN];
    if (qmi_client_message_decode(nullptr, QMI_IDL_INDICATION, msg_id, buf, len, rec, QMI_LOC_REPORT_LEN) ==
        QMI_NO_ERR) {
        std::lock_guard lk(_list_mtx);
        if (_index_locked(h) >= 0) _position(h, rec);
    }
}

// ---- location client callbacks (location thread) ----

void _empty_caps(uint32_t) {}
void _empty_response(uint32_t, uint32_t) {}
void _empty_collective(size_t, uint32_t *, uint32_t *) {}
void _empty_tracking(qapi_Location_t) {}

void _nmea(const char *text, size_t length) {
    if (!text) return;
    std::lock_guard lk(_list_mtx);
    _each_locked([&](OVRA_GNSS_HANDLE h) {
        if (!h->tracking || !h->callback || !h->nmea) return;
        h->nmea_cb_running = 1;
        size_t n = length < 1999 ? length : 1999;
        memcpy(h->nmea, text, n);
        h->nmea[n] = '\0';
        h->callback(h, OVRA_GNSS_EV_NMEA, uint16_t(strlen(h->nmea)), h->nmea, h->user_context);
        h->nmea_cb_running = 0;
    });
}

void _engine_status(uint32_t status) {
    uint32_t ev = status == 4 ? 1 : status == 5 ? 2 : status == 6 ? 3 : status == 17 ? 4 : 0;
    if (!ev) return;
    std::lock_guard lk(_list_mtx);
    _each_locked([&](OVRA_GNSS_HANDLE h) {
        if (h->events_cb) h->events_cb(h, ev);
    });
}

const qapi_Location_Callbacks_t _tracking_callbacks = {
    sizeof(qapi_Location_Callbacks_t),
    _empty_caps,
    _empty_response,
    _empty_collective,
    _empty_tracking,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    _engine_status,
    _nmea,
    nullptr,
};

// ---- single shot ----

void _gtp_event_set() {
    std::lock_guard lk(_gtp_mtx);
    if (_gtp_ev) ovra_os_ev_set(_gtp_ev, _gtp_event, OVRA_OS_EV_OR);
}

void _gtp_response(uint32_t err, uint32_t) {
    if (err != 0) _gtp_event_set();
}
void _gtp_collective(size_t count, uint32_t *err, uint32_t *) {
    if (count && err && err[0] != 0) _gtp_event_set();
}

void _ovra_gnss_GTP_singleShot_cb(qapi_Location_t loc, uint32_t err) {
    GNSS_TRACE(TL_LOG, "_ovra_gnss_GTP_singleShot_cb - err = %d", int(err));
    {
        std::lock_guard lk(_list_mtx);
        _each_locked([&](OVRA_GNSS_HANDLE h) {
            if (!h->gtp_active) return;
            h->gtp_cb_running = 1;
            OVRA_GNSS_GTP_FIX fix{};
            fix.timestamp = loc.timestamp;
            fix.latitude = loc.latitude;
            fix.longitude = loc.longitude;
            fix.altitude = loc.altitude;
            fix.fourth = loc.altitude_msl;
            const float v[6] = {loc.accuracy,       loc.altitude_accuracy, loc.speed,
                                loc.speed_accuracy, loc.bearing,           loc.bearing_accuracy};
            memcpy(fix.values, v, sizeof v);
            fix.error = uint8_t(err);
            h->gtp_active = 0;
            if (h->callback) h->callback(h, OVRA_GNSS_EV_POSITION, sizeof fix, &fix, h->user_context);
            h->gtp_cb_running = 0;
        });
    }
    _gtp_event_set();
}

const qapi_Location_Callbacks_t _gtp_callbacks = {
    sizeof(qapi_Location_Callbacks_t),
    _empty_caps,
    _gtp_response,
    _gtp_collective,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    _ovra_gnss_GTP_singleShot_cb,
    nullptr,
    nullptr,
    nullptr,
};

// One single-shot request of a queued handle: 1 when it ran (answered or timed
// out), 0 when the location client refused it (the handle keeps its request
// active for the error delivery).
int _ovra_gnss_GTP(OVRA_GNSS_HANDLE h) {
    if (!h) {
        GNSS_TRACE(TL_ERROR, "Handle is NULL");
        return 0;
    }
    {
        std::lock_guard lk(_list_mtx);
        if (_index_locked(h) < 0) return 1;  // the handle went while queued: nothing to serve
        h->gtp_active = 1;
    }
    qapi_loc_client_id client = 0;
    if (qapi_Loc_Init(&client, &_gtp_callbacks) != 0) return 0;
    auto *buffer = static_cast<uint8_t *>(ovra_os_calloc(3072));
    if (!buffer || qapi_Loc_Set_User_Buffer(client, buffer, 3072) != 0) {
        GNSS_TRACE(TL_ERROR, "FAILED - qapi_Loc_Set_User_Buffer");
        qapi_Loc_Deinit(client);
        ovra_os_free(buffer);
        return 0;
    }
    {
        std::lock_guard lk(_list_mtx);
        if (_index_locked(h) >= 0) h->gtp_client = client;
    }
    {
        std::lock_guard lk(_gtp_mtx);
        if (_gtp_ev) ovra_os_ev_clear(_gtp_ev, _gtp_event);
    }
    uint32_t session = 0;
    int rc = 1;
    if (qapi_Loc_Get_Single_Shot(client, 1, &session) != 0) {
        GNSS_TRACE(TL_ERROR, "gtp FAILED - qapi_Loc_Get_Single_Shot");
        rc = 0;
    } else {
        uint32_t bits = 0;
        ovra_os_ev_get(_gtp_ev, _gtp_event, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_gtp_wait_ms));
    }
    if (qapi_Loc_Deinit(client) != 0) {
        GNSS_TRACE(TL_ERROR, "FAILED - qapi_Loc_Deinit");
        rc = 0;
    }
    ovra_os_free(buffer);
    std::lock_guard lk(_list_mtx);
    if (_index_locked(h) >= 0) {
        h->gtp_client = 0;
        if (rc == 1) h->gtp_active = 0;  // a fix that never came: nothing for this request
    }
    return rc;
}

void _taskGTP(void *) {
    for (;;) {
        OVRA_GNSS_HANDLE h = nullptr;
        ovra_os_q q;
        {
            std::lock_guard lk(_gtp_mtx);
            q = _gtp_queue;
        }
        if (!q || ovra_os_q_rx(q, &h, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) {
            GNSS_TRACE(TL_ERROR, " _taskGTP ovra_os_q_rx fail");
            return;
        }
        {
            std::lock_guard lk(_gtp_mtx);  // the last deinit looks at it before deleting the task
            _gtp_busy = 1;
        }
        if (_ovra_gnss_GTP(h) != 1) {
            // The requester gets an error fix; the task goes on serving the others.
            GNSS_TRACE(TL_ERROR, "_ovra_gnss_GTP fail");
            qapi_Location_t none{};
            _ovra_gnss_GTP_singleShot_cb(none, 1);
        }
        std::lock_guard lk(_gtp_mtx);
        _gtp_busy = 0;
    }
}

// Deletes the GTP objects; _gtp_mtx held. Only while no request runs.
void _gtp_delete_locked() {
    if (_gtp_task) {
        ovra_os_taskTerminate(_gtp_task);
        ovra_os_taskDelete(_gtp_task);
        _gtp_task = nullptr;
    }
    if (_gtp_queue) {
        ovra_os_q_deinit(_gtp_queue);
        _gtp_queue = nullptr;
    }
    if (_gtp_ev) {
        ovra_os_ev_deinit(_gtp_ev);
        _gtp_ev = nullptr;
    }
}

int _gtp_create_locked() {
    if (!_gtp_queue &&
        os_q_create(&_gtp_queue, {{OVRA_OS_ATTR_NAME, "GTPqueue"},
                                  {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(void *) / 4},
                                  {OVRA_OS_Q_ATTR_SIZE, _gtp_queue_bytes}}) != OVRA_OS_SUCCESS) {
        GNSS_TRACE(TL_ERROR, "GTP queue creation fail");
        return 0;
    }
    if (!_gtp_ev && os_ev_create(&_gtp_ev, {}) != OVRA_OS_SUCCESS) {
        GNSS_TRACE(TL_ERROR, "GTP event creation fail");
        _gtp_delete_locked();
        return 0;
    }
    if (!_gtp_task && os_task_create(&_gtp_task,
                                     {{OVRA_OS_ATTR_NAME, "GTPtask"},
                                      {OVRA_OS_TASK_ATTR_STACK_SIZE, 16384},
                                      {OVRA_OS_TASK_ATTR_PRIORITY, 232},
                                      {OVRA_OS_TASK_ATTR_PREEMPTION, 232},
                                      {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                     _taskGTP, nullptr) != OVRA_OS_SUCCESS) {
        GNSS_TRACE(TL_ERROR, "GTP task creation fail");
        _gtp_delete_locked();
        return 0;
    }
    return 1;
}

void _ensure_devices(gnss_shared_conf *shared) {
    // Tried once: without the service every enable would wait for it again.
    static bool tried = false;
    if (!_dms_client && !tried) {
        tried = true;
        _dms_client = ovra_qmi_get_client(OVRA_QMI_IDX_DMS);
    }
    if (shared && !shared->devinfo) {
        devinfo_svc_client c = 0;
        if (devinfo_svc_open(&c) == 0) shared->devinfo = c;
    }
}

// Gives the handle's session id back to the bitmap.
void _session_release(OVRA_GNSS_HANDLE h) {
    if (!h->session_held || !_mtx_take()) return;
    h->shared->sessions[h->session / 8] &= uint8_t(~(1u << (h->session % 8)));
    h->session_held = 0;
    _mtx_give();
}

// Tears the module down after the last handle; _list_mtx held.
void _module_release_locked() {
    if (_list && ovra_list_item_count(_list) > 0) return;
    {
        std::lock_guard lk(_gtp_mtx);
        if (!_gtp_busy) _gtp_delete_locked();
    }
    if (_list) ovra_list_destroy(&_list);
    _list = nullptr;
    std::lock_guard mk(_mtx_create);
    // A settings operation still running holds the module mutex and may use the
    // shared record: wait for it before the record goes.
    if (_module_mtx) ovra_os_mtx_get(_module_mtx, OVRA_OS_WAIT_FOREVER);
    ovra_os_free(_shared);
    _shared = nullptr;
    if (_module_mtx) ovra_os_mtx_deinit(_module_mtx);
    _module_mtx = nullptr;
}

}  // namespace

// ---- shared with the settings and family files ----

ovra_os_mtx gnss_module_mutex(void) {
    return _module_mtx;
}

bool gnss_handle_live(OVRA_GNSS_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    return _index_locked(h) >= 0;
}

gnss_shared_conf *gnss_shared(void) {
    return _shared;
}

uint32_t gnss_tracking_interval_s(gnss_shared_conf *shared) {
    uint32_t s = shared ? shared->item1 : 0;
    return s ? s : 1;
}

void gnss_hw_variant(uint8_t *variant, uint8_t *second) {
    uint8_t id = 0, sec = 0;
    devinfo_svc_hw_id(&id, &sec);
    *variant = id & 0x0F;
    *second = sec;
}

extern "C" {

int ovra_gnss_init(OVRA_GNSS_HANDLE *out, ovra_gnss_callback callback, void *user_context) {
    if (!out) return -1;
    {
        std::lock_guard lk(_mtx_create);
        if (!_module_mtx &&
            os_mtx_create(&_module_mtx, {{OVRA_OS_ATTR_NAME, "ovra_gnss_handle_mutex"}}) != OVRA_OS_SUCCESS)
            return 0;
    }
    std::lock_guard lk(_list_mtx);
    if (!_mtx_take()) return 0;
    if (!_shared) {
        _shared = static_cast<gnss_shared_conf *>(ovra_os_calloc(sizeof(gnss_shared_conf)));
        if (!_shared) {
            _mtx_give();
            _module_release_locked();
            return 0;
        }
        // A new shared record starts with no session taken; live handles keep theirs.
        memset(_shared->sessions, 0, sizeof _shared->sessions);
        _shared->devinfo = 0;
    }
    if (!_lna_configured) {
        _lna_cfg.pin = _lna_pin();
        _lna_configured = 1;
    }
    _mtx_give();

    auto *h = static_cast<OVRA_GNSS_HANDLE>(ovra_os_calloc(sizeof(ovra_gnss_s)));
    if (h) h->loc_client = ovra_qmi_init_client(OVRA_QMI_IDX_LOC, _indication, h);
    if (!h || !h->loc_client || ovra_AddHandleIntoList(&_list, &_list_callbacks, h) != 1) {
        if (h && h->loc_client) ovra_qmi_deinit_client(h->loc_client);
        ovra_os_free(h);
        _module_release_locked();
        return 0;
    }
    // A part's answer comes with its indication: the injection loop reads it
    // on its own thread instead of waiting for the callback thread.
    qmi_client_inline_indication(h->loc_client, QMI_LOC_INJECT_XTRA);
    h->callback = callback;
    h->user_context = user_context;
    h->shared = _shared;
    *out = h;
    return 1;
}

int ovra_gnss_enable(OVRA_GNSS_HANDLE h, uint32_t service) {
    if (!h) return -1;
    if (!gnss_handle_live(h)) return 0;
    if (_mtx_take()) {
        _ensure_devices(h->shared);
        _mtx_give();
    }
    if (service == OVRA_GNSS_SERVICE_POSITION) {
        h->position_cb_running = 0;
        if (!h->position)
            h->position = static_cast<OVRA_GNSS_POSITION *>(ovra_os_calloc(sizeof(OVRA_GNSS_POSITION)));
        h->services |= 0x1u;
        h->event_mask |= 0x1u;
        return _register_events(h);
    }
    if (service == OVRA_GNSS_SERVICE_NMEA) {
        h->nmea_cb_running = 0;
        if (!h->nmea) h->nmea = static_cast<char *>(ovra_os_calloc(2000));
        h->services |= 0x2u;
        return 1;
    }
    return -1;
}

int ovra_gnss_disable(OVRA_GNSS_HANDLE h, uint32_t service) {
    if (!h) return -1;
    std::lock_guard lk(_list_mtx);
    if (_index_locked(h) < 0) return 0;
    if (service == OVRA_GNSS_SERVICE_POSITION) {
        if (h->position_cb_running) return 0;
        if (!_qmi_stop(h)) return 0;
        h->services &= ~0x1u;
        h->event_mask &= ~0x1u;
        if (!_register_events(h)) return 0;
        ovra_os_free(h->position);
        h->position = nullptr;
        return 1;
    }
    if (service == OVRA_GNSS_SERVICE_NMEA) {
        if (h->nmea_cb_running) return -1;
        h->services &= ~0x2u;
        ovra_os_free(h->nmea);
        h->nmea = nullptr;
        return 1;
    }
    return -1;
}

int ovra_gnss_start(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    if (!gnss_handle_live(h)) return 0;
    bool started = false, qmi_started = false;
    if (h->services & 0x1u) {
        if (!_mtx_take()) return 0;
        int id = -1;
        for (int i = 0; i < 256 && id < 0; ++i)
            if (!(h->shared->sessions[i / 8] & (1u << (i % 8)))) id = i;
        if (id < 0) {
            _mtx_give();
            return 0;
        }
        h->shared->sessions[id / 8] |= uint8_t(1u << (id % 8));
        h->session = uint16_t(id);
        h->session_held = 1;
        _mtx_give();
        if (!_qmi_start(h)) {
            _session_release(h);
            return 0;
        }
        started = qmi_started = true;
    }
    if (h->services & 0x2u) {
        uint32_t seconds = gnss_tracking_interval_s(h->shared);
        qapi_loc_client_id client = 0;
        bool ok = qapi_Loc_Init(&client, &_tracking_callbacks) == 0;
        uint8_t *buffer = ok ? static_cast<uint8_t *>(ovra_os_calloc(100)) : nullptr;
        uint32_t session = 0;
        if (ok) ok = buffer && qapi_Loc_Set_User_Buffer(client, buffer, 100) == 0;
        if (ok) {
            std::lock_guard lk(_list_mtx);
            h->track_client = client;
            h->track_buffer = buffer;
            qapi_Location_Options_t opt{sizeof(qapi_Location_Options_t), seconds * 1000, 0, 0};
            ok = qapi_Loc_Start_Tracking(client, &opt, &session) == 0;
            if (ok) {
                h->track_session = session;
                h->tracking = 1;
            } else {
                h->track_client = 0;
                h->track_buffer = nullptr;
            }
        }
        if (!ok) {
            if (client) qapi_Loc_Deinit(client);
            ovra_os_free(buffer);
            if (qmi_started) {
                _qmi_stop(h);
                _session_release(h);
            }
            return 0;
        }
        started = true;
    }
    if (!started) return 0;
    _ovra_gnss_lna_gpio_en(1);
    return 1;
}

int ovra_gnss_stop(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    if (!gnss_handle_live(h)) return 0;
    bool stopped = false;
    if (h->services & 0x1u) {
        if (!_qmi_stop(h)) return 0;
        _session_release(h);
        stopped = true;
    }
    if ((h->services & 0x2u) && h->tracking) {
        qapi_loc_client_id client = h->track_client;
        if (qapi_Loc_Stop_Tracking(client, h->track_session) != 0 || qapi_Loc_Deinit(client) != 0) {
            if (h->services & 0x1u) _qmi_start(h);
            return 0;
        }
        std::lock_guard lk(_list_mtx);
        h->tracking = 0;
        h->track_client = 0;
        ovra_os_free(h->track_buffer);
        h->track_buffer = nullptr;
        stopped = true;
    }
    if (stopped) _ovra_gnss_lna_gpio_en(0);
    return 1;
}

int ovra_gnss_deinit(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    {
        std::lock_guard lk(_list_mtx);
        if (_index_locked(h) < 0) return 0;
        if (h->position_cb_running || h->nmea_cb_running || h->gtp_cb_running) return 0;
    }
    if ((h->services & 0x1u) && ovra_gnss_disable(h, OVRA_GNSS_SERVICE_POSITION) != 1) return 0;
    _session_release(h);  // a handle deleted while started gives its session back
    if (h->tracking) {
        // Tracking still on: end it so that no NMEA reaches a freed handle.
        qapi_Loc_Stop_Tracking(h->track_client, h->track_session);
        qapi_Loc_Deinit(h->track_client);
    }
    {
        std::lock_guard lk(_list_mtx);
        if (h->services & 0x2u) {
            if (h->nmea_cb_running) return 0;
            h->services &= ~0x2u;
        }
        if (_index_locked(h) < 0) return 0;
    }
    // Not under the list lock: the release waits for the indications already
    // queued for the client, and their callback takes that lock.
    if (ovra_qmi_deinit_client(h->loc_client) != 1) return 0;
    std::lock_guard lk(_list_mtx);
    int idx = _index_locked(h);
    if (idx < 0 || !ovra_PullItemFromList(_list, idx)) return 0;
    ovra_os_free(h->position);
    ovra_os_free(h->nmea);
    ovra_os_free(h->track_buffer);
    ovra_os_free(h);
    _module_release_locked();
    return 1;
}

int ovra_gnss_GTP(OVRA_GNSS_HANDLE h) {
    gnss_gtp_status_refresh();
    if (gnss_gtp_status == 0) {
        GNSS_TRACE(TL_ERROR, "GTP - Disabled");
        return 0;
    }
    if (!h || !gnss_handle_live(h)) return 0;
    std::lock_guard lk(_gtp_mtx);
    if (!_gtp_create_locked()) return 0;
    return ovra_os_q_tx(_gtp_queue, &h, 0, 0) == OVRA_OS_SUCCESS ? 1 : 0;
}

int ovra_gnss_set_events_cb(OVRA_GNSS_HANDLE h, ovra_gnss_events_callback callback) {
    std::lock_guard lk(_list_mtx);
    if (_index_locked(h) < 0) return 0;
    h->events_cb = callback;
    return 1;
}

int ovra_gnss_get_enabled(OVRA_GNSS_HANDLE h, uint8_t *state) {
    if (!h || !state) return -1;
    if (!_shared || !_mtx_take()) return 0;
    *state = _shared->run_state;
    _mtx_give();
    return 1;
}

int ovra_gnss_set_enabled(OVRA_GNSS_HANDLE h, uint8_t state) {
    if (!h) return -1;
    if (!_shared || !_mtx_take()) return 0;
    _shared->run_state = state;
    _mtx_give();
    return 1;
}

}  // extern "C"
