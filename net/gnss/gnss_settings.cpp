// GNSS stored settings, XTRA injection and engine reset.
#include "net/gnss/gnss_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "net/gnss/gnss_internal.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_nv.h"
#include "platform/efs/efs.h"
#include "platform/qmi/qmi_loc.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _nv_bit = 0x2;
constexpr uint32_t _nv_wait_ms = 5000;
constexpr uint32_t _gtp_nv_wait_ticks = 300000;
constexpr uint32_t _xtra_ind_wait_ms = 10000;  // per part
constexpr uint32_t _reset_wait_ms = 10000;

constexpr const char *_tbf_file = "/GNSS/TBFcfg";
constexpr const char *_xtra_file = "/GNSS/xtra.bin";
constexpr const char *_loc_conf = "/location/location.conf";
constexpr const char *_loc_conf_new = "/location/location.conf.new";
constexpr const char *_urc_conf = "/location/xtra_urc.conf";
constexpr const char *_duration_key = "XTRA_FILE_DURATION_HOURS";

uint8_t _dpo_extra_written = 0;

// ---- NV access ----

struct _nv_wait {
    ovra_os_ev ev;
    uint32_t result;
    uint32_t item;
};

void _nv_cb(OVRA_NV_HANDLE, uint32_t event, uint16_t, void *data, void *user) {
    auto *w = static_cast<_nv_wait *>(user);
    if (!w) return;
    w->result = 0;
    if (event == OVRA_NV_EVENT_READ && data) w->result = static_cast<OVRA_NV_READ_EVENT *>(data)->result;
    if (event == OVRA_NV_EVENT_WRITE && data) w->result = static_cast<OVRA_NV_WRITE_EVENT *>(data)->result;
    ovra_os_ev_set(w->ev, _nv_bit, OVRA_OS_EV_OR);
}

// One NV read or write of an item of exactly `size` bytes, confirmed by its
// event: 1 only when the confirmation arrived in time and reported success.
int _nv_access(uint32_t item, uint32_t size, void *buf, bool write, uint32_t wait_ticks) {
    _nv_wait w{nullptr, 0, item};
    if (os_ev_create(&w.ev, {}) != OVRA_OS_SUCCESS) return 0;
    OVRA_NV_HANDLE nv = nullptr;
    int rc = 0;
    if (ovra_nv_init(&nv, _nv_cb, &w) == 1) {
        uint32_t actual = ovra_nv_item_lookup(nv, item);
        if (actual != size) {
            GNSS_TRACE(TL_ERROR, "NV item 0x%X has %u bytes, %u expected", item, actual, size);
        } else if ((write ? ovra_nv_write_req(nv, item, size, buf) : ovra_nv_read(nv, item, size, buf)) ==
                   1) {
            uint32_t bits = 0;
            if (ovra_os_ev_get(w.ev, _nv_bit, OVRA_OS_EV_OR_CLEAR, &bits, wait_ticks) == OVRA_OS_SUCCESS)
                rc = w.result == 1 ? 1 : 0;
            else
                GNSS_TRACE(TL_ERROR, "NV item 0x%X: no confirmation", item);
        }
        ovra_nv_deinit(nv);  // a late answer is dropped with the handle
    }
    ovra_os_ev_deinit(w.ev);
    return rc;
}

int _nv_read(uint32_t item, uint32_t size, void *buf) {
    return _nv_access(item, size, buf, false, ovra_os_ms2ticks(_nv_wait_ms));
}
int _nv_write(uint32_t item, uint32_t size, const void *buf) {
    return _nv_access(item, size, const_cast<void *>(buf), true, ovra_os_ms2ticks(_nv_wait_ms));
}

// ---- module mutex held for a whole operation ----

