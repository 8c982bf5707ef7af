// The data and object requests of the dispatcher: notify acknowledgement,
// the object list, resource reads, writes and executes, custom values,
// monitoring, instances, types and existence (this file), and the object
// texts and observation lists (dispatch_lists.cpp). Each sends its one
// answer to the requester and frees the data the request hands over.

#include <string.h>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/agent/access/dispatch_parts_data.h"
#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/dispatch_parts.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_queries.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;
using Req = zavel_lwm2m_data_req;

constexpr int kMonitorMax = ZAVEL_LWM2M_MONITOR_MAX;

// A client state from DISABLED to DEREGISTERING.
bool serving(const Ctx *c, uint8_t result) {
    return result == 0 && c->state >= 1 && c->state <= 6;
}

zavel_lwm2m_uri_fields uri_fields(uint8_t result, const Req *r) {
    return {result,    0,           r->kind,     0,
            r->object, r->instance, r->resource, uint16_t(r->kind == 4 ? r->resource_instance : 0)};
}

// The path of a data request: the resource instance only with kind 4.
zavel_lwm2m_obj_path path_of(uint32_t agent, const Req *r, uint32_t absent_ri) {
    return {agent, r->object, r->instance, r->resource, r->kind == 4 ? r->resource_instance : absent_ri};
}

void free_data(Req *r) {
    ovra_os_free(r->data);
    r->data = nullptr;
}

// ---- notify acknowledgement ----

void nfyack_status(Ctx *c, uint8_t result, void *request) {
    auto *r = static_cast<zavel_lwm2m_nfyack_status_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_nfyack_status_res>(c, 12);
    uint8_t enabled = r->enable;
    int rc = zavel_lwm2m_obj_if_nfyack_status(r->agent, r->action, &enabled);
    out->result = rc == 0 ? result : rc == -2 ? 5 : 1;
    out->value = uint16_t(r->agent);
    out->enabled = rc == 0 ? enabled : 0;
    zavel_lwm2m_answer_send(request, 12, out);
}

void nfyack_uri(Ctx *c, uint8_t result, void *request) {
    auto *r = static_cast<zavel_lwm2m_nfyack_uri_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_nfyack_uri_res>(c, 13);
    Lwm2mPath p{r->object, r->instance, r->resource, LWM2M_LEVEL_ABSENT};
    int rc = zavel_lwm2m_obj_if_nfyack_uri(r->agent, r->action, &p);
    out->result = rc == 0 ? result : rc == -2 ? 5 : 1;
    out->value = uint16_t(r->agent);
    zavel_lwm2m_answer_send(request, 13, out);
}

void nfyack_list(Ctx *c, uint8_t result, void *request) {
    auto *r = static_cast<zavel_lwm2m_nfyack_list_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_nfyack_list_res>(c, 14);
    out->value = uint16_t(r->agent);
    out->result = result;
    zavel_lwm2m_nfyack_entry *read = nullptr;
    if (!r->list || r->capacity == 0) {
        ZAVEL_LOG(2, "Invalid argument(s): List %p, Items %hu", static_cast<void *>(r->list),
                  uint16_t(r->capacity));
        out->result = 5;
    } else if ((read = static_cast<zavel_lwm2m_nfyack_entry *>(
                    ovra_os_calloc(sizeof(zavel_lwm2m_nfyack_entry) * r->capacity))) == nullptr) {
        ZAVEL_LOG(2, "Not enough heap space");
        out->result = 4;
    } else {
        uint16_t count = r->capacity;
        int rc = zavel_lwm2m_obj_if_get_nfyack_list(r->agent, read, &count);
        if (rc != 0) {
            out->result = rc == -2 ? 5 : 1;
        } else if (count > r->capacity) {
            ZAVEL_LOG(2, "Data mismatch: written %hu items on a list of %hu", count, uint16_t(r->capacity));
            out->result = 1;
        } else {
            for (uint16_t n = 0; n < count; n++)
                r->list[n] = {3, 0, read[n].object, read[n].instance, read[n].resource, 0};
            out->list = r->list;
            out->entries = uint8_t(count);
        }
        ovra_os_free(read);
    }
    zavel_lwm2m_answer_send(request, 14, out);
}

