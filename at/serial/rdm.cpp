// Runtime port map: devices, services, allowed pairs, "rdm_config.csv", portcfg.
#include "at/serial/rdm.h"

#include <memory>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <bitset>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "platform/serial/smd.h"

namespace {

constexpr int _none = -1;
constexpr int _ver_major = 145, _ver_minor = 4, _ver_patch = 2;
constexpr size_t _field = 40;
constexpr int _reserved_c[4] = {RDM_UART1_DEV, RDM_UART2_DEV, RDM_USB_MDM_DEV, RDM_USB_MDM2_DEV};

// Enumerator names by id: ranges {first, last, prefix, first number, suffix}.
struct _name_range {
    int first, last;
    const char *prefix;
    int number;  // -1: no number
    const char *suffix;
};
constexpr _name_range _name_ranges[] = {
    {0, 0, "RDM_NULL_DEV", -1, ""},
    {1, 3, "RDM_UART", 1, "_DEV"},
    {4, 4, "RDM_USB_MDM_DEV", -1, ""},
    {5, 5, "RDM_USB_MDM2_DEV", -1, ""},
    {6, 6, "RDM_USB_MMC_DEV", -1, ""},
    {7, 7, "RDM_USB_SER1_DEV", -1, ""},
    {8, 8, "RDM_LSM_CSD_DEV", -1, ""},
    {9, 9, "RDM_USB_SER2_DEV", -1, ""},
    {11, 11, "RDM_USB_NET_WWAN_DEV", -1, ""},
    {12, 12, "RDM_SMD_DS_DEV", -1, ""},
    {13, 16, "RDM_SMD_DATA", 1, "_DEV"},
    {17, 17, "RDM_SMD_DATA11_DEV", -1, ""},
    {18, 18, "RDM_APS_SERIAL_VSP_DEV", -1, ""},
    {19, 19, "RDM_SMD_NMEA_DEV", -1, ""},
    {20, 20, "RDM_MUX_PHYSICAL_DEV", -1, ""},
    {21, 36, "RDM_MUX_DEV_", 1, ""},
    {37, 39, "RDM_USB_NET_WWAN", 2, "_DEV"},
    {40, 44, "RDM_SMD_DATA", 5, "_DEV"},
    {45, 47, "RDM_SMD_DATA", 12, "_DEV"},
    {48, 56, "RDM_SMD_DATA", 32, "_DEV"},
    {57, 57, "RDM_A2_MDM_DEV", -1, ""},
    {58, 60, "RDM_A2_RMNET_", 1, "_DEV"},
    {61, 61, "RDM_USB_SER3_DEV", -1, ""},
    {62, 69, "RDM_SDIO_MUX_A2_RMNET_", 0, "_DEV"},
    {70, 70, "RDM_SDIO_MUX_A2_RMNET_TETH_0_DEV", -1, ""},
    {71, 71, "RDM_SDIO_MUX_A2_DUN_0_DEV", -1, ""},
    {72, 72, "RDM_SDIO_MUX_A2_CSVT_DEV", -1, ""},
    {73, 73, "RDM_USB_NET_WWAN5_DEV", -1, ""},
    {74, 75, "RDM_SDIO_MUX_A2_RMNET_", 8, "_DEV"},
    {76, 83, "RDM_SDIO_MUX_A2_CH_", 0, "_DEV"},
    {84, 92, "RDM_SDIO_MUX_A2_REV_CH_", 0, "_DEV"},
    {93, 101, "RDM_SDIO_MUX_A2_REV_IP_", 0, "_DEV"},
    {103, 104, "RDM_USB_SER", 4, "_DEV"},
    {105, 105, "RDM_USB_SER6_DEV", -1, ""},
    {106, 106, "RDM_USB_QDSS_DEV", -1, ""},
    {107, 107, "RDM_USB_CSVT_DEV", -1, ""},
    {108, 123, "RDM_SMUX_", 0, "_DEV"},
    {124, 132, "RDM_SMD_DATA", 23, "_DEV"},
    {133, 133, "RDM_QBI_DIAG_DEV", -1, ""},
    {134, 134, "RDM_USB_SMCT_DEV", -1, ""},
    {135, 135, "RDM_USB_DCI_DEV", -1, ""},
    {136, 136, "RDM_USB_IPCR_DEV", -1, ""},
    {137, 137, "RDM_USB_LWIP_DEV", -1, ""},
    {139, 143, "RDM_M2M_VSD_", 0, "_DEV"},
};

constexpr const char *_service_names[RDM_SRVC_COUNT] = {"RDM_DIAG_SRVC",
                                                        "RDM_DATA_SRVC",
                                                        "RDM_MMC_SRVC",
                                                        "RDM_NMEA_SRVC",
                                                        "RDM_RPC_SRVC",
                                                        "RDM_DATA_WWAN_SRVC",
                                                        "RDM_DATA_MUX_SRVC",
                                                        "RDM_CSVT_SRVC",
                                                        "RDM_DUN_SRVC",
                                                        "RDM_SYSM_SRVC",
                                                        "RDM_RMTS_SRVC",
                                                        "RDM_BREW_SRVC",
                                                        "RDM_BREW_EXTENDED_SRVC",
                                                        "RDM_STRIDE_SRVC",
                                                        "RDM_DIAG_DCI_SRVC",
                                                        "RDM_ALT_DIAG_SRVC",
                                                        "RDM_ALT_DUN_SRVC",
                                                        "RDM_RSP_SRVC",
                                                        "",
                                                        ""};

struct _dev_row {
    int id;
    const char *display;
    uint16_t port;
    bool available;
    int default_service;
};
constexpr _dev_row _dev_rows[] = {
    {0, "NULL_DEV", 0, true, _none},
    {1, "UART1", 0x101, true, RDM_DUN_SRVC},
    {2, "UART2", 0x102, true, RDM_DUN_SRVC},
    {3, "UART3", 0x103, false, _none},
    {4, "USB CDC", 0x201, true, RDM_DUN_SRVC},
    {5, "USB CDC2", 0x21B, true, RDM_DUN_SRVC},
    {7, "USB DIAG", 0x202, true, RDM_DIAG_SRVC},
    {11, "USB NET WWAN", 0x307, true, RDM_DATA_WWAN_SRVC},
    {12, "APPS uP DATA", 0x401, true, RDM_DATA_SRVC},
    {13, "APPS uP DATA1", 0x40B, true, RDM_DATA_SRVC},
    {14, "APPS uP DATA2", 0x40C, true, RDM_DATA_SRVC},
    {15, "APPS uP DATA3", 0x40D, true, RDM_DATA_SRVC},
    {16, "APPS uP DATA4", 0x40E, true, RDM_DATA_SRVC},
    {17, "APPS DATA11", 0x415, true, RDM_DATA_SRVC},
    {105, "USB SER6", 0x21D, true, RDM_RSP_SRVC},
    {138, "USB DPL", 0, false, RDM_DATA_SRVC},
    {139, "M2M_VSD_0", 0x1C00, true, RDM_DUN_SRVC},
    {140, "M2M_VSD_1", 0x1C01, true, RDM_DUN_SRVC},
    {141, "M2M_VSD_2", 0x1C02, true, RDM_DUN_SRVC},
    {142, "M2M_VSD_3", 0x1C03, true, RDM_DUN_SRVC},
    {143, "M2M_VSD_4", 0x1C04, true, RDM_DUN_SRVC},
};
// Devices whose compiled-in default is DATA or DATA_MUX without their own row.
constexpr int _data_default_ids[] = {61, 103, 104, 134, 135, 136, 137};

struct _compat {
    int service;
    std::initializer_list<int> devices;
};

struct _entry {
    int8_t current = _none;
    int8_t dflt = _none;
    uint8_t persist = 1;
};

struct _device {
    uint16_t id = 0;
    char display[16] = "UNKNOWN_DEV";
    uint8_t available = 0;
    uint16_t port = 0;
};

struct _service {
    uint8_t kind = 0;
    rdm_open_multi_fn open_multi = nullptr;
    rdm_close_multi_fn close_multi = nullptr;
    rdm_open_fn open = nullptr;
    rdm_close_fn close = nullptr;
    void *user = nullptr;
    std::bitset<160> allowed;
    uint8_t service_class = 0;
    int last_device = 0;
};

struct _pending {
    int state = 3;  // 0 idle, 1 closing, 2 opening, 3 start-up opens, 4 reserved
    int req_service = _none, req_device = 0;
    int act_service = _none, act_device = 0;
    rdm_assign_cb cb = nullptr;
    int persist = 0;
};

struct _state {
    std::array<std::array<char, _field>, RDM_DEV_COUNT> enum_names{};
    std::array<_device, RDM_DEV_COUNT> devices{};
    std::array<_entry, RDM_DEV_COUNT> map{};
    std::array<_service, RDM_SRVC_COUNT> services{};
    char version_line[48] = "";
    uint8_t port_config = 0xFF;
    uint8_t opens_done = 0, second_pass = 0, started = 0, file_written = 0, loaded = 0;
    int pending_opens[2] = {0, 0};
    _pending pending;
};

_state _s;
std::recursive_mutex _lock;
diag_ulog *_log = nullptr;
bool _initialised = false;

void _logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void _logf(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (_log) diag_ulog_write(_log, text);
    diag_printf("%s", text);
}

const char *_srv_name(int s) {
    return s >= 0 && s < RDM_SRVC_COUNT ? _service_names[s] : "";
}
const char *_dev_name(int d) {
    return d >= 0 && d < RDM_DEV_COUNT ? _s.enum_names[d].data() : "";
}

bool _allowed(int service, int device) {
    if (service < 0 || service >= RDM_SRVC_COUNT || device < 0 || device >= RDM_DEV_COUNT) return false;
    return _s.services[service].allowed.test(device);
}

bool _registered(int service) {
    if (service < 0 || service >= RDM_SRVC_COUNT) return false;
    if (service == RDM_DUN_SRVC && _s.services[service].kind == 2 && !smd_dun_registered()) return false;
    return _s.services[service].kind != 0;
}

// The current service after the start-up fixing rules (without the class rule).
int _fixed_current(int device) {
    int cur = _s.map[device].current;
    if (device >= 12 && device <= 17) cur = RDM_DATA_SRVC;
    if (device == 20) cur = RDM_DATA_MUX_SRVC;
    if (device == 6) cur = _none;
    if (cur == _none) return _none;
    if (!_s.devices[device].available || cur < 0 || cur >= RDM_SRVC_COUNT || !_allowed(cur, device))
        return _none;
    return cur;
}

bool _reserved(int device) {
    for (int r : _reserved_c)
        if (r == device) return true;
    return false;
}

// Builds the file image. The reserved AT ports are written as the dial-up
// service's, which the file check requires; the firmware takes them at every
// start-up whatever the file says, so their live "none" must not reach the
// file, or the next start-up would find it invalid and rebuild it.
bool _build_file(std::string &out) {
    char buf[RDM_CONFIG_SIZE] = {};
    int n = snprintf(buf, sizeof buf, "%s%s%s# Total size for file MUST remain exactly %d bytes!\n%s%s%s%s",
                     _s.version_line, "#------HEADER: May be removed------\n",
                     "# Do NOT modify Format Version above or file will be regenerated!\n", RDM_CONFIG_SIZE,
                     "# Line format: \"ID,Device_Name,Mapped_Service,Default_Service,\"\n",
                     "# \"ID,Device_Name\" must be a valid device id coupled with its correct name\n",
                     "# \"Mapped_Service\" and, if present, \"Default_Service\" must be valid services\n",
                     "#------HEADER: May be removed------\n");
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        _logf("rdm: config header does not fit");
        return false;
    }
    size_t used = static_cast<size_t>(n);
    for (int id = 1; id < RDM_DEV_COUNT; id++) {
        const _entry &e = _s.map[id];
        // A device without an enumerator name cannot be named in the file.
        if (!e.persist || !_dev_name(id)[0]) continue;
        int cur = _reserved(id) ? static_cast<int>(RDM_DUN_SRVC) : _fixed_current(id);
        int def = _reserved(id) ? static_cast<int>(RDM_DUN_SRVC) : e.dflt;
        if (cur == _none && def == _none) continue;
        int w = snprintf(buf + used, sizeof buf - used, "%d,%s,%s,%s,\n", id, _dev_name(id),
                         cur == _none ? " " : _srv_name(cur), def == _none ? " " : _srv_name(def));
        if (w < 0 || used + static_cast<size_t>(w) >= sizeof buf) {
            _logf("rdm: config line for device %d does not fit", id);
            return false;
        }
        used += static_cast<size_t>(w);
    }
    out.assign(buf, sizeof buf);
    return true;
}

