// PDP contexts: handles, per-cid lists, data calls, the enabling table,
// addresses and the modem's default cid and lock.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "at/modem/extatp.h"
#include "at/modem/at_bridge.h"
#include "net/pdp/pdp_internal.h"
#include "ovra/ovra_ati.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "platform/data/data.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"

struct ovra_pdp_handle_s {
    ovra_pdp_cb callback;
    void *user_data;
};

namespace {

constexpr const char *_enabling_dir = "/nv/item_files/zavel/pdp/";
constexpr const char *_enabling_file = "/nv/item_files/zavel/pdp/pdpEnablingStatus";
constexpr const char *_ok_text = "\r\nOK\r\n";
constexpr const char *_error_text = "ERROR\r\n";

struct _binding {
    uint8_t active;
    dss_hndl_t dss;
    bool followed;  // a call of the modem: stays up when the last handle leaves
};

// The module record. _lock keeps each cid's list, binding and parked handle
// consistent across the API callers and the data-service thread; user
// callbacks are never called with it held.
std::mutex _lock;
std::array<OVRA_LIST_HANDLE, OVRA_PDP_CID_MAX> _lists{};
std::array<_binding, OVRA_PDP_CID_MAX + 1> _bind{};      // index = cid
std::array<dss_hndl_t, OVRA_PDP_CID_MAX + 1> _parked{};  // released handles, index = cid
// Never destroyed: the data-service thread reads it while the program exits.
auto &_followers = *new std::array<std::vector<OVRA_PDP_HANDLE>, OVRA_PDP_CID_MAX + 1>;  // index = cid
uint8_t _default_cid = 0;
uint8_t _at_client_ready = 0;
uint8_t *_enabling = nullptr;
ovra_os_mtx _enabling_mtx = nullptr;
bool _dss_ready = false;
std::once_flag _module_once;

int _cmp(const void *key, const void *item) {
    return key && item && key == item ? 0 : -1;
}
OVRA_LIST_CALLBACKS _list_cbs = {_cmp, nullptr};

bool _cid_ok(uint8_t cid) {
    return cid >= 1 && cid <= OVRA_PDP_CID_MAX;
}

void _call(OVRA_PDP_HANDLE h, uint32_t ev, uint8_t cid) {
    if (h && h->callback) h->callback(h, ev, cid, h->user_data);
}

// The cid's followers that are not among `already`. Caller holds _lock.
void _add_followers(uint8_t cid, std::vector<OVRA_PDP_HANDLE> &already) {
    size_t n = already.size();
    for (OVRA_PDP_HANDLE f : _followers[cid])
        if (std::find(already.begin(), already.begin() + long(n), f) == already.begin() + long(n))
            already.push_back(f);
}

// Every handle off the cid's list, the list destroyed. Caller holds _lock.
std::vector<OVRA_PDP_HANDLE> _drain(uint8_t cid) {
    std::vector<OVRA_PDP_HANDLE> out;
    OVRA_LIST_HANDLE &l = _lists[cid - 1];
    if (!l) return out;
    while (ovra_list_item_count(l) > 0) {
        void *item = ovra_PullItemFromList(l, 0);
        if (!item) break;
        out.push_back(static_cast<OVRA_PDP_HANDLE>(item));
    }
    ovra_list_destroy(&l);
    return out;
}

int _cid_of_dss(dss_hndl_t dss) {
    for (int i = 0; i <= OVRA_PDP_CID_MAX; ++i)
        if (_bind[size_t(i)].dss == dss) return i;
    PDP_TRACE(TL_ERROR, "_ovra_pdp_dss_to_cid cid NOT found for dss:%p", dss);
    return 255;
}

// ---- enabling table ----

bool _enabling_load() {
    if (_enabling) return true;
    auto *t = static_cast<uint8_t *>(ovra_os_malloc(OVRA_PDP_CID_MAX));
    if (!t) {
        PDP_TRACE(TL_ERROR, "Error loading the enabling status");
        return false;
    }
    memset(t, 1, OVRA_PDP_CID_MAX);
    OVRA_FS_STAT st;
    if (ovra_fs_stat(_enabling_file, &st) != 0) {
        _enabling = t;
        return true;
    }
    OVRA_FS_FILE *f = ovra_fs_fopen(_enabling_file, "r");
    bool ok = f != nullptr;
    char line[32];
    while (ok && ovra_fs_fgets(line, sizeof line, f)) {
        int idx = -1, val = -1;
        if (sscanf(line, "%d=%d", &idx, &val) != 2 || idx < 0 || idx >= OVRA_PDP_CID_MAX ||
            (val != 0 && val != 1))
            ok = false;
        else
            t[idx] = uint8_t(val);
    }
    if (f && ovra_fs_fclose(f) != 0) ok = false;
    if (!ok) {
        ovra_os_free(t);
        PDP_TRACE(TL_ERROR, "Error loading the enabling status");
        return false;
    }
    _enabling = t;
    return true;
}

bool _enabling_save() {
    if (!_enabling_load()) {
        PDP_TRACE(TL_ERROR, "Error saving the enabling status");
        return false;
    }
    // One component at a time: "/nv/", "/nv/item_files/", ...
    const char *dir = _enabling_dir;
    for (size_t i = 1; dir[i]; ++i) {
        if (dir[i] != '/') continue;
        char part[32];
        if (i + 1 < 2 || i + 1 >= sizeof part) break;
        memcpy(part, dir, i + 1);
        part[i + 1] = '\0';
        OVRA_FS_STAT st;
        if (ovra_fs_stat(part, &st) != 0 && ovra_fs_mkdir(part, 0666) != 0) {
            PDP_TRACE(TL_ERROR, "Error saving the enabling status");
            return false;
        }
    }
    std::string text;
    for (int i = 0; i < OVRA_PDP_CID_MAX; ++i) {
        char line[32];
        snprintf(line, sizeof line, "%d=%d\r\n", i, _enabling[i]);
        text += line;
    }
    bool ok = efs_replace(_enabling_file, text.data(), text.size(), 0666) == 0;
    if (!ok) PDP_TRACE(TL_ERROR, "Error saving the enabling status");
    return ok;
}

void _module_init() {
    if (os_mtx_create(&_enabling_mtx, {{OVRA_OS_ATTR_NAME, "EnablingStatusMtx"}}) != OVRA_OS_SUCCESS)
        PDP_TRACE(TL_ERROR, "Could not initialize EnablingStatusMtx");
    _ovra_pdp_stats_module_init();
}

struct _enabling_guard {
    bool ok;
    _enabling_guard()
        : ok(_enabling_mtx && ovra_os_mtx_get(_enabling_mtx, OVRA_OS_WAIT_FOREVER) == OVRA_OS_SUCCESS) {}
    ~_enabling_guard() {
        if (ok) ovra_os_mtx_put(_enabling_mtx);
    }
};

// ---- data calls ----

extern "C" void qc_base_pdp_event_cb(dss_hndl_t dss, void *user_data, int event, void *payload);

// A context that the modem's AT side brought up: its call is bound to the cid
// unless a call of ours holds the cid already. Event 1 follows.
int _modem_call(dss_hndl_t dss, int cid) {
    if (cid < 1 || cid > OVRA_PDP_CID_MAX) return 0;
    dss_hndl_t old;
    {
        std::lock_guard lk(_lock);
        if (_bind[size_t(cid)].dss) return 0;
        old = _parked[size_t(cid)];
        _parked[size_t(cid)] = nullptr;
        _bind[size_t(cid)] = _binding{0, dss, true};
    }
    if (old) dss_release_data_srvc_hndl(old);
    return 1;
}

int _init_dss() {
    {
        std::lock_guard lk(_lock);
        if (_dss_ready) return 1;
        if (dss_init(0) != DSS_SUCCESS) {
            PDP_TRACE(TL_ERROR, "_ovra_init_dss failed !! \r\n");
            return 0;
        }
        _dss_ready = true;
    }
    // Reports the contexts up already through the data-service thread.
    if (dss_set_modem_call_listener(_modem_call, qc_base_pdp_event_cb) != DSS_SUCCESS)
        PDP_TRACE(TL_ERROR, "_ovra_init_dss modem calls not followed");
    return 1;
}

dss_hndl_t _get_dss_handle(OVRA_PDP_HANDLE h, uint32_t pause_ticks) {
    for (int i = 0; i < 20; ++i) {
        if (dss_hndl_t d = dss_get_data_srvc_hndl(qc_base_pdp_event_cb, h)) return d;
        ovra_os_taskSleep(pause_ticks);
    }
    return nullptr;
}

void _release_parked(uint8_t cid) {
    dss_hndl_t d;
    {
        std::lock_guard lk(_lock);
        d = _parked[cid];
        _parked[cid] = nullptr;
    }
    if (d) dss_release_data_srvc_hndl(d);
}

// The profile settings of an activation; false for texts over the limits.
bool _settings(pdp_profile_settings &s, const char *apn, const char *user, const char *password,
               uint8_t ip_type) {
    memset(&s, 0, sizeof s);
    struct {
        const char *text;
        uint8_t &valid;
        char *dst;
        size_t max;
    } items[] = {{apn, s.apn_valid, s.apn, OVRA_PDP_APN_MAX},
                 {user, s.user_valid, s.user, OVRA_PDP_CRED_MAX},
                 {password, s.password_valid, s.password, OVRA_PDP_CRED_MAX}};
    for (auto &it : items) {
        if (!it.text || !*it.text) continue;
        size_t n = strnlen(it.text, it.max + 1);
        if (n > it.max) return false;
        memcpy(it.dst, it.text, n);
        it.dst[n] = '\0';
        it.valid = 1;
    }
    s.pdp_type_valid = 1;
    s.pdp_type = ip_type == OVRA_PDP_IPV6 ? 2 : ip_type == OVRA_PDP_IPV4V6 ? 3 : 0;
    return true;
}

void _set_param_num(dss_hndl_t d, int id, int v) {
    dss_call_param_value p{};
    p.num_val = v;
    dss_set_data_call_param(d, id, &p);
}

// A failed activation: nothing of it stays on the cid's list. Handles that
// joined meanwhile learn that the context did not come up.
void _activation_failed(uint8_t cid, OVRA_PDP_HANDLE self) {
    std::vector<OVRA_PDP_HANDLE> joined;
    {
        std::lock_guard lk(_lock);
        if (_bind[cid].active) {  // came up through another path: only leave it
            OVRA_LIST_HANDLE l = _lists[cid - 1];
            int idx = ovra_FindItemInList(l, self);
            if (idx >= 0) ovra_PullItemFromList(l, idx);
            return;
        }
        joined = _drain(cid);
        _bind[cid].dss = nullptr;
    }
    for (OVRA_PDP_HANDLE h : joined)
        if (h != self) _call(h, OVRA_PDP_EV_DEACTIVATED, cid);
}

int _activate(OVRA_PDP_HANDLE h, uint8_t cid, const char *apn, const char *user, const char *password,
              uint8_t ip_type) {
    if (!h) {
        PDP_TRACE(TL_ERROR, " _ovra_pdp_act_deact ERROR NULL params \r\n");
        return 0;
    }
    pdp_profile_settings s;
    if (!_settings(s, apn, user, password, ip_type)) return -1;
    {
        std::unique_lock lk(_lock);
        OVRA_LIST_HANDLE &l = _lists[cid - 1];
        if (!l && _bind[cid].followed && ovra_CreateHandleList(&l, 0, &_list_cbs) != 1) {
            PDP_TRACE(TL_ERROR, " _ovra_pdp_act_deact ovra_initHandleList returned with ERROR ");
            return 0;
        }
        if (l) {
            if (ovra_FindItemInList(l, h) < 0) {
                int rc = ovra_AddItemIntoList(l, h);
                if (rc < 0) {
                    PDP_TRACE(TL_ERROR, " _ovra_pdp_act_deact ovra_AddItemIntoList returned with ERROR %d ",
                              rc);
                    return 0;
                }
            }
            bool up = _bind[cid].active;
            lk.unlock();
            if (up) _call(h, OVRA_PDP_EV_ACTIVE, cid);
            return 1;
        }
        if (ovra_CreateHandleList(&l, 0, &_list_cbs) != 1) {
            PDP_TRACE(TL_ERROR, " _ovra_pdp_act_deact ovra_initHandleList returned with ERROR ");
            return 0;
        }
        int rc = ovra_AddItemIntoList(l, h);
        if (rc < 0) {
            PDP_TRACE(TL_ERROR, " _ovra_pdp_act_deact ovra_AddItemIntoList returned with ERROR %d ", rc);
            ovra_list_destroy(&l);
            return 0;
        }
    }
    _release_parked(cid);
    _ovra_pdp_setProfileSetting(cid, &s);
    if (_init_dss() != 1) {
        PDP_TRACE(TL_ERROR, " _ovra_init_dss returned with an ERROR");
        _activation_failed(cid, h);
        return 0;
    }
    dss_hndl_t d = _get_dss_handle(h, ovra_os_ms2ticks(500));
    if (!d) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_act_deact ending with error due to dss handle \r\n");
        _activation_failed(cid, h);
        return 0;
    }
    OVRA_PDP_APN_IP entry{};
    _ovra_cid2APNIP(cid, &entry);
    _set_param_num(d, DSS_CALL_INFO_TECH_PREF, 0);
    dss_call_param_value p{};
    p.buf_val.buf_val = entry.apn;
    p.buf_val.len = int(strnlen(entry.apn, sizeof entry.apn));
    dss_set_data_call_param(d, DSS_CALL_INFO_APN_NAME, &p);
    _set_param_num(d, DSS_CALL_INFO_IP_VERSION, entry.pdp_type == 2 ? 6 : entry.pdp_type == 3 ? 10 : 4);
    {
        std::lock_guard lk(_lock);
        _bind[cid].dss = d;
    }
    if (dss_start_data_call(d) != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, " dss_start_data_call returned with an ERROR");
        _activation_failed(cid, h);
        dss_release_data_srvc_hndl(d);
        return 0;
    }
    return 1;
}

