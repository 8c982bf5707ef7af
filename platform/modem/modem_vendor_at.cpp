// Vendor AT service (QMI 0xEB) of the simulated modem: indication registration,
// the internal bridge's commands, port states, settings and the NV items.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"

namespace {

// Settings of the modem that only the bridge's commands reach.
struct _vendor_settings {
    int fwautosim = 0;
    int firstnet = 0;
    int ws46_3gpp = 28;  // E-UTRAN only
    int ws46_own = 0;
    int defcid = 1;
    std::set<int> sgact_locked;
    int sslappsen = 0;
    uint64_t bnd[5] = {0, 0, 0x800C185Full, 0, 0};
    uint64_t iotbnd[4] = {0x800C185Full, 0, 0x800C185Full, 0};
    int earfcn_lock_mode = 0;
    uint32_t earfcn_lock = 0;
    uint32_t bsr = 0;  // 0: never set
    std::map<int, int> gpio;
};

std::mutex _mtx;  // everything below
_vendor_settings _vs;
std::set<uint64_t> _registered;  // clients that asked for the indications
int _low_power_sent = -1;

// LTE bands the modem knows: band, lowest and highest downlink EARFCN.
struct _band_row {
    int band;
    uint32_t low, high;
};
constexpr _band_row _lte_bands[] = {
    {1, 0, 599},      {2, 600, 1199},     {3, 1200, 1949},    {4, 1950, 2399},    {5, 2400, 2649},
    {8, 3450, 3799},  {12, 5010, 5179},   {13, 5180, 5279},   {14, 5280, 5379},   {17, 5730, 5849},
    {18, 5850, 5999}, {19, 6000, 6149},   {20, 6150, 6449},   {25, 8040, 8689},   {26, 8690, 9039},
    {28, 9210, 9659}, {66, 66436, 67335}, {71, 68586, 68935}, {85, 70366, 70545},
};

// Numbers of a parameter text "1,2,3" (hexadecimal where asked); false when one
// is not a number.
bool _nums(std::string_view s, std::vector<uint64_t> &out, const std::set<size_t> &hex = {}) {
    out.clear();
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view f = s.substr(0, comma);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
        uint64_t v = 0;
        int base = hex.count(out.size()) ? 16 : 10;
        auto r = std::from_chars(f.data(), f.data() + f.size(), v, base);
        if (f.empty() || r.ec != std::errc() || r.ptr != f.data() + f.size()) return false;
        out.push_back(v);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return true;
}

std::string _fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string _fmt(const char *f, ...) {
    char b[QMI_VAT_TEXT_LEN];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return std::string(b, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof b - 1));
}

// A query "?" or a setting "=v" of a 0/1 value; answers "v\r\nOK" or "OK".
bool _switch(std::string_view p, int &value, std::string &reply) {
    if (p == "?") {
        reply = _fmt("%d\r\nOK", value);
        return true;
    }
    if (p == "=0" || p == "=1") {
        value = p[1] - '0';
        reply = "OK";
        return true;
    }
    return false;
}