class _held {
   public:
    explicit _held(OVRA_GNSS_HANDLE h) {
        ovra_os_mtx m = gnss_module_mutex();
        if (!h || !m || ovra_os_mtx_get(m, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) return;
        mtx_ = m;
    }
    ~_held() {
        if (mtx_) ovra_os_mtx_put(mtx_);
    }
    bool ok() const { return mtx_ != nullptr && gnss_shared() != nullptr; }

   private:
    ovra_os_mtx mtx_ = nullptr;
};

// ---- codings ----

uint32_t _mask_of(uint8_t v) {
    switch (v) {
        case 0:
            return 0x80000000u;
        case 1:
            return 0x3u;
        case 2:
            return 0x21u;
        case 3:
            return 0x5u;
        case 4:
            return 0x41u;
        default:
            return 7u;
    }
}
uint8_t _value_of(uint32_t mask) {
    switch (mask) {
        case 0x80000000u:
            return 0;
        case 0x3u:
            return 1;
        case 0x21u:
            return 2;
        case 0x5u:
            return 3;
        case 0x41u:
            return 4;
        default:
            return 7;
    }
}

// ---- files ----

// The whole file, or false (with the log texts of the file's kind).
bool _read_file(const char *path, std::string &out, const char *name) {
    out.clear();
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        GNSS_TRACE(TL_ERROR, "FAILED to open %s file", name);
        return false;
    }
    OVRA_FS_STAT st{};
    if (ovra_fs_fstat(fd, &st) != 0) {
        ovra_fs_close(fd);
        GNSS_TRACE(TL_ERROR, "Error reading %s", name);
        return false;
    }
    if (st.st_size == 0) {
        ovra_fs_close(fd);
        GNSS_TRACE(TL_ERROR, "File %s unexpectedly empty", name);
        return false;
    }
    out.resize(size_t(st.st_size));
    int n = ovra_fs_read(fd, out.data(), out.size());
    ovra_fs_close(fd);
    if (n != int(out.size())) {
        GNSS_TRACE(TL_ERROR, "Error reading %s", name);
        return false;
    }
    return true;
}

int _write_new(const char *path, const std::string &text) {
    return efs_replace(path, text.data(), text.size(), 0666) == 0 ? int(text.size()) : -1;
}

std::vector<std::string> _lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

bool _is_key_line(const std::string &line) {
    return line.size() > 25 && line.compare(0, 24, _duration_key) == 0;
}

int _tbf_load(uint32_t *value) {
    std::string text;
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(_tbf_file, &st) != 0 || st.st_size < 1 || st.st_size > 7) return 0;
    if (!_read_file(_tbf_file, text, "TBFcfg")) return 0;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return 0;
    *value = uint32_t(v);
    return 1;
}

int _xtra_enable_read(uint8_t *value) {
    uint8_t a = 0, b = 0, c = 0, d = 0;
    if (!_nv_read(0x1213, 1, &a) || !_nv_read(0x133F, 1, &b) || !_nv_read(0x121D2, 1, &c) ||
        !_nv_read(0x121F7, 1, &d))
        return 0;
    if (c != 1 || d != 1 || a != b || a > 1) return 0;
    *value = a;
    return 1;
}

// ---- XTRA injection indication slot ----

std::mutex _xtra_mtx;
ovra_os_ev _xtra_ev = nullptr;  // bit 1: an indication arrived; created once
bool _xtra_arrived = false;
qmi_loc_inject_xtra_ind _xtra_slot{};

int _reset_done_status = -1;
ovra_os_ev _reset_ev = nullptr;
void _reset_done(uint32_t status, void *) {
    _reset_done_status = int(status);
    if (_reset_ev) ovra_os_ev_set(_reset_ev, 0x1, OVRA_OS_EV_OR);
}

}  // namespace

void gnss_xtra_indication(const void *ind, unsigned len) {
    std::lock_guard lk(_xtra_mtx);
    memset(&_xtra_slot, 0, sizeof _xtra_slot);
    if (ind) memcpy(&_xtra_slot, ind, len < sizeof _xtra_slot ? len : sizeof _xtra_slot);
    __atomic_store_n(&_xtra_arrived, true, __ATOMIC_RELEASE);
    if (_xtra_ev) ovra_os_ev_set(_xtra_ev, 0x1, OVRA_OS_EV_OR);
}

int gnss_gtp_status_refresh(void) {
    uint8_t buf[4] = {};
    if (!_nv_access(0x100C5, sizeof buf, buf, false, _gtp_nv_wait_ticks)) return 0;
    if (buf[0] == 4) gnss_gtp_status = 1;
    if (buf[0] == 0) gnss_gtp_status = 0;
    return 1;
}

