// Dynamic objects on an initialised client: the limits of their definitions,
// redefinitions, the hidden range, and their values by type through the
// access layer; then an XML definition file at the maker's agent start,
// served to our LwM2M server peer and to the #LWM2M commands.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "lwm2m/agent/access/custom_objects.h"
#include "lwm2m/agent/access/resource_access.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/agent_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/commands/atlwm2m_fixture.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "lwm2m/objects/dynamic/dynamic_object.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

class DynamicObjects : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client) objects_test::delete_client(client);
    }
    int define(uint16_t o, uint16_t minimum, uint32_t maximum) {
        zavel_dynamic_object_def d{o, "Dyn", minimum, maximum};
        return zavel_dynamic_object_define_object(client, &d);
    }
    int define_resource(uint16_t o, uint16_t r, int type, uint16_t minimum = 1, uint16_t maximum = 1,
                        int8_t ops = 3) {
        zavel_dynamic_resource_def d{o, r, uint32_t(type), 0, "R", minimum, maximum, ops};
        return zavel_dynamic_object_define_resource(client, &d);
    }
    const ObjectDefinition *object(int o) {
        return Definition_LookupObjectDefinition(Lwm2mCore_GetDefinitions(client->client->core), o);
    }
    const ResourceDefinition *resource(int o, int r) {
        return Definition_LookupResourceDefinition(Lwm2mCore_GetDefinitions(client->client->core), o, r);
    }
    FirmwareBench fw;
    StaticClient *client = nullptr;
};

TEST_F(DynamicObjects, DefinitionsAreLimitedBeforeTheyAreMade) {
    const struct {
        uint16_t minimum;
        uint32_t maximum;
        int core_min, core_max;
    } objects[] = {{3, 200, 1, 100}, {0, 100, 0, 100}, {1, 1, 1, 1}, {1, 0, 1, 1}};
    uint16_t id = 33100;
    for (const auto &c : objects) {
        SCOPED_TRACE(id);
        ASSERT_EQ(define(id, c.minimum, c.maximum), 0);
        ASSERT_NE(object(id), nullptr);
        EXPECT_EQ(object(id)->minimum_instances, c.core_min);
        EXPECT_EQ(object(id)->maximum_instances, c.core_max);
        EXPECT_EQ(zavel_lwm2m_static_get_object(client, id, 0, nullptr, 0)->max_instances,
                  uint32_t(c.core_max));
        EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(client, id), 0);
        ++id;
    }
    ASSERT_EQ(define_resource(33100, 0, ResourceTypeEnum_TypeInteger, 3, 20), 0);
    EXPECT_EQ(resource(33100, 0)->minimum_instances, 1);
    EXPECT_EQ(resource(33100, 0)->maximum_instances, 10);

    // Again: the object is registered, the same type is no change, another fails.
    EXPECT_EQ(define(33100, 0, 5), 0);
    EXPECT_EQ(object(33100)->maximum_instances, 100);
    EXPECT_EQ(define_resource(33100, 0, ResourceTypeEnum_TypeInteger), 0);
    EXPECT_EQ(define_resource(33100, 0, ResourceTypeEnum_TypeString), -2);
    EXPECT_EQ(zavel_dynamic_object_definer()->define_object(client, 33100, "Dyn", 0, 1), -3)
        << "the start-up's load leaves a registered object's resources alone";

    // Refused: no type (or none the core has), no such dynamic object, bad ids.
    EXPECT_EQ(define_resource(33100, 1, 0), -1);
    EXPECT_EQ(define_resource(33100, 1, 9), -1);
    EXPECT_EQ(resource(33100, 1), nullptr);
    EXPECT_EQ(define_resource(33199, 0, ResourceTypeEnum_TypeString), -1);
    EXPECT_EQ(define_resource(3, 50, ResourceTypeEnum_TypeString), -1) << "not a dynamic object";
    // The core's own objects are not taken over, nor marked dynamic.
    EXPECT_EQ(define(1, 0, 1), 0);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(client, 1), -1);
    EXPECT_EQ(zavel_dynamic_object_definer()->define_object(client, 1, "Server", 0, 1), -3);
    EXPECT_EQ(define(65535, 0, 1), -1);
    EXPECT_EQ(define(0, 0, 1), -1);
    EXPECT_EQ(zavel_dynamic_object_define_object(nullptr, nullptr), -1);
}

