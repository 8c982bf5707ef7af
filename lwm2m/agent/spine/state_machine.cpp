#include "lwm2m/agent/spine/state_machine.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/client_start.h"
#include "lwm2m/agent/spine/state_machine_conn.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;

constexpr char kStateNames[][20] = {"NONE", "DISABLED",   "ACK_WAIT",     "ACTIVE",
                                    "IDLE", "DEREG_WAIT", "DEREGISTERING"};
constexpr uint8_t kDefaultTimeout = 5;

uint64_t now_ms() {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms;
}

int answer_slot(int event) {
    if (event >= 0 && event < 30) return event;
    if (event >= 60 && event <= 66) return 30 + event - 60;
    if (event >= 90 && event <= 95) return 37 + event - 90;
    return -1;
}

int32_t word_at(const void *payload, size_t index) {
    int32_t w;
    memcpy(&w, static_cast<const uint8_t *>(payload) + 4 * index, 4);
    return w;
}

bool in_session(const Ctx *c) {
    return c->state == ZAVEL_LWM2M_SM_ACTIVE || c->state == ZAVEL_LWM2M_SM_ACK_WAIT ||
           c->state == ZAVEL_LWM2M_SM_IDLE || c->auto_enable;
}

// Delivers to every handle now, or keeps the event for the next tick while a
// ring is pending (in order behind those kept before it).
void deliver(Ctx *c, int event, const uint8_t *bytes, size_t size, const uint8_t *data, size_t data_size) {
    if (!c->ring_pending && c->held_count == 0) {
        zavel_lwm2m_agent_notify_event(nullptr, event, bytes, size);
        return;
    }
    if (c->held_count == ZAVEL_LWM2M_HELD_EVENTS) {
        ZAVEL_LOG(2, "Event %d dropped: %d events already held", event, ZAVEL_LWM2M_HELD_EVENTS);
        return;
    }
    zavel_lwm2m_held_event &h = c->held[c->held_count++];
    h.event = int16_t(event);
    h.size = uint8_t(size);
    h.data_size = uint8_t(data_size);
    memcpy(h.bytes, bytes, size);
    if (data_size) memcpy(h.data, data, data_size);
}

void flush_held(Ctx *c) {
    uint8_t count = c->held_count;
    c->held_count = 0;
    for (uint8_t i = 0; i < count; i++) {
        zavel_lwm2m_held_event &h = c->held[i];
        if (h.event == OVRA_LWM2M_INFO_IND) {
            auto *info = reinterpret_cast<zavel_lwm2m_info_ind *>(h.bytes);
            info->data = h.data_size ? h.data : nullptr;
        }
        uint8_t *slot = zavel_lwm2m_state_machine_answer_buffer(c, h.event);
        memcpy(slot, h.bytes, h.size);
        if (h.event == OVRA_LWM2M_INFO_IND && h.data_size)
            reinterpret_cast<zavel_lwm2m_info_ind *>(slot)->data = h.data;
        zavel_lwm2m_agent_notify_event(nullptr, h.event, slot, h.size);
    }
}

void notify_info(Ctx *c, const void *payload) {
    auto *out = reinterpret_cast<zavel_lwm2m_info_ind *>(
        zavel_lwm2m_state_machine_answer_buffer(c, OVRA_LWM2M_INFO_IND));
    out->agent = zavel_lwm2m_agent_index_of_client(c->client);
    uint8_t data[12] = {};
    size_t data_size = 0;
    if (!payload) {
        ZAVEL_LOG(2, "Event Notification request without the event Info payload!");
        deliver(c, OVRA_LWM2M_INFO_IND, reinterpret_cast<uint8_t *>(out), 0, nullptr, 0);
        return;
    }
    out->type = uint8_t(word_at(payload, 0));
    if (out->type == 0 || out->type == 1 || out->type == 5) {
        int32_t v = word_at(payload, 1);
        memcpy(data, &v, 4);
        data_size = 4;
    } else if (out->type == 2) {
        data[0] = 4;
        for (int i = 0; i < 4; i++) {
            uint16_t v = uint16_t(word_at(payload, 1 + i));
            memcpy(data + 2 + 2 * i, &v, 2);
        }
        data_size = 10;
    }
    out->length = uint32_t(data_size);
    out->data = data_size ? data : nullptr;
    deliver(c, OVRA_LWM2M_INFO_IND, reinterpret_cast<uint8_t *>(out), sizeof *out, data, data_size);
    out->data = nullptr;  // the data lived only for the callback
}

