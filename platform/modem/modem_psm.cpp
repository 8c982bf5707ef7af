// Power saving of the simulated modem: configuration, registrations and the
// indications of the device management service.
#include "platform/modem/modem_psm.h"

#include <string.h>

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_persist.h"
#include "platform/qmi/qmi_dms_psm.h"
#include "platform/qmi/qmi_service.h"

namespace {

// Keeps the power saving configuration and tells registered clients when it changes.
// modem_psm_start fills _cfg from the scenario and then from the stored file; later changes arrive
// as service requests through modem_psm_request or as text through modem_psm_ctl_line. Both paths
// check the input, change _cfg under _mtx, and save and send indications from a copy after
// unlocking. _clients records which of the two indications a client wants.
struct _registration {
    bool status = false;
    bool cfg_change = false;
};

// Guards _cfg, _clients and _get_answer. Release it before calling _indicate or _cfg_change: they
// reach _registered, which locks it again, and a std::mutex locked twice by one thread is
// undefined behaviour.
std::mutex _mtx;
modem_psm_scenario _cfg;
std::map<uint64_t, _registration> _clients;
modem_psm_get_answer _get_answer = modem_psm_get_answer::normal;

constexpr const char *_file = "psm";
// Upper limit for both timers, applied alike to requests, the stored file, scenario keys and
// control lines.
constexpr uint32_t _timer_max = 0x7FFFFFFF;

// True only when all of v is one decimal number within lo..hi: "60s" fails on the pointer check,
// "-1" and an empty string fail in from_chars. out can already hold the parsed number when the
// range check fails, so use it only on true.
bool _number(std::string_view v, uint64_t lo, uint64_t hi, uint64_t &out) {
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && out >= lo && out <= hi;
}

// Writes one line such as "1 60 3600": enabled, active timer, periodic timer. It works on the
// caller's copy and so does not need _mtx. Without a state directory nothing is written.
void _save(const modem_psm_scenario &c) {
    std::string path = modem_state_file(_file);
    if (path.empty()) return;
    modem_file_replace(path, std::to_string(c.enabled ? 1 : 0) + " " + std::to_string(c.active) + " " +
                                 std::to_string(c.periodic) + "\n");
}

void _load(modem_psm_scenario &c) {
    std::string path = modem_state_file(_file), data;
    if (path.empty() || modem_file_read(path, data, 128) != 1) return;
    std::istringstream in(data);
    std::string en, act, per;
    uint64_t e = 0, a = 0, p = 0;
    // The fields are read as words and checked by _number, because reading straight into an
    // unsigned integer would accept "-1" and wrap it. c is assigned only after all three pass, so
    // it is replaced whole or not at all.
    if (!(in >> en >> act >> per) || !_number(en, 0, 1, e) || !_number(act, 0, _timer_max, a) ||
        !_number(per, 0, _timer_max, p))
        return;  // a damaged file keeps the scenario's values
    c = modem_psm_scenario{e == 1, uint32_t(a), uint32_t(p)};
}

// Clients that asked for the indication (status or configuration change).
std::vector<uint64_t> _registered(bool status) {
    // Returns a copy of the ids, which lets _indicate send without holding the lock.
    std::lock_guard lk(_mtx);
    std::vector<uint64_t> out;
    for (auto &[id, r] : _clients)
        if (status ? r.status : r.cfg_change) out.push_back(id);
    return out;
}

// status chooses the audience: true for clients of the status indication, false for those of the
// configuration change.
template <typename T>
void _indicate(bool status, uint32_t msg_id, const T &ind) {
    for (uint64_t id : _registered(status)) qmi_service_indicate(QMI_SVC_DMS, id, msg_id, &ind, sizeof ind);
}

// Both timer values are filled in regardless; the valid flags tell the receiver which of them to
// use.
void _cfg_change(bool active_valid, uint32_t active, bool periodic_valid, uint32_t periodic) {
    qmi_dms_psm_cfg_change_ind ind{};
    ind.active_timer_valid = active_valid;
    ind.active_timer = active;
    ind.periodic_timer_valid = periodic_valid;
    ind.periodic_timer = periodic;
    _indicate(false, QMI_DMS_IND_PSM_CFG_CHANGE, ind);
}

void _respond_hdr(const qmi_svc_request &r, uint32_t error) {
    qmi_dms_resp_hdr hdr{error ? QMI_DMS_RESULT_FAILURE : QMI_DMS_RESULT_SUCCESS, error};
    qmi_service_respond(r.txn, &hdr, sizeof hdr);
}

// A shorter request is accepted and its missing fields read as zero, so their valid flags are off.
// A longer one is refused, as it would not fit into T.
template <typename T>
bool _decode(const qmi_svc_request &r, T &out) {
    out = T{};
    if (r.data.size() > sizeof out) return false;
    memcpy(&out, r.data.data(), r.data.size());
    return true;
}

void _event_report(const qmi_svc_request &r) {
    qmi_dms_set_event_report_req req;
    if (!_decode(r, req) || req.report_psm_status > 1 || req.report_psm_cfg_change > 1)
        return _respond_hdr(r, QMI_DMS_PSM_ERR_INVALID_ARG);
    {
        std::lock_guard lk(_mtx);
        // The first report request of a client creates its entry with both flags off.
        _registration &reg = _clients[r.client_id];
        // Each flag changes only when its field is marked valid, so a client can switch one
        // indication and keep the other.
        if (req.report_psm_status_valid) reg.status = req.report_psm_status == 1;
        if (req.report_psm_cfg_change_valid) reg.cfg_change = req.report_psm_cfg_change == 1;
    }
    _respond_hdr(r, 0);
}

void _get(const qmi_svc_request &r) {
    qmi_dms_get_psm_config_resp resp{};
    modem_psm_get_answer kind;
    {
        std::lock_guard lk(_mtx);
        // The kind of answer is copied under the same lock as the configuration, so the decision
        // after unlocking fits the data read.
        kind = _get_answer;
        resp.psm_enabled_valid = 1;
        resp.psm_enabled = _cfg.enabled ? 1 : 0;
        // The test answers leave a timer out by clearing its valid flag; the value itself is still
        // filled in.
        resp.active_timer_valid = kind != modem_psm_get_answer::without_active;
        resp.active_timer = _cfg.active;
        resp.periodic_timer_valid = kind != modem_psm_get_answer::without_periodic;
        resp.periodic_timer = _cfg.periodic;
    }
    if (kind == modem_psm_get_answer::error) return _respond_hdr(r, QMI_DMS_ERR_INTERNAL);
    qmi_service_respond(r.txn, &resp, sizeof resp);
}

void _set(const qmi_svc_request &r) {
    qmi_dms_set_psm_config_req req;
    // A request that marks no field as valid is refused as an invalid argument instead of
    // succeeding without effect.
    const bool any =
        _decode(r, req) && (req.psm_enabled_valid || req.active_timer_valid || req.periodic_timer_valid);
    // All the fields are checked before the first is stored, so a refused request changes nothing.
    // Values whose valid flag is off are not looked at.
    if (!any || (req.psm_enabled_valid && req.psm_enabled > 1) ||
        (req.active_timer_valid && req.active_timer > _timer_max) ||
        (req.periodic_timer_valid && req.periodic_timer > _timer_max))
        return _respond_hdr(r, QMI_DMS_PSM_ERR_INVALID_ARG);
    modem_psm_scenario now;
    {
        std::lock_guard lk(_mtx);
        if (req.psm_enabled_valid) _cfg.enabled = req.psm_enabled == 1;
        if (req.active_timer_valid) _cfg.active = req.active_timer;
        if (req.periodic_timer_valid) _cfg.periodic = req.periodic_timer;
        // The copy includes the fields this request left alone, since _save writes the full
        // configuration.
        now = _cfg;
    }
    _save(now);
    _respond_hdr(r, 0);
    // Changing only enabled sends no indication. A request with just the active timer set to 30
    // sends active valid with 30 and periodic marked not valid.
    if (req.active_timer_valid || req.periodic_timer_valid)
        _cfg_change(req.active_timer_valid, now.active, req.periodic_timer_valid, now.periodic);
}

}  // namespace

