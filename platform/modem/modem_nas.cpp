// Network access service (QMI NAS 0x03) of the simulated modem.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_nas.h"
#include "platform/modem/modem_persist.h"
#include "platform/qmi/qmi_nas.h"

namespace {

// Messages answered here, handlers below.
void _indication_register(const qmi_svc_request &r);
void _get_sys_info(const qmi_svc_request &r);
void _get_sig_info(const qmi_svc_request &r);
void _get_err_rate(const qmi_svc_request &r);
void _get_cell_location_info(const qmi_svc_request &r);
void _perform_network_scan(const qmi_svc_request &r);
void _set_sys_sel_pref(const qmi_svc_request &r);
void _get_sys_sel_pref(const qmi_svc_request &r);
void _set_edrx(const qmi_svc_request &r);
void _get_edrx(const qmi_svc_request &r);

// Pairs a message id with its handler. Each handler sends its own answer before it returns,
// because _handle adds none for a message it finds here.
struct _msg_row {
    uint32_t msg_id;
    void (*handler)(const qmi_svc_request &);
};
constexpr _msg_row _messages[] = {
    {QMI_NAS_MSG_INDICATION_REGISTER, _indication_register},
    {QMI_NAS_MSG_GET_SYS_INFO, _get_sys_info},
    {QMI_NAS_MSG_GET_SIG_INFO, _get_sig_info},
    {QMI_NAS_MSG_GET_ERR_RATE, _get_err_rate},
    {QMI_NAS_MSG_GET_CELL_LOCATION_INFO, _get_cell_location_info},
    {QMI_NAS_MSG_PERFORM_NETWORK_SCAN, _perform_network_scan},
    {QMI_NAS_MSG_SET_SYS_SEL_PREF, _set_sys_sel_pref},
    {QMI_NAS_MSG_GET_SYS_SEL_PREF, _get_sys_sel_pref},
    {QMI_NAS_MSG_SET_EDRX_PARAMS, _set_edrx},
    {QMI_NAS_MSG_GET_EDRX_PARAMS, _get_edrx},
};

// The three families the answers are laid out for. LTE-M and NB-IoT count as lte here and are told
// apart by _lte_sub_mode.
enum class _tech { gsm, umts, lte };

// eDRX settings of one RAT. Client requests and the settings file can only bring cycle and ptw in
// as 0 to 15; the values here stand until the scenario's are loaded.
struct _edrx {
    bool enabled = false;
    uint8_t cycle = 5;
    uint8_t ptw = 0;
};

// Which indications one client asked for. Both start off, so a client that never registers gets
// none.
struct _client_switches {
    bool sys_sel_pref = false;
    bool sys_info = false;
};

// Dynamic NAS state; guarded by _mtx, never held while the model mutex is taken.
struct _nas_state {
    // Index into the scenario's cells. _serving falls back to cell 0 when it is out of range.
    int serving = 0;
    // Signal that _get_sig_info reports for the serving cell. The cell location answer takes its
    // levels from meas instead, so changing one does not move the other.
    int rsrp = -95, rsrq = -10, snr = 12;
    // Measurements in the order of the scenario's cells. The list may be shorter than the cells;
    // read it through _meas, which supplies a default entry for the rest.
    std::vector<modem_nas_meas> meas;
    uint16_t mode_pref = QMI_NAS_MODE_PREF_LTE;
    uint64_t ciot = QMI_NAS_CIOT_LTE_M | QMI_NAS_CIOT_NB_IOT;
    std::vector<uint8_t> acq_order{QMI_NAS_RADIO_IF_LTE_M, QMI_NAS_RADIO_IF_NB_IOT};
    std::map<uint32_t, _edrx> edrx;  // key: radio interface << 8 | LTE sub-mode
    // The scenario's values, used for a RAT no client has set. They are not written to the
    // settings file.
    _edrx edrx_default;
    std::map<uint64_t, _client_switches> clients;
    // False until the first system information went through modem_nas_changed; last_sent means
    // nothing before that.
    bool sent_any = false;
    qmi_nas_sys_info last_sent{};
};

// Guards _st and _file. Functions whose names end in _locked expect the caller to hold it. It is
// not recursive, so code that holds it must not call _snapshot, _indicate or modem_nas_changed.
std::mutex _mtx;
_nas_state _st;
std::string _file;  // <state dir>/nas_settings, "" in memory only
void _save_locked();

constexpr uint16_t _mode_known = QMI_NAS_MODE_PREF_GSM | QMI_NAS_MODE_PREF_UMTS | QMI_NAS_MODE_PREF_LTE;

bool _acq_valid(uint8_t radio_if) {
    return radio_if == QMI_NAS_RADIO_IF_LTE_M || radio_if == QMI_NAS_RADIO_IF_NB_IOT;
}

// What the model says, copied under its mutex.
struct _snap {
    // A full copy, so handlers can walk the cells and build long answers without holding a mutex.
    modem_scenario sc;
    int reg = 0;
    bool radio_on = true;
    int rssi = -75;
    int ber = 99;
    _nas_state nas;  // copy of the fields above (clients left empty)
};

// Copies the model first and the NAS state second, each under its own mutex and never both at
// once. Only the serving index, the signal and the measurements come from _st. The preferences and
// eDRX settings in the copy keep their initial values, so the handlers for those read _st under
// _mtx.
_snap _snapshot() {
    _snap s;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        s.sc = m.sc;
        s.reg = modem_reg_effective(m);
        // +CFUN modes 0 and 4 both count as radio off; in every other mode the cells are visible.
        s.radio_on = m.cfun != 0 && m.cfun != 4;
        s.rssi = m.rssi_dbm;
        s.ber = m.ber;
    }
    std::lock_guard lk(_mtx);
    s.nas.serving = _st.serving;
    s.nas.rsrp = _st.rsrp;
    s.nas.rsrq = _st.rsrq;
    s.nas.snr = _st.snr;
    s.nas.meas = _st.meas;
    return s;
}