void notify_srv_info(Ctx *c, const void *payload) {
    int type = word_at(payload, 0);
    if (!((type >= 1 && type <= 6) || type == 8)) return;
    auto *out = reinterpret_cast<zavel_lwm2m_srv_info_ind *>(
        zavel_lwm2m_state_machine_answer_buffer(c, OVRA_LWM2M_SRV_INFO_IND));
    out->status = uint8_t(type <= 5 ? type : type == 6 ? 0 : 6);
    memcpy(&out->short_server_id, static_cast<const uint8_t *>(payload) + 4, 2);
    out->agent = zavel_lwm2m_agent_index_of_client(c->client);
    deliver(c, OVRA_LWM2M_SRV_INFO_IND, reinterpret_cast<uint8_t *>(out), sizeof *out, nullptr, 0);
}

void notify_copy(Ctx *c, int event, const void *payload) {
    size_t size = zavel_lwm2m_app_event_size(event);
    uint8_t *out = zavel_lwm2m_state_machine_answer_buffer(c, event);
    memcpy(out, payload, size);
    deliver(c, event, out, size, nullptr, 0);
}

// Agent 0's server and registration status from a server-information type.
void srv_info_status(Ctx *c, int type) {
    if (c->agent_id != 0) return;
    if (c->server_status == 5 && type != 6) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_GENERIC, 3, "Unexpected indication while deregistering");
        return;
    }
    int server = -1, reg = -1;
    switch (type) {
        case 1:
            server = reg = 1;
            break;
        case 2:
            server = reg = 2;
            break;
        case 3:
        case 9:
            server = c->server_status;
            reg = 3;
            break;
        case 4:
            server = reg = 4;
            break;
        case 5:
        case 7:
            server = c->server_status;
            reg = 5;
            break;
        case 8:
            server = reg = 6;
            break;
        case 10:
            return;
        default:
            break;
    }
    if (server < 0 || zavel_lwm2m_state_machine_set_server_status(c, uint8_t(server)) != 0 ||
        zavel_lwm2m_state_machine_set_reg_status(c, uint8_t(reg)) != 0)
        ZAVEL_LOG(2, "Failed setting Client status. Event %d", type);
}

uint8_t server_count(Ctx *c) {
    uint8_t n = 0;
    zavel_lwm2m_state_machine_get_server_count(c, &n);
    return n;
}

void session_tick(Ctx *c, uint64_t now) {
    if (c->state != ZAVEL_LWM2M_SM_ACTIVE || c->ack_mode == 0) return;
    if (now < c->ring_time + uint64_t(c->timeout_a) * 1000) {
        c->activity_time = now;
    } else if (now >= c->activity_time + uint64_t(c->timeout_b) * 1000 && c->server_status != 2 &&
               c->server_status != 3) {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_IDLE);
        zavel_lwm2m_state_machine_notify(c, SM_EVT_END_SESSION, 0, nullptr);
    } else if (c->server_status >= 1 && c->server_status <= 3) {
        c->activity_time = now;
    }
}

void dispatch(Ctx *c, uint32_t id, uint8_t result, void *payload) {
    zavel_lwm2m_state_machine_dispatch_request(c, id, result, payload);
}