int _deactivate(OVRA_PDP_HANDLE h, uint8_t cid) {
    if (!h) return 0;
    std::unique_lock lk(_lock);
    OVRA_LIST_HANDLE l = _lists[cid - 1];
    int count = l ? ovra_list_item_count(l) : 0;
    if (count <= 1 && !_bind[cid].followed) {
        if (!l || ovra_FindItemInList(l, h) < 0) return 1;
        dss_hndl_t d = _bind[cid].dss;
        lk.unlock();
        if (cid <= OVRA_PDP_STATS_CID_MAX && _ovra_pdp_stats_backup_cid(cid) != 1)
            PDP_TRACE(TL_WARNING, "_ovra_pdp_act_deact stats not backed up cid %d", cid);
        if (d) dss_stop_data_call(d);
        return 1;
    }
    if (!l || (!_bind[cid].active && !_bind[cid].followed)) return 1;
    int idx = ovra_FindItemInList(l, h);
    if (idx < 0) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_act_deact ovra_FindItemInList ERROR %d cid %d list count %d", idx, cid,
                  count);
        return 1;
    }
    if (!ovra_PullItemFromList(l, idx)) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_act_deact ovra_PullItemFromList ERROR cid %d list count %d", cid,
                  count);
        return 0;
    }
    lk.unlock();
    if (h->callback) {
        PDP_TRACE(TL_LOG, "_ovra_pdp_act_deact DEACT cid %d CBK %p", cid, (void *)h->callback);
        _call(h, OVRA_PDP_EV_DEACTIVATED, cid);
    }
    return 1;
}

