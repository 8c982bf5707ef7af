#pragma once

// A static client initialised as the agent's start makes it (no server
// traffic): what the object modules are defined on in these tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "bench/firmware_bench.h"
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

// The booted firmware and one initialised client with the given modules
// defined and their start-up instances made.
class ModuleTest : public ::testing::Test {
   protected:
    void boot(std::initializer_list<const Lwm2mObjectModule *> modules, int mode = 3) {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        client = new_initialised_client();
        ASSERT_NE(client, nullptr);
        for (const Lwm2mObjectModule *m : modules) {
            zavel_lwm2m_object_define(m, client);
            if (m->instance_pass)
                m->instance_pass(client, mode);
            else
                m->create_instance(client, 0);
        }
    }
    void TearDown() override {
        if (client) delete_client(client);
    }
    FirmwareBench fw;
    StaticClient *client = nullptr;
};

// A module's handler as the core calls it, on one client.
struct ModuleCalls {
    const Lwm2mObjectModule *module;
    StaticClient *client;

    int read(int i, int r, int ri, std::string *out = nullptr) {
        void *v = nullptr;
        int len = 0;
        int rc = module->handler(client, LWM2M_H_READ, module->object_id, i, r, ri, &v, &len, nullptr);
        if (rc == 205 && out) *out = std::string(static_cast<const char *>(v), size_t(len));
        return rc;
    }
    int write(int i, int r, int ri, const void *bytes, int length) {
        void *v = const_cast<void *>(bytes);
        int len = length;
        bool changed = false;
        return module->handler(client, LWM2M_H_WRITE, module->object_id, i, r, ri, &v, &len, &changed);
    }
    int write_text(int i, int r, int ri, const std::string &text) {
        return write(i, r, ri, text.data(), int(text.size()));
    }
    int write_int(int i, int r, int ri, int64_t value) { return write(i, r, ri, &value, 8); }
    int create(int i) {
        return module->handler(client, LWM2M_H_CREATE, module->object_id, i, -1, -1, nullptr, nullptr,
                               nullptr);
    }
};

}  // namespace objects_test