extern "C" {

int ovra_gnss_set_conf(OVRA_GNSS_HANDLE h, uint8_t item, const void *value) {
    if (!h || !value || item > 3) return -1;
    uint8_t b = *static_cast<const uint8_t *>(value);
    if ((item == 0 || item == 3) && b > 1) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    switch (item) {
        case 0: {
            uint8_t v[2] = {1, b};
            return _nv_write(0x121CC, 2, v);
        }
        case 1: {
            uint32_t s;
            memcpy(&s, value, 4);
            char text[16];
            int n = snprintf(text, sizeof text, "%u", s);
            if (n < 1 || n > 7) return 0;
            return _write_new(_tbf_file, text) == n ? 1 : 0;
        }
        case 2: {
            uint32_t mask = _mask_of(b);
            return _nv_write(0x112B6, 4, &mask);
        }
        default: {
            uint8_t v[4] = {b, 0, 0, 0};
            return _nv_write(0x1210A, 4, v);
        }
    }
}

int ovra_gnss_conf(OVRA_GNSS_HANDLE h, uint8_t item, void *value) {
    if (!h || !value || item > 3) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    gnss_shared_conf *c = gnss_shared();
    switch (item) {
        case 0:
            *static_cast<uint8_t *>(value) = c->item0;
            break;
        case 1:
            memcpy(value, &c->item1, 4);
            break;
        case 2:
            *static_cast<uint8_t *>(value) = _value_of(c->item2);
            break;
        default:
            *static_cast<uint8_t *>(value) = c->item3;
    }
    return 1;
}

int _ovra_gnss_conf_load(OVRA_GNSS_HANDLE h, uint8_t item, void *value) {
    if (!h || !value || item > 3) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    switch (item) {
        case 0: {
            uint8_t v[2] = {};
            if (!_nv_read(0x121CC, 2, v)) return 0;
            *static_cast<uint8_t *>(value) = v[1];
            return 1;
        }
        case 1: {
            uint32_t s = 0;
            if (!_tbf_load(&s)) return 0;
            memcpy(value, &s, 4);
            return 1;
        }
        case 2: {
            uint32_t mask = 0;
            if (!_nv_read(0x112B6, 4, &mask)) return 0;
            *static_cast<uint8_t *>(value) = _value_of(mask);
            return 1;
        }
        default: {
            uint8_t v[4] = {};
            if (!_nv_read(0x1210A, 4, v)) return 0;
            *static_cast<uint8_t *>(value) = v[0];
            return 1;
        }
    }
}

int _ovra_gnss_conf_cache_set(OVRA_GNSS_HANDLE h, uint8_t item, const void *value) {
    if (!h || !value || item > 3) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    gnss_shared_conf *c = gnss_shared();
    uint8_t b = *static_cast<const uint8_t *>(value);
    if (item == 0) c->item0 = b;
    if (item == 1) memcpy(&c->item1, value, 4);
    if (item == 2) c->item2 = _mask_of(b);
    if (item == 3) c->item3 = b;
    return 1;
}

int _ovra_gnss_read_xtra_duration(OVRA_GNSS_HANDLE h, uint32_t *hours) {
    if (!h || !hours) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    std::string text;
    if (!_read_file(_loc_conf, text, "location.conf")) return 0;
    for (auto &line : _lines(text)) {
        if (!_is_key_line(line)) continue;
        long v = strtol(line.c_str() + 25, nullptr, 10);
        if (v != 24 && v != 72 && v != 168) return 0;
        *hours = uint32_t(v);
        return 1;
    }
    return 0;
}

int ovra_gnss_set_xtra_duration(OVRA_GNSS_HANDLE h, uint32_t hours) {
    if (!h || (hours != 24 && hours != 72 && hours != 168)) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    std::string text;
    if (!_read_file(_loc_conf, text, "location.conf")) return 0;
    std::vector<std::string> lines = _lines(text);
    char key[32];
    snprintf(key, sizeof key, "%s=%u", _duration_key, hours);
    bool found = false;
    for (auto &line : lines)
        if (_is_key_line(line)) {
            line = key;
            found = true;
        }
    if (!found) lines.push_back(key);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    // A new file renamed over the old one: a failed write keeps the old keys.
    if (_write_new(_loc_conf_new, out) < 0 || ovra_fs_rename(_loc_conf_new, _loc_conf) != 0) {
        ovra_fs_unlink(_loc_conf_new);
        GNSS_TRACE(TL_ERROR, "Failed to open file location.conf in write mode");
        return 0;
    }
    return 1;
}

int _ovra_gnss_read_xtra_urc(OVRA_GNSS_HANDLE h, uint8_t *flag) {
    if (!h || !flag) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    std::string text;
    if (!_read_file(_urc_conf, text, "xtra_urc.conf")) return 0;
    if (text[0] != '0' && text[0] != '1') {
        GNSS_TRACE(TL_ERROR, "Unexpected content in file xtra_urc.conf");
        return 0;
    }
    *flag = uint8_t(text[0] - '0');
    return 1;
}

int ovra_gnss_set_xtra_urc(OVRA_GNSS_HANDLE h, uint8_t flag) {
    if (!h || flag > 1) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    if (_write_new(_urc_conf, flag ? "1" : "0") != 1) {
        GNSS_TRACE(TL_ERROR, "Failed to open file xtra_urc.conf for writing");
        return 0;
    }
    gnss_shared()->xtra_urc = flag;
    return 1;
}

int ovra_gnss_get_xtra_urc(OVRA_GNSS_HANDLE h, uint8_t *flag) {
    if (!h || !flag) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    *flag = gnss_shared()->xtra_urc;
    return 1;
}

int _ovra_gnss_load_assistance(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    uint8_t enable = 0, urc = 0;
    uint32_t hours = 0;
    {
        _held g(h);
        if (!g.ok() || !_xtra_enable_read(&enable)) return 0;
    }
    if (_ovra_gnss_read_xtra_duration(h, &hours) != 1) return 0;
    if (_ovra_gnss_read_xtra_urc(h, &urc) != 1) return 0;
    _held g(h);
    if (!g.ok()) return 0;
    gnss_shared()->xtra_enable = enable;
    gnss_shared()->xtra_duration = uint8_t(hours);
    gnss_shared()->xtra_urc = urc;
    return 1;
}

int _ovra_gnss_load_settings(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    int ok = 1;
    for (uint8_t item = 0; item <= 3; ++item) {
        uint8_t v[4] = {};
        if (_ovra_gnss_conf_load(h, item, v) == 1)
            _ovra_gnss_conf_cache_set(h, item, v);
        else
            ok = 0;
    }
    {
        _held g(h);
        uint8_t mode = 0;
        if (g.ok() && _nv_read(0x15DC, 1, &mode))
            gnss_shared()->dpo = mode;
        else
            ok = 0;
    }
    if (_ovra_gnss_load_assistance(h) != 1) ok = 0;
    return ok;
}

int ovra_gnss_SetGTPstatus(OVRA_GNSS_HANDLE h, uint8_t enable) {
    if (enable > 1) return -1;
    if (!h) return -1;
    uint8_t buf[4] = {uint8_t(enable ? 4 : 0), 0, 0, 0};
    if (!_nv_access(0x100C5, sizeof buf, buf, true, _gtp_nv_wait_ticks)) return 0;
    return gnss_gtp_status_refresh();
}

int ovra_gnss_GetGTPstatus(OVRA_GNSS_HANDLE h, uint8_t *status) {
    if (!status) return 0;
    GNSS_TRACE(TL_LOG, "ovra_gnss_GetGTPstatus before : %d", int(gnss_gtp_status));
    int rc = gnss_gtp_status_refresh();
    GNSS_TRACE(TL_LOG, "ovra_gnss_GetGTPstatus after : %d", int(gnss_gtp_status));
    *status = uint8_t(gnss_gtp_status);
    return rc;
}

int ovra_gnss_set_service(OVRA_GNSS_HANDLE h, uint8_t service, uint8_t value) {
    if (!h || value > 1 || service > 1) return -1;
    if (service == 1) return 1;
    _held g(h);
    if (!g.ok()) return 0;
    uint8_t one = 1;
    return _nv_write(0x1213, 1, &value) && _nv_write(0x133F, 1, &value) && _nv_write(0x121D2, 1, &one) &&
                   _nv_write(0x121F7, 1, &one)
               ? 1
               : 0;
}

int ovra_gnss_get_service(OVRA_GNSS_HANDLE h, uint8_t service, uint8_t *start_up_value,
                          uint8_t *stored_value) {
    if (!h || service > 1) return -1;
    if (service == 1) return 1;
    if (!start_up_value || !stored_value) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    uint8_t now = 0;
    if (!_xtra_enable_read(&now)) return 0;
    *start_up_value = gnss_shared()->xtra_enable;
    *stored_value = now;
    return 1;
}

int ovra_gnss_set_dpo(OVRA_GNSS_HANDLE h, const uint8_t *mode) {
    if (!h || !mode || *mode > 2) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    uint8_t m = *mode;
    if (!_nv_write(0x15DC, 1, &m)) return 0;
    if (m == 0 && !_dpo_extra_written) {
        uint8_t variant = 0, second = 0;
        gnss_hw_variant(&variant, &second);
        if (variant == 6 || variant == 7 || (variant == 1 && second == 0x70)) {
            uint8_t v[4] = {60, 0, 0, 0};
            if (!_nv_write(0x122B0, 4, v)) return 0;
        }
        _dpo_extra_written = 1;
    }
    uint8_t flag = m == 0 ? 1 : 0;
    return _nv_write(0x1A6F, 1, &flag);
}

int ovra_gnss_get_dpo(OVRA_GNSS_HANDLE h, uint8_t *mode) {
    if (!h || !mode) return -1;
    _held g(h);
    if (!g.ok()) return 0;
    *mode = gnss_shared()->dpo;
    return 1;
}

int ovra_gnss_set_setting(OVRA_GNSS_HANDLE h, uint32_t value) {
    if (!h) return -1;
    _held g(h);
    if (!g.ok() || !gnss_shared()->devinfo) return 0;
    return devinfo_svc_set(gnss_shared()->devinfo, DEVINFO_SVC_GNSS_SET, value) == 0 ? 1 : 0;
}

int ovra_gnss_get_setting(OVRA_GNSS_HANDLE h, uint32_t *value) {
    if (!h || !value) return -1;
    _held g(h);
    if (!g.ok() || !gnss_shared()->devinfo) return 0;
    uint8_t rec[DEVINFO_SVC_GNSS_GET_LEN];
    if (devinfo_svc_get(gnss_shared()->devinfo, DEVINFO_SVC_GNSS_GET, rec, sizeof rec) != 0) return 0;
    memcpy(value, rec + 8, 4);
    return 1;
}

int ovra_gnss_inject_xtra_file(OVRA_GNSS_HANDLE h) {
    if (!h) return -1;
    if (!gnss_handle_live(h)) return 0;
    _held g(h);
    if (!g.ok()) return 0;
    {
        std::lock_guard lk(_xtra_mtx);
        if (!_xtra_ev) {
            if (os_ev_create(&_xtra_ev, {}) != OVRA_OS_SUCCESS) return 0;
            memset(&_xtra_slot, 0, sizeof _xtra_slot);
        }
    }
    int fd = ovra_fs_open(_xtra_file, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - Failed to open xtra file");
        return 0;
    }
    OVRA_FS_STAT st{};
    if (ovra_fs_fstat(fd, &st) != 0 || st.st_size <= 0) {
        GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - Xtra file unexpectedly empty");
        ovra_fs_close(fd);
        return 0;
    }
    uint32_t size = uint32_t(st.st_size);
    uint32_t parts = size / QMI_LOC_XTRA_PART_MAX + (size % QMI_LOC_XTRA_PART_MAX ? 1 : 0);
    auto *req = static_cast<qmi_loc_inject_xtra_req *>(ovra_os_calloc(sizeof(qmi_loc_inject_xtra_req)));
    int rc = req ? 1 : 0;
    // The file is read a few dozen parts at a time (one part at a time when
    // that much memory is short): a read per 1 KB part cost more than its send.
    constexpr uint32_t chunk_parts = 32;
    auto *chunk = static_cast<uint8_t *>(ovra_os_malloc(chunk_parts * QMI_LOC_XTRA_PART_MAX));
    uint32_t chunk_len = 0, chunk_off = 0, file_left = size;
    for (uint32_t n = 1; rc == 1 && n <= parts; ++n) {
        uint32_t want = n < parts ? QMI_LOC_XTRA_PART_MAX : size - (parts - 1) * QMI_LOC_XTRA_PART_MAX;
        memset(req, 0, sizeof *req);
        bool read_ok;
        if (!chunk) {
            read_ok = ovra_fs_read(fd, req->data, want) == int(want);
        } else {
            if (chunk_off == chunk_len) {
                chunk_len = std::min<uint32_t>(file_left, chunk_parts * QMI_LOC_XTRA_PART_MAX);
                chunk_off = 0;
                read_ok = ovra_fs_read(fd, chunk, chunk_len) == int(chunk_len);
                file_left -= chunk_len;
            } else {
                read_ok = true;
            }
            if (read_ok) {
                memcpy(req->data, chunk + chunk_off, want);
                chunk_off += want;
            }
        }
        if (!read_ok) {
            GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - Error reading xtra file");
            rc = 0;
            break;
        }
        req->total_size = size;
        req->total_parts = uint16_t(parts);
        req->part = uint16_t(n);
        req->part_length = want;
        {
            std::lock_guard lk(_xtra_mtx);
            _xtra_arrived = false;
            ovra_os_ev_clear(_xtra_ev, 0x1);
        }
        qmi_loc_resp resp{};
        qmi_client_error_type e =
            qmi_client_send_msg_sync(h->loc_client, QMI_LOC_INJECT_XTRA, req, sizeof *req, &resp, sizeof resp,
                                     OVRA_QMI_SYNC_TIMEOUT_MS);
        if (e != QMI_NO_ERR) {
            GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - qmi_client_send_msg_sync result was NOT ok");
            rc = 0;
            break;
        }
        if (resp.result != 0) {
            GNSS_TRACE(TL_ERROR,
                       "ovra_gnss_inject_xtra_file - qmi_client_send_msg_sync resp.result != "
                       "QMI_RESULT_SUCCESS_V01");
            rc = 0;
            break;
        }
        // Bounded: a lost indication fails the injection instead of holding the mutex for ever.
        // The indication usually follows the answer at once: look briefly before sleeping on the event.
        uint32_t bits = 0;
        for (int spin = 0; spin < 200 && !__atomic_load_n(&_xtra_arrived, __ATOMIC_ACQUIRE); ++spin)
            std::this_thread::yield();
        if (!__atomic_load_n(&_xtra_arrived, __ATOMIC_ACQUIRE))
            ovra_os_ev_get(_xtra_ev, 0x1, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_xtra_ind_wait_ms));
        qmi_loc_inject_xtra_ind ind{};
        bool arrived;
        {
            std::lock_guard lk(_xtra_mtx);
            arrived = _xtra_arrived;
            ind = _xtra_slot;
            _xtra_arrived = false;
            memset(&_xtra_slot, 0, sizeof _xtra_slot);
        }
        if (!arrived) {
            GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - no indication for part %u", n);
            rc = 0;
            break;
        }
        if (ind.status != 0) GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - status %u", ind.status);
        if (!ind.part_valid) GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - no part number");
        if (ind.part != n)
            GNSS_TRACE(TL_ERROR, "ovra_gnss_inject_xtra_file - part %u, %u expected", ind.part, n);
        if (ind.status != 0 || !ind.part_valid || ind.part != n) rc = 0;
    }
    ovra_os_free(chunk);
    ovra_os_free(req);
    ovra_fs_close(fd);
    return rc;
}