// Groups the access technology numbers of 27.007. Any number not listed, such as 7, 8 or 9, ends
// up as LTE.
_tech _tech_of(int act) {
    if (act == 0 || act == 1 || act == 3) return _tech::gsm;
    if (act == 2 || act == 4 || act == 5 || act == 6) return _tech::umts;
    return _tech::lte;
}

// LTE operating sub-mode of an access technology: 7 -> 1, 8 -> 2, 9 -> 3.
uint8_t _lte_sub_mode(int act) {
    return act == 8 ? 2 : act == 9 ? 3 : 1;
}

uint8_t _radio_if(int act) {
    switch (_tech_of(act)) {
        case _tech::gsm:
            return QMI_NAS_RADIO_IF_GSM;
        case _tech::umts:
            return QMI_NAS_RADIO_IF_UMTS;
        default:
            return QMI_NAS_RADIO_IF_LTE;
    }
}

// The cell camped on, or null when the scenario has no cells, which callers check for. A negative
// index turns into a huge size_t and so also falls back to cell 0. The pointer leads into s and is
// valid only as long as s is.
const modem_cell *_serving(const _snap &s) {
    if (s.sc.cells.empty()) return nullptr;
    size_t i = size_t(s.nas.serving) < s.sc.cells.size() ? size_t(s.nas.serving) : 0;
    return &s.sc.cells[i];
}

// Measurement of the cell at this index, or a default one when none was given for it.
modem_nas_meas _meas(const _snap &s, size_t index) {
    return index < s.nas.meas.size() ? s.nas.meas[index] : modem_nas_meas{};
}

// MCC and MNC digits of a PLMN text "00101" / "310260".
void _plmn_digits(const std::string &plmn, char mcc[3], char mnc[3]) {
    for (int i = 0; i < 3; ++i) mcc[i] = i < int(plmn.size()) ? plmn[size_t(i)] : '0';
    mnc[0] = plmn.size() > 3 ? plmn[3] : '0';
    mnc[1] = plmn.size() > 4 ? plmn[4] : '0';
    // 0xFF in the third place marks a two-digit MNC: "00101" gives 0, 1, 0xFF while "310260" gives
    // 2, 6, 0. _plmn_bcd tests for this mark.
    mnc[2] = plmn.size() > 5 ? plmn[5] : char(0xFF);
}

// The three-byte PLMN coding with swapped nibbles, where a missing third MNC digit becomes F in
// the upper half of the middle byte. "310260" gives 13 00 62 and "00101" gives 00 F1 10 (hex).
void _plmn_bcd(const std::string &plmn, uint8_t out[3]) {
    char mcc[3], mnc[3];
    _plmn_digits(plmn, mcc, mnc);
    auto d = [](char c) { return uint8_t(c - '0') & 0x0F; };
    out[0] = uint8_t(d(mcc[0]) | d(mcc[1]) << 4);
    out[1] = uint8_t(d(mcc[2]) | ((mnc[2] == char(0xFF) ? 0x0F : d(mnc[2])) << 4));
    out[2] = uint8_t(d(mnc[0]) | d(mnc[1]) << 4);
}

uint16_t _plmn_mcc(const std::string &plmn) {
    return uint16_t(atoi(plmn.substr(0, 3).c_str()));
}
// The MNC as a number, so its digit count is lost: "00101" gives 1 and "310260" gives 260. A text
// without MNC digits gives 0.
uint16_t _plmn_mnc(const std::string &plmn) {
    return uint16_t(atoi(plmn.size() > 3 ? plmn.substr(3).c_str() : "0"));
}

