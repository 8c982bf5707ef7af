// A client that bootstraps, registers and restarts, driven as the agent task
// drives it: the bootstrap server's writes reach "BST/" only at the finish,
// and the restarted client takes its servers from those files and its
// registration from the agent's store: an update within the lifetime, a new
// registration after it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "platform/efs/efs.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

using coap_test::cat;
using coap_test::option;

const char kFolder[] = "lwm2m/t/";

// The agent's store of registration activity, by short server id.
std::map<uint16_t, Lwm2mServerInfo> &stored() {
    static std::map<uint16_t, Lwm2mServerInfo> m;
    return m;
}
int store_info(int, const Lwm2mServerInfo *info) {
    stored()[info->short_server_id] = *info;
    return 0;
}
int load_info(int, Lwm2mServerInfo *out, int capacity, int *count) {
    if (stored().empty()) return -3;
    *count = 0;
    for (auto &[id, info] : stored())
        if (*count < capacity) out[(*count)++] = info;
    return 0;
}

class RestartTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lwm2m_restart_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer = tmpl;
        ASSERT_EQ(efs_set_root((outer / "efs").c_str()), 0);
        std::filesystem::create_directories(dir("DEF"));
        std::ofstream(dir("DEF") / "object_list").close();
        install_client_services();
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.store_server_info = store_info;
        s.load_server_info = load_info;
        lwm2m_agent_services_install(&s);
        stored().clear();
    }
    void TearDown() override {
        StaticClient_Delete(client);
        remove_client_services();
        std::filesystem::remove_all(outer);
    }
    std::filesystem::path dir(const char *name) { return outer / "efs" / kFolder / name; }
    static std::string read(const std::filesystem::path &p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A client started as the agent task starts it, from its working folder.
    void start() {
        StaticClient_Delete(client);
        client = StaticClient_New(0);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 6001, 0), 0);
        ASSERT_EQ(StaticClient_SetWorkingDir(client, kFolder), 0);
        StaticClientServerBlock block{};
        // "DEF/" names no bootstrap server: the agent's one is used.
        EXPECT_EQ(StaticClient_initFromFactoryFiles(client, &block),
                  std::filesystem::exists(dir("BST")) ? 0 : -1);
        ASSERT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://127.0.0.2:5783"), 0);
        ASSERT_EQ(StaticClient_Init(client, &block), 0);
        ASSERT_EQ(StaticClient_LoadPersistency(client, 0), 0);
        core = client->client->core;
        sock = static_cast<FakeSocket *>(coap_instance_socket(client->client->coap, 0));
    }
    template <typename P>
    bool tick_until(int ticks, P pred) {
        return client_test::tick_until(client, ticks, pred);
    }
    bool sends(int ticks) {
        size_t before = sock->sent.size();
        return tick_until(ticks, [&] { return sock->sent.size() > before; });
    }
    coap_test::Parsed last() { return parse_datagram(sock->sent.back().bytes); }
    void answer(uint8_t code, const Bytes &options = {}) {
        answer_last(sock, code, options);
        tick_until(1, [] { return false; });
    }
    // A confirmable request of the bootstrap server; the code of its answer.
    uint8_t from_bootstrap(uint8_t code, const Bytes &rest) {
        Bytes b = {0x41, code, uint8_t(mid >> 8), uint8_t(mid), 0x7A};
        mid++;
        b.insert(b.end(), rest.begin(), rest.end());
        sock->inbox.push_back({coap_test::make_address("127.0.0.2", 5783), b});
        tick_until(1, [] { return false; });
        return last().p.code;
    }
    // TLV writes of /0/1 (server 101, no security) and /1/1 (lifetime 20).
    void write_configuration() {
        std::string uri = "coap://127.0.0.1:5683";
        Bytes sec = {0xC8, 0x00, uint8_t(uri.size())};
        sec.insert(sec.end(), uri.begin(), uri.end());
        sec = cat({sec, {0xC1, 0x01, 0x00, 0xC1, 0x02, 0x03, 0xC1, 0x0A, 0x65}});
        Bytes tlv = {0x2D, 0x16};
        EXPECT_EQ(from_bootstrap(
                      0x03, cat({option(11, text("0")), option(0, text("1")), option(1, tlv), {0xFF}, sec})),
                  0x44);
        Bytes srv = {0xC1, 0x00, 0x65, 0xC1, 0x01, 0x14, 0xC1, 0x07, 'U'};
        EXPECT_EQ(from_bootstrap(
                      0x03, cat({option(11, text("1")), option(0, text("1")), option(1, tlv), {0xFF}, srv})),
                  0x44);
    }
    static Bytes text(const char *t) { return Bytes(t, t + strlen(t)); }
    Lwm2mServerRecord *server() { return GetServerObjectByShortServerID(core, 101); }
    // First boot: bootstrap, then registration at rd/abc.
    void bootstrap_and_register() {
        start();
        ASSERT_TRUE(sends(4));
        EXPECT_EQ(last().path(), "bs");
        answer(0x44);
        ASSERT_EQ(core->bootstrap_state, Bootstrap_Writing);
        write_configuration();
        // The writes are held until the finish.
        EXPECT_FALSE(std::filesystem::exists(dir("BST")));
        int held = 0;
        EXPECT_EQ(Lwm2mCore_IsInBootstrapMemory(core, 1, &held), 0);
        EXPECT_EQ(held, 1);
        EXPECT_EQ(from_bootstrap(0x02, option(11, text("bs"))), 0x44);
        ASSERT_TRUE(sends(6));
        EXPECT_EQ(last().path(), "rd");
        EXPECT_EQ(read(dir("BST") / "object_list"), "0_1\r\n1_1\r\n");
        EXPECT_NE(read(dir("BST") / "0_1").find("0_0=coap://127.0.0.1:5683\r\n"), std::string::npos);
        EXPECT_NE(read(dir("BST") / "1_1").find("1_0=20\r\n"), std::string::npos);
        EXPECT_TRUE(Lwm2mList_IsEmpty(&core->bootstrap_memory));
        answer(0x41, cat({option(8, text("rd")), option(0, text("abc"))}));
        ASSERT_EQ(server()->state, Reg_Ok);
        registered_at = world().now_ms;
        tick_until(1, [] { return false; });
        ASSERT_EQ(stored().count(101), 1u);
        EXPECT_EQ(stored()[101].status, 1);
        EXPECT_STREQ(stored()[101].location, "/rd/abc");
    }

    std::filesystem::path outer;
    StaticClient *client = nullptr;
    Lwm2mCoreContext *core = nullptr;
    FakeSocket *sock = nullptr;
    uint16_t mid = 0x3000;
    uint64_t registered_at = 0;
};