void on_enable(Ctx *c, void *payload, uint64_t now) {
    auto *r = static_cast<zavel_lwm2m_enable_req *>(payload);
    if (c->auto_enable || c->state != ZAVEL_LWM2M_SM_DISABLED)
        return dispatch(c, LWM2M_PRIM_ENABLE_REQ, 4, payload);
    if (r->ack_mode > 1) {
        ZAVEL_LOG(2, "Invalid ackMode: %u", r->ack_mode);
        return dispatch(c, LWM2M_PRIM_ENABLE_REQ, 5, payload);
    }
    c->cid = r->cid;
    c->ack_mode = r->ack_mode;
    c->timeout_a = r->timeout_a >= 1 && r->timeout_a <= 100 ? r->timeout_a : kDefaultTimeout;
    c->timeout_b = r->timeout_b >= 1 && r->timeout_b <= 100 ? r->timeout_b : kDefaultTimeout;
    c->activity_time = now;
    if (zavel_lwm2m_client_start(c->client) != 0) ZAVEL_LOG(2, "Failed starting the client");
    if (c->ack_mode == 0) {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACTIVE);
        zavel_lwm2m_state_machine_set_server_status(c, 3);
        dispatch(c, LWM2M_PRIM_ENABLE_REQ, 0, payload);
    } else {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACK_WAIT);
        dispatch(c, LWM2M_PRIM_ENABLE_REQ, 0, payload);
        zavel_lwm2m_state_machine_ring(c, 1);
    }
}

void on_disable(Ctx *c, void *payload) {
    switch (c->state) {
        case ZAVEL_LWM2M_SM_NONE:
            return dispatch(c, LWM2M_PRIM_DISABLE_REQ, 4, payload);
        case ZAVEL_LWM2M_SM_ACK_WAIT:
        case ZAVEL_LWM2M_SM_IDLE:
        case ZAVEL_LWM2M_SM_DEREG_WAIT:
            zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_DEREG_WAIT);
            dispatch(c, LWM2M_PRIM_DISABLE_REQ, 0, payload);
            return zavel_lwm2m_state_machine_ring(c, 6);
        case ZAVEL_LWM2M_SM_ACTIVE:
            zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_DEREGISTERING);
            zavel_lwm2m_state_machine_set_server_status(c, 5);
            return dispatch(c, LWM2M_PRIM_DISABLE_REQ, 0, payload);
        default:  // DISABLED, DEREGISTERING
            return dispatch(c, LWM2M_PRIM_DISABLE_REQ, c->auto_enable ? 4 : 0, payload);
    }
}

void on_ack(Ctx *c, void *payload, uint64_t now) {
    auto *r = static_cast<zavel_lwm2m_ack_req *>(payload);
    if (c->state != ZAVEL_LWM2M_SM_ACK_WAIT && c->state != ZAVEL_LWM2M_SM_DEREG_WAIT)
        return dispatch(c, LWM2M_PRIM_ACK_REQ, 4, payload);
    if (r->value != 1) return dispatch(c, LWM2M_PRIM_ACK_REQ, 5, payload);
    if (c->state == ZAVEL_LWM2M_SM_DEREG_WAIT) {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_DEREGISTERING);
        zavel_lwm2m_state_machine_set_server_status(c, 5);
    } else {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACTIVE);
    }
    c->activity_time = now;
    dispatch(c, LWM2M_PRIM_ACK_REQ, 0, payload);
}

// A server of the client's core still deregistering.
bool dereg_in_progress(Ctx *c) {
    if (!c->client || !c->client->client || !c->client->client->core) return false;
    Lwm2mList *head = &c->client->client->core->servers;
    for (Lwm2mList *n = head->next; n != head; n = n->next) {
        int32_t st = Lwm2mList_As<Lwm2mServerRecord>(n)->state;
        if (st == Reg_DeregToDo || st == Reg_DeregOngoing) return true;
    }
    return false;
}

