// Information service: identity texts from the modem's DMS service, SIM files
// through its UIM service, platform device-information items, the module
// customization from NV, and the forbidden-PLMN file.
#include "ovra/ovra_info.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/info/info_internal.h"
#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_devinfo.h"
#include "ovra/ovra_list.h"
#include "runtime/list/handle_publish.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"
#include "platform/qmi/qmi_dms.h"
#include "platform/qmi/qmi_uim.h"
#include "runtime/os/os_named.h"

#define INFO_LOG(...) ovra_trace_emit("ovra_info", __LINE__, TC_INFO, TL_ERROR, __VA_ARGS__)
#define INFO_WARN(...) ovra_trace_emit("ovra_info", __LINE__, TC_INFO, TL_WARNING, __VA_ARGS__)

struct ovra_info_handle_s {
    qmi_client_type dms;
    qmi_client_type uim;
    uint16_t size;
    char *buffer;
};

namespace {

enum class _res { ok, failed };

// Getters build their answer here; only a success replaces the handle's text.
using _text = std::string;
using _getter = _res (*)(OVRA_INFO_HANDLE h, _text &out);

_res _imei(OVRA_INFO_HANDLE h, _text &out);
_res _fw_version(OVRA_INFO_HANDLE h, _text &out);
_res _sw_full(OVRA_INFO_HANDLE h, _text &out);
_res _manufacturer(OVRA_INFO_HANDLE h, _text &out);
_res _model(OVRA_INFO_HANDLE h, _text &out);
_res _revision(OVRA_INFO_HANDLE h, _text &out);
_res _msisdn_modem(OVRA_INFO_HANDLE h, _text &out);
_res _imsi(OVRA_INFO_HANDLE h, _text &out);
_res _svn(OVRA_INFO_HANDLE h, _text &out);
_res _undefined(OVRA_INFO_HANDLE h, _text &out);
_res _file_6f43(OVRA_INFO_HANDLE h, _text &out);
_res _tid_and_type(OVRA_INFO_HANDLE h, _text &out);
_res _iccid(OVRA_INFO_HANDLE h, _text &out);
_res _serial_factory(OVRA_INFO_HANDLE h, _text &out);
_res _sw_version(OVRA_INFO_HANDLE h, _text &out);
_res _msisdn_sim(OVRA_INFO_HANDLE h, _text &out);

// By information id.
constexpr std::array<_getter, OVRA_INFO_GET_COUNT> _getters = {
    _imei, _fw_version, _sw_full,   _manufacturer, _model, _revision,       _msisdn_modem, _imsi,
    _svn,  _undefined,  _file_6f43, _tid_and_type, _iccid, _serial_factory, _sw_version,   _msisdn_sim,
};

constexpr uint32_t _dms_ids[] = {QMI_DMS_MSG_GET_MANUFACTURER,   QMI_DMS_MSG_GET_MODEL,
                                 QMI_DMS_MSG_GET_REVISION,       QMI_DMS_MSG_GET_MSISDN,
                                 QMI_DMS_MSG_GET_SERIAL_NUMBERS, QMI_DMS_MSG_GET_SW_VERSION};

constexpr uint8_t _path_mf[] = {0x00, 0x3F};
constexpr uint8_t _path_df[] = {0x00, 0x3F, 0xFF, 0x7F};
constexpr size_t _msisdn_min_record = 28;
constexpr int _msisdn_records = 5;
constexpr size_t _fplmn_min = 12;

std::mutex _list_mtx;
OVRA_LIST_HANDLE _handles = nullptr;

template <size_t N>
std::string _field(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));  // never past the field
}

bool _accepted(int rc, uint32_t result, uint32_t error) {
    return rc == QMI_NO_ERR && result == 0 && error != QMI_DMS_ERR_INFO_UNAVAILABLE &&
           error != QMI_DMS_ERR_DEVICE_NOT_READY;
}

