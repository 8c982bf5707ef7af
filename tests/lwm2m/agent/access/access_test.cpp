// The object interface and the resource-access layer: the URI rules as a
// table, the notify-acknowledge and monitoring registries, the white list and
// custom values on a module root of their own, and the access rules on a
// static client with a small fixture object.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "lwm2m/agent/access/carrier_select.h"
#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/agent/access/resource_access.h"
#include "lwm2m/agent/access/uri_rules.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/config/config_fixture.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/agent/access/access_fixture.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

constexpr uint16_t X = LWM2M_LEVEL_ABSENT;

TEST(UriRules, ValidityObservabilityAndComparison) {
    struct Case {
        Lwm2mPath p;
        int valid, observable;
    } cases[] = {
        {{3, 0, X, X}, 1, 1}, {{3, X, 1, X}, 0, 0}, {{3, 0, 1, 2}, 1, 1}, {{3, 0, X, 2}, 0, 0},
        {{X, X, X, X}, 0, 0}, {{0, 0, X, X}, 1, 0}, {{0, X, X, X}, 1, 0}, {{65534, X, X, X}, 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zavel_lwm2m_utils_path_is_valid(&c.p), c.valid) << c.p.object << "/" << c.p.instance;
        EXPECT_EQ(zavel_lwm2m_utils_uri_is_observable(&c.p), c.observable) << c.p.object;
    }
    EXPECT_EQ(zavel_lwm2m_utils_path_is_valid(nullptr), 0);
    Lwm2mPath p;
    EXPECT_EQ(zavel_lwm2m_utils_path_init(&p, 3, X, 1, X, 0), -1);
    EXPECT_EQ(p.object, X);  // cleared
    EXPECT_EQ(zavel_lwm2m_utils_path_init(&p, 3, X, 1, X, 1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_path_init(nullptr, 3, 0, 0, 0, 0), -2);

    EXPECT_EQ(zavel_lwm2m_utils_server_id_is_valid(0), 0);
    EXPECT_EQ(zavel_lwm2m_utils_server_id_is_valid(65535), 1);
    EXPECT_EQ(zavel_lwm2m_utils_server_id_is_valid(65536), 0);

    Lwm2mPath a{3, 0, 1, 4}, b{3, 0, 2, 4};
    EXPECT_EQ(zavel_lwm2m_utils_uri_compare(&a, &b, 1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_uri_compare(&a, &b, 2), -1);
    EXPECT_EQ(zavel_lwm2m_utils_uri_compare(&a, &b, 4), -2);
    Lwm2mServerPath s1{101, {3, 0, 1, X}}, s2{101, {3, 0, 1, 7}}, s3{102, {3, 0, 1, X}}, bad{0, {3, 0, 1, X}};
    int equal = -1;
    EXPECT_EQ(zavel_lwm2m_utils_server_uri_compare(&s1, &s2, &equal), 0);
    EXPECT_EQ(equal, 1);  // the resource instance is not compared
    EXPECT_EQ(zavel_lwm2m_utils_server_uri_compare(&s1, &s3, &equal), 0);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(zavel_lwm2m_utils_server_uri_compare(&s1, &bad, &equal), -1);
    EXPECT_EQ(zavel_lwm2m_utils_server_uri_compare(&s1, nullptr, &equal), -2);
}

class NfyAck : public ::testing::Test {
   protected:
    void SetUp() override {
        ovra_os_mem_default_pool_create(0);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
};

TEST_F(NfyAck, ListHoldsSixDistinctResourcesPerAgent) {
    for (uint16_t r = 0; r < 6; r++) {
        Lwm2mPath p{3, 0, r, X};
        ASSERT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 1, &p), 0);
    }
    Lwm2mPath again{3, 0, 2, X}, seventh{3, 0, 9, X};
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 1, &again), 0);  // already listed: no second entry
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 1, &seventh), -1);
    // Another agent's list is its own.
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(2, 1, &seventh), 0);

    zavel_lwm2m_nfyack_entry list[8];
    uint16_t count = 8;
    ASSERT_EQ(zavel_lwm2m_obj_if_get_nfyack_list(1, list, &count), 0);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(list[2].resource, 2);
    EXPECT_EQ(list[5].resource, 5);
    // A capacity below the list's length reads the first ones.
    count = 2;
    ASSERT_EQ(zavel_lwm2m_obj_if_get_nfyack_list(1, list, &count), 0);
    EXPECT_EQ(count, 2);

    Lwm2mPath unlisted{5, 0, 3, X};
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 0, &unlisted), 0);
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 0, &again), 0);
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(1, 1, &seventh), 0);  // room again

    count = 8;
    ASSERT_EQ(zavel_lwm2m_obj_if_get_nfyack_list(3, list, &count), 0);
    EXPECT_EQ(count, 0);  // never had a list
    count = 0;
    EXPECT_EQ(zavel_lwm2m_obj_if_get_nfyack_list(1, list, &count), -2);
}

