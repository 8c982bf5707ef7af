// Factory data of a working folder, read into bounded buffers: what fits is
// taken, what does not is refused whole; the DM account set-up of server
// kind 1.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "platform/efs/efs.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

std::map<std::string, std::string> &files() {
    static std::map<std::string, std::string> f;
    return f;
}
int get_content(const char *path, zavel_lwm2m_generic_data *data) {
    auto it = files().find(path);
    if (it == files().end()) return -1;
    return zavel_lwm2m_utils_generic_data_set(data, it->second.data(), it->second.size());
}
int set_content(const char *path, const zavel_lwm2m_generic_data *data, int) {
    files()[path] = std::string(reinterpret_cast<const char *>(data->bytes), data->size);
    return 0;
}

class FactoryTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        files().clear();
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.files_get_content = get_content;
        s.files_set_content = set_content;
        lwm2m_agent_services_install(&s);
        strcpy(core->working_folder, "w/");
    }
};

TEST_F(FactoryTest, FactoryBootstrapServer) {
    const std::string u255 = "coap://a.b/" + std::string(244, 'x'), u256 = u255 + "x";
    struct Case {
        const char *name;
        std::map<std::string, std::string> def;
        int result, found;
        std::string uri;
    };
    const Case cases[] = {
        {"one",
         {{"object_list", "0_0\n0_1\n1_0\n"},
          {"0_0", "0_0=coap://b.s:5683\r\n1_0=1\r\n"},
          {"0_1", "0_0=coap://d.m:5683\r\n1_0=0\r\n"}},
         0,
         1,
         "coap://b.s:5683"},
        {"none", {{"object_list", "0_1\n"}, {"0_1", "0_0=coap://d.m:5683\r\n1_0=0\r\n"}}, 0, 0, ""},
        {"two",
         {{"object_list", "0_0\n0_1\n"},
          {"0_0", "0_0=coap://b.s\r\n1_0=1\r\n"},
          {"0_1", "0_0=coap://c.s\r\n1_0=1\r\n"}},
         -3,
         1,
         "coap://b.s"},
        {"255", {{"object_list", "0_0\n"}, {"0_0", "0_0=" + u255 + "\r\n1_0=1\r\n"}}, 0, 1, u255},
        {"256", {{"object_list", "0_0\n"}, {"0_0", "0_0=" + u256 + "\r\n1_0=1\r\n"}}, -4, 0, ""},
        {"malformed", {{"object_list", "0_0\n"}, {"0_0", "0_0=coap://b.s\r\nflag\r\n"}}, 0, 0, ""},
        {"no list", {}, -1, 0, ""},
    };
    for (const Case &c : cases) {
        files().clear();
        for (auto &[name, text] : c.def) files()["w/DEF/" + name] = text;
        char uri[256] = "";
        int found = -1;
        EXPECT_EQ(Lwm2mCore_GetFactoryBootstrapServer(uri, sizeof uri, &found, "w/"), c.result) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(std::string(uri), c.uri) << c.name;
        }
    }
}

TEST_F(FactoryTest, StoredPskAndStatusFile) {
    char psk[8];
    files()["w/BST/0_1"] = "0_0=coap://b.s\r\n5_0=abcdef0\r\n";
    EXPECT_EQ(Lwm2mCore_ReadBootstrapPsk(psk, sizeof psk, "w/"), 0);
    EXPECT_STREQ(psk, "abcdef0");
    files()["w/BST/0_1"] = "5_0=abcdef01\r\n";  // as long as the buffer
    EXPECT_EQ(Lwm2mCore_ReadBootstrapPsk(psk, sizeof psk, "w/"), -1);
    EXPECT_TRUE(lwm2m_test::logged("Wrong psk size (8)"));
    EXPECT_FALSE(lwm2m_test::logged("abcdef"));

    Lwm2mStsRecord sts{};
    files()["w/0_0_STS"] = "0_0=coaps://dm.example.com:5684\r\n1_0=0\r\n";
    ASSERT_EQ(Lwm2m_parseStsObjInitFile(core, &sts), 0);
    EXPECT_STREQ(sts.uri, "coaps://dm.example.com:5684");
    EXPECT_EQ(sts.bootstrap, 0);
    files()["w/0_0_STS"] = "0_0=coap://a.b/" + std::string(260, 'x') + "\r\n1_0=1\r\n";
    EXPECT_EQ(Lwm2m_parseStsObjInitFile(core, &sts), -1);
    EXPECT_STREQ(sts.uri, "coaps://dm.example.com:5684");  // untouched
}

