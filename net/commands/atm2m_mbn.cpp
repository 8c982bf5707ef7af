// The #MBNMCFG commands: the modem's configurations listed, shown and
// selected by their position in the refreshed MBN list.
#include "net/commands/atm2m_mbn.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "at/engine/at_kit.h"
#include "net/commands/atbcchlock.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdc.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_pdc.h"
#include "at/commands/atm2m.h"

namespace {

void _mbnmcfg_cmd(at_cmd &cmd);
void _mbnmcfglist_cmd(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"#MBNMCFG", 7, _mbnmcfg_cmd},
    {"#MBNMCFGLIST", 7, _mbnmcfglist_cmd},
};

constexpr uint32_t _answer_ms = 5000;
// One bit per PDC event that is waited for; the same bit shifted up by 16
// tells that the answer was a success.
constexpr uint32_t _ok_shift = 16;
constexpr size_t _list_line_max = 640;  // flags, name, version and the id in hex

std::mutex _mtx;  // one refresh or selection at a time: the list is shared
OVRA_PDC_HANDLE _pdc;
ovra_os_ev _ev;

// Runs on the QMI callback thread: only records the outcome.
void _pdc_cb(void *, uint32_t event, uint16_t, void *data, void *) {
    if (event >= _ok_shift) return;
    bool ok = data != nullptr;
    if (ok && event == OVRA_PDC_EV_SELECTION_DONE)
        ok = static_cast<const qmi_pdc_set_selected_config_ind *>(data)->error == 0;
    uint32_t bit = 1u << event;
    ovra_os_ev_set(_ev, ok ? bit | (bit << _ok_shift) : bit, OVRA_OS_EV_OR);
}

// Caller holds _mtx.
bool _ready_locked() {
    if (_pdc) return true;
    if (!_ev && !(_ev = ovra_os_utils_ev_create("mbnCfg"))) return false;
    if (ovra_pdc_init(&_pdc, _pdc_cb, nullptr) != 1) {
        _pdc = nullptr;
        return false;
    }
    return true;
}

// Sends one request (send() gives its result) and waits for the event that
// answers it; true when that answer was a success. Caller holds _mtx.
template <typename Send>
bool _ask_locked(uint32_t event, Send send) {
    uint32_t bit = 1u << event;
    ovra_os_ev_clear(_ev, bit | (bit << _ok_shift));
    if (send() != 1) return false;
    uint32_t bits = 0;
    if (ovra_os_ev_get(_ev, bit, OVRA_OS_EV_OR_CLEAR, &bits, ovra_os_ms2ticks(_answer_ms)) != 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: no answer for event %u", __func__, (unsigned)event);
        return false;
    }
    return ovra_os_ev_get(_ev, bit << _ok_shift, OVRA_OS_EV_OR_CLEAR, &bits, 0) == 0;
}

uint32_t _count() {
    ovra_pdc_mbn_lock();
    const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
    uint32_t n = l ? l->count : 0;
    ovra_pdc_mbn_unlock();
    return n;
}

// A fresh list with every entry's information and the active and pending
// flags. Caller holds _mtx.
bool _refresh_locked() {
    if (!_ready_locked()) return false;
    if (!_ask_locked(OVRA_PDC_EV_CONFIG_LIST, [] { return ovra_pdc_list_configs(_pdc); })) return false;
    // Entries stay in the modem's order until the last information arrives,
    // so index i names the same entry through the whole loop.
    uint32_t n = _count();
    for (uint32_t i = 0; i < n; i++) {
        if (!_ask_locked(OVRA_PDC_EV_CONFIG_INFO, [i] { return ovra_pdc_get_config_info(_pdc, i); }))
            OVRA_TRACE(TC_M2M_USER, TL_WARNING, "%s: no information for MBN %u", __func__, (unsigned)i);
    }
    return _ask_locked(OVRA_PDC_EV_SELECTED_CONFIG, [] { return ovra_pdc_get_selected_config(_pdc); });
}

