// Messaging service (QMI WMS 0x05) of the simulated modem: the SIM and modem
// message stores with their tags, message references, the service centre,
// the routes by message class, delivery of new messages (stored, or handed
// over with or without acknowledgement), memory-full and memory-available
// indications. Its state persists in <state dir>/wms_state.
#include <string.h>

#include <algorithm>
#include <array>
#include <deque>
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
#include "platform/modem/modem_sms_pdu.h"
#include "platform/qmi/qmi_wms.h"

namespace {

using bytes = std::vector<uint8_t>;

struct _message {
    uint32_t tag;
    bytes pdu;
};
struct _route {
    uint32_t storage = QMI_WMS_STORAGE_SIM;
    uint32_t action = QMI_WMS_ACTION_STORE_AND_NOTIFY;
};

constexpr size_t _sent_kept = 256;

struct _wms_state {
    std::array<std::map<uint32_t, _message>, 2> store;  // by storage type
    std::array<uint32_t, 2> capacity{30, 100};
    std::array<bool, 2> forced_full{false, false};
    std::string smsc;  // "+" and digits, or digits; "" none
    std::array<_route, QMI_WMS_CLASS_COUNT> routes;
    uint16_t next_ref = 0;
    uint32_t next_txn = 1;
    std::set<uint32_t> awaiting_ack;
    std::set<uint32_t> not_supported;  // message ids answered with error 0x5E
    std::set<uint64_t> report_clients, ind_clients;
    std::deque<bytes> sent;
};

struct _outbox;
using _lock = std::unique_lock<std::mutex>;

void _on_set_event_report(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_indication_register(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_raw_send(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_send_from_mem_store(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_raw_write(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_raw_read(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_modify_tag(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_delete(const qmi_svc_request &r, _lock &lk, _outbox &out);
void _on_list_messages(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_set_routes(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_get_routes(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_get_smsc_address(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_set_smsc_address(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_get_store_max_size(const qmi_svc_request &r, _lock &lk, _outbox &);
void _on_send_ack(const qmi_svc_request &r, _lock &lk, _outbox &);

// Each handler answers its request and releases the lock before it does.
struct _wms_message {
    uint32_t msg_id;
    void (*run)(const qmi_svc_request &r, _lock &lk, _outbox &out);
};
constexpr _wms_message _messages[] = {
    {QMI_WMS_MSG_SET_EVENT_REPORT, _on_set_event_report},
    {QMI_WMS_MSG_INDICATION_REGISTER, _on_indication_register},
    {QMI_WMS_MSG_RAW_SEND, _on_raw_send},
    {QMI_WMS_MSG_SEND_FROM_MEM_STORE, _on_send_from_mem_store},
    {QMI_WMS_MSG_RAW_WRITE, _on_raw_write},
    {QMI_WMS_MSG_RAW_READ, _on_raw_read},
    {QMI_WMS_MSG_MODIFY_TAG, _on_modify_tag},
    {QMI_WMS_MSG_DELETE, _on_delete},
    {QMI_WMS_MSG_LIST_MESSAGES, _on_list_messages},
    {QMI_WMS_MSG_SET_ROUTES, _on_set_routes},
    {QMI_WMS_MSG_GET_ROUTES, _on_get_routes},
    {QMI_WMS_MSG_GET_SMSC_ADDRESS, _on_get_smsc_address},
    {QMI_WMS_MSG_SET_SMSC_ADDRESS, _on_set_smsc_address},
    {QMI_WMS_MSG_GET_STORE_MAX_SIZE, _on_get_store_max_size},
    {QMI_WMS_MSG_SEND_ACK, _on_send_ack},
};

std::mutex _mtx;
// Never destroyed: firmware tasks still reach the service while the program exits.
_wms_state &_st = *new _wms_state;
std::string &_file = *new std::string;

// ---- persistence: stores, service centre, routes, the next reference ----

std::string _hex(const bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s.empty() ? "-" : s;
}

bool _unhex(const std::string &s, bytes &out) {
    out.clear();
    if (s == "-") return true;
    if (s.size() % 2 || s.size() > 2 * QMI_WMS_PDU_MAX) return false;
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (size_t i = 0; i < s.size(); i += 2) {
        if (v(s[i]) < 0 || v(s[i + 1]) < 0) return false;
        out.push_back(uint8_t(v(s[i]) << 4 | v(s[i + 1])));
    }
    return true;
}

void _save_locked() {
    if (_file.empty()) return;
    std::ostringstream o;
    o << "wms 1\nsmsc " << (_st.smsc.empty() ? "-" : _st.smsc) << "\nref " << _st.next_ref << "\n";
    for (uint32_t c = 0; c < QMI_WMS_CLASS_COUNT; ++c)
        o << "route " << c << " " << _st.routes[c].storage << " " << _st.routes[c].action << "\n";
    for (uint32_t s = 0; s < 2; ++s)
        for (auto &[idx, m] : _st.store[s])
            o << "msg " << s << " " << idx << " " << m.tag << " " << _hex(m.pdu) << "\n";
    modem_file_replace(_file, o.str());
}

bool _valid_smsc(const std::string &s) {
    std::string_view d(s);
    if (!d.empty() && d[0] == '+') d.remove_prefix(1);
    if (d.size() > QMI_WMS_SMSC_DIGITS_MAX - 1) return false;
    return d.find_first_not_of("0123456789") == std::string_view::npos;
}

void _load_locked() {
    std::string text;
    if (_file.empty() || modem_file_read(_file, text, 4 << 20) != 1) return;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "wms 1") return;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind;
        l >> kind;
        if (kind == "smsc") {
            std::string s;
            l >> s;
            if (s == "-") s.clear();
            if (l && _valid_smsc(s)) _st.smsc = s;
        } else if (kind == "ref") {
            unsigned r = 0;
            if (l >> r) _st.next_ref = uint16_t(r);
        } else if (kind == "route") {
            uint32_t c = 0, s = 0, a = 0;
            if ((l >> c >> s >> a) && c < QMI_WMS_CLASS_COUNT && (s <= 1 || s == QMI_WMS_STORAGE_NONE) &&
                a <= 3)
                _st.routes[c] = _route{s, a};
        } else if (kind == "msg") {
            uint32_t s = 0, idx = 0, tag = 0;
            std::string hex;
            bytes pdu;
            if ((l >> s >> idx >> tag >> hex) && s <= 1 && idx < 255 && tag <= 3 && _unhex(hex, pdu))
                _st.store[s][idx] = _message{tag, pdu};
        }
    }
}

// ---- helpers ----

template <typename Req>
Req _req(const qmi_svc_request &r) {
    Req q{};
    memcpy(&q, r.data.data(), std::min(r.data.size(), sizeof q));
    return q;
}

void _respond(const qmi_svc_request &r, void *resp, size_t len, uint32_t error) {
    auto *hdr = static_cast<qmi_wms_resp_hdr *>(resp);
    hdr->result = error ? QMI_WMS_RESULT_FAILURE : QMI_WMS_RESULT_SUCCESS;
    hdr->error = error;
    qmi_service_respond(r.txn, resp, len);
}

void _respond_hdr(const qmi_svc_request &r, uint32_t error) {
    qmi_wms_resp_hdr hdr{};
    _respond(r, &hdr, sizeof hdr, error);
}

bool _full_locked(uint32_t s) {
    return _st.forced_full[s] || _st.store[s].size() >= _st.capacity[s];
}

// Lowest free index; caller checked there is room.
uint32_t _free_index_locked(uint32_t s) {
    uint32_t i = 0;
    while (_st.store[s].count(i)) ++i;
    return i;
}

// Indications go out after the state lock is released.
struct _outbox {
    struct item {
        uint32_t msg_id;
        bytes body;
        std::vector<uint64_t> clients;
    };
    std::vector<item> items;
    template <typename T>
    void add(uint32_t msg_id, const T &body, const std::set<uint64_t> &clients) {
        const auto *p = reinterpret_cast<const uint8_t *>(&body);
        items.push_back(
            item{msg_id, bytes(p, p + sizeof body), std::vector<uint64_t>(clients.begin(), clients.end())});
    }
    void send() {
        for (auto &i : items)
            for (uint64_t c : i.clients)
                qmi_service_indicate(QMI_SVC_WMS, c, i.msg_id, i.body.data(), i.body.size());
    }
};

void _memory_ind_locked(_outbox &out, uint32_t msg_id, uint32_t storage) {
    qmi_wms_memory_ind ind{storage, QMI_WMS_MODE_GW};
    out.add(msg_id, ind, _st.ind_clients);
}

// A delete that makes room in a full store announces it.
void _after_delete_locked(_outbox &out, uint32_t s, bool was_full) {
    _st.forced_full[s] = false;
    if (was_full && !_full_locked(s)) _memory_ind_locked(out, QMI_WMS_IND_MEMORY_AVAILABLE, s);
}

bool _deliver_locked(const bytes &tpdu, _outbox &out) {
    if (tpdu.empty() || tpdu.size() > QMI_WMS_PDU_MAX) return false;
    const _route &route = _st.routes[modem_sms_tpdu_class(tpdu.data(), tpdu.size())];
    auto ind = std::make_unique<qmi_wms_event_report_ind>();
    ind->message_mode_valid = 1;
    ind->message_mode = QMI_WMS_MODE_GW;
    switch (route.action) {
        case QMI_WMS_ACTION_DISCARD:
            return true;
        case QMI_WMS_ACTION_STORE_AND_NOTIFY: {
            uint32_t s = route.storage <= 1 ? route.storage : QMI_WMS_STORAGE_SIM;
            if (_full_locked(s)) {
                _memory_ind_locked(out, QMI_WMS_IND_MEMORY_FULL, s);
                return true;  // the network is told the memory is exceeded
            }
            uint32_t idx = _free_index_locked(s);
            _st.store[s][idx] = _message{QMI_WMS_TAG_MT_NOT_READ, tpdu};
            _save_locked();
            ind->mt_message_valid = 1;
            ind->storage_type = s;
            ind->storage_index = idx;
            break;
        }
        default: {
            uint32_t txn = _st.next_txn++;
            if (_st.next_txn == 0xFFFFFFFFu) _st.next_txn = 1;  // all ones means "none"
            ind->transfer_route_mt_message_valid = 1;
            ind->ack_indicator = route.action == QMI_WMS_ACTION_TRANSFER_AND_ACK ? 0 : 1;
            ind->transaction_id = txn;
            ind->format = QMI_WMS_FORMAT_GW_PP;
            ind->data_len = uint32_t(tpdu.size());
            memcpy(ind->data, tpdu.data(), tpdu.size());
            if (route.action == QMI_WMS_ACTION_TRANSFER_AND_ACK) _st.awaiting_ack.insert(txn);
        }
    }
    out.add(QMI_WMS_IND_EVENT_REPORT, *ind, _st.report_clients);
    return true;
}

// ---- requests ----

uint32_t _storage_ok(uint32_t s) {
    return s <= 1 ? 0 : uint32_t(QMI_WMS_ERR_INVALID_ARG);
}

void _on_set_event_report(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_set_event_report_req>(r);
    if (q.report_mt_message_valid && q.report_mt_message)
        _st.report_clients.insert(r.client_id);
    else if (q.report_mt_message_valid)
        _st.report_clients.erase(r.client_id);
    lk.unlock();
    return _respond_hdr(r, 0);
}

void _on_indication_register(const qmi_svc_request &r, _lock &lk, _outbox &) {
    _st.ind_clients.insert(r.client_id);
    lk.unlock();
    return _respond_hdr(r, 0);
}

void _on_raw_send(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_raw_send_req>(r);
    qmi_wms_raw_send_resp resp{};
    uint32_t err = 0;
    if (q.raw_message_len == 0 || q.raw_message_len > QMI_WMS_PDU_MAX) {
        err = QMI_WMS_ERR_INVALID_ARG;
    } else {
        _st.sent.emplace_back(q.raw_message, q.raw_message + q.raw_message_len);
        if (_st.sent.size() > _sent_kept) _st.sent.pop_front();
        resp.message_id = _st.next_ref++;
        _save_locked();
    }
    lk.unlock();
    if (!err) modem_uim_sms_sent();
    return _respond(r, &resp, sizeof resp, err);
}

void _on_send_from_mem_store(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_send_from_mem_req>(r);
    qmi_wms_send_from_mem_resp resp{};
    uint32_t err = _storage_ok(q.storage_type);
    if (!err) {
        auto it = _st.store[q.storage_type].find(q.storage_index);
        if (it == _st.store[q.storage_type].end()) {
            err = QMI_WMS_ERR_INVALID_INDEX;
        } else {
            _st.sent.push_back(it->second.pdu);
            if (_st.sent.size() > _sent_kept) _st.sent.pop_front();
            if (it->second.tag == QMI_WMS_TAG_MO_NOT_SENT) it->second.tag = QMI_WMS_TAG_MO_SENT;
            resp.message_id = _st.next_ref++;
            _save_locked();
        }
    }
    lk.unlock();
    if (!err) modem_uim_sms_sent();
    return _respond(r, &resp, sizeof resp, err);
}

void _on_raw_write(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_raw_write_req>(r);
    qmi_wms_raw_write_resp resp{};
    uint32_t err = _storage_ok(q.storage_type);
    if (!err && (q.raw_message_len == 0 || q.raw_message_len > QMI_WMS_PDU_MAX ||
                 (q.tag_type_valid && q.tag_type > 3)))
        err = QMI_WMS_ERR_INVALID_ARG;
    if (!err && _full_locked(q.storage_type)) err = QMI_WMS_ERR_DEVICE_STORAGE_FULL;
    if (!err) {
        uint32_t idx = _free_index_locked(q.storage_type);
        _st.store[q.storage_type][idx] =
            _message{q.tag_type_valid ? q.tag_type : uint32_t(QMI_WMS_TAG_MO_NOT_SENT),
                     bytes(q.raw_message, q.raw_message + q.raw_message_len)};
        resp.storage_index = idx;
        _save_locked();
    }
    lk.unlock();
    return _respond(r, &resp, sizeof resp, err);
}

void _on_raw_read(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_raw_read_req>(r);
    qmi_wms_raw_read_resp resp{};
    uint32_t err = _storage_ok(q.storage_type);
    if (!err) {
        auto it = _st.store[q.storage_type].find(q.storage_index);
        if (it == _st.store[q.storage_type].end()) {
            err = QMI_WMS_ERR_INVALID_INDEX;
        } else {
            resp.tag_type = it->second.tag;
            resp.format = QMI_WMS_FORMAT_GW_PP;
            resp.data_len = uint32_t(it->second.pdu.size());
            memcpy(resp.data, it->second.pdu.data(), it->second.pdu.size());
            if (it->second.tag == QMI_WMS_TAG_MT_NOT_READ) {
                it->second.tag = QMI_WMS_TAG_MT_READ;
                _save_locked();
            }
        }
    }
    lk.unlock();
    return _respond(r, &resp, sizeof resp, err);
}

void _on_modify_tag(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_modify_tag_req>(r);
    uint32_t err = _storage_ok(q.storage_type);
    if (!err && q.tag_type > 3) err = QMI_WMS_ERR_INVALID_ARG;
    if (!err) {
        auto it = _st.store[q.storage_type].find(q.storage_index);
        if (it == _st.store[q.storage_type].end()) {
            err = QMI_WMS_ERR_INVALID_INDEX;
        } else {
            it->second.tag = q.tag_type;
            _save_locked();
        }
    }
    lk.unlock();
    return _respond_hdr(r, err);
}

void _on_delete(const qmi_svc_request &r, _lock &lk, _outbox &out) {
    auto q = _req<qmi_wms_delete_req>(r);
    uint32_t err = _storage_ok(q.storage_type);
    if (!err) {
        auto &store = _st.store[q.storage_type];
        bool was_full = _full_locked(q.storage_type);
        if (q.index_valid) {
            if (!store.erase(q.index)) err = QMI_WMS_ERR_INVALID_INDEX;
        } else {
            for (auto it = store.begin(); it != store.end();)
                it = !q.tag_type_valid || it->second.tag == q.tag_type ? store.erase(it) : std::next(it);
        }
        if (!err) {
            _after_delete_locked(out, q.storage_type, was_full);
            _save_locked();
        }
    }
    lk.unlock();
    out.send();
    return _respond_hdr(r, err);
}

void _on_list_messages(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_list_req>(r);
    auto resp = std::make_unique<qmi_wms_list_resp>();
    uint32_t err = _storage_ok(q.storage_type);
    if (!err) {
        for (auto &[idx, m] : _st.store[q.storage_type]) {
            if (q.tag_type_valid && m.tag != q.tag_type) continue;
            if (resp->message_tuple_len == QMI_WMS_LIST_MAX) break;
            resp->message_tuple[resp->message_tuple_len++] = qmi_wms_list_entry{idx, m.tag};
        }
    }
    lk.unlock();
    return _respond(r, resp.get(), sizeof *resp, err);
}

void _on_set_routes(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_set_routes_req>(r);
    uint32_t err = q.route_list_len > QMI_WMS_ROUTES_MAX ? uint32_t(QMI_WMS_ERR_INVALID_ARG) : 0u;
    for (uint32_t i = 0; !err && i < q.route_list_len; ++i) {
        const qmi_wms_route &rt = q.route_list[i];
        bool storage_ok = rt.route_storage <= 1 || rt.route_storage == QMI_WMS_STORAGE_NONE;
        if (rt.message_class >= QMI_WMS_CLASS_COUNT || rt.receipt_action > 3 || !storage_ok ||
            (rt.receipt_action == QMI_WMS_ACTION_STORE_AND_NOTIFY && rt.route_storage > 1))
            err = QMI_WMS_ERR_INVALID_ARG;
    }
    if (!err) {
        for (uint32_t i = 0; i < q.route_list_len; ++i)
            _st.routes[q.route_list[i].message_class] =
                _route{q.route_list[i].route_storage, q.route_list[i].receipt_action};
        _save_locked();
    }
    lk.unlock();
    return _respond_hdr(r, err);
}

void _on_get_routes(const qmi_svc_request &r, _lock &lk, _outbox &) {
    qmi_wms_get_routes_resp resp{};
    resp.route_list_len = QMI_WMS_CLASS_COUNT;
    for (uint32_t c = 0; c < QMI_WMS_CLASS_COUNT; ++c)
        resp.route_list[c] = qmi_wms_route{0, c, _st.routes[c].storage, _st.routes[c].action};
    lk.unlock();
    return _respond(r, &resp, sizeof resp, 0);
}

void _on_get_smsc_address(const qmi_svc_request &r, _lock &lk, _outbox &) {
    qmi_wms_get_smsc_resp resp{};
    bool intl = !_st.smsc.empty() && _st.smsc[0] == '+';
    std::string digits = _st.smsc.substr(intl ? 1 : 0);
    memcpy(resp.smsc_address_type, intl ? "145" : "129", 4);
    resp.smsc_address_digits_len = uint32_t(std::min<size_t>(digits.size(), QMI_WMS_SMSC_DIGITS_MAX));
    memcpy(resp.smsc_address_digits, digits.data(), resp.smsc_address_digits_len);
    lk.unlock();
    return _respond(r, &resp, sizeof resp, 0);
}

void _on_set_smsc_address(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_set_smsc_req>(r);
    std::string s(q.smsc_address_digits, strnlen(q.smsc_address_digits, sizeof q.smsc_address_digits));
    if (q.smsc_address_type_valid && memcmp(q.smsc_address_type, "145", 3) == 0 && !s.empty() && s[0] != '+')
        s.insert(s.begin(), '+');
    uint32_t err = _valid_smsc(s) ? 0u : uint32_t(QMI_WMS_ERR_INVALID_ARG);
    if (!err) {
        _st.smsc = s;
        _save_locked();
    }
    lk.unlock();
    return _respond_hdr(r, err);
}

void _on_get_store_max_size(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_get_store_max_req>(r);
    qmi_wms_get_store_max_resp resp{};
    uint32_t err = _storage_ok(q.storage_type);
    if (!err) {
        uint32_t cap = _st.capacity[q.storage_type], used = uint32_t(_st.store[q.storage_type].size());
        resp.mem_store_max_size = cap;
        resp.free_slots_valid = 1;
        resp.free_slots = _st.forced_full[q.storage_type] || used >= cap ? 0 : cap - used;
    }
    lk.unlock();
    return _respond(r, &resp, sizeof resp, err);
}

void _on_send_ack(const qmi_svc_request &r, _lock &lk, _outbox &) {
    auto q = _req<qmi_wms_send_ack_req>(r);
    qmi_wms_send_ack_resp resp{};
    uint32_t err = 0;
    if (!_st.awaiting_ack.erase(q.transaction_id)) {
        // Nothing waits for this acknowledgement: cause 0, no delivery pending.
        err = QMI_WMS_ERR_INVALID_TRANSACTION;
        resp.failure_cause_valid = 1;
        resp.failure_cause = 0;
    }
    lk.unlock();
    return _respond(r, &resp, sizeof resp, err);
}

void _handle(const qmi_svc_request &r) {
    _outbox out;
    std::unique_lock lk(_mtx);
    if (_st.not_supported.count(r.msg_id)) {
        lk.unlock();
        return _respond_hdr(r, QMI_WMS_ERR_NOT_SUPPORTED);
    }
    for (const _wms_message &m : _messages)
        if (m.msg_id == r.msg_id) return m.run(r, lk, out);
    lk.unlock();
    return _respond_hdr(r, QMI_WMS_ERR_MALFORMED);
}

}  // namespace

int modem_wms_start() {
    {
        std::lock_guard lk(_mtx);
        modem_scenario sc = modem_ctl_scenario();
        _st = _wms_state{};
        _st.capacity = {sc.sms_sim_capacity, sc.sms_nv_capacity};
        _st.smsc = sc.smsc;
        _file = modem_state_file("wms_state");
        _load_locked();
    }
    return modem_service_register(QMI_SVC_WMS, _handle);
}

void modem_wms_stop() {
    modem_service_unregister(QMI_SVC_WMS);
}

// ---- control ----

bool modem_ctl_sms_deliver_pdu(const std::vector<uint8_t> &tpdu) {
    _outbox out;
    bool ok;
    {
        std::lock_guard lk(_mtx);
        ok = _deliver_locked(tpdu, out);
    }
    out.send();
    return ok;
}

bool modem_ctl_sms_deliver(const std::string &originator, const std::string &text) {
    std::vector<uint8_t> tpdu;
    return modem_sms_deliver_tpdu(originator, text, tpdu) && modem_ctl_sms_deliver_pdu(tpdu);
}

bool modem_ctl_sms_memory_full(uint32_t storage) {
    if (storage > 1) return false;
    _outbox out;
    {
        std::lock_guard lk(_mtx);
        _st.forced_full[storage] = true;
        _memory_ind_locked(out, QMI_WMS_IND_MEMORY_FULL, storage);
    }
    out.send();
    return true;
}

void modem_ctl_wms_not_supported(uint32_t msg_id, bool on) {
    std::lock_guard lk(_mtx);
    if (on)
        _st.not_supported.insert(msg_id);
    else
        _st.not_supported.erase(msg_id);
}

std::vector<std::vector<uint8_t>> modem_ctl_sms_sent() {
    std::lock_guard lk(_mtx);
    return {_st.sent.begin(), _st.sent.end()};
}

std::vector<modem_sms_stored> modem_ctl_sms_store(uint32_t storage) {
    std::lock_guard lk(_mtx);
    std::vector<modem_sms_stored> v;
    if (storage > 1) return v;
    for (auto &[idx, m] : _st.store[storage]) v.push_back(modem_sms_stored{idx, m.tag, m.pdu});
    return v;
}

size_t modem_ctl_sms_awaiting_ack() {
    std::lock_guard lk(_mtx);
    return _st.awaiting_ack.size();
}

// "sms deliver ORIGINATOR "TEXT"" (\" and \\ inside the text), "sms pdu HEX"
// (a raw TPDU), "sms full sim|nv".
bool modem_wms_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string cmd, sub, arg;
    in >> cmd >> sub >> arg;
    if (cmd != "sms") return false;
    if (sub == "full" && (arg == "sim" || arg == "nv")) {
        modem_ctl_sms_memory_full(arg == "sim" ? QMI_WMS_STORAGE_SIM : QMI_WMS_STORAGE_NV);
        reply = "ok";
        return true;
    }
    if (sub == "pdu") {
        std::string rest;
        std::vector<uint8_t> tpdu;
        if (!(in >> rest) && modem_unhex(arg, tpdu) && modem_ctl_sms_deliver_pdu(tpdu)) {
            reply = "ok";
            return true;
        }
        reply = "error: sms pdu HEX (a TPDU of 1 to 255 bytes)";
        return false;
    }
    if (sub == "deliver" && !arg.empty()) {
        size_t q = line.find('"');
        std::string text;
        bool closed = false;
        for (size_t i = q == std::string::npos ? line.size() : q + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                text.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = line.find_first_not_of(" \t\r\n", i + 1) == std::string::npos;
                break;
            } else {
                text.push_back(line[i]);
            }
        }
        if (closed && arg[0] != '"' && modem_ctl_sms_deliver(arg, text)) {
            reply = "ok";
            return true;
        }
        reply = "error: sms deliver ORIGINATOR \"TEXT\" (at most 160 characters)";
        return false;
    }
    reply = "error: unknown control \"" + line + "\"";
    return false;
}