void _write_file() {
    if (_s.file_written) return;
    _s.file_written = 1;
    std::string image;
    if (!_build_file(image)) return;
    if (efs_replace(RDM_CONFIG_FILE, image.data(), image.size(), 0600) != 0)
        _logf("rdm: cannot write %s (%d)", RDM_CONFIG_FILE, efs_errno());
}

int _service_by_name(std::string_view name) {
    for (int s = 0; s < RDM_SRVC_COUNT; s++)
        if (_service_names[s][0] && name == _service_names[s]) return s;
    return _none;
}

bool _read_file() {
    char buf[RDM_CONFIG_SIZE];
    int fd = efs_open(RDM_CONFIG_FILE, EFS_O_RDONLY, 0);
    if (fd < 0) {
        _logf("rdm: cannot read %s (%d)", RDM_CONFIG_FILE, efs_errno());
        return false;
    }
    long got = efs_read(fd, buf, sizeof buf);
    efs_close(fd);
    if (got <= 0) {
        _logf("rdm: %s is empty (%d)", RDM_CONFIG_FILE, efs_errno());
        return false;
    }
    std::string_view text(buf, static_cast<size_t>(got));
    std::string_view ver(_s.version_line);
    if (!text.starts_with(ver)) return false;
    size_t i = 0;
    bool seen[4] = {};
    auto is_skip = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    auto is_end = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; };
    while (i < text.size()) {
        if (text[i] == '#') {
            while (i < text.size() && text[i] != '\n') i++;
            if (i < text.size()) i++;
            continue;
        }
        std::array<std::string, 4> f;
        bool line_ended = false;
        for (int k = 0; k < 4 && i < text.size(); k++) {
            while (i < text.size() && is_skip(text[i])) i++;
            size_t start = i;
            while (i < text.size() && !is_end(text[i]) && text[i] != '\0') i++;
            // Longer fields are cut to the slot size.
            f[k] = std::string(text.substr(start, std::min(i - start, _field - 1)));
            // One separator ends the field, so an empty field keeps its place.
            if (i < text.size() && (text[i] == ',' || text[i] == '\n')) {
                bool nl = text[i] == '\n';
                i++;
                if (nl) {
                    line_ended = true;
                    break;
                }
            }
        }
        // Fields beyond the fourth are ignored up to the end of the line.
        while (!line_ended && i < text.size() && text[i] != '\n' && text[i] != '\0') i++;
        if (!line_ended && i < text.size() && text[i] == '\n') i++;
        if (f[0].empty() && f[1].empty()) {
            // NUL padding or blank text: nothing more to read.
            while (i < text.size() && (text[i] == '\0' || text[i] == '\n' || text[i] == ' ')) i++;
            continue;
        }
        int id = 0;
        bool digits = false;
        for (char c : f[0])
            if (c >= '0' && c <= '9') {
                id = id * 10 + (c - '0');
                digits = true;
                if (id > 100000) break;
            }
        if (!digits || id < 1 || id >= RDM_DEV_COUNT) continue;
        int mapped = _service_by_name(f[2]);
        int dflt = _service_by_name(f[3]);
        _s.map[id] = {static_cast<int8_t>(mapped), static_cast<int8_t>(dflt), 1};
        for (int r = 0; r < 4; r++)
            if (id == _reserved_c[r] && mapped == RDM_DUN_SRVC && dflt == RDM_DUN_SRVC) seen[r] = true;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3])) {
        for (int r : _reserved_c) _s.map[r].dflt = RDM_DUN_SRVC;
        return false;
    }
    return true;
}