// resp is zero-filled by the caller.
template <typename Resp>
_res _dms(OVRA_INFO_HANDLE h, uint32_t id, Resp &resp) {
    int rc = ovra_info_qmi_send_sync(h->dms, id, &resp, sizeof(Resp));
    if (!_accepted(rc, resp.hdr.result, resp.hdr.error)) {
        INFO_LOG("qmi client sync error %d [msg 0x%02X, result %u, error %u]", rc, id, resp.hdr.result,
                 resp.hdr.error);
        return _res::failed;
    }
    return _res::ok;
}

void _fill_file(qmi_uim_file_id &f, uint16_t id) {
    f.file_id = id;
    bool mf = id == QMI_UIM_EF_ICCID;
    f.path_len = mf ? sizeof _path_mf : sizeof _path_df;
    memcpy(f.path, mf ? _path_mf : _path_df, f.path_len);
}

// The content of a transparent file; bounded by the answer's field.
_res _uim_read(qmi_client_type uim, uint16_t file, std::string &content) {
    if (!uim) return _res::failed;
    qmi_uim_read_transparent_req req{};
    req.session.session_type = QMI_UIM_SESSION_PRIMARY_GW;
    _fill_file(req.file, file);
    auto resp = std::make_unique<qmi_uim_read_transparent_resp>();
    int rc = qmi_client_send_msg_sync(uim, QMI_UIM_MSG_READ_TRANSPARENT, &req, sizeof req, resp.get(),
                                      sizeof *resp, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (!_accepted(rc, resp->hdr.result, resp->hdr.error)) {
        INFO_LOG("qmi client sync error %d [file 0x%04X, result %u, error %u]", rc, file, resp->hdr.result,
                 resp->hdr.error);
        return _res::failed;
    }
    if (!resp->read_result_valid || resp->content_len == 0) {
        INFO_LOG("uim_resp.read_result_valid %d content_len %u [file 0x%04X]", resp->read_result_valid,
                 resp->content_len, file);
        return _res::failed;
    }
    size_t n = std::min<size_t>(resp->content_len, QMI_UIM_READ_CONTENT_MAX);
    content.assign(reinterpret_cast<const char *>(resp->content), n);
    return _res::ok;
}

// ---- texts from DMS ----

_res _imei(OVRA_INFO_HANDLE h, _text &out) {
    qmi_dms_serial_numbers_resp r{};
    if (_dms(h, QMI_DMS_MSG_GET_SERIAL_NUMBERS, r) != _res::ok || !r.imei_valid) return _res::failed;
    out = _field(r.imei).substr(0, 15);
    return _res::ok;
}

_res _svn(OVRA_INFO_HANDLE h, _text &out) {
    qmi_dms_serial_numbers_resp r{};
    if (_dms(h, QMI_DMS_MSG_GET_SERIAL_NUMBERS, r) != _res::ok || !r.imeisv_svn_valid) return _res::failed;
    out = _field(r.imeisv_svn);
    return _res::ok;
}

_res _version_text(OVRA_INFO_HANDLE h, std::string &text) {
    auto r = std::make_unique<qmi_dms_sw_version_resp>();  // 4.6 KB: not on a task's stack
    if (_dms(h, QMI_DMS_MSG_GET_SW_VERSION, *r) != _res::ok) return _res::failed;
    text = _field(r->sw_version);
    return _res::ok;
}

_res _sw_full(OVRA_INFO_HANDLE h, _text &out) {
    return _version_text(h, out);
}

_res _sw_version(OVRA_INFO_HANDLE h, _text &out) {
    std::string t;
    if (_version_text(h, t) != _res::ok) return _res::failed;
    out = t.substr(0, t.find('\r'));
    return _res::ok;
}

_res _fw_version(OVRA_INFO_HANDLE h, _text &out) {
    std::string t;
    if (_version_text(h, t) != _res::ok) return _res::failed;
    size_t lf = t.find('\n');
    if (lf == std::string::npos) return _res::failed;
    std::string rest = t.substr(lf + 1);
    out = rest.substr(0, rest.find('\r'));
    return _res::ok;
}

_res _manufacturer(OVRA_INFO_HANDLE h, _text &out) {
    qmi_dms_manufacturer_resp r{};
    if (_dms(h, QMI_DMS_MSG_GET_MANUFACTURER, r) != _res::ok) return _res::failed;
    out = _field(r.manufacturer);
    return _res::ok;
}

_res _model(OVRA_INFO_HANDLE h, _text &out) {
    qmi_dms_model_resp r{};
    if (_dms(h, QMI_DMS_MSG_GET_MODEL, r) != _res::ok) return _res::failed;
    out = _field(r.model);
    return _res::ok;
}

_res _revision(OVRA_INFO_HANDLE h, _text &out) {
    qmi_dms_revision_resp r{};
    if (_dms(h, QMI_DMS_MSG_GET_REVISION, r) != _res::ok) return _res::failed;
    out = _field(r.revision);
    return _res::ok;
}

_res _msisdn_modem(OVRA_INFO_HANDLE h, _text &out) {
    auto r = std::make_unique<qmi_dms_msisdn_resp>();
    int rc = ovra_info_qmi_send_sync(h->dms, QMI_DMS_MSG_GET_MSISDN, r.get(), sizeof *r);
    if (rc == QMI_NO_ERR && r->hdr.error == QMI_DMS_ERR_NOT_PROVISIONED) {
        INFO_WARN("msisdn_resp.voice_number empty");
        out.clear();
        return _res::ok;
    }
    if (!_accepted(rc, r->hdr.result, r->hdr.error)) {
        INFO_LOG("qmi client sync error %d [msg 0x24, result %u, error %u]", rc, r->hdr.result, r->hdr.error);
        return _res::failed;
    }
    out = _field(r->voice_number);
    return _res::ok;
}

_res _undefined(OVRA_INFO_HANDLE, _text &out) {
    out = "undefined";
    return _res::ok;
}

// ---- SIM files ----

_res _imsi(OVRA_INFO_HANDLE h, _text &out) {
    std::string c;
    if (_uim_read(h->uim, QMI_UIM_EF_IMSI, c) != _res::ok) return _res::failed;
    if (c.size() < 9) {
        INFO_LOG("IMSI content too short (%d)", int(c.size()));
        return _res::failed;
    }
    // Byte 1 holds the first digit beside the parity nibble; a shorter IMSI
    // ends in filler nibbles.
    uint8_t nibs[15];
    nibs[0] = uint8_t(c[1]) >> 4;
    for (size_t i = 2; i <= 8; ++i) {
        nibs[2 * i - 3] = uint8_t(c[i]) & 0x0F;
        nibs[2 * i - 2] = uint8_t(c[i]) >> 4;
    }
    out.clear();
    for (uint8_t n : nibs) {
        if (n > 9) break;
        out.push_back(char('0' + n));
    }
    return _res::ok;
}

_res _file_6f43(OVRA_INFO_HANDLE h, _text &out) {
    std::string c;
    if (_uim_read(h->uim, QMI_UIM_EF_6F43, c) != _res::ok) return _res::failed;
    out = std::to_string(unsigned(uint8_t(c[0])));
    return _res::ok;
}

// BCD digits, low nibble first; F ends, 10..14 print as 'A'..'E'.
void _bcd(std::string_view bytes, std::string &out) {
    for (unsigned char b : bytes)
        for (uint8_t nib : {uint8_t(b & 0x0F), uint8_t(b >> 4)}) {
            if (nib == 0x0F) return;
            out.push_back(nib < 10 ? char('0' + nib) : char('A' + nib - 10));
        }
}

_res _iccid(OVRA_INFO_HANDLE h, _text &out) {
    std::string c;
    if (_uim_read(h->uim, QMI_UIM_EF_ICCID, c) != _res::ok) return _res::failed;
    out.clear();
    _bcd(c, out);
    return _res::ok;
}

// One EF_MSISDN record as its line, or false when it holds no number.
bool _msisdn_line(std::string_view rec, std::string &line) {
    size_t len = rec.size();
    std::string_view alpha = rec.substr(0, len - 14);
    alpha = alpha.substr(0, alpha.find('\xFF'));
    unsigned bcd_len = uint8_t(rec[len - 14]);
    if (bcd_len < 1 || bcd_len > 13) {
        INFO_WARN("bcdNumberLen %d is not valid", int(bcd_len));
        return false;
    }
    uint8_t ton = uint8_t(rec[len - 13]);
    bool intl = ((ton >> 4) & 0x07) == 1;
    // The length counts the type byte; the capability and extension bytes
    // after the ten digit bytes are never digits.
    size_t digit_bytes = std::min<size_t>(bcd_len - 1, 10);
    std::string digits = intl ? "+" : "";
    _bcd(rec.substr(len - 12, digit_bytes), digits);
    char type[8];
    snprintf(type, sizeof type, "%.3d", intl ? 145 : 129);
    line = "\"" + std::string(alpha) + "\",\"" + digits + "\"," + type + "\r\n";
    return true;
}

_res _msisdn_sim(OVRA_INFO_HANDLE h, _text &out) {
    uint8_t ready = 0, pin = 1;
    int res = ovra_info_sim_ready(h->uim, &ready, &pin);
    if (res != 1 || ready != 1 || pin != 0) {
        INFO_WARN("ovra_info_check_SIM_and_PIN res %d", res == 1 ? (ready ? 2 : 3) : res);
        out.clear();
        return _res::ok;
    }
    out.clear();
    auto resp = std::make_unique<qmi_uim_read_record_resp>();
    for (int rec = 1; rec <= _msisdn_records; ++rec) {
        qmi_uim_read_record_req req{};
        req.session.session_type = QMI_UIM_SESSION_PRIMARY_GW;
        _fill_file(req.file, QMI_UIM_EF_MSISDN);
        req.record = uint16_t(rec);
        memset(resp.get(), 0, sizeof *resp);
        int rc = qmi_client_send_msg_sync(h->uim, QMI_UIM_MSG_READ_RECORD, &req, sizeof req, resp.get(),
                                          sizeof *resp, OVRA_QMI_SYNC_TIMEOUT_MS);
        if (rc != QMI_NO_ERR) {
            INFO_LOG("qmi client sync error %d [rc %d]", rc, rec);
            continue;
        }
        if (resp->hdr.result != 0) {
            INFO_LOG("qmi client sync resp result %d [rc %d]", int(resp->hdr.result), rec);
            continue;
        }
        if (!_accepted(rc, resp->hdr.result, resp->hdr.error)) {
            INFO_LOG("qmi client sync resp error %d [rc %d]", int(resp->hdr.error), rec);
            continue;
        }
        if (!resp->read_result_valid) {
            INFO_LOG("uim_resp.read_result_valid %d [rec %d]", resp->read_result_valid, rec);
            continue;
        }
        size_t n = std::min<size_t>(resp->content_len, QMI_UIM_RECORD_CONTENT_MAX);
        if (n < _msisdn_min_record) {
            INFO_LOG("uim_resp.read_result.content_len %d", int(resp->content_len));
            continue;
        }
        std::string line;
        if (_msisdn_line(std::string_view(reinterpret_cast<const char *>(resp->content), n), line))
            out += line;
    }
    if (out.empty()) INFO_WARN("MSISDN empty");
    return _res::ok;
}

// ---- platform items ----

bool _item(uint32_t id, uint8_t *buf, uint32_t size) {
    return ovra_devinfo_get(id, buf, size) == 1;
}

_res _tid_and_type(OVRA_INFO_HANDLE, _text &out) {
    uint8_t version = 0;
    if (!_item(1, &version, 1)) {
        INFO_LOG("getTidAndType - BAD POINTER");
        return _res::failed;
    }
    if (version < 4) return _res::failed;
    std::array<uint8_t, 8> item3{}, item11{};
    if (!_item(3, item3.data(), 8) || !_item(11, item11.data(), 8)) {
        INFO_LOG("getTidAndType - BAD POINTER");
        return _res::failed;
    }
    char text[40];
    if (std::any_of(item11.begin(), item11.end(), [](uint8_t b) { return b != 0; })) {
        int n = 0;
        for (uint8_t b : item11) n += snprintf(text + n, sizeof text - size_t(n), "%02x", b);
        for (uint8_t b : item3) n += snprintf(text + n, sizeof text - size_t(n), "%02x", b);
        snprintf(text + n, sizeof text - size_t(n), ",%d", 1);
    } else {
        char id[DEVINFO_ALT_ID_LEN + 1];
        if (devinfo_alt_id_read(id, sizeof id) != DEVINFO_ALT_ID_LEN) return _res::failed;
        snprintf(text, sizeof text, "%.32s,%d", id, 0);
    }
    out = text;
    return _res::ok;
}

// The serial number from the factory record, false without a sound one.
bool _imei_from_ico(const uint8_t *rec, std::string &out) {
    if (rec[30] != 0x5A || rec[31] != 0xA5) {
        INFO_LOG("CalcImeiFromIco - BAD CHECK WORDS");
        return false;
    }
    uint8_t d[15];
    for (int i = 0; i < 15; ++i) d[i] = uint8_t(rec[i] ^ rec[i + 15]);
    for (int i = 0; i < 14; ++i)
        if (d[i] < '0' || d[i] > '9') return false;
    char text[20];
    int n = 0;
    for (int i = 0; i < 14; i += 2)
        n += snprintf(text + n, sizeof text - size_t(n), "%02X", (d[i] - '0') << 4 | (d[i + 1] - '0'));
    int last = d[14] == 0xFF ? 0 : d[14] - '0';
    snprintf(text + n, sizeof text - size_t(n), "%d", last);
    out = text;
    return true;
}

_res _serial_factory(OVRA_INFO_HANDLE h, _text &out) {
    uint8_t version = 0;
    if (!_item(1, &version, 1)) return _res::failed;
    if (version < 3) return _imei(h, out);
    std::array<uint8_t, 32> rec{};
    if (!_item(12, rec.data(), uint32_t(rec.size()))) {
        INFO_LOG("getSerialNumFactory - Something wrong happens");
        return _res::failed;
    }
    return _imei_from_ico(rec.data(), out) ? _res::ok : _imei(h, out);
}

// ---- handles ----

bool _live_locked(OVRA_INFO_HANDLE h) {
    return h && _handles && ovra_FindItemInList(_handles, h) >= 0;
}

// The buffer for a new answer; the reuse of a large enough one is the normal
// case here and not worth a log line per request.
bool _buffer_for(OVRA_INFO_HANDLE h, size_t need) {
    if (need > 0xFFFF) return false;
    if (h->buffer && h->size >= need) {
        memset(h->buffer, 0, h->size);
        return true;
    }
    return ovra_info_alloc_buffer(h, uint16_t(need)) == 1;
}

int _publish(OVRA_INFO_HANDLE h, const std::string &text, char **out) {
    if (!_buffer_for(h, text.size() + 1)) return 0;
    memcpy(h->buffer, text.data(), text.size());
    h->buffer[text.size()] = '\0';
    *out = h->buffer;
    return 1;
}

// ---- customization read ----

// One read at a time, on state that is never freed: a callback that comes
// after its wait ended meets a live record, sees that its handle is no longer
// the current one, and changes nothing.
struct _nv_wait {
    std::mutex call;  // serialises the reads
    std::mutex m;     // the fields below
    ovra_os_ev ev = nullptr;
    OVRA_NV_HANDLE current = nullptr;
    bool ok = false;
    uint32_t size = 0;
    uint8_t data[64]{};
};
_nv_wait &_nvw() {
    static _nv_wait *w = new _nv_wait;  // lives as long as the process
    return *w;
}

constexpr uint32_t _ev_done = 1u << 1;

void nvCallback(OVRA_NV_HANDLE nv, uint32_t event, uint16_t, void *data, void *user) {
    auto *w = static_cast<_nv_wait *>(user);
    if (!w) {
        INFO_LOG("nvCallback: userdata NULL");
        return;
    }
    if (event != OVRA_NV_EVENT_READ) {
        INFO_LOG("nv_ind_cb wrong nv event");
        return;
    }
    ovra_os_ev ev = nullptr;
    {
        std::lock_guard lk(w->m);
        if (nv != w->current) return;  // a read that was given up
        auto *e = static_cast<OVRA_NV_READ_EVENT *>(data);
        if (!e) {
            INFO_LOG("nvCallback: resp_struct NULL");
        } else if (e->result != 1 || !e->buffer) {
            INFO_LOG("NV read ERROR: Data NULL");
        } else {
            w->ok = true;
            w->size = std::min<uint32_t>(e->bytes, sizeof w->data);
        }
        ev = w->ev;
    }
    // Every read event ends the wait, a failed one too.
    ovra_os_ev_set(ev, _ev_done, OVRA_OS_EV_OR);
}

_res _customization(std::string &out) {
    _nv_wait &w = _nvw();
    std::lock_guard call(w.call);
    if (!w.ev && os_ev_create(&w.ev, {}) != OVRA_OS_SUCCESS) {
        INFO_LOG("event creation error");
        return _res::failed;
    }
    OVRA_NV_HANDLE nv = nullptr;
    if (ovra_nv_init(&nv, nvCallback, &w) != 1) {
        INFO_LOG("ovra_nv_init error");
        return _res::failed;
    }
    uint32_t bits = 0;
    ovra_os_ev_get(w.ev, _ev_done, OVRA_OS_EV_OR_CLEAR, &bits, 0);  // nothing left from before
    {
        std::lock_guard lk(w.m);
        w.current = nv;
        w.ok = false;
        w.size = 0;
        memset(w.data, 0, sizeof w.data);
    }
    _res res = _res::failed;
    uint32_t size = ovra_nv_item_lookup(nv, OVRA_INFO_NV_CUSTOMIZATION);
    if (size == 0 || size > sizeof w.data) {
        INFO_LOG("ovra_nv_get_size error");
    } else if (ovra_nv_read(nv, OVRA_INFO_NV_CUSTOMIZATION, size, w.data) != 1) {
        INFO_LOG("ovra_nv_read error");
    } else if (ovra_os_ev_get(w.ev, _ev_done, OVRA_OS_EV_OR_CLEAR, &bits,
                              ovra_os_ms2ticks(OVRA_INFO_NV_WAIT_MS)) != OVRA_OS_SUCCESS) {
        INFO_LOG("customization read: no answer");
    } else {
        std::lock_guard lk(w.m);
        if (w.ok) {
            out.assign(reinterpret_cast<const char *>(w.data),
                       strnlen(reinterpret_cast<const char *>(w.data), w.size));
            res = _res::ok;
        }
    }
    {
        std::lock_guard lk(w.m);
        w.current = nullptr;
    }
    // Drops a read still in progress: no callback follows.
    if (ovra_nv_deinit(nv) != 1) INFO_WARN("ovra_nv_deinit failed");
    return res;
}

// ---- forbidden PLMNs ----

void _plmn_text(std::string_view content, std::string &out) {
    auto digit = [&](uint8_t nib) { out.push_back(nib < 10 ? char('0' + nib) : char('A' + nib - 10)); };
    for (size_t i = 0; i + 3 <= content.size(); i += 3) {
        uint8_t b0 = uint8_t(content[i]), b1 = uint8_t(content[i + 1]), b2 = uint8_t(content[i + 2]);
        if (b0 == 0xFF && b1 == 0xFF && b2 == 0xFF) continue;
        if (!out.empty()) out.push_back(',');
        digit(b0 & 0x0F);
        digit(b0 >> 4);
        digit(b1 & 0x0F);
        digit(b2 & 0x0F);
        digit(b2 >> 4);
        if ((b1 >> 4) != 0x0F) digit(b1 >> 4);
    }
}

}  // namespace

