// The FOTA requests: the agent's FOTA configuration (store and read), the
// host's acknowledgement and the FOTA status, each with its one answer.

#include <string.h>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/dispatch_parts.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;

// Request ids and their answer events.
constexpr uint32_t kCfgReq = 9, kCfgReadReq = 10, kAckReq = 11, kStatusReq = 12;
constexpr int kCfgRes = 17, kCfgReadRes = 19, kAckRes = 20, kStatusRes = 21;

// The requests as the LwM2M API posts them (the requester's handle first).
struct cfg_req {
    void *handle;
    int32_t mode;
    int32_t timeout_action;
};
struct cfg_read_req {
    void *handle;
    void *list;
    uint16_t count;
};
struct ack_req {
    void *handle;
    int32_t value;
};
struct status_req {
    void *handle;
    void *status;
};

// The answers (pointers at full width).
struct cfg_res {
    uint8_t result;
    uint8_t zero[3];
    uint32_t mode;
    uint32_t timeout_action;
};
static_assert(sizeof(cfg_res) == 12);
struct list_res {
    uint8_t failed;
    void *list;
    uint16_t count;
};
static_assert(sizeof(list_res) == 24);
struct status_res {
    uint8_t result;
    void *status;
};
static_assert(sizeof(status_res) == 16);

template <class Res>
Res *answer(Ctx *c, int event) {
    return reinterpret_cast<Res *>(zavel_lwm2m_state_machine_answer_buffer(c, event));
}

void cfg(Ctx *c, const cfg_req *r) {
    auto *out = answer<cfg_res>(c, kCfgRes);
    out->result = 1;
    if (r->mode >= 0 && r->mode < 5 && r->timeout_action >= 0 && r->timeout_action < 2) {
        zavel_lwm2m_fota_cfg_request store{uint32_t(c->agent_id), uint32_t(r->mode),
                                           uint32_t(r->timeout_action)};
        int res = zavel_lwm2m_utils_fota_cfg_store(&store);
        if (res != 0) ZAVEL_LOG(2, "FOTA CFG store failed. RES %d", res);
        out->result = res == 0 ? 0 : 1;
    } else {
        ZAVEL_LOG(2, "Invalid fota mode");
    }
    out->mode = uint32_t(r->mode);
    out->timeout_action = uint32_t(r->timeout_action);
    zavel_lwm2m_agent_notify_event(r->handle, kCfgRes, out, sizeof *out);
}

// Every running agent's stored configuration into the caller's list, in
// agent order; the count is what was filled.
void cfg_read(Ctx *c, const cfg_read_req *r) {
    auto *out = answer<list_res>(c, kCfgReadRes);
    out->list = r->list;
    if (r->list == nullptr || r->count == 0) {
        ZAVEL_LOG(2, "Bad arguments");
        out->failed = 1;
    } else if (zavel_lwm2m_init_count_running_agents() == 0) {
        ZAVEL_LOG(2, "Invalid data");
        out->failed = 1;
    } else {
        auto *entries = static_cast<OVRA_LWM2M_FOTA_CFG_ENTRY_T *>(r->list);
        uint16_t filled = 0;
        for (int agent = 0; agent < 5 && filled < r->count; agent++) {
            if (zavel_lwm2m_init_is_agent_running(agent) != 0) continue;  // 0: running
            OVRA_LWM2M_FOTA_CFG_ENTRY_T &e = entries[filled];
            e.agent = uint16_t(agent);
            if (zavel_lwm2m_utils_fota_cfg_read(agent, &e.mode, &e.timeout_action) == 0) {
                filled++;
            } else {
                ZAVEL_LOG(2, "Failed retrieving fota cfg data");
                out->failed = 1;
            }
        }
        out->count = filled;
    }
    zavel_lwm2m_agent_notify_event(r->handle, kCfgReadRes, out, sizeof *out);
}

void ack(Ctx *c, const ack_req *r) {
    uint8_t *out = zavel_lwm2m_state_machine_answer_buffer(c, kAckRes);
    out[0] = r->value == 1 && zavel_lwm2m_utils_fota_ack() == 0 ? 0 : 1;
    zavel_lwm2m_agent_notify_event(r->handle, kAckRes, out, 1);
}

void status(Ctx *c, const status_req *r) {
    auto *out = answer<status_res>(c, kStatusRes);
    out->status = r->status;
    out->result = 1;
    if (auto *s = static_cast<OVRA_LWM2M_FOTA_STATUS_T *>(r->status)) {
        *s = OVRA_LWM2M_FOTA_STATUS_T{};
        if (zavel_lwm2m_utils_fota_get_expiry(&s->internal_status, &s->seconds_left) == 0 &&
            zavel_lwm2m_utils_fota_read_external_status(&s->external_status) == 0)
            out->result = 0;
        else
            ZAVEL_LOG(2, "Failed retrieving fota state");
    }
    zavel_lwm2m_agent_notify_event(r->handle, kStatusRes, out, sizeof *out);
}

}  // namespace

bool zavel_lwm2m_dispatch_fota_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t, void *request) {
    switch (id) {
        case kCfgReq:
            cfg(c, static_cast<const cfg_req *>(request));
            return true;
        case kCfgReadReq:
            cfg_read(c, static_cast<const cfg_read_req *>(request));
            return true;
        case kAckReq:
            ack(c, static_cast<const ack_req *>(request));
            return true;
        case kStatusReq:
            status(c, static_cast<const status_req *>(request));
            return true;
        default:
            return false;
    }
}
