// Request family 33: the MQTT-SN client API for customer applications.
//
// An application's handle carries the relay callback: its events are copied,
// queued to the client's support task and posted there as
// OVRA_MQTTSN_RM_MSG indications (msg_id = event). Option 13 of conf takes
// the application's family-4 id, turned here into the firmware's PDP handle.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "clients/mqtt/mqtt_event_copy.h"
#include "clients/mqtt/ovra_mqttsn.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

void _post(const rm_relay_event &e);

rm_relay _apps{OVRA_RM_FAM_MQTTSN, _post};

void _forget(OVRA_MQTTSN_HANDLE h) {
    _apps.forget(h);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_MQTTSN_HANDLE h = nullptr;
    resp->result = ovra_mqttsn_init(&h, ovra_mqttsn_app_relay_cb, r->client);
    if (resp->result != 0) return OVRA_RM_OK;
    _apps.remember(h, rm_app{r->client, rm_arg<void *>(r, 0), rm_arg<void *>(r, 1)});
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_MQTTSN, h, &id)) {
        OVRA_TRACE(TC_NET, TL_ERROR, "%s: handle not recorded for the client", __func__);
        _forget(h);
        ovra_mqttsn_deinit(h);
        resp->result = -1;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}

int32_t _conf(ovra_rm_request *r, OVRA_MQTTSN_HANDLE h) {
    auto option = rm_arg<uint8_t>(r, 1);
    if (option == OVRA_MQTTSN_OPT_PDP_HANDLE) {
        // The application holds a family-4 id, not the firmware's handle; an
        // id its client does not hold is refused by the NULL check.
        void *pdp = rm_handle(r, OVRA_RM_FAM_PDP, 2);
        return ovra_mqttsn_conf(h, 1, option, pdp);
    }
    // Every other option takes one pointer.
    return ovra_mqttsn_conf(h, 1, option, rm_arg<void *>(r, 2));
}

}  // namespace

namespace {

// On the application's support task.
void _post(const rm_relay_event &e) {
    auto *client = e.app.client;
    if (!ovra_rm_send_to_client(client, OVRA_RM_FAM_MQTTSN, 1, e.handle, 0)) return;
    OVRA_MQTTSN_RM_MSG m{};
    m.client = client;
    m.event = e.event;
    m.size = e.size;
    m.data = e.data;
    m.user_data = e.app.user_context;
    ovra_rm_post_msg(OVRA_RM_FAM_MQTTSN, e.event, &m, sizeof m, 0, 0, client);
}

}  // namespace

void ovra_mqttsn_app_deliver(void *handle, uint32_t event, uint16_t size, void *data, void *client) {
    rm_relay::step(handle, event, size, data, client);
}

void ovra_mqttsn_app_relay_cb(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _apps.queue_owned(handle, event, size,
                      mqtt_event_copy<OVRA_MQTTSN_MSG_EVENT>(event, OVRA_MQTTSN_EV_MESSAGE, size, data));
}

uint32_t ovra_mqttsn_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_MQTTSN_SUB_COUNT) return OVRA_RM_UNKNOWN;
    if (r->sub_id == OVRA_MQTTSN_SUB_INIT) return _init(r, resp);
    auto h = static_cast<OVRA_MQTTSN_HANDLE>(rm_handle(r, OVRA_RM_FAM_MQTTSN));
    if (!h) return OVRA_RM_INVALID;
    auto u = [r](unsigned i) { return rm_arg<uintptr_t>(r, i); };
    auto code = [r](unsigned i) { return rm_arg<uint8_t *>(r, i); };
    switch (r->sub_id) {
        case OVRA_MQTTSN_SUB_DEINIT:
        case OVRA_MQTTSN_SUB_RELEASE: {
            int32_t rc = r->sub_id == OVRA_MQTTSN_SUB_DEINIT ? ovra_mqttsn_deinit(h)
                                                             : static_cast<int32_t>(ovra_mqttsn_release(h));
            resp->result = rc;
            if (rc == 0) {
                _forget(h);
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_MQTTSN, h);
            }
            break;
        }
        case OVRA_MQTTSN_SUB_CONF:
            resp->result = _conf(r, h);
            break;
        case OVRA_MQTTSN_SUB_SOCKET:
            resp->result = ovra_mqttsn_socket(h, rm_arg<const char *>(r, 1), static_cast<uint16_t>(u(2)));
            break;
        case OVRA_MQTTSN_SUB_CONNECT:
            resp->result = ovra_mqttsn_connect(h, code(1));
            break;
        case OVRA_MQTTSN_SUB_DISCONNECT:
            resp->result = ovra_mqttsn_disconnect(h);
            break;
        case OVRA_MQTTSN_SUB_REGISTER:
            resp->result =
                ovra_mqttsn_register(h, rm_arg<const char *>(r, 1), rm_arg<uint16_t *>(r, 2), code(3));
            break;
        case OVRA_MQTTSN_SUB_PUBLISH: {
            auto *p = rm_arg<const OVRA_MQTTSN_PUBLISH *>(r, 1);
            resp->result = p ? ovra_mqttsn_publish(h, *p, code(2)) : -1;
            break;
        }
        case OVRA_MQTTSN_SUB_SUBSCRIBE:
            resp->result = ovra_mqttsn_subscribe(h, static_cast<int32_t>(u(1)), static_cast<int32_t>(u(2)),
                                                 rm_arg<const char *>(r, 3), static_cast<uint16_t>(u(4)),
                                                 rm_arg<uint16_t *>(r, 5), code(6));
            break;
        case OVRA_MQTTSN_SUB_UNSUBSCRIBE:
            resp->result = ovra_mqttsn_unsubscribe(h, static_cast<uint16_t>(u(1)), rm_arg<const char *>(r, 2),
                                                   static_cast<uint16_t>(u(3)));
            break;
        case OVRA_MQTTSN_SUB_PING:
            resp->result = ovra_mqttsn_ping(h);
            break;
        case OVRA_MQTTSN_SUB_SLEEP:
            resp->result = ovra_mqttsn_sleep(h, static_cast<uint16_t>(u(1)));
            break;
        case OVRA_MQTTSN_SUB_AWAKE:
            resp->result = ovra_mqttsn_awake(h);
            break;
        case OVRA_MQTTSN_SUB_WILL_TOPIC_UPDATE:
            resp->result = ovra_mqttsn_will_topic_update(h, rm_arg<const OVRA_MQTTSN_WILL *>(r, 1), code(2));
            break;
        case OVRA_MQTTSN_SUB_WILL_MSG_UPDATE:
            resp->result = ovra_mqttsn_will_msg_update(h, rm_arg<const char *>(r, 1),
                                                       static_cast<uint16_t>(u(2)), code(3));
            break;
        case OVRA_MQTTSN_SUB_GET_STATUS:
            resp->result = ovra_mqttsn_getClientStatus(h, rm_arg<int32_t *>(r, 1));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_mqttsn_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_MQTTSN_HANDLE>(handle);
    if (!_apps.find(h, nullptr)) return OVRA_RM_FAILED;
    // The application is gone: a handle still talking to its gateway is
    // ended first, since deinit refuses a connected handle.
    int32_t status = 0;
    if (ovra_mqttsn_getClientStatus(h, &status) == 0 && status != OVRA_MQTTSN_STATUS_IDLE)
        ovra_mqttsn_disconnect(h);
    if (ovra_mqttsn_release(h) != 0) return OVRA_RM_FAILED;
    _forget(h);
    return OVRA_RM_OK;
}