// Builds the system information from a snapshot. The serving cell's technology picks one status
// block and one system block, and the blocks of the other technologies stay marked invalid.
// Without a cell everything stays zero. _get_sys_info and modem_nas_changed both use it, so a
// query and an indication describe the same state alike.
qmi_nas_sys_info _sys_info(const _snap &s) {
    qmi_nas_sys_info info{};
    const modem_cell *cell = _serving(s);
    if (!cell) return info;
    _tech t = _tech_of(cell->act);
    qmi_nas_srv_status_info *status = t == _tech::gsm    ? &info.gsm_srv_status
                                      : t == _tech::umts ? &info.wcdma_srv_status
                                                         : &info.lte_srv_status;
    uint8_t *status_valid = t == _tech::gsm    ? &info.gsm_srv_status_valid
                            : t == _tech::umts ? &info.wcdma_srv_status_valid
                                               : &info.lte_srv_status_valid;
    qmi_nas_3gpp_sys_info *sys = t == _tech::gsm    ? &info.gsm_sys_info
                                 : t == _tech::umts ? &info.wcdma_sys_info
                                                    : &info.lte_sys_info;
    uint8_t *sys_valid = t == _tech::gsm    ? &info.gsm_sys_info_valid
                         : t == _tech::umts ? &info.wcdma_sys_info_valid
                                            : &info.lte_sys_info_valid;
    *status_valid = 1;
    // With the radio off the status block is marked valid but its values stay zero, and no cell or
    // network identity is given.
    if (!s.radio_on) return info;  // no service, nothing seen
    if (t == _tech::lte) {
        info.lte_op_mode_valid = 1;
        info.lte_op_mode = _lte_sub_mode(cell->act);
    }
    *sys_valid = 1;
    // Marked valid for every registration state; in those that set no domain below, the value
    // stays zero.
    sys->srv_domain_valid = 1;
    // Set for the states in which the cell and network are named: registered (1, 5) and denied
    // (3). While searching (2) or in any other state no identity is reported.
    bool identity = false;
    switch (s.reg) {
        case 1:
        case 5:
            status->srv_status = status->true_srv_status = QMI_NAS_SRV_FULL;
            sys->srv_domain = t == _tech::lte ? QMI_NAS_DOMAIN_PS : QMI_NAS_DOMAIN_CS_PS;
            sys->roam_status_valid = 1;
            sys->roam_status = s.reg == 5 ? 1 : 0;
            identity = true;
            break;
        case 2:
            status->srv_status = status->true_srv_status = QMI_NAS_SRV_LIMITED;
            break;
        case 3:  // denied: camped without service
            status->srv_status = status->true_srv_status = QMI_NAS_SRV_NONE;
            sys->srv_domain = QMI_NAS_DOMAIN_CAMPED;
            identity = true;
            break;
        case 4:
            status->srv_status = status->true_srv_status = QMI_NAS_SRV_PWR_SAVE;
            break;
        default:
            status->srv_status = status->true_srv_status = QMI_NAS_SRV_NONE;
            break;
    }
    if (identity) {
        sys->lac_valid = 1;
        // The field holds 16 bits, so only the low 16 bits of the tracking or location area code
        // are reported.
        sys->lac = uint16_t(cell->tac);
        sys->cell_id_valid = 1;
        sys->cell_id = cell->ci;
        sys->network_id_valid = 1;
        _plmn_digits(s.sc.plmn, sys->mcc, sys->mnc);
    }
    return info;
}

template <typename T>
void _respond(const qmi_svc_txn &txn, const T &resp) {
    // The structure goes out byte for byte, so T must be a plain message structure without
    // pointers, and callers start it zeroed to leave unset fields at 0.
    qmi_service_respond(txn, &resp, sizeof resp);
}

// Answer that consists of the header alone; error 0 stands for success and anything else for
// failure.
void _respond_hdr(const qmi_svc_txn &txn, uint32_t error) {
    qmi_nas_resp_hdr hdr{error ? QMI_NAS_RESULT_FAILURE : QMI_NAS_RESULT_SUCCESS, error};
    _respond(txn, hdr);
}

// The request as its structure; shorter requests are zero-filled.
template <typename T>
T _req(const qmi_svc_request &r) {
    // Zero filling makes the valid flags a short request did not reach read as 0, so those fields
    // count as absent. Bytes beyond the structure are ignored.
    T t{};
    memcpy(&t, r.data.data(), std::min(r.data.size(), sizeof t));
    return t;
}

void _indication_register(const qmi_svc_request &r) {
    auto req = _req<qmi_nas_indication_register_req>(r);
    {
        std::lock_guard lk(_mtx);
        // Creates the entry with both switches off on the client's first registration. Later
        // requests change just the switches they carry, so a client can turn on one indication
        // without losing the other.
        _client_switches &c = _st.clients[r.client_id];
        if (req.sys_sel_pref.valid) c.sys_sel_pref = req.sys_sel_pref.value != 0;
        if (req.sys_info.valid) c.sys_info = req.sys_info.value != 0;
    }
    _respond_hdr(r.txn, QMI_NAS_ERR_NONE);
}

void _get_sys_info(const qmi_svc_request &r) {
    qmi_nas_get_sys_info_resp resp{};
    resp.info = _sys_info(_snapshot());
    _respond(r.txn, resp);
}

void _get_sig_info(const qmi_svc_request &r) {
    _snap s = _snapshot();
    qmi_nas_get_sig_info_resp resp{};
    const modem_cell *cell = _serving(s);
    // Without a cell or with the radio off no block is marked valid; the request still gets its
    // answer.
    if (cell && s.radio_on) {
        switch (_tech_of(cell->act)) {
            case _tech::gsm:
                resp.gsm_sig_info_valid = 1;
                resp.gsm_rssi = int8_t(s.rssi);
                break;
            case _tech::umts:
                resp.wcdma_sig_info_valid = 1;
                // RSSI comes from the model, which the AT side shares, while the remaining levels
                // come from the NAS state. UMTS has no field of its own there, so rsrq serves as
                // its Ec/Io.
                resp.wcdma_rssi = int8_t(s.rssi);
                resp.wcdma_ecio = int16_t(s.nas.rsrq);
                break;
            case _tech::lte:
                resp.lte_sig_info_valid = 1;
                resp.lte_rssi = int8_t(s.rssi);
                resp.lte_rsrq = int8_t(s.nas.rsrq);
                resp.lte_rsrp = int16_t(s.nas.rsrp);
                resp.lte_snr = int16_t(s.nas.snr);
                break;
        }
    }
    _respond(r.txn, resp);
}

void _get_err_rate(const qmi_svc_request &r) {
    _snap s = _snapshot();
    qmi_nas_get_err_rate_resp resp{};
    const modem_cell *cell = _serving(s);
    // LTE has no bit error rate to report.
    if (cell && s.radio_on && s.ber != 99) {
        if (_tech_of(cell->act) == _tech::gsm) {
            resp.gsm_bit_err_rate_valid = 1;
            resp.gsm_bit_err_rate = uint16_t(s.ber);
        } else if (_tech_of(cell->act) == _tech::umts) {
            resp.wcdma_block_err_rate_valid = 1;
            resp.wcdma_block_err_rate = uint16_t(s.ber);
        }
    }
    _respond(r.txn, resp);
}