int modem_psm_scenario_key(modem_psm_scenario &psm, std::string_view section, std::string_view name,
                           std::string_view value, std::string &error) {
    if (section != "psm") return -1;
    uint64_t n = 0;
    const bool en = name == "enabled";
    // The name is checked before the value, so an unknown key is reported as such even when its
    // value is bad too.
    if (!en && name != "active" && name != "periodic") {
        error = "unknown key psm." + std::string(name);
        return 0;
    }
    // psm is not touched on failure. The limits also make the casts to uint32_t below lossless.
    if (!_number(value, 0, en ? 1 : _timer_max, n)) {
        error = "bad value for psm." + std::string(name) + ": \"" + std::string(value) + "\"";
        return 0;
    }
    if (en)
        psm.enabled = n == 1;
    else if (name == "active")
        psm.active = uint32_t(n);
    else
        psm.periodic = uint32_t(n);
    return 1;
}

// Stays in effect until it is set again or modem_psm_start returns it to normal.
void modem_ctl_psm_get_answer(modem_psm_get_answer kind) {
    std::lock_guard lk(_mtx);
    _get_answer = kind;
}

void modem_psm_start() {
    modem_psm_scenario c = modem_ctl_scenario().psm;
    // The stored values replace the scenario's, so this has to follow the scenario read. It runs
    // on a local copy before _mtx is taken, because _load takes the model mutex.
    _load(c);
    std::lock_guard lk(_mtx);
    _cfg = c;
    _clients.clear();
    _get_answer = modem_psm_get_answer::normal;
}