void _complete(int status) {
    _pending p = _s.pending;
    _s.pending = {};
    _s.pending.state = 0;
    if (p.cb) p.cb(status, p.req_service, p.req_device);
}

int _send(int service, int command, int device) {
    if (service < 0 || service >= RDM_SRVC_COUNT || !_registered(service)) return 0;
    _service &s = _s.services[service];
    uint16_t port = device >= 0 && device < RDM_DEV_COUNT ? _s.devices[device].port : 0;
    s.last_device = device;
    if (command == 1) {
        if (s.kind == 1 && s.open) return s.open(port), 1;
        if (s.kind == 2 && s.open_multi) return s.open_multi(port, s.user), 1;
    } else if (command == 0) {
        if (s.kind == 1 && s.close) return s.close(), 1;
        if (s.kind == 2 && s.close_multi) return s.close_multi(port, s.user), 1;
    }
    return 0;
}

// The modem's dial-up service behind smd.h.
void _dun_open(uint16_t port_id, void *) {
    int rc = smd_dun_open(port_id);
    rdm_notify(RDM_DUN_SRVC, rc == 0 ? 0 : -1);
}
void _dun_close(uint16_t port_id, void *) {
    smd_dun_close(port_id);
    rdm_notify(RDM_DUN_SRVC, 0);
}

