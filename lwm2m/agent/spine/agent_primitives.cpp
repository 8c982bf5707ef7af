#include "lwm2m/agent/spine/agent_primitives.h"

#include <stdio.h>
#include <string.h>

#include <array>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

using name_slot = char[20];

constexpr name_slot kRequests[] = {
    "MSG_NONE",          "ENABLE_REQ",    "DISABLE_REQ",     "ENABLE_READ_REQ",    "ACK_REQ",
    "GET_STAT_REQ",      "NFYACK_STATUS", "NFYACK_URI",      "NFYACK_LIST",        "FOTA_CFG_REQ",
    "FOTA_CFG_READ_REQ", "FOTA_ACK_REQ",  "FOTA_STATUS_REQ", "INJKEYS_REQ",        "ODIS_REQ",
    "GET_LIST_NUM",      "LIST",          "CIPHER_CFG_REQ",  "CIPHER_CFG_READ_REQ"};
constexpr name_slot kDataRequests[] = {"READ_REQ", "WRITE_REQ", "EXEC_REQ",        "STS REQ",  "SET_REQ",
                                       "GET_REQ",  "MON_REQ",   "NEW_INST_REQ",    "GET_TYPE", "EXIST",
                                       "CUST",     "CFG",       "GET_REG",         "REG",      "OBJSET",
                                       "OBJGET",   "DEL_INST",  "GET_NFYLIST_NUM", "NFYLIST"};
constexpr name_slot kAnswers[] = {"ENABLE_RES", "DISABLE_RES", "READ_RES",     "WRITE_RES", "EXEC_RES",
                                  "SET_RES",    "GET_RES",     "GET_STAT_RES", "STS_RES"};
constexpr name_slot kIndications[] = {
    "REGISTERING_IND",  "REGISTERED_IND",     "UPDATE_REG_IND",  "SMS_PUSH_IND",   "NOTIFY_IND",
    "DEREGISTERED_IND", "RESET_TOUT_IND",     "INFO_IND",        "SRV_INFO_IND",   "MONITOR_IND",
    "NFYACK_IND",       "ERROR_IND",          "APN_ATT_DISABLE", "APN_ATT_ENABLE", "APN_ATT_RETRY",
    "CID_ACTIVATE_IND", "NET_PREFERENCE_IND", "FOTA_RING_IND",   "RING_IND",       "SESSION_END_IND",
    "PRIMS_MAX"};
static_assert(std::size(kRequests) == 19 && std::size(kDataRequests) == 19 && std::size(kIndications) == 21);
constexpr name_slot kUnassigned = "UNASSIGNED";

// A slot holds five words; the message fills the first ones.
constexpr uint32_t kSlotWords = 5;
constexpr uint32_t kQueueBytes = 500;
static_assert(sizeof(zavel_lwm2m_primitive_msg) <= kSlotWords * 4);

struct queue_row {
    ovra_os_q handle = nullptr;
    uint16_t created = 0;
    char name[15] = "";
};
std::array<queue_row, 2> s_queues;

}  // namespace

int zavel_lwm2m_primitive_queue_index(int agent) {
    if (agent == 0) return 0;
    if (agent >= 1 && agent <= 4) return 1;
    return -1;
}

int zavel_lwm2m_primitive_create_queue(int agent) {
    int index = zavel_lwm2m_primitive_queue_index(agent);
    if (index < 0 || s_queues[index].handle) return -1;
    queue_row &row = s_queues[index];
    snprintf(row.name, sizeof row.name, "LWM2M_Queue%d", index);
    ovra_os_attr attr = nullptr;
    if (ovra_os_q_setAttrItem(&attr, 1, OVRA_OS_ATTR_CREATE, OVRA_V(0)) != OVRA_OS_SUCCESS) return -1;
    if (ovra_os_q_setAttrItem(&attr, 4, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS, OVRA_OS_Q_ATTR_BUFFER,
                              OVRA_OS_Q_ATTR_SIZE, OVRA_V(row.name), OVRA_V(kSlotWords), OVRA_V(nullptr),
                              OVRA_V(kQueueBytes)) != OVRA_OS_SUCCESS) {
        ovra_os_q_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return -1;
    }
    ovra_os_q q = nullptr;
    if (ovra_os_q_init(&q, &attr) != OVRA_OS_SUCCESS || !q) return -1;
    row.handle = q;
    row.created++;
    return 0;
}