int ovra_info_qmi_send_sync(qmi_client_type client, uint32_t msg_id, void *response, uint32_t response_size) {
    if (!client || !response ||
        std::find(std::begin(_dms_ids), std::end(_dms_ids), msg_id) == std::end(_dms_ids))
        return -100;
    qmi_dms_empty_req req{};
    return qmi_client_send_msg_sync(client, msg_id, &req, sizeof req, response, response_size,
                                    OVRA_QMI_SYNC_TIMEOUT_MS);
}

// Until the SIM API answers this, the UIM card state does.
int ovra_info_sim_ready(qmi_client_type uim, uint8_t *ready, uint8_t *pin_pending) {
    if (!uim || !ready || !pin_pending) return 0;
    qmi_uim_get_card_status_req req{};
    qmi_uim_get_card_status_resp resp{};
    int rc = qmi_client_send_msg_sync(uim, QMI_UIM_MSG_GET_CARD_STATUS, &req, sizeof req, &resp, sizeof resp,
                                      OVRA_QMI_SYNC_TIMEOUT_MS);
    if (rc != QMI_NO_ERR || resp.hdr.result != 0 || !resp.card_status_valid) return 0;
    *ready = resp.card_state == QMI_UIM_CARD_PRESENT && resp.app_state == QMI_UIM_APP_READY ? 1 : 0;
    *pin_pending =
        resp.app_state == QMI_UIM_APP_PIN1_OR_UPIN_REQ || resp.app_state == QMI_UIM_APP_PUK1_OR_PUK_REQ ||
                resp.pin1_state == QMI_UIM_PIN_ENABLED_NOT_VERIFIED || resp.pin1_state == QMI_UIM_PIN_BLOCKED
            ? 1
            : 0;
    return 1;
}