TEST_F(RestartTest, WithinTheLifetimeTheRestartedClientUpdates) {
    ASSERT_NO_FATAL_FAILURE(bootstrap_and_register());
    world().now_ms += 3000;
    ASSERT_NO_FATAL_FAILURE(start());
    bool bootstrapped = false;
    EXPECT_EQ(StaticClient_IsBootstrapped(client, &bootstrapped), 0);
    ASSERT_NE(server(), nullptr);
    EXPECT_EQ(server()->lifetime, 20);
    EXPECT_EQ(server()->state, Reg_UpdateRejected);
    ASSERT_TRUE(sends(30));
    coap_test::Parsed update = last();
    EXPECT_EQ(update.p.code, 0x02);
    EXPECT_EQ(update.path(), "rd/abc");
    EXPECT_LT(world().now_ms - registered_at, 20000u);
    EXPECT_TRUE(StaticClient_IsBootstrapped(client, &bootstrapped) == 0 && bootstrapped);
}

// A power cycle starts the clock again: the stored times lie ahead of it.
TEST_F(RestartTest, WhenTheClockStartedAgainTheRestoredClientUpdatesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(bootstrap_and_register());
    world().now_ms = 4000;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(server(), nullptr);
    EXPECT_EQ(server()->state, Reg_UpdateRejected);
    EXPECT_EQ(server()->last_registration, 4000u) << "the lifetime counts from the restart";
    ASSERT_TRUE(sends(2));
    EXPECT_EQ(last().p.code, 0x02);
    EXPECT_EQ(last().path(), "rd/abc");
}

