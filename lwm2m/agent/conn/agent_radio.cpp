// The network service of the agent tasks and the radio readers.
#include "lwm2m/agent/conn/agent_radio.h"

#include <string.h>

#include <atomic>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_net.h"
#include "ovra/ovra_trace.h"

namespace {

bool is_lte(int rat) {
    return rat == 7 || rat == 8 || rat == 9;
}

constexpr uint32_t kCellListBit = 0x1;

std::atomic<int32_t> agent_bearers[ZAVEL_LWM2M_AGENT_COUNT] = {
    LWM2M_BEARER_NONE, LWM2M_BEARER_NONE, LWM2M_BEARER_NONE, LWM2M_BEARER_NONE, LWM2M_BEARER_NONE};

// The operator answer for a reader whose out is given.
int operator_info(const uint32_t *out, OVRA_NET_OPERATOR_INFO &op) {
    if (out == nullptr) return -2;
    if (ovra_net_utils_get_operator_info(&op) != 1 || op.error != 0) {
        ZAVEL_LOG(2, "Error retrieving network operator info.");
        return -1;
    }
    return 0;
}

bool reg_record(OVRA_NET_REG_STATUS &st) {
    return ovra_net_utils_get_reg_status(&st) == 1 && st.error == 0;
}

// Event 4: the serving cell's SRXLEV as network data 0.
void on_cell_list(const OVRA_NET_CELL_LIST *answer) {
    const OVRA_NET_CELL_ITEM *serving = nullptr;
    if (answer->error == 0 && answer->count != 0)
        for (const OVRA_NET_CELL_ITEM *c = answer->list; c != nullptr; c = c->next)
            if (c->kind == 0 && c->record != nullptr) {
                serving = c;
                break;
            }
    if (serving == nullptr) {
        zavel_lwm2m_init_set_net_last_result(nullptr, -1);
        return;
    }
    if (is_lte(serving->rat) && serving->layout == 1 && serving->size >= sizeof(OVRA_NET_LTE_SERVING)) {
        int16_t srxlev = static_cast<const OVRA_NET_LTE_SERVING *>(serving->record)->srxlev;
        zavel_lwm2m_init_set_net_data(nullptr, 0, static_cast<uint32_t>(static_cast<int32_t>(srxlev)));
    }
    zavel_lwm2m_init_set_net_last_result(nullptr, 0);
}

void on_registration(const OVRA_NET_REG_STATUS *st, int agent) {
    if (st->error != 0) {
        ZAVEL_LOG(2, "OVRA_NET_REG_STATUS_IND got error %d", st->error);
        return;
    }
    if (st->reg_status == 1 || st->reg_status == 5) {
        zavel_lwm2m_init_set_net_reg_status(1);
        if (zavel_lwm2m_utils_update_net_bearer(agent, zavel_lwm2m_utils_rat_to_bearer(st->rat)) != 0)
            ZAVEL_LOG(2, "Net Bearer not updated");
    } else {
        zavel_lwm2m_init_set_net_reg_status(0);
    }
}

void on_mode_preference(const OVRA_NET_MODE_PREFERENCE *pref, int agent) {
    if (pref->error != 0) {
        ZAVEL_LOG(2, "OVRA_NET_MODE_PREFERENCE_IND got error %d", pref->error);
        return;
    }
    auto *payload = static_cast<zavel_lwm2m_bearer_list *>(ovra_os_malloc(sizeof(zavel_lwm2m_bearer_list)));
    if (payload == nullptr) {
        ZAVEL_LOG(2, "OVRA_NET_MODE_PREFERENCE_IND heap error");
        return;
    }
    payload->bearers = nullptr;
    payload->count = 0;
    bool sent = false;
    if (zavel_lwm2m_utils_get_network_bearer_list(pref->selected, pref->ciot, &payload->bearers,
                                                  &payload->count) != 0) {
        ZAVEL_LOG(2, "Failed to get network bearer list");
    } else if (zavel_lwm2m_primitive_is_ready(agent)) {
        sent = zavel_lwm2m_primitive_send(agent, LWM2M_PRIM_NET_PREFERENCE_IND, payload) == 0;
    }
    if (!sent) {
        ZAVEL_LOG(2, "OVRA_NET_MODE_PREFERENCE_IND failed to send primitive");
        ovra_os_free(payload->bearers);
        ovra_os_free(payload);
    }
}

}  // namespace