// Own address or DNS servers of a cid's call.
int _addr_info(uint8_t cid, uint8_t ip_version, dss_addr_info &info, const char *who) {
    dss_hndl_t d = _ovra_pdp_get_dss(cid);
    if (!d) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_get_myip invalid dss handle retrieved");
        return 0;
    }
    memset(&info, 0, sizeof info);
    int fam = ip_version == 0 ? 4 : 6;
    int rc = dss_get_ip_addr(d, &info, fam);
    if (rc != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, " %s enh pdptype %d retDSS %d ", who, fam, rc);
        return 0;
    }
    return 1;
}

}  // namespace

// ---- DSS events, on the data-service thread ----

int _ovra_init_dss(void) {
    return _init_dss();
}

extern "C" void qc_base_pdp_event_cb(dss_hndl_t dss, void *user_data, int event, void *payload) {
    (void)user_data;
    (void)payload;
    if (event == DSS_EVT_NET_IS_CONN) {
        int cid;
        {
            std::lock_guard lk(_lock);
            cid = _cid_of_dss(dss);
        }
        if (cid == 255 || cid == 0) return;
        if (cid <= OVRA_PDP_STATS_CID_MAX && _ovra_pdp_stats_reset(uint8_t(cid)) != 1)
            PDP_TRACE(TL_ERROR, "last stats reset not performed");
        _ovra_pdp_stats_call_up(uint8_t(cid));
        std::vector<OVRA_PDP_HANDLE> handles;
        {
            std::lock_guard lk(_lock);
            _bind[size_t(cid)].active = 1;
            OVRA_LIST_HANDLE l = _lists[size_t(cid - 1)];
            for (int i = 0, n = ovra_list_item_count(l); i < n; ++i)
                handles.push_back(static_cast<OVRA_PDP_HANDLE>(ovra_GetItemFromList(l, i)));
            _add_followers(uint8_t(cid), handles);
        }
        for (OVRA_PDP_HANDLE h : handles) _call(h, OVRA_PDP_EV_ACTIVE, uint8_t(cid));
        return;
    }
    if (event != DSS_EVT_NET_NO_NET && event != DSS_EVT_NET_ENDED) return;
    int cid;
    {
        std::lock_guard lk(_lock);
        cid = _cid_of_dss(dss);
    }
    if (cid == 255 || cid == 0) return;
    if (event == DSS_EVT_NET_NO_NET && cid <= OVRA_PDP_STATS_CID_MAX &&
        _ovra_pdp_stats_backup_cid(uint8_t(cid)) != 1)
        PDP_TRACE(TL_ERROR, "qc_base_pdp_event_cb stats not backed up cid %d", cid);
    std::vector<OVRA_PDP_HANDLE> handles;
    bool any_up = false;
    {
        std::lock_guard lk(_lock);
        handles = _drain(uint8_t(cid));
        _add_followers(uint8_t(cid), handles);
        if (_parked[size_t(cid)]) dss_release_data_srvc_hndl(_parked[size_t(cid)]);
        _parked[size_t(cid)] = dss;
        _bind[size_t(cid)] = _binding{};
        for (int i = 1; i <= OVRA_PDP_CID_MAX; ++i) any_up = any_up || _bind[size_t(i)].active;
    }
    for (OVRA_PDP_HANDLE h : handles) _call(h, OVRA_PDP_EV_DEACTIVATED, uint8_t(cid));
    if (!any_up) _ovra_pdp_stats_task_stop();
}

