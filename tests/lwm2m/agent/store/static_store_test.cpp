// The static object store on its own: id limits, instance limits, kinds,
// deletion with its callback once, resource keys, per-client registers and
// their release.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "lwm2m/agent/store/static_store.h"
#include "ovra/ovra_os.h"

namespace {

// Client handles the store only compares.
StaticClient *const kA = reinterpret_cast<StaticClient *>(0x1000);
StaticClient *const kB = reinterpret_cast<StaticClient *>(0x2000);

class StaticStore : public ::testing::Test {
   protected:
    void TearDown() override {
        zavel_lwm2m_static_release_client(kA);
        zavel_lwm2m_static_release_client(kB);
    }
};

TEST_F(StaticStore, ObjectAndInstanceIdsAtTheirLimits) {
    struct Case {
        uint32_t object;
        bool registered;
    } objects[] = {{0, false}, {1, true}, {65534, true}, {65535, false}, {70000, false}};
    for (const Case &c : objects) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(zavel_lwm2m_static_get_object(kA, c.object, 1, nullptr, 1) != nullptr, c.registered);
        EXPECT_EQ(zavel_lwm2m_static_get_object(kA, c.object, 0, nullptr, 0) != nullptr, c.registered);
    }
    uint32_t count = 7;
    EXPECT_NE(zavel_lwm2m_static_get_instance(kA, 10, 65534, &count, 1), nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(zavel_lwm2m_static_get_instance(kA, 10, 65535, &count, 1), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_object(kA, 10, 0, nullptr, 0)->kind, ZAVEL_LWM2M_STATIC_KIND_NONE)
        << "an instance lookup registers its object with kind 0";
    EXPECT_EQ(zavel_lwm2m_static_get_object(nullptr, 11, 1, nullptr, 1), nullptr) << "no task client";
}

TEST_F(StaticStore, MaximumInstancesRefuseTheNextAndChangeOnlyWhenItFits) {
    uint32_t one = 1;
    zavel_lwm2m_static_object *o = zavel_lwm2m_static_get_object(kA, 20, 1, &one, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->max_instances, 1u) << "a definer's limit applies from the start";
    uint32_t count = 0;
    EXPECT_NE(zavel_lwm2m_static_get_instance(kA, 20, 0, &count, 1), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_instance(kA, 20, 1, &count, 1), nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(zavel_lwm2m_static_get_instance(kA, 20, 0, &count, 1), nullptr) << "the existing one is found";

    uint32_t three = 3;
    zavel_lwm2m_static_get_object(kA, 20, 0, &three, 0);
    for (uint32_t i = 1; i < 3; ++i)
        EXPECT_NE(zavel_lwm2m_static_get_instance(kA, 20, i, &count, 1), nullptr);
    EXPECT_EQ(count, 3u);
    struct Case {
        uint32_t given, kept;
    } cases[] = {{0, 3}, {2, 3}, {3, 3}, {50, 50}};
    for (const Case &c : cases) {
        uint32_t given = c.given;
        EXPECT_EQ(zavel_lwm2m_static_get_object(kA, 20, 0, &given, 0)->max_instances, c.kept) << c.given;
        EXPECT_EQ(given, c.given) << "the caller's value is not updated";
    }
    EXPECT_EQ(zavel_lwm2m_static_get_object(kA, 21, 1, nullptr, 1)->max_instances, 100u);
}

TEST_F(StaticStore, KindIsSetOnceAndClaimsDefineOnce) {
    ASSERT_NE(zavel_lwm2m_static_get_object(kA, 30, 1, nullptr, 0), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(kA, 30), -1);
    zavel_lwm2m_static_get_object(kA, 30, 0, nullptr, 2);
    zavel_lwm2m_static_get_object(kA, 30, 0, nullptr, 1);
    EXPECT_EQ(zavel_lwm2m_static_get_object(kA, 30, 0, nullptr, 0)->kind, ZAVEL_LWM2M_STATIC_KIND_DYNAMIC);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(kA, 30), 0);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(kB, 30), -1) << "another client's register";
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(nullptr, 30), -1);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(kA, 65535), -1);

    // A definition pass claims an object once per client; an entry an
    // instance lookup made (kind 0) is still free to claim.
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kA, 31, 5, 1), 1);
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kA, 31, 5, 1), 0);
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kA, 31, 5, 2), 0);
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kB, 31, 5, 1), 1);
    ASSERT_NE(zavel_lwm2m_static_get_instance(kA, 32, 0, nullptr, 1), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kA, 32, 1, 2), 1);
    EXPECT_EQ(zavel_lwm2m_static_is_dynamic_object(kA, 32), 0);
    EXPECT_EQ(zavel_lwm2m_static_claim_object(kA, 0, 1, 1), -1);
}