void _fill_names() {
    for (auto &n : _s.enum_names) n.fill(0);
    for (const auto &r : _name_ranges) {
        for (int id = r.first; id <= r.last; id++) {
            if (r.number < 0)
                snprintf(_s.enum_names[id].data(), _field, "%s", r.prefix);
            else
                snprintf(_s.enum_names[id].data(), _field, "%s%d%s", r.prefix, r.number + (id - r.first),
                         r.suffix);
        }
    }
}

}  // namespace

extern "C" {

void rdm_init(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    // In place: the record is too large for a start-up task's stack.
    std::destroy_at(&_s);
    std::construct_at(&_s);
    _fill_names();
    snprintf(_s.version_line, sizeof _s.version_line, "#Format Version:%d.%d.%d\n", _ver_major, _ver_minor,
             _ver_patch);
    if (!_log) _log = diag_ulog_open("RDM Log", 5120);
    for (int id = 0; id < RDM_DEV_COUNT; id++) _s.devices[id].id = static_cast<uint16_t>(id);
    for (const auto &r : _dev_rows) {
        rdm_device_desc d{static_cast<uint16_t>(r.id), r.display, 0, r.available, r.port};
        rdm_register_device(&d);
    }
    static const _compat compat[] = {
        {RDM_DIAG_SRVC, {1, 2, 3, 4, 7}},
        {RDM_DATA_SRVC, {1, 12, 13, 14, 15, 16, 17, 61, 72, 103, 104, 107, 134, 135, 136, 137}},
        {RDM_NMEA_SRVC, {9}},
        {RDM_DATA_WWAN_SRVC, {11}},
        {RDM_DUN_SRVC, {1, 139, 140, 141, 142, 143}},
        {RDM_DIAG_DCI_SRVC, {135}},
        {RDM_ALT_DIAG_SRVC, {7}},
        {RDM_ALT_DUN_SRVC, {4}},
        {RDM_RSP_SRVC, {105}},
    };
    for (auto &s : _s.services) s.allowed.set(0);
    for (const auto &c : compat)
        for (int d : c.devices) _s.services[c.service].allowed.set(d);
    _s.pending.state = 3;
    for (const auto &r : _dev_rows) _s.map[r.id].dflt = static_cast<int8_t>(r.default_service);
    for (int id : _data_default_ids) _s.map[id].dflt = RDM_DATA_SRVC;
    _s.map[RDM_MUX_PHYSICAL_DEV].dflt = RDM_DATA_MUX_SRVC;
    for (auto &e : _s.map) e.current = e.dflt;
    _s.services[RDM_DUN_SRVC].kind = 2;
    _s.services[RDM_DUN_SRVC].open_multi = _dun_open;
    _s.services[RDM_DUN_SRVC].close_multi = _dun_close;
    _initialised = true;
}

void rdm_reset(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    _initialised = false;
    // In place: the record is too large for a start-up task's stack.
    std::destroy_at(&_s);
    std::construct_at(&_s);
}

void rdm_register_device(const rdm_device_desc *desc) {
    rdm_device_table_add(desc);
}

void rdm_device_table_add(const rdm_device_desc *desc) {
    if (!desc) return;
    if (desc->id >= RDM_DEV_COUNT) {
        // An id outside the table is a programming fault of the start-up.
        diag_printf("Error Fatal, parameters: %d %d %d", desc->id, RDM_DEV_COUNT, 0);
        return;
    }
    std::lock_guard<std::recursive_mutex> g(_lock);
    _device &d = _s.devices[desc->id];
    d.id = desc->id;
    snprintf(d.display, sizeof d.display, "%s", desc->name ? desc->name : "");
    d.available = desc->available;
    d.port = desc->available ? desc->port_id : desc->port_id;
}

void rdm_load_config(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (_s.file_written) return;
    if (!_read_file()) _write_file();
    rdm_load_port_config();
    _s.started = 1;
}

int rdm_load_port_config(void) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    int result = 0;
    uint8_t cfg[2] = {0, 0};
    bool rewrite = false;
    int fd = efs_open(RDM_PORTCFG_FILE, EFS_O_RDONLY, 0);
    long got = fd >= 0 ? efs_read(fd, cfg, 2) : -1;
    if (fd >= 0) efs_close(fd);
    if (got == 2 && (cfg[0] == 0 || cfg[0] == 3 || cfg[0] == 8 || cfg[0] == 13)) {
        if (cfg[1] != cfg[0]) {
            cfg[1] = cfg[0];
            rewrite = true;
        }
        result = 1;
    } else {
        if (got != 2) cfg[0] = cfg[1] = 0;
        rewrite = true;
    }
    if (rewrite) {
        efs_mkdir("/nv", 0666);
        efs_mkdir("/nv/item_files", 0666);
        efs_mkdir("/nv/item_files/zavel", 0666);
        result = efs_replace(RDM_PORTCFG_FILE, cfg, 2, 0666) == 0 ? 1 : 0;
    }
    uint8_t sel[2];
    int sfd = efs_open(RDM_SELINT_FILE, EFS_O_RDONLY, 0);
    if (sfd >= 0) {
        if (efs_read(sfd, sel, 2) == 2 && (sel[0] | (sel[1] << 8)) == 0x1060) result = 2;
        efs_close(sfd);
    }
    for (int r : _reserved_c) _s.map[r] = {_none, _none, 1};
    _s.port_config = cfg[0];
    return result;
}