// ---- API ----

int _ovra_pdp_at_client_ready(void) {
    std::lock_guard lk(_lock);
    if (!_at_client_ready && qmi_at_client_setup()) _at_client_ready = 1;
    return _at_client_ready;
}

extern "C" {

int ovra_pdp_init(OVRA_PDP_HANDLE *handle, ovra_pdp_cb callback, void *user_data) {
    if (!handle) return -1;
    std::call_once(_module_once, _module_init);
    auto *h = static_cast<OVRA_PDP_HANDLE>(ovra_os_calloc(sizeof(ovra_pdp_handle_s)));
    *handle = h;
    if (!h) return 0;
    h->callback = callback;
    h->user_data = user_data;
    return 1;
}

int ovra_pdp_deinit(OVRA_PDP_HANDLE handle) {
    if (!handle) return 0;
    {
        std::lock_guard lk(_lock);
        for (auto &l : _lists) {
            if (!l) continue;
            int idx = ovra_FindItemInList(l, handle);
            if (idx >= 0) ovra_PullItemFromList(l, idx);
        }
        for (auto &f : _followers) std::erase(f, handle);
    }
    ovra_os_free(handle);
    return 1;
}

int ovra_pdp_getEnabling(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *enabled) {
    (void)handle;
    if (!enabled || !_cid_ok(cid)) {
        PDP_TRACE(TL_ERROR, "Invalid cid: %d", cid);
        return -1;
    }
    std::call_once(_module_once, _module_init);
    _enabling_guard g;
    if (!g.ok) {
        PDP_TRACE(TL_ERROR, "Failed to get mutex to set EnablingStatus");
        return 0;
    }
    if (!_enabling_load()) return 0;
    *enabled = _enabling[cid - 1];
    return 1;
}

int ovra_pdp_setEnabling(OVRA_PDP_HANDLE handle, void *at_instance, uint8_t cid, uint8_t enable) {
    (void)handle;
    if (!_cid_ok(cid)) {
        PDP_TRACE(TL_ERROR, "Invalid cid: %d", cid);
        return -1;
    }
    std::call_once(_module_once, _module_init);
    bool apply = true;
    if (enable == 0) {
        auto ati = static_cast<OVRA_ATI_HANDLE>(at_instance);
        char cmd[32];
        snprintf(cmd, sizeof cmd, "at+cgact=%d,%d\r", 0, cid);
        if (ovra_ati_write(ati, cmd, uint32_t(strlen(cmd))) != 1) {
            PDP_TRACE(TL_ERROR, "Failed to send %s command", cmd);
            return 0;
        }
        ovra_os_taskSleep(ovra_os_ms2ticks(200));
        char answer[256] = {};
        size_t used = 0;
        for (int i = 0; i < 5; ++i) {
            int n = ovra_ati_read_answer(ati, answer + used, uint32_t(sizeof answer - 1 - used));
            if (n < 0) {
                PDP_TRACE(TL_ERROR, "rcv failed");
                break;
            }
            used += size_t(n);
            answer[used] = '\0';
            if (strstr(answer, _ok_text) || strstr(answer, _error_text) || used >= sizeof answer - 1) break;
            ovra_os_taskSleep(ovra_os_ms2ticks(200));
        }
        apply = strstr(answer, _ok_text) != nullptr;
    }
    _enabling_guard g;
    if (!g.ok) {
        PDP_TRACE(TL_ERROR, "Failed to get mutex to set EnablingStatus");
        return 0;
    }
    if (!apply) return 0;
    if (!_enabling_load()) return 0;
    _enabling[cid - 1] = enable ? 1 : 0;
    if (!_enabling_save()) PDP_TRACE(TL_WARNING, "Unable to save pdpEnablingStatus to persistency");
    return 1;
}

int ovra_pdp_activate(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn, const char *user,
                      const char *password, uint8_t ip_type) {
    if (!handle || !_cid_ok(cid)) return -1;
    uint8_t en = 0;
    if (ovra_pdp_getEnabling(handle, cid, &en) != 1) {
        PDP_TRACE(TL_ERROR, "Failed to get enable status for cid %d", cid);
        return 0;
    }
    if (!en) {
        PDP_TRACE(TL_ERROR, "Pdp context activation not enabled for cid %d", cid);
        return 0;
    }
    return _activate(handle, cid, apn, user, password, ip_type);
}

int ovra_pdp_deactivate(OVRA_PDP_HANDLE handle, uint8_t cid) {
    if (!_cid_ok(cid)) return -1;
    return _deactivate(handle, cid);
}

int ovra_pdp_activate_profile(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn, const char *user,
                              const char *password, uint8_t ip_type, uint8_t profile) {
    if (!handle || !_cid_ok(cid) || !_cid_ok(profile)) return -1;
    pdp_profile_settings s;
    if (!_settings(s, apn, user, password, ip_type)) return -1;
    _ovra_pdp_setProfileSetting(profile, &s);
    if (_init_dss() != 1) {
        PDP_TRACE(TL_ERROR, " _ovra_init_dss returned with an ERROR");
        return 0;
    }
    _release_parked(cid);
    dss_hndl_t d = _get_dss_handle(handle, 50);
    if (!d) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_act_deact ending with error due to dss handle \r\n");
        return 0;
    }
    _set_param_num(d, DSS_CALL_INFO_TECH_PREF, 0);
    dss_call_param_value p{};
    p.buf_val.buf_val = s.apn;
    p.buf_val.len = int(strlen(s.apn));
    dss_set_data_call_param(d, DSS_CALL_INFO_APN_NAME, &p);
    _set_param_num(d, DSS_CALL_INFO_IP_VERSION, ip_type == 1 ? 6 : ip_type == 2 ? 10 : 4);
    p = dss_call_param_value{};
    p.num_val = cid;
    if (dss_set_data_call_param(d, DSS_CALL_INFO_PROFILE_IDX, &p) != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, " dss_set_data_call_param returned with an ERROR cid:%d ", cid);
        dss_release_data_srvc_hndl(d);
        return 0;
    }
    {
        std::lock_guard lk(_lock);
        _bind[cid].dss = d;
    }
    if (dss_start_data_call(d) != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, " dss_start_data_call returned with an ERROR");
        std::lock_guard lk(_lock);
        _bind[cid].dss = nullptr;
        return 0;
    }
    return 1;
}