// ---- the object list ----

void list_num(Ctx *c, uint8_t result, void *request) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_count_res>(c, 25);
    uint16_t count = 0;
    out->result = result;
    if (StaticClient_GetNumObjects(c->client, &count) != 0) {
        ZAVEL_LOG(2, "Error retrieving the entries number");
        out->result = 1;
    }
    out->count = count;
    zavel_lwm2m_answer_send(request, 25, out);
}

void list(Ctx *c, uint8_t result, void *request) {
    auto *r = static_cast<zavel_lwm2m_list_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_list_res>(c, 26);
    out->result = result;
    out->list = r->list;
    out->size = r->size;
    if (!r->list || r->size == 0) {
        ZAVEL_LOG(2, "Invalid data: list %p size %u", r->list, unsigned(r->size));
        out->result = 1;
    } else {
        uint16_t written = 0;
        uint8_t more = 0;
        int rc = StaticClient_GetAllInstanceIDs(c->client, static_cast<StaticClientInstanceEntry *>(r->list),
                                                r->size, &written, &more);
        if (rc != 0) {
            ZAVEL_LOG(2, "Get entire list failed. Error %d", rc);
            out->result = 1;
        }
        out->written = written;
        out->more = more;
    }
    zavel_lwm2m_answer_send(request, 26, out);
}

// ---- resources ----

void read(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_read_res>(c, 3);
    uint8_t res = result;
    uint32_t read_length = 0;
    if (r->kind != 3 && r->kind != 4) {
        ZAVEL_LOG(2, "parameter not valid");
        res = 4;
    } else if (serving(c, result)) {
        zavel_lwm2m_obj_path path = path_of(c->agent_id, r, LWM2M_LEVEL_ABSENT);
        const void *value = nullptr;
        int length = 0, type = 0;
        const int rc = zavel_lwm2m_obj_if_read_resource(&path, &value, &length, &type);
        // An empty text (or opaque) is a value of its own; a number of no
        // bytes is none.
        const bool empty_ok = type == ResourceTypeEnum_TypeString || type == ResourceTypeEnum_TypeOpaque;
        if (rc != 0) {
            res = 1;
        } else if (length < 0 || (length == 0 && !empty_ok) || !r->data || uint32_t(length) > r->length) {
            res = 5;
        } else {
            if (length > 0) memcpy(r->data, value, size_t(length));
            r->length = read_length = uint32_t(length);
            out->type = uint8_t(type);
        }
    }
    out->uri = uri_fields(res, r);
    out->data = r->data;
    out->length = read_length;
    zavel_lwm2m_answer_send(r, 3, out);
}

void write(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_write_res>(c, 4);
    uint8_t res = result;
    int type = 0;
    if (serving(c, result)) {
        zavel_lwm2m_obj_path path = path_of(c->agent_id, r, LWM2M_LEVEL_ABSENT);
        if (zavel_lwm2m_obj_if_write_resource(&path, static_cast<uint8_t *>(r->data), int(r->length), 0,
                                              &type) != 0)
            res = 1;
    }
    out->uri = uri_fields(res, r);
    out->data = r->data;
    out->length = uint16_t(r->length);
    out->type = uint8_t(type);
    zavel_lwm2m_answer_send(r, 4, out);
    free_data(r);
}

void exec(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_uri_fields>(c, 5);
    uint8_t res = result;
    if (serving(c, result)) {
        zavel_lwm2m_obj_path path = path_of(c->agent_id, r, LWM2M_LEVEL_ABSENT);
        if (zavel_lwm2m_exec_resource(&path) != 0) res = 1;
    }
    *out = uri_fields(res, r);
    zavel_lwm2m_answer_send(r, 5, out);
}

