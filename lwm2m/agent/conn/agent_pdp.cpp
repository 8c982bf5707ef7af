#include "lwm2m/agent/conn/agent_pdp.h"

#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define PDP_LOG(level, ...) zavel_lwm2m_utils_log(__FILE__, __LINE__, 11, (level), __VA_ARGS__)

namespace {

constexpr int kConnConfigMutex = 4;  // "myMtxConnConfig"
constexpr int kActivityTimeoutParam = 10;

struct pdp_times {
    uint64_t last_activation[LWM2M_PDP_CIDS];
    uint64_t last_deactivation[LWM2M_PDP_CIDS];
    uint64_t activation[LWM2M_PDP_CIDS];
} s_times;

struct times_lock {
    ovra_os_mtx m = zavel_lwm2m_init_agent_mutex(kConnConfigMutex);
    bool held = m && ovra_os_mtx_get_traced(m, __FILE__, __LINE__) == OVRA_OS_SUCCESS;
    ~times_lock() {
        if (held) ovra_os_mtx_put_traced(m, __FILE__, __LINE__);
    }
};

bool cid_ok(uint8_t cid) {
    return cid >= 1 && cid <= LWM2M_PDP_CIDS;
}

uint64_t clock_ms() {
    uint64_t ms = 0;
    if (zavel_lwm2m_utils_os_get_time_ms(&ms) != 0) PDP_LOG(3, "Error retrieving timestamp info");
    return ms;
}

uint64_t stamp_ms() {
    uint64_t ms = 0;
    if (zavel_lwm2m_utils_os_get_timestamp_ms(&ms) != 0) PDP_LOG(3, "Error retrieving timestamp info");
    return ms;
}

OVRA_PDP_HANDLE task_pdp(ovra_os_task task) {
    return reinterpret_cast<OVRA_PDP_HANDLE>(zavel_lwm2m_init_get_task_handle(task, LWM2M_HANDLE_PDP));
}

OVRA_PDP_HANDLE agent_pdp(int agent) {
    return reinterpret_cast<OVRA_PDP_HANDLE>(zavel_lwm2m_init_get_agent_handle(agent, LWM2M_HANDLE_PDP));
}

ovra_os_task agent_task(int agent) {
    return reinterpret_cast<ovra_os_task>(zavel_lwm2m_init_get_agent_task(agent));
}

// The agent's record of a cid it activated itself: flag 1 and the time.
uint8_t activation_flag(int agent, uint8_t cid, uint64_t *time) {
    uint8_t flag = 0;
    uint64_t at = 0;
    if (zavel_lwm2m_init_get_pdp_activation(agent_task(agent), cid, &flag, &at) != 0) {
        PDP_LOG(3, "Error retrieving lwm2m pdp management option!");
        flag = 0;
    }
    if (time) *time = at;
    return flag;
}

void clear_activation(ovra_os_task task, uint8_t cid) {
    if (zavel_lwm2m_init_set_pdp_activation(task, cid, 0, clock_ms()) != 0)
        PDP_LOG(3, "Error resetting lwm2m pdp management option!");
}

uint8_t pdp_type_of(OVRA_PDP_HANDLE h, uint8_t cid) {
    uint8_t type = 0;
    if (ovra_pdp_type_get(h, cid, &type) != 1) {
        PDP_LOG(3, "ovra_pdp_type_get failed, using IPV4V6 as default");
        return 2;
    }
    if (type == 0) return 0;
    if (type == 2) return 1;
    if (type != 3) PDP_LOG(3, "ovra_pdp_type_get got neither IPV4 nor IPV6, using IPV4V6 as default");
    return 2;
}

bool client_active_on(uint8_t cid) {
    for (int a = 0; a < 5; a++)
        if (zavel_lwm2m_init_is_agent_running(a) == 0 && zavel_lwm2m_init_get_agent_apn_cid(a) == cid &&
            zavel_lwm2m_init_get_agent_client(a))
            return true;
    return false;
}

}  // namespace