TEST_F(NfyAck, AgentFiveAndNullArgumentsAreRefused) {
    Lwm2mPath p{3, 0, 1, X};
    uint8_t on = 1;
    uint16_t count = 4;
    zavel_lwm2m_nfyack_entry list[4];
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_status(5, 1, &on), -2);
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_status(0, 1, nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(5, 1, &p), -2);
    EXPECT_EQ(zavel_lwm2m_obj_if_nfyack_uri(0, 1, nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_obj_if_get_nfyack_list(5, list, &count), -2);
    EXPECT_EQ(zavel_lwm2m_obj_if_notify_ack_send(5, &p, 101, 1), -2);
    Lwm2mPath m{3, 0, 0, 0};
    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_set(1, &m, 2, 6), -2);
}

TEST_F(NfyAck, ListedAcknowledgementPostsOnlyWhileEnabled) {
    ASSERT_EQ(zavel_lwm2m_primitive_create_queue(0), 0);
    Lwm2mPath p{3, 0, 13, X}, other{3, 0, 14, X};
    ASSERT_EQ(zavel_lwm2m_obj_if_nfyack_uri(0, 1, &p), 0);
    EXPECT_EQ(zavel_lwm2m_obj_if_notify_ack_send(0, &p, 101, 1), -3);  // off
    uint8_t on = 1, read = 0;
    ASSERT_EQ(zavel_lwm2m_obj_if_nfyack_status(0, 1, &on), 0);
    ASSERT_EQ(zavel_lwm2m_obj_if_nfyack_status(0, 0, &read), 0);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(zavel_lwm2m_obj_if_notify_ack_send(0, &other, 101, 1), -3);  // not listed
    ASSERT_EQ(zavel_lwm2m_obj_if_notify_ack_send(0, &p, 101, 1), 0);
    uint32_t id = 0;
    void *payload = nullptr;
    ASSERT_EQ(zavel_lwm2m_primitive_receive(0, &id, &payload), 0);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_NFYACK_IND));
    const uint8_t expected[16] = {3, 0, 3, 0, 0, 0, 13, 0, 0, 0, 0, 0, 101, 0, 1, 0};
    EXPECT_EQ(memcmp(payload, expected, 16), 0);
    ovra_os_free(payload);
}

TEST_F(NfyAck, MonitoringIsPerObjectAndReportedByAgentZerosTaskOnly) {
    uint8_t slots[48] = {};
    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_get_list(slots, 6), -1);  // never created
    Lwm2mPath first{1, 0, 1, X}, again{1, 3, 7, 0}, second{3, 0, 0, 0};
    ASSERT_EQ(zavel_lwm2m_obj_if_monitoring_set(0x1234, &first, 1, 6), 0);
    ASSERT_EQ(zavel_lwm2m_obj_if_monitoring_set(0x1234, &again, 1, 6), 0);  // same object
    ASSERT_EQ(zavel_lwm2m_obj_if_monitoring_set(0x1234, &second, 1, 2), 0);
    Lwm2mPath third{4, 0, 0, 0};
    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_set(0x1234, &third, 1, 2), -1);  // the caller's maximum
    int written = 0;
    ASSERT_EQ(zavel_lwm2m_obj_if_monitoring_get_list(slots, 6, &written), 0);
    ASSERT_EQ(written, 2);
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[8], 3);

    // This test's thread is no agent task: nothing is posted.
    Lwm2mPath write{1, 0, 1, 0};
    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_notify(&write), -3);

    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_remove(&third), 6);
    EXPECT_EQ(zavel_lwm2m_obj_if_monitoring_set(0, &first, 0, 6), 0);
    ASSERT_EQ(zavel_lwm2m_obj_if_monitoring_get_list(slots, 6, &written), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(slots[0], 3);
}