void on_deregistered(Ctx *c, void *payload) {
    if (payload) notify_srv_info(c, payload);
    if (c->state == ZAVEL_LWM2M_SM_ACTIVE) {
        if (c->ack_mode == 1) {
            zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_IDLE);
            zavel_lwm2m_state_machine_notify(c, SM_EVT_END_SESSION, 0, nullptr);
        }
        if (c->server_status == 5 && !dereg_in_progress(c)) zavel_lwm2m_state_machine_set_server_status(c, 0);
    } else if (c->state == ZAVEL_LWM2M_SM_DEREGISTERING && c->server_status == 5 && !dereg_in_progress(c)) {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_DISABLED);
        zavel_lwm2m_state_machine_set_server_status(c, 0);
        if (c->ack_mode == 1) zavel_lwm2m_state_machine_notify(c, SM_EVT_END_SESSION, 0, nullptr);
    }
    if (c->agent_id == 0 && server_count(c) < 2) zavel_lwm2m_state_machine_set_reg_status(c, 0);
    c->dereg_issued = 0;
}

void on_srv_info(Ctx *c, void *payload) {
    int type = word_at(payload, 0);
    int ring = 0;
    bool end = false;
    if (c->state == ZAVEL_LWM2M_SM_IDLE && c->ack_mode == 1) {
        if (type == 1 || type == 3)
            ring = 1;
        else if (type == 5 || type == 7)
            ring = 6;
        else if (type == 9)
            ring = 2;
        else if (type == 10)
            ring = 3;
        else if (type == 8)
            end = true;
        if (ring) zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACK_WAIT);
    }
    if (c->agent_id == 0 && server_count(c) < 2) srv_info_status(c, type);
    notify_srv_info(c, payload);
    if (ring) zavel_lwm2m_state_machine_ring(c, uint8_t(ring));
    if (end) zavel_lwm2m_state_machine_notify(c, SM_EVT_END_SESSION, 0, nullptr);
}

// Server activity of UPDATE_REG_IND, SMS_PUSH_IND, NOTIFY_IND: rings an idle session.
void on_activity(Ctx *c, uint32_t id, const void *payload, uint64_t now) {
    if (!(c->state == ZAVEL_LWM2M_SM_ACTIVE || c->state == ZAVEL_LWM2M_SM_IDLE || c->auto_enable)) return;
    uint8_t ring = id == LWM2M_PRIM_UPDATE_REG_IND ? 3 : id == LWM2M_PRIM_SMS_PUSH_IND ? 4 : 5;
    if (c->state == ZAVEL_LWM2M_SM_IDLE) {
        zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACK_WAIT);
        zavel_lwm2m_state_machine_ring(c, ring);
        c->activity_time = now;
    } else if (id != LWM2M_PRIM_UPDATE_REG_IND || !payload || *static_cast<const uint8_t *>(payload) == 0) {
        c->activity_time = now;
    }
    if (id != LWM2M_PRIM_UPDATE_REG_IND) return;
    const char *prim = zavel_lwm2m_primitive_get_name(id),
               *state = zavel_lwm2m_state_machine_get_state_name(c->state);
    if (payload)
        ZAVEL_LOG(2, "%s (%s)!!! (%d)", prim, state, *static_cast<const uint8_t *>(payload));
    else
        ZAVEL_LOG(2, "%s (%s)!!!", prim, state);
}

bool needs_payload(uint32_t id) {
    switch (id) {
        case LWM2M_PRIM_ENABLE_REQ:
        case LWM2M_PRIM_DISABLE_REQ:
        case LWM2M_PRIM_ACK_REQ:
        case LWM2M_PRIM_WRITE_REQ:
        case LWM2M_PRIM_SRV_INFO_IND:
            return true;
        default:
            return false;
    }
}

}  // namespace

