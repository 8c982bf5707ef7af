// Non-IP data calls over the platform's data-call service.
#include <string.h>

#include <mutex>

#include "net/pdp/pdp_internal.h"
#include "ovra/ovra_nipd.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/data/data.h"
#include "platform/data/qmi_wds.h"

#define NIPD_LOG(...) ovra_trace_emit("ovra_nipd", __LINE__, TC_NIPD, TL_ERROR, __VA_ARGS__)

struct ovra_nipd_s {
    ovra_nipd_callback callback;
    void *user_data;
    uint32_t spare;
};

namespace {

constexpr uint8_t _no_cid = 255;
// A failing handle request is tried this often, 50 ticks apart.
constexpr int _handle_tries = 10;
constexpr uint32_t _handle_pause_ticks = 50;

struct _entry {
    uint8_t active;
    uint8_t ext;
    dss_hndl_t dss;
    uint32_t rai;
};

// One lock over the table: the data-service thread and the callers share it.
std::mutex _mtx;
_entry _table[OVRA_NIPD_CID_COUNT];

uint8_t _cid_of_locked(dss_hndl_t dss) {
    for (uint8_t i = 0; i < OVRA_NIPD_CID_COUNT; ++i)
        if (_table[i].dss == dss) return i;
    return _no_cid;
}

void _set_param(dss_hndl_t d, int id, int num, const char *text = nullptr) {
    dss_call_param_value v{};
    v.num_val = num;
    if (text) {
        v.buf_val.buf_val = text;
        v.buf_val.len = int(strlen(text));
    }
    dss_set_data_call_param(d, id, &v);
}

void _ovra_qc_base_nipd_event_cb(dss_hndl_t dss, void *user_data, int event, void *payload) {
    auto *h = static_cast<ovra_nipd_s *>(user_data);
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        cid = _cid_of_locked(dss);
        if (cid == _no_cid) {
            NIPD_LOG("_ovra_nipd_dss_to_cid cid NOT found for dss:%p", dss);
            return;
        }
        // The flag follows the call; the handle stays for ovra_nipd_release.
        if (event == DSS_EVT_NET_IS_CONN) _table[cid].active = 1;
        if (event == DSS_EVT_NET_NO_NET || event == DSS_EVT_NET_ENDED) _table[cid].active = 0;
    }
    if (!h || !h->callback) return;
    switch (event) {
        case DSS_EVT_NET_IS_CONN:
            h->callback(h, OVRA_NIPD_EV_ACTIVE, 0, nullptr, cid, h->user_data);
            return;
        case DSS_EVT_NET_NO_NET:
            NIPD_LOG("_ovra_qc_base_nipd_event_cb DSS_EVT_NET_NO_NET cid:%d dss:%p", cid, dss);
            [[fallthrough]];
        case DSS_EVT_NET_ENDED:
            h->callback(h, OVRA_NIPD_EV_DOWN, 0, nullptr, cid, h->user_data);
            return;
        case DSS_EVT_NIPD_DL_DATA: {
            auto *dl = static_cast<dss_nipd_dl_data *>(payload);
            if (dl && dl->size && dl->data)
                h->callback(h, OVRA_NIPD_EV_DATA, dl->size, dl->data, cid, h->user_data);
            return;
        }
        default:
            return;
    }
}