// ---- white list and custom values ----

class WhiteList : public config_test::ConfigRoot {
   protected:
    // A literal's bytes (the literal outlives the buffer).
    static zavel_lwm2m_generic_data bytes(const char *s) {
        return {uint32_t(strlen(s)), reinterpret_cast<uint8_t *>(const_cast<char *>(s))};
    }
};

TEST_F(WhiteList, AnItemListedForAllAgentsIsNotAddedAgain) {
    Lwm2mPath p{3, 0, 0, 0};
    auto v = bytes("maker");
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(5, &p, &v, ResourceTypeEnum_TypeString), 0);
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_add(2, &p, &v, ResourceTypeEnum_TypeString), 7);
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_find(2, &p, 0, 0), nullptr);
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_is_listed(2, &p), 0);
    // Any resource instance for 0xFFFF; another instance is another item.
    Lwm2mPath any{3, 0, 0, X}, other{3, 1, 0, X};
    EXPECT_NE(zavel_lwm2m_utils_whitelist_lookup(4, &any), nullptr);
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_is_listed(4, &other), 6);
    // The common list lives in "custom/" below the root prefix.
    EXPECT_EQ(read("lwm2m/custom/white_listed"), "3_0_0_0\r\n");
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_file_append("lwm2m/custom/", &p), 0);
    EXPECT_EQ(read("lwm2m/custom/white_listed"), "3_0_0_0\r\n");  // unchanged
}

TEST_F(WhiteList, ValueFilesWinOverTheModulesValue) {
    char carrier_dir[32] = "";
    ASSERT_EQ(zavel_lwm2m_carrier_config_build_dir(3, carrier_dir, sizeof carrier_dir), 0);
    put(std::string(carrier_dir) + "3_0_17_0", "from-file");
    put(std::string(carrier_dir) + "def_3_0_18_0", "default");
    put(std::string(carrier_dir) + "def_3_0_19_0", "default");
    put(std::string(carrier_dir) + "3_0_19_0", "custom");
    struct Case {
        uint16_t r;
        const char *expected;
    } cases[] = {{17, "from-file"}, {18, "default"}, {19, "custom"}, {20, "given"}};
    for (const auto &c : cases) {
        Lwm2mPath p{3, 0, c.r, 0};
        auto v = bytes("given");
        ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(3, &p, &v, ResourceTypeEnum_TypeString), 0);
        auto *it = zavel_lwm2m_utils_whitelist_find(3, &p, 0, 0);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(it->value.bytes), it->value.size), c.expected) << c.r;
    }
    EXPECT_EQ(read(std::string(carrier_dir) + "white_listed"),
              "3_0_17_0\r\n3_0_18_0\r\n3_0_19_0\r\n3_0_20_0\r\n");
    // The module's value was not written to a file.
    EXPECT_FALSE(exists(std::string(carrier_dir) + "3_0_20_0"));
}

