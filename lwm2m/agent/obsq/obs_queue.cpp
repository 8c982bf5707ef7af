#include "lwm2m/agent/obsq/obs_queue.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr int kAgents = 5;

struct AgentQueue {
    std::mutex lock;
    bool loaded = false;
    std::vector<zavel_lwm2m_obs_queue_entry> entries;  // oldest first
};

AgentQueue _queues[kAgents];

bool same_key(const zavel_lwm2m_obs_queue_entry &a, const zavel_lwm2m_obs_queue_entry &b) {
    return a.short_server_id == b.short_server_id && std::equal(a.path, a.path + 4, b.path);
}

uint16_t level(int32_t id) {
    return id < 0 || id > 65535 ? 65535 : uint16_t(id);
}

int32_t core_level(uint16_t id) {
    return id == 65535 ? -1 : int32_t(id);
}

// The file's side of one change: 0 also when the agent keeps no files.
int persist(int agent, const zavel_lwm2m_obs_queue_entry &e, int remove) {
    zavel_conn_persistency_update u;
    u.capture.short_server_id = e.short_server_id;
    std::copy(e.path, e.path + 4, u.capture.path);
    u.capture.entries.push_back({e.sequence, e.payload, e.content_type, e.time, e.mid});
    int rc = zavel_conn_persistency_update_cfg(agent, ZAVEL_CONN_PERSIST_OBSQUEUE, u, remove, nullptr);
    return rc == -3 ? 0 : rc;
}

// Loads what the last run left queued, oldest first.
void load(int agent, AgentQueue &q) {
    if (q.loaded) return;
    q.loaded = true;
    zavel_conn_persistency_state state;
    int failed = 0;
    if (zavel_conn_persistency_load_cfg(agent, ZAVEL_CONN_PERSIST_OBSQUEUE, state, &failed) != 0) return;
    for (const auto &item : state.capture) {
        for (const auto &c : item.entries) {
            zavel_lwm2m_obs_queue_entry e;
            e.short_server_id = item.short_server_id;
            std::copy(item.path, item.path + 4, e.path);
            e.sequence = c.sequence, e.mid = c.mid, e.time = c.time, e.content_type = c.content_type;
            e.payload = c.payload;
            q.entries.push_back(std::move(e));
        }
    }
    std::stable_sort(q.entries.begin(), q.entries.end(),
                     [](const auto &a, const auto &b) { return a.time < b.time; });
    if (failed) ZAVEL_LOG(TL_WARNING, "Queued notifications: %d lines not restored", failed);
}

AgentQueue *queue_of(int agent) {
    return agent >= 0 && agent < kAgents ? &_queues[agent] : nullptr;
}

}  // namespace

int zavel_lwm2m_utils_obs_queue_check_size(const std::vector<zavel_lwm2m_obs_queue_entry> &queue,
                                           const zavel_lwm2m_obs_queue_entry &incoming, int operation,
                                           bool *allowed, size_t *drop) {
    if (allowed == nullptr || drop == nullptr) return -2;
    *allowed = false;
    *drop = 0;
    if (operation == ZAVEL_OBS_QUEUE_REMOVE) {
        *allowed = true;
        return 0;
    }
    if (operation != ZAVEL_OBS_QUEUE_ADD) return -2;
    size_t size = incoming.payload.size();
    if (size > ZAVEL_OBS_QUEUE_MAX_PAYLOAD) {
        ZAVEL_LOG(TL_ERROR, "Size limit: expected up to %d - got %d", ZAVEL_OBS_QUEUE_MAX_BYTES, int(size));
        return 0;
    }
    size_t sum = 0;
    for (const auto &e : queue) {
        bool same = same_key(e, incoming) && (incoming.sequence == 0 || e.sequence == incoming.sequence) &&
                    (incoming.mid == 0 || e.mid == 0 || e.mid == incoming.mid);
        // The entry it replaces gives its room back.
        if (!same) sum += e.payload.size();
    }
    size_t room = sum >= ZAVEL_OBS_QUEUE_MAX_BYTES ? 0 : ZAVEL_OBS_QUEUE_MAX_BYTES - sum;
    while (room < size && *drop < queue.size()) room += queue[(*drop)++].payload.size();
    *allowed = room >= size;
    return 0;
}