int ovra_pdp_status_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *status) {
    if (!handle || !status) return -1;
    std::lock_guard lk(_lock);
    *status = cid <= OVRA_PDP_CID_MAX ? _bind[cid].active : 0;
    return 1;
}

int ovra_pdp_get_status(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *status) {
    return ovra_pdp_status_get(handle, cid, status);
}

void *_ovra_pdp_get_dss(uint32_t index) {
    if (index > OVRA_PDP_CID_MAX) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_get_dss: error out of range cid %d", int(index));
        return nullptr;
    }
    std::lock_guard lk(_lock);
    return _bind[index].active ? _bind[index].dss : nullptr;
}

int ovra_pdp_get_my_ip(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_version, void *address) {
    (void)handle;
    if (!address || !_cid_ok(cid)) return -1;
    if (ip_version > 1) {
        PDP_TRACE(TL_ERROR, " unknown pdpIPver:%d ", ip_version);
        return 0;
    }
    dss_addr_info info;
    if (!_addr_info(cid, ip_version, info, "_ovra_pdp_get_myip")) return 0;
    if (!info.iface.valid) {
        PDP_TRACE(TL_ERROR, " _ovra_pdp_get_myip enh address NOT valid ");
        return 0;
    }
    memcpy(address, info.iface.addr, ip_version == 0 ? 4 : 16);
    return 1;
}

