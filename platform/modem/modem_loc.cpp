// The simulated modem's positioning engine: LOC service, NMEA source, single
// shots and the GNSS control lines.
#include "platform/modem/modem_loc.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_nas.h"
#include "platform/qmi/qmi_loc.h"

namespace {

enum class _gtp_mode { cell, fix, error, silent };

struct _session {
    uint64_t client;
    uint32_t interval_ms;
    std::chrono::steady_clock::time_point due;
};

struct _engine {
    std::mutex m;
    std::condition_variable cv;
    bool running = false;
    std::thread ticker;
    double lat = 0, lon = 0, alt = 0;
    std::vector<std::string> blocks;  // from the scenario's NMEA file
    size_t next_block = 0;
    std::map<uint64_t, uint64_t> masks;    // client -> registered events
    std::map<uint8_t, _session> sessions;  // session id -> session
    std::vector<modem_loc_xtra_part> parts;
    uint64_t reports = 0;
    int shots = 0;
    int resets[3] = {0, 0, 0};
    _gtp_mode gtp = _gtp_mode::cell;
    modem_gnss_shot gtp_fix;
    int gtp_error = 0;
    modem_gnss_nmea_fn nmea_fn = nullptr;
    modem_gnss_status_fn status_fn = nullptr;
};

_engine &_e() {
    static _engine *e = new _engine;  // lives as long as the process
    return *e;
}

// Factory values of the GNSS items (store names as the NV store builds them).
struct _factory_row {
    const char *name;
    std::vector<uint8_t> value;
};
const std::vector<_factory_row> &_factory() {
    static const std::vector<_factory_row> rows = {
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F74188", {1, 0}},           // 0x121CC
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F70326", {0, 0, 0, 0x80}},  // 0x112B6: all systems
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F73994", {0, 0, 0, 0}},     // 0x1210A
        {"item_4627", {0}},                                            // 0x1213
        {"item_4927", {0}},                                            // 0x133F
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F74194", {1}},              // 0x121D2
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F74231", {1}},              // 0x121F7
        {"item_5596", {0}},                                            // 0x15DC
        {"path_%2Fnv%2Fitem_files%2Fmodem%2F65733", {0, 0, 0, 0}},     // 0x100C5
    };
    return rows;
}

void _put(std::vector<uint8_t> &b, size_t at, const void *v, size_t n) {
    memcpy(b.data() + at, v, n);
}

std::vector<uint8_t> _report(uint8_t session, double lat, double lon, double alt) {
    std::vector<uint8_t> r(QMI_LOC_REPORT_LEN, 0);
    uint32_t status = 0;
    _put(r, QMI_LOC_REPORT_STATUS, &status, 4);
    r[QMI_LOC_REPORT_SESSION] = session;
    r[QMI_LOC_REPORT_LAT_VALID] = 1;
    _put(r, QMI_LOC_REPORT_LAT, &lat, 8);
    r[QMI_LOC_REPORT_LON_VALID] = 1;
    _put(r, QMI_LOC_REPORT_LON, &lon, 8);
    float hunc = 5.0f, speed = 0.0f, falt = float(alt), heading = 0.0f, ninth = 1.2f;
    r[QMI_LOC_REPORT_HUNC_VALID] = 1;
    _put(r, QMI_LOC_REPORT_HUNC, &hunc, 4);
    r[QMI_LOC_REPORT_HSPEED_VALID] = 1;
    _put(r, QMI_LOC_REPORT_HSPEED, &speed, 4);
    _put(r, QMI_LOC_REPORT_VSPEED, &speed, 4);
    r[QMI_LOC_REPORT_ALT_VALID] = 1;
    _put(r, QMI_LOC_REPORT_ALT, &falt, 4);
    r[QMI_LOC_REPORT_HEADING_VALID] = 1;
    _put(r, QMI_LOC_REPORT_HEADING, &heading, 4);
    r[QMI_LOC_REPORT_NINTH_VALID] = 1;
    _put(r, QMI_LOC_REPORT_NINTH, &ninth, 4);
    uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    r[QMI_LOC_REPORT_TIME_VALID] = 1;
    _put(r, QMI_LOC_REPORT_TIME, &now, 8);
    uint32_t source = 4;  // 3D fix
    _put(r, QMI_LOC_REPORT_FIX_SOURCE, &source, 4);
    return r;
}

std::chrono::steady_clock::duration _host(uint32_t kernel_ms) {
    return std::chrono::nanoseconds(kernel_host_ns(uint64_t(kernel_ms) * 1000000ull));
}

// Sends the reports that are due; sleeps until the next one.
void _tick() {
    _engine &e = _e();
    std::unique_lock lk(e.m);
    while (e.running) {
        auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::seconds(1);
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> out;
        for (auto &[id, s] : e.sessions) {
            if (s.due <= now) {
                auto mask = e.masks.find(s.client);
                if (mask != e.masks.end() && (mask->second & QMI_LOC_EVENT_POSITION))
                    out.emplace_back(s.client, _report(id, e.lat, e.lon, e.alt));
                s.due = now + _host(s.interval_ms);
            }
            if (s.due < next) next = s.due;
        }
        if (!out.empty()) {
            e.reports += out.size();
            lk.unlock();
            for (auto &[client, r] : out)
                qmi_service_indicate(QMI_SVC_LOC, client, QMI_LOC_POSITION_REPORT_IND, r.data(), r.size());
            lk.lock();
            continue;
        }
        e.cv.wait_until(lk, next);
    }
}

void _respond(const qmi_svc_request &r, uint32_t error) {
    qmi_loc_resp resp{error ? 1u : 0u, error};
    qmi_service_respond(r.txn, &resp, sizeof resp);
}

void _handle(const qmi_svc_request &r) {
    _engine &e = _e();
    switch (r.msg_id) {
        case QMI_LOC_REG_EVENTS: {
            if (r.data.size() < sizeof(qmi_loc_reg_events_req)) return _respond(r, 0x30);
            qmi_loc_reg_events_req req;
            memcpy(&req, r.data.data(), sizeof req);
            {
                std::lock_guard lk(e.m);
                e.masks[r.client_id] = req.mask;
            }
            return _respond(r, 0);
        }
        case QMI_LOC_START: {
            if (r.data.size() < QMI_LOC_START_LEN) return _respond(r, 0x30);
            uint8_t id = r.data[QMI_LOC_START_SESSION];
            uint32_t interval = 1000;
            if (r.data[QMI_LOC_START_INTERVAL_VALID]) memcpy(&interval, &r.data[QMI_LOC_START_INTERVAL], 4);
            if (interval < 100) interval = 100;
            {
                std::lock_guard lk(e.m);
                e.sessions[id] =
                    _session{r.client_id, interval, std::chrono::steady_clock::now() + _host(interval)};
            }
            e.cv.notify_all();
            return _respond(r, 0);
        }
        case QMI_LOC_STOP: {
            if (r.data.empty()) return _respond(r, 0x30);
            {
                std::lock_guard lk(e.m);
                auto it = e.sessions.find(r.data[0]);
                if (it != e.sessions.end() && it->second.client == r.client_id) e.sessions.erase(it);
            }
            return _respond(r, 0);
        }
        case QMI_LOC_INJECT_XTRA: {
            if (r.data.size() < sizeof(qmi_loc_inject_xtra_req)) return _respond(r, 0x30);
            qmi_loc_inject_xtra_req req;
            memcpy(&req, r.data.data(), sizeof req);
            qmi_loc_inject_xtra_ind ind{};
            bool ok =
                req.part >= 1 && req.part <= req.total_parts && req.part_length <= QMI_LOC_XTRA_PART_MAX;
            if (ok) {
                std::lock_guard lk(e.m);
                e.parts.push_back({req.total_size, req.total_parts, req.part,
                                   std::vector<uint8_t>(req.data, req.data + req.part_length)});
            }
            _respond(r, 0);
            ind.status = ok ? 0 : 1;
            ind.part_valid = 1;
            ind.part = req.part;
            qmi_service_indicate(QMI_SVC_LOC, r.client_id, QMI_LOC_INJECT_XTRA, &ind, sizeof ind);
            return;
        }
        default:
            return _respond(r, 0x1E);  // not supported
    }
}

// Blocks of an NMEA file: separated by blank lines; each line ends in CR LF.
std::vector<std::string> _read_blocks(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line, block;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            if (!block.empty()) out.push_back(std::move(block));
            block.clear();
            continue;
        }
        block += line + "\r\n";
    }
    if (!block.empty()) out.push_back(std::move(block));
    return out;
}

