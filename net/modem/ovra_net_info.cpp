// Network information requests (registration, operator, signal, error rate,
// cells, scan, eDRX) and the NAS indications.
#include <stddef.h>
#include <string.h>

#include "net/modem/ovra_net_internal.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_os.h"
#include "platform/qmi/qmi_nas.h"

namespace {

// Requests of this file: message, response size, answer handler.
void _reg_status_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _operator_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _signal_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _ber_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _cell_list_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _nw_list_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _edrx_get_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);
void _edrx_set_resp(qmi_client_type, unsigned int, void *, unsigned int, void *, qmi_client_error_type);

template <typename T>
T *_retained(T *&slot) {
    if (!slot) slot = static_cast<T *>(ovra_os_calloc(sizeof(T)));
    return slot;
}

bool _usable(void *data, unsigned int msg_id, unsigned int expected, void *resp, qmi_client_error_type err,
             const char *fn) {
    return net_resp_usable(static_cast<OVRA_NET_HANDLE>(data), msg_id, expected, resp, err, fn);
}

// A record that cannot be allocated is reported as event 0.
template <typename Resp>
auto _result_of(const Resp &r) {
    if constexpr (requires { r.hdr; })
        return r.hdr.result;
    else
        return r.result;
}

template <typename T>
T *_record_or_fail(OVRA_NET_HANDLE h, T *&slot, void *resp, const char *fn) {
    T *r = _retained(slot);
    if (!r) {
        NET_LOG("%s@%d: memory allocation error.", fn, __LINE__);
        net_resp_deliver(h, OVRA_NET_EV_NONE, 0, nullptr, resp);
    }
    return r;
}

// The shape of every answer: check it, take the handle's kept record (or
// answer the failure), set the record's error from the result, let `fill`
// complete it (it sees the error too) and deliver it to the caller.
template <typename Resp, typename SlotOf, typename Fill>
void _answer(unsigned int msg_id, unsigned int expected, void *resp, void *data, qmi_client_error_type err,
             const char *fn, uint32_t event, SlotOf slot_of, Fill fill) {
    if (!_usable(data, msg_id, expected, resp, err, fn)) return;
    auto *h = static_cast<OVRA_NET_HANDLE>(data);
    auto *rec = _record_or_fail(h, slot_of(h), resp, fn);
    if (!rec) return;
    const auto &r = *static_cast<const Resp *>(resp);
    rec->error = _result_of(r) == QMI_NAS_RESULT_SUCCESS ? 0 : 1;
    fill(*rec, r, h);
    net_resp_deliver(h, event, sizeof *rec, rec, resp);
}

uint8_t _lte_rat(const qmi_nas_sys_info &info) {
    if (!info.lte_op_mode_valid) return OVRA_NET_RAT_LTE_3;
    return info.lte_op_mode == 1   ? OVRA_NET_RAT_LTE_1
           : info.lte_op_mode == 2 ? OVRA_NET_RAT_LTE_2
                                   : OVRA_NET_RAT_LTE_3;
}

uint8_t _reg_status_from_srv(const qmi_nas_srv_status_info *status, const qmi_nas_3gpp_sys_info *sys) {
    if (!status || !sys) {
        NET_LOG("BAD POINTER");
        return 4;
    }
    switch (status->srv_status) {
        case QMI_NAS_SRV_NONE:
            return sys->srv_domain_valid && sys->srv_domain == QMI_NAS_DOMAIN_CAMPED ? 3 : 0;
        case QMI_NAS_SRV_LIMITED:
        case QMI_NAS_SRV_LIMITED_REGIONAL:
            return 2;
        case QMI_NAS_SRV_FULL:
            return sys->roam_status_valid && sys->roam_status == 1 ? 5 : 1;
        default:
            return 4;
    }
}

// One RAT's parts of the system information, in the order GSM, UMTS, LTE.
struct _rat_view {
    uint8_t status_valid;
    const qmi_nas_srv_status_info *status;
    uint8_t sys_valid;
    const qmi_nas_3gpp_sys_info *sys;
    int tech;  // 0 GSM, 1 UMTS, 2 LTE
};
void _views(const qmi_nas_sys_info &i, _rat_view v[3]) {
    v[0] = {i.gsm_srv_status_valid, &i.gsm_srv_status, i.gsm_sys_info_valid, &i.gsm_sys_info, 0};
    v[1] = {i.wcdma_srv_status_valid, &i.wcdma_srv_status, i.wcdma_sys_info_valid, &i.wcdma_sys_info, 1};
    v[2] = {i.lte_srv_status_valid, &i.lte_srv_status, i.lte_sys_info_valid, &i.lte_sys_info, 2};
}

