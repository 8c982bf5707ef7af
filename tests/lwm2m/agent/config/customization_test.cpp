// The customization loader on INI fixtures, and endpoint names per mode.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "lwm2m/agent/config/customization.h"
#include "tests/lwm2m/agent/config/config_fixture.h"

namespace {

using config_test::ConfigRoot;
namespace fs = std::filesystem;
using custom = zavel_lwm2m_customization;

class Customization : public ConfigRoot {
   protected:
    custom load(const std::string *content, int carrier) {
        zavel_lwm2m_carrier_config_set_current_carrier(carrier);
        if (content) put("lwm2m/VZW/lwm2m_VZW.ini", *content);
        custom c;
        memset(&c, 0xA5, sizeof c);
        zavel_lwm2m_appconfig_load(&c, "lwm2m/VZW/lwm2m_VZW.ini");
        return c;
    }
};

TEST_F(Customization, IniFixtures) {
    const std::string long_name(150, 'n');
    const std::string long_secret = std::string(70, 's') + "SECRETTAIL";
    struct Case {
        const char *what;
        std::string content;  // "-" for no file
        int carrier;
        std::function<void(const custom &)> check;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"missing file: all defaults",
         "-",
         2,
         [](const custom &c) {
             EXPECT_EQ(memcmp(&c, &zavel_lwm2m_appconfig_defaults, sizeof c), 0);
             EXPECT_EQ(c.agent_id, 6);
             EXPECT_EQ(c.mode, 0);
         },
         {}},
        {"the agent id alone",
         "[GENERAL]\nAGENT_ID=2\n",
         2,
         [](const custom &c) {
             custom want = zavel_lwm2m_appconfig_defaults;
             want.agent_id = 2;
             want.mode = 1;
             EXPECT_EQ(memcmp(&c, &want, sizeof c), 0);
         },
         {}},
        {"BOM and CR LF",
         "\xEF\xBB\xBF[SERVER_OBJECT]\r\nDM_BINDING_MODE=U\r\nDM_LIFETIME=77\r\n",
         1,
         [](const custom &c) {
             EXPECT_STREQ(c.dm_binding_mode, "U");
             EXPECT_EQ(c.dm_lifetime, 77u);
         },
         {}},
        {"bad lines are skipped, the others apply",
         "no equals here\n[GENERAL\nDTLS_MAX_ALERTS=5\n[POWER]\n= 3\nPW_RELEASE_TIME=40\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.dtls_max_alerts, 12);  // before any good section: no section
             EXPECT_EQ(c.pw_release_time, 40);
         },
         {}},
        {"a key under the wrong section",
         "[GENERAL]\nDM_LIFETIME=5\n[general]\nDTLS_MAX_ALERTS=3\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.dm_lifetime, 300u);
             EXPECT_EQ(c.dtls_max_alerts, 12);
         },
         {}},
        {"trailing letters and letters only",
         "[SERVER_OBJECT]\nDM_LIFETIME=86400abc\nDM_MAX_ATTEMPTS=abc\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.dm_lifetime, 86400u);
             EXPECT_EQ(c.dm_max_attempts, 6);
         },
         {}},
        {"AGENT_ID 300 keeps its low byte, then is fixed",
         "[GENERAL]\nAGENT_ID=300\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.agent_id, 1);
             EXPECT_EQ(c.mode, 0);
         },
         {"Received an invalid task identifier: 44.", "Fix task identifier"}},
        {"over-long texts are cut to their field",
         "[GENERAL]\nEP_NAME=" + long_name + "\nSECRET=" + long_secret + "\nOPERATOR=ABCDEFGHIJKLMN\n",
         1,
         [&](const custom &c) {
             EXPECT_EQ(std::string(c.ep_name), long_name.substr(0, 128));
             EXPECT_EQ(std::string(c.secret), long_secret.substr(0, 64));
             EXPECT_STREQ(c.operator_name, "ABCDEFGHIJ");
             EXPECT_EQ(c.mode, 0);  // OPERATOR names no mode; agent 1 gives 0
         },
         {"EP_NAME longer than 128 characters: cut", "SECRET longer than 64 characters: cut"}},
        {"an inline ' ;' ends a value",
         "[GENERAL]\nEP_NAME=abc ;def\nIDENTITY=x;y\n",
         1,
         [](const custom &c) {
             EXPECT_STREQ(c.ep_name, "abc");
             EXPECT_STREQ(c.identity, "x;y");
         },
         {}},
        {"TMO agent and OPERATOR agree",
         "[GENERAL]\nOPERATOR=TMO\nAGENT_ID=4\n",
         4,
         [](const custom &c) { EXPECT_EQ(c.mode, 2); },
         {}},
        {"the agent id wins over OPERATOR",
         "[GENERAL]\nOPERATOR=ZAVEL\nAGENT_ID=1\n",
         1,
         [](const custom &c) { EXPECT_EQ(c.mode, 0); },
         {}},
        {"DCM has no customization of its own",
         "[GENERAL]\nOPERATOR=ATT\nAGENT_ID=3\n",
         3,
         [](const custom &c) { EXPECT_EQ(c.mode, 1); },
         {"LwM2M customization not found for ID: 3"}},
        {"the maker's agent on VZW takes APN_CID_ZVL_VZW",
         "[GENERAL]\nAGENT_ID=0\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.mode, 3);
             EXPECT_EQ(c.apn_cid, 3);
         },
         {}},
        {"the maker's agent elsewhere keeps APN_CID",
         "[GENERAL]\nAGENT_ID=0\n",
         2,
         [](const custom &c) { EXPECT_EQ(c.apn_cid, 2); },
         {}},
        {"numbers are cut to their field",
         "[SECURITY_OBJECT]\nBOOT_MAX_ATTEMPTS=258\nBOOT_SERVER_INST=-2\n",
         1,
         [](const custom &c) {
             EXPECT_EQ(c.boot_max_attempts, 2);
             EXPECT_EQ(c.boot_server_inst, -2);
         },
         {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(host("lwm2m"));
        clear_logs();
        std::string content = k.content;
        custom c = load(content == "-" ? nullptr : &content, k.carrier);
        k.check(c);
        for (const std::string &l : k.logs) EXPECT_TRUE(logged(l)) << l;
        if (k.content == "-") {
            EXPECT_TRUE(logs().empty());
        }
        for (const std::string &l : logs()) EXPECT_EQ(l.find("SECRETTAIL"), std::string::npos) << l;
    }
}