// The levels are sent in tenths, so an RSRP of -95 becomes -950. srxlev goes out unscaled.
qmi_nas_lte_cell _lte_cell(const modem_cell &c, const modem_nas_meas &m) {
    return qmi_nas_lte_cell{uint16_t(c.pci), int16_t(m.rsrq * 10), int16_t(m.rsrp * 10), int16_t(m.rssi * 10),
                            int16_t(m.srxlev)};
}

// Describes the serving cell first, in the block of its technology, then sorts the other cells in
// as neighbours. What may appear depends on the serving technology: GSM lists GSM neighbours, UMTS
// lists UMTS and GSM, LTE lists all three families. Neighbours that find their list full are
// dropped.
void _get_cell_location_info(const qmi_svc_request &r) {
    _snap s = _snapshot();
    auto resp = std::make_unique<qmi_nas_get_cell_location_info_resp>();
    // The whole structure is sent, unused list entries included, so it has to be zero throughout.
    memset(resp.get(), 0, sizeof *resp);
    const modem_cell *srv = _serving(s);
    if (!srv || !s.radio_on) {
        _respond(r.txn, *resp);
        return;
    }
    // Taken from the pointer rather than from nas.serving, so that it also fits when _serving fell
    // back to cell 0. The neighbour loop relies on it to skip the serving cell.
    size_t srv_index = size_t(srv - s.sc.cells.data());
    modem_nas_meas srv_meas = _meas(s, srv_index);
    uint8_t bcd[3];
    _plmn_bcd(s.sc.plmn, bcd);
    _tech t = _tech_of(srv->act);
    if (t == _tech::gsm) {
        auto &g = resp->geran_info;
        resp->geran_info_valid = 1;
        g.cell_id = srv->ci;
        memcpy(g.plmn, bcd, 3);
        g.lac = uint16_t(srv->tac);
        g.arfcn = uint16_t(srv->earfcn);
        g.bsic = uint8_t(srv->pci);
        g.timing_advance = 1;
        // The level is sent as an offset from -110 dBm, so -75 dBm gives 35. The neighbour entries
        // below use the same offset.
        g.rx_lev = uint16_t(srv_meas.rssi + 110);
    } else if (t == _tech::umts) {
        auto &u = resp->umts_info;
        resp->umts_info_valid = 1;
        u.cell_id = uint16_t(srv->ci);
        memcpy(u.plmn, bcd, 3);
        u.lac = uint16_t(srv->tac);
        u.uarfcn = uint16_t(srv->earfcn);
        u.psc = uint16_t(srv->pci);
        u.rscp = int16_t(srv_meas.rsrp);
        u.ecio = int16_t(srv_meas.rsrq);
    } else {
        auto &l = resp->lte_intra;
        resp->lte_intra_valid = 1;
        l.ue_in_idle = 1;
        memcpy(l.plmn, bcd, 3);
        l.tac = uint16_t(srv->tac);
        l.global_cell_id = srv->ci;
        l.earfcn = uint16_t(srv->earfcn);
        l.serving_cell_id = uint16_t(srv->pci);
        // The serving cell is the first entry of the intra-frequency list; the loop below appends
        // neighbours on the same EARFCN after it.
        l.cells[l.cells_len++] = _lte_cell(*srv, srv_meas);
    }
    for (size_t i = 0; i < s.sc.cells.size(); ++i) {
        if (i == srv_index) continue;
        const modem_cell &c = s.sc.cells[i];
        modem_nas_meas m = _meas(s, i);
        _tech ct = _tech_of(c.act);
        if (t == _tech::gsm) {
            // GSM neighbours carry the serving network's PLMN, since scenario cells share the one
            // PLMN.
            auto &g = resp->geran_info;
            if (ct != _tech::gsm || g.nmr_len >= QMI_NAS_NMR_MAX) continue;
            g.nmr[g.nmr_len++] = qmi_nas_geran_nmr_cell{
                c.ci,           {bcd[0], bcd[1], bcd[2]}, uint16_t(c.tac), uint16_t(c.earfcn),
                uint8_t(c.pci), uint16_t(m.rssi + 110)};
        } else if (t == _tech::umts) {
            // For a GSM neighbour pci holds the BSIC, which is split into its two three-bit
            // halves: 43 gives 5 and 3.
            auto &u = resp->umts_info;
            if (ct == _tech::umts && u.cells_len < QMI_NAS_CELLS_MAX)
                u.cells[u.cells_len++] =
                    qmi_nas_umts_cell{uint16_t(c.earfcn), uint16_t(c.pci), int16_t(m.rsrp), int16_t(m.rsrq)};
            else if (ct == _tech::gsm && u.geran_len < QMI_NAS_CELLS_MAX)
                u.geran[u.geran_len++] = qmi_nas_umts_geran_cell{
                    uint16_t(c.earfcn), uint8_t((c.pci >> 3) & 7), uint8_t(c.pci & 7), int16_t(m.rssi)};
        } else if (ct == _tech::lte && c.earfcn == srv->earfcn) {
            auto &l = resp->lte_intra;
            if (l.cells_len < QMI_NAS_CELLS_MAX) l.cells[l.cells_len++] = _lte_cell(c, m);
        } else if (ct == _tech::lte) {
            // LTE neighbours on other frequencies are grouped by EARFCN. An existing group is
            // reused, otherwise a new one is opened; once the groups run out, f stays null and the
            // cell is left out.
            auto &x = resp->lte_inter;
            resp->lte_inter_valid = 1;
            x.ue_in_idle = 1;
            qmi_nas_lte_inter_freq *f = nullptr;
            for (uint8_t k = 0; k < x.freqs_len; ++k)
                if (x.freqs[k].earfcn == c.earfcn) f = &x.freqs[k];
            if (!f && x.freqs_len < QMI_NAS_FREQS_MAX) {
                f = &x.freqs[x.freqs_len++];
                f->earfcn = uint16_t(c.earfcn);
            }
            if (f && f->cells_len < QMI_NAS_CELLS_MAX) f->cells[f->cells_len++] = _lte_cell(c, m);
        } else if (ct == _tech::gsm) {
            // GSM neighbours of an LTE cell share a single group, opened by the first of them,
            // whatever their ARFCN; each entry carries its own.
            auto &g = resp->lte_gsm;
            resp->lte_gsm_valid = 1;
            g.ue_in_idle = 1;
            if (g.freqs_len == 0) g.freqs_len = 1;
            auto &f = g.freqs[0];
            if (f.cells_len < QMI_NAS_CELLS_MAX)
                f.cells[f.cells_len++] = qmi_nas_lte_gsm_cell{
                    uint16_t(c.earfcn), 0, 1, uint8_t(c.pci), int16_t(m.rssi * 10), int16_t(m.srxlev)};
        } else {
            // UMTS neighbours are grouped by UARFCN in the same way as the LTE inter-frequency
            // cells, with the same handling of full groups and lists.
            auto &w = resp->lte_wcdma;
            resp->lte_wcdma_valid = 1;
            w.ue_in_idle = 1;
            qmi_nas_lte_wcdma_freq *f = nullptr;
            for (uint8_t k = 0; k < w.freqs_len; ++k)
                if (w.freqs[k].uarfcn == c.earfcn) f = &w.freqs[k];
            if (!f && w.freqs_len < QMI_NAS_FREQS_MAX) {
                f = &w.freqs[w.freqs_len++];
                f->uarfcn = uint16_t(c.earfcn);
            }
            if (f && f->cells_len < QMI_NAS_CELLS_MAX)
                f->cells[f->cells_len++] = qmi_nas_lte_wcdma_cell{uint16_t(c.pci), int16_t(m.rsrp * 10),
                                                                  int16_t(m.rsrq * 10), int16_t(m.srxlev)};
        }
    }
    _respond(r.txn, *resp);
}