uint8_t rdm_get_port_config(void) {
    return _s.port_config;
}

void rdm_issue_opens(int service_class) {
    int c = service_class ? 1 : 0;
    std::unique_lock<std::recursive_mutex> lk(_lock);
    _s.started = 1;
    if (_s.second_pass && c == 0) {
        _s.second_pass = 0;
        lk.unlock();
        rdm_issue_opens(1);
        lk.lock();
    }
    for (int d = 1; d < RDM_DEV_COUNT; d++) {
        int cur = _fixed_current(d);
        if (cur == RDM_BREW_SRVC || cur == RDM_BREW_EXTENDED_SRVC) {
            if (_s.services[cur].service_class == c) cur = _none;
        }
        _s.map[d].current = static_cast<int8_t>(cur);
    }
    _s.pending_opens[c] = 0;
    if (c == 1) _s.opens_done = 0;
    int todo[RDM_DEV_COUNT];
    int n = 0;
    for (int d = 1; d < RDM_DEV_COUNT; d++) {
        int s = _s.map[d].current;
        if (s != _none && _registered(s) && _s.services[s].service_class == c) todo[n++] = d;
    }
    if (n == 0) {
        if (c == 0) {
            _s.pending.state = 0;
            _write_file();
        } else {
            _s.opens_done = 1;
        }
        return;
    }
    _s.pending_opens[c] = n;
    for (int i = 0; i < n; i++) {
        rdm_send_service_cmd(_s.map[todo[i]].current, 1, todo[i]);
    }
}