int zavel_lwm2m_state_machine_create(StaticClient *client, int auto_enable) {
    int agent = zavel_lwm2m_spine_task_agent();
    if (agent < 0 || agent >= 5) {
        ZAVEL_LOG(2, "Impossible to retrieve client configurations structure");
        return -1;
    }
    auto *c = static_cast<Ctx *>(ovra_os_calloc(sizeof(Ctx)));
    if (!c) return -1;
    c->agent_id = uint32_t(agent);
    c->state = ZAVEL_LWM2M_SM_DISABLED;
    c->auto_enable = auto_enable ? 1 : 0;
    c->client = client;
    c->timeout_a = c->timeout_b = kDefaultTimeout;
    if (zavel_lwm2m_spine_set_task_sm(c) != 0) {
        ovra_os_free(c);
        return -1;
    }
    return 0;
}

void zavel_lwm2m_state_machine_destroy(void) {
    Ctx *c = zavel_lwm2m_spine_task_sm();
    if (!c) return;
    zavel_lwm2m_spine_set_task_sm(nullptr);
    ovra_os_free(c);
}

zavel_lwm2m_sm_context *zavel_lwm2m_state_machine_context(void) {
    return zavel_lwm2m_spine_task_sm();
}

int zavel_lwm2m_state_machine_update(uint32_t id, void *payload) {
    Ctx *c = zavel_lwm2m_state_machine_context();
    if (!c) {
        ZAVEL_LOG(2, "zavel_lwm2m_state_machine_update: bad ctx! Got %s primitive",
                  zavel_lwm2m_primitive_get_name(id));
        return -1;
    }
    uint64_t now = now_ms();
    if (needs_payload(id) && !payload) {
        if (id == LWM2M_PRIM_ENABLE_REQ)
            ZAVEL_LOG(2, "zavel_lwm2m_state_machine_update: bad parameters! Got %s primitive",
                      zavel_lwm2m_primitive_get_name(id));
        else
            ZAVEL_LOG(2, "zavel_lwm2m_state_machine_update: bad parameters for %s primitive",
                      zavel_lwm2m_primitive_get_name(id));
        return -1;
    }
    switch (id) {
        case LWM2M_PRIM_MSG_NONE:
            c->ring_pending = 0;
            flush_held(c);
            session_tick(c, now);
            break;
        case LWM2M_PRIM_ENABLE_REQ:
            on_enable(c, payload, now);
            break;
        case LWM2M_PRIM_DISABLE_REQ:
            on_disable(c, payload);
            break;
        case LWM2M_PRIM_ACK_REQ:
            on_ack(c, payload, now);
            break;
        case LWM2M_PRIM_WRITE_REQ: {
            auto *r = static_cast<zavel_lwm2m_data_req *>(payload);
            Ctx *target = r->agent ? zavel_lwm2m_spine_agent_sm(r->agent) : c;
            dispatch(target ? target : c, id, 0, payload);
            break;
        }
        case LWM2M_PRIM_REGISTERING_IND:
            zavel_lwm2m_state_machine_set_server_status(c, 3);
            if (payload) notify_srv_info(c, payload);
            if (c->state == ZAVEL_LWM2M_SM_IDLE) {
                zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_ACK_WAIT);
                zavel_lwm2m_state_machine_ring(c, 1);
            }
            break;
        case LWM2M_PRIM_REGISTERED_IND:
            c->activity_time = now;
            zavel_lwm2m_state_machine_set_server_status(c, 4);
            if (payload) notify_srv_info(c, payload);
            break;
        case LWM2M_PRIM_UPDATE_REG_IND:
        case LWM2M_PRIM_SMS_PUSH_IND:
        case LWM2M_PRIM_NOTIFY_IND:
            on_activity(c, id, payload, now);
            break;
        case LWM2M_PRIM_DEREGISTERED_IND:
            on_deregistered(c, payload);
            break;
        case LWM2M_PRIM_RESET_TOUT_IND:
            if (c->state == ZAVEL_LWM2M_SM_ACTIVE || (c->state == ZAVEL_LWM2M_SM_DISABLED && c->auto_enable))
                c->activity_time = now;
            break;
        case LWM2M_PRIM_INFO_IND:
            zavel_lwm2m_state_machine_notify(c, SM_EVT_INFO, 0, payload);
            break;
        case LWM2M_PRIM_SRV_INFO_IND:
            on_srv_info(c, payload);
            break;
        case LWM2M_PRIM_MONITOR_IND:
        case LWM2M_PRIM_NFYACK_IND:
            if (!payload) {
                ZAVEL_LOG(2, id == LWM2M_PRIM_MONITOR_IND ? "Invalid inMsg!" : "invalid inMsg!");
            } else if (in_session(c)) {
                zavel_lwm2m_state_machine_notify(
                    c, id == LWM2M_PRIM_MONITOR_IND ? SM_EVT_MONITOR : SM_EVT_NFYACK, 0, payload);
            } else {
                ZAVEL_LOG(3, id == LWM2M_PRIM_MONITOR_IND ? "Client not active!" : "client not active!");
            }
            break;
        case LWM2M_PRIM_FOTA_RING_IND:
            if (payload)
                zavel_lwm2m_state_machine_notify(c, SM_EVT_FOTA_RING, 0, payload);
            else
                ZAVEL_LOG(2, "invalid inMsg!");
            break;
        case LWM2M_PRIM_ERROR_IND:
            zavel_lwm2m_state_machine_set_state(c, ZAVEL_LWM2M_SM_DISABLED);
            break;
        case LWM2M_PRIM_APN_ATT_DISABLE:
        case LWM2M_PRIM_APN_ATT_ENABLE:
            zavel_lwm2m_state_machine_apn_swap(c, id == LWM2M_PRIM_APN_ATT_ENABLE ? 1 : 0);
            break;
        case LWM2M_PRIM_APN_ATT_RETRY:
            zavel_lwm2m_state_machine_apn_retry(c);
            break;
        case LWM2M_PRIM_CID_ACTIVATE_IND:
            zavel_lwm2m_state_machine_cid_activate(c);
            break;
        case LWM2M_PRIM_NET_PREFERENCE_IND:
            zavel_lwm2m_state_machine_net_preference(c, payload);
            break;
        default:
            if (zavel_lwm2m_primitive_is_request(id)) dispatch(c, id, 0, payload);
            break;
    }
    return 0;
}

