// Remote SIM service (QMI 0x32) of the simulated modem: a SIM that lives on
// the application side. The modem sends command APDUs as indications and
// takes the response APDUs, the connection and card-reset events, the
// watchdog and the saved profile. While that SIM is connected the modem reads
// its ICCID and IMSI by APDUs and answers AT+CIMI from them. The modem side of
// #VSIMSETPROF and the platform's SIM-selection service live here as well.
//
// The identity read runs on the service's own worker thread: the SIM's answers
// travel through the firmware's QMI callback thread, so no QMI thread may wait
// for them.
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_persist.h"
#include "platform/modem/modem_wds.h"
#include "platform/qmi/qmi_rsim.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr auto _apdu_wait = std::chrono::seconds(5);

std::mutex _mtx;
std::condition_variable &_cv =
    *new std::condition_variable;  // never destroyed: the worker may still wait on it at exit
uint64_t _client = 0;              // the SIM's client (the last one that sent an event)
bool _connected = false;
int _watchdog = -1;
int _saved_profile = -1;
int _setprof = 0;
std::string _imsi, _iccid;  // read from the connected SIM

// The one command APDU on its way (exchanges are serialised).
std::mutex _exchange_mtx;
uint32_t _next_id = 1;
uint32_t _wait_id = 0;
bool _answered = false;
bool _answer_ok = false;
bytes _answer;

// The worker that reads the identity after a card reset (never destroyed
// while it runs: a process may end without stopping the modem).
std::thread *_worker = nullptr;
bool _stop = false;
bool _read_requested = false;

std::atomic<qmesa_sim_select_fn> _select_handler{nullptr};