void set(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_set_res>(c, 6);
    uint8_t res = result;
    if (r->kind < 3) {
        res = 6;
    } else {
        zavel_lwm2m_obj_path path = path_of(r->agent, r, 0);
        int type = 0;
        if (Lwm2m_setResource(&path, static_cast<uint8_t *>(r->data), int(r->length), &type) != 0) {
            ZAVEL_LOG(2, "Lwm2m_setResource failed");
            res = 4;
        }
    }
    const zavel_lwm2m_uri_fields u = uri_fields(res, r);
    out->result = res;
    out->data = r->data;
    out->length = uint16_t(r->length);
    out->kind = r->kind;
    out->object = u.object;
    out->instance = u.instance;
    out->resource = u.resource;
    out->resource_instance = u.resource_instance;
    zavel_lwm2m_answer_send(r, 6, out);
    free_data(r);
}

void get(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_get_res>(c, 7);
    uint8_t res = result;
    uint32_t length = 0;
    if (r->kind < 3) {
        ZAVEL_LOG(2, "Invalid URI length: %d", r->kind);
        res = 6;
    } else if (!r->data) {
        ZAVEL_LOG(2, "Invalid input buffer");
        res = 4;
    } else {
        zavel_lwm2m_obj_path path = path_of(r->agent, r, 0);
        const void *value = nullptr;
        int len = 0, type = 0;
        if (zavel_lwm2m_read_resource(&path, &value, &len, &type) != 0 || uint32_t(len) > r->length) {
            res = 4;
        } else {
            if (len > 0) memcpy(r->data, value, size_t(len));
            length = uint32_t(len);
        }
    }
    out->uri = uri_fields(res, r);
    out->buffer = r->data;
    out->length = uint16_t(length);
    zavel_lwm2m_answer_send(r, 7, out);
}

// ---- monitoring, instances, types, existence ----

void monitor_list(zavel_lwm2m_mon_res *out) {
    uint8_t slots[8 * kMonitorMax] = {};
    int written = 0;
    int rc = zavel_lwm2m_obj_if_monitoring_get_list(slots, kMonitorMax, &written);
    auto *list = rc == 0 ? static_cast<zavel_lwm2m_uri_entry *>(
                               ovra_os_calloc(sizeof(zavel_lwm2m_uri_entry) * kMonitorMax))
                         : nullptr;
    if (rc != 0 || !list) {
        ZAVEL_LOG(2, rc != 0 ? "Monitor list get failed. RES %d" : "Not enough heap space", rc);
        out->result = 4;
        return;
    }
    for (int n = 0; n < written; n++) {
        uint16_t object;
        memcpy(&object, slots + 8 * n, 2);
        if (object == 0) break;
        list[n].kind = 1;
        list[n].object = object;
    }
    out->list = list;
}

void monitor(Ctx *c, uint8_t result, Req *r) {
    if (r->length != 2 || !r->data) {
        ZAVEL_LOG(2, "Invalid monitor data length: %u", r->length);
        return free_data(r);
    }
    uint8_t mode = static_cast<uint8_t *>(r->data)[0], enable = static_cast<uint8_t *>(r->data)[1];
    free_data(r);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_mon_res>(c, 10);
    out->result = result;
    out->mode = mode;
    if (mode == 0) {
        Lwm2mPath p{r->object, 0, 0, 0};
        uint32_t owner = uint32_t(reinterpret_cast<uintptr_t>(zavel_lwm2m_dispatch_requester(r)));
        int rc = zavel_lwm2m_obj_if_monitoring_set(owner ? owner : 1, &p, enable, kMonitorMax);
        if (rc != 0) {
            ZAVEL_LOG(2, "Monitor failed. RES %d", rc);
            out->result = 4;
        }
    } else if (mode == 1) {
        monitor_list(out);
    } else {
        ZAVEL_LOG(2, "Invalid Mode value");
    }
    zavel_lwm2m_answer_send(r, 10, out);
}