// Answers at once from the scenario: the serving network first, then the scan entries of other
// networks. Without a cell or with the radio off the scan fails with an internal error.
void _perform_network_scan(const qmi_svc_request &r) {
    _snap s = _snapshot();
    qmi_nas_perform_network_scan_resp resp{};
    const modem_cell *srv = _serving(s);
    if (!srv || !s.radio_on) {
        resp.hdr = {QMI_NAS_RESULT_FAILURE, QMI_NAS_ERR_INTERNAL};
        _respond(r.txn, resp);
        return;
    }
    // Adds one network to the two parallel lists, where the same index means the same network. The
    // LTE mode list is different: it grows for LTE networks alone, so its nth entry belongs to the
    // nth LTE network. Networks beyond QMI_NAS_SCAN_MAX are dropped.
    auto add = [&](const std::string &plmn, int act, bool current, bool forbidden, const std::string &name) {
        uint8_t n = resp.nas_3gpp_network_info_len;
        if (n >= QMI_NAS_SCAN_MAX) return;
        qmi_nas_scan_network &e = resp.nas_3gpp_network_info[n];
        e.mcc = _plmn_mcc(plmn);
        e.mnc = _plmn_mnc(plmn);
        // Two fields in one byte: the low half is 1 for the current network and 2 otherwise, the
        // high half 1 for forbidden and 2 otherwise. The current, allowed network gives 0x21 and
        // another, forbidden one 0x12.
        e.network_status = uint8_t((current ? 1 : 2) | (forbidden ? 1 : 2) << 4);
        snprintf(e.description, sizeof e.description, "%s", name.c_str());
        qmi_nas_scan_rat &a = resp.nas_network_radio_access_technology[n];
        a.mcc = e.mcc;
        a.mnc = e.mnc;
        a.rat = _radio_if(act);
        if (a.rat == QMI_NAS_RADIO_IF_LTE) resp.lte_op_mode[resp.lte_op_mode_len++] = _lte_sub_mode(act);
        resp.nas_3gpp_network_info_len = resp.nas_network_radio_access_technology_len = uint8_t(n + 1);
    };
    // A scan entry for the serving PLMN adds no second line; it only tells whether that network is
    // forbidden. Should there be several, the last one counts.
    bool serving_forbidden = false;
    for (auto &e : s.sc.nas.scan)
        if (e.plmn == s.sc.plmn) serving_forbidden = e.forbidden;
    // Added before the others so that a full list cannot push it out. It is listed even when the
    // modem is not registered, but then not as current.
    add(s.sc.plmn, srv->act, modem_registered(s.reg), serving_forbidden, s.sc.operator_short);
    for (auto &e : s.sc.nas.scan)
        if (e.plmn != s.sc.plmn && !e.plmn.empty()) add(e.plmn, e.act, false, e.forbidden, e.name);
    resp.nas_3gpp_network_info_valid = resp.nas_network_radio_access_technology_valid = 1;
    resp.lte_op_mode_valid = resp.lte_op_mode_len ? 1 : 0;
    _respond(r.txn, resp);
}