int _ovra_nipd_act_deact(ovra_nipd_s *h, uint8_t cid, const char *user, const char *password, uint8_t option,
                         bool activate) {
    if (cid >= OVRA_NIPD_CID_COUNT) {
        NIPD_LOG("_ovra_nipd_set_cid2dss: error out of range cid %d", cid);
        return 0;
    }
    if (!activate) {
        dss_hndl_t d;
        {
            std::lock_guard lk(_mtx);
            d = _table[cid].dss;
        }
        if (d) dss_stop_data_call(d);
        return 1;
    }
    pdp_profile_settings s{};
    if (_ovra_pdp_getProfileSetting(cid, &s) != 0 || !s.apn_valid || !s.apn[0] || !s.pdp_type_valid ||
        s.pdp_type != QMI_WDS_PDP_NON_IP) {
        NIPD_LOG("_ovra_nipd_getProfileSetting ERROR");
        return 0;
    }
    if (_ovra_init_dss() != 1) {
        NIPD_LOG("_ovra_init_dss returned with an ERROR");
        return 0;
    }
    dss_hndl_t d = nullptr;
    for (int i = 0; i < _handle_tries && !d; ++i) {
        d = dss_get_data_srvc_hndl(_ovra_qc_base_nipd_event_cb, h);
        if (!d && i + 1 < _handle_tries) ovra_os_taskSleep(_handle_pause_ticks);
    }
    if (!d) {
        NIPD_LOG("_ovra_nipd_act_deact ending with error due to dss handle \r\n");
        return 0;
    }
    _set_param(d, DSS_CALL_INFO_TECH_PREF, 0);
    _set_param(d, DSS_CALL_INFO_CALL_TYPE, 1);
    bool ext = false;
    if (option) {
        dss_call_param_value v{};
        v.num_val = 2;
        ext = dss_set_data_call_param(d, DSS_CALL_INFO_NIPD_EXT, &v) == DSS_SUCCESS;
    }
    _set_param(d, DSS_CALL_INFO_APN_NAME, 0, s.apn);
    if (user) _set_param(d, DSS_CALL_INFO_USERNAME, 0, user);
    if (password) _set_param(d, DSS_CALL_INFO_PASSWORD, 0, password);
    {
        std::lock_guard lk(_mtx);
        _table[cid].dss = d;
        _table[cid].ext = ext ? 1 : 0;
        _table[cid].active = 0;
    }
    if (dss_start_data_call(d) != DSS_SUCCESS) {
        NIPD_LOG(" dss_start_data_call returned with an ERROR");
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int ovra_nipd_init(OVRA_NIPD_HANDLE *out, ovra_nipd_callback callback, void *user_data) {
    if (!out) return -1;
    auto *h = static_cast<ovra_nipd_s *>(ovra_os_calloc(sizeof(ovra_nipd_s)));
    if (!h) {
        *out = nullptr;
        return 0;
    }
    h->callback = callback;
    h->user_data = user_data;
    // The table is not cleared here: another handle's calls may be in it.
    *out = h;
    return 1;
}

int ovra_nipd_activate(OVRA_NIPD_HANDLE handle, uint8_t cid, const char *user, const char *password,
                       uint8_t option) {
    return _ovra_nipd_act_deact(handle, cid, user, password, option, true);
}

int ovra_nipd_deactivate(OVRA_NIPD_HANDLE handle, uint8_t cid) {
    return _ovra_nipd_act_deact(handle, cid, nullptr, nullptr, 0, false);
}

int ovra_nipd_state_get(OVRA_NIPD_HANDLE, uint8_t cid, uint8_t *active) {
    if (cid >= OVRA_NIPD_CID_COUNT || !active) return -1;
    std::lock_guard lk(_mtx);
    *active = _table[cid].active;
    return 1;
}

int ovra_nipd_release(OVRA_NIPD_HANDLE, uint8_t cid) {
    if (cid >= OVRA_NIPD_CID_COUNT) return -1;
    dss_hndl_t d;
    {
        std::lock_guard lk(_mtx);
        d = _table[cid].dss;
        if (!d) return -1;
    }
    if (dss_release_data_srvc_hndl(d) != DSS_SUCCESS) return 0;
    std::lock_guard lk(_mtx);
    if (_table[cid].dss == d) _table[cid] = _entry{};
    return 1;
}

int ovra_nipd_send(OVRA_NIPD_HANDLE, uint8_t cid, const void *data, uint32_t length) {
    if (cid >= OVRA_NIPD_CID_COUNT) {
        NIPD_LOG("%s CID out of range", "ovra_nipd_send");
        return -1;
    }
    dss_hndl_t d;
    uint32_t rai;
    uint8_t ext;
    {
        std::lock_guard lk(_mtx);
        d = _table[cid].dss;
        rai = _table[cid].rai;
        ext = _table[cid].ext;
        _table[cid].rai = 0;
    }
    if (!d || !data) {
        NIPD_LOG("%s NULL data or handle", "ovra_nipd_send");
        return -1;
    }
    if (rai && dss_nipd_set_transfer_status(d, rai) != DSS_SUCCESS) {
        NIPD_LOG("%s transfer status set failed", "ovra_nipd_send");
        return 0;
    }
    if (dss_nipd_send(d, data, length, ext) != DSS_SUCCESS) {
        NIPD_LOG("%s send failed", "ovra_nipd_send");
        return 0;
    }
    return 1;
}

int ovra_nipd_rai_set(OVRA_NIPD_HANDLE, uint8_t cid, uint32_t rai) {
    if (cid >= OVRA_NIPD_CID_COUNT || rai > 2) return -1;
    std::lock_guard lk(_mtx);
    _table[cid].rai = rai;
    return 1;
}

}  // extern "C"