TEST_F(WhiteList, CustomValuesAreTypeCheckedStoredInTheirFileAndCopiedOut) {
    Lwm2mPath flag{3, 0, 30, 0}, text{3, 0, 31, 0}, untyped{3, 0, 32, 0};
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(5, &flag, nullptr, ResourceTypeEnum_TypeBoolean), 0);
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(0, &text, nullptr, ResourceTypeEnum_TypeString), 0);
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_add(0, &untyped, nullptr, 0), 0);
    const uint8_t two = 2, one = 1;
    EXPECT_EQ(zavel_lwm2m_set_custom(&flag, &two, 1), -1);  // a boolean holds 0 or 1
    EXPECT_FALSE(exists("lwm2m/custom/3_0_30_0"));
    ASSERT_EQ(zavel_lwm2m_set_custom(&flag, &one, 1), 0);
    EXPECT_EQ(read("lwm2m/custom/3_0_30_0"), std::string(1, '\x01'));
    ASSERT_EQ(zavel_lwm2m_set_custom(&text, "hello", 5), 0);  // agent 0's item
    EXPECT_EQ(read("lwm2m/ZVL/custom/3_0_31_0"), "hello");

    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(zavel_lwm2m_get_custom(&text, &data, &size), 0);
    ASSERT_EQ(size, 5u);
    // A later store does not reach the copy already handed out.
    ASSERT_EQ(zavel_lwm2m_set_custom(&text, "world", 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), "hello");
    ovra_os_free(data);

    Lwm2mPath missing{3, 0, 99, 0};
    EXPECT_EQ(zavel_lwm2m_get_custom(&missing, &data, &size), -3);
    EXPECT_EQ(zavel_lwm2m_get_custom(&text, nullptr, &size), -2);
    EXPECT_EQ(zavel_lwm2m_set_custom(nullptr, "x", 1), -5);
    EXPECT_EQ(zavel_lwm2m_set_custom(&missing, "x", 1), -1);
    // An item without type takes nothing.
    auto *u = zavel_lwm2m_utils_whitelist_find(0, &untyped, 0, 0);
    auto v = bytes("x");
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_set_value(u, &v, ZAVEL_WL_FILE_WRITE), 0);
    EXPECT_EQ(u->value.size, 0u);
}

TEST_F(WhiteList, AFailedListWriteKeepsTheOldLines) {
    Lwm2mPath a{3, 0, 1, 0}, b{3, 0, 2, 0};
    ASSERT_EQ(zavel_lwm2m_utils_whitelist_file_append("lwm2m/custom/", &a), 0);
    efs_ctl_fail_after(EFS_STEP_WRITE, 0, EFS_EIO);
    EXPECT_EQ(zavel_lwm2m_utils_whitelist_file_append("lwm2m/custom/", &b), -1);
    efs_ctl_fail_after(EFS_STEP_WRITE, -1, 0);
    EXPECT_EQ(read("lwm2m/custom/white_listed"), "3_0_1_0\r\n");
}

// ---- access rules on a static client ----

constexpr int kObject = 33050;  // a fixture object

class Access : public config_test::ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
        access_test::define_fixture_object(client, kObject, true);
        const uint8_t v[] = {'a', 'b'};
        ASSERT_EQ(StaticClient_SetResourceValue(client, kObject, 0, 0, 0, v, 2), 0);
        int32_t n = 7;
        ASSERT_EQ(StaticClient_SetResourceValue(client, kObject, 0, 1, 2, reinterpret_cast<uint8_t *>(&n), 4),
                  0);
    }
    void TearDown() override {
        zavel_lwm2m_init_set_task_details(nullptr, nullptr);
        objects_test::delete_client(client);
        ConfigRoot::TearDown();
    }
    // The calling task's customization with LWM2MW_TEST_ACTIVE.
    void test_mode(uint8_t on) {
        custom.lwm2mw_test_active = on;
        details.customization = &custom;
        ASSERT_EQ(zavel_lwm2m_init_set_task_details(nullptr, &details), 0);
    }
    StaticClient *client = nullptr;
    zavel_lwm2m_customization custom{};
    zavel_lwm2m_task_details details{};
};