uint8_t _rat_of(const _rat_view &v, const qmi_nas_sys_info &info) {
    return v.tech == 0   ? uint8_t(OVRA_NET_RAT_GSM)
           : v.tech == 1 ? uint8_t(OVRA_NET_RAT_UMTS)
                         : _lte_rat(info);
}

void _fill_location(OVRA_NET_REG_STATUS &rec, const qmi_nas_3gpp_sys_info &sys) {
    if (sys.srv_domain_valid) rec.srv_domain = sys.srv_domain;
    if (sys.lac_valid) rec.lac = sys.lac;
    if (sys.cell_id_valid) rec.cell_id = sys.cell_id;
}

// Synchronous RAT query that the signal, error-rate and cell-list requests
// start with; it refreshes the rat byte of the registration record.
int _ovra_net_get_rat_info_sync(qmi_client_type client, OVRA_NET_HANDLE h) {
    auto *resp = static_cast<qmi_nas_get_sys_info_resp *>(ovra_os_calloc(sizeof(qmi_nas_get_sys_info_resp)));
    if (!resp) return 0;
    uint8_t req = 0;
    // Bounded: a silent modem gives a failure instead of a blocked caller.
    qmi_client_error_type rc = qmi_client_send_msg_sync(client, QMI_NAS_MSG_GET_SYS_INFO, &req, 1, resp,
                                                        sizeof *resp, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (rc != QMI_NO_ERR || resp->hdr.result != QMI_NAS_RESULT_SUCCESS) {
        NET_LOG("%s@%d: response result error", __func__, __LINE__);
        ovra_os_free(resp);
        return 0;
    }
    if (!_retained(h->reg)) {
        NET_LOG("%s@%d: netRegStatResp allocation error", __func__, __LINE__);
        ovra_os_free(resp);
        return 0;
    }
    memset(h->reg, 0, sizeof *h->reg);
    const qmi_nas_sys_info &i = resp->info;
    h->reg->rat = i.gsm_sys_info_valid     ? uint8_t(OVRA_NET_RAT_GSM)
                  : i.wcdma_sys_info_valid ? uint8_t(OVRA_NET_RAT_UMTS)
                  : i.lte_sys_info_valid   ? _lte_rat(i)
                                           : uint8_t(OVRA_NET_RAT_NONE);
    ovra_os_free(resp);
    return 1;
}

uint8_t _last_rat(OVRA_NET_HANDLE h) {
    return h->reg ? h->reg->rat : uint8_t(OVRA_NET_RAT_NONE);
}

int _check(OVRA_NET_HANDLE h, const char *fn) {
    if (!h || !net_handle_live(h)) {
        NET_LOG("%s got NULL handler", fn);
        return 0;
    }
    return 1;
}

// ---- answers ----

void _reg_status_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                      qmi_client_error_type err) {
    _answer<qmi_nas_get_sys_info_resp>(
        msg_id, QMI_NAS_MSG_GET_SYS_INFO, resp, data, err, __func__, OVRA_NET_EV_REG_STATUS,
        [](OVRA_NET_HANDLE h) -> auto & { return h->reg; },
        [](OVRA_NET_REG_STATUS &rec, const qmi_nas_get_sys_info_resp &r, OVRA_NET_HANDLE) {
            if (!rec.error) {
                rec = OVRA_NET_REG_STATUS{0, 2, OVRA_NET_RAT_NONE, 0, 0, 0};
                _rat_view v[3];
                _views(r.info, v);
                for (auto &x : v) {
                    if (!x.sys_valid) continue;
                    rec.reg_status = _reg_status_from_srv(x.status_valid ? x.status : nullptr, x.sys);
                    rec.rat = _rat_of(x, r.info);
                    _fill_location(rec, *x.sys);
                    break;
                }
            }
        });
}