int zavel_lwm2m_utils_pdp_init(void) {
    if (task_pdp(nullptr)) {
        times_lock lk;
        memset(&s_times, 0, sizeof s_times);
        return 0;
    }
    OVRA_PDP_HANDLE h = nullptr;
    ovra_os_task self = ovra_os_taskCurrent();
    void *user = self ? self : reinterpret_cast<void *>(ovra_os_get_last_error());
    if (ovra_pdp_init(&h, reinterpret_cast<ovra_pdp_cb>(zavel_lwm2m_utils_pdp_event_cb), user) != 1) {
        PDP_LOG(2, "ovra_pdp_init failed");
        return -1;
    }
    if (!h) {
        PDP_LOG(2, "ovra_pdp_init failed - Not well initialized");
        return -1;
    }
    if (setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PDP, reinterpret_cast<uintptr_t>(h)) != 0) {
        PDP_LOG(2, "zavel_lwm2m_utils_pdp_init failed - Not able to store handle value");
        if (ovra_pdp_deinit(h) != 1) PDP_LOG(3, "ovra_pdp_deinit failed!");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_pdp_deinit(void) {
    OVRA_PDP_HANDLE h = task_pdp(nullptr);
    if (!h) return 0;
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_PDP, 0);
    return ovra_pdp_deinit(h) == 1 ? 0 : -1;
}

void zavel_lwm2m_utils_pdp_event_cb(void *, uint32_t event, uint8_t cid, void *user_data) {
    PDP_LOG(3, "PDP %s EVENT - CID %d", event == OVRA_PDP_EV_ACTIVE ? "UP" : "DOWN", cid);
    if (event == OVRA_PDP_EV_ACTIVE) {
        zavel_lwm2m_init_set_cid_pdp_active(cid);
        if (cid_ok(cid) && zavel_lwm2m_utils_set_pdp_last_action_time(cid, 1, stamp_ms()) != 0)
            PDP_LOG(3, "Error setting lwm2m pdp activation timestamp");
        return;
    }
    if (event != OVRA_PDP_EV_DEACTIVATED || !cid_ok(cid) || !user_data) return;
    auto task = static_cast<ovra_os_task>(user_data);
    zavel_lwm2m_utils_set_pdp_last_action_time(cid, 0, stamp_ms());
    uint64_t now = clock_ms();
    clear_activation(task, cid);
    int agent = zavel_lwm2m_init_get_task_agent_id(task);
    if (agent < 0 || agent >= 5 || zavel_lwm2m_init_get_agent_apn_cid(agent) != cid) return;
    // The context of a live client went down after the time-out: the agent looks at it again.
    uint64_t up = 0, timeout = 0;
    if (zavel_lwm2m_utils_get_pdp_activation_time(cid, &up) == 0 &&
        zavel_lwm2m_utils_get_max_transaction_timeout(cid, &timeout) == 0 && now >= up &&
        now - up >= timeout && client_active_on(cid) && zavel_lwm2m_primitive_is_ready(agent))
        zavel_lwm2m_primitive_send(agent, LWM2M_PRIM_CID_ACTIVATE_IND, nullptr);
}

int zavel_lwm2m_utils_is_cid_valid(int agent, uint8_t cid) {
    uint8_t type = 0;
    return cid_ok(cid) && zavel_lwm2m_init_is_agent_running(agent) == 0 &&
                   zavel_lwm2m_utils_get_apn_type(agent_task(agent), cid, &type) == 0
               ? 1
               : 0;
}

int zavel_lwm2m_utils_is_pdp_active(ovra_os_task task, uint8_t cid) {
    OVRA_PDP_HANDLE h = task_pdp(task);
    if (!h) return 0;
    uint8_t status = 0;
    if (ovra_pdp_status_get(h, cid, &status) != 1) {
        PDP_LOG(2, "Unable to get status for cid %d", cid);
        return 0;
    }
    return status ? 1 : 0;
}

int zavel_lwm2m_utils_set_pdp_times(uint8_t cid, uint64_t time) {
    if (!cid_ok(cid)) return -2;
    times_lock lk;
    if (!lk.held) return -1;
    s_times.activation[cid - 1] = time;
    return 0;
}

int zavel_lwm2m_utils_get_pdp_activation_time(uint8_t cid, uint64_t *out) {
    if (!cid_ok(cid) || !out) return -2;
    times_lock lk;
    if (!lk.held) return -1;
    *out = s_times.activation[cid - 1];
    return 0;
}