void zavel_lwm2m_utils_net_cb(void *handle, uint32_t event, uint16_t, void *data, void *user_data) {
    auto *context = static_cast<zavel_lwm2m_task_context *>(user_data);
    if (context == nullptr || data == nullptr) {
        ZAVEL_LOG(2, "Error updating Network Data %x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
        return;
    }
    switch (event) {
        case OVRA_NET_EV_CELL_LIST:
            on_cell_list(static_cast<const OVRA_NET_CELL_LIST *>(data));
            // The only answer a reader waits for.
            zavel_lwm2m_event_set(reinterpret_cast<ovra_os_ev>(context->handles[LWM2M_HANDLE_NET_EVENT]),
                                  kCellListBit);
            break;
        case OVRA_NET_REG_STATUS_IND:
            on_registration(static_cast<const OVRA_NET_REG_STATUS *>(data), context->agent_id);
            break;
        case OVRA_NET_MODE_PREFERENCE_IND:
            on_mode_preference(static_cast<const OVRA_NET_MODE_PREFERENCE *>(data), context->agent_id);
            break;
        default:
            ZAVEL_LOG(3, "H %x - Unexpected NET callback! (%d)",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), static_cast<int>(event));
            break;
    }
}

int zavel_lwm2m_utils_net_init(uintptr_t *handle, ovra_os_ev *event, void *context) {
    bool for_task = handle == nullptr && event == nullptr && context == nullptr;
    if (!for_task && (handle == nullptr || event == nullptr || context == nullptr)) return -2;
    void *ctx = for_task ? zavel_lwm2m_init_get_task_context(nullptr) : context;
    ovra_os_ev ev = nullptr;
    OVRA_NET_HANDLE net = nullptr;
    int res = -1;
    if (ctx == nullptr || zavel_lwm2m_utils_os_ev_init(&ev) != 0) {
        ZAVEL_LOG(2, "OS EV INIT FAILED");
    } else if (ovra_net_init(&net, zavel_lwm2m_utils_net_cb, ctx) != 1) {
        ZAVEL_LOG(2, "OVRA_NET INIT FAILED");
    } else if (for_task &&
               (setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET_EVENT, reinterpret_cast<uintptr_t>(ev)) != 0 ||
                setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET, reinterpret_cast<uintptr_t>(net)) != 0)) {
        setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET, 0);
        setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET_EVENT, 0);
    } else {
        if (!for_task) {
            *handle = reinterpret_cast<uintptr_t>(net);
            *event = ev;
        }
        ovra_net_enable_ind(net, OVRA_NET_REG_STATUS_IND, 1);
        ovra_net_enable_ind(net, OVRA_NET_MODE_PREFERENCE_IND, 1);
        return 0;
    }
    if (net != nullptr && ovra_net_deinit(net) != 1) ZAVEL_LOG(2, "OVRA_NET deinit failed");
    if (ev != nullptr && zavel_lwm2m_utils_os_ev_deinit(ev) != 0) ZAVEL_LOG(2, "OVRA_NET OS deinit failed");
    ZAVEL_LOG(2, "LWM2M NET INIT FAILED %d", res);
    return res;
}

int zavel_lwm2m_utils_net_deinit(void) {
    auto net = reinterpret_cast<OVRA_NET_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_NET));
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_NET_EVENT));
    if (net == nullptr || ev == nullptr) return -1;
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET, 0);
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_NET_EVENT, 0);
    ovra_net_deinit(net);
    zavel_lwm2m_utils_os_ev_deinit(ev);
    return 0;
}