void zavel_lwm2m_state_machine_set_state(zavel_lwm2m_sm_context *context, uint8_t state) {
    if (!context) return;
    context->state = state;
    context->ring_pending = 0;
}

int zavel_lwm2m_state_machine_set_server_status(zavel_lwm2m_sm_context *context, uint8_t status) {
    if (!context) {
        ZAVEL_LOG(2, "Failed changing client SM. RES %d", -2);
        return -2;
    }
    context->server_status = status;
    context->ring_pending = 0;
    if (status != 0) return 0;
    auto *info = static_cast<zavel_lwm2m_info_prim *>(ovra_os_calloc(sizeof(zavel_lwm2m_info_prim)));
    if (!info) {
        ZAVEL_LOG(2, "Failed changing client SM. RES %d", -102);
        return -102;
    }
    info->words[0] = 4;
    if (zavel_lwm2m_primitive_send(int(context->agent_id), LWM2M_PRIM_INFO_IND, info) != 0)
        ovra_os_free(info);
    zavel_lwm2m_utils_agent_urc(int(context->agent_id), "CLIENT_DISABLED", 0);
    return 0;
}

int zavel_lwm2m_state_machine_set_reg_status(zavel_lwm2m_sm_context *context, uint8_t status) {
    if (!context || status >= 7) return -2;
    context->reg_status = status;
    return 0;
}

void zavel_lwm2m_state_machine_ring(zavel_lwm2m_sm_context *context, uint8_t type) {
    if (!context || context->ring_pending) return;
    context->ring_time = type == 4 ? 0 : now_ms();
    auto *out = reinterpret_cast<zavel_lwm2m_ring_ind *>(
        zavel_lwm2m_state_machine_answer_buffer(context, OVRA_LWM2M_RING_IND));
    out->type = type;
    out->cid = context->cid;
    zavel_lwm2m_agent_notify_event(nullptr, OVRA_LWM2M_RING_IND, out, sizeof *out);
    context->ring_pending = 1;
}