// The current preference with its three parts marked valid, for the query and the indication
// alike. The caller holds _mtx.
qmi_nas_sys_sel_pref _pref_locked() {
    qmi_nas_sys_sel_pref p{};
    p.mode_pref_valid = 1;
    p.mode_pref = _st.mode_pref;
    p.ciot_op_mode_pref_valid = 1;
    p.ciot_op_mode_pref = _st.ciot;
    p.ciot_acq_order_valid = 1;
    p.ciot_acq_order_len = uint8_t(_st.acq_order.size());
    for (size_t i = 0; i < _st.acq_order.size() && i < QMI_NAS_ACQ_ORDER_MAX; ++i)
        p.ciot_acq_order[i] = _st.acq_order[i];
    return p;
}

// Sends an indication to the clients whose chosen switch is on; which is a pointer to that member
// of _client_switches. The ids are collected under _mtx and the sending happens after its release,
// so no call leaves this code with the lock held. The caller must not hold _mtx either.
void _indicate(uint32_t msg_id, const void *data, size_t length, bool _client_switches::*which) {
    std::vector<uint64_t> to;
    {
        std::lock_guard lk(_mtx);
        for (auto &[id, sw] : _st.clients)
            if (sw.*which) to.push_back(id);
    }
    for (uint64_t c : to) qmi_service_indicate(QMI_SVC_NAS, c, msg_id, data, length);
}

// Checks everything before changing anything, so a rejected request leaves all settings as they
// were. Fields not marked valid keep their value. An accepted request is saved and indicated even
// when it repeats the current values.
void _set_sys_sel_pref(const qmi_svc_request &r) {
    auto req = _req<qmi_nas_set_sys_sel_pref_req>(r);
    const qmi_nas_sys_sel_pref &p = req.pref;
    // The mode must be a non-empty set of the known bits: 0 is refused, and so is a known bit
    // combined with an unknown one.
    bool ok = !p.mode_pref_valid || (p.mode_pref != 0 && (p.mode_pref & ~_mode_known) == 0);
    // The mask 0x06 admits the values 2, 4 and 6; zero and any other bit are refused.
    ok = ok && (!p.ciot_op_mode_pref_valid ||
                (p.ciot_op_mode_pref != 0 && (p.ciot_op_mode_pref & ~uint64_t(0x06)) == 0));
    if (ok && p.ciot_acq_order_valid) {
        // The length is checked before the loop because it comes from the client and the loop
        // would otherwise read past the array. An empty order is accepted.
        ok = p.ciot_acq_order_len <= QMI_NAS_ACQ_ORDER_MAX;
        for (uint8_t i = 0; ok && i < p.ciot_acq_order_len; ++i) ok = _acq_valid(p.ciot_acq_order[i]);
    }
    if (!ok) {
        _respond_hdr(r.txn, QMI_NAS_ERR_INVALID_ARG);
        return;
    }
    qmi_nas_sys_sel_pref_ind ind;
    {
        std::lock_guard lk(_mtx);
        if (p.mode_pref_valid) _st.mode_pref = p.mode_pref;
        if (p.ciot_op_mode_pref_valid) _st.ciot = p.ciot_op_mode_pref;
        if (p.ciot_acq_order_valid)
            _st.acq_order.assign(p.ciot_acq_order, p.ciot_acq_order + p.ciot_acq_order_len);
        _save_locked();
        // Copied under the same lock as the change, so the indication shows what this request led
        // to even if another one follows at once.
        ind = _pref_locked();
    }
    _respond_hdr(r.txn, QMI_NAS_ERR_NONE);
    // The change is reported after the answer, as the modem applies it.
    _indicate(QMI_NAS_IND_SYS_SEL_PREF, &ind, sizeof ind, &_client_switches::sys_sel_pref);
}

void _get_sys_sel_pref(const qmi_svc_request &r) {
    qmi_nas_get_sys_sel_pref_resp resp{};
    {
        std::lock_guard lk(_mtx);
        resp.pref = _pref_locked();
    }
    _respond(r.txn, resp);
}

// Settings key of a request's RAT fields; false when the RAT has no eDRX.
bool _edrx_key(const qmi_nas_edrx_rat &rat, uint32_t &key) {
    // A request that names no RAT means LTE, and LTE without a sub-mode means sub-mode 1. GSM has
    // sub-mode 0 whatever the request says, so each RAT has exactly one key.
    uint32_t radio_if = rat.rat_valid ? rat.radio_if : uint32_t(QMI_NAS_RADIO_IF_LTE);
    uint32_t sub = 0;
    if (radio_if == QMI_NAS_RADIO_IF_LTE) {
        sub = rat.lte_op_mode_valid ? rat.lte_op_mode : 1;
        if (sub < 1 || sub > 3) return false;
    } else if (radio_if != QMI_NAS_RADIO_IF_GSM) {
        return false;
    }
    key = radio_if << 8 | sub;
    return true;
}

// Sets the eDRX values of one RAT. As with the selection preference, out-of-range fields reject
// the whole request before anything is stored.
void _set_edrx(const qmi_svc_request &r) {
    auto req = _req<qmi_nas_set_edrx_params_req>(r);
    uint32_t key = 0;
    if (!_edrx_key(req.rat, key) || (req.edrx_enabled_valid && req.edrx_enabled > 1) ||
        (req.cycle_length_valid && req.cycle_length > 15) ||
        (req.paging_time_window_valid && req.paging_time_window > 15)) {
        _respond_hdr(r.txn, QMI_NAS_ERR_INVALID_ARG);
        return;
    }
    {
        std::lock_guard lk(_mtx);
        // The first request for a RAT starts from the scenario's values and overwrites just the
        // fields it carries. From then on the RAT has its own saved entry and no longer follows
        // the scenario's defaults.
        auto it = _st.edrx.try_emplace(key, _st.edrx_default).first;
        if (req.edrx_enabled_valid) it->second.enabled = req.edrx_enabled != 0;
        if (req.cycle_length_valid) it->second.cycle = req.cycle_length;
        if (req.paging_time_window_valid) it->second.ptw = req.paging_time_window;
        _save_locked();
    }
    _respond_hdr(r.txn, QMI_NAS_ERR_NONE);
}