int zavel_lwm2m_utils_set_pdp_last_action_time(uint8_t cid, int action, uint64_t time) {
    if (!cid_ok(cid)) {
        PDP_LOG(2, "Error. Not able to set pdp LwM2M last action time. Invalid ARGS");
        return -2;
    }
    if (action != 0 && action != 1) {
        PDP_LOG(2, "Error. Not able to set pdp LwM2M last action time. Invalid psp event %d", action);
        return -1;
    }
    times_lock lk;
    if (!lk.held) return -1;
    (action ? s_times.last_activation : s_times.last_deactivation)[cid - 1] = time;
    return 0;
}

int zavel_lwm2m_utils_get_pdp_last_action_time(uint8_t cid, int action, uint64_t *out) {
    if (!cid_ok(cid) || !out) {
        PDP_LOG(2, "Error. Not able to get pdp LwM2M last action time. Invalid ARGS");
        return -2;
    }
    if (action != 0 && action != 1) {
        PDP_LOG(2, "Error. Not able to get pdp LwM2M last action time. Invalid psp event %d", action);
        return -1;
    }
    times_lock lk;
    if (!lk.held) return -1;
    *out = (action ? s_times.last_activation : s_times.last_deactivation)[cid - 1];
    return 0;
}

int zavel_lwm2m_utils_get_max_transaction_timeout(uint8_t cid, uint64_t *out) {
    if (!out) return -2;
    uint64_t best = 0;
    bool any = false;
    for (int a = 0; a < 5; a++) {
        if (!zavel_lwm2m_carrier_config_check_agent_id(a, 1) || zavel_lwm2m_init_get_agent_apn_cid(a) != cid)
            continue;
        auto *client = static_cast<StaticClient *>(zavel_lwm2m_init_get_agent_client(a));
        if (!client || zavel_lwm2m_init_is_agent_running(a) != 0 || !zavel_lwm2m_spine_agent_sm(a)) continue;
        int32_t seconds = 0;
        if (zavel_lwm2m_carrier_config_get_param(a, kActivityTimeoutParam, &seconds) != 0) continue;
        uint64_t t = uint64_t(seconds > 0 ? seconds : 0) * 1000;
        uint64_t transaction =
            client->client ? Lwm2mRegistration_GetTransactionTimeout(client->client->core) : 0;
        if (transaction > t) t = transaction;
        if (t > best) best = t;
        any = true;
    }
    *out = best;
    return any ? 0 : -1;
}

int zavel_lwm2m_utils_get_cid_binding(ovra_os_task task, uint8_t *out) {
    if (!out) {
        PDP_LOG(2, "Invalid param");
        return -2;
    }
    zavel_lwm2m_task_context *c = zavel_lwm2m_init_get_task_context(task);
    if (!c) {
        PDP_LOG(2, "failed retrieving task detail handle - NULL data ptr");
        return -1;
    }
    *out = c->connectivity_flag;
    return 0;
}

int zavel_lwm2m_utils_set_cid_binding(ovra_os_task task, uint8_t value) {
    zavel_lwm2m_task_context *c = zavel_lwm2m_init_get_task_context(task);
    if (!c) {
        PDP_LOG(2, "failed retrieving task detail handle - NULL data ptr");
        return -1;
    }
    c->connectivity_flag = value;
    return 0;
}

