// The configuration load of a started client: stored observations and
// attributes whose server or path the client does not have yet are listed,
// and a later load of that list takes them up.
#include <vector>

#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_links.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

std::vector<Lwm2mObservationInfo> &stored_observations() {
    static std::vector<Lwm2mObservationInfo> v;
    return v;
}
std::vector<Lwm2mAttributeInfo> &stored_attributes() {
    static std::vector<Lwm2mAttributeInfo> v;
    return v;
}

class ConfigLoadTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.load_observations = [](int, Lwm2mObservationSink sink, void *context, int *failed) {
            *failed = 0;
            for (const auto &o : stored_observations()) sink(context, &o);
            return 0;
        };
        s.load_attributes = [](int, Lwm2mAttributeSink sink, void *context, int *failed) {
            *failed = 0;
            for (const auto &a : stored_attributes()) sink(context, &a);
            return 0;
        };
        lwm2m_agent_services_install(&s);
        define(3);
        add_server(101, "coap://127.0.0.1:5683", 86400);
        stored_observations() = {observation(101, 3, 2), observation(101, 9, 0), observation(202, 3, 1)};
        Lwm2mAttributeInfo a{101, {9, 0, 0, 65535}, 0, 5, 0, 0, 0, {0, 1, 0, 0, 0}};
        stored_attributes() = {a};
        sc.client = client;
    }
    void define(int o) {
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "x", o, 1, 1, &core->default_object_handlers), 0);
        for (int r = 0; r < 3; r++)
            ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "v", o, r, ResourceTypeEnum_TypeInteger, 1, 1,
                                                   Operations_RW, &core->default_resource_handlers),
                      0);
        ASSERT_GE(Lwm2mCore_AddObjectInstance(core, o, 0), 0);
        int64_t v = 1;
        for (int r = 0; r < 3; r++)
            ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, o, 0, r, 0, reinterpret_cast<uint8_t *>(&v), 8), 0);
    }
    static Lwm2mObservationInfo observation(uint16_t ssid, uint16_t o, uint16_t r) {
        Lwm2mObservationInfo info{};
        info.short_server_id = ssid;
        info.path[0] = o, info.path[1] = 0, info.path[2] = r, info.path[3] = 65535;
        info.token_len = 2, info.token[0] = 0x7A, info.token[1] = uint8_t(r);
        info.sequence = 9;
        info.content_format = 65535;
        return info;
    }
    StaticClient sc{};
};

TEST_F(ConfigLoadTest, EntriesWaitingForTheirServerOrObjectAreListedAndLoadedLater) {
    StaticClientPathList later{};
    ASSERT_EQ(StaticClient_LoadConfiguration(&sc, nullptr, &later, 1), 0);
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
    ASSERT_EQ(later.count, 2);
    EXPECT_EQ(later.entries[0][0], 101);
    EXPECT_EQ(later.entries[0][1], 9);
    EXPECT_EQ(later.entries[1][0], 202);
    StaticClientPathList attributes_later{};
    ASSERT_EQ(StaticClient_LoadConfiguration(&sc, nullptr, &attributes_later, 2), 0);
    EXPECT_EQ(attributes_later.count, 1);
    EXPECT_EQ(StaticClient_LoadConfiguration(&sc, 1), 1) << "entries still wait";

    // Object 9 comes: the listed entries load, the unknown server's stays.
    define(9);
    StaticClientPathList still{};
    ASSERT_EQ(StaticClient_LoadConfiguration(&sc, &later, &still, 1), 0);
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 2);
    ASSERT_EQ(still.count, 1);
    EXPECT_EQ(still.entries[0][0], 202);
    ASSERT_EQ(StaticClient_LoadConfiguration(&sc, &attributes_later, &still, 2), 0);
    EXPECT_EQ(still.count, 0);
    const Lwm2mAttributeEntry *e = Lwm2mCore_GetPathEntry(core, 101, 9, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->set[AttributePmax]);
    EXPECT_EQ(e->pmax, 5);

    EXPECT_EQ(StaticClient_LoadConfiguration(&sc, nullptr, &still, 3), 0) << "the agent's queue loads itself";
    EXPECT_EQ(StaticClient_LoadConfiguration(&sc, nullptr, &still, 4), -2);
    StaticClient_FreePathList(&later);
    StaticClient_FreePathList(&attributes_later);
    StaticClient_FreePathList(&still);
}

}  // namespace
}  // namespace client_test