int ovra_pdp_get_dns(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_version, void *primary,
                     void *secondary) {
    (void)handle;
    if (!primary || !secondary || !_cid_ok(cid) || ip_version > 1) return -1;
    dss_addr_info info;
    if (!_addr_info(cid, ip_version, info, "_ovra_pdp_get_dns") || (!info.dnsp.valid && !info.dnss.valid)) {
        if (_ovra_pdp_get_dss(cid)) PDP_TRACE(TL_ERROR, " _ovra_pdp_get_dns enh addresses NOT valid ");
        PDP_TRACE(TL_ERROR, "Failed resolving IP address for %d", cid);
        return 0;
    }
    size_t n = ip_version == 0 ? 4 : 16;
    memset(primary, 0, n);
    memset(secondary, 0, n);
    if (info.dnsp.valid) memcpy(primary, info.dnsp.addr, n);
    if (info.dnss.valid) memcpy(secondary, info.dnss.addr, n);
    return 1;
}

int ovra_pdp_get_link_mtu(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t ip_type, uint32_t *mtu) {
    if (!handle || !mtu) {
        PDP_TRACE(TL_ERROR, "[%s] NULL pointer", __func__);
        return -1;
    }
    if (ip_type > 1) return -3;
    dss_hndl_t d = _cid_ok(cid) ? _ovra_pdp_get_dss(cid) : nullptr;
    if (!d || dss_get_link_mtu(d, mtu) != DSS_SUCCESS) {
        PDP_TRACE(TL_ERROR, "[%s] get MTU failed, cid %d, IP Type %d", __func__, cid, ip_type);
        return 0;
    }
    return 1;
}

