// Readers over a client's core: the base type of a resource and the instance
// check of the per-task contexts.
#include <gtest/gtest.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

namespace {

class ClientCore : public lwm2m_test::CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        lwm2m.core = core;
        client.client = &lwm2m;
    }
    Lwm2mClient lwm2m{};
    StaticClient client{};
};

TEST_F(ClientCore, ResourceTypesMapToTheirBaseType) {
    define(5000, 2, 0,
           {{1, ResourceTypeEnum_TypeString, 1, 0, 3},
            {2, ResourceTypeEnum_TypeObjectLink, 1, 0, 1},
            {3, ResourceTypeEnum_MultipleString, 4, 0, 3},
            {4, ResourceTypeEnum_MultipleObjectLink, 4, 0, 1},
            {5, ResourceTypeEnum_TypeNone, 1, 0, 4}});
    struct Case {
        int object, resource, want;
    };
    const Case cases[] = {{5000, 1, 2}, {5000, 2, 8}, {5000, 3, 2}, {5000, 4, 8},
                          {5000, 5, 1}, {5000, 9, 0}, {4999, 1, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(zavel_lwm2m_utils_map_resource_type(&client, c.object, c.resource), c.want) << c.resource;
    EXPECT_EQ(zavel_lwm2m_utils_map_resource_type(nullptr, 5000, 1), 0);
}

TEST_F(ClientCore, InstanceCheckAddsTheInstanceOrSaysWhy) {
    define(5001, 1, 0, {{1, ResourceTypeEnum_TypeInteger, 1, 0, 3}});
    EXPECT_EQ(zavel_lwm2m_init_check_handle(nullptr, 5001, 0), 31);
    EXPECT_EQ(zavel_lwm2m_init_check_handle(&client, 5001, 0), 0);
    EXPECT_EQ(zavel_lwm2m_init_check_handle(&client, 4242, 0), 17) << "no such object";
    const uint8_t record[] = {7, 1};
    EXPECT_EQ(zavel_lwm2m_init_get_handle_kind(record), 7);
    EXPECT_EQ(zavel_lwm2m_init_get_handle_kind(nullptr), 0);
}

}  // namespace