void _operator_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                    qmi_client_error_type err) {
    _answer<qmi_nas_get_sys_info_resp>(
        msg_id, QMI_NAS_MSG_GET_SYS_INFO, resp, data, err, __func__, OVRA_NET_EV_OPERATOR,
        [](OVRA_NET_HANDLE h) -> auto & { return h->op; },
        [](OVRA_NET_OPERATOR_INFO &rec, const qmi_nas_get_sys_info_resp &r, OVRA_NET_HANDLE) {
            if (!rec.error) {
                rec = OVRA_NET_OPERATOR_INFO{};
                _rat_view v[3];
                _views(r.info, v);
                for (auto &x : v) {
                    if (!x.sys_valid || !x.sys->network_id_valid) continue;
                    rec.rat = _rat_of(x, r.info);
                    ovra_net_parse_plmn(x.sys->mcc, x.sys->mnc, &rec.mcc, &rec.mnc);
                    break;
                }
            }
        });
}

void _signal_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                  qmi_client_error_type err) {
    _answer<qmi_nas_get_sig_info_resp>(
        msg_id, QMI_NAS_MSG_GET_SIG_INFO, resp, data, err, __func__, OVRA_NET_EV_SIGNAL_INFO,
        [](OVRA_NET_HANDLE h) -> auto & { return h->signal; },
        [](OVRA_NET_SIGNAL_INFO &rec, const qmi_nas_get_sig_info_resp &r, OVRA_NET_HANDLE h) {
            auto set_extra = [&rec](void *extra, uint16_t size) {
                ovra_os_free(rec.extra);
                rec.extra = extra;
                rec.extra_size = size;
            };
            if (!rec.error) {
                if (r.gsm_sig_info_valid) {
                    rec.rssi = r.gsm_rssi;
                    set_extra(nullptr, 0);
                } else if (r.wcdma_sig_info_valid) {
                    auto *u =
                        static_cast<OVRA_NET_SIGNAL_UMTS *>(ovra_os_calloc(sizeof(OVRA_NET_SIGNAL_UMTS)));
                    if (!u) {
                        NET_LOG("Failure allocating sigInfo for UTRAN");
                    } else {
                        u->ecio = r.wcdma_ecio;
                        rec.rssi = r.wcdma_rssi;
                        set_extra(u, sizeof *u);
                    }
                } else if (r.lte_sig_info_valid) {
                    auto *l = static_cast<OVRA_NET_SIGNAL_LTE *>(ovra_os_calloc(sizeof(OVRA_NET_SIGNAL_LTE)));
                    if (!l) {
                        NET_LOG("Failure allocating sigInfo for EUTRAN");
                    } else {
                        l->rsrq = r.lte_rsrq;
                        l->rsrp = r.lte_rsrp;
                        l->snr = r.lte_snr;
                        rec.rssi = r.lte_rssi;
                        set_extra(l, sizeof *l);
                    }
                } else {
                    rec.rssi = 0;
                    set_extra(nullptr, 0);
                }
            }
            rec.rat = _last_rat(h);
        });
}

void _ber_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
               qmi_client_error_type err) {
    _answer<qmi_nas_get_err_rate_resp>(
        msg_id, QMI_NAS_MSG_GET_ERR_RATE, resp, data, err, __func__, OVRA_NET_EV_BER,
        [](OVRA_NET_HANDLE h) -> auto & { return h->ber; },
        [](OVRA_NET_BER &rec, const qmi_nas_get_err_rate_resp &r, OVRA_NET_HANDLE h) {
            rec.value = 0xFFFF;
            if (!rec.error && r.gsm_bit_err_rate_valid)
                rec.value = r.gsm_bit_err_rate;
            else if (!rec.error && r.wcdma_block_err_rate_valid)
                rec.value = r.wcdma_block_err_rate;
            else
                NET_LOG("BER not available, returning BER -1");
            rec.rat = _last_rat(h);
        });
}

// Appends one cell item with a copy of its record; false when it could not.
template <typename T>
bool _cell(OVRA_NET_CELL_LIST *list, uint8_t kind, uint8_t rat, uint8_t layout, const T &record, uint8_t idle,
           const char *fail) {
    auto *copy = static_cast<T *>(ovra_os_malloc(sizeof(T)));
    auto *item = copy ? static_cast<OVRA_NET_CELL_ITEM *>(
                            net_list_append(reinterpret_cast<void **>(&list->list),
                                            sizeof(OVRA_NET_CELL_ITEM), offsetof(OVRA_NET_CELL_ITEM, next)))
                      : nullptr;
    if (!item) {
        if (!copy) NET_LOG("Failure allocating *newItem, list element going to be NULL");
        NET_LOG("%s", fail);
        ovra_os_free(copy);
        return false;
    }
    *copy = record;
    item->kind = kind;
    item->rat = rat;
    item->layout = layout;
    item->size = sizeof(T);
    item->record = copy;
    item->idle = idle;
    list->count++;
    return true;
}