// The lines are built under the list lock and written after it.
std::vector<std::string> _list_lines() {
    std::vector<std::string> lines;
    std::vector<char> buf(_list_line_max);
    ovra_pdc_mbn_lock();
    const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
    for (uint32_t i = 0; l && i < l->count; i++) {
        atmbn_build_cfg_list(&l->entries[i], int(i), buf.size(), buf.data());
        lines.emplace_back(buf.data());
    }
    ovra_pdc_mbn_unlock();
    return lines;
}

std::vector<std::string> _active_lines() {
    std::vector<std::string> lines;
    ovra_pdc_mbn_lock();
    const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
    for (uint32_t i = 0; l && i < l->count; i++) {
        const OVRA_PDC_MBN_ENTRY &e = l->entries[i];
        if (!e.active) continue;
        std::vector<char> buf((e.desc ? strlen(e.desc) : 0) + 64);
        atmbn_format_entry(int(i), &e, buf.data());
        lines.emplace_back(buf.data());
    }
    ovra_pdc_mbn_unlock();
    return lines;
}

// 0..999, else -1.
int _index(const char *t) {
    size_t n = t ? strlen(t) : 0;
    if (n == 0 || n > 3) return -1;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

// ---- #MBNMCFG ----

void _mbnmcfg_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    if (p->type != OVRA_ATP_READ && p->type != OVRA_ATP_TEST && p->type != OVRA_ATP_SET)
        return cmd.cme(cme_code::not_supported);
    int index = -1;
    if (p->type == OVRA_ATP_SET) {
        index = p->item_count == 1 ? _index(p->items[0]) : -1;
        if (index < 0) return cmd.cme(cme_code::not_supported);
    }
    std::unique_lock lk(_mtx);
    if (!_refresh_locked()) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: MBN refresh failed", __func__);
        return cmd.error();
    }
    uint32_t n = _count();
    if (p->type == OVRA_ATP_READ) {
        lk.unlock();
        for (auto &line : _active_lines()) cmd.line(line.c_str());
        return cmd.ok();
    }
    if (p->type == OVRA_ATP_TEST) {
        lk.unlock();
        char range[32];
        if (n == 0)
            snprintf(range, sizeof range, "#MBNMCFG: ()");
        else if (n == 1)
            snprintf(range, sizeof range, "#MBNMCFG: (0)");
        else
            snprintf(range, sizeof range, "#MBNMCFG: (0-%u)", (unsigned)(n - 1));
        cmd.line(range);
        return cmd.ok();
    }
    if (uint32_t(index) >= n) return cmd.cme(cme_code::not_supported);
    bool ok = _ask_locked(OVRA_PDC_EV_SELECTION_DONE,
                          [index] { return ovra_pdc_select_by_index(_pdc, uint32_t(index)); });
    if (!ok) OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: selection of MBN %d failed", __func__, index);
    ok ? cmd.ok() : cmd.error();
}

// ---- #MBNMCFGLIST ----

void _mbnmcfglist_cmd(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    if (p->type == OVRA_ATP_TEST) return cmd.ok();
    if (p->type != OVRA_ATP_EXEC) return cmd.cme(cme_code::not_supported);
    std::unique_lock lk(_mtx);
    if (!_refresh_locked()) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "%s: MBN refresh failed", __func__);
        return cmd.error();
    }
    lk.unlock();
    for (auto &line : _list_lines()) cmd.line(line.c_str());
    cmd.ok();
}

}  // namespace

int atm2m_mbn_register(OVRA_ATP_HANDLE handle, AtpTaskGroup *group) {
    return at_kit_register_each(handle, _commands);
}

int atm2m_is_mbn_active(void) {
    std::lock_guard lk(_mtx);
    if (!_refresh_locked()) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "The MBN refresh failed!");
        return 0;
    }
    int active = 0;
    uint32_t n = 0;
    ovra_pdc_mbn_lock();
    const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
    n = l ? l->count : 0;
    for (uint32_t i = 0; i < n; i++)
        if (l->entries[i].active) active = 1;
    ovra_pdc_mbn_unlock();
    if (n == 0) {
        OVRA_TRACE(TC_M2M_USER, TL_ERROR, "The MBN MCFG list is empty!");
        return 0;
    }
    if (!active) OVRA_TRACE(TC_M2M_USER, TL_LOG, "atm2m_is_mbn_active FALSE\r\n");
    return active;
}