std::string _hex(const bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

void _indicate(uint32_t msg, const void *data, size_t len) {
    uint64_t client;
    {
        std::lock_guard lk(_mtx);
        client = _client;
    }
    qmi_service_indicate(QMI_SVC_RSIM, client, msg, data, len);
}

void _respond(const qmi_svc_request &r, uint32_t error) {
    qmi_rsim_resp resp{error ? 1u : 0u, error};
    qmi_service_respond(r.txn, &resp, sizeof resp);
}

void _load_profile() {
    std::string f = modem_state_file("rsim_profile"), text;
    if (f.empty() || modem_file_read(f, text, 8) != 1 || text.empty()) return;
    std::lock_guard lk(_mtx);
    _saved_profile = text[0] >= '0' && text[0] <= '3' ? text[0] - '0' : -1;
}

void _handle_event(const qmi_svc_request &r) {
    qmi_rsim_event_req e{};
    if (r.data.size() < sizeof e) return _respond(r, 0x30);
    memcpy(&e, r.data.data(), sizeof e);
    bool connect = false;
    {
        std::lock_guard lk(_mtx);
        _client = r.client_id;
        switch (e.event) {
            case QMI_RSIM_EV_CONN_AVAILABLE:
                connect = !_connected;
                _connected = true;
                break;
            case QMI_RSIM_EV_CONN_UNAVAILABLE:
                if (e.atr_valid && e.atr_len == 5 && memcmp(e.atr, "WDOG", 4) == 0) {
                    _watchdog = e.atr[4];
                } else {
                    _connected = false;
                    _imsi.clear();
                    _iccid.clear();
                }
                break;
            case QMI_RSIM_EV_CARD_RESET:
                if (_connected) {
                    _read_requested = true;
                    _cv.notify_all();
                }
                break;
            case QMI_RSIM_EV_SAVE_PROFILE:
                if (e.slot > 3) return _respond(r, 0x30);
                _saved_profile = int(e.slot);
                break;
            default:
                return _respond(r, 0x30);
        }
    }
    if (e.event == QMI_RSIM_EV_SAVE_PROFILE) {
        std::string f = modem_state_file("rsim_profile");
        if (!f.empty()) modem_file_replace(f, std::to_string(e.slot));
    }
    _respond(r, 0);
    if (connect) {
        qmi_rsim_slot_ind ind{1};
        _indicate(QMI_RSIM_IND_CONNECT, &ind, sizeof ind);
    }
}

void _handle_apdu_resp(const qmi_svc_request &r) {
    qmi_rsim_apdu_resp_req q{};
    if (r.data.size() < offsetof(qmi_rsim_apdu_resp_req, segment)) return _respond(r, 0x30);
    memcpy(&q, r.data.data(), std::min(r.data.size(), sizeof q));
    {
        std::lock_guard lk(_mtx);
        if (q.apdu_id == _wait_id && !_answered) {
            _answered = true;
            _answer_ok = q.apdu_status == 0 && q.segment_valid && q.segment_len <= QMI_RSIM_RESP_APDU_MAX;
            _answer.assign(q.segment, q.segment + (_answer_ok ? q.segment_len : 0));
            _cv.notify_all();
        }
    }
    _respond(r, 0);
}

void _handle(const qmi_svc_request &r) {
    switch (r.msg_id) {
        case QMI_RSIM_MSG_EVENT:
            return _handle_event(r);
        case QMI_RSIM_MSG_APDU:
            return _handle_apdu_resp(r);
        case QMI_RSIM_MSG_RESET:
        case QMI_RSIM_MSG_REG_IND:
        case QMI_RSIM_MSG_GET_SUPPORTED:
            return _respond(r, 0);
        default:
            return _respond(r, 0x47);  // not supported
    }
}

// One command APDU to the SIM: 1 answered, 0 a failed response, -1 no
// answer in time.
int _exchange_rc(const bytes &cmd, bytes &resp) {
    std::lock_guard ex(_exchange_mtx);
    qmi_rsim_apdu_ind ind{};
    if (cmd.size() > sizeof ind.apdu) return 0;
    ind.slot = 1;
    ind.apdu_len = uint32_t(cmd.size());
    memcpy(ind.apdu, cmd.data(), cmd.size());
    {
        std::lock_guard lk(_mtx);
        ind.apdu_id = _next_id++;
        _wait_id = ind.apdu_id;
        _answered = false;
    }
    _indicate(QMI_RSIM_MSG_APDU, &ind, offsetof(qmi_rsim_apdu_ind, apdu) + cmd.size());
    std::unique_lock lk(_mtx);
    bool got = _cv.wait_for(lk, _apdu_wait, [] { return _answered || _stop; }) && _answered;
    _wait_id = 0;
    if (!got) return -1;
    if (!_answer_ok) return 0;
    resp = _answer;
    return 1;
}

bool _exchange(const bytes &cmd, bytes &resp) {
    return _exchange_rc(cmd, resp) == 1;
}

// SELECT by file id, with GET RESPONSE when the card offers one.
bool _select(uint16_t fid) {
    bytes resp;
    if (!_exchange({0x00, 0xA4, 0x00, 0x04, 0x02, uint8_t(fid >> 8), uint8_t(fid)}, resp) || resp.size() < 2)
        return false;
    uint8_t sw1 = resp[resp.size() - 2], sw2 = resp.back();
    if (sw1 == 0x61) return _exchange({0x00, 0xC0, 0x00, 0x00, sw2}, resp) && resp.size() >= 2;
    return sw1 == 0x90;
}

bool _read_binary(uint8_t len, bytes &data) {
    bytes resp;
    if (!_exchange({0x00, 0xB0, 0x00, 0x00, len}, resp) || resp.size() < 2) return false;
    if (resp[resp.size() - 2] != 0x90) return false;
    data.assign(resp.begin(), resp.end() - 2);
    return true;
}

// Digits two per byte, the first in the low nibble; F ends them.
std::string _bcd(const uint8_t *b, size_t n, bool skip_first_nibble) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        for (int half = 0; half < 2; ++half) {
            if (i == 0 && half == 0 && skip_first_nibble) continue;
            uint8_t d = half ? b[i] >> 4 : b[i] & 15;
            if (d > 9) return s;
            s.push_back(char('0' + d));
        }
    }
    return s;
}

void _read_identity() {
    bytes iccid, imsi;
    bool ok = _select(0x3F00) && _select(0x2FE2) && _read_binary(10, iccid) && _select(0x3F00) &&
              _select(0x7FFF) && _select(0x6F07) && _read_binary(9, imsi) && !imsi.empty() && imsi[0] >= 1 &&
              imsi[0] <= 8 && imsi.size() >= size_t(imsi[0]) + 1;
    std::lock_guard lk(_mtx);
    if (!ok || !_connected) {
        diag_printf("modem: remote SIM identity not read");
        return;
    }
    _iccid = _bcd(iccid.data(), iccid.size(), false);
    _imsi = _bcd(imsi.data() + 1, imsi[0], true);
    diag_printf("modem: remote SIM IMSI %s", _imsi.c_str());
}

void _worker_main() {
    std::unique_lock lk(_mtx);
    for (;;) {
        _cv.wait(lk, [] { return _stop || _read_requested; });
        if (_stop) return;
        _read_requested = false;
        lk.unlock();
        _read_identity();
        lk.lock();
    }
}

}  // namespace