bool modem_psm_request(const qmi_svc_request &r) {
    switch (r.msg_id) {
        case QMI_DMS_MSG_SET_EVENT_REPORT:
            _event_report(r);
            return true;
        case QMI_DMS_MSG_GET_PSM_CONFIG:
            _get(r);
            return true;
        case QMI_DMS_MSG_SET_PSM_CONFIG:
            _set(r);
            return true;
        default:
            // Nothing has been sent in this case, so the caller still has to answer the request.
            return false;
    }
}

bool modem_psm_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string word, what;
    in >> word >> what;
    std::vector<uint64_t> v;
    bool bad = false;
    for (std::string arg; in >> arg;) {
        uint64_t n = 0;
        // Once an argument is bad the flag stays set, and the line is refused below whatever
        // follows.
        bad = bad || !_number(arg, 0, UINT32_MAX, n);
        v.push_back(n);
    }
    // Checked in this order so that v is indexed only after its size is known.
    if (!bad && what == "config" && v.size() == 3 && v[0] <= 1 && v[1] <= _timer_max && v[2] <= _timer_max) {
        modem_psm_scenario now{v[0] == 1, uint32_t(v[1]), uint32_t(v[2])};
        {
            std::lock_guard lk(_mtx);
            _cfg = now;
        }
        _save(now);
        // The line sets the complete configuration, so both timers are marked valid even when
        // their values did not change.
        _cfg_change(true, now.active, true, now.periodic);
    } else if (!bad && what == "status" && (v.size() == 1 || v.size() == 2) && v.back() <= _timer_max) {
        // Only sends the indication; the periodic timer given here is not stored in _cfg.
        qmi_dms_psm_status_ind ind{};
        ind.status = uint32_t(v[0]);
        ind.periodic_timer_valid = v.size() == 2;
        ind.periodic_timer = v.size() == 2 ? uint32_t(v[1]) : 0;
        _indicate(true, QMI_DMS_IND_PSM_STATUS, ind);
    } else {
        reply = "error: bad arguments for \"psm\"";
        return false;
    }
    reply = "ok";
    return true;
}

modem_psm_scenario modem_psm_config() {
    std::lock_guard lk(_mtx);
    return _cfg;
}