int zavel_lwm2m_utils_activate_cid(int agent, uint8_t cid) {
    if (zavel_lwm2m_init_get_net_reg_status() != 1) {
        PDP_LOG(2, "Context activation fails - NetReg status: %s", "NOK");
        return -1;
    }
    OVRA_PDP_HANDLE h = agent_pdp(agent);
    if (!h || !cid_ok(cid)) {
        PDP_LOG(2, "Failed to activate Cid. INVALID ARGS ");
        return -1;
    }
    char apn[36] = "";
    uint8_t status = 0;
    if (ovra_pdp_APN_get(h, cid, apn, 33) != 1) {
        PDP_LOG(2, "ovra_pdp_APN_get fails.");
        return -1;
    }
    if (ovra_pdp_status_get(h, cid, &status) != 1) return -1;
    if (status) return 0;
    uint64_t at = 0;
    uint8_t flag = activation_flag(agent, cid, &at);
    int64_t elapsed = 0;
    if (flag == 1) {
        uint64_t now = 0;
        if (zavel_lwm2m_utils_os_get_time_ms(&now) != 0 || now < at)
            PDP_LOG(2, "Error retrieving time info!");
        else
            elapsed = int64_t(now - at);
    }
    if (flag > 1 || (flag == 1 && elapsed <= LWM2M_PDP_REACTIVATION_MS)) return 0;
    if (flag == 1 && ovra_pdp_deactivate(h, cid) != 1) PDP_LOG(3, "ovra_pdp_deactivate failed");
    PDP_LOG(3, "Activating cid %d for apn %s", cid, apn);
    uint8_t type = pdp_type_of(h, cid);
    PDP_LOG(3, "calling activation");
    if (ovra_pdp_activate(h, cid, apn, nullptr, nullptr, type) != 1) {
        PDP_LOG(2, "ovra_pdp_activate fails.");
        return -1;
    }
    if (zavel_lwm2m_init_set_pdp_activation(agent_task(agent), cid, 1, clock_ms()) != 0)
        PDP_LOG(3, "Error setting lwm2m pdp management option!");
    return 0;
}

int zavel_lwm2m_utils_deactivate_cid(int agent, uint8_t cid) {
    OVRA_PDP_HANDLE h = agent_pdp(agent);
    uint8_t status = 0;
    if (!h || !cid_ok(cid)) return -1;
    if (ovra_pdp_status_get(h, cid, &status) != 1) {
        PDP_LOG(2, "error getting status info.");
        return -1;
    }
    if (status) {
        if (activation_flag(agent, cid, nullptr) != 1) return 0;  // someone else's context
        PDP_LOG(2, "deactivating context");
        if (ovra_pdp_deactivate(h, cid) != 1) {
            PDP_LOG(2, "ovra_pdp_deactivate fails.");
            return -1;
        }
    }
    clear_activation(agent_task(agent), cid);
    return 0;
}

int zavel_lwm2m_utils_verify_cid_deactivation(int agent) {
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(agent);
    uint64_t now = 0, up = 0, timeout = 0;
    if (zavel_lwm2m_utils_os_get_time_ms(&now) != 0 ||
        zavel_lwm2m_utils_get_pdp_activation_time(cid, &up) != 0 ||
        zavel_lwm2m_utils_get_max_transaction_timeout(cid, &timeout) != 0 || now < up)
        return 0;
    if (now - up < timeout) return 0;
    int rc = zavel_lwm2m_utils_deactivate_cid(agent, cid);
    if (rc != 0) PDP_LOG(2, "Error verifying the cid deactivation");
    return rc;
}

int zavel_lwm2m_utils_check_pdp_context(int agent, uint8_t *active) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) return -2;
    ovra_os_task task = agent_task(agent);
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(agent);
    int up = zavel_lwm2m_utils_is_pdp_active(task, cid);
    uint64_t now = clock_ms();
    int rc = 0;
    if (!up) {
        uint8_t was_flagged = activation_flag(agent, cid, nullptr);
        rc = zavel_lwm2m_utils_activate_cid(agent, cid);
        if (rc == 0 && !was_flagged) ovra_os_taskSleep(ovra_os_ms2ticks(50));
        if (rc == 0) zavel_lwm2m_utils_set_pdp_times(cid, now);
    }
    up = zavel_lwm2m_utils_is_pdp_active(task, cid);
    if (up) {
        uint8_t bound = 0;
        if (zavel_lwm2m_utils_get_cid_binding(task, &bound) != 0)
            PDP_LOG(3, "Error retrieving binding setting");
        if (zavel_lwm2m_init_get_task_pdp_status(task) != 0 || !bound) {
            zavel_lwm2m_init_set_task_pdp_status(task, 0);
            zavel_lwm2m_utils_set_cid_binding(task, 1);
        }
        zavel_lwm2m_utils_set_pdp_times(cid, now);
    } else {
        zavel_lwm2m_utils_set_cid_binding(task, 0);
    }
    if (active) *active = up ? 1 : 0;
    return rc;
}
