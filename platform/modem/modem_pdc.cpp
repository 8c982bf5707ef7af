// Persistent device configuration service (QMI PDC 0x24) of the simulated
// modem: a store of modem configurations, one active and one pending.
#include <string.h>

#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_persist.h"
#include "platform/modem/modem_nas.h"
#include "platform/qmi/qmi_pdc.h"

namespace {

// Answers configuration requests from a store held in _st, where the active and pending choices
// are indexes into configs. _handle looks a message up in _messages and calls its handler, which
// changes or reads _st under _mtx and then sends a response header. Queries return their data in a
// separate indication sent after that response. A change of selection is written to _file by id,
// and modem_pdc_start reads it back before the service is registered. The modem_pdc_ctl functions
// reach the same state from outside the service.
void _reset(const qmi_svc_request &r);
void _bare_ok(const qmi_svc_request &r);
void _indication_register(const qmi_svc_request &r);
void _get_selected(const qmi_svc_request &r);
void _set_selected(const qmi_svc_request &r);
void _list(const qmi_svc_request &r);
void _get_info(const qmi_svc_request &r);
void _get_default_info(const qmi_svc_request &r);
void _deactivate(const qmi_svc_request &r);

struct _msg_row {
    uint32_t msg_id;
    void (*handler)(const qmi_svc_request &);
};
// Maps message ids to handlers for _handle. A new message needs a row here, otherwise it is
// answered as malformed.
constexpr _msg_row _messages[] = {
    {QMI_PDC_MSG_RESET, _reset},
    {QMI_PDC_MSG_GET_SUPPORTED_MSGS, _bare_ok},
    {QMI_PDC_MSG_INDICATION_REGISTER, _indication_register},
    {QMI_PDC_MSG_GET_SELECTED_CONFIG, _get_selected},
    {QMI_PDC_MSG_SET_SELECTED_CONFIG, _set_selected},
    {QMI_PDC_MSG_LIST_CONFIGS, _list},
    {QMI_PDC_MSG_GET_CONFIG_INFO, _get_info},
    {QMI_PDC_MSG_GET_DEFAULT_CONFIG_INFO, _get_default_info},
    {QMI_PDC_MSG_DEACTIVATE_CONFIG, _deactivate},
};

// The store a factory-fresh modem carries; the first one is its default.
const std::vector<modem_pdc_config> _factory = {
    {"cfg.default.01", "Default", 0x0A010105},
    {"cfg.operator.a", "Operator A", 0x0A010102},
    {"cfg.operator.b", "Operator B", 0x0A010203},
};

// The default member values copy _factory, so _factory has to stay defined above _st in this file:
// objects of one file are initialized in order of definition. Assigning _pdc_state{} therefore
// restores the factory store with its first entry active.
struct _pdc_state {
    std::vector<modem_pdc_config> configs = _factory;
    // Either -1 or a valid index into configs. Code that replaces configs must set active and
    // pending again, because the readers index without a bounds check.
    int active = 0;  // index, -1 none
    int pending = -1;
    // Client ids that get QMI_PDC_IND_CONFIG_CHANGE. They are not written to the file, so a start
    // forgets them.
    std::set<uint64_t> registered;
};

// Guards _st and _file. The functions ending in _locked, and _index_of, expect the caller to hold
// it; it is not recursive, so they must not lock it themselves.
std::mutex _mtx;
_pdc_state _st;
std::string _file;  // <state dir>/pdc_selection, "" in memory only

// ---- persistence: which configurations are active and pending, by id ----

constexpr const char *_pdc_tag = "pdc 1";

// Writes ids rather than indexes, so the file does not depend on the order of the store. With the
// factory store after a reset it holds the three lines "pdc 1", "active=cfg.default.01" and
// "pending=", the empty value standing for none.
void _save_locked() {
    if (_file.empty()) return;
    auto id = [](int i) { return i < 0 ? std::string() : modem_field_encode(_st.configs[size_t(i)].id); };
    modem_file_replace(
        _file, std::string(_pdc_tag) + "\nactive=" + id(_st.active) + "\npending=" + id(_st.pending) + "\n");
}

// Index of the configuration a saved id names (-1 for ""); false when none does.
bool _index_of(const std::string &line, const char *key, int &index) {
    std::string k = std::string(key) + "=", id;
    // The prefix test comes first: once it has matched, the line is at least k.size() long and
    // substr cannot throw.
    if (line.compare(0, k.size(), k) != 0 || !modem_field_decode(std::string_view(line).substr(k.size()), id))
        return false;
    index = -1;
    for (size_t i = 0; i < _st.configs.size() && !id.empty(); ++i)
        if (_st.configs[i].id == id) index = int(i);
    // An empty id skips the loop and succeeds with -1, while a non-empty id that matched nothing
    // fails. That keeps "none selected" apart from "unknown configuration".
    return id.empty() || index >= 0;
}

// A damaged file, or one naming a configuration the store lacks, keeps the defaults.
void _load_locked() {
    std::string text;
    // A missing file and a read error both return without a message, leaving the values already in
    // _st.
    if (_file.empty() || modem_file_read(_file, text, 4096) != 1) return;
    std::istringstream in(text);
    std::string tag, active, pending, rest;
    int a = -1, p = -1;
    // Exactly three lines are accepted: the fourth getline has to fail, which it does after the
    // final line break. "active=cfg.operator.a" and "pending=" give a = 1 and p = -1 with the
    // factory store.
    bool ok = std::getline(in, tag) && tag == _pdc_tag && std::getline(in, active) &&
              std::getline(in, pending) && !std::getline(in, rest) && _index_of(active, "active", a) &&
              _index_of(pending, "pending", p);
    if (!ok) {
        diag_printf("modem: %s is damaged, the default configuration is active", _file.c_str());
        return;
    }
    // Both indexes are stored only after the whole file has been accepted, so a bad pending line
    // cannot leave a half-loaded selection.
    _st.active = a;
    _st.pending = p;
}

// Copies the raw request over a zeroed T. A short request leaves its missing fields at zero, so an
// absent valid flag reads as not set; bytes beyond T are ignored. T must be a plain struct that
// may be filled by memcpy.
template <typename T>
T _req(const qmi_svc_request &r) {
    T t{};
    memcpy(&t, r.data.data(), std::min(r.data.size(), sizeof t));
    return t;
}

// A nonzero error also selects the failure result, so callers pass only the error code.
void _respond_hdr(const qmi_svc_request &r, uint32_t error) {
    qmi_pdc_resp_hdr hdr{error ? QMI_PDC_RESULT_FAILURE : QMI_PDC_RESULT_SUCCESS, error};
    qmi_service_respond(r.txn, &hdr, sizeof hdr);
}

template <typename T>
void _indicate(uint64_t client, uint32_t msg_id, const T &ind) {
    qmi_service_indicate(QMI_SVC_PDC, client, msg_id, &ind, sizeof ind);
}

// Cuts the id at QMI_PDC_ID_MAX and sets no terminator; config_id_len tells how many bytes count.
// Bytes after it are left as they were, so the caller clears the struct first.
void _fill_id(qmi_pdc_config_id &out, const std::string &id) {
    out.config_type = QMI_PDC_CONFIG_TYPE_SW;
    out.config_id_len = uint32_t(std::min<size_t>(id.size(), QMI_PDC_ID_MAX));
    memcpy(out.config_id, id.data(), out.config_id_len);
}

// Index of the configuration an id names, -1 when none. Caller holds _mtx.
int _find_locked(const qmi_pdc_config_id &id) {
    // The length comes from the request, so it is bounded before it is used to read the id bytes.
    if (id.config_id_len > QMI_PDC_ID_MAX) return -1;
    std::string key(reinterpret_cast<const char *>(id.config_id), id.config_id_len);
    for (size_t i = 0; i < _st.configs.size(); ++i)
        if (_st.configs[i].id == key) return int(i);
    return -1;
}

// Goes back to the first entry of the current store and drops the pending one. It keeps configs
// set through modem_pdc_ctl_set_configs and the registered clients.
void _reset(const qmi_svc_request &r) {
    {
        std::lock_guard lk(_mtx);
        _st.active = _st.configs.empty() ? -1 : 0;
        _st.pending = -1;
        _save_locked();
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
}

void _bare_ok(const qmi_svc_request &r) {
    _respond_hdr(r, QMI_PDC_ERR_NONE);
}

void _indication_register(const qmi_svc_request &r) {
    auto req = _req<qmi_pdc_indication_register_req>(r);
    {
        std::lock_guard lk(_mtx);
        // Without the valid flag the registration stays as it is and the request still succeeds.
        // The set makes repeated registering or erasing harmless.
        if (req.reg_config_change_valid && req.reg_config_change)
            _st.registered.insert(r.client_id);
        else if (req.reg_config_change_valid)
            _st.registered.erase(r.client_id);
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
}

void _get_selected(const qmi_svc_request &r) {
    auto ind = std::make_unique<qmi_pdc_get_selected_config_ind>();
    // The whole struct is sent, so the parts not filled below, such as the tail of an id, go out
    // as zeros.
    memset(ind.get(), 0, sizeof *ind);
    {
        std::lock_guard lk(_mtx);
        auto put = [](const std::string &id, uint8_t *bytes) {
            uint32_t len = uint32_t(std::min<size_t>(id.size(), QMI_PDC_ID_MAX));
            memcpy(bytes, id.data(), len);
            return len;
        };
        if (_st.active >= 0) {
            ind->active_config_id_valid = 1;
            ind->active_config_id_len = put(_st.configs[size_t(_st.active)].id, ind->active_config_id);
        }
        if (_st.pending >= 0) {
            ind->pending_config_id_valid = 1;
            ind->pending_config_id_len = put(_st.configs[size_t(_st.pending)].id, ind->pending_config_id);
        }
        // Having no selection is reported inside the indication; the response itself still says
        // success.
        if (_st.active < 0 && _st.pending < 0) ind->error = QMI_PDC_ERR_NOT_PROVISIONED;
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    _indicate(r.client_id, QMI_PDC_MSG_GET_SELECTED_CONFIG, *ind);
}

// Changes only pending; the active configuration stays in use.
void _set_selected(const qmi_svc_request &r) {
    auto req = _req<qmi_pdc_set_selected_config_req>(r);
    std::vector<uint64_t> notify;
    {
        std::lock_guard lk(_mtx);
        // The store holds software configurations only, so another type is refused like an unknown
        // id.
        int i = req.id.config_type == QMI_PDC_CONFIG_TYPE_SW ? _find_locked(req.id) : -1;
        if (i < 0) {
            _respond_hdr(r, QMI_PDC_ERR_INVALID_ID);
            return;
        }
        _st.pending = i;
        _save_locked();
        // The ids are copied under the lock so that the indications below go out after it is
        // released.
        notify.assign(_st.registered.begin(), _st.registered.end());
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    // The order is response, result for the requester, then the change for the registered clients,
    // which can include the requester.
    _indicate(r.client_id, QMI_PDC_MSG_SET_SELECTED_CONFIG, qmi_pdc_set_selected_config_ind{0, 0, 0});
    qmi_pdc_config_change_ind change{req.id};
    for (uint64_t c : notify) _indicate(c, QMI_PDC_IND_CONFIG_CHANGE, change);
}

void _list(const qmi_svc_request &r) {
    auto ind = std::make_unique<qmi_pdc_list_configs_ind>();
    memset(ind.get(), 0, sizeof *ind);
    {
        std::lock_guard lk(_mtx);
        ind->config_list_valid = 1;
        for (auto &c : _st.configs) {
            // Keeps the index inside the fixed array of the indication.
            if (ind->config_list_len >= QMI_PDC_LIST_MAX) break;
            _fill_id(ind->config_list[ind->config_list_len++], c.id);
        }
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    _indicate(r.client_id, QMI_PDC_MSG_LIST_CONFIGS, *ind);
}

void _info_of(const modem_pdc_config &c, qmi_pdc_get_config_info_ind &ind) {
    ind.config_size_valid = 1;
    // The size is made up from the id length: "cfg.default.01" has 14 characters and reports 4110.
    ind.config_size = uint32_t(4096 + c.id.size());
    ind.config_desc_valid = 1;
    ind.config_desc_len = uint32_t(std::min<size_t>(c.desc.size(), QMI_PDC_DESC_MAX));
    memcpy(ind.config_desc, c.desc.data(), ind.config_desc_len);
    ind.config_version_valid = 1;
    ind.config_version = c.version;
}

void _get_info(const qmi_svc_request &r) {
    auto req = _req<qmi_pdc_get_config_info_req>(r);
    auto ind = std::make_unique<qmi_pdc_get_config_info_ind>();
    memset(ind.get(), 0, sizeof *ind);
    {
        std::lock_guard lk(_mtx);
        int i = _find_locked(req.id);
        if (i < 0) {
            _respond_hdr(r, QMI_PDC_ERR_INVALID_ID);
            return;
        }
        _info_of(_st.configs[size_t(i)], *ind);
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    _indicate(r.client_id, QMI_PDC_MSG_GET_CONFIG_INFO, *ind);
}

void _get_default_info(const qmi_svc_request &r) {
    auto ind = std::make_unique<qmi_pdc_get_default_config_info_ind>();
    memset(ind.get(), 0, sizeof *ind);
    {
        std::lock_guard lk(_mtx);
        // The default is entry 0, the same one that _reset activates. The store can be empty after
        // modem_pdc_ctl_set_configs.
        if (_st.configs.empty())
            ind->error = QMI_PDC_ERR_NOT_PROVISIONED;
        else
            _info_of(_st.configs[0], *ind);
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    _indicate(r.client_id, QMI_PDC_MSG_GET_DEFAULT_CONFIG_INFO, *ind);
}

// Saves both ids as empty, which loads as -1 and -1, so a deactivated modem stays without a
// configuration after the next start.
void _deactivate(const qmi_svc_request &r) {
    {
        std::lock_guard lk(_mtx);
        _st.active = -1;
        _st.pending = -1;
        _save_locked();
    }
    _respond_hdr(r, QMI_PDC_ERR_NONE);
    _indicate(r.client_id, QMI_PDC_MSG_DEACTIVATE_CONFIG, qmi_pdc_deactivate_config_ind{0, 0, 0});
}

void _handle(const qmi_svc_request &r) {
    for (auto &m : _messages)
        if (m.msg_id == r.msg_id) return m.handler(r);
    // Unknown messages are answered too, so the client is not left waiting for a response.
    _respond_hdr(r, QMI_PDC_ERR_MALFORMED);
}

}  // namespace

int modem_pdc_start() {
    // modem_state_file takes the model mutex, so the path is resolved before _mtx is locked and
    // the two are not nested here.
    std::string file = modem_state_file("pdc_selection");
    {
        // The configurations are the factory ones; only the selection is kept.
        std::lock_guard lk(_mtx);
        // The reset comes before the load because _index_of looks saved ids up in the store and
        // _load_locked leaves these values in place on failure.
        _st = _pdc_state{};
        _file = file;
        _load_locked();
    }
    // Registering last means that no request is handled before the selection is loaded.
    return modem_service_register(QMI_SVC_PDC, _handle);
}

void modem_pdc_stop() {
    modem_service_unregister(QMI_SVC_PDC);
}

std::vector<modem_pdc_config> modem_pdc_ctl_configs() {
    std::lock_guard lk(_mtx);
    return _st.configs;
}

std::string modem_pdc_ctl_active() {
    std::lock_guard lk(_mtx);
    return _st.active < 0 ? std::string() : _st.configs[size_t(_st.active)].id;
}

std::string modem_pdc_ctl_pending() {
    std::lock_guard lk(_mtx);
    return _st.pending < 0 ? std::string() : _st.configs[size_t(_st.pending)].id;
}

// Replaces the store and selects its first entry, or none when it is empty. The old indexes would
// otherwise point into a different list. Entries past QMI_PDC_LIST_MAX are dropped, which matches
// what _list can report.
void modem_pdc_ctl_set_configs(const std::vector<modem_pdc_config> &configs) {
    std::lock_guard lk(_mtx);
    _st.configs = configs;
    if (_st.configs.size() > QMI_PDC_LIST_MAX) _st.configs.resize(QMI_PDC_LIST_MAX);
    _st.active = _st.configs.empty() ? -1 : 0;
    _st.pending = -1;
    _save_locked();
}
