#include "lwm2m/agent/spine/agent_loop_steps.h"

#include <string.h>

#include <initializer_list>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/agent/startup/mode_services.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

constexpr uint32_t kPeriodReadTicks = 8;
constexpr uint32_t kDefaultRefreshTicks = 60;
constexpr uint32_t kPushBytes = 160;

using period_fn = int (*)(void *, uint32_t *);
using refresh_fn = int (*)(void *);

void refresh_one(StaticClient *client, uint32_t tick, int pdp_up, period_fn period, refresh_fn refresh,
                 uint32_t *ticks, int level, const char *period_error, const char *refresh_error) {
    if (!period || !refresh) return;
    if (tick % kPeriodReadTicks == 0) {
        uint32_t seconds = 0;
        if (period(client, &seconds) != 0) {
            ZAVEL_LOG(level, "%s", period_error);
            *ticks = kDefaultRefreshTicks;
        } else {
            *ticks = seconds * 2;
        }
    }
    if (pdp_up && *ticks != 0 && tick % *ticks == 0 && refresh(client) != 0)
        ZAVEL_LOG(level, "%s", refresh_error);
}

const zavel_lwm2m_customization *customization_of(int agent) {
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(agent);
    return d ? d->customization : nullptr;
}

void register_sender(uint8_t slot, const char *number) {
    if (number && *number && zavel_lwm2m_sms_push_has_sender(slot, number) != 1 &&
        zavel_lwm2m_sms_push_register(slot, number) != 0)
        ZAVEL_LOG(3, "SMS sender of %zu characters not registered", strlen(number));
}

bool push_slot(uint8_t *slot) {
    return zavel_lwm2m_sms_push_task_slot(slot) == 1;
}

// The numbers of the Security instances' servers join the senders once
// the client learnt them (bootstrap, factory data).
void register_server_numbers(uint8_t slot, StaticClient *client) {
    Lwm2mCoreContext *core = client && client->client ? client->client->core : nullptr;
    if (!core) return;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next)
        register_sender(slot, Lwm2mList_As<Lwm2mSecurityRecord>(n)->sms_number);
}

// The Server instance a push that names none wakes.
int first_server_instance(StaticClient *client) {
    Lwm2mCoreContext *core = client->client->core;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next)
        return Lwm2mList_As<Lwm2mServerRecord>(n)->instance_id;
    return -1;
}

// A cold start keeps the registration state the client starts in (it
// registers anew, its observations were reset); a warm one takes the stored
// registration and DTLS session up again with the observations.
bool section_loaded(StaticClient *client, int section, int cold_start) {
    int rc = section == 0 ? StaticClient_LoadPersistency(client, cold_start ? 1 : 0)
                          : StaticClient_LoadConfiguration(client, section);
    if (rc == 0) return true;
    if (section == 0)
        ZAVEL_LOG(2, "Load DM connection info failed. ERR %d", rc);
    else
        ZAVEL_LOG(2, "Load %d info failed. ERR %d", section, rc);
    return false;
}

void reset_sections(int agent, zavel_lwm2m_restore_record *r, std::initializer_list<int> which) {
    for (int s : which) {
        if (zavel_conn_persistency_reset_cfg(agent, s) != 0) ZAVEL_LOG(3, "Reset info failed. FEATURE %d", s);
        r->sections[s].status = 0;
    }
}

}  // namespace

void zavel_lwm2m_main_refresh_updates(StaticClient *client, uint32_t tick, int pdp_up,
                                      zavel_lwm2m_loop_refresh *refresh) {
    const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects();
    if (!client || !refresh) return;
    refresh_one(client, tick, pdp_up, o->fota_refresh_period, o->fota_refresh, &refresh->fota_ticks, 2,
                "Failed to retrieve FOTA refresh period", "Failed to refresh FOTA state machine");
    refresh_one(client, tick, pdp_up, o->swmgm_refresh_period, o->swmgm_refresh, &refresh->swmgm_ticks, 3,
                "Failed to retrieve SWMgm refresh period", "Failed to refresh SWMGM");
}