// Decodes the cell report; false when a serving cell could not be stored.
bool _decode_cells(OVRA_NET_HANDLE h, OVRA_NET_CELL_LIST *list,
                   const qmi_nas_get_cell_location_info_resp &r) {
    if (r.geran_info_valid) {
        const auto &g = r.geran_info;
        OVRA_NET_GSM_SERVING s{};
        s.cell_id = g.cell_id;
        ovra_net_decode_bcd_plmn(g.plmn, &s.mcc, &s.mnc);
        s.lac = g.lac;
        s.arfcn = g.arfcn;
        s.bsic = g.bsic;
        s.timing_advance = g.timing_advance;
        s.rx_lev = int16_t(g.rx_lev - 110);
        if (!_cell(list, 0, OVRA_NET_RAT_GSM, 1, s, 0, "Failure allocating gItem for serving cell"))
            return false;
        for (uint8_t i = 0; i < g.nmr_len && i < QMI_NAS_NMR_MAX; ++i) {
            const auto &c = g.nmr[i];
            OVRA_NET_GSM_NEIGHBOUR n{c.cell_id, c.lac, c.arfcn, c.bsic, int16_t(c.rx_lev - 110)};
            _cell(list, 1, OVRA_NET_RAT_GSM, 2, n, 0, "Failure allocating gItem for neighbor cell");
        }
    }
    if (r.umts_info_valid) {
        const auto &u = r.umts_info;
        OVRA_NET_UMTS_SERVING s{};
        s.cell_id = u.cell_id;
        ovra_net_decode_bcd_plmn(u.plmn, &s.mcc, &s.mnc);
        s.lac = u.lac;
        s.uarfcn = u.uarfcn;
        s.psc = u.psc;
        s.rscp = u.rscp;
        s.ecio = u.ecio;
        if (!_cell(list, 0, OVRA_NET_RAT_UMTS, 1, s, 0, "Failure allocating uItem for serving cell"))
            return false;
        for (uint8_t i = 0; i < u.cells_len && i < QMI_NAS_CELLS_MAX; ++i) {
            const auto &c = u.cells[i];
            OVRA_NET_UMTS_NEIGHBOUR n{c.uarfcn, c.psc, c.rscp, c.ecio};
            _cell(list, 1, OVRA_NET_RAT_UMTS, 2, n, 0, "Failure allocating uItem for neighbor cell");
        }
        for (uint8_t i = 0; i < u.geran_len && i < QMI_NAS_CELLS_MAX; ++i) {
            const auto &c = u.geran[i];
            OVRA_NET_UMTS_GSM_NEIGHBOUR n{c.arfcn, uint8_t(c.bsic_ncc * 8 + c.bsic_bcc), c.rssi};
            _cell(list, 1, OVRA_NET_RAT_GSM, 3, n, 0, "Failure allocating uItem for neighbor cell");
        }
    }
    if (!r.lte_intra_valid) return true;
    const auto &l = r.lte_intra;
    uint8_t rat = _last_rat(h);
    uint8_t cells = l.cells_len < QMI_NAS_CELLS_MAX ? l.cells_len : QMI_NAS_CELLS_MAX;
    OVRA_NET_LTE_SERVING s{};
    s.kind = 0;
    s.global_cell_id = l.global_cell_id;
    ovra_net_decode_bcd_plmn(l.plmn, &s.mcc, &s.mnc);
    s.tac = l.tac;
    s.earfcn = l.earfcn;
    s.pci = l.serving_cell_id;
    for (uint8_t i = 0; i < cells; ++i) {
        if (l.cells[i].pci != l.serving_cell_id) continue;
        s.rsrq = int16_t(l.cells[i].rsrq / 10);
        s.rsrp = int16_t(l.cells[i].rsrp / 10);
        s.rssi = int16_t(l.cells[i].rssi / 10);
        s.srxlev = l.cells[i].srxlev;
        break;
    }
    if (!_cell(list, 0, rat, 1, s, l.ue_in_idle, "Failure allocating eItem for serving cell")) return false;
    auto lte_nb = [](uint8_t kind, uint16_t earfcn, const qmi_nas_lte_cell &c) {
        return OVRA_NET_LTE_NEIGHBOUR{
            kind, earfcn, c.pci, int16_t(c.rsrq / 10), int16_t(c.rsrp / 10), int16_t(c.rssi / 10), c.srxlev};
    };
    for (uint8_t i = 0; i < cells; ++i)
        if (l.cells[i].pci != l.serving_cell_id)
            _cell(list, 1, rat, 2, lte_nb(1, l.earfcn, l.cells[i]), l.ue_in_idle,
                  "Failure allocating eItem for neighbor cell");
    if (r.lte_inter_valid) {
        const auto &x = r.lte_inter;
        for (uint8_t f = 0; f < x.freqs_len && f < QMI_NAS_FREQS_MAX; ++f)
            for (uint8_t i = 0; i < x.freqs[f].cells_len && i < QMI_NAS_CELLS_MAX; ++i)
                _cell(list, 1, rat, 2, lte_nb(2, x.freqs[f].earfcn, x.freqs[f].cells[i]), x.ue_in_idle,
                      "Failure allocating eItem for neighbor cell");
    }
    if (r.lte_gsm_valid) {
        const auto &g = r.lte_gsm;
        for (uint8_t f = 0; f < g.freqs_len && f < QMI_NAS_FREQS_MAX; ++f)
            for (uint8_t i = 0; i < g.freqs[f].cells_len && i < QMI_NAS_CELLS_MAX; ++i) {
                const auto &c = g.freqs[f].cells[i];
                OVRA_NET_LTE_GSM_NEIGHBOUR n{c.arfcn, c.bsic_id, int16_t(c.rssi / 10), c.srxlev};
                _cell(list, 1, OVRA_NET_RAT_GSM, 3, n, g.ue_in_idle,
                      "Failure allocating newItem for neighbor cell");
            }
    }
    if (r.lte_wcdma_valid) {
        const auto &w = r.lte_wcdma;
        for (uint8_t f = 0; f < w.freqs_len && f < QMI_NAS_FREQS_MAX; ++f)
            for (uint8_t i = 0; i < w.freqs[f].cells_len && i < QMI_NAS_CELLS_MAX; ++i) {
                const auto &c = w.freqs[f].cells[i];
                OVRA_NET_LTE_UMTS_NEIGHBOUR n{w.freqs[f].uarfcn, c.psc, int16_t(c.cpich_rscp / 10),
                                              int16_t(c.cpich_ecno / 10), c.srxlev};
                _cell(list, 1, OVRA_NET_RAT_UMTS, 2, n, w.ue_in_idle,
                      "Failure allocating newItem for neighbor cell");
            }
    }
    return true;
}

