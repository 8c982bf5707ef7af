// The simulated modem: start and stop, its service table, the control interface.
#include "platform/modem/modem.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/diag/diag.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_loc.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_nas.h"
#include "platform/modem/modem_psm.h"
#include "platform/modem/modem_wds.h"
#include "platform/serial/smd.h"

namespace {

// The modem's QMI services by id; each registers itself with the framework.
struct _service_row {
    uint32_t service_id;
    int (*start)();
    void (*stop)();
};
constexpr _service_row _services[] = {
    {QMI_SVC_VENDOR_AT, modem_vat_start, modem_vat_stop}, {QMI_SVC_NAS, modem_nas_start, modem_nas_stop},
    {QMI_SVC_PDC, modem_pdc_start, modem_pdc_stop},       {QMI_SVC_WDS, modem_wds_start, modem_wds_stop},
    {QMI_SVC_DMS, modem_dms_start, modem_dms_stop},       {QMI_SVC_UIM, modem_uim_start, modem_uim_stop},
    {QMI_SVC_WMS, modem_wms_start, modem_wms_stop},       {QMI_SVC_LOC, modem_loc_start, modem_loc_stop},
    {QMI_SVC_RSIM, modem_rsim_start, modem_rsim_stop},
};

std::mutex _life_mtx;  // start and stop
std::string _pending_dir;

// Creates dir and its parents; true when it exists afterwards.
bool _mkdirs(const std::string &dir) {
    if (dir.empty()) return false;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

modem_model &modem_state() {
    static modem_model *m = new modem_model;  // lives as long as the process
    return *m;
}

int modem_reg_effective(const modem_model &m) {
    if (m.cfun == 0 || m.cfun == 4 || m.detached || m.sim != modem_sim_state::ready) return 0;
    return m.reg;
}

void modem_model_reset(modem_model &m) {
    m.cfun = 1;
    m.sim = m.sc.sim;
    m.pin_tries = 3;
    m.puk_tries = 10;
    m.reg = m.sc.reg;
    m.detached = false;
    m.rssi_dbm = m.sc.rssi_dbm;
    m.ber = m.sc.ber;
}

bool modem_service_muted(uint32_t service_id) {
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    return m.muted.count(service_id) != 0;
}

int modem_service_register(uint32_t service_id, qmi_svc_handler handler) {
    return qmi_service_register(service_id, 0,
                                [service_id, h = std::move(handler)](const qmi_svc_request &r) {
                                    if (modem_service_muted(service_id))
                                        return;  // dropped: the sender waits in vain
                                    h(r);
                                });
}

void modem_service_unregister(uint32_t service_id) {
    qmi_service_unregister(service_id, 0);
}

void modem_changed() {
    modem_dun_urcs();
    modem_vat_low_power_check();
    modem_nas_changed();
}

extern "C" void modem_set_state_dir(const char *dir) {
    std::lock_guard lk(_life_mtx);
    _pending_dir = dir ? dir : "";
}

namespace {
std::string _start_error;  // guarded by _life_mtx
}  // namespace

extern "C" const char *modem_start_error(void) {
    std::lock_guard lk(_life_mtx);
    return _start_error.c_str();
}

extern "C" int modem_start(const char *scenario) {
    std::lock_guard lk(_life_mtx);
    _start_error.clear();
    modem_model &m = modem_state();
    {
        std::lock_guard mk(m.mtx);
        if (m.started) return -2;
    }
    modem_scenario sc;
    if (scenario) {
        std::string err;
        if (!modem_scenario_load(scenario, sc, err)) {
            diag_printf("modem: scenario not used: %s", err.c_str());
            _start_error = err;
            return -1;
        }
    }
    std::string dir = _pending_dir;
    if (!dir.empty() && !_mkdirs(dir)) {
        diag_printf("modem: cannot create state directory %s", dir.c_str());
        dir.clear();
    }
    modem_nv_set_dir(dir.empty() ? std::string() : dir + "/nv");
    modem_nv_set_factory(sc.nv_factory);
    {
        std::lock_guard mk(m.mtx);
        m.sc = std::move(sc);
        m.state_dir = dir;
        modem_model_reset(m);
        m.started = true;
    }
    for (auto &s : _services) {
        if (s.start() != 0) diag_printf("modem: service 0x%02X did not start", s.service_id);
    }
    modem_dun_start();
    return 0;
}

extern "C" void modem_stop(void) {
    std::lock_guard lk(_life_mtx);
    modem_model &m = modem_state();
    {
        std::lock_guard mk(m.mtx);
        if (!m.started) return;
        m.started = false;
    }
    modem_dun_stop();
    for (auto &s : _services) s.stop();
}

extern "C" int modem_is_started(void) {
    modem_model &m = modem_state();
    std::lock_guard mk(m.mtx);
    return m.started ? 1 : 0;
}

// ---- control ----

void modem_ctl_set_registration(int stat) {
    if (stat < 0 || stat > 5) return;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.reg = stat;
    }
    modem_changed();
}

void modem_ctl_set_signal(int rssi_dbm) {
    if (rssi_dbm < -140 || rssi_dbm > -20) return;
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    m.rssi_dbm = rssi_dbm;
}

void modem_ctl_set_sim(modem_sim_state state) {
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.sim = state;
        m.pin_tries = 3;
        m.puk_tries = 10;
    }
    modem_changed();
}