TEST_F(Access, ReadsOfSingleAndMultipleResourceInstances) {
    struct Case {
        Lwm2mPath p;
        int rc;
        const char *value;
    } cases[] = {
        {{kObject, 0, 0, 0}, 0, "ab"},    {{kObject, 0, 0, X}, 0, "ab"},    {{kObject, 0, 0, 2}, 6, nullptr},
        {{kObject, 0, 1, 2}, 0, nullptr}, {{kObject, 0, 1, 3}, 2, nullptr}, {{kObject, 1, 0, 0}, 2, nullptr},
        {{kObject, 0, 2, X}, 1, nullptr},  // no value type
    };
    for (const auto &c : cases) {
        const void *v = nullptr;
        int len = 0, type = -1;
        EXPECT_EQ(zavel_lwm2m_resource_access_read(client, &c.p, &v, &len, &type), c.rc)
            << c.p.instance << "/" << c.p.resource << "/" << c.p.resource_instance;
        if (c.rc == 0 && c.value) {
            EXPECT_EQ(std::string(static_cast<const char *>(v), size_t(len)), c.value);
        }
    }
    const void *v = nullptr;
    int len = 0, type = 0;
    Lwm2mPath list{kObject, 0, 1, 2};
    ASSERT_EQ(zavel_lwm2m_resource_access_read(client, &list, &v, &len, &type), 0);
    EXPECT_EQ(type, ResourceTypeEnum_TypeInteger);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(zavel_lwm2m_resource_access_read(nullptr, &list, &v, &len, &type), 6);
}

TEST_F(Access, QueuedObjectsOpenOnlyInTestModeAndSecretsNever) {
    Lwm2mPath server_lifetime{1, 0, 1, X}, psk{0, 0, 5, X}, identity{0, 0, 3, X}, uri{0, 0, 0, X};
    const uint8_t lifetime[4] = {60, 0, 0, 0};
    const void *v = nullptr;
    int len = 0;
    for (uint8_t mode : {0, 1}) {
        test_mode(mode);
        v = nullptr;
        EXPECT_EQ(zavel_lwm2m_resource_access_read(client, &psk, &v, &len, nullptr), 1) << int(mode);
        EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &psk, lifetime, 4, 0, nullptr), 3)
            << int(mode);
        EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &identity, lifetime, 4, 1, nullptr), 3);
    }
    test_mode(0);
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &server_lifetime, lifetime, 4, 0, nullptr), 3);
    EXPECT_EQ(zavel_lwm2m_resource_access_read(client, &server_lifetime, &v, &len, nullptr), 1);
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &uri, lifetime, 4, 0, nullptr), 3);
    // A Security write in test mode sets the management connection up
    // again from "URI,flag"; a malformed text changes nothing.
    test_mode(1);
    std::filesystem::create_directories(host("lwm2m/ZVL"));
    const char setup[] = "coap://127.0.0.1:5690,0";
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &uri, reinterpret_cast<const uint8_t *>(setup),
                                                    int(strlen(setup)), 0, nullptr),
              0);
    EXPECT_EQ(read("lwm2m/ZVL/0_0_STS"), "0_0=coap://127.0.0.1:5690\r\n1_0=0\r\n");
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &uri, lifetime, 4, 0, nullptr), 3);
    EXPECT_EQ(read("lwm2m/ZVL/0_0_STS"), "0_0=coap://127.0.0.1:5690\r\n1_0=0\r\n");
    test_mode(0);
    Lwm2mPath fixture{kObject, 0, 0, 0};
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &fixture, lifetime, 2, 0, nullptr), 0);
    // Test mode opens object 1; the write reaches the server's instance
    // when it has one (2 when absent).
    test_mode(1);
    int rc = zavel_lwm2m_resource_access_set_value(client, &server_lifetime, lifetime, 4, 0, nullptr);
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    EXPECT_NE(zavel_lwm2m_resource_access_read(client, &server_lifetime, &v, &len, nullptr), 1);
}

TEST_F(Access, WritesAreStoredAndExecuteNeedsAnExecutableResource) {
    test_mode(0);
    Lwm2mPath text{kObject, 0, 0, X};
    int type = 0;
    ASSERT_EQ(zavel_lwm2m_resource_access_set_value(client, &text, reinterpret_cast<const uint8_t *>("xyz"),
                                                    3, 0, &type),
              0);
    EXPECT_EQ(type, ResourceTypeEnum_TypeString);
    const void *v = nullptr;
    int len = 0;
    ASSERT_EQ(zavel_lwm2m_resource_access_read(client, &text, &v, &len, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(v), size_t(len)), "xyz");
    Lwm2mPath absent{kObject, 1, 0, X};
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &absent, reinterpret_cast<const uint8_t *>("x"),
                                                    1, 0, nullptr),
              2);
    StaticClient_SetWorkingDir(client, "");
    EXPECT_EQ(zavel_lwm2m_resource_access_set_value(client, &text, reinterpret_cast<const uint8_t *>("x"), 1,
                                                    0, nullptr),
              5);

    Lwm2mPath run{kObject, 0, 2, X}, server_update{1, 0, 8, X};
    EXPECT_EQ(zavel_lwm2m_resource_access_execute(client, &text), 4);           // not executable
    EXPECT_EQ(zavel_lwm2m_resource_access_execute(client, &server_update), 4);  // queued object, no test mode
    EXPECT_NE(zavel_lwm2m_resource_access_execute(client, &run), 4);
    EXPECT_EQ(zavel_lwm2m_resource_access_execute(nullptr, &run), 6);
}