void _cell_list_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                     qmi_client_error_type err) {
    _answer<qmi_nas_get_cell_location_info_resp>(
        msg_id, QMI_NAS_MSG_GET_CELL_LOCATION_INFO, resp, data, err, __func__, OVRA_NET_EV_CELL_LIST,
        [](OVRA_NET_HANDLE h) -> auto & { return h->cells; },
        [](OVRA_NET_CELL_LIST &rec, const qmi_nas_get_cell_location_info_resp &r, OVRA_NET_HANDLE h) {
            net_free_cell_list(&rec);
            if (!rec.error) _decode_cells(h, &rec, r);
        });
}

uint8_t _scan_status(uint8_t network_status) {
    if (((network_status >> 4) & 0x3) == 1) return 3;  // forbidden
    switch (network_status & 0x3) {
        case 1:
            return 2;  // current
        case 2:
            return 1;  // available
        default:
            return 0;
    }
}

void _nw_list_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                   qmi_client_error_type err) {
    _answer<qmi_nas_perform_network_scan_resp>(
        msg_id, QMI_NAS_MSG_PERFORM_NETWORK_SCAN, resp, data, err, __func__, OVRA_NET_EV_NW_LIST,
        [](OVRA_NET_HANDLE h) -> auto & { return h->nw; },
        [](OVRA_NET_NW_LIST &rec, const qmi_nas_perform_network_scan_resp &r, OVRA_NET_HANDLE) {
            net_free_nw_list(&rec);
            if (!rec.error && r.nas_3gpp_network_info_valid && r.nas_network_radio_access_technology_valid) {
                uint8_t n = r.nas_3gpp_network_info_len < QMI_NAS_SCAN_MAX ? r.nas_3gpp_network_info_len
                                                                           : QMI_NAS_SCAN_MAX;
                uint8_t rats = r.nas_network_radio_access_technology_len;
                uint8_t submodes = r.lte_op_mode_valid ? r.lte_op_mode_len : 0;
                uint8_t next_submode = 0;
                for (uint16_t i = 0; i < n; ++i) {
                    uint8_t rat = OVRA_NET_RAT_NONE;
                    if (i < rats && i < QMI_NAS_SCAN_MAX) {
                        switch (r.nas_network_radio_access_technology[i].rat) {
                            case QMI_NAS_RADIO_IF_GSM:
                                rat = OVRA_NET_RAT_GSM;
                                break;
                            case QMI_NAS_RADIO_IF_UMTS:
                                rat = OVRA_NET_RAT_UMTS;
                                break;
                            case QMI_NAS_RADIO_IF_LTE: {
                                uint8_t m = next_submode < submodes && next_submode < QMI_NAS_SCAN_MAX
                                                ? r.lte_op_mode[next_submode]
                                                : 0;
                                next_submode++;
                                rat = m == 1   ? OVRA_NET_RAT_LTE_1
                                      : m == 2 ? OVRA_NET_RAT_LTE_2
                                      : m == 3 ? OVRA_NET_RAT_LTE_3
                                               : OVRA_NET_RAT_NONE;
                                break;
                            }
                            default:
                                break;
                        }
                    }
                    auto *e = static_cast<OVRA_NET_NW_ENTRY *>(
                        net_list_append(reinterpret_cast<void **>(&rec.list), sizeof(OVRA_NET_NW_ENTRY),
                                        offsetof(OVRA_NET_NW_ENTRY, next)));
                    if (!e) {
                        NET_LOG("Failure allocating newItem for network element %hu", i);
                        continue;
                    }
                    e->mcc = r.nas_3gpp_network_info[i].mcc;
                    e->mnc = r.nas_3gpp_network_info[i].mnc;
                    e->status = _scan_status(r.nas_3gpp_network_info[i].network_status);
                    e->rat = rat;
                    rec.count++;
                }
            }
        });
}

