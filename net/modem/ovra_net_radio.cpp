// Mode preference (NAS) and the radio settings that only the modem's AT
// commands reach: bands, EARFCN to band, the LTE EARFCN lock, the BSR value.
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "at/modem/at_bridge.h"
#include "net/modem/ovra_net_internal.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_os.h"
#include "platform/qmi/qmi_nas.h"

namespace {

// Texts sent through the bridge and the answers they are read from.
constexpr const char *_bnd_read = "at#bnd?";
constexpr const char *_iotbnd_read = "at#iotbnd?";
constexpr const char *_bnd_test = "at#bnd=?";
constexpr const char *_iotbnd_test = "at#iotbnd=?";
constexpr const char *_earfcnband_to_band = "at#earfcnband=0,%u";
constexpr const char *_earfcnband_to_channels = "at#earfcnband=1,%u,%u";
constexpr const char *_earfcnlock_read = "at#earfcnlock?";
constexpr const char *_earfcnlock_set = "at#earfcnlock=%u,%x";
constexpr const char *_bsrcfg_set = "at#bsrcfg=%d,%lu";
constexpr const char *_bsrcfg_get = "at#bsrcfg=%d";

constexpr const char *_get_prefix = "OVRA_GET_NET_MODE_PREFERENCE";
constexpr const char *_ind_prefix = "OVRA_NET_MODE_PREFERENCE_IND";

// The mode-preference rules shared by the read answer and the indication.
void _decode_mode_pref(const qmi_nas_sys_sel_pref &p, OVRA_NET_MODE_PREFERENCE &rec, const char *prefix) {
    rec.error = 1;
    if (!p.mode_pref_valid || !p.ciot_op_mode_pref_valid) {
        NET_LOG("%s parameter(s) not valid", prefix);
        return;
    }
    bool lte = p.mode_pref & QMI_NAS_MODE_PREF_LTE, gsm = p.mode_pref & QMI_NAS_MODE_PREF_GSM;
    if (lte && gsm) {
        rec.selected = 30;
    } else if (lte) {
        rec.selected = 28;
    } else if (gsm) {
        rec.selected = 12;
        rec.error = 0;
        return;
    } else {
        NET_LOG("%s unexpected preferred mode", prefix);
        return;
    }
    bool m = p.ciot_op_mode_pref & QMI_NAS_CIOT_LTE_M, nb = p.ciot_op_mode_pref & QMI_NAS_CIOT_NB_IOT;
    if (m && nb) {
        if (!p.ciot_acq_order_valid || p.ciot_acq_order_len < 2) {
            NET_LOG("%s invalid ciot_acq_order", prefix);
            return;
        }
        if (p.ciot_acq_order[0] == QMI_NAS_RADIO_IF_LTE_M && p.ciot_acq_order[1] == QMI_NAS_RADIO_IF_NB_IOT) {
            rec.ciot = 2;
        } else if (p.ciot_acq_order[0] == QMI_NAS_RADIO_IF_NB_IOT &&
                   p.ciot_acq_order[1] == QMI_NAS_RADIO_IF_LTE_M) {
            rec.ciot = 3;
        } else {
            NET_LOG("%s unexpected ciot_acq_order", prefix);
            return;
        }
    } else if (m) {
        rec.ciot = 0;
    } else if (nb) {
        rec.ciot = 1;
    } else {
        NET_LOG("%s unexpected Operational Mode Preference", prefix);
        return;
    }
    rec.error = 0;
}

void ovra_net_async_get_mode_preference_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                             void *data, qmi_client_error_type err) {
    auto *h = static_cast<OVRA_NET_HANDLE>(data);
    if (!net_resp_usable(h, msg_id, QMI_NAS_MSG_GET_SYS_SEL_PREF, resp, err, __func__)) return;
    if (!h->mode_pref)
        h->mode_pref =
            static_cast<OVRA_NET_MODE_PREFERENCE *>(ovra_os_calloc(sizeof(OVRA_NET_MODE_PREFERENCE)));
    if (!h->mode_pref) {
        NET_LOG("%s@%d: memory allocation error.", __func__, __LINE__);
        net_resp_deliver(h, OVRA_NET_EV_NONE, 0, nullptr, resp);
        return;
    }
    const auto *r = static_cast<const qmi_nas_get_sys_sel_pref_resp *>(resp);
    if (r->hdr.result != QMI_NAS_RESULT_SUCCESS) {
        NET_LOG("%s@%d: error, Get Network Mode Preference operation failed, resp.result %d", __func__,
                __LINE__, (int)r->hdr.result);
        h->mode_pref->error = 1;
    } else {
        _decode_mode_pref(r->pref, *h->mode_pref, _get_prefix);
    }
    net_resp_deliver(h, OVRA_NET_EV_MODE_PREFERENCE, sizeof(OVRA_NET_MODE_PREFERENCE), h->mode_pref, resp);
}