int ovra_pdp_class_to_cid(OVRA_PDP_HANDLE handle, uint8_t apn_class, uint8_t *cid) {
    if (!handle || !cid) return -1;
    if (apn_class <= 4)
        *cid = apn_class;
    else if (apn_class == 6)
        *cid = 5;
    else if (apn_class == 7)
        *cid = 6;
    else {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_class_to_cid failed apnclass %d \r\n", apn_class);
        return 0;
    }
    return 1;
}

int ovra_pdp_default_cid_get(OVRA_PDP_HANDLE handle, uint8_t *cid) {
    if (!handle || !cid) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_default_cid_get - NULL pointer, h: %p, cid: %p, %lu\r\n",
                  (void *)handle, (void *)cid, 0ul);
        return -1;
    }
    {
        std::lock_guard lk(_lock);
        if (_default_cid) {
            *cid = _default_cid;
            return 1;
        }
    }
    _ovra_pdp_at_client_ready();
    char answer[256] = {};
    if (ovra_at_cmd_send("at#getdefcid", answer, sizeof answer) != 0) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_default_cid_get - command execution failure\r\n");
        return 0;
    }
    if (strncmp(answer, "#getdefcid: ", 12) != 0 && strncmp(answer, "#GETDEFCID: ", 12) != 0) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_default_cid_get - wrong response\r\n");
        return 0;
    }
    unsigned v = 0;
    if (sscanf(answer + 12, "%u", &v) != 1) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_default_cid_get - wrong response\r\n");
        return 0;
    }
    std::lock_guard lk(_lock);
    _default_cid = uint8_t(v);
    *cid = _default_cid;
    return 1;
}