void _edrx_get_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                    qmi_client_error_type err) {
    _answer<qmi_nas_get_edrx_params_resp>(
        msg_id, QMI_NAS_MSG_GET_EDRX_PARAMS, resp, data, err, __func__, OVRA_NET_EV_EDRX_INFO,
        [](OVRA_NET_HANDLE h) -> auto & { return h->edrx; },
        [](OVRA_NET_EDRX_INFO &rec, const qmi_nas_get_edrx_params_resp &r, OVRA_NET_HANDLE) {
            if (!rec.error) {
                uint8_t rat = uint8_t(r.rat.radio_if);
                if (r.rat.radio_if == QMI_NAS_RADIO_IF_LTE && r.rat.lte_op_mode_valid) {
                    if (r.rat.lte_op_mode == 2) rat = QMI_NAS_RADIO_IF_LTE_M;
                    if (r.rat.lte_op_mode == 3) rat = QMI_NAS_RADIO_IF_NB_IOT;
                }
                rec.rat = rat;
                if (r.cycle_length_valid && r.paging_time_window_valid)
                    rec.value = uint8_t((r.cycle_length & 0x0F) | (r.paging_time_window & 0x0F) << 4);
                if (r.edrx_enabled_valid) rec.enabled = r.edrx_enabled;
            }
        });
}

void _edrx_set_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                    qmi_client_error_type err) {
    _answer<qmi_nas_resp_hdr>(
        msg_id, QMI_NAS_MSG_SET_EDRX_PARAMS, resp, data, err, __func__, OVRA_NET_EV_EDRX_SET,
        [](OVRA_NET_HANDLE h) -> auto & { return h->edrx_set; },
        [](OVRA_NET_SET_RESULT &rec, const qmi_nas_resp_hdr &r, OVRA_NET_HANDLE) {
            rec.done = rec.error ? 0 : 1;
            if (rec.error) NET_LOG("%s@%d: error, Set eDRX operation has been failed.", __func__, __LINE__);
        });
}