int zavel_lwm2m_utils_obs_queue_add(int agent, const Lwm2mQueuedNotification *entry) {
    AgentQueue *q = queue_of(agent);
    if (q == nullptr) return -3;
    if (entry == nullptr || (entry->payload == nullptr && entry->payload_len > 0)) return -2;
    zavel_lwm2m_obs_queue_entry e;
    e.short_server_id = entry->short_server_id;
    e.path[0] = level(entry->o), e.path[1] = level(entry->i), e.path[2] = level(entry->r);
    e.sequence = entry->sequence, e.time = entry->time, e.content_type = entry->content_format;
    if (entry->payload_len > 0) e.payload.assign(entry->payload, entry->payload + entry->payload_len);
    std::lock_guard<std::mutex> guard(q->lock);
    load(agent, *q);
    bool allowed = false;
    size_t drop = 0;
    zavel_lwm2m_utils_obs_queue_check_size(q->entries, e, ZAVEL_OBS_QUEUE_ADD, &allowed, &drop);
    if (!allowed) {
        ZAVEL_LOG(TL_ERROR, "Operation rejected: check failed");
        return -101;
    }
    for (size_t k = 0; k < drop; k++) {
        const auto &old = q->entries.front();
        ZAVEL_LOG(TL_WARNING, "Calling remove for seq %u mid %u of /%u/%u/%u (%u)", old.sequence, old.mid,
                  old.path[0], old.path[1], old.path[2], old.short_server_id);
        int rc = persist(agent, old, 1);
        if (rc != 0) {
            ZAVEL_LOG(TL_ERROR, "Operation rejected - extra items %u", unsigned(drop - k));
            return rc;
        }
        q->entries.erase(q->entries.begin());
    }
    int rc = persist(agent, e, 0);
    if (rc != 0) {
        ZAVEL_LOG(TL_ERROR, "Queue configuration not properly updated for task %d. RES %d", agent, rc);
        return rc;
    }
    auto same = std::find_if(q->entries.begin(), q->entries.end(),
                             [&](const auto &x) { return same_key(x, e) && x.sequence == e.sequence; });
    if (same != q->entries.end())
        *same = std::move(e);
    else
        q->entries.push_back(std::move(e));
    ovra_os_free(entry->payload);
    return 0;
}

int zavel_lwm2m_utils_obs_queue_get(int agent, int n, Lwm2mQueuedNotification *out) {
    AgentQueue *q = queue_of(agent);
    if (q == nullptr) return -3;
    if (out == nullptr) return -2;
    std::lock_guard<std::mutex> guard(q->lock);
    load(agent, *q);
    if (n < 0 || size_t(n) >= q->entries.size()) return -5;
    const auto &e = q->entries[size_t(n)];
    auto *payload = static_cast<uint8_t *>(ovra_os_malloc(e.payload.empty() ? 1 : e.payload.size()));
    if (payload == nullptr) return -102;
    if (!e.payload.empty()) memcpy(payload, e.payload.data(), e.payload.size());
    *out = {e.short_server_id,
            core_level(e.path[0]),
            core_level(e.path[1]),
            core_level(e.path[2]),
            e.sequence,
            e.time,
            e.content_type,
            payload,
            uint32_t(e.payload.size())};
    return 0;
}

int zavel_lwm2m_utils_obs_queue_remove(int agent, int n) {
    AgentQueue *q = queue_of(agent);
    if (q == nullptr) return -3;
    std::lock_guard<std::mutex> guard(q->lock);
    load(agent, *q);
    if (n < 0 || size_t(n) >= q->entries.size()) return 0;
    // Gone from memory even when the file keeps it: the next start sends it
    // once more at worst.
    int rc = persist(agent, q->entries[size_t(n)], 1);
    if (rc != 0)
        ZAVEL_LOG(TL_ERROR, "Queue configuration not properly updated for task %d. RES %d", agent, rc);
    q->entries.erase(q->entries.begin() + n);
    return 0;
}

size_t zavel_lwm2m_utils_obs_queue_bytes(int agent) {
    AgentQueue *q = queue_of(agent);
    if (q == nullptr) return 0;
    std::lock_guard<std::mutex> guard(q->lock);
    size_t sum = 0;
    for (const auto &e : q->entries) sum += e.payload.size();
    return sum;
}

void zavel_lwm2m_utils_obs_queue_forget(void) {
    for (auto &q : _queues) {
        std::lock_guard<std::mutex> guard(q.lock);
        q.entries.clear();
        q.loaded = false;
    }
}

void zavel_lwm2m_utils_obs_queue_services(Lwm2mAgentServices *services) {
    if (services == nullptr) return;
    services->obs_queue_add = zavel_lwm2m_utils_obs_queue_add;
    services->obs_queue_get = zavel_lwm2m_utils_obs_queue_get;
    services->obs_queue_remove = zavel_lwm2m_utils_obs_queue_remove;
}