void zavel_lwm2m_state_machine_notify(zavel_lwm2m_sm_context *c, int event, uint8_t first,
                                      const void *payload) {
    if (!c) return;
    switch (event) {
        case SM_EVT_END_SESSION: {
            auto *out = reinterpret_cast<zavel_lwm2m_end_session_ind *>(
                zavel_lwm2m_state_machine_answer_buffer(c, OVRA_LWM2M_END_SESSION_IND));
            out->first = first;
            out->state = c->state;
            deliver(c, OVRA_LWM2M_END_SESSION_IND, reinterpret_cast<uint8_t *>(out), sizeof *out, nullptr, 0);
            break;
        }
        case SM_EVT_INFO:
            notify_info(c, payload);
            break;
        case SM_EVT_SRV_INFO:
            if (payload) notify_srv_info(c, payload);
            break;
        case SM_EVT_MONITOR:
            if (payload) notify_copy(c, OVRA_LWM2M_MON_INFO_IND, payload);
            break;
        case SM_EVT_NFYACK:
            if (payload) notify_copy(c, OVRA_LWM2M_NFYACK_INFO_IND, payload);
            break;
        case SM_EVT_FOTA_RING:
            if (payload) notify_copy(c, OVRA_LWM2M_FOTA_RING_IND, payload);
            break;
        default:
            break;
    }
}

uint8_t *zavel_lwm2m_state_machine_answer_buffer(zavel_lwm2m_sm_context *context, int event) {
    int slot = answer_slot(event);
    if (!context || slot < 0) return nullptr;
    memset(context->answers[slot], 0, ZAVEL_LWM2M_EVENT_MAX);
    return context->answers[slot];
}

int zavel_lwm2m_state_machine_get_ack_mode(int selector, uint32_t *out) {
    Ctx *c = zavel_lwm2m_state_machine_context();
    if (!c || !out || selector < 0 || selector > 1) return -1;
    if (selector == 0) {
        *out = c->cid;
    } else if (c->ack_mode == 0) {
        *out = 0;
    } else if (c->ack_mode == 1) {
        *out = c->timeout_a;
    } else {
        ZAVEL_LOG(2, "Invalid ackMode: %u", c->ack_mode);
        *out = 0;
    }
    return 0;
}

int zavel_lwm2m_state_machine_is_agent_enabled(int agent) {
    Ctx *c = zavel_lwm2m_spine_agent_sm(agent);
    return !c || c->auto_enable || c->state > ZAVEL_LWM2M_SM_DISABLED ? 1 : 0;
}

int zavel_lwm2m_state_machine_is_enabled(void) {
    return zavel_lwm2m_state_machine_is_agent_enabled(zavel_lwm2m_spine_task_agent());
}

int zavel_lwm2m_state_machine_is_deregistering(void) {
    Ctx *c = zavel_lwm2m_state_machine_context();
    return c && !c->auto_enable &&
                   (c->state == ZAVEL_LWM2M_SM_DEREG_WAIT || c->state == ZAVEL_LWM2M_SM_DEREGISTERING)
               ? 1
               : 0;
}

int zavel_lwm2m_state_machine_is_busy(void) {
    Ctx *c = zavel_lwm2m_state_machine_context();
    if (!c) return 1;
    return c->auto_enable || c->state == ZAVEL_LWM2M_SM_ACTIVE || c->state == ZAVEL_LWM2M_SM_DEREGISTERING
               ? 1
               : 0;
}

int zavel_lwm2m_state_machine_has_context(void) {
    return zavel_lwm2m_state_machine_context() ? 1 : 0;
}

int zavel_lwm2m_state_machine_take_dereg_request(void) {
    Ctx *c = zavel_lwm2m_state_machine_context();
    if (!c || c->state != ZAVEL_LWM2M_SM_DEREGISTERING || c->dereg_issued) return 0;
    c->dereg_issued = 1;
    return 1;
}