// The RAT fields of the eDRX requests: 8, 10, 11 are LTE and its sub-modes.
qmi_nas_edrx_rat _edrx_rat(uint8_t rat) {
    qmi_nas_edrx_rat r{};
    r.rat_valid = 1;
    if (rat == QMI_NAS_RADIO_IF_LTE || rat == QMI_NAS_RADIO_IF_LTE_M || rat == QMI_NAS_RADIO_IF_NB_IOT) {
        r.radio_if = QMI_NAS_RADIO_IF_LTE;
        r.lte_op_mode_valid = 1;
        r.lte_op_mode = rat == QMI_NAS_RADIO_IF_LTE ? 1 : rat == QMI_NAS_RADIO_IF_LTE_M ? 2 : 3;
    } else {
        r.radio_if = rat;
    }
    return r;
}

// The empty-request messages with a RAT query first.
int _with_rat_query(OVRA_NET_HANDLE h, unsigned int msg, unsigned int resp_len,
                    qmi_client_recv_msg_async_cb cb, const char *fn) {
    if (!_check(h, fn)) return -1;
    if (!_ovra_net_get_rat_info_sync(h->client, h)) {
        NET_LOG("_ovra_net_get_rat_info_sync error");
        return 0;
    }
    return net_send_async(h, msg, nullptr, 0, resp_len, cb, fn, 1);
}

}  // namespace

// ---- indications of the NAS service ----

void ovra_net_ind_cb(qmi_client_type client, unsigned int msg_id, void *ind_buf, unsigned int ind_buf_len,
                     void *) {
    if (msg_id == QMI_NAS_IND_SYS_SEL_PREF) {
        net_mode_pref_ind(ind_buf, ind_buf_len);
        return;
    }
    if (msg_id != QMI_NAS_IND_SYS_INFO) return;
    qmi_nas_sys_info info{};
    qmi_client_error_type rc = qmi_client_message_decode(client, QMI_IDL_INDICATION, msg_id, ind_buf,
                                                         ind_buf_len, &info, sizeof info);
    if (rc != QMI_NO_ERR) {
        NET_LOG("Decoding of %d failed: %d", (int)msg_id, rc);
        return;
    }
    OVRA_NET_REG_STATUS rec{0, 4, OVRA_NET_RAT_NONE, 0, 0, 0};
    _rat_view v[3];
    _views(info, v);
    bool any_status = false, found = false;
    for (auto &x : v) {
        any_status = any_status || x.status_valid;
        if (found || !x.status_valid || !x.sys_valid) continue;
        found = true;
        rec.reg_status = _reg_status_from_srv(x.status, x.sys);
        if (rec.reg_status != 1 && rec.reg_status != 5) continue;
        if (x.tech == 0) {
            rec.rat = OVRA_NET_RAT_GSM;
        } else if (x.tech == 1) {
            rec.rat = OVRA_NET_RAT_UMTS;
        } else if (!info.lte_op_mode_valid) {
            NET_LOG("Unavailable EUTRAN RAT");
        } else if (info.lte_op_mode >= 1 && info.lte_op_mode <= 3) {
            rec.rat = uint8_t(OVRA_NET_RAT_LTE_1 + info.lte_op_mode - 1);
        } else {
            NET_LOG("Unknown EUTRAN RAT");
        }
        _fill_location(rec, *x.sys);
    }
    if (!found) rec.reg_status = any_status ? 0 : 4;
    net_broadcast_ind(OVRA_NET_REG_STATUS_IND, &rec);
}