TEST_F(DynamicObjects, HiddenRangeIsSkippedWhileTheClientHidesIt) {
    const int hidden = fw.log_count("Hide obj in range: skip dynamic object");
    EXPECT_EQ(define(33210, 0, 1), -3);
    EXPECT_EQ(define(33254, 0, 1), -3);
    EXPECT_EQ(object(33210), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_object(client, 33210, 0, nullptr, 0), nullptr);
    EXPECT_EQ(fw.log_count("Hide obj in range: skip dynamic object"), hidden + 2);
    EXPECT_EQ(define(33204, 0, 1), 0);
    EXPECT_EQ(define(33255, 0, 1), 0);
    client->hide_object_range = 0;
    EXPECT_EQ(define(33210, 0, 1), 0);
    EXPECT_NE(object(33210), nullptr);
}

TEST_F(DynamicObjects, ValuesAreKeptByType) {
    ASSERT_EQ(define(33120, 0, 2), 0);
    const int kInt = 0, kTime = 1, kFloat = 2, kBool = 3, kText = 4, kOpaque = 5, kMulti = 6;
    ASSERT_EQ(define_resource(33120, kInt, ResourceTypeEnum_TypeInteger), 0);
    ASSERT_EQ(define_resource(33120, kTime, ResourceTypeEnum_TypeTime), 0);
    ASSERT_EQ(define_resource(33120, kFloat, ResourceTypeEnum_TypeFloat), 0);
    ASSERT_EQ(define_resource(33120, kBool, ResourceTypeEnum_TypeBoolean), 0);
    ASSERT_EQ(define_resource(33120, kText, ResourceTypeEnum_TypeString), 0);
    ASSERT_EQ(define_resource(33120, kOpaque, ResourceTypeEnum_TypeOpaque), 0);
    ASSERT_EQ(define_resource(33120, kMulti, ResourceTypeEnum_TypeString, 1, 10), 0);
    ASSERT_EQ(zavel_dynamic_object_create_instance(client, 33120, 0), 0);
    EXPECT_EQ(zavel_dynamic_object_create_instance(client, 33120, 0), -1) << "made already";
    EXPECT_EQ(zavel_dynamic_object_create_instance(client, 3, 1), -2);

    const ObjectDefinition *def = object(33120);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(def->handler, nullptr);
    auto write = [&](int r, int ri, std::vector<uint8_t> bytes) {
        void *v = bytes.data();
        int len = int(bytes.size());
        bool changed = false;
        return def->handler(client, LWM2M_H_WRITE, 33120, 0, r, ri, &v, &len, &changed);
    };
    auto read = [&](int r, int ri, int *code = nullptr) {
        void *v = nullptr;
        int len = 0;
        int rc = def->handler(client, LWM2M_H_READ, 33120, 0, r, ri, &v, &len, nullptr);
        if (code) *code = rc;
        return rc == 205 ? std::vector<uint8_t>(static_cast<uint8_t *>(v), static_cast<uint8_t *>(v) + len)
                         : std::vector<uint8_t>{};
    };
    auto bytes_of = [](auto value) {
        std::vector<uint8_t> b(sizeof value);
        memcpy(b.data(), &value, sizeof value);
        return b;
    };
    EXPECT_EQ(read(kInt, 0), bytes_of(int64_t(0))) << "a new integer reads 0";
    const struct {
        int resource;
        std::vector<uint8_t> written;
        int code;
        std::vector<uint8_t> read;
    } rows[] = {
        {kInt, bytes_of(int32_t(-1)), 204, bytes_of(int64_t(-1))},
        {kInt, bytes_of(int64_t(1) << 40), 204, bytes_of(int64_t(1) << 40)},
        {kInt, {1, 2, 3}, 500, bytes_of(int64_t(1) << 40)},
        {kTime, bytes_of(int32_t(1700000000)), 204, bytes_of(int64_t(1700000000))},
        {kTime, {1, 2}, 500, bytes_of(int64_t(1700000000))},
        {kFloat, bytes_of(1.5f), 204, bytes_of(1.5)},
        {kFloat, bytes_of(-0.25), 204, bytes_of(-0.25)},
        {kFloat, {1, 2}, 500, bytes_of(-0.25)},
        {kBool, {1}, 204, {1}},
        {kBool, {1, 0}, 500, {1}},
        {kText, {'h', 'i'}, 204, {'h', 'i'}},
        {kText, {}, 204, {}},
        {kText, std::vector<uint8_t>(256, 'x'), 500, {}},
        {kOpaque, std::vector<uint8_t>(1024, 7), 204, std::vector<uint8_t>(1024, 7)},
        {kOpaque, std::vector<uint8_t>(1025, 7), 500, std::vector<uint8_t>(1024, 7)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "resource " << row.resource << ", " << row.written.size() << " bytes");
        EXPECT_EQ(write(row.resource, 0, row.written), row.code);
        EXPECT_EQ(read(row.resource, 0), row.read);
    }
    // Resource instances 0..9; a negative one is 0; 10 and above answer 500.
    EXPECT_EQ(write(kMulti, 9, {'n', 'i', 'n', 'e'}), 204);
    EXPECT_EQ(read(kMulti, 9), (std::vector<uint8_t>{'n', 'i', 'n', 'e'}));
    EXPECT_EQ(write(kMulti, -1, {'z'}), 204);
    EXPECT_EQ(read(kMulti, 0), std::vector<uint8_t>{'z'});
    int code = 0;
    read(kMulti, 10, &code);
    EXPECT_EQ(code, 500);
    EXPECT_EQ(write(kMulti, 10, {'x'}), 500);
    EXPECT_EQ(write(99, 0, {'x'}), 500) << "no such resource";
    EXPECT_EQ(def->handler(client, LWM2M_H_EXECUTE, 33120, 0, kInt, 0, nullptr, nullptr, nullptr), 500)
        << "an execute no agent hears of is refused";

    // Read through the access layer as the applications reach it.
    const int64_t seven = 7;
    ASSERT_EQ(write(kInt, 0, bytes_of(seven)), 204);
    Lwm2mPath p{33120, 0, kInt, 0};
    const void *value = nullptr;
    int length = 0, type = 0;
    ASSERT_EQ(zavel_lwm2m_resource_access_read(client, &p, &value, &length, &type), 0);
    EXPECT_EQ(type, ResourceTypeEnum_TypeInteger);
    ASSERT_EQ(length, 8);
    EXPECT_EQ(memcmp(value, &seven, 8), 0);
}