void zavel_lwm2m_main_pdp_bookkeeping(int agent) {
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(agent);
    uint64_t up = 0, now = 0, timeout = 0;
    // No running agent on the cid names an activity time-out: nothing to keep.
    if (zavel_lwm2m_utils_get_max_transaction_timeout(cid, &timeout) != 0) return;
    if (zavel_lwm2m_utils_get_pdp_activation_time(cid, &up) != 0 ||
        zavel_lwm2m_utils_os_get_time_ms(&now) != 0 || now < up) {
        ZAVEL_LOG(2, "Error getting the pdp activation time for cid %d", cid);
    } else if (zavel_lwm2m_init_get_net_reg_status() == 1 && now - up < timeout &&
               zavel_lwm2m_init_get_agent_client(agent)) {
        if (zavel_lwm2m_utils_check_pdp_context(agent, nullptr) != 0)
            ZAVEL_LOG(2, "Update cid activation failed");
        zavel_lwm2m_utils_set_pdp_times(cid, now);
    }
    if (zavel_lwm2m_utils_verify_cid_deactivation(agent) != 0) ZAVEL_LOG(2, "Update cid deactivation failed");
}

int zavel_lwm2m_main_services_refresh(int agent, int activity, int *state) {
    const zavel_lwm2m_customization *c = customization_of(agent);
    if (!state || !c) return -2;
    if (*state == 0) return 0;
    *state = activity == 1 ? zavel_lwm2m_init_open_mode_services(c->mode)
                           : zavel_lwm2m_init_close_mode_services(c->mode);
    return *state;
}

int zavel_lwm2m_main_sms_push_open(int agent, StaticClient *client) {
    uint8_t slot = 0;
    if (!push_slot(&slot)) {
        if (zavel_lwm2m_sms_push_init(&slot) != 0) return -1;
        zavel_lwm2m_sms_push_bind_task(slot);
    }
    if (const zavel_lwm2m_customization *c = customization_of(agent))
        register_sender(slot, c->dm_server_sms_num);
    register_server_numbers(slot, client);
    return 0;
}

void zavel_lwm2m_main_sms_push_close(void) {
    uint8_t slot = 0;
    if (!push_slot(&slot)) return;
    zavel_lwm2m_sms_push_release(slot);
    zavel_lwm2m_sms_push_unbind_task();
}

int zavel_lwm2m_main_sms_push_deliver(StaticClient *client) {
    uint8_t slot = 0;
    if (!push_slot(&slot)) return 0;
    register_server_numbers(slot, client);
    int count = zavel_lwm2m_sms_push_count(slot);
    Lwm2mCoapInstance *coap = client && client->client ? client->client->coap : nullptr;
    if (!coap) return count;
    uint8_t bytes[kPushBytes];
    for (int n = 0; n < count; n++) {
        uint32_t len = zavel_lwm2m_sms_push_get(slot, bytes, sizeof bytes);
        if (len == uint32_t(-1)) break;
        if (coap_instance_receive_sms(coap, bytes, len, first_server_instance(client)) < 0)
            ZAVEL_LOG(3, "SMS push of %u bytes not taken", unsigned(len));
    }
    return count;
}

void zavel_lwm2m_main_restore_init(zavel_lwm2m_restore_record *record) {
    if (!record) return;
    for (auto &s : record->sections) s = {0, -1};
}

int zavel_lwm2m_main_restore_persistency(StaticClient *client, zavel_lwm2m_restore_record *r,
                                         int cold_start) {
    if (!client || !client->client || !r) return -2;
    int agent = client->client->agent;
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) return -1;
    bool bootstrapped = true;
    if (StaticClient_IsBootstrapped(client, &bootstrapped) != 0) {
        ZAVEL_LOG(3, "Default bootstrapped status: true");
        bootstrapped = true;
    }
    if (!bootstrapped) {
        ZAVEL_LOG(3, "Module is not bootstrapped. Reset info related to connections");
        reset_sections(agent, r, {0, 1, 2, 3, 4});
        return 0;
    }
    if (cold_start == 1) reset_sections(agent, r, {1, 3});
    r->sections[4].status = 0;  // the CoAP details came with the client's start
    int result = 0, most = 0;
    for (int s = 0; s < 4; s++) {
        zavel_lwm2m_restore_section &sec = r->sections[s];
        if (sec.status == 0) continue;
        if (section_loaded(client, s, cold_start)) {
            sec.status = 0;
            continue;
        }
        sec.status = -1;
        sec.attempts++;
        if (sec.attempts > most) most = sec.attempts;
        if (result == 0) result = -1;
    }
    if (result != 0 && most > ZAVEL_LWM2M_RESTORE_MAX_ATTEMPTS) {
        ZAVEL_LOG(3, "Persistency Load canceled");
        for (auto &s : r->sections) s.status = 0;
        return 0;
    }
    if (result != 0) ZAVEL_LOG(2, "Check connection persistency failed. ERR %d", result);
    return result;
}