int ovra_pdp_bind_cid(OVRA_PDP_HANDLE handle, uint8_t cid) {
    if (!handle || !_cid_ok(cid)) return -1;
    if (_init_dss() != 1) return 0;
    bool up;
    {
        std::lock_guard lk(_lock);
        auto &f = _followers[cid];
        if (std::find(f.begin(), f.end(), handle) == f.end()) f.push_back(handle);
        up = _bind[cid].active;
    }
    if (up) _call(handle, OVRA_PDP_EV_ACTIVE, cid);
    return 1;
}

int ovra_pdp_sgact_lock_modem(uint8_t cid, uint8_t lock) {
    if (!_cid_ok(cid)) return -1;
    _ovra_pdp_at_client_ready();
    char cmd[40], answer[256] = {};
    snprintf(cmd, sizeof cmd, "at#sgactappsen=%d,%d", cid, lock);
    int rc = ovra_at_cmd_send(cmd, answer, sizeof answer);
    if (rc == 0) {
        if (strncmp(answer, "OK", 2) == 0) return 1;
        PDP_TRACE(TL_ERROR, "[%s] ERROR Unknown response", __func__);
        return 0;
    }
    if (strncmp(answer, "ERROR", 5) != 0) PDP_TRACE(TL_ERROR, "[%s] ERROR Unknown response", __func__);
    return 0;
}

}  // extern "C"
