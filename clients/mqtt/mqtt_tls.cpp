// TLS transport of the MQTT kit. The SSL API is not part of this build yet:
// until it is, there is no transport and a TLS connect fails with -6.
#include "clients/mqtt/ovra_mqtt.h"

const MqttTls *mqtt_tls_transport(void) {
    return nullptr;
}