// Runs one command of the internal bridge; false answers ERROR.
bool _command(uint32_t id, std::string_view p, std::string &reply) {
    std::vector<uint64_t> v;
    std::lock_guard lk(_mtx);
    switch (id) {
        case 0:  // #gpio=pin,mode[,dir]: mode 2 reads
            if (!_nums(p, v) || v.size() < 2 || v[0] < 1 || v[0] > 10 || v[1] > 2) return false;
            if (v[1] == 2)
                reply = _fmt("#GPIO: %d,%d\r\nOK", v.size() > 2 ? int(v[2]) : 0, _vs.gpio[int(v[0])]);
            else {
                _vs.gpio[int(v[0])] = int(v[1]);
                reply = "OK";
            }
            return true;
        case 1:     // #i2cwr=sda,scl,addr,reg,len,data...: no device on the bus takes the bytes
        case 25: {  // #i2ccf=
            size_t pos = 0;
            for (int k = 0; k < 5 && pos != std::string_view::npos; ++k) {
                pos = p.find(',', pos);
                if (pos != std::string_view::npos) ++pos;
            }
            std::string_view head = pos == std::string_view::npos ? p : p.substr(0, pos - 1);
            if (!_nums(head, v, {2, 3}) || v.size() < 5) return false;
            reply = "OK";
            return true;
        }
        case 2: {  // #i2crd=sda,scl,addr,reg,len: an empty bus reads zeros
            if (!_nums(p, v, {2, 3}) || v.size() != 5 || v[4] < 1 || v[4] > 254) return false;
            reply = "#I2CRD: " + std::string(size_t(v[4]) * 2, '0') + "\r\nOK";
            if (reply.size() >= QMI_VAT_TEXT_LEN) return false;
            return true;
        }
        case 3:  // #adc=adc,mode,dir
            if (!_nums(p, v) || v.empty() || v[0] < 1 || v[0] > 3) return false;
            reply = "#ADC: 0\r\nOK";
            return true;
        case 31:
            return _switch(p, _vs.fwautosim, reply);
        case 32:
            return _switch(p, _vs.firstnet, reply);
        case 4:   // #scfg=
        case 5:   // #sgact=
        case 19:  // #gdatavol=
            if (!_nums(p, v) || v.empty()) return false;
            reply = "OK";
            return true;
        case 21:
        case 22: {
            int &w = id == 21 ? _vs.ws46_3gpp : _vs.ws46_own;
            const char *name = id == 21 ? "+WS46" : "#WS46";
            if (p == "?")
                reply = _fmt("%s: %d\r\nOK", name, w);
            else if (p == "=?")
                reply = id == 21 ? "+WS46: (12,28,30)\r\nOK" : "#WS46: (0-2)\r\nOK";
            else if (p.size() > 1 && p[0] == '=' && _nums(p.substr(1), v) && v.size() == 1) {
                w = int(v[0]);
                reply = "OK";
            } else
                return false;
            return true;
        }
        case 23:
            reply = _fmt("#GETDEFCID: %d\r\nOK", _vs.defcid);
            return true;
        case 24:
            if (!_nums(p, v) || v.size() != 1 || v[0] > 1) return false;
            _vs.sslappsen = int(v[0]);
            reply = "OK";
            return true;
        case 26:
            if (!_nums(p, v) || v.size() != 2 || v[0] < 1 || v[0] > 20 || v[1] > 1) return false;
            if (v[1])
                _vs.sgact_locked.insert(int(v[0]));
            else
                _vs.sgact_locked.erase(int(v[0]));
            reply = "OK";
            return true;
        case 27:
            if (p == "?")
                reply = _fmt("#BND: %llu,%llu,%llu,%llu,%llu\r\nOK", (unsigned long long)_vs.bnd[0],
                             (unsigned long long)_vs.bnd[1], (unsigned long long)_vs.bnd[2],
                             (unsigned long long)_vs.bnd[3], (unsigned long long)_vs.bnd[4]);
            else if (p == "=?")
                reply = "#BND: (0),(0),(1-2148276319),(0),(0)\r\nOK";
            else if (p.size() > 1 && p[0] == '=' && _nums(p.substr(1), v) && v.size() >= 3 && v.size() <= 5) {
                for (size_t i = 0; i < 5; ++i) _vs.bnd[i] = i < v.size() ? v[i] : 0;
                reply = "OK";
            } else
                return false;
            return true;
        case 28:
            if (p == "?")
                reply = _fmt("#IOTBND: %llu,%llu,%llu,%llu\r\nOK", (unsigned long long)_vs.iotbnd[0],
                             (unsigned long long)_vs.iotbnd[1], (unsigned long long)_vs.iotbnd[2],
                             (unsigned long long)_vs.iotbnd[3]);
            else if (p == "=?")
                reply = "#IOTBND: (1-2148276319),(0),(1-2148276319),(0)\r\nOK";
            else if (p.size() > 1 && p[0] == '=' && _nums(p.substr(1), v) && v.size() == 4) {
                for (size_t i = 0; i < 4; ++i) _vs.iotbnd[i] = v[i];
                reply = "OK";
            } else
                return false;
            return true;
        case 29: {  // #earfcnband=0,earfcn | 1,first band,last band
            if (!_nums(p, v) || v.empty()) return false;
            if (v[0] == 0 && v.size() == 2) {
                for (auto &b : _lte_bands)
                    if (v[1] >= b.low && v[1] <= b.high) {
                        reply = _fmt("#EARFCNBAND: %d\r\nOK", b.band);
                        return true;
                    }
                return false;
            }
            if (v[0] == 1 && v.size() == 3 && v[2] >= v[1]) {
                const _band_row *first = nullptr, *last = nullptr;
                for (auto &b : _lte_bands) {
                    if (uint64_t(b.band) == v[1]) first = &b;
                    if (uint64_t(b.band) == v[2]) last = &b;
                }
                if (!first || !last) return false;
                reply = _fmt("#EARFCNBAND: %u,%u\r\nOK", first->low, last->high);
                return true;
            }
            return false;
        }
        case 30:
            if (p == "?")
                reply = _fmt("#EARFCNLOCK: %d,%x\r\nOK", _vs.earfcn_lock_mode, _vs.earfcn_lock);
            else if (p.size() > 1 && p[0] == '=' && _nums(p.substr(1), v, {1}) && v.size() == 2 &&
                     v[0] <= 1 && v[1] <= 0xFFFFFFFFull) {
                _vs.earfcn_lock_mode = int(v[0]);
                _vs.earfcn_lock = uint32_t(v[1]);
                reply = "OK";
            } else
                return false;
            return true;
        case 33:  // #bsrcfg=0,value | 1
            if (!_nums(p, v) || v.empty()) return false;
            if (v[0] == 0 && v.size() == 2 && v[1] >= 1 && v[1] <= 1800) {
                _vs.bsr = uint32_t(v[1]);
                reply = "OK";
                return true;
            }
            if (v[0] == 1 && v.size() == 1) {
                reply = _vs.bsr ? _fmt("#BSRCFG: %u\r\nOK", _vs.bsr) : "N/A";
                return true;
            }
            return false;
        default:
            // 6..13: the modem-side FTP download is not part of this modem.
            return false;
    }
}

