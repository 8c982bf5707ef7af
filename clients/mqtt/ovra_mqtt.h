#pragma once

// MQTT client API internals shared inside clients/: the family-30
// dispatcher and release of the request manager, and the TLS transport seam.
//
// Owns nothing beyond ovra_mqtt.cpp's handles. Callers: the request-manager
// family table (row 30), the MQTT tests.

#include "ovra/ovra_mqtt.h"
#include "ovra/ovra_rm.h"
#include "platform/mqtt/mqtt_client.h"

uint32_t ovra_mqtt_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_mqtt_rm_release(void *handle, void *argument);
// The callback of every handle created for an application: queues the event
// for the application's support task.
void ovra_mqtt_app_relay_cb(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);

// The secure transport the kit uses when the TLS option is set: the SSL API
// on the connected socket with the handles the option gave. A handshake that
// fails is the kit's TLS connect error (-6).
const MqttTls *mqtt_tls_transport(void);

// The TLS library's calls the transport makes on an open session; a test
// wraps them to see how tasks enter the library. NULL puts the library's
// own back; the previous table is returned.
struct MqttTlsCalls {
    int (*read)(void *conn, void *buf, int32_t length);
    int (*write)(void *conn, const void *buf, int32_t length);
    int (*pending)(int32_t socket, void *conn);
    int (*peer_closed)(void *conn);
};
const MqttTlsCalls *mqtt_tls_calls_set(const MqttTlsCalls *calls);
