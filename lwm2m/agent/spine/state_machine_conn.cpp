#include "lwm2m/agent/spine/state_machine_conn.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t kApnName = 128;
constexpr uint32_t kSwapPauseMs = 500;
constexpr uint32_t kRetryPauseMs = 2000;
constexpr uint32_t kAllReasons = 0xFFFF;

std::atomic<uint32_t> s_retries{0};

void pause_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

Lwm2mCoreContext *core_of(const zavel_lwm2m_sm_context *c) {
    return c && c->client && c->client->client ? c->client->client->core : nullptr;
}

void post_retry() {
    if (!zavel_lwm2m_primitive_is_ready(ZAVEL_LWM2M_APN_SWAP_AGENT) ||
        zavel_lwm2m_primitive_send(ZAVEL_LWM2M_APN_SWAP_AGENT, LWM2M_PRIM_APN_ATT_RETRY, nullptr) != 0)
        ZAVEL_LOG(2, "Failed sending primitive");
}

struct apn {
    char name[kApnName];
    uint8_t type;
};

bool read_apn(uint8_t cid, apn &out) {
    memset(&out, 0, sizeof out);
    return zavel_lwm2m_utils_get_apn_name(cid, out.name, kApnName - 1) == 0 &&
           zavel_lwm2m_utils_get_apn_type(nullptr, cid, &out.type) == 0;
}

// Steps 7 to 9: "tmp" on the starting cid, its old APN on the ending cid,
// the reworked one on the starting cid.
void trade(uint8_t start, uint8_t end, const apn &from_start, const apn &reworked) {
    if (zavel_lwm2m_utils_set_apn(start, "tmp", from_start.type) != 0)
        ZAVEL_LOG(2, "##8e Failed setting APN on cid %u", unsigned(start));
    pause_ms(kSwapPauseMs);
    if (zavel_lwm2m_utils_set_apn(end, from_start.name, from_start.type) != 0)
        ZAVEL_LOG(2, "##8d Failed setting APN on cid %u", unsigned(end));
    pause_ms(kSwapPauseMs);
    if (zavel_lwm2m_utils_set_apn(start, reworked.name, reworked.type) != 0)
        ZAVEL_LOG(2, "##8c Failed setting APN on cid %u", unsigned(start));
}

}  // namespace

void zavel_lwm2m_state_machine_apn_swap(zavel_lwm2m_sm_context *, int enabling) {
    constexpr int agent = ZAVEL_LWM2M_APN_SWAP_AGENT;
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(agent);
    if (!d || !d->customization) {
        ZAVEL_LOG(2, "Failed. Internal error.");
        return;
    }
    uint8_t general = d->customization->apn_cid;
    if (general == 1 || general < 1 || general > LWM2M_PDP_CIDS) {
        ZAVEL_LOG(2, "Failed. Configuration error: gen_apn_cid = %d", general);
        return;
    }
    uint8_t start = enabling ? 1 : general, end = enabling ? general : 1;
    ZAVEL_LOG(3, "startingApnCid %u - endingApnCid %u", unsigned(start), unsigned(end));
    apn at_start, at_end;
    if (!read_apn(start, at_start) || !read_apn(end, at_end)) {
        ZAVEL_LOG(2, "##9 Failed getting APN name");
    } else if (zavel_lwm2m_state_machine_apn_name(at_end.name, kApnName, enabling) == 0) {
        trade(start, end, at_start, at_end);
        if (zavel_lwm2m_init_get_agent_apn_cid(agent) == start) {
            if (zavel_lwm2m_init_set_agent_apn_cid(agent, end) != 0)
                ZAVEL_LOG(2, "##8a Failed to save cid %d", end);
            if (zavel_lwm2m_carrier_config_store_apn_cid(agent, end) != 0)
                ZAVEL_LOG(2, "##8b Failed to save apn cid %d", end);
        }
    }
    post_retry();
}

void zavel_lwm2m_state_machine_apn_retry(zavel_lwm2m_sm_context *c) {
    pause_ms(kRetryPauseMs);
    Lwm2mCoreContext *core = core_of(c);
    if (zavel_lwm2m_init_get_net_reg_status() != 1 || !core) {
        s_retries++;
        post_retry();
        return;
    }
    int failed = 0;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next)
        if (Lwm2mServer_RequestUpdate(Lwm2mList_As<Lwm2mServerRecord>(n), kAllReasons) != 0) failed++;
    if (failed) ZAVEL_LOG(2, "FAILED. RES %d", -1);
    s_retries = 0;
}

void zavel_lwm2m_state_machine_cid_activate(zavel_lwm2m_sm_context *c) {
    if (!c || zavel_lwm2m_init_get_net_reg_status() != 1 || !zavel_lwm2m_state_machine_is_enabled()) return;
    int agent = int(c->agent_id);
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(agent);
    uint64_t now = 0;
    if (zavel_lwm2m_utils_check_pdp_context(agent, nullptr) != 0)
        ZAVEL_LOG(2, "Update cid activation failed");
    if (zavel_lwm2m_utils_os_get_time_ms(&now) == 0) zavel_lwm2m_utils_set_pdp_times(cid, now);
}

void zavel_lwm2m_state_machine_net_preference(zavel_lwm2m_sm_context *c, void *payload) {
    auto *list = static_cast<zavel_lwm2m_bearer_list *>(payload);
    if (!list) return;
    auto set = zavel_lwm2m_agent_objects()->set_available_bearers;
    Lwm2mCoreContext *core = core_of(c);
    if (!set || !c || set(c->client, list->bearers, list->count) != 0) {
        ZAVEL_LOG(2, "Failed to update available network bearers resource");
    } else if (!core) {
        ZAVEL_LOG(2, "Failed to update the observers");
    } else {
        Lwm2mCore_MarkObserversChanged(core, 4, 0, 1, true);
    }
    ovra_os_free(list->bearers);
    list->bearers = nullptr;
}

uint32_t zavel_lwm2m_state_machine_apn_retries(void) {
    return s_retries.load();
}
