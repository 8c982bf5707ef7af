// SIM service (QMI UIM 0x0B) of the simulated modem: the elementary files
// that the firmware reads (ICCID, IMSI, 6F43, MSISDN records, forbidden
// PLMNs), built from the scenario, with the writes and test overrides kept in
// <state dir>/uim_files.
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_persist.h"
#include "platform/qmi/qmi_uim.h"

namespace {

// Answers SIM file requests from two layers: contents computed from the scenario, and overrides
// that replace a whole file or a single record. A request first passes the refusal list, then
// _access checks SIM state, file id and path under the model's lock, and the contents are then
// read or changed under _mtx. Writes, sent messages and the test controls store an override and
// rewrite the state file, which modem_uim_start loads before it registers the service. Functions
// ending in _locked expect _mtx to be held.
constexpr size_t _msisdn_record_len = 28;  // 14 alpha bytes and the 14-byte number
constexpr int _msisdn_records = 5;

// One row per file the service knows; an id without a row is answered as not found.
struct _file_row {
    uint16_t id;
    bool under_df;  // 3F00/7FFF, else directly under 3F00
    bool records;
};
constexpr _file_row _files[] = {
    {QMI_UIM_EF_ICCID, false, false}, {QMI_UIM_EF_IMSI, true, false},  {QMI_UIM_EF_6F43, true, false},
    {QMI_UIM_EF_MSISDN, true, true},  {QMI_UIM_EF_FPLMN, true, false},
};

// Guards the overrides, the state file name and the refusal list. It is not recursive, so the
// _locked functions must not take it themselves.
std::mutex _mtx;
std::map<uint16_t, std::vector<uint8_t>> _file_over;                    // whole transparent files
std::map<std::pair<uint16_t, int>, std::vector<uint8_t>> _record_over;  // single records
std::string _state_file;
std::set<uint32_t> _refused;  // message ids answered with an internal error

using bytes = std::vector<uint8_t>;

const _file_row *_row(uint16_t id) {
    for (auto &f : _files)
        if (f.id == id) return &f;
    return nullptr;
}

// Digits two per byte, the first in the low nibble; an odd count ends in F.
bytes _bcd_swapped(const std::string &digits, size_t out_len) {
    // Starting from FF leaves unused bytes as filler. Digits beyond 2 * out_len are dropped.
    bytes b(out_len, 0xFF);
    for (size_t i = 0; i < digits.size() && i / 2 < out_len; ++i) {
        uint8_t d = uint8_t(digits[i] - '0');
        // An even index writes F into the high nibble, which the next digit replaces if there is
        // one: "123" into two bytes gives 21 F3.
        b[i / 2] = i % 2 ? uint8_t((b[i / 2] & 0x0F) | d << 4) : uint8_t(0xF0 | d);
    }
    return b;
}

// Length byte, then the digits. "001010123456789" has 15 digits: the length is (15 + 2) / 2 = 8,
// byte 1 is 09, and the other 14 digits fill seven bytes as 10 10 10 32 54 76 98. An empty IMSI
// gives 01 F1 and filler.
bytes _imsi(const std::string &imsi) {
    bytes b(9, 0xFF);
    b[0] = uint8_t((imsi.size() + 2) / 2);
    // The first digit sits beside the parity nibble (9: odd count).
    b[1] = uint8_t((imsi.empty() ? 0xF : imsi[0] - '0') << 4 | (imsi.size() % 2 ? 0x9 : 0x1));
    bytes rest = _bcd_swapped(imsi.size() > 1 ? imsi.substr(1) : std::string(), 7);
    std::copy(rest.begin(), rest.end(), b.begin() + 2);
    return b;
}

// Three bytes per network, with F in place of a missing third MNC digit: "26201" becomes 62 F2 10
// and "310410" becomes 13 00 14.
bytes _plmn(const std::string &p) {
    auto d = [&](size_t i) { return uint8_t(i < p.size() ? p[i] - '0' : 0xF); };
    // MCC 1 2 3, MNC 1 2 (3)
    return {uint8_t(d(1) << 4 | d(0)), uint8_t((p.size() == 6 ? d(5) : 0xF) << 4 | d(2)),
            uint8_t(d(4) << 4 | d(3))};
}

// Room for at least four networks, so an empty list still yields a 12-byte file of FF that a write
// can fill. Longer lists make the file grow by 3 bytes per entry.
bytes _fplmn(const std::vector<std::string> &list) {
    bytes b(3 * std::max<size_t>(4, list.size()), 0xFF);
    for (size_t i = 0; i < list.size(); ++i) {
        bytes e = _plmn(list[i]);
        std::copy(e.begin(), e.end(), b.begin() + long(3 * i));
    }
    return b;
}

// EF_MSISDN record: no alpha identifier, the scenario's number in record 1.
bytes _msisdn_record(const std::string &msisdn, int record) {
    bytes b(_msisdn_record_len, 0xFF);
    // Other records, and record 1 without a number, are blank: all FF.
    if (record != 1 || msisdn.empty()) return b;
    bool intl = msisdn[0] == '+';
    // The sign goes into the type byte, not the digits. 20 digits are what the ten number bytes
    // hold.
    std::string digits = msisdn.substr(intl ? 1 : 0).substr(0, 20);
    size_t at = _msisdn_record_len - 14;
    // Counts the type byte and the digit bytes, not itself: 11 digits give 1 + 6 = 7.
    b[at] = uint8_t(1 + (digits.size() + 1) / 2);
    b[at + 1] = intl ? 0x91 : 0x81;
    bytes num = _bcd_swapped(digits, 10);
    std::copy(num.begin(), num.end(), b.begin() + long(at + 2));
    return b;
}

// The contents without any override. An id with no case here, such as the record file MSISDN,
// gives an empty result; its records come from _msisdn_record.
bytes _base_file(const modem_scenario &sc, uint16_t id) {
    switch (id) {
        case QMI_UIM_EF_ICCID:
            return _bcd_swapped(sc.iccid, 10);
        case QMI_UIM_EF_IMSI:
            return _imsi(sc.imsi);
        case QMI_UIM_EF_6F43:
            return {0x01, 0xFF};
        case QMI_UIM_EF_FPLMN:
            return _fplmn(sc.fplmn);
        default:
            return {};
    }
}

// Caller holds _mtx.
bytes _file_locked(const modem_scenario &sc, uint16_t id) {
    auto it = _file_over.find(id);
    return it != _file_over.end() ? it->second : _base_file(sc, id);
}
bytes _record_locked(const modem_scenario &sc, uint16_t id, int record) {
    auto it = _record_over.find({id, record});
    return it != _record_over.end() ? it->second : _msisdn_record(sc.msisdn, record);
}

// Two digits per byte, with "-" for empty contents: the loader splits lines at spaces and would
// otherwise find no field to read.
std::string _hex(const bytes &b) {
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02X", c);
        s += t;
    }
    return s.empty() ? "-" : s;
}
bool _unhex(const std::string &s, bytes &out) {
    out.clear();
    if (s == "-") return true;
    // Bounds a loaded file to what one read answer can carry.
    if (s.size() % 2 || s.size() > 2 * QMI_UIM_READ_CONTENT_MAX) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end = nullptr;
        std::string two = s.substr(i, 2);
        unsigned long v = strtoul(two.c_str(), &end, 16);
        if (!end || *end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// Rewrites the complete state, one override per line with ids in decimal. Without a state file
// name the overrides live in memory alone.
void _save_locked() {
    if (_state_file.empty()) return;
    std::string text = "uim 1\n";
    for (auto &[id, b] : _file_over) text += "file " + std::to_string(id) + " " + _hex(b) + "\n";
    for (auto &[key, b] : _record_over)
        text +=
            "record " + std::to_string(key.first) + " " + std::to_string(key.second) + " " + _hex(b) + "\n";
    modem_file_replace(_state_file, text);
}

void _load_locked() {
    // Cleared before the file is looked at, so a missing or foreign file leaves the plain scenario
    // contents.
    _file_over.clear();
    _record_over.clear();
    std::string text;
    if (_state_file.empty() || modem_file_read(_state_file, text, 1 << 20) != 1) return;
    std::istringstream in(text);
    std::string line;
    // The first line must match what _save_locked writes, or the whole file is ignored.
    if (!std::getline(in, line) || line != "uim 1") return;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind, hex;
        unsigned id = 0;
        int rec = 0;
        bytes b;
        l >> kind >> id;
        if (kind == "record") l >> rec;
        l >> hex;
        // A damaged line or an unknown id costs that line; the loop goes on with the next.
        if (!l || !_row(uint16_t(id)) || !_unhex(hex, b)) continue;
        if (kind == "file")
            _file_over[uint16_t(id)] = b;
        else if (kind == "record" && rec >= 1 && rec <= _msisdn_records &&
                 b.size() <= QMI_UIM_RECORD_CONTENT_MAX)
            _record_over[{uint16_t(id), rec}] = b;
    }
}

// 0 when the file may be accessed now, else the error of the answer.
uint32_t _access(const modem_model &m, const qmi_uim_file_id &f, const _file_row *&row) {
    // Set even when an error is returned, and null for an unknown id, so callers may use row only
    // after a result of 0. The caller holds the model's lock, as m.sim is read here.
    row = _row(f.file_id);
    if (m.sim == modem_sim_state::absent) return QMI_UIM_ERR_NO_SIM;
    if (!row) return QMI_UIM_ERR_SIM_FILE_NOT_FOUND;
    // Paths arrive with the low byte of each directory id first, so 3F00 is 00 3F.
    static const uint8_t mf[] = {0x00, 0x3F}, df[] = {0x00, 0x3F, 0xFF, 0x7F};
    size_t want = row->under_df ? sizeof df : sizeof mf;
    if (f.path_len != want || memcmp(f.path, row->under_df ? df : mf, want) != 0)
        return QMI_UIM_ERR_SIM_FILE_NOT_FOUND;
    // The ICCID stays readable while the SIM waits for a PIN or PUK.
    if (m.sim != modem_sim_state::ready && row->id != QMI_UIM_EF_ICCID) return QMI_UIM_ERR_ACCESS_DENIED;
    return 0;
}

template <typename Req>
Req _req(const qmi_svc_request &r) {
    // Bytes that a short request lacks stay zero, which reads as offset 0 or length 0; surplus
    // bytes are ignored. Req must be a plain struct, as it is filled by memcpy.
    Req q{};
    memcpy(&q, r.data.data(), std::min(r.data.size(), sizeof q));
    return q;
}

template <typename Resp>
void _answer(const qmi_svc_request &r, Resp &resp, uint32_t error) {
    resp.hdr.result = error ? QMI_UIM_RESULT_FAILURE : QMI_UIM_RESULT_SUCCESS;
    resp.hdr.error = error;
    resp.hdr.card_result_valid = 1;
    // Every error carries the same status pair; hdr.error tells the cases apart.
    resp.hdr.sw1 = error ? 0x6A : 0x90;
    resp.hdr.sw2 = error ? 0x82 : 0x00;
    qmi_service_respond(r.txn, &resp, sizeof resp);
}

void _handle(const qmi_svc_request &r) {
    {
        std::lock_guard lk(_mtx);
        // Checked before anything else, so a refused message fails whatever the SIM state or file.
        // The answer has the write response's layout for every message id.
        if (_refused.count(r.msg_id)) {
            qmi_uim_write_transparent_resp resp{};
            return _answer(r, resp, QMI_UIM_ERR_INTERNAL);
        }
    }
    modem_model &m = modem_state();
    std::unique_lock mk(m.mtx);
    // A copy, so that the model's lock can be released before _mtx is taken; this function does
    // not hold both at once. row stays valid after the unlock because it points into the constant
    // table.
    modem_scenario sc = m.sc;
    const _file_row *row = nullptr;
    switch (r.msg_id) {
        case QMI_UIM_MSG_READ_TRANSPARENT: {
            auto q = _req<qmi_uim_read_transparent_req>(r);
            uint32_t err = _access(m, q.file, row);
            mk.unlock();
            // Zeroed on creation, so an error answer has read_result_valid 0 and no content.
            auto resp = std::make_unique<qmi_uim_read_transparent_resp>();
            if (!err && row->records) err = QMI_UIM_ERR_INVALID_ARG;
            if (!err) {
                std::lock_guard lk(_mtx);
                bytes b = _file_locked(sc, q.file.file_id);
                // An offset equal to the size passes and reads zero bytes; one beyond it is an
                // error.
                if (q.offset > b.size()) {
                    err = QMI_UIM_ERR_INVALID_ARG;
                } else {
                    // Length 0 means up to the end. A 10-byte file read at offset 8 with length 5
                    // gives 2 bytes.
                    size_t n =
                        q.length ? std::min<size_t>(q.length, b.size() - q.offset) : b.size() - q.offset;
                    n = std::min<size_t>(n, QMI_UIM_READ_CONTENT_MAX);
                    resp->read_result_valid = 1;
                    resp->content_len = uint32_t(n);
                    memcpy(resp->content, b.data() + q.offset, n);
                }
            }
            return _answer(r, *resp, err);
        }
        case QMI_UIM_MSG_READ_RECORD: {
            auto q = _req<qmi_uim_read_record_req>(r);
            uint32_t err = _access(m, q.file, row);
            mk.unlock();
            auto resp = std::make_unique<qmi_uim_read_record_resp>();
            // Records count from 1. Testing err first keeps a null row from being used.
            if (!err && (!row->records || q.record < 1 || q.record > _msisdn_records))
                err = QMI_UIM_ERR_INVALID_ARG;
            if (!err) {
                std::lock_guard lk(_mtx);
                bytes b = _record_locked(sc, q.file.file_id, q.record);
                size_t n = std::min<size_t>(q.length ? std::min<size_t>(q.length, b.size()) : b.size(),
                                            QMI_UIM_RECORD_CONTENT_MAX);
                resp->read_result_valid = 1;
                resp->content_len = uint32_t(n);
                memcpy(resp->content, b.data(), n);
            }
            return _answer(r, *resp, err);
        }
        case QMI_UIM_MSG_WRITE_TRANSPARENT: {
            auto q = std::make_unique<qmi_uim_write_transparent_req>();
            memcpy(q.get(), r.data.data(), std::min(r.data.size(), sizeof *q));
            uint32_t err = _access(m, q->file, row);
            mk.unlock();
            qmi_uim_write_transparent_resp resp{};
            // Record files and the ICCID cannot be written by the firmware; the test controls
            // below can still replace them.
            if (!err && (row->records || row->id == QMI_UIM_EF_ICCID)) err = QMI_UIM_ERR_ACCESS_DENIED;
            if (!err) {
                std::lock_guard lk(_mtx);
                bytes b = _file_locked(sc, q->file.file_id);
                // The offset is compared first so that the subtraction cannot wrap. In a 12-byte
                // file, 3 bytes at offset 10 are refused.
                if (q->data_len > QMI_UIM_WRITE_DATA_MAX || q->offset > b.size() ||
                    q->data_len > b.size() - q->offset) {
                    err = QMI_UIM_ERR_INVALID_ARG;  // a write never grows a file
                } else {
                    memcpy(b.data() + q->offset, q->data, q->data_len);
                    // The whole patched file becomes the override, so later scenario changes to it
                    // no longer show.
                    _file_over[q->file.file_id] = b;
                    _save_locked();
                }
            }
            return _answer(r, resp, err);
        }
        case QMI_UIM_MSG_GET_FILE_ATTRIBUTES: {
            auto q = _req<qmi_uim_get_file_attributes_req>(r);
            uint32_t err = _access(m, q.file, row);
            mk.unlock();
            qmi_uim_get_file_attributes_resp resp{};
            if (!err) {
                std::lock_guard lk(_mtx);
                resp.file_attributes_valid = 1;
                resp.file_id = row->id;
                if (row->records) {
                    resp.file_type = QMI_UIM_FILE_LINEAR_FIXED;
                    resp.record_size = uint16_t(_msisdn_record_len);
                    resp.record_count = uint16_t(_msisdn_records);
                    resp.file_size = uint16_t(_msisdn_record_len * _msisdn_records);
                } else {
                    resp.file_type = QMI_UIM_FILE_TRANSPARENT;
                    // The override's size if there is one, so it agrees with what a read returns.
                    resp.file_size = uint16_t(_file_locked(sc, row->id).size());
                }
            }
            return _answer(r, resp, err);
        }
        // Skips _access, since an absent or locked SIM is itself the answer here. m.sim is read
        // before the lock is released.
        case QMI_UIM_MSG_GET_CARD_STATUS: {
            qmi_uim_get_card_status_resp resp{};
            resp.card_status_valid = 1;
            resp.card_state = m.sim == modem_sim_state::absent ? QMI_UIM_CARD_ABSENT : QMI_UIM_CARD_PRESENT;
            resp.app_state = m.sim == modem_sim_state::ready ? QMI_UIM_APP_READY
                             : m.sim == modem_sim_state::pin ? QMI_UIM_APP_PIN1_OR_UPIN_REQ
                             : m.sim == modem_sim_state::puk ? QMI_UIM_APP_PUK1_OR_PUK_REQ
                                                             : 0;
            resp.pin1_state = m.sim == modem_sim_state::ready ? QMI_UIM_PIN_ENABLED_VERIFIED
                              : m.sim == modem_sim_state::pin ? QMI_UIM_PIN_ENABLED_NOT_VERIFIED
                              : m.sim == modem_sim_state::puk ? QMI_UIM_PIN_BLOCKED
                                                              : 0;
            mk.unlock();
            return _answer(r, resp, 0);
        }
        default: {
            mk.unlock();
            qmi_uim_write_transparent_resp resp{};
            return _answer(r, resp, QMI_UIM_ERR_INVALID_ARG);
        }
    }
}

}  // namespace