namespace {
int post_code(int agent, uint32_t id, int32_t code, int short_server_id) {
    auto *p = static_cast<zavel_lwm2m_code_prim *>(ovra_os_calloc(sizeof(zavel_lwm2m_code_prim)));
    if (!p) return -1;
    p->code = code;
    p->short_server_id = uint16_t(short_server_id);
    int rc = zavel_lwm2m_primitive_send(agent, id, p);
    if (rc != 0) ovra_os_free(p);
    return rc;
}
}  // namespace

int zavel_lwm2m_state_machine_force_deregistered(int agent) {
    return post_code(agent, LWM2M_PRIM_DEREGISTERED_IND, 6, 0);
}

int zavel_lwm2m_state_machine_send_srv_info(int agent, int type, int short_server_id) {
    if (!zavel_lwm2m_primitive_is_ready(agent)) {
        ZAVEL_LOG(2, "Error sending SRV-INFO primitive. NotReady");
        return -1;
    }
    if (!zavel_lwm2m_spine_agent_sm(agent)) {
        ZAVEL_LOG(2, "Error sending SRV-INFO primitive. SM-ERR");
        return -1;
    }
    if (post_code(agent, LWM2M_PRIM_SRV_INFO_IND, type, short_server_id) != 0) {
        ZAVEL_LOG(2, "Error sending SRV-INFO primitive");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_state_machine_get_server_count(zavel_lwm2m_sm_context *context, uint8_t *out) {
    if (!context || !out) return -2;
    *out = 0;
    if (!context->client || !context->client->client || !context->client->client->core) {
        ZAVEL_LOG(2, "Failed getting server num. RES %d", -1);
        return -1;
    }
    *out = uint8_t(Lwm2mCore_CountServers(context->client->client->core));
    return 0;
}

uint8_t zavel_lwm2m_agent_index_of_client(const StaticClient *client) {
    if (!client) return 5;
    for (int a = 0; a < 5; a++) {
        Ctx *c = zavel_lwm2m_spine_agent_sm(a);
        if (c && c->client == client) return uint8_t(a);
    }
    return 5;
}

const char *zavel_lwm2m_state_machine_get_state_name(uint8_t state) {
    return state <= ZAVEL_LWM2M_SM_DEREGISTERING ? kStateNames[state] : "STATE_MAX";
}

int zavel_lwm2m_state_machine_get_state_text(uint8_t state, char *buffer, size_t size) {
    constexpr const char *kTexts[] = {"DIS", "DIS", "WAIT", "ACTIVE", "IDLE", "WAIT", "DEREG"};
    if (!buffer || size == 0) return 0;
    memset(buffer, 0, size);
    bool known = state <= ZAVEL_LWM2M_SM_DEREGISTERING;
    snprintf(buffer, size, "\"%s\"", known ? kTexts[state] : "DIS");
    return known ? 1 : 0;
}

int zavel_lwm2m_state_machine_apn_name(char *buffer, size_t size, int enabling) {
    constexpr const char kPrefix[] = "INVALID-";
    if (!buffer || size == 0) {
        ZAVEL_LOG(2, "Failed managing APNs. RES %d", -2);
        return -2;
    }
    size_t len = strnlen(buffer, size);
    if (enabling) {
        if (strstr(buffer, kPrefix) && len >= 8) memmove(buffer, buffer + 8, len - 8 + 1);
        return 0;
    }
    if (len == 0) return 0;
    char *copy = static_cast<char *>(ovra_os_malloc(len + 1));
    if (!copy) {
        ZAVEL_LOG(2, "Failed managing APNs. RES %d", -102);
        return -102;
    }
    memcpy(copy, buffer, len);
    copy[len] = '\0';
    snprintf(buffer, size, "%s%s", kPrefix, copy);
    ovra_os_free(copy);
    return 0;
}