int rdm_send_service_cmd(int service, int command, int device) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (_log)
        diag_ulog_printf(_log, "rdm_send_service_cmd(SRV=%s, CMD=%d, DEV=%s)", _srv_name(service), command,
                         _dev_name(device));
    return _send(service, command, device);
}

void rdm_notify(int service, int status) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (_log) diag_ulog_printf(_log, "rdm_notify(SRVC=%s, STATUS=%d)", _srv_name(service), status);
    if (service < 0 || service >= RDM_SRVC_COUNT) return;
    _service &srv = _s.services[service];
    _pending &p = _s.pending;
    if (!_s.opens_done && srv.service_class == 1 && _s.pending_opens[1] > 0) {
        if (status != 0 && srv.last_device > 0) _s.map[srv.last_device].current = _none;
        if (--_s.pending_opens[1] == 0) {
            _s.opens_done = 1;
            _write_file();
        }
        return;
    }
    switch (p.state) {
        case 1:  // closing
            if (status != 0) return _complete(status);
            _s.map[p.act_device].current = _none;
            _s.map[p.act_device].persist = static_cast<uint8_t>(p.persist);
            if (p.persist) _write_file();
            if (p.req_device == 0) return _complete(0);
            if (_s.map[p.req_device].current == _none) {
                p.state = 2;
                p.act_service = p.req_service;
                p.act_device = p.req_device;
                if (!_send(p.req_service, 1, p.req_device)) _complete(-1);
            } else {
                p.act_service = _s.map[p.req_device].current;
                p.act_device = p.req_device;
                if (!_send(p.act_service, 0, p.req_device)) _complete(-1);
            }
            return;
        case 2:  // opening
            if (status == 0) {
                _s.map[p.act_device].current = static_cast<int8_t>(p.act_service);
                _s.map[p.act_device].persist = static_cast<uint8_t>(p.persist);
                if (p.persist) _write_file();
            }
            return _complete(status);
        case 3:  // start-up opens of class 0
            if (status != 0 && srv.last_device > 0) _s.map[srv.last_device].current = _none;
            if (_s.pending_opens[0] > 0 && --_s.pending_opens[0] == 0) {
                _write_file();
                _complete(0);
            }
            return;
        default:
            return;
    }
}