int zavel_lwm2m_primitive_is_ready(int agent) {
    int index = zavel_lwm2m_primitive_queue_index(agent);
    return index >= 0 && s_queues[index].created && s_queues[index].handle ? 1 : 0;
}

uint32_t zavel_lwm2m_primitive_wake_bit(uint32_t id) {
    if (id == LWM2M_PRIM_ENABLE_REQ) return ZAVEL_LWM2M_WAKE_ENABLE;
    if (zavel_lwm2m_primitive_is_request(id)) return ZAVEL_LWM2M_WAKE_REQUEST;
    switch (id) {
        case LWM2M_PRIM_MONITOR_IND:
        case LWM2M_PRIM_NFYACK_IND:
        case LWM2M_PRIM_CID_ACTIVATE_IND:
        case LWM2M_PRIM_NET_PREFERENCE_IND:
        case LWM2M_PRIM_FOTA_RING_IND:
            return ZAVEL_LWM2M_WAKE_REQUEST;
        default:
            return 0;
    }
}

int zavel_lwm2m_primitive_is_request(uint32_t id) {
    return (id >= 1 && id <= 18) || (id >= 25 && id <= 43);
}

int zavel_lwm2m_primitive_send(int agent, uint32_t id, void *payload) {
    int index = zavel_lwm2m_primitive_queue_index(agent);
    if (index < 0) {
        ZAVEL_LOG(2, "PRIM Sent failed. INVALID ARGS ");
        return -1;
    }
    if (!s_queues[index].handle) {
        ZAVEL_LOG(2, "PRIM Sent failed. INVALID HANDLE ");
        return -1;
    }
    uint32_t slot[kSlotWords] = {};
    zavel_lwm2m_primitive_msg msg{id, payload};
    memcpy(slot, &msg, sizeof msg);
    if (ovra_os_q_tx(s_queues[index].handle, slot, OVRA_OS_NO_WAIT, 0) != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(2, "PRIM Sent failed.");
        return -1;
    }
    if (uint32_t bit = zavel_lwm2m_primitive_wake_bit(id)) zavel_lwm2m_init_raise_task_events(bit);
    return 0;
}

int zavel_lwm2m_primitive_receive(int agent, uint32_t *id, void **payload) {
    if (id) *id = LWM2M_PRIM_MSG_NONE;
    if (payload) *payload = nullptr;
    int index = zavel_lwm2m_primitive_queue_index(agent);
    if (!id || !payload || index < 0 || !s_queues[index].handle) return -1;
    uint32_t slot[kSlotWords] = {};
    if (ovra_os_q_rx(s_queues[index].handle, slot, OVRA_OS_NO_WAIT) != OVRA_OS_SUCCESS) return -1;
    zavel_lwm2m_primitive_msg msg{};
    memcpy(&msg, slot, sizeof msg);
    *id = msg.id;
    *payload = msg.payload;
    return 0;
}

const char *zavel_lwm2m_primitive_get_name(uint32_t id) {
    if (id <= 18) return kRequests[id];
    if (id >= 25 && id <= 43) return kDataRequests[id - 25];
    if (id >= 50 && id <= 58) return kAnswers[id - 50];
    if (id >= 60 && id <= 77) return kIndications[id - 60];
    if (id >= 100 && id <= 102) return kIndications[18 + id - 100];
    if (id > 102) return kIndications[20];
    return kUnassigned;
}
