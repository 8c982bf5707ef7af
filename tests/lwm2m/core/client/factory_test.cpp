// Factory data of a working folder, read into bounded buffers: what fits is
// taken, what does not is refused whole.
#include <map>
#include <string>

#include "lwm2m/core/client/lwm2m_factory.h"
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

}  // namespace
}  // namespace client_test