int modem_uim_start() {
    {
        std::lock_guard lk(_mtx);
        _state_file = modem_state_file("uim_files");
        // Loaded before the service is registered, so the first request already sees the kept
        // overrides. The refusal list is left as it was.
        _load_locked();
    }
    return modem_service_register(QMI_SVC_UIM, _handle);
}

void modem_uim_stop() {
    modem_service_unregister(QMI_SVC_UIM);
}

// Applies from the next request on, until it is switched off again.
void modem_ctl_uim_refuse(uint32_t msg_id, bool on) {
    std::lock_guard lk(_mtx);
    if (on)
        _refused.insert(msg_id);
    else
        _refused.erase(msg_id);
}

void modem_uim_sms_sent() {
    std::lock_guard lk(_mtx);
    auto it = _file_over.find(QMI_UIM_EF_6F43);
    // The default contents of this file do not depend on the scenario, so an empty one will do.
    // The first message sent turns 01 FF into 02 FF.
    bytes b = it != _file_over.end() ? it->second : _base_file(modem_scenario{}, QMI_UIM_EF_6F43);
    // An override may be empty, and then there is no byte to count in.
    if (b.empty()) return;
    // Wraps from 255 to 0.
    b[0] = uint8_t(b[0] + 1);
    _file_over[QMI_UIM_EF_6F43] = b;
    _save_locked();
}

// Replaces the whole contents and, unlike a firmware write, may change the file's size. An unknown
// id or oversized content is ignored without a report.
void modem_ctl_sim_set_file(uint16_t file_id, const std::vector<uint8_t> &content) {
    if (!_row(file_id) || content.size() > QMI_UIM_READ_CONTENT_MAX) return;
    std::lock_guard lk(_mtx);
    _file_over[file_id] = content;
    _save_locked();
}

// Replaces one MSISDN record and leaves the others on the scenario; the range check matches the
// one in _load_locked, so a saved record is accepted again.
void modem_ctl_sim_set_record(uint16_t file_id, int record, const std::vector<uint8_t> &content) {
    if (file_id != QMI_UIM_EF_MSISDN || record < 1 || record > _msisdn_records ||
        content.size() > QMI_UIM_RECORD_CONTENT_MAX)
        return;
    std::lock_guard lk(_mtx);
    _record_over[{file_id, record}] = content;
    _save_locked();
}

std::vector<uint8_t> modem_ctl_sim_file(uint16_t file_id) {
    // Fetched before _mtx is taken, in the same order as in _handle.
    modem_scenario sc = modem_ctl_scenario();
    std::lock_guard lk(_mtx);
    return _file_locked(sc, file_id);
}