void instance(Ctx *c, uint8_t result, Req *r, bool create) {
    const int event = create ? 11 : 93;
    uint8_t *out = zavel_lwm2m_state_machine_answer_buffer(c, event);
    uint8_t res = result;
    uint16_t agent = 0;
    if (r->length != 2 || !r->data) {
        ZAVEL_LOG(2, "Payload size mismatch: expected %d - got %d", 2, int(r->length));
        res = 4;
    } else if (memcpy(&agent, r->data, 2), agent != c->agent_id) {
        ZAVEL_LOG(2, "Agent mismatch: expected %u - got %u", unsigned(c->agent_id), unsigned(agent));
        res = 4;
    } else {
        zavel_lwm2m_init_set_task_agent_id(nullptr, agent);
        int rc = create ? zavel_lwm2m_obj_if_create_instance(c->client, r->object, r->instance)
                        : zavel_lwm2m_obj_if_delete_instance(c->client, r->object, r->instance);
        if (rc != 0) {
            ZAVEL_LOG(2, create ? "New Instance failed" : "Delete Instance failed");
            res = 4;
        }
    }
    free_data(r);
    if (out) out[0] = res;
    zavel_lwm2m_answer_send(r, event, out);
}

void get_type(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_get_type_res>(c, 15);
    zavel_lwm2m_obj_path path = path_of(c->agent_id, r, LWM2M_LEVEL_ABSENT);
    int type = zavel_lwm2m_obj_if_get_resource_type(&path);
    out->uri = uri_fields(type ? result : 1, r);
    out->type = uint16_t(type);
    if (r->data && r->length >= 2) memcpy(r->data, &out->type, 2);
    zavel_lwm2m_answer_send(r, 15, out);
}

void exist(Ctx *c, uint8_t result, Req *r) {
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_exist_res>(c, 24);
    uint8_t res = result;
    int present = 0;
    if (r->kind > 4 || (r->kind != 0 && r->object < 7)) {
        ZAVEL_LOG(2, "Invalid uri");
        res = 5;
    } else if (r->kind == 0) {
        present = 1;
    } else {
        const int32_t levels[4] = {r->object, r->instance, r->resource, r->resource_instance};
        int32_t path[4] = {-1, -1, -1, -1};
        for (int n = 0; n < r->kind; n++) path[n] = levels[n];
        int rc = StaticClient_IsPathPresent(c->client, path, &present);
        if (rc != 0) {
            res = rc == 11 ? 6 : 5;
            present = 0;
        }
    }
    out->uri = {res, 0, r->kind, 0, r->object, r->instance, r->resource, r->resource_instance};
    out->agent = r->agent;
    out->present = uint8_t(present);
    zavel_lwm2m_answer_send(r, 24, out);
}

}  // namespace

void zavel_lwm2m_answer_send(const void *request, int event, const void *out) {
    if (!out) {
        ZAVEL_LOG(2, "Request ID %d failed. HEAP ERR", event);
        return;
    }
    zavel_lwm2m_agent_notify_event(zavel_lwm2m_dispatch_requester(request), event, out,
                                   zavel_lwm2m_app_event_size(event));
}

bool zavel_lwm2m_dispatch_data_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result,
                                       void *request) {
    auto *r = static_cast<Req *>(request);
    switch (id) {
        case LWM2M_PRIM_NFYACK_STATUS:
            nfyack_status(c, result, request);
            return true;
        case 7:
            nfyack_uri(c, result, request);
            return true;
        case 8:
            nfyack_list(c, result, request);
            return true;
        case 15:
            list_num(c, result, request);
            return true;
        case 16:
            list(c, result, request);
            return true;
        case 25:
            read(c, result, r);
            return true;
        case 26:
            write(c, result, r);
            return true;
        case 27:
            exec(c, result, r);
            return true;
        case 29:
            set(c, result, r);
            return true;
        case 30:
            get(c, result, r);
            return true;
        case 31:
            monitor(c, result, r);
            return true;
        case 32:
            instance(c, result, r, true);
            return true;
        case 33:
            get_type(c, result, r);
            return true;
        case 34:
            exist(c, result, r);
            return true;
        case 41:
            instance(c, result, r, false);
            return true;
        default:
            return zavel_lwm2m_dispatch_list_request(c, id, result, request);
    }
}