extern "C" {

int ovra_net_parse_plmn(const char mcc_text[3], const char mnc_text[3], uint16_t *mcc, uint16_t *mnc) {
    if (!mcc_text || !mnc_text || !mcc || !mnc) {
        NET_LOG("Invalid input");
        return 0;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    uint16_t a = 0, b = 0;
    for (int i = 0; i < 3; ++i) {
        if (!digit(mcc_text[i])) return 0;
        a = uint16_t(a * 10 + (mcc_text[i] - '0'));
    }
    int digits = mnc_text[2] == char(0xFF) ? 2 : 3;
    for (int i = 0; i < digits; ++i) {
        if (!digit(mnc_text[i])) return 0;
        b = uint16_t(b * 10 + (mnc_text[i] - '0'));
    }
    *mcc = a;
    *mnc = b;
    return 1;
}

int ovra_net_decode_bcd_plmn(const uint8_t plmn[3], uint16_t *mcc, uint16_t *mnc) {
    if (!plmn || !mcc || !mnc) {
        NET_LOG("Invalid input");
        return 0;
    }
    auto d = [](uint8_t n) { return uint16_t(n > 9 ? 0 : n); };
    *mcc = uint16_t(d(plmn[0] & 0x0F) * 100 + d(plmn[0] >> 4) * 10 + d(plmn[1] & 0x0F));
    uint8_t mnc3 = plmn[1] >> 4;
    *mnc = uint16_t(d(plmn[2] & 0x0F) * 10 + d(plmn[2] >> 4));
    if (mnc3 != 0x0F) *mnc = uint16_t(*mnc * 10 + d(mnc3));
    return 1;
}

int ovra_net_get_reg_status_info(OVRA_NET_HANDLE h) {
    if (!_check(h, __func__)) return -1;
    return net_send_async(h, QMI_NAS_MSG_GET_SYS_INFO, nullptr, 0, sizeof(qmi_nas_get_sys_info_resp),
                          _reg_status_resp, __func__, 1);
}

int ovra_net_get_current_operator_info(OVRA_NET_HANDLE h) {
    if (!_check(h, __func__)) return -1;
    return net_send_async(h, QMI_NAS_MSG_GET_SYS_INFO, nullptr, 0, sizeof(qmi_nas_get_sys_info_resp),
                          _operator_resp, __func__, 1);
}

int ovra_net_get_signal_info(OVRA_NET_HANDLE h) {
    return _with_rat_query(h, QMI_NAS_MSG_GET_SIG_INFO, sizeof(qmi_nas_get_sig_info_resp), _signal_resp,
                           __func__);
}

int ovra_net_get_ber(OVRA_NET_HANDLE h) {
    return _with_rat_query(h, QMI_NAS_MSG_GET_ERR_RATE, sizeof(qmi_nas_get_err_rate_resp), _ber_resp,
                           __func__);
}

int ovra_net_get_current_cell_list(OVRA_NET_HANDLE h) {
    return _with_rat_query(h, QMI_NAS_MSG_GET_CELL_LOCATION_INFO, sizeof(qmi_nas_get_cell_location_info_resp),
                           _cell_list_resp, __func__);
}

int ovra_net_get_available_nw_list(OVRA_NET_HANDLE h) {
    if (!_check(h, __func__)) return -1;
    qmi_nas_perform_network_scan_req req{};
    return net_send_async(h, QMI_NAS_MSG_PERFORM_NETWORK_SCAN, &req, sizeof req,
                          sizeof(qmi_nas_perform_network_scan_resp), _nw_list_resp, __func__, 1);
}

int ovra_net_get_edrx_info(OVRA_NET_HANDLE h, uint8_t rat) {
    if (!_check(h, __func__)) return -1;
    qmi_nas_get_edrx_params_req req{};
    req.rat = _edrx_rat(rat);
    return net_send_async(h, QMI_NAS_MSG_GET_EDRX_PARAMS, &req, sizeof req,
                          sizeof(qmi_nas_get_edrx_params_resp), _edrx_get_resp, __func__, 1);
}

int ovra_net_set_edrx_info(OVRA_NET_HANDLE h, uint8_t rat, uint8_t value, uint8_t mode) {
    if (!_check(h, __func__)) return -1;
    qmi_nas_set_edrx_params_req req{};
    if (mode == 0 || mode == 1) {
        req.edrx_enabled_valid = 1;
        req.edrx_enabled = mode;
    }
    req.cycle_length_valid = 1;
    req.cycle_length = value & 0x0F;
    req.paging_time_window_valid = 1;
    req.paging_time_window = value >> 4;
    req.rat = _edrx_rat(rat);
    return net_send_async(h, QMI_NAS_MSG_SET_EDRX_PARAMS, &req, sizeof req, sizeof(qmi_nas_resp_hdr),
                          _edrx_set_resp, __func__, 1);
}

}  // extern "C"