// Reading does not create an entry, so a RAT that was only queried keeps following the default.
void _get_edrx(const qmi_svc_request &r) {
    auto req = _req<qmi_nas_get_edrx_params_req>(r);
    qmi_nas_get_edrx_params_resp resp{};
    uint32_t key = 0;
    if (!_edrx_key(req.rat, key)) {
        resp.hdr = {QMI_NAS_RESULT_FAILURE, QMI_NAS_ERR_INVALID_ARG};
        _respond(r.txn, resp);
        return;
    }
    _edrx e;
    {
        std::lock_guard lk(_mtx);
        auto it = _st.edrx.find(key);
        e = it == _st.edrx.end() ? _st.edrx_default : it->second;
    }
    resp.edrx_enabled_valid = resp.cycle_length_valid = resp.paging_time_window_valid = 1;
    resp.edrx_enabled = e.enabled ? 1 : 0;
    resp.cycle_length = e.cycle;
    resp.paging_time_window = e.ptw;
    // The answer always names the RAT, worked back from the key, so a client that left it out
    // learns that LTE sub-mode 1 was meant.
    resp.rat.rat_valid = 1;
    resp.rat.radio_if = key >> 8;
    if ((key >> 8) == QMI_NAS_RADIO_IF_LTE) {
        resp.rat.lte_op_mode_valid = 1;
        resp.rat.lte_op_mode = key & 0xFF;
    }
    _respond(r.txn, resp);
}

// Entry point for requests to the service. An id that is not in _messages gets an error answer
// rather than silence.
void _handle(const qmi_svc_request &r) {
    for (auto &m : _messages)
        if (m.msg_id == r.msg_id) return m.handler(r);
    _respond_hdr(r.txn, QMI_NAS_ERR_NOT_SUPPORTED);
}

// ---- persistence: the system selection preference and the eDRX settings a
// client set (the scenario's eDRX values stay the default of the others) ----

constexpr const char *_nas_tag = "nas 1";
// Writes the whole file anew: the tag line, three settings, then one "edrx=key,enabled,cycle,ptw"
// line per RAT a client set. Any change of this layout has to be made in _parse and _load_locked
// too. The caller holds _mtx.
void _save_locked() {
    if (_file.empty()) return;
    std::ostringstream o;
    o << _nas_tag << "\nmode_pref=" << _st.mode_pref << "\nciot=" << _st.ciot << "\nacq_order=";
    // Without the conversion to unsigned the uint8_t values would be written as characters instead
    // of numbers.
    for (size_t i = 0; i < _st.acq_order.size(); ++i) o << (i ? "," : "") << unsigned(_st.acq_order[i]);
    o << "\n";
    for (auto &[key, e] : _st.edrx)
        o << "edrx=" << key << "," << (e.enabled ? 1 : 0) << "," << unsigned(e.cycle) << ","
          << unsigned(e.ptw) << "\n";
    modem_file_replace(_file, o.str());
}

// Comma-separated numbers ("" none); false when one does not parse.
bool _numbers(std::string_view s, std::vector<uint64_t> &out) {
    out.clear();
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view n = s.substr(0, comma);
        uint64_t v = 0;
        auto r = std::from_chars(n.data(), n.data() + n.size(), v);
        if (n.empty() || r.ec != std::errc() || r.ptr != n.data() + n.size()) return false;
        out.push_back(v);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
        if (s.empty()) return false;
    }
    return true;
}

// One line into t; false for anything unknown or out of range.
bool _parse(std::string_view line, _nas_state &t, int &seen) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = line.substr(0, eq);
    std::vector<uint64_t> v;
    if (!_numbers(line.substr(eq + 1), v)) return false;
    if (key == "mode_pref" && v.size() == 1 && v[0] != 0 && (v[0] & ~uint64_t(_mode_known)) == 0) {
        t.mode_pref = uint16_t(v[0]);
    } else if (key == "ciot" && v.size() == 1 && v[0] != 0 && (v[0] & ~uint64_t(0x06)) == 0) {
        t.ciot = v[0];
    } else if (key == "acq_order" && v.size() <= QMI_NAS_ACQ_ORDER_MAX) {
        t.acq_order.clear();
        for (uint64_t x : v) {
            // The check against 0xFF matters because the conversion keeps the low byte alone; a
            // larger number could otherwise pass as a valid interface.
            if (!_acq_valid(uint8_t(x)) || x > 0xFF) return false;
            t.acq_order.push_back(uint8_t(x));
        }
    } else if (key == "edrx" && v.size() == 4 && v[1] <= 1 && v[2] <= 15 && v[3] <= 15 && v[0] <= 0xFFFF) {
        qmi_nas_edrx_rat rat{1, uint32_t(v[0] >> 8), 1, uint32_t(v[0] & 0xFF)};
        uint32_t k = 0;
        // Rebuilding the key refuses numbers _edrx_key would never produce, such as a GSM key with
        // a low byte other than 0. A second line for the same RAT is refused as well.
        if (!_edrx_key(rat, k) || k != v[0] || t.edrx.count(k)) return false;
        t.edrx[k] = _edrx{v[1] != 0, uint8_t(v[2]), uint8_t(v[3])};
        // Returns before the count, as the number of eDRX lines varies and may be zero.
        return true;
    } else {
        return false;
    }
    ++seen;
    return true;
}