int32_t zavel_lwm2m_utils_rat_to_bearer(int rat) {
    switch (rat) {
        case 0:
            return LWM2M_BEARER_GSM;
        case 2:
            return LWM2M_BEARER_WCDMA;
        case 7:
        case 8:
            return LWM2M_BEARER_LTE_FDD;
        case 9:
            return LWM2M_BEARER_NB_IOT;
        default:
            ZAVEL_LOG(3, "Unknown rat %d", rat);
            return LWM2M_BEARER_NONE;
    }
}

int zavel_lwm2m_utils_get_network_bearer(int32_t *out) {
    if (out == nullptr) return -2;
    int8_t rat = -1;
    int res = zavel_lwm2m_utils_get_rat(&rat);
    *out = res == 0 ? zavel_lwm2m_utils_rat_to_bearer(rat) : LWM2M_BEARER_NONE;
    if (res == 0 && *out == LWM2M_BEARER_NONE) res = -1;
    if (res != 0) ZAVEL_LOG(2, "GET NETWORK BEARER FAILED %d, rat=%d", res, rat);
    return res;
}

int zavel_lwm2m_utils_get_network_bearer_list(int selection, int ciot, int32_t **bearers, uint32_t *count) {
    if (bearers == nullptr || count == nullptr) return -2;
    if (*bearers != nullptr) {
        ZAVEL_LOG(2, "*bearers is not NULL. ");
        return -2;
    }
    static const int32_t kLte[4][2] = {{6, -1}, {7, -1}, {6, 7}, {7, 6}};
    int32_t list[4];
    uint32_t n = 0;
    bool lte = false;
    switch (selection) {
        case 12:
            list[n++] = 0;
            break;
        case 22:
            list[n++] = 2;
            break;
        case 25:
            list[n++] = 0;
            list[n++] = 2;
            lte = true;
            break;
        case 28:
            lte = true;
            break;
        case 29:
            list[n++] = 0;
            list[n++] = 2;
            break;
        case 30:
            list[n++] = 0;
            lte = true;
            break;
        case 31:
            list[n++] = 2;
            lte = true;
            break;
        default:
            n = 0;
            selection = -1;
            break;
    }
    int res = selection < 0 || (lte && (ciot < 0 || ciot > 3)) ? -1 : 0;
    if (res == 0 && lte)
        for (int32_t b : kLte[ciot])
            if (b >= 0) list[n++] = b;
    if (res == 0) {
        *bearers = static_cast<int32_t *>(ovra_os_malloc(n * sizeof(int32_t)));
        if (*bearers == nullptr) res = -1;
    }
    if (res != 0) {
        *count = 0;
        ZAVEL_LOG(2, "zavel_lwm2m_utils_get_network_bearer_list failed, ret=%d", res);
        return res;
    }
    memcpy(*bearers, list, n * sizeof(int32_t));
    *count = n;
    return 0;
}

int32_t zavel_lwm2m_utils_get_agent_bearer(int agent) {
    return agent >= 0 && agent < ZAVEL_LWM2M_AGENT_COUNT ? agent_bearers[agent].load() : LWM2M_BEARER_NONE;
}

int zavel_lwm2m_utils_update_net_bearer(int agent, int32_t bearer) {
    if (bearer < 0 || bearer >= LWM2M_BEARER_NONE) {
        ZAVEL_LOG(2, "Invalid netBearer %d", bearer);
        return -2;
    }
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) return 0;
    agent_bearers[agent] = bearer;
    return 0;
}

int zavel_lwm2m_utils_get_sinr(int32_t *out) {
    if (out == nullptr) return -2;
    OVRA_NET_UTILS_SIGNAL_INFO s{};
    if (ovra_net_utils_get_signal_info(&s) != 1 || s.error != 0) return -1;
    if (!is_lte(s.rat)) {
        *out = 0;
        ZAVEL_LOG(3, "sinr not available for current rat, returning 0 value");
        return 0;
    }
    // Truncates toward zero: raw 3 gives 21, raw -45 gives -2.
    *out = (static_cast<int32_t>(s.u.lte.snr) * 5 + 200) / 10;
    return 0;
}

