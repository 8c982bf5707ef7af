// Request family 3: handles an application opens are held in its client's
// slot; their events are copied and queued to the client's support task and
// posted to the application as indications.
#include "net/gnss/gnss_rm.h"

#include <string.h>

#include "net/gnss/gnss_internal.h"
#include "runtime/rm/rm_internal.h"

namespace {

// What a handle of an application carries as its user context.
struct _app_ctx {
    ovra_rm_client *client;
    void *callback;
    void *user_context;
    uintptr_t app_id;
};

struct _queued_event {
    ovra_rm_client *client;
    ovra_gnss_rm_msg msg;
};

void _post(void *, uint32_t, uint16_t, void *data, void *) {
    auto *q = static_cast<_queued_event *>(data);
    if (!q) return;
    q->msg.data = q->msg.data_size ? reinterpret_cast<uint8_t *>(q + 1) : nullptr;
    ovra_rm_post_msg(OVRA_RM_FAM_GNSS, 0, &q->msg, sizeof q->msg, 0, 0, q->client);
    ovra_os_free(q);
}

// On the platform's callback threads: the record is the handle's and changes
// with the next report, so it travels as a copy (NMEA with its terminator).
void _forward(void *handle, uint32_t event, uint16_t size, void *data, void *user_context) {
    auto *ctx = static_cast<_app_ctx *>(user_context);
    if (!ctx) return;
    uint32_t copy = data ? uint32_t(size) + (event == OVRA_GNSS_EV_NMEA ? 1u : 0u) : 0u;
    auto *q = static_cast<_queued_event *>(ovra_os_calloc(sizeof(_queued_event) + copy));
    if (!q) return;
    q->client = ctx->client;
    q->msg.event = event;
    q->msg.app_id = ctx->app_id;
    q->msg.callback = ctx->callback;
    q->msg.user_context = ctx->user_context;
    q->msg.data_size = uint16_t(copy);
    if (copy) memcpy(q + 1, data, copy);
    ovra_rm_queued_request r{handle, event, size, q, ctx->client, _post};
    ovra_rm_queue_request(&r);
}

OVRA_GNSS_HANDLE _handle_of(const ovra_rm_request *r) {
    return static_cast<OVRA_GNSS_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_GNSS, rm_arg<uintptr_t>(r, 0)));
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    void *cb = rm_arg<void *>(r, 0);
    if (!cb || !ovra_rm_client_valid(r->client)) return OVRA_RM_INVALID;
    auto *ctx = static_cast<_app_ctx *>(ovra_os_calloc(sizeof(_app_ctx)));
    if (!ctx) {
        resp->result = 0;
        return OVRA_RM_OK;
    }
    *ctx = _app_ctx{r->client, cb, rm_arg<void *>(r, 1), 0};
    OVRA_GNSS_HANDLE h = nullptr;
    resp->result = ovra_gnss_init(&h, _forward, ctx);
    if (resp->result != 1) {
        ovra_os_free(ctx);
        return OVRA_RM_OK;
    }
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_GNSS, h, &id)) {
        ovra_gnss_deinit(h);
        ovra_os_free(ctx);
        resp->result = 0;
        return OVRA_RM_OK;
    }
    ctx->app_id = id;
    resp->out[0] = id;
    return OVRA_RM_OK;
}

}  // namespace

uint32_t ovra_gnss_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id == OVRA_GNSS_SUB_INIT) return _init(r, resp);
    if (r->sub_id >= OVRA_GNSS_SUB_COUNT) return OVRA_RM_UNKNOWN;
    OVRA_GNSS_HANDLE h = _handle_of(r);
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_GNSS_SUB_DEINIT: {
            void *ctx = h->user_context;
            resp->result = ovra_gnss_deinit(h);
            if (resp->result == 1) {
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_GNSS, h);
                ovra_os_free(ctx);
            }
            break;
        }
        case OVRA_GNSS_SUB_ENABLE:
            resp->result = ovra_gnss_enable(h, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_GNSS_SUB_DISABLE:
            resp->result = ovra_gnss_disable(h, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_GNSS_SUB_START:
            resp->result = ovra_gnss_start(h);
            break;
        case OVRA_GNSS_SUB_STOP:
            resp->result = ovra_gnss_stop(h);
            break;
        case OVRA_GNSS_SUB_GTP:
            resp->result = ovra_gnss_GTP(h);
            break;
        case OVRA_GNSS_SUB_SET_CONF:
            resp->result = ovra_gnss_set_conf(h, rm_arg<uint8_t>(r, 1), rm_arg<const void *>(r, 2));
            break;
        case OVRA_GNSS_SUB_CONF:
            resp->result = ovra_gnss_conf(h, rm_arg<uint8_t>(r, 1), rm_arg<void *>(r, 2));
            break;
        case OVRA_GNSS_SUB_SET_GTP_STATUS:
            resp->result = ovra_gnss_SetGTPstatus(h, rm_arg<uint8_t>(r, 1));
            break;
        case OVRA_GNSS_SUB_GET_GTP_STATUS:
            resp->result = ovra_gnss_GetGTPstatus(h, rm_arg<uint8_t *>(r, 1));
            break;
        case OVRA_GNSS_SUB_SET_SETTING:
            resp->result = ovra_gnss_set_setting(h, rm_arg<uint32_t>(r, 1));
            break;
        case OVRA_GNSS_SUB_GET_SETTING:
            resp->result = ovra_gnss_get_setting(h, rm_arg<uint32_t *>(r, 1));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_gnss_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto *h = static_cast<OVRA_GNSS_HANDLE>(handle);
    void *ctx = gnss_handle_live(h) ? h->user_context : nullptr;
    if (ovra_gnss_deinit(h) != 1) return OVRA_RM_FAILED;
    ovra_os_free(ctx);
    return 0;
}