int rdm_assign_port(int service, int device, rdm_assign_cb cb, int persist) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (_log)
        diag_ulog_printf(_log, "rdm_assign_port(SRVC=%s, DEV=%s, CB=%lx)", _srv_name(service),
                         _dev_name(device), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cb)));
    auto refuse = [&](int status) {
        if (cb) cb(status, service, device);
        return 0;
    };
    if (device < 0 || device >= RDM_DEV_COUNT || service < 0 || service >= RDM_SRVC_COUNT) return refuse(-1);
    if (!rdm_is_srv_dev_compat(service, device) && device != 0) return refuse(-1);
    if (_s.services[service].service_class == 1 && !_s.opens_done) return refuse(1);
    if (_s.pending.state != 0) return refuse(1);
    _pending &p = _s.pending;
    p = {};
    p.state = 4;
    p.req_service = service;
    p.req_device = device;
    p.cb = cb;
    p.persist = persist ? 1 : 0;
    int held = rdm_get_device(service);
    if (device == 0) {
        if (!held) return _complete(0), 1;
        p.state = 1;
        p.act_service = service;
        p.act_device = held;
        if (!_send(service, 0, held)) _complete(-1);
        return 1;
    }
    if (_s.services[service].kind == 1 && held && held != device) {
        p.state = 1;
        p.act_service = service;
        p.act_device = held;
        if (!_send(service, 0, held)) _complete(-1);
        return 1;
    }
    int owner = _s.map[device].current;
    if (owner == service) return _complete(0), 1;
    if (owner == _none) {
        p.state = 2;
        p.act_service = service;
        p.act_device = device;
        if (!_send(service, 1, device)) _complete(-1);
    } else {
        p.state = 1;
        p.act_service = owner;
        p.act_device = device;
        if (!_send(owner, 0, device)) _complete(-1);
    }
    return 1;
}

int rdm_assign_port_persist(int service, int device, rdm_assign_cb cb) {
    return rdm_assign_port(service, device, cb, 1);
}

int rdm_register_open_func(int service, rdm_open_fn open) {
    if (service < 0 || service >= RDM_SRVC_COUNT || !open) return 0;
    std::lock_guard<std::recursive_mutex> g(_lock);
    _s.services[service].kind = 1;
    _s.services[service].open = open;
    return 1;
}

int rdm_register_close_func(int service, rdm_close_fn close) {
    if (service < 0 || service >= RDM_SRVC_COUNT || !close) return 0;
    std::lock_guard<std::recursive_mutex> g(_lock);
    _s.services[service].kind = 1;
    _s.services[service].close = close;
    return 1;
}

int rdm_register_func_multi_dev(int service, rdm_open_multi_fn open, rdm_close_multi_fn close, void *user) {
    if (service < 0 || service >= RDM_SRVC_COUNT || !open || !close) return 0;
    std::lock_guard<std::recursive_mutex> g(_lock);
    _service &s = _s.services[service];
    s.kind = 2;
    s.open_multi = open;
    s.close_multi = close;
    s.user = user;
    return 1;
}

int rdm_get_device(int service) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    for (int d = 1; d < RDM_DEV_COUNT; d++)
        if (_s.map[d].current == service && service != _none) return d;
    return 0;
}

int rdm_get_service(int device) {
    if (device < 1 || device >= RDM_DEV_COUNT) return -1;
    std::lock_guard<std::recursive_mutex> g(_lock);
    return _s.map[device].current;
}

int rdm_is_srv_dev_compat(int service, int device) {
    if (device < 0 || device >= RDM_DEV_COUNT) return 0;
    std::lock_guard<std::recursive_mutex> g(_lock);
    return _s.devices[device].available && _allowed(service, device) ? 1 : 0;
}

const char *rdm_service_name(int service) {
    return _srv_name(service);
}
const char *rdm_device_enum_name(int device) {
    return _dev_name(device);
}

}  // extern "C"