int zavel_lwm2m_utils_get_srxlev(int32_t *out) {
    if (out == nullptr) return -2;
    int8_t rat = -1;
    if (zavel_lwm2m_utils_get_rat(&rat) != 0) return -1;
    *out = 0;
    if (!is_lte(rat)) {
        ZAVEL_LOG(3, "srxlev not available for current rat, returning 0 value");
        return 0;
    }
    int32_t last = -1;
    uint32_t value = 0;
    if (zavel_lwm2m_init_get_net_last_result(nullptr, &last) != 0 || last != 0 ||
        zavel_lwm2m_init_get_net_data(nullptr, 0, &value) != 0)
        return -1;
    *out = static_cast<int32_t>(value);
    return 0;
}

int zavel_lwm2m_utils_refresh_srxlev(void) {
    int8_t rat = -1;
    if (zavel_lwm2m_utils_get_rat(&rat) != 0 || !is_lte(rat)) {
        ZAVEL_LOG(3, "srxlev not available for current rat, going to get 0 value");
        return 0;
    }
    auto net = reinterpret_cast<OVRA_NET_HANDLE>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_NET));
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_NET_EVENT));
    if (net == nullptr || ev == nullptr) return -1;
    // A bit left by an earlier answer must not stand for this one.
    ovra_os_ev_clear(ev, kCellListBit);
    uint32_t bits = 0;
    if (ovra_net_get_current_cell_list(net) != 1 ||
        zavel_lwm2m_utils_os_wait_event_for(ev, kCellListBit, &bits, LWM2M_SERVICE_WAIT_MS) != 0)
        return -1;
    int32_t last = -1;
    zavel_lwm2m_init_get_net_last_result(nullptr, &last);
    return last;
}

int zavel_lwm2m_utils_get_operator_mcc(uint32_t *out) {
    OVRA_NET_OPERATOR_INFO op{};
    int res = operator_info(out, op);
    if (res == 0) *out = op.mcc;
    return res;
}

int zavel_lwm2m_utils_get_operator_mnc(uint32_t *out) {
    OVRA_NET_OPERATOR_INFO op{};
    int res = operator_info(out, op);
    if (res == 0) *out = op.mnc;
    return res;
}

int zavel_lwm2m_utils_get_reg_status(uint8_t *out) {
    if (out == nullptr) return -2;
    OVRA_NET_REG_STATUS st{};
    if (!reg_record(st)) return -1;
    *out = st.reg_status;
    return 0;
}

int zavel_lwm2m_utils_is_registered(uint8_t *out) {
    if (out == nullptr) return -2;
    uint8_t reg = 0;
    if (zavel_lwm2m_utils_get_reg_status(&reg) != 0) {
        ZAVEL_LOG(2, "Error retrieving network status info.");
        return -1;
    }
    *out = reg == 1 || reg == 5;
    return 0;
}

int zavel_lwm2m_utils_get_area_code(uint16_t *out) {
    if (out == nullptr) return -2;
    OVRA_NET_REG_STATUS st{};
    if (!reg_record(st)) return -1;
    *out = st.lac;
    return 0;
}

int zavel_lwm2m_utils_isDualModeEnabled(int agent) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT)
        ZAVEL_LOG(2, "zavel_lwm2m_utils_isDualModeEnabled bad arguments");
    return 0;
}

int zavel_lwm2m_utils_switch_to_catm(int) {
    ZAVEL_LOG(3, "CHECK SWITCH TO CATM - FOTA CASE");
    return 0;
}

int zavel_lwm2m_utils_switch_to_nbiot(int) {
    ZAVEL_LOG(3, "CHECK SWITCH TO NB-IOT - FOTA CASE");
    return 0;
}
