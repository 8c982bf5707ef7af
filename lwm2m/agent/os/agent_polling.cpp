#include "lwm2m/agent/os/agent_polling.h"

#include <array>
#include <atomic>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

constexpr int kAgents = 5;
constexpr uint64_t kDeadlineMargin = 60000;

struct pace {
    bool initialised = false;
    uint64_t last_poll = 0;
    uint64_t last_queue = 0;
    uint64_t queue_interval = LWM2M_OBSQ_WAIT_MS;
};

std::array<pace, kAgents> s_pace{};
std::atomic<int (*)(uint64_t *)> s_clock{nullptr};

int now_ms(uint64_t *out) {
    int (*clock)(uint64_t *) = s_clock.load();
    return clock ? clock(out) : zavel_lwm2m_utils_os_get_time_ms(out);
}

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

// Milliseconds since the latest registration of a registered server, or
// false when none is registered.
bool since_registration(Lwm2mCoreContext *core, uint64_t *out) {
    uint64_t latest = 0;
    bool any = false;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        const auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->state != Reg_Ok && s->state != Reg_Updating) continue;
        any = true;
        if (s->last_registration > latest) latest = s->last_registration;
    }
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    if (!any || now < latest) return false;
    *out = now - latest;
    return true;
}

int handle_queue(StaticClient *client, int agent, pace &p, uint64_t now) {
    Lwm2mCoreContext *core = core_of(client);
    uint64_t deadline = Lwm2mRegistration_GetTransactionTimeout(core) + kDeadlineMargin, since = 0;
    // The carrier of agent 1 wants its queue out soon after a registration.
    if (agent == 1 && since_registration(core, &since) && since < deadline)
        p.queue_interval = LWM2M_OBSQ_STEP_MS;
    if (now - p.last_queue < p.queue_interval) return 0;
    int rc = StaticClient_HandleNotificationQueue(client);
    p.queue_interval = LWM2M_OBSQ_STEP_MS;
    if (rc != StaticClient_Ok && rc != StaticClient_NotDefined) return -1;
    p.last_queue = now;
    if (rc == StaticClient_NotDefined) p.queue_interval = LWM2M_OBSQ_WAIT_MS;
    return 0;
}

// The core's change check asks by object id alone: the client polled on
// this thread answers for it (dynamic objects keep their own values).
thread_local StaticClient *t_polled = nullptr;

int polled_is_dynamic(int object_id) {
    return object_id >= 0 && zavel_lwm2m_static_is_dynamic_object(t_polled, uint32_t(object_id)) == 0 ? 1 : 0;
}

}  // namespace

int zavel_lwm2m_utils_polling_check(StaticClient *client, int force) {
    int result = 0;
    if (!core_of(client)) {
        result = -2;
    } else {
        int agent = client->client->agent;
        uint32_t period = 0;
        if (agent < 0 || agent >= kAgents || zavel_lwm2m_init_get_agent_polling_time(agent, &period) != 0 ||
            period < 2)
            return 0;
        pace &p = s_pace[size_t(agent)];
        uint64_t now = 0;
        if (now_ms(&now) != 0) {
            result = -1;
        } else {
            if (!p.initialised || force) {
                ZAVEL_LOG(3, "Wait %d before checking obs queue", int(LWM2M_OBSQ_WAIT_MS));
                p.initialised = true;
                p.queue_interval = LWM2M_OBSQ_WAIT_MS;
                p.last_queue = now;
            }
            result = handle_queue(client, agent, p, now);
            if (now - p.last_poll >= LWM2M_POLL_STEP_MS) {
                uint32_t cycle = zavel_lwm2m_init_next_polling_cycle();
                uint32_t every = period / 2;
                if (cycle % every == 0) {
                    t_polled = client;
                    Lwm2mObservers_CheckChanges(core_of(client), polled_is_dynamic);
                    t_polled = nullptr;
                } else if (zavel_lwm2m_utils_polling_check_critical(client) != 0) {
                    result = -1;
                }
                p.last_poll = now;
            }
        }
    }
    if (result != 0) ZAVEL_LOG(2, "Check for changes failed. RES %d", result);
    return result;
}

int zavel_lwm2m_utils_polling_check_critical(StaticClient *client) {
    Lwm2mCoreContext *core = core_of(client);
    int result = 0;
    const Lwm2mAgentObjects *objects = zavel_lwm2m_agent_objects();
    zavel_lwm2m_critical_resource list[LWM2M_CRITICAL_MAX];
    int count = 0;
    if (!core) {
        result = -2;
    } else if (objects->critical_resources &&
               (count = objects->critical_resources(client, list, LWM2M_CRITICAL_MAX)) > 0 &&
               count <= LWM2M_CRITICAL_MAX) {
        for (int n = 0; n < count; n++) {
            const zavel_lwm2m_critical_resource &e = list[n];
            if (zavel_lwm2m_static_is_dynamic_object(client, e.object) == 0) continue;
            Lwm2mCore_MarkObserversChanged(core, e.object, e.instance, e.resource, false);
        }
    }
    if (result != 0) ZAVEL_LOG(2, "Check for changes on critical resources failed. RES %d", result);
    return result;
}

void zavel_lwm2m_utils_polling_reset(int agent) {
    if (agent >= 0 && agent < kAgents) s_pace[size_t(agent)] = pace{};
}

void zavel_lwm2m_utils_polling_set_clock(int (*clock)(uint64_t *out)) {
    s_clock.store(clock);
}
