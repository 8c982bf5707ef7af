#pragma once

// A static client initialised as the agent's start makes it (no server
// traffic): what the object modules are defined on in these tests.

#include <gtest/gtest.h>

#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/objects/common/object_module.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace objects_test {

inline StaticClient *new_initialised_client() {
    client_test::install_client_services();
    StaticClient *client = StaticClient_New(0);
    if (client == nullptr) return nullptr;
    StaticClientServerBlock block{};
    if (StaticClient_SetEndPointName(client, "urn:imei:356938035643809") != 0 ||
        StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 6001, 0) != 0 ||
        StaticClient_SetBootstrapServerUri(client, "coap://127.0.0.2:5783") != 0 ||
        StaticClient_Init(client, &block) != 0) {
        StaticClient_Delete(client);
        return nullptr;
    }
    return client;
}

inline void delete_client(StaticClient *client) {
    zavel_lwm2m_objects_release_client(client);
    StaticClient_Delete(client);
    client_test::remove_client_services();
}

}  // namespace objects_test