TEST_F(RestartTest, AfterTheLifetimeTheRestartedClientRegistersAnew) {
    ASSERT_NO_FATAL_FAILURE(bootstrap_and_register());
    world().now_ms += 25000;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(server()->state, Reg_ToDo);
    EXPECT_TRUE(lwm2m_test::logged("Lifetime expired. Required full reg for shsid 101"));
    ASSERT_TRUE(sends(4));
    EXPECT_EQ(last().path(), "rd");
    EXPECT_EQ(std::string(last().p.uri_query, last().p.uri_query_len), "ep=dev1&lt=20&b=U&lwm2m=1.0");
}

TEST_F(RestartTest, ResetBeforeANewBootstrapRunsEveryStepAndKeepsTheBootstrapServer) {
    ASSERT_NO_FATAL_FAILURE(bootstrap_and_register());
    // A directory inside "BST/" cannot be removed as a file: that step fails.
    std::filesystem::create_directories(dir("BST") / "stuck");
    EXPECT_EQ(Lwm2mCore_ResetBootstrapData(core), -1);
    EXPECT_EQ(Lwm2mCore_CountServers(core), 0);
    EXPECT_FALSE(Lwm2mCore_Exists(core, 1, 1, -1, -1));
    EXPECT_FALSE(Lwm2mCore_Exists(core, 0, 1, -1, -1));
    EXPECT_EQ(Lwm2mSecurity_FindByShortServerID(core, 101), nullptr);
    EXPECT_EQ(client->client->use_factory_bootstrap, 0);

    std::filesystem::remove(dir("BST") / "stuck");
    EXPECT_EQ(Lwm2mCore_ResetBootstrapData(core), 0);
    EXPECT_FALSE(std::filesystem::exists(dir("BST")));
    // The bootstrap server is asked again.
    Lwm2mCore_SetBootstrapState(core, Bootstrap_Start);
    ASSERT_TRUE(sends(4));
    EXPECT_EQ(last().path(), "bs");
    EXPECT_EQ(Lwm2mCore_DebugPrintAddress(&sock->sent.back().peer), std::string("127.0.0.2:5783"));
}

TEST(BootstrapMemory, HoldsEachInstanceOnceAndAtMostTenPerKind) {
    lwm2m_test::log_lines().clear();
    Lwm2mAgentServices s = lwm2m_agent_services_defaults();
    s.log = lwm2m_test::capture_log;
    lwm2m_agent_services_install(&s);
    Lwm2mCoreContext *core = Lwm2mCore_New();
    ASSERT_NE(core, nullptr);
    for (int i = 0; i < 10; i++) ASSERT_EQ(Lwm2mCore_AddBootstrapInstance(core, i % 2, i), 0) << i;
    EXPECT_EQ(Lwm2mCore_AddBootstrapInstance(core, 1, 9), 0);  // already held
    EXPECT_EQ(Lwm2mList_Count(&core->bootstrap_memory), 10);
    EXPECT_EQ(Lwm2mCore_AddBootstrapInstance(core, 1, 11), -1);
    EXPECT_TRUE(lwm2m_test::logged("exceeding the maximum allowed (10)"));
    // Access Control instances count apart.
    EXPECT_EQ(Lwm2mCore_AddBootstrapInstance(core, 2, 0), 0);
    EXPECT_EQ(Lwm2mCore_AddBootstrapInstance(core, 70000, 0), -2);
    EXPECT_EQ(Lwm2mCore_AddBootstrapInstance(core, 1, -1), -2);
    int held = 0;
    EXPECT_EQ(Lwm2mCore_IsInBootstrapMemory(core, 2, &held), 0);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(Lwm2mCore_ResetBootstrapInstances(core), 0);
    EXPECT_EQ(Lwm2mCore_IsInBootstrapMemory(core, 2, &held), 0);
    EXPECT_EQ(held, 0);
    Lwm2mCore_Delete(core);
    lwm2m_agent_services_install(nullptr);
}

}  // namespace
}  // namespace client_test