template <typename T>
void _respond(const qmi_svc_txn &txn, const T &resp) {
    qmi_service_respond(txn, &resp, sizeof resp);
}

void _handle(const qmi_svc_request &r) {
    switch (r.msg_id) {
        case QMI_VAT_MSG_REGISTER: {
            qmi_vat_register_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_MALFORMED, 0};
            if (r.data.size() >= sizeof(qmi_vat_register_req)) {
                qmi_vat_register_req req;
                memcpy(&req, r.data.data(), sizeof req);
                {
                    std::lock_guard lk(_mtx);
                    _registered.insert(r.client_id);
                }
                resp = {QMI_VAT_RESULT_SUCCESS, QMI_VAT_ERR_NONE, req.value};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_CMD: {
            qmi_vat_cmd_resp resp{};
            resp.result = QMI_VAT_RESULT_FAILURE;
            resp.error = QMI_VAT_ERR_MALFORMED;
            if (r.data.size() >= sizeof(qmi_vat_cmd_req)) {
                qmi_vat_cmd_req req;
                memcpy(&req, r.data.data(), sizeof req);
                req.parameter[QMI_VAT_TEXT_LEN - 1] = '\0';
                std::string reply;
                bool ok = _command(req.command_id, req.parameter, reply);
                if (!ok) reply = "ERROR";
                resp.result = ok ? QMI_VAT_RESULT_SUCCESS : QMI_VAT_RESULT_FAILURE;
                resp.error = ok ? QMI_VAT_ERR_NONE : QMI_VAT_ERR_INVALID_ARG;
                snprintf(resp.reply, sizeof resp.reply, "%s", reply.c_str());
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_PORT_STATE: {
            qmi_vat_port_state_resp resp{0xFFFFFFFFu, 0};
            if (r.data.size() >= sizeof(qmi_vat_port_state_req)) {
                qmi_vat_port_state_req req;
                memcpy(&req, r.data.data(), sizeof req);
                int device = int(req.modem_port) - int(modem_port_of_device(0));
                uint32_t st = 0;
                if (device >= 0 && device < 5 && modem_dun_port_control(device, req.code, st))
                    resp = {req.modem_port, st};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_SET: {
            qmi_vat_set_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_MALFORMED, 0};
            if (r.data.size() >= sizeof(qmi_vat_set_req)) {
                qmi_vat_set_req req;
                memcpy(&req, r.data.data(), sizeof req);
                resp.selector = req.selector;
                if (req.selector != QMI_VAT_SET_CFUN)
                    resp.error = QMI_VAT_ERR_NOT_SUPPORTED;
                else if (req.value > 5 || !modem_ctl_set_cfun(int(req.value)))
                    resp.error = QMI_VAT_ERR_INVALID_ARG;
                else
                    resp = {QMI_VAT_RESULT_SUCCESS, QMI_VAT_ERR_NONE, req.selector};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_NV_READ:
        case QMI_VAT_MSG_NV_WRITE: {
            qmi_vat_nv_resp resp{};
            if (r.data.size() < sizeof(qmi_vat_nv_req)) {
                resp.error = QMI_VAT_ERR_MALFORMED;
            } else {
                auto req = std::make_unique<qmi_vat_nv_req>();
                memcpy(req.get(), r.data.data(), sizeof *req);
                if (r.msg_id == QMI_VAT_MSG_NV_READ)
                    modem_nv_read(*req, resp);
                else
                    modem_nv_write(*req, resp);
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_NV_RESTORE: {
            bool ok = modem_nv_restore();
            qmi_vat_nv_restore_resp resp{ok ? QMI_VAT_RESULT_SUCCESS : QMI_VAT_RESULT_FAILURE,
                                         ok ? uint32_t(QMI_VAT_ERR_NONE) : uint32_t(QMI_VAT_ERR_INTERNAL)};
            _respond(r.txn, resp);
            return;
        }
        default: {
            qmi_vat_nv_restore_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_NOT_SUPPORTED};
            _respond(r.txn, resp);
            return;
        }
    }
}

std::vector<uint64_t> _clients() {
    std::lock_guard lk(_mtx);
    return {_registered.begin(), _registered.end()};
}

}  // namespace

int modem_vat_start() {
    {
        std::lock_guard lk(_mtx);
        _vs = _vendor_settings{};
        _registered.clear();
        _low_power_sent = -1;
    }
    return modem_service_register(QMI_SVC_VENDOR_AT, _handle);
}

void modem_vat_stop() {
    modem_service_unregister(QMI_SVC_VENDOR_AT);
}

void modem_vat_state_ind(int device, uint32_t state, modem_at_result result, int cme) {
    qmi_vat_state_ind ind{modem_port_of_device(device), state, uint32_t(result), uint32_t(cme)};
    for (uint64_t c : _clients())
        qmi_service_indicate(QMI_SVC_VENDOR_AT, c, QMI_VAT_IND_STATE, &ind, sizeof ind);
}

void modem_vat_low_power_check() {
    int low = modem_ctl_cfun() == 5 ? 1 : 0;
    {
        std::lock_guard lk(_mtx);
        if (_low_power_sent == low || (_low_power_sent < 0 && low == 0)) {
            _low_power_sent = low;
            return;
        }
        _low_power_sent = low;
    }
    qmi_vat_low_power_ind ind{0xFFFFFFFFu, uint32_t(low)};
    for (uint64_t c : _clients())
        qmi_service_indicate(QMI_SVC_VENDOR_AT, c, QMI_VAT_IND_LOW_POWER, &ind, sizeof ind);
}
