#pragma once

// The agent's queue of notifications made while its server cannot be
// reached: per agent at most 3072 payload bytes together, 2048 for one; the
// oldest go to make room. Every change is also written to the agent's
// "obsQueue_cfg", and the first use of an agent's queue after a start loads
// it back, so queued notifications survive a restart.
//
// Owner: lwm2m/agent/obsq. Callers: the LwM2M core (the services table's
// queue entries, installed from system/), tests.

#include <stdint.h>

#include <vector>

#include "lwm2m/core/agent_services.h"

#define ZAVEL_OBS_QUEUE_MAX_BYTES 3072
#define ZAVEL_OBS_QUEUE_MAX_PAYLOAD 2048

struct zavel_lwm2m_obs_queue_entry {
    uint16_t short_server_id = 0;
    uint16_t path[4] = {65535, 65535, 65535, 65535};
    uint32_t sequence = 0, mid = 0;
    uint64_t time = 0;
    int32_t content_type = 0;
    std::vector<uint8_t> payload;
};

// Operations of the size check.
enum { ZAVEL_OBS_QUEUE_ADD = 0, ZAVEL_OBS_QUEUE_REMOVE = 1 };

// Whether the incoming entry may enter the queue (oldest first) and how many
// of the oldest entries must go first. An entry of the same key and sequence
// number (and message id, when both have one) is replaced: its room counts
// as free.
// 0, or -2 for an unknown operation.
int zavel_lwm2m_utils_obs_queue_check_size(const std::vector<zavel_lwm2m_obs_queue_entry> &queue,
                                           const zavel_lwm2m_obs_queue_entry &incoming, int operation,
                                           bool *allowed, size_t *drop);

// The services table's entries: add takes entry->payload when it returns 0
// (-101 refused by the size check, -3 no such agent, else the file's
// failure); get copies the n-th oldest (0, -5 past the end); remove drops it.
int zavel_lwm2m_utils_obs_queue_add(int agent, const Lwm2mQueuedNotification *entry);
int zavel_lwm2m_utils_obs_queue_get(int agent, int n, Lwm2mQueuedNotification *out);
int zavel_lwm2m_utils_obs_queue_remove(int agent, int n);
// Payload bytes queued for an agent.
size_t zavel_lwm2m_utils_obs_queue_bytes(int agent);
// Forgets every agent's queue in memory (the next use loads the file again).
void zavel_lwm2m_utils_obs_queue_forget(void);

// Fills the queue entries of a services table.
void zavel_lwm2m_utils_obs_queue_services(Lwm2mAgentServices *services);