TEST_F(Access, InstancesOfQueuedObjectsNeedTestMode) {
    test_mode(0);
    EXPECT_EQ(zavel_lwm2m_obj_if_create_instance(client, 1, 5), -1);
    EXPECT_EQ(zavel_lwm2m_obj_if_delete_instance(client, 1, 0), -1);
    EXPECT_EQ(zavel_lwm2m_obj_if_create_instance(client, kObject, 0), -1);  // exists
    ASSERT_EQ(zavel_lwm2m_obj_if_create_instance(client, kObject, 1), 0);
    Lwm2mCoreContext *core = client->client->core;
    EXPECT_TRUE(Lwm2mCore_Exists(core, kObject, 1, -1, -1));
    EXPECT_EQ(zavel_lwm2m_obj_if_delete_instance(client, kObject, 7), -1);  // no such instance
    // 0xFFFF deletes every instance.
    ASSERT_EQ(zavel_lwm2m_obj_if_delete_instance(client, kObject, X), 0);
    EXPECT_FALSE(Lwm2mCore_Exists(core, kObject, 0, -1, -1));
    EXPECT_FALSE(Lwm2mCore_Exists(core, kObject, 1, -1, -1));
}

}  // namespace

namespace {

class CarrierSelection : public config_test::ConfigRoot {};

TEST_F(CarrierSelection, OnlyCarrierAgentsAreSelectedAndTheFileIsReadBack) {
    struct Case {
        const char *name;
        int rc;
        const char *file;  // nullptr: none
    } cases[] = {
        {"VZW", 0, "VZW"},    {"ZVL", -1, nullptr},  {"TMO", -1, nullptr},
        {"XYZ", -1, nullptr}, {"ATTX", -1, nullptr}, {nullptr, -1, nullptr},
    };
    for (const auto &c : cases) {
        zavel_lwm2m_module_config_set_carrier(nullptr, 1);
        EXPECT_EQ(zavel_lwm2m_module_config_set_carrier(c.name, 0), c.rc) << (c.name ? c.name : "NULL");
        EXPECT_EQ(exists("lwm2m/carrier"), c.file != nullptr) << (c.name ? c.name : "NULL");
        if (c.file) {
            EXPECT_EQ(read("lwm2m/carrier"), c.file);
        }
    }
    char out[4];
    ASSERT_EQ(zavel_lwm2m_module_config_set_carrier("ATT", 0), 0);
    ASSERT_EQ(zavel_lwm2m_module_config_get_carrier(out, sizeof out), 0);
    EXPECT_STREQ(out, "ATT");
    struct Read {
        const char *content;
        int rc;
    } reads[] = {{"DCM\r\n", 0}, {"", -1}, {"ABCD", -1}};
    for (const auto &r : reads) {
        put("lwm2m/carrier", r.content);
        EXPECT_EQ(zavel_lwm2m_module_config_get_carrier(out, sizeof out), r.rc) << r.content;
    }
    EXPECT_EQ(zavel_lwm2m_module_config_get_carrier(nullptr, 4), -2);
    EXPECT_EQ(zavel_lwm2m_module_config_set_carrier(nullptr, 1), 0);
    EXPECT_FALSE(exists("lwm2m/carrier"));
    EXPECT_EQ(zavel_lwm2m_module_config_get_carrier(out, sizeof out), -1);
    EXPECT_EQ(zavel_lwm2m_module_config_set_carrier("VZW", 2), -1);
}

}  // namespace