extern "C" {

int ovra_info_init(OVRA_INFO_HANDLE *out) {
    if (!out) return 0;
    *out = nullptr;
    auto *h = static_cast<OVRA_INFO_HANDLE>(ovra_os_calloc(sizeof(ovra_info_handle_s)));
    if (!h) return 0;
    auto undo = [h] {
        ovra_qmi_release_client(h->dms);
        ovra_qmi_release_client(h->uim);
        ovra_os_free(h);
    };
    if (ovra_qmi_open_dms_client(&h->dms, h) != 1 || ovra_qmi_open_uim_client(&h->uim, h) != 1) {
        undo();
        return 0;
    }
    std::lock_guard lk(_list_mtx);
    return handle_list_publish(&_handles, h, out, undo);
}

int ovra_info_deinit(OVRA_INFO_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    int idx = handle_list_index(_handles, h);
    if (idx < 0) return 0;
    ovra_os_free(h->buffer);
    h->buffer = nullptr;
    h->size = 0;
    ovra_qmi_release_client(h->dms);
    int rc = ovra_qmi_release_client(h->uim);
    if (ovra_DeleteItemFromList(_handles, idx) < 0)  // the list frees the record
        INFO_LOG("%s@%d: can't delete handle from list", __func__, __LINE__);
    ovra_list_remove_locked(&_handles);
    return rc;
}

int ovra_info_alloc_buffer(OVRA_INFO_HANDLE h, uint16_t size) {
    if (!h) {
        INFO_LOG("h is NULL");
        return 0;
    }
    if (size == 0) return 0;
    if (h->buffer && h->size >= size) {
        INFO_WARN("h->buffer already created");
        memset(h->buffer, 0, h->size);
        return 1;
    }
    ovra_os_free(h->buffer);
    h->buffer = nullptr;
    h->size = 0;
    h->buffer = static_cast<char *>(ovra_os_calloc(size));
    if (!h->buffer) {
        INFO_LOG("ovra_os_malloc %d", size);
        return 0;
    }
    h->size = size;
    return 1;
}

int ovra_info_get(OVRA_INFO_HANDLE h, uint32_t id, char **out) {
    if (!h || !out || id >= OVRA_INFO_GET_COUNT) return 0;
    {
        std::lock_guard lk(_list_mtx);
        if (!_live_locked(h)) return 0;
    }
    std::string text;
    if (_getters[id](h, text) != _res::ok) return 0;
    return _publish(h, text, out);
}

int ovra_info_get_customization(OVRA_INFO_HANDLE h, char **out) {
    if (!h || !out) return 0;
    {
        std::lock_guard lk(_list_mtx);
        if (!_live_locked(h)) return 0;
    }
    std::string text;
    if (_customization(text) != _res::ok) return 0;
    return _publish(h, text, out);
}

int ovra_info_fplmn_read(char *out, uint32_t length) {
    if (!out || length == 0) return 0;
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) {
        INFO_LOG("#FPLMN EF_FPLMN_Read error");
        return 0;
    }
    int res = 0;
    std::string content;
    if (_uim_read(h->uim, QMI_UIM_EF_FPLMN, content) != _res::ok) {
        INFO_LOG("#FPLMN getEfFPLMN error");
    } else if (content.size() < _fplmn_min) {
        INFO_LOG("#FPLMN getEfFPLMN check FAIL (len=%d)", int(content.size()));
    } else {
        ovra_trace_emit("ovra_info", __LINE__, TC_INFO, TL_LOG, "#FPLMN getEfFPLMN read content_len=%d",
                        int(content.size()));
        std::string text;
        _plmn_text(content, text);
        if (text.empty()) INFO_WARN("#FPLMN EF_FPLMN_Read EF_FPLMN is EMPTY");
        size_t n = std::min<size_t>(text.size(), length - 1);
        memcpy(out, text.data(), n);
        out[n] = '\0';
        res = 1;
    }
    if (!res) INFO_LOG("#FPLMN EF_FPLMN_Read error");
    ovra_info_deinit(h);
    return res;
}

