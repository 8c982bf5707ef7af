#pragma once

// A management server as the client's tests set one up: Security instance 1
// with the server's URI and short server id, Server instance 0 with the same
// id, due for registration. Shared by the core client tests and the e2e ones.

#include <gtest/gtest.h>

#include <string>

#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"

inline void lwm2m_test_add_server(Lwm2mCoreContext *core, int ssid, const std::string &uri, int lifetime,
                                  Lwm2mServerRecord **record) {
    ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityServerUri, uri.data(), int(uri.size()), false),
              int(uri.size()));
    int32_t id = ssid;
    ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false), 4);
    Lwm2mServerRecord *s = Lwm2mServer_CreateInstance(core, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Lwm2mServer_Write(core, 0, ServerShortServerId, &id, 4), 4);
    s->lifetime = lifetime;
    s->state = Reg_ToDo;
    *record = s;
}