int ovra_gnss_reset(OVRA_GNSS_HANDLE h, uint8_t type) {
    if (!h || type > 3) return -1;
    if (!gnss_handle_live(h)) return 0;
    if (qapi_Loc_Stop_Tracking(h->track_client, h->track_session) != 0) return 0;
    int status = 0;
    {
        _held g(h);
        if (!g.ok()) return 0;
        if (type != 3) {
            if (!_reset_ev && os_ev_create(&_reset_ev, {}) != OVRA_OS_SUCCESS) return 0;
            ovra_os_ev_clear(_reset_ev, 0x1);
            _reset_done_status = -1;
            uint32_t bits = 0;
            if (qapi_Loc_Reset_Engine(h->track_client, type == 2 ? 2 : 1, _reset_done, nullptr) != 0 ||
                ovra_os_ev_get(_reset_ev, 0x1, OVRA_OS_EV_OR_CLEAR, &bits,
                               ovra_os_ms2ticks(_reset_wait_ms)) != OVRA_OS_SUCCESS)
                status = -1;
            else
                status = _reset_done_status;
        }
    }
    uint32_t seconds = gnss_tracking_interval_s(h->shared);
    qapi_Location_Options_t opt{sizeof(qapi_Location_Options_t), seconds * 1000, 0, 0};
    uint32_t session = 0;
    if (qapi_Loc_Start_Tracking(h->track_client, &opt, &session) != 0) return 0;
    h->track_session = session;
    return status == 0 ? 1 : 0;
}

int ovra_gnss_files_init(void) {
    OVRA_FS_STAT st{};
    ovra_fs_mkdir("/GNSS", 0777);
    if (ovra_fs_stat(_tbf_file, &st) != 0 && _write_new(_tbf_file, "1") != 1) return 0;
    qapi_Loc_Config_Files_Ensure();
    return 1;
}

}  // extern "C"