int ovra_info_fplmn_clear(void) {
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) {
        INFO_LOG("#FPLMN EF_FPLMN_Clear error");
        return 0;
    }
    uint32_t size = _fplmn_min;
    qmi_uim_get_file_attributes_req areq{};
    areq.session.session_type = QMI_UIM_SESSION_PRIMARY_GW;
    _fill_file(areq.file, QMI_UIM_EF_FPLMN);
    qmi_uim_get_file_attributes_resp aresp{};
    int rc = qmi_client_send_msg_sync(h->uim, QMI_UIM_MSG_GET_FILE_ATTRIBUTES, &areq, sizeof areq, &aresp,
                                      sizeof aresp, OVRA_QMI_SYNC_TIMEOUT_MS);
    if (!_accepted(rc, aresp.hdr.result, aresp.hdr.error) || !aresp.file_attributes_valid) {
        INFO_LOG("#FPLMN clearEfFPLMN Error getting file size - set default file size");
    } else {
        size = aresp.file_size;
    }
    int res = 0;
    if (size > QMI_UIM_WRITE_DATA_MAX) {
        INFO_LOG("#FPLMN clearEfFPLMN file size %u above one write", size);
    } else {
        auto req = std::make_unique<qmi_uim_write_transparent_req>();
        req->session.session_type = QMI_UIM_SESSION_PRIMARY_GW;
        _fill_file(req->file, QMI_UIM_EF_FPLMN);
        req->offset = 0;
        req->data_len = size;
        memset(req->data, 0xFF, size);
        qmi_uim_write_transparent_resp resp{};
        rc = qmi_client_send_msg_sync(h->uim, QMI_UIM_MSG_WRITE_TRANSPARENT, req.get(), sizeof *req, &resp,
                                      sizeof resp, OVRA_QMI_SYNC_TIMEOUT_MS);
        INFO_LOG("#FPLMN clearEfFPLMN : qmi_client_send_msg_sync [%d]", rc);
        if (rc == QMI_NO_ERR)
            INFO_LOG("#FPLMN clearEfFPLMN error %X result %d", resp.hdr.error, int(resp.hdr.result));
        res = _accepted(rc, resp.hdr.result, resp.hdr.error) ? 1 : 0;
    }
    if (!res) INFO_LOG("#FPLMN EF_FPLMN_Clear error");
    ovra_info_deinit(h);
    return res;
}

int ovra_info_startup(void) {
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) {
        INFO_LOG("m2m_app: information service not available");
        return 0;
    }
    char *version = nullptr;
    int rc = ovra_info_get(h, OVRA_INFO_GET_SW_VERSION, &version);
    if (rc == 1)
        ovra_trace_emit("m2m_app", __LINE__, TC_GENERIC, TL_LOG, "m2m_app: software package version %s",
                        version);
    else
        INFO_LOG("m2m_app: software package version not available");
    ovra_info_deinit(h);
    return rc;
}

}  // extern "C"