void ovra_net_async_set_mode_preference_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int,
                                             void *data, qmi_client_error_type err) {
    auto *h = static_cast<OVRA_NET_HANDLE>(data);
    if (!net_resp_usable(h, msg_id, QMI_NAS_MSG_SET_SYS_SEL_PREF, resp, err, __func__)) return;
    if (!h->mode_set)
        h->mode_set = static_cast<OVRA_NET_SET_RESULT *>(ovra_os_calloc(sizeof(OVRA_NET_SET_RESULT)));
    if (!h->mode_set) {
        NET_LOG("%s@%d: memory allocation error.", __func__, __LINE__);
        net_resp_deliver(h, OVRA_NET_EV_NONE, 0, nullptr, resp);
        return;
    }
    const auto *r = static_cast<const qmi_nas_resp_hdr *>(resp);
    h->mode_set->error = r->result == QMI_NAS_RESULT_SUCCESS ? 0 : 1;
    h->mode_set->done = h->mode_set->error ? 0 : 1;
    net_resp_deliver(h, OVRA_NET_EV_MODE_PREFERENCE_SET, sizeof(OVRA_NET_SET_RESULT), h->mode_set, resp);
}

// One bridge exchange; true with the reply when the modem answered success.
bool _bridge(const char *text, char *reply, size_t size, const char *fn, const char *what) {
    memset(reply, 0, size);
    if (ovra_at_cmd_send(text, reply, size) != OVRA_AT_BRIDGE_OK) {
        NET_LOG("%s@%d: %s failed", fn, __LINE__, what);
        return false;
    }
    return true;
}

// The numbers after "NAME: " separated by commas, at most max of them.
int _values(const char *reply, const char *name, unsigned long long *v, int max) {
    const char *p = strstr(reply, name);
    if (!p) return 0;
    p += strlen(name);
    int n = 0;
    while (n < max) {
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') break;
        char *end = nullptr;
        errno = 0;
        v[n] = strtoull(p, &end, 10);
        if (errno) return 0;
        ++n;
        p = end;
        if (*p != ',') break;
        ++p;
    }
    return n;
}

// The last decimal number before each ")" of a test answer.
int _range_values(const char *reply, unsigned long long *v, int max) {
    int n = 0;
    const char *last = nullptr;
    for (const char *p = reply; *p && n < max; ++p) {
        if (*p >= '0' && *p <= '9' && (p == reply || p[-1] < '0' || p[-1] > '9')) last = p;
        if (*p == ')') {
            if (!last) return n;
            v[n++] = strtoull(last, nullptr, 10);
            last = nullptr;
        } else if (*p == '(') {
            last = nullptr;
        }
    }
    return n;
}

int _bands(OVRA_NET_BANDS *rec, const char *bnd, const char *iotbnd, size_t reply_size, bool test,
           const char *fn) {
    char reply[96];
    unsigned long long v[5] = {}, iot[4] = {};
    if (!_bridge(bnd, reply, reply_size, fn, bnd)) return 0;
    int n = test ? _range_values(reply, v, 5) : _values(reply, "#BND:", v, 5);
    if (n < 3 || v[0] > 0xFF || v[1] > 0xFF || v[3] > 0xFFFF) return 0;
    OVRA_NET_BANDS out{};
    out.first = uint8_t(v[0]);
    out.second = uint8_t(v[1]);
    out.fourth = uint16_t(v[3]);
    out.third = v[2];
    out.fifth = v[4];
    out.iot1 = v[2];
    out.iot2 = v[4];
    if (!_bridge(iotbnd, reply, reply_size, fn, iotbnd)) return 0;
    int m = test ? _range_values(reply, iot, 4) : _values(reply, "#IOTBND:", iot, 4);
    if (m == 4) {
        out.third = iot[0];
        out.fifth = iot[1];
        out.iot1 = iot[2];
        out.iot2 = iot[3];
    }
    *rec = out;
    return 1;
}

}  // namespace

void net_mode_pref_ind(const void *ind_buf, unsigned int ind_len) {
    qmi_nas_sys_sel_pref_ind ind{};
    qmi_client_error_type rc = qmi_client_message_decode(
        nullptr, QMI_IDL_INDICATION, QMI_NAS_IND_SYS_SEL_PREF, ind_buf, ind_len, &ind, sizeof ind);
    if (rc != QMI_NO_ERR) {
        NET_LOG("Decoding of %d failed: %d", QMI_NAS_IND_SYS_SEL_PREF, rc);
        return;
    }
    OVRA_NET_MODE_PREFERENCE rec{};
    _decode_mode_pref(ind, rec, _ind_prefix);
    net_broadcast_ind(OVRA_NET_MODE_PREFERENCE_IND, &rec);
}