TEST_F(FactoryTest, DmConnectSetupText) {
    struct Case {
        const char *text;
        size_t max;
        int result;
        const char *log;
    };
    const Case cases[] = {
        {"coaps://dm.example.com:5684", 255, -1, "Malformed URL: no bootstrap data info"},
        {"coaps://dm.example.com:5684,1,2", 255, -1, "Malformed URL: too much commas in the URL sequence"},
        {"coaps://dm.example.com:5684,1", 10, -1, "not correct; data possibly malformed"},
        {"coaps://dmhost:5684,1", 255, -1, "Failed retrieving URL details"},
        {"coaps://dm.example.com:5684,0", 255, 0, nullptr},
    };
    for (const Case &c : cases) {
        lwm2m_test::log_lines().clear();
        EXPECT_EQ(Lwm2mCore_DMConnectSetup(core, c.text, c.max), c.result) << c.text;
        if (c.log) {
            EXPECT_TRUE(lwm2m_test::logged(c.log)) << c.text;
        }
    }
    EXPECT_EQ(files()["w/0_0_STS"], "0_0=coaps://dm.example.com:5684\r\n1_0=0\r\n");
    EXPECT_EQ(Lwm2mCore_DMConnectSetup(core, nullptr, 255), -2);
}

// The DM account of server kind 1 on a real file system root.
int seal(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len) {
    *out = static_cast<uint8_t *>(ovra_os_malloc(len + 1));
    (*out)[0] = 0xA5;
    for (size_t k = 0; k < len; k++) (*out)[k + 1] = in[k] ^ 0x5A;
    *out_len = len + 1;
    return 0;
}
std::string sealed_hex(const std::string &bytes) {
    std::string out = "A5";
    char b[3];
    for (unsigned char ch : bytes) snprintf(b, sizeof b, "%02X", ch ^ 0x5A), out += b;
    return out;
}

class DmAccountTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        char tmpl[] = "/tmp/lwm2m_dm_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer = tmpl;
        ASSERT_EQ(efs_set_root((outer / "efs").c_str()), 0);
        for (const char *d : {"DEF", "CUR"}) std::filesystem::create_directories(dir(d));
        put("DEF/object_list", "0_1\r\n0_3\r\n");
        put("DEF/0_1", kOld);
        put("DEF/0_3", "0_0=coaps://other.example.com\r\n1_0=0\r\n");
        put("CUR/object_list", "");
        put("0_0_STS", "0_0=coaps://old.example.com:5684\r\n1_0=0\r\n");
        strcpy(core->working_folder, "lwm2m/dm/");
        client->agent = 1;
        Lwm2mAgentServices s = *lwm2m_agent_services();
        s.server_kind = [](int) { return 1; };
        s.value_encipher = seal;
        s.provisioned_psk = [](int, uint8_t *id, size_t *id_len, uint8_t *key, size_t *key_len) {
            memcpy(id, "dev1", 4), *id_len = 4;
            memcpy(key, "\x01\x02\x03", 3), *key_len = 3;
            return 0;
        };
        lwm2m_agent_services_install(&s);
    }
    void TearDown() override {
        ClientFixture::TearDown();
        std::filesystem::remove_all(outer);
    }
    std::filesystem::path dir(const char *name) { return outer / "efs" / "lwm2m" / "dm" / name; }
    void put(const char *name, const std::string &text) { std::ofstream(dir(name)) << text; }
    std::string read(const char *name) {
        std::ifstream in(dir(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static constexpr const char *kOld =
        "0_0=coaps://"
        "old.example.com:5684\r\n1_0=0\r\n2_0=0\r\n3_0=AAAA\r\n5_0=BBBB\r\n10_0=102\r\n11_0=30\r\n";
    std::filesystem::path outer;
};

TEST_F(DmAccountTest, ManagementServerTakesTheInjectedKeysSealed) {
    ASSERT_EQ(StaticClient_DMConnectSetup(nullptr, "coaps://dm.example.com:5684,0", 255), 3);
    ASSERT_EQ(Lwm2mCore_DMConnectSetup(core, "coaps://dm.example.com:5684,0", 255), 0);
    const std::string rebuilt =
        "0_0=coaps://dm.example.com:5684\r\n1_0=0\r\n2_0=0\r\n3_0=" + sealed_hex("dev1") +
        "\r\n5_0=" + sealed_hex("\x01\x02\x03") + "\r\n10_0=102\r\n11_0=30\r\n";
    EXPECT_EQ(read("0_0_STS_NC"), rebuilt);
    EXPECT_EQ(read("CUR_DM/0_1"), rebuilt);
    EXPECT_FALSE(std::filesystem::exists(dir("0_0_STS")));
    EXPECT_FALSE(std::filesystem::exists(dir("CUR")));
    // The maker's agent keeps its one account.
    EXPECT_FALSE(std::filesystem::exists(dir("CUR_DM/0_3")));
    EXPECT_TRUE(std::filesystem::exists(dir("CUR_DM/object_list")));
}

TEST_F(DmAccountTest, BootstrapServerKeepsItsKeysAndOtherTextsAreRefused) {
    ASSERT_EQ(Lwm2mCore_DMConnectSetup(core, "coaps://bs.example.com:5684,1", 255), 0);
    EXPECT_EQ(read("0_0_STS_NC"),
              "0_0=coaps://"
              "bs.example.com:5684\r\n1_0=1\r\n2_0=0\r\n3_0=AAAA\r\n5_0=BBBB\r\n10_0=102\r\n11_0=30\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir("CUR_DM")));

    EXPECT_EQ(Lwm2mCore_DMConnectSetup(core, "coap://dm.example.com:5683,0", 255), -1);
    EXPECT_TRUE(lwm2m_test::logged("Save Security Param failed: INVALID PROTOCOL"));
    // Without the cipher the keys would be stored empty: refused.
    Lwm2mAgentServices s = *lwm2m_agent_services();
    s.value_encipher = nullptr;
    lwm2m_agent_services_install(&s);
    EXPECT_EQ(Lwm2mCore_DMConnectSetup(core, "coaps://dm.example.com:5684,0", 255), -1);
    EXPECT_FALSE(std::filesystem::exists(dir("CUR_DM")));
}

// What the agent was asked to drop: custom directories and (task, feature).
std::vector<int> &customs() {
    static std::vector<int> v;
    return v;
}
std::set<std::pair<int, int>> &resets() {
    static std::set<std::pair<int, int>> v;
    return v;
}

TEST_F(DmAccountTest, AnAcceptedAccountDropsTheCustomObjectsAndEveryAgentsStoredSessions) {
    Lwm2mAgentServices s = *lwm2m_agent_services();
    s.remove_custom_dir = [](int agent) {
        customs().push_back(agent);
        return 0;
    };
    s.reset_connection_data = [](int task, int feature) {
        resets().insert({task, feature});
        return task == 3 ? -3 : 0;
    };
    std::set<std::pair<int, int>> all;
    for (int task = 0; task < 5; task++)
        for (int feature = 0; feature < 5; feature++) all.insert({task, feature});
    for (int kind : {1, 0}) {
        s.server_kind = kind == 1 ? [](int) { return 1; } : [](int) { return 0; };
        lwm2m_agent_services_install(&s);
        customs().clear();
        resets().clear();
        EXPECT_EQ(Lwm2mCore_DMConnectSetup(core, "coaps://dm.example.com:5684", 255), -1);
        EXPECT_TRUE(customs().empty() && resets().empty()) << "a refused text drops nothing";
        ASSERT_EQ(Lwm2mCore_DMConnectSetup(core, "coaps://dm.example.com:5684,1", 255), 0) << kind;
        EXPECT_EQ(customs(), std::vector<int>{1}) << kind;
        EXPECT_EQ(resets(), all) << kind;
        EXPECT_FALSE(lwm2m_test::logged("data for task")) << "an agent that keeps none is no failure";
    }
}

}  // namespace
}  // namespace client_test