std::string _checksummed(const std::string &body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

std::string _angle(double v, bool lat) {
    double a = fabs(v);
    int deg = int(a);
    double min = (a - deg) * 60.0;
    char b[32];
    if (lat)
        snprintf(b, sizeof b, "%02d%07.4f,%c", deg, min, v < 0 ? 'S' : 'N');
    else
        snprintf(b, sizeof b, "%03d%07.4f,%c", deg, min, v < 0 ? 'W' : 'E');
    return b;
}

std::string _built(double lat, double lon, double alt) {
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    char hms[32], dmy[32], b[200];
    snprintf(hms, sizeof hms, "%02d%02d%02d.00", t.tm_hour, t.tm_min, t.tm_sec);
    snprintf(dmy, sizeof dmy, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    std::string la = _angle(lat, true), lo = _angle(lon, false), out;
    snprintf(b, sizeof b, "GPGGA,%s,%s,%s,1,08,0.9,%.1f,M,0.0,M,,", hms, la.c_str(), lo.c_str(), alt);
    out += _checksummed(b);
    out += _checksummed("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.5,0.9,1.2");
    snprintf(b, sizeof b, "GPRMC,%s,A,%s,%s,0.0,0.0,%s,,,A", hms, la.c_str(), lo.c_str(), dmy);
    out += _checksummed(b);
    out += _checksummed("GPVTG,0.0,T,,M,0.0,N,0.0,K,A");
    return out;
}

bool _num(const std::string &s, double &v) {
    char *end = nullptr;
    v = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

}  // namespace

int modem_loc_start() {
    modem_scenario sc = modem_ctl_scenario();
    _engine &e = _e();
    {
        std::lock_guard lk(e.m);
        if (e.running) return 0;
        e.lat = sc.lat;
        e.lon = sc.lon;
        e.alt = sc.alt;
        e.blocks = sc.nmea_file.empty() ? std::vector<std::string>{} : _read_blocks(sc.nmea_file);
        e.next_block = 0;
        e.masks.clear();
        e.sessions.clear();
        e.parts.clear();
        e.reports = 0;
        e.shots = 0;
        e.resets[0] = e.resets[1] = e.resets[2] = 0;
        e.gtp = _gtp_mode::cell;
        e.running = true;
    }
    if (modem_service_register(QMI_SVC_LOC, _handle) != 0) {
        std::lock_guard lk(e.m);
        e.running = false;
        return -1;
    }
    e.ticker = std::thread(_tick);
    return 0;
}

void modem_loc_stop() {
    _engine &e = _e();
    {
        std::lock_guard lk(e.m);
        if (!e.running) return;
        e.running = false;
    }
    e.cv.notify_all();
    if (e.ticker.joinable()) e.ticker.join();
    modem_service_unregister(QMI_SVC_LOC);
}

bool modem_loc_nv_factory(const std::string &name, std::vector<uint8_t> &data) {
    for (auto &row : _factory())
        if (name == row.name) {
            data = row.value;
            return true;
        }
    return false;
}

void modem_loc_ctl_set_fix(double lat, double lon, double alt) {
    _engine &e = _e();
    std::lock_guard lk(e.m);
    e.lat = lat;
    e.lon = lon;
    e.alt = alt;
    e.blocks.clear();  // the new position is the track from now on
}

std::vector<modem_loc_xtra_part> modem_loc_ctl_xtra_parts() {
    std::lock_guard lk(_e().m);
    return _e().parts;
}

std::vector<uint8_t> modem_loc_ctl_sessions() {
    std::lock_guard lk(_e().m);
    std::vector<uint8_t> out;
    for (auto &s : _e().sessions) out.push_back(s.first);
    return out;
}

uint64_t modem_loc_ctl_reports() {
    std::lock_guard lk(_e().m);
    return _e().reports;
}

int modem_loc_ctl_single_shots() {
    std::lock_guard lk(_e().m);
    return _e().shots;
}

int modem_loc_ctl_resets(int kind) {
    std::lock_guard lk(_e().m);
    return kind >= 1 && kind <= 2 ? _e().resets[kind] : 0;
}

std::string modem_gnss_next_nmea() {
    _engine &e = _e();
    std::lock_guard lk(e.m);
    if (!e.blocks.empty()) {
        std::string b = e.blocks[e.next_block % e.blocks.size()];
        e.next_block = (e.next_block + 1) % e.blocks.size();
        return b;
    }
    return _built(e.lat, e.lon, e.alt);
}

bool modem_gnss_single_shot(modem_gnss_shot &out) {
    _engine &e = _e();
    _gtp_mode mode;
    {
        std::lock_guard lk(e.m);
        e.shots++;
        mode = e.gtp;
        if (mode == _gtp_mode::fix) out = e.gtp_fix;
        if (mode == _gtp_mode::error) out = modem_gnss_shot{e.gtp_error, 0, 0, 0, 0};
    }
    if (mode == _gtp_mode::silent) return false;
    if (mode != _gtp_mode::cell) return true;
    modem_scenario sc = modem_ctl_scenario();
    int serving = modem_nas_ctl_serving_cell();
    if (serving < 0 || size_t(serving) >= sc.cells.size()) serving = 0;
    const modem_cell &c = sc.cells[size_t(serving)];
    if (!c.has_position) {
        out = modem_gnss_shot{14, 0, 0, 0, 0};
        return true;
    }
    out = modem_gnss_shot{0, c.lat, c.lon, c.alt, c.accuracy};
    return true;
}

bool modem_gnss_available() {
    return !modem_service_muted(QMI_SVC_LOC);
}

int modem_gnss_reset(int kind) {
    std::lock_guard lk(_e().m);
    if (kind >= 1 && kind <= 2) _e().resets[kind]++;
    return 0;
}

void modem_gnss_set_listener(modem_gnss_nmea_fn nmea, modem_gnss_status_fn status) {
    std::lock_guard lk(_e().m);
    _e().nmea_fn = nmea;
    _e().status_fn = status;
}

bool modem_loc_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string word, what;
    in >> word >> what;
    if (word != "gnss" && word != "gtp") return false;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    _engine &e = _e();
    double v[4] = {0, 0, 0, 0};
    auto nums = [&](size_t n) {
        if (args.size() != n) return false;
        for (size_t i = 0; i < n; i++)
            if (!_num(args[i], v[i])) return false;
        return true;
    };
    auto position_ok = [&]() { return v[0] >= -90 && v[0] <= 90 && v[1] >= -180 && v[1] <= 180; };
    reply = "ok";
    if (word == "gnss" && what == "fix" && nums(3) && position_ok()) {
        modem_loc_ctl_set_fix(v[0], v[1], v[2]);
        return true;
    }
    if (word == "gnss" && what == "nmea" && !args.empty()) {
        std::string text;
        for (auto &s : args) text += s + "\r\n";
        modem_gnss_nmea_fn fn;
        {
            std::lock_guard lk(e.m);
            fn = e.nmea_fn;
        }
        if (fn) fn(text.c_str());
        return true;
    }
    if (word == "gnss" && what == "engine" && nums(1) && v[0] >= 0 && v[0] <= 255) {
        modem_gnss_status_fn fn;
        {
            std::lock_guard lk(e.m);
            fn = e.status_fn;
        }
        if (fn) fn(int(v[0]));
        return true;
    }
    if (word == "gtp" && what == "fix" && nums(4) && position_ok() && v[3] >= 0) {
        std::lock_guard lk(e.m);
        e.gtp = _gtp_mode::fix;
        e.gtp_fix = modem_gnss_shot{0, v[0], v[1], v[2], v[3]};
        return true;
    }
    if (word == "gtp" && what == "error" && nums(1) && v[0] >= 1 && v[0] <= 255) {
        std::lock_guard lk(e.m);
        e.gtp = _gtp_mode::error;
        e.gtp_error = int(v[0]);
        return true;
    }
    if (word == "gtp" && what == "silent" && args.empty()) {
        std::lock_guard lk(e.m);
        e.gtp = _gtp_mode::silent;
        return true;
    }
    reply = "error: bad control \"" + line + "\"";
    return false;
}