TEST_F(Customization, HandlerAnswersWhetherARowMatched) {
    custom c = zavel_lwm2m_appconfig_defaults;
    EXPECT_EQ(zavel_lwm2m_appconfig_ini_handler(&c, "POWER", "PW_ADVANCE_TIME", "9"), 1);
    EXPECT_EQ(zavel_lwm2m_appconfig_ini_handler(&c, "POWER", "PW_ADVANCE_TIME", "x"), 1);
    EXPECT_EQ(zavel_lwm2m_appconfig_ini_handler(&c, "POWER", "NOPE", "1"), 0);
    EXPECT_EQ(zavel_lwm2m_appconfig_ini_handler(&c, "END_CONFIG", "END_CONFIG", "1"), 0);
    EXPECT_EQ(c.pw_advance_time, 9);
    // Every row but the last names a field inside the record.
    for (const auto &row : zavel_lwm2m_appconfig_keys) {
        if (row.type == 8) break;
        EXPECT_LE(row.offset + row.width, sizeof(custom)) << row.key;
    }
    EXPECT_STREQ(zavel_lwm2m_appconfig_keys[45].section, "END_CONFIG");
}

zavel_lwm2m_ep_sources src(const char *injected, const char *imei, const char *msisdn = nullptr,
                           const char *tid = nullptr, int tid_flag = -1, const char *device = nullptr,
                           int att_old = 0) {
    return zavel_lwm2m_ep_sources{injected, imei, msisdn, tid, tid_flag, device, att_old};
}

TEST(EndpointName, PerModeTable) {
    struct Case {
        int mode, ep_name_mode;
        zavel_lwm2m_ep_sources src;
        size_t size;
        int rc;
        const char *name;
    };
    const char *imei = "356938035643809";
    const Case cases[] = {
        {0, 0, src(nullptr, imei, "5551234567"), 25, 0, "urn:imei:356938035643809"},
        {0, 0, src(nullptr, imei), 24, -1, ""},
        // 42 characters: the name needs more than the mode's 41 bytes.
        {0, 1, src(nullptr, imei, "5551234567"), 43, 0, "urn:imei-msisdn:356938035643809-5551234567"},
        {0, 1, src(nullptr, imei, "5551234567"), 42, -1, ""},
        {0, 1, src(nullptr, imei, ""), 40, -1, ""},
        {0, 0, src("injected-name", imei), 14, 0, "injected-name"},
        {0, 0, src("injected-name", imei), 13, -1, ""},
        {1, 0, src(nullptr, imei), 25, 0, "urn:imei:356938035643809"},
        {1, 0, src(nullptr, imei, nullptr, nullptr, 0, nullptr, 1), 16, 0, "356938035643809"},
        {1, 0, src(nullptr, nullptr), 25, -1, ""},
        {2, 0, src("injected-name", imei), 64, 0, "tmo-endpoint"},
        {3, 0, src(nullptr, imei, nullptr, "TID0001", 1, "dev-3"), 64, 0, "TID0001"},
        {3, 0, src(nullptr, imei, nullptr, "TID0001", 0, "dev-3"), 64, 0, "dev-3"},
        {3, 0, src(nullptr, imei, nullptr, nullptr, -1, nullptr), 64, -1, ""},
        {3, 0, src(nullptr, imei, nullptr, "AB", 1, nullptr), 4, -1, ""},
        {4, 0, src(nullptr, imei), 16, 0, "356938035643809"},
        {4, 0, src("injected-name", imei), 64, 0, "injected-name"},
        {9, 0, src(nullptr, imei), 13, 0, "Zavel_Client"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + " " + k.name + " size " + std::to_string(k.size));
        custom c = zavel_lwm2m_appconfig_defaults;
        c.mode = k.mode;
        c.ep_name_mode = static_cast<uint8_t>(k.ep_name_mode);
        snprintf(c.ep_name, sizeof c.ep_name, "tmo-endpoint");
        char out[80];
        memset(out, 0, sizeof out);
        EXPECT_EQ(zavel_lwm2m_build_endpoint_name_from(&c, &k.src, out, k.size), k.rc);
        EXPECT_STREQ(out, k.name);
    }
}

}  // namespace