std::vector<uint32_t> g_deleted;
int g_released = 0;

TEST_F(StaticStore, DeletionRunsTheCallbackOnceAndFreesTheDetails) {
    g_deleted.clear();
    g_released = 0;
    auto callback = [](StaticClient *c, uint16_t o, uint16_t i) {
        EXPECT_EQ(c, kA);
        g_deleted.push_back(uint32_t(o) << 16 | i);
    };
    zavel_lwm2m_static_instance *e = zavel_lwm2m_static_get_instance(kA, 40, 3, nullptr, 1);
    ASSERT_NE(e, nullptr);
    e->details = ovra_os_malloc(32);
    e->release_details = [](void *) { ++g_released; };
    zavel_lwm2m_static_delete_instance(kA, callback, 40, 3);
    EXPECT_EQ(g_deleted, std::vector<uint32_t>{40u << 16 | 3});
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(zavel_lwm2m_static_get_instance(kA, 40, 3, nullptr, 0), nullptr);

    // An instance whose callback ran already is freed without a second call.
    e = zavel_lwm2m_static_get_instance(kA, 40, 4, nullptr, 1);
    e->deleted = 0xFF;
    zavel_lwm2m_static_delete_instance(kA, callback, 40, 4);
    EXPECT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(zavel_lwm2m_static_get_instance(kA, 40, 4, nullptr, 0), nullptr);
    zavel_lwm2m_static_delete_instance(kA, callback, 40, 5);  // absent: nothing
    EXPECT_EQ(g_deleted.size(), 1u);
}

TEST_F(StaticStore, ResourceKeysByTheirSixteenBitId) {
    uint8_t key[16];
    memset(key, 0xAB, sizeof key);
    int16_t id = 7;
    memcpy(key, &id, 2);
    EXPECT_EQ(zavel_lwm2m_static_get_resource_entry(kA, 50, key, 1), nullptr) << "no object";
    zavel_lwm2m_static_get_object(kA, 50, 1, nullptr, 2);
    zavel_lwm2m_static_resource *r = zavel_lwm2m_static_get_resource_entry(kA, 50, key, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(memcmp(r->key, key, 16), 0);
    uint8_t other[16] = {};
    memcpy(other, &id, 2);
    EXPECT_EQ(zavel_lwm2m_static_get_resource_entry(kA, 50, other, 1), r) << "the id alone matches";
    id = -1;
    memcpy(other, &id, 2);
    EXPECT_EQ(zavel_lwm2m_static_get_resource_entry(kA, 50, other, 1), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_resource_entry(kA, 50, nullptr, 1), nullptr);
    id = 8;
    memcpy(other, &id, 2);
    EXPECT_EQ(zavel_lwm2m_static_get_resource_entry(kA, 50, other, 0), nullptr);
}

TEST_F(StaticStore, ClientsKeepSeparateRegistersFreedWithTheClient) {
    uint32_t one = 1;
    zavel_lwm2m_static_get_object(kA, 60, 1, &one, 1);
    zavel_lwm2m_static_get_instance(kA, 60, 0, nullptr, 1);
    EXPECT_NE(zavel_lwm2m_static_get_instance(kB, 60, 5, nullptr, 1), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_object(kB, 60, 0, nullptr, 0)->max_instances, 100u);
    EXPECT_NE(zavel_lwm2m_static_get_client_store(kA, 0), zavel_lwm2m_static_get_client_store(kB, 0));

    static std::vector<StaticClient *> released;
    released.clear();
    zavel_lwm2m_static_set_client_release([](StaticClient *c) { released.push_back(c); });
    zavel_lwm2m_static_release_client(kA);
    zavel_lwm2m_static_set_client_release(nullptr);
    EXPECT_EQ(released, std::vector<StaticClient *>{kA}) << "what the modules keep outside goes too";
    EXPECT_EQ(zavel_lwm2m_static_get_client_store(kA, 0), nullptr);
    EXPECT_EQ(zavel_lwm2m_static_get_object(kA, 60, 0, nullptr, 0), nullptr)
        << "a new client at the same address starts with nothing defined";
    EXPECT_NE(zavel_lwm2m_static_get_instance(kB, 60, 5, nullptr, 0), nullptr);
}

TEST_F(StaticStore, ResetResourceReleasesTheBufferAndClearsTheRecord) {
    EXPECT_EQ(zavel_lwm2m_static_reset_resource(nullptr), -1);
    zavel_lwm2m_static_value v{3, 1, {}};
    ASSERT_EQ(zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &v.data, "abc", 3, 0), 0);
    EXPECT_EQ(zavel_lwm2m_static_reset_resource(&v), 0);
    EXPECT_EQ(v.type, 0);
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.data.bytes, nullptr);
    EXPECT_EQ(v.data.size, 0u);
}

}  // namespace
