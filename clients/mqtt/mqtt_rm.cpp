// Request family 30: the MQTT client API for customer applications.
//
//  sub  operation                       parameters after the handle id (params[0])
//   0   ovra_mqtt_init                  (callback, user data) -> out[0] id
//   1   ovra_mqtt_deinit                ()
//   2   ovra_mqtt_conf                  (option, up to five option arguments)
//   3   ovra_mqtt_connect               (host, port)
//   4   ovra_mqtt_disconnect            ()
//   5   ovra_mqtt_publish               (qos, retain, packet id, topic, payload, length)
//   6   ovra_mqtt_subscribe             (packet id, count, topics)
//   7   ovra_mqtt_unsubscribe           (packet id, count, topics)
//   8   ovra_mqtt_ping                  ()
//   9   ovra_mqtt_getClientStatus       (uint8_t *)
//  10   ovra_mqtt_set_connected_flag    (value)
//  11   ovra_mqtt_release               ()
//  12   ovra_mqtt_set_generic_msg_cb    (callback, argument)
//  13   ovra_mqtt_get_new_msg_status    (uint8_t *)
//
// An application's handle carries the relay callback: its events are copied,
// queued to the client's support task and posted there as OVRA_MQTT_RM_MSG
// indications (msg_id = event). A generic message callback of an
// application is not called inside the firmware: its messages come as
// event 1 like any other.
#include <cstring>

#include "clients/mqtt/mqtt_event_copy.h"
#include "clients/mqtt/ovra_mqtt.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "runtime/rm/rm_family.h"

namespace {

void _post(const rm_relay_event &e);

rm_relay _apps{OVRA_RM_FAM_MQTT, _post};

void _forget(OVRA_MQTT_HANDLE h) {
    _apps.forget(h);
}

// On the application's support task.
void _post(const rm_relay_event &e) {
    auto *client = e.app.client;
    if (!ovra_rm_send_to_client(client, OVRA_RM_FAM_MQTT, 1, e.handle, 0)) return;
    OVRA_MQTT_RM_MSG m{};
    m.client = client;
    m.event = static_cast<uint8_t>(e.event);
    m.size = e.size;
    m.data = e.data;
    m.user_data = e.app.user_context;
    ovra_rm_post_msg(OVRA_RM_FAM_MQTT, e.event, &m, sizeof m, 0, 0, client);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    OVRA_MQTT_HANDLE h = nullptr;
    resp->result = ovra_mqtt_init(&h, ovra_mqtt_app_relay_cb, r->client);
    if (resp->result != 0) return OVRA_RM_OK;
    _apps.remember(h, rm_app{r->client, rm_arg<void *>(r, 0), rm_arg<void *>(r, 1)});
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_MQTT, h, &id)) {
        OVRA_TRACE(TC_NET, TL_ERROR, "%s: handle not recorded for the client", __func__);
        _forget(h);
        ovra_mqtt_deinit(h);
        resp->result = -1;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}

}  // namespace

void ovra_mqtt_app_relay_cb(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _apps.queue_owned(handle, event, size,
                      mqtt_event_copy<OVRA_MQTT_MSG_EVENT>(event, OVRA_MQTT_EV_MESSAGE, size, data));
}

uint32_t ovra_mqtt_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    if (r->sub_id >= OVRA_MQTT_SUB_COUNT) return OVRA_RM_UNKNOWN;
    if (r->sub_id == OVRA_MQTT_SUB_INIT) return _init(r, resp);
    auto h = static_cast<OVRA_MQTT_HANDLE>(rm_handle(r, OVRA_RM_FAM_MQTT));
    if (!h) return OVRA_RM_INVALID;
    auto u = [r](unsigned i) { return rm_arg<uintptr_t>(r, i); };
    auto p = [r](unsigned i) { return rm_arg<void *>(r, i); };
    switch (r->sub_id) {
        case OVRA_MQTT_SUB_DEINIT:
        case OVRA_MQTT_SUB_RELEASE: {
            int32_t rc = r->sub_id == OVRA_MQTT_SUB_DEINIT ? ovra_mqtt_deinit(h) : ovra_mqtt_release(h);
            resp->result = rc;
            if (rc == 0) {
                _forget(h);
                ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_MQTT, h);
            }
            break;
        }
        case OVRA_MQTT_SUB_CONF: {
            auto option = static_cast<uint8_t>(u(1));
            // Options 17..19 and 63 take the value itself, the others pointers:
            // both travel as full words.
            resp->result = ovra_mqtt_conf(h, 0, option, p(2), p(3), p(4), p(5), p(6));
            break;
        }
        case OVRA_MQTT_SUB_CONNECT:
            resp->result = ovra_mqtt_connect(h, rm_arg<const char *>(r, 1), static_cast<uint16_t>(u(2)));
            break;
        case OVRA_MQTT_SUB_DISCONNECT:
            resp->result = ovra_mqtt_disconnect(h);
            break;
        case OVRA_MQTT_SUB_PUBLISH:
            resp->result = ovra_mqtt_publish(h, static_cast<uint8_t>(u(1)), static_cast<uint8_t>(u(2)),
                                             static_cast<uint16_t>(u(3)), rm_arg<const char *>(r, 4),
                                             rm_arg<const uint8_t *>(r, 5), static_cast<uint32_t>(u(6)));
            break;
        case OVRA_MQTT_SUB_SUBSCRIBE:
        case OVRA_MQTT_SUB_UNSUBSCRIBE: {
            auto id = static_cast<uint16_t>(u(1));
            auto count = static_cast<int32_t>(u(2));
            auto topics = rm_arg<const OVRA_MQTT_TOPIC *>(r, 3);
            resp->result = r->sub_id == OVRA_MQTT_SUB_SUBSCRIBE ? ovra_mqtt_subscribe(h, id, count, topics)
                                                                : ovra_mqtt_unsubscribe(h, id, count, topics);
            break;
        }
        case OVRA_MQTT_SUB_PING:
            resp->result = ovra_mqtt_ping(h);
            break;
        case OVRA_MQTT_SUB_GET_STATUS:
            resp->result = ovra_mqtt_getClientStatus(h, rm_arg<uint8_t *>(r, 1));
            break;
        case OVRA_MQTT_SUB_SET_CONNECTED:
            resp->result = ovra_mqtt_set_connected_flag(h, static_cast<uint8_t>(u(1)));
            break;
        case OVRA_MQTT_SUB_SET_GENERIC_CB:
            // The application's code cannot run on the firmware's receive task.
            resp->result = 0;
            break;
        case OVRA_MQTT_SUB_GET_NEW_MSG:
            resp->result = ovra_mqtt_get_new_msg_status(h, rm_arg<uint8_t *>(r, 1));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t ovra_mqtt_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    auto h = static_cast<OVRA_MQTT_HANDLE>(handle);
    if (!_apps.find(h, nullptr) || ovra_mqtt_release(h) != 0) return OVRA_RM_FAILED;
    _forget(h);
    return OVRA_RM_OK;
}
