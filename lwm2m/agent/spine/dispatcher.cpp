// The request dispatcher: each request's own work and its one answer event.
// The enable, disable, ack and status requests are served here; the other
// groups go to their modules (dispatch_parts.h), and a request that no module
// takes answers "not allowed" (4).

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/dispatch_parts.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;

constexpr char kEnabledFile[] = "lwm2m_enabled";

void *requester(const void *request) {
    return zavel_lwm2m_dispatch_requester(request);
}

void enabled_file(Ctx *c, bool write) {
    char path[64];
    if (zavel_lwm2m_spine_agent_file(int(c->agent_id), kEnabledFile, path, sizeof path) != 0) return;
    if (!write) {
        struct efs_stat st {};
        if (efs_stat(path, &st) == 0 && efs_unlink(path) != 0)
            ZAVEL_LOG(2, "Failed removing %s", kEnabledFile);
        return;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "%d,%d,%d,%d", c->cid, int(c->ack_mode), c->timeout_a, c->timeout_b);
    char dir[40];
    snprintf(dir, sizeof dir, "%s/", zavel_lwm2m_spine_working_dir(int(c->agent_id)));
    zavel_lwm2m_utils_files_make_dirs(dir);
    if (efs_replace(path, text, size_t(n), 0644) != 0) ZAVEL_LOG(2, "Failed writing %s", kEnabledFile);
}

void enable_answer(Ctx *c, uint8_t result, void *target) {
    auto *out = reinterpret_cast<zavel_lwm2m_enable_res *>(
        zavel_lwm2m_state_machine_answer_buffer(c, OVRA_LWM2M_ENABLE_RES));
    out->result = result;
    out->state = c->state;
    out->ack_mode = uint8_t(c->ack_mode);
    out->cid = c->cid;
    out->timeout_a = c->timeout_a;
    out->timeout_b = c->timeout_b;
    zavel_lwm2m_state_machine_get_state_text(c->state, out->state_text, sizeof out->state_text);
    zavel_lwm2m_agent_notify_event(target, OVRA_LWM2M_ENABLE_RES, out, sizeof *out);
}

void state_answer(Ctx *c, int event, uint8_t result, void *target) {
    auto *out = reinterpret_cast<zavel_lwm2m_state_res *>(zavel_lwm2m_state_machine_answer_buffer(c, event));
    out->result = result;
    out->state = c->state;
    zavel_lwm2m_agent_notify_event(target, event, out, sizeof *out);
}

void get_stat_answer(Ctx *c, uint8_t result, const void *request) {
    auto *out = reinterpret_cast<zavel_lwm2m_get_stat_res *>(
        zavel_lwm2m_state_machine_answer_buffer(c, OVRA_LWM2M_GET_STAT_RES));
    const auto *r = static_cast<const zavel_lwm2m_get_stat_req *>(request);
    uint8_t servers = 0;
    zavel_lwm2m_state_machine_get_server_count(c, &servers);
    if (r->server == 0 && servers < 2) {
        out->result = result;
        out->state = c->state;
        out->reg_status = c->reg_status;
    }
    zavel_lwm2m_agent_notify_event(requester(request), OVRA_LWM2M_GET_STAT_RES, out, sizeof *out);
}

// The data that the API copied for these requests is the agent's to free.
bool owns_data(uint32_t id) {
    switch (id) {
        case 26:  // WRITE_REQ
        case 28:  // STS REQ
        case 29:  // SET_REQ
        case 31:  // MON_REQ
        case 32:  // NEW_INST_REQ
        case 41:  // DEL_INST
            return true;
        default:
            return false;
    }
}

// A request not served by this agent yet: "not allowed" with no other field.
void refuse(Ctx *c, uint32_t id, void *request) {
    int event = zavel_lwm2m_app_event_of_request(id);
    uint8_t *out = zavel_lwm2m_state_machine_answer_buffer(c, event);
    out[0] = 4;
    zavel_lwm2m_agent_notify_event(requester(request), event, out, zavel_lwm2m_app_event_size(event));
    if (id >= 25 && owns_data(id)) {
        auto *r = static_cast<zavel_lwm2m_data_req *>(request);
        ovra_os_free(r->data);
        r->data = nullptr;
    }
}

}  // namespace

void *zavel_lwm2m_dispatch_requester(const void *request) {
    void *handle;
    memcpy(&handle, request, sizeof handle);
    return handle;
}

void zavel_lwm2m_state_machine_dispatch_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result,
                                                void *request) {
    if (!request || !c) {
        ZAVEL_LOG(2, "Manage response failed: ReqPtr %p - ctx %p", request, static_cast<void *>(c));
        return;
    }
    if (!zavel_lwm2m_primitive_is_request(id)) return;
    switch (id) {
        case LWM2M_PRIM_ENABLE_REQ:
            if (result == 0) enabled_file(c, true);
            return enable_answer(c, result, nullptr);
        case LWM2M_PRIM_ENABLE_READ_REQ:
            return enable_answer(c, result, requester(request));
        case LWM2M_PRIM_DISABLE_REQ:
            if (result == 0) enabled_file(c, false);
            return state_answer(c, OVRA_LWM2M_DISABLE_RES, result, nullptr);
        case LWM2M_PRIM_ACK_REQ:
            return state_answer(c, OVRA_LWM2M_ACK_RES, result, requester(request));
        case LWM2M_PRIM_GET_STAT_REQ:
            return get_stat_answer(c, result, request);
        default:
            if (zavel_lwm2m_dispatch_client_request(c, id, result, request)) return;
            if (zavel_lwm2m_dispatch_data_request(c, id, result, request)) return;
            if (zavel_lwm2m_dispatch_fota_request(c, id, result, request)) return;
            return refuse(c, id, request);
    }
}