// A damaged file keeps the defaults of every setting.
void _load_locked() {
    std::string text;
    if (_file.empty() || modem_file_read(_file, text, 16 * 1024) != 1) return;
    // Lines are parsed into a scratch state and copied over only once the whole file has passed,
    // so an error in the last line cannot leave half of the settings applied.
    _nas_state t;
    std::istringstream in(text);
    std::string line;
    int seen = 0;
    bool ok = std::getline(in, line) && line == _nas_tag;
    while (ok && std::getline(in, line)) ok = _parse(line, t, seen);
    // _save_locked writes three lines besides the eDRX ones, so a file that lacks one of them
    // gives 2 and is refused.
    if (!ok || seen != 3) {
        diag_printf("modem: %s is damaged, NAS settings from their defaults", _file.c_str());
        return;
    }
    _st.mode_pref = t.mode_pref;
    _st.ciot = t.ciot;
    _st.acq_order = t.acq_order;
    _st.edrx = t.edrx;
}

}  // namespace

// Resets the state, takes the scenario's values, lays the saved settings over them and only then
// registers the handler, so no request meets a half-filled state. The scenario and file name are
// fetched before _mtx is taken, which keeps to the rule of not mixing the two mutexes.
int modem_nas_start() {
    modem_scenario sc = modem_ctl_scenario();
    std::string file = modem_state_file("nas_settings");
    {
        std::lock_guard lk(_mtx);
        _st = _nas_state{};
        _st.rsrp = sc.nas.rsrp;
        _st.rsrq = sc.nas.rsrq;
        _st.snr = sc.nas.snr;
        _st.meas = sc.nas.meas;
        _st.edrx_default = _edrx{sc.nas.edrx_enabled, uint8_t(sc.nas.edrx_cycle), uint8_t(sc.nas.edrx_ptw)};
        _file = file;
        // Needs _file to be set, and must come after the scenario's values because it replaces
        // just what a client had saved.
        _load_locked();
    }
    return modem_service_register(QMI_SVC_NAS, _handle);
}

// Unregisters before dropping the clients. The settings remain in memory until the next start
// resets them.
void modem_nas_stop() {
    modem_service_unregister(QMI_SVC_NAS);
    std::lock_guard lk(_mtx);
    _st.clients.clear();
}

// Called when something in the model or the serving cell may have changed. It rebuilds the system
// information and indicates it only if it differs from the last one, so repeated calls are
// harmless. Signal levels are not part of it and cause no indication.
void modem_nas_changed() {
    qmi_nas_sys_info info = _sys_info(_snapshot());
    {
        std::lock_guard lk(_mtx);
        // The first call after a start always passes. The state is remembered even when no client
        // listens, so a client that registers later hears of the next change and has to query the
        // present state.
        if (_st.sent_any && memcmp(&info, &_st.last_sent, sizeof info) == 0) return;
        _st.sent_any = true;
        _st.last_sent = info;
    }
    _indicate(QMI_NAS_IND_SYS_INFO, &info, sizeof info, &_client_switches::sys_info);
}

// ---- controls ----

bool modem_nas_ctl_set_serving_cell(int index) {
    size_t cells = modem_ctl_scenario().cells.size();
    if (index < 0 || size_t(index) >= cells) return false;
    {
        std::lock_guard lk(_mtx);
        _st.serving = index;
    }
    // Must come after _mtx is released, since it takes the mutex itself.
    modem_nas_changed();
    return true;
}

int modem_nas_ctl_serving_cell() {
    std::lock_guard lk(_mtx);
    return _st.serving;
}

// Changes the signal of later _get_sig_info answers. One value out of range refuses all three. No
// indication is sent.
bool modem_nas_ctl_set_lte_signal(int rsrp, int rsrq, int snr) {
    if (rsrp < -140 || rsrp > -44 || rsrq < -20 || rsrq > -3 || snr < -20 || snr > 40) return false;
    std::lock_guard lk(_mtx);
    _st.rsrp = rsrp;
    _st.rsrq = rsrq;
    _st.snr = snr;
    return true;
}

// Sets the levels the cell location answer gives for one cell, the serving one included. Bad
// ranges or an unknown index change nothing.
bool modem_nas_ctl_set_cell_meas(int index, int rsrp, int rsrq, int rssi, int srxlev) {
    size_t cells = modem_ctl_scenario().cells.size();
    if (index < 0 || size_t(index) >= cells || rsrp < -140 || rsrp > -44 || rsrq < -20 || rsrq > -3 ||
        rssi < -120 || rssi > 0 || srxlev < -100 || srxlev > 100)
        return false;
    std::lock_guard lk(_mtx);
    // Grows the list up to the index: setting cell 2 on an empty list makes three entries, with
    // cells 0 and 1 at default measurements.
    if (_st.meas.size() <= size_t(index)) _st.meas.resize(size_t(index) + 1);
    _st.meas[size_t(index)] = modem_nas_meas{rsrp, rsrq, rssi, srxlev};
    return true;
}

modem_nas_sys_sel modem_nas_ctl_sys_sel() {
    std::lock_guard lk(_mtx);
    return modem_nas_sys_sel{_st.mode_pref, _st.ciot, _st.acq_order};
}
