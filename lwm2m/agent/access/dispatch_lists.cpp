// The dispatcher's requests on the observation lists (GET_NFYLIST_NUM,
// NFYLIST) and on object texts (OBJSET, OBJGET).

#include <string.h>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/agent/access/dispatch_parts_data.h"
#include "lwm2m/agent/access/object_text.h"
#include "lwm2m/agent/access/uri_rules.h"
#include "lwm2m/agent/spine/dispatch_parts.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;

Lwm2mCoreContext *core_of(const Ctx *c) {
    return c && c->client && c->client->client ? c->client->client->core : nullptr;
}

bool valid_server(int short_server_id) {
    return short_server_id >= 1 && short_server_id <= 65534;
}

// Calls take(entry) for every NFYLIST entry of a server (0: all servers),
// observations first, then the registered servers without one.
template <typename F>
void walk_entries(Lwm2mCoreContext *core, uint16_t server, F take) {
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (!valid_server(ob->short_server_id) || (server && ob->short_server_id != server)) continue;
        take(zavel_lwm2m_nfylist_entry{uint16_t(ob->short_server_id), uint16_t(ob->o), uint16_t(ob->i),
                                       uint16_t(ob->r)},
             true);
    }
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        int id = s->short_server_id;
        if (!valid_server(id) || (server && id != server) || !Lwm2mServer_IsRegistered(core, id) ||
            Lwm2mObservers_Count(core, id) > 0)
            continue;
        take(zavel_lwm2m_nfylist_entry{uint16_t(id), 0xFFFF, 0xFFFF, 0xFFFF}, false);
    }
}

void nfylist_num(Ctx *c, uint8_t result, void *request) {
    auto *r = static_cast<zavel_lwm2m_copy_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_nfylist_num_res>(c, 94);
    Lwm2mCoreContext *core = core_of(c);
    out->result = result;
    if (!core || !r->copy) {
        out->result = 1;
    } else {
        uint16_t server = static_cast<const OVRA_LWM2M_NFYCOUNT_T *>(r->copy)->server_id;
        walk_entries(core, server, [&](const zavel_lwm2m_nfylist_entry &, bool observation) {
            ++(observation ? out->observations : out->idle_servers);
        });
        out->entries = uint16_t(out->observations + out->idle_servers);
    }
    zavel_lwm2m_answer_send(request, 94, out);
}

void nfylist(Ctx *c, void *request) {
    auto *r = static_cast<zavel_lwm2m_copy_list_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_nfylist_res>(c, 95);
    Lwm2mCoreContext *core = core_of(c);
    auto *copy = static_cast<const zavel_lwm2m_server_list_copy *>(r->copy);
    const uint16_t server = copy && copy->server_id ? *copy->server_id : 0;
    out->result = 1;
    if (!core || !r->list || r->size == 0) {
        ZAVEL_LOG(2, "NULL observer list");
        out->status = 1;
        return zavel_lwm2m_answer_send(request, 95, out);
    }
    auto *list = static_cast<zavel_lwm2m_nfylist_entry *>(r->list);
    uint16_t written = 0, total = 0;
    walk_entries(core, server, [&](const zavel_lwm2m_nfylist_entry &e, bool) {
        if (written < r->size) list[written++] = e;
        total++;
    });
    if (written == 0) {
        if (server)
            ZAVEL_LOG(2, "No observers found for Short server ID %d", server);
        else
            ZAVEL_LOG(2, "No observers found");
        out->status = server ? 2 : 1;
    } else if (!server && (written != r->size || total != r->size)) {
        ZAVEL_LOG(2, "Size mismatch: expected %d observers - got %d", int(r->size), int(total));
        out->status = 4;
    } else {
        out->result = 0;
        out->list = r->list;
        out->size = written;
    }
    zavel_lwm2m_answer_send(request, 95, out);
}

void objset(Ctx *c, void *request) {
    auto *r = static_cast<zavel_lwm2m_copy_req *>(request);
    uint8_t *out = zavel_lwm2m_state_machine_answer_buffer(c, 90);
    auto *set = static_cast<const OVRA_LWM2M_OBJSET_T *>(r->copy);
    int rc = set ? zavel_lwm2m_object_text_set(c->client, set->object, set->instance, set->value, set->length)
                 : -1;
    if (rc != 0) zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_GENERIC, 3, "Response code: %d", rc);
    if (out) out[0] = rc == 0 ? 0 : 1;
    zavel_lwm2m_answer_send(request, 90, out);
}

void objget(Ctx *c, void *request) {
    auto *r = static_cast<zavel_lwm2m_copy_list_req *>(request);
    auto *out = zavel_lwm2m_answer<zavel_lwm2m_objget_res>(c, 91);
    auto *sel = static_cast<const OVRA_LWM2M_OBJGET_T *>(r->copy);
    int rc = -1;
    uint32_t length = 0;
    if (sel && r->list && r->size) {
        const OVRA_LWM2M_URI &u = sel->uri;
        Lwm2mPath p{u.object, u.kind >= 2 ? u.instance : uint16_t(LWM2M_LEVEL_ABSENT),
                    u.kind >= 3 ? u.resource : uint16_t(LWM2M_LEVEL_ABSENT), LWM2M_LEVEL_ABSENT};
        rc = zavel_lwm2m_object_text_get(c->client, &p, static_cast<char *>(r->list), r->size, &length);
    }
    if (rc != 0) zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_GENERIC, 3, "Response code: %d", rc);
    if (out) {
        out->result = rc == 0 ? 0 : 1;
        out->value = rc == 0 ? r->list : nullptr;
        out->length = rc == 0 ? length + 1 : 0;
    }
    zavel_lwm2m_answer_send(request, 91, out);
}

}  // namespace

bool zavel_lwm2m_dispatch_list_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result,
                                       void *request) {
    switch (id) {
        case 39:
            objset(c, request);
            return true;
        case 40:
            objget(c, request);
            return true;
        case 42:
            nfylist_num(c, result, request);
            return true;
        case 43:
            nfylist(c, request);
            return true;
        default:
            return false;
    }
}