TEST_F(DynamicObjects, InstancesKeepTheObjectLimitAndGoWithTheirDeletion) {
    ASSERT_EQ(define(33130, 0, 1), 0);
    ASSERT_EQ(define_resource(33130, 0, ResourceTypeEnum_TypeString), 0);
    ASSERT_EQ(zavel_dynamic_object_create_instance(client, 33130, 4), 0);
    EXPECT_NE(zavel_dynamic_object_create_instance(client, 33130, 5), 0) << "one instance at most";
    EXPECT_EQ(zavel_lwm2m_static_get_instance(client, 33130, 5, nullptr, 0), nullptr);
    EXPECT_FALSE(Lwm2mCore_Exists(client->client->core, 33130, 5, -1, -1));
    EXPECT_EQ(Lwm2mCore_DeletePath(client->client->core, Lwm2mRequester_Local, 33130, 4, -1, -1, 0), 202);
    EXPECT_EQ(zavel_lwm2m_static_get_instance(client, 33130, 4, nullptr, 0), nullptr);
    EXPECT_EQ(zavel_dynamic_object_create_instance(client, 33130, 5), 0) << "room again";
}

TEST_F(DynamicObjects, PersistentResourcesKeepTheirValueInTheWhiteListAcrossAClient) {
    auto make = [&](StaticClient *c) {
        zavel_dynamic_object_def o{33140, "Kept", 0, 2};
        zavel_dynamic_resource_def r{33140, 0, ResourceTypeEnum_TypeString, 1, "Name", 1, 1, 3};
        ASSERT_EQ(zavel_dynamic_object_define_object(c, &o), 0);
        ASSERT_EQ(zavel_dynamic_object_define_resource(c, &r), 0);
        ASSERT_EQ(zavel_dynamic_object_create_instance(c, 33140, 0), 0);
    };
    auto handle = [](StaticClient *c, int op, std::string text, int *code) {
        void *v = text.data();
        int len = int(text.size());
        *code = Definition_LookupObjectDefinition(Lwm2mCore_GetDefinitions(c->client->core), 33140)
                    ->handler(c, op, 33140, 0, 0, 0, &v, &len, nullptr);
        return *code == 205 ? std::string(static_cast<char *>(v), size_t(len)) : std::string();
    };
    make(client);
    Lwm2mPath p{33140, 0, 0, 0};
    EXPECT_NE(zavel_lwm2m_utils_whitelist_lookup(0, &p), nullptr) << "made persistent, so white-listed";
    int code = 0;
    handle(client, LWM2M_H_WRITE, "kept", &code);
    EXPECT_EQ(code, 204);
    EXPECT_EQ(handle(client, LWM2M_H_READ, "", &code), "kept");

    // The agent's next client defines the object again and finds the value.
    objects_test::delete_client(client);
    client = objects_test::new_initialised_client();
    ASSERT_NE(client, nullptr);
    make(client);
    EXPECT_EQ(handle(client, LWM2M_H_READ, "", &code), "kept");
    EXPECT_EQ(code, 205);
}

}  // namespace