extern "C" {

int ovra_net_get_mode_preference(OVRA_NET_HANDLE h) {
    if (!h || !net_handle_live(h)) {
        NET_LOG("%s got NULL handler", __func__);
        return -1;
    }
    // Cleared although the answer overwrites it: an answer cut short must not
    // leave stale bytes that read as present fields.
    return net_send_async(h, QMI_NAS_MSG_GET_SYS_SEL_PREF, nullptr, 0, sizeof(qmi_nas_get_sys_sel_pref_resp),
                          ovra_net_async_get_mode_preference_resp, __func__, 1);
}

int ovra_net_set_mode_preference(OVRA_NET_HANDLE h, const OVRA_NET_MODE_PREFERENCE_INPUT *mode_pref) {
    if (!h || !net_handle_live(h)) {
        NET_LOG("%s got NULL handler %p", __func__, (void *)h);
        return -1;
    }
    if (!h->client || !h->callback || !mode_pref) {
        NET_LOG("%s@%d: invalid argument(s): client %p, handler %p, resp_cb %p, mode_pref %p", __func__,
                __LINE__, (void *)h->client, (void *)h, (void *)ovra_net_async_set_mode_preference_resp,
                (const void *)mode_pref);
        return -1;
    }
    if (mode_pref->selected != 28) {
        NET_LOG("%s@%d: currently unsupported selectedWirelessNetwork", __func__, __LINE__);
        return -1;
    }
    qmi_nas_set_sys_sel_pref_req req{};
    req.pref.mode_pref_valid = 1;
    req.pref.mode_pref = QMI_NAS_MODE_PREF_LTE;
    req.change_duration_valid = 1;
    req.change_duration = 0;
    req.pref.ciot_op_mode_pref_valid = 1;
    switch (mode_pref->ciot) {
        case 0:
            req.pref.ciot_op_mode_pref = QMI_NAS_CIOT_LTE_M;
            break;
        case 1:
            req.pref.ciot_op_mode_pref = QMI_NAS_CIOT_NB_IOT;
            break;
        case 2:
        case 3:
            req.pref.ciot_op_mode_pref = QMI_NAS_CIOT_LTE_M | QMI_NAS_CIOT_NB_IOT;
            req.pref.ciot_acq_order_valid = 1;
            req.pref.ciot_acq_order_len = 2;
            req.pref.ciot_acq_order[0] =
                mode_pref->ciot == 2 ? QMI_NAS_RADIO_IF_LTE_M : QMI_NAS_RADIO_IF_NB_IOT;
            req.pref.ciot_acq_order[1] =
                mode_pref->ciot == 2 ? QMI_NAS_RADIO_IF_NB_IOT : QMI_NAS_RADIO_IF_LTE_M;
            break;
        default:
            NET_LOG("%s@%d: currently unsupported lte_ciot_preference", __func__, __LINE__);
            return -1;
    }
    return net_send_async(h, QMI_NAS_MSG_SET_SYS_SEL_PREF, &req, sizeof req, sizeof(qmi_nas_resp_hdr),
                          ovra_net_async_set_mode_preference_resp, __func__, 1);
}

int ovra_net_get_current_bands(OVRA_NET_HANDLE h, OVRA_NET_BANDS *bands) {
    if (!h || !bands) return -1;
    return _bands(bands, _bnd_read, _iotbnd_read, 64, false, __func__);
}

int ovra_net_get_supported_bands(OVRA_NET_HANDLE h, OVRA_NET_BANDS *bands) {
    if (!h || !bands) return -1;
    return _bands(bands, _bnd_test, _iotbnd_test, 96, true, __func__);
}

int ovra_net_get_lte_band_from_channel(OVRA_NET_HANDLE h, uint32_t channel, uint8_t *band) {
    if (!h || !band) return -1;
    char text[48], reply[64];
    snprintf(text, sizeof text, _earfcnband_to_band, channel);
    if (!_bridge(text, reply, sizeof reply, __func__, "at#earfcnband=")) return 0;
    unsigned long long v[1] = {};
    if (_values(reply, "#EARFCNBAND:", v, 1) != 1 || v[0] < 1 || v[0] > 0xFF) return 0;
    *band = uint8_t(v[0]);
    return 1;
}

int ovra_net_get_channels_from_lte_bands(OVRA_NET_HANDLE h, const OVRA_NET_BAND_RANGE *bands,
                                         OVRA_NET_CHANNELS *channels) {
    if (!h || !bands || !channels || bands->last < bands->first) return -1;
    char text[48], reply[64];
    snprintf(text, sizeof text, _earfcnband_to_channels, bands->first, bands->last);
    if (!_bridge(text, reply, sizeof reply, __func__, "at#earfcnband=")) return 0;
    unsigned long long v[2] = {};
    if (_values(reply, "#EARFCNBAND:", v, 2) != 2 || v[0] > UINT32_MAX || v[1] > UINT32_MAX || v[1] < v[0])
        return 0;
    channels->low = uint32_t(v[0]);
    channels->high = uint32_t(v[1]);
    return 1;
}

int ovra_net_get_lte_earfcn_lock(OVRA_NET_HANDLE h, OVRA_NET_EARFCN_LOCK *lock) {
    if (!h || !lock) return -1;
    char reply[64];
    if (!_bridge(_earfcnlock_read, reply, sizeof reply, __func__, "at#earfcnlock?")) return 0;
    const char *p = strstr(reply, "#EARFCNLOCK:");
    unsigned int earfcn = 0, pci = 0;
    if (!p || sscanf(p, "#EARFCNLOCK: %u,%x", &earfcn, &pci) != 2 || pci > 0xFFFF) return 0;
    lock->earfcn = earfcn;
    lock->pci = uint16_t(pci);
    return 1;
}

int ovra_net_set_lte_earfcn_lock(OVRA_NET_HANDLE h, const OVRA_NET_EARFCN_LOCK *lock) {
    if (!h || !lock) return -1;
    char text[48], reply[64];
    snprintf(text, sizeof text, _earfcnlock_set, lock->earfcn, (unsigned)lock->pci);
    if (!_bridge(text, reply, sizeof reply, __func__, "at#earfcnlock=")) return 0;
    return strncmp(reply, "OK", 2) == 0 ? 1 : 0;
}

int ovra_net_bsr_config(OVRA_NET_HANDLE h, int request, ...) {
    if (!h) return -1;
    if (request != 0 && request != 1) {
        NET_LOG("[%s] ERROR Unknown request", __func__);
        return -1;
    }
    va_list ap;
    va_start(ap, request);
    uint32_t value = 0;
    uint32_t *out = nullptr;
    if (request == 0)
        value = va_arg(ap, uint32_t);
    else
        out = va_arg(ap, uint32_t *);
    va_end(ap);
    if (net_module_lock() != 0) return -2;
    int rc = 0;
    char text[48], reply[64] = {};
    if (!net_at_client_ready()) {
        rc = 0;
    } else if (request == 0) {
        if (value >= 1 && value <= 1800) {
            snprintf(text, sizeof text, _bsrcfg_set, 0, (unsigned long)value);
            int b = ovra_at_cmd_send(text, reply, sizeof reply);
            if (b == OVRA_AT_BRIDGE_OK && strncmp(reply, "OK", 2) == 0) {
                rc = 1;
            } else if (b == OVRA_AT_BRIDGE_OK && strncmp(reply, "N/A", 3) == 0) {
                rc = -3;
            } else if (b != OVRA_AT_BRIDGE_OK && strncmp(reply, "ERROR", 5) == 0) {
                NET_LOG("[%s] got ERROR response from modem", __func__);
            }
        }
        if (rc == 0) NET_LOG("[%s] ERROR set %lu failed", __func__, (unsigned long)value);
    } else {
        snprintf(text, sizeof text, _bsrcfg_get, 1);
        int b = ovra_at_cmd_send(text, reply, sizeof reply);
        if (b == OVRA_AT_BRIDGE_OK &&
            (strncmp(reply, "#bsrcfg: ", 9) == 0 || strncmp(reply, "#BSRCFG: ", 9) == 0)) {
            unsigned long bsr = strtoul(reply + 9, nullptr, 10);
            if (out && bsr >= 1 && bsr <= 1800) {
                *out = uint32_t(bsr);
                rc = 1;
            } else {
                NET_LOG("[%s] ERROR wrong parameter Get prt 0x%x, bsr: %lu", __func__,
                        (unsigned)(uintptr_t)out, bsr);
            }
        } else if (b == OVRA_AT_BRIDGE_OK && strncmp(reply, "N/A", 3) == 0) {
            rc = -3;
        }
        if (rc == 0) NET_LOG("[%s] ERROR get failed", __func__);
    }
    net_module_unlock();
    return rc;
}

}  // extern "C"