bool modem_ctl_set_cfun(int level) {
    if (level != 0 && level != 1 && level != 4 && level != 5) return false;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.cfun = level;
    }
    modem_changed();
    return true;
}

int modem_ctl_cfun() {
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    return m.cfun;
}

void modem_ctl_mute_service(uint32_t service_id, bool muted) {
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    if (muted)
        m.muted.insert(service_id);
    else
        m.muted.erase(service_id);
}

modem_scenario modem_ctl_scenario() {
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    return m.sc;
}

std::vector<std::string> modem_ctl_received(int device) {
    return modem_dun_received(device);
}
void modem_ctl_clear_received() {
    modem_dun_clear_received();
}
int modem_ctl_port_state(int device) {
    return modem_dun_port_state(device);
}
uint32_t modem_port_of_device(int device) {
    return SMD_MODEM_PORT(device);
}

bool modem_unhex(std::string_view text, std::vector<uint8_t> &out) {
    out.clear();
    if (text.size() % 2) return false;
    auto v = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int h = v(text[i]), l = v(text[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(uint8_t(h << 4 | l));
    }
    return true;
}

bool modem_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd >> arg;
    auto num = [&](long lo, long hi, long &v) {
        char *end = nullptr;
        v = strtol(arg.c_str(), &end, 0);
        return !arg.empty() && end && *end == '\0' && v >= lo && v <= hi;
    };
    long v = 0;
    if (cmd == "reg" && num(0, 5, v)) {
        modem_ctl_set_registration(int(v));
    } else if (cmd == "signal" && num(-140, -20, v)) {
        modem_ctl_set_signal(int(v));
    } else if (cmd == "cfun" && num(0, 5, v) && modem_ctl_set_cfun(int(v))) {
    } else if (cmd == "sim" && (arg == "ready" || arg == "pin" || arg == "puk" || arg == "absent")) {
        modem_ctl_set_sim(arg == "ready" ? modem_sim_state::ready
                          : arg == "pin" ? modem_sim_state::pin
                          : arg == "puk" ? modem_sim_state::puk
                                         : modem_sim_state::absent);
    } else if (cmd == "gnss" || cmd == "gtp") {
        return modem_loc_ctl_line(line, reply);
    } else if (cmd == "pdp") {
        return modem_wds_ctl_line(line, reply);
    } else if (cmd == "psm") {
        return modem_psm_ctl_line(line, reply);
    } else if (cmd == "sms") {
        return modem_wms_ctl_line(line, reply);
    } else if (cmd == "rsim" || cmd == "simsel") {
        return modem_rsim_ctl_line(line, reply);
    } else if (cmd == "sslappsen" && (arg == "ok" || arg == "locked" || arg == "error")) {
        modem_ctl_set_sslappsen_answer(arg == "ok" ? 0 : arg == "locked" ? 1 : 2);
    } else if ((cmd == "mute" || cmd == "unmute") && num(0, 0xFF, v)) {
        modem_ctl_mute_service(uint32_t(v), cmd == "mute");
    } else if (modem_nas_ctl_line(line, reply)) {
        return true;
    } else {
        reply = "error: unknown control \"" + line + "\"";
        return false;
    }
    reply = "ok";
    return true;
}
