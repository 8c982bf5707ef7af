// Observer marks queued per agent for its loop.
#include "lwm2m/agent/access/observer_marks.h"

#include <array>
#include <mutex>
#include <vector>

#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_static_client.h"

namespace {

std::mutex g_lock;
std::array<std::vector<Lwm2mPath>, ZAVEL_LWM2M_ALL_AGENTS> g_queued;

void queue_one(std::vector<Lwm2mPath> &list, const Lwm2mPath &p) {
    for (const Lwm2mPath &q : list)
        if (q.object == p.object && q.instance == p.instance && q.resource == p.resource) return;
    list.push_back(p);
}

}  // namespace

void zavel_lwm2m_observer_marks_queue(uint32_t agent, const Lwm2mPath &path) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (agent == ZAVEL_LWM2M_ALL_AGENTS)
        for (auto &list : g_queued) queue_one(list, path);
    else if (agent < ZAVEL_LWM2M_ALL_AGENTS)
        queue_one(g_queued[agent], path);
}

void zavel_lwm2m_observer_marks_deliver(uint32_t agent, StaticClient *client) {
    if (agent >= ZAVEL_LWM2M_ALL_AGENTS) return;
    std::vector<Lwm2mPath> queued;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        queued.swap(g_queued[agent]);
    }
    if (!client || !client->client || !client->client->core) return;
    for (const Lwm2mPath &p : queued)
        Lwm2mCore_MarkObserversChanged(client->client->core, p.object, p.instance, p.resource, false);
}