extern "C" void qmesa_register_sim_select(qmesa_sim_select_fn handler) {
    _select_handler.store(handler);
}

extern "C" int qmesa_sim_select(uint8_t selection, uint8_t persist) {
    qmesa_sim_select_fn f = _select_handler.load();
    return f ? f(selection, persist) : -1;
}

int modem_rsim_start() {
    {
        std::lock_guard lk(_mtx);
        _stop = false;
        _connected = false;
        _client = 0;
        _imsi.clear();
        _iccid.clear();
        _saved_profile = -1;
    }
    _load_profile();
    if (!_worker) _worker = new std::thread(_worker_main);
    return modem_service_register(QMI_SVC_RSIM, _handle);
}

void modem_rsim_stop() {
    modem_service_unregister(QMI_SVC_RSIM);
    {
        std::lock_guard lk(_mtx);
        _stop = true;
        _cv.notify_all();
    }
    if (_worker) {
        _worker->join();
        delete _worker;
        _worker = nullptr;
    }
}

bool modem_rsim_imsi(std::string &imsi) {
    std::lock_guard lk(_mtx);
    if (!_connected || _imsi.empty()) return false;
    imsi = _imsi;
    return true;
}

int modem_ctl_rsim_watchdog() {
    std::lock_guard lk(_mtx);
    return _watchdog;
}

int modem_ctl_rsim_saved_profile() {
    std::lock_guard lk(_mtx);
    return _saved_profile;
}

bool modem_ctl_rsim_connected() {
    std::lock_guard lk(_mtx);
    return _connected;
}

bool modem_ctl_rsim_apdu(const std::vector<uint8_t> &cmd, std::vector<uint8_t> &resp) {
    return _exchange(cmd, resp);
}

// #VSIMSETPROF=<profile>[,<x>] keeps the profile; the read form shows it.
int modem_rsim_vsimsetprof(modem_ext_call &c) {
    auto info = [&](const std::string &t) { c.info(c.info_ctx, t); };
    switch (c.form) {
        case 3:
            info("#VSIMSETPROF: (0,1),(0,1)");
            return MODEM_EXT_OK;
        case 2: {
            std::lock_guard lk(_mtx);
            info("#VSIMSETPROF: " + std::to_string(_setprof));
            return MODEM_EXT_OK;
        }
        case 0:
            return MODEM_EXT_ERROR;
    }
    if (c.args.empty() || c.args.size() > 2) return MODEM_EXT_ERROR;
    for (auto &a : c.args)
        if (a.quoted || (a.text != "0" && a.text != "1")) return 50;
    std::lock_guard lk(_mtx);
    _setprof = c.args[0].text[0] - '0';
    return MODEM_EXT_OK;
}

// "rsim connect|disconnect|powerup|powerdown|reset", "rsim apdu HEX",
// "simsel local|virtual [persist]".
bool modem_rsim_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string cmd, what, extra;
    in >> cmd >> what >> extra;
    if (cmd == "simsel") {
        if ((what != "local" && what != "virtual") || (!extra.empty() && extra != "persist")) {
            reply = "error: simsel local|virtual [persist]";
            return false;
        }
        int rc = qmesa_sim_select(what == "virtual" ? 1 : 0, extra == "persist" ? 1 : 0);
        reply = rc == 1 ? "ok" : "error: selection not done (" + std::to_string(rc) + ")";
        return rc == 1;
    }
    static constexpr struct {
        const char *word;
        uint32_t msg;
    } _inds[] = {{"connect", QMI_RSIM_IND_CONNECT},
                 {"disconnect", QMI_RSIM_IND_DISCONNECT},
                 {"powerup", QMI_RSIM_IND_POWER_UP},
                 {"powerdown", QMI_RSIM_IND_POWER_DOWN},
                 {"reset", QMI_RSIM_IND_CARD_RESET}};
    for (auto &i : _inds) {
        if (what != i.word || !extra.empty()) continue;
        qmi_rsim_slot_ind ind{1};
        _indicate(i.msg, &ind, sizeof ind);
        reply = "ok";
        return true;
    }
    bytes cmd_apdu, resp;
    if (what == "apdu" && !extra.empty() && modem_unhex(extra, cmd_apdu) && !cmd_apdu.empty()) {
        int rc = _exchange_rc(cmd_apdu, resp);
        if (rc != 1) {
            reply = rc < 0 ? "error: no answer" : "error: failed response";
            return false;
        }
        reply = _hex(resp);
        return true;
    }
    reply = "error: rsim connect|disconnect|powerup|powerdown|reset|apdu HEX";
    return false;
}
