// The carrier settings files: parameters and their limits, file bytes, bad
// files, injected names and keys (the secret sealed), bootstrap marker.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "lwm2m/agent/config/carrier_config.h"
#include "tests/lwm2m/agent/config/config_fixture.h"

namespace {

using config_test::ConfigRoot;
namespace fs = std::filesystem;

// The per-task copies as the agent contexts keep them.
struct Copies {
    static inline std::map<int, int32_t> dtls, pdp;
    static inline std::map<int, uint32_t> polling;
    static inline std::map<int, uint8_t> ipv4;
    template <typename M, typename T>
    static int get(M &m, int agent, T *out) {
        auto it = m.find(agent);
        if (it == m.end()) return -1;
        *out = it->second;
        return 0;
    }
    static void install() {
        dtls.clear(), pdp.clear(), polling.clear(), ipv4.clear();
        Lwm2mCarrierContextView v{};
        v.get_dtls_timeout = [](int a, int32_t *o) { return get(dtls, a, o); };
        v.set_dtls_timeout = [](int a, int32_t x) { return dtls[a] = x, 0; };
        v.get_polling_time = [](int a, uint32_t *o) { return get(polling, a, o); };
        v.set_polling_time = [](int a, uint32_t x) { return polling[a] = x, 0; };
        v.get_ipv4_only = [](int a, uint8_t *o) { return get(ipv4, a, o); };
        v.set_ipv4_only = [](int a, uint8_t x) { return ipv4[a] = x, 0; };
        v.get_pdp_activity_timeout = [](int a, int32_t *o) { return get(pdp, a, o); };
        v.set_pdp_activity_timeout = [](int a, int32_t x) { return pdp[a] = x, 0; };
        v.apn_type = [](int, int cid) { return cid <= 3 ? 0 : -1; };
        zavel_lwm2m_carrier_config_set_context_view(&v);
    }
};

class CarrierConfig : public ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        Copies::install();
    }
    static std::string hexof(const std::string &s) {
        std::string h;
        char b[4];
        for (unsigned char c : s) snprintf(b, sizeof b, "%02x", c), h += b;
        return h;
    }
    static zavel_lwm2m_generic_data data_of(const std::string &s) {
        zavel_lwm2m_generic_data d{};
        if (!s.empty()) zavel_lwm2m_utils_generic_data_set(__FILE__, __LINE__, &d, s.data(), s.size(), 0);
        return d;
    }
    static std::string text_of(zavel_lwm2m_generic_data &d) {
        std::string s(reinterpret_cast<const char *>(d.bytes), d.size);
        zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &d);
        return s;
    }
    int write_keys(int agent, const std::string &id, const std::string &psk) {
        zavel_lwm2m_generic_data a = data_of(id), b = data_of(psk);
        int rc = zavel_lwm2m_utils_injected_sec_keys(agent, &a, &b, 1);
        text_of(a), text_of(b);
        return rc;
    }
    int read_keys(int agent, std::string &id, std::string &psk) {
        zavel_lwm2m_generic_data a{}, b{};
        int rc = zavel_lwm2m_utils_injected_sec_keys(agent, &a, &b, 0);
        id = text_of(a);
        psk = text_of(b);
        return rc;
    }
};

TEST_F(CarrierConfig, ParametersAtAndPastTheirLimits) {
    struct Case {
        int id;
        int64_t value;
        int rc;
    };
    const Case cases[] = {
        {0, 29, -2},  {0, 1801, -2},        {0, 0, 0},           {0, 30, 0},      {0, 1800, 0}, {1, 2, -2},
        {1, 1, 0},    {4, 1, -2},           {4, 2592001, -2},    {4, 2592000, 0}, {9, 2, -2},   {9, 1, 0},
        {10, -1, -2}, {10, 2147483648, -2}, {10, 2147483647, 0}, {6, 1, -2},      {7, 0, -2},   {11, 1, -2},
        {2, 0, -2},   {2, 7, -1},           {3, 7, -1},          {5, 3, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.id) + "=" + std::to_string(k.value));
        EXPECT_EQ(zavel_lwm2m_carrier_config_set_param(1, k.id, k.value), k.rc);
        if (k.rc != 0) continue;
        int32_t got = -7;
        EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(1, k.id, &got), 0);
        EXPECT_EQ(got, static_cast<int32_t>(k.value));
    }
    // A refused value wrote nothing: the files hold the last good ones.
    EXPECT_EQ(hexof(read("lwm2m/VZW/config/dtls_timeout")), "08070000");
    EXPECT_EQ(hexof(read("lwm2m/VZW/config/polling_time")), "008d2700");
    EXPECT_EQ(hexof(read("lwm2m/VZW/config/pdp_activity_timeout")), "ffffff7f");
    int32_t got = 0;
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(1, 7, &got), -1);
    EXPECT_TRUE(logged("Wrong paramId value"));
    EXPECT_TRUE(logged("Invalid param id: 6"));
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(5, 0, &got), -2);
}

TEST_F(CarrierConfig, FilesAreLittleEndianAndReadWithoutTheCopies) {
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_dtls_timeout(2, 300), 0);
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_msgid(2, 0x1234), 0);
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_ipv4_only(2, 1), 0);
    EXPECT_EQ(hexof(read("lwm2m/ATT/config/dtls_timeout")), "2c010000");
    EXPECT_EQ(hexof(read("lwm2m/ATT/config/msgID")), "34120000");
    EXPECT_EQ(hexof(read("lwm2m/ATT/config/ipv4_only")), "01000000");
    // A restarted agent has no copies yet: the files answer, and fill them.
    zavel_lwm2m_carrier_config_set_context_view(nullptr);
    Copies::install();
    int32_t dtls = 0;
    uint16_t msgid = 0;
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_dtls_timeout(2, &dtls), 0);
    EXPECT_EQ(dtls, 300);
    EXPECT_EQ(Copies::dtls[2], 300);
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_msgid(2, &msgid), 0);
    EXPECT_EQ(msgid, 0x1234);
    EXPECT_EQ(zavel_lwm2m_carrier_config_load_ipv4_only(2), 0);
    EXPECT_EQ(Copies::ipv4[2], 1);
    // Defaults where a file is missing.
    int32_t pdp = 0;
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_pdp_activity_timeout(1, &pdp), 0);
    EXPECT_EQ(pdp, 270);
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_pdp_activity_timeout(4, &pdp), 0);
    EXPECT_EQ(pdp, 100000000);
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_msgid(4, &msgid), -5);
    int32_t retrans = 5;
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(4, 9, &retrans), 0);
    EXPECT_EQ(retrans, 0);
    int32_t v4 = 0;
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(4, 1, &v4), 0);
    EXPECT_EQ(v4, 1);  // no copy: IPv4-only by default
}

TEST_F(CarrierConfig, BadFilesGiveDefaultsOrErrors) {
    struct Case {
        const char *file;
        std::string content;
        int param;        // parameter read, or -1 for msgID
        int32_t expect;   // value read
        const char *log;  // logged, or ""
    };
    const Case cases[] = {
        {"dtls_timeout", "", 0, 60, "DTLS Tout file read failure"},
        {"dtls_timeout", std::string("\x2d\x00\x00", 3), 0, 60, "DTLS Tout file read failure"},
        {"dtls_timeout", std::string("\x2d\x00\x00\x00\x09", 5), 0, 45, ""},
        {"dtls_timeout", std::string("\x88\x13\x00\x00", 4), 0, 60,
         "Invalid value in DTLS TOUT file, using default value"},
        {"polling_time", std::string("\x05\x00\x00", 3), 4, 10, "External polling time file read failure"},
        {"dtls_retrans", "", 9, 0, "dtls retrans status read failure"},
        {"msgID", std::string("\x01\x02\x03", 3), -1, -1, "Failed to retrieve last msgID. RES -1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.file) + " of " + std::to_string(k.content.size()) + " bytes");
        Copies::install();
        clear_logs();
        put(std::string("lwm2m/VZW/config/") + k.file, k.content);
        int32_t got = -9;
        if (k.param >= 0) {
            EXPECT_EQ(zavel_lwm2m_carrier_config_get_param(1, k.param, &got), 0);
            EXPECT_EQ(got, k.expect);
        } else {
            uint16_t id = 0;
            EXPECT_EQ(zavel_lwm2m_carrier_config_read_msgid(1, &id), -1);
        }
        if (*k.log) {
            EXPECT_TRUE(logged(k.log)) << k.log;
        }
    }
}

TEST_F(CarrierConfig, ApnCidFileIsCheckedText) {
    uint8_t cid = 0;
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_apn_cid(1, &cid), -5);
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_apn_cid(1, 3), 0);
    EXPECT_EQ(read("lwm2m/VZW/config/apnCid_config"), "3\r\n");
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_apn_cid(1, &cid), 0);
    EXPECT_EQ(cid, 3);
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_apn_cid(1, 4), -2);  // no PDP type for cid 4
    EXPECT_EQ(zavel_lwm2m_carrier_config_store_apn_cid(1, 7), -2);
    EXPECT_EQ(read("lwm2m/VZW/config/apnCid_config"), "3\r\n");
    for (const char *bad : {"abc", "", "3x\r\n", "\r\n"}) {
        put("lwm2m/VZW/config/apnCid_config", bad);
        EXPECT_EQ(zavel_lwm2m_carrier_config_read_apn_cid(1, &cid), -1) << bad;
    }
    EXPECT_TRUE(logged("lwm2m/VZW/config/apnCid_config is empty or invalid"));
    put("lwm2m/VZW/config/apnCid_config", "300\r\n");
    EXPECT_EQ(zavel_lwm2m_carrier_config_read_apn_cid(1, &cid), -1);
    EXPECT_TRUE(logged("Invalid apn context id (300)"));
}

TEST_F(CarrierConfig, InjectedSecretIsSealedAndOnlyItsOwnAgentOpensIt) {
    const std::string id = "identity-0001", psk = "0123456789abcdef-psk-secret";
    ASSERT_EQ(write_keys(1, id, psk), 0);
    EXPECT_EQ(read("lwm2m/VZW/config/conp2"), id);
    const std::string sealed = read("lwm2m/VZW/config/conp3");
    EXPECT_EQ(sealed.substr(0, 4), "ZSL1");
    for (size_t i = 0; i + 4 <= psk.size(); i++)
        EXPECT_EQ(sealed.find(psk.substr(i, 4)), std::string::npos) << i;
    std::string got_id, got_psk;
    ASSERT_EQ(read_keys(1, got_id, got_psk), 0);
    EXPECT_EQ(got_id, id);
    EXPECT_EQ(got_psk, psk);
    // As the DM server's credentials, with the buffers' sizes checked.
    uint8_t idb[64], keyb[64];
    size_t idn = sizeof idb, keyn = sizeof keyb;
    ASSERT_EQ(zavel_lwm2m_utils_injected_psk(1, idb, &idn, keyb, &keyn), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(keyb), keyn), psk);
    EXPECT_EQ(idn, id.size());
    keyn = psk.size() - 1;
    EXPECT_EQ(zavel_lwm2m_utils_injected_psk(1, idb, &idn, keyb, &keyn), -1);
    // The same sealed bytes under another agent's label do not open.
    put("lwm2m/ATT/config/conp2", id);
    put("lwm2m/ATT/config/conp3", sealed);
    EXPECT_EQ(read_keys(2, got_id, got_psk), -1);
    EXPECT_TRUE(got_psk.empty());
    // Every changed byte and every cut is refused.
    for (size_t i = 0; i < sealed.size(); i++) {
        std::string t = sealed;
        t[i] = static_cast<char>(t[i] ^ 0x01);
        if (i < 4) continue;  // a changed magic reads as an old clear file
        put("lwm2m/VZW/config/conp3", t);
        EXPECT_EQ(read_keys(1, got_id, got_psk), -1) << i;
    }
    put("lwm2m/VZW/config/conp3", sealed.substr(0, sealed.size() - 1));
    EXPECT_EQ(read_keys(1, got_id, got_psk), -1);
    for (const std::string &l : logs()) EXPECT_EQ(l.find(psk), std::string::npos) << l;
}

TEST_F(CarrierConfig, OlderClearSecretIsReadThenSealed) {
    put("lwm2m/TMO/config/conp2", "old-id");
    put("lwm2m/TMO/config/conp3", "old-clear-secret");
    std::string id, psk;
    ASSERT_EQ(read_keys(4, id, psk), 0);
    EXPECT_EQ(psk, "old-clear-secret");
    const std::string now = read("lwm2m/TMO/config/conp3");
    EXPECT_EQ(now.substr(0, 4), "ZSL1");
    EXPECT_EQ(now.find("old-clear"), std::string::npos);
    ASSERT_EQ(read_keys(4, id, psk), 0);
    EXPECT_EQ(psk, "old-clear-secret");
}

TEST_F(CarrierConfig, InjectedDataLimitsAndHalfPairs) {
    const std::string b64(64, 'k'), b65(65, 'k');
    ASSERT_EQ(write_keys(1, "id", "secret"), 0);
    const std::string before2 = read("lwm2m/VZW/config/conp2"), before3 = read("lwm2m/VZW/config/conp3");
    EXPECT_EQ(write_keys(1, b65, "secret"), -1);
    EXPECT_EQ(write_keys(1, "id", b65), -1);
    EXPECT_EQ(write_keys(1, "", "secret"), -1);
    EXPECT_EQ(write_keys(1, "id", ""), -1);
    EXPECT_EQ(read("lwm2m/VZW/config/conp2"), before2);
    EXPECT_EQ(read("lwm2m/VZW/config/conp3"), before3);
    EXPECT_EQ(write_keys(1, b64, b64), 0);
    EXPECT_EQ(write_keys(1, "", ""), 0);
    EXPECT_FALSE(exists("lwm2m/VZW/config/conp2"));
    EXPECT_FALSE(exists("lwm2m/VZW/config/conp3"));
    std::string id, psk;
    EXPECT_EQ(read_keys(1, id, psk), -1);
    // A clear file of 65 bytes is no secret.
    put("lwm2m/VZW/config/conp2", "id");
    put("lwm2m/VZW/config/conp3", b65);
    EXPECT_EQ(read_keys(1, id, psk), -1);

    zavel_lwm2m_generic_data d = data_of(b65);
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 1), -1);
    EXPECT_TRUE(logged("zavel_lwm2m_utils_injected_epn: content too big"));
    text_of(d);
    d = data_of(b64);
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 1), 0);
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 0), 0);
    EXPECT_EQ(text_of(d), b64);
    put("lwm2m/VZW/config/conp1", "");
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 0), -1);
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 1), 0);  // empty data deletes
    EXPECT_FALSE(exists("lwm2m/VZW/config/conp1"));
    EXPECT_EQ(zavel_lwm2m_utils_injected_epn(1, &d, 0), 0);
    EXPECT_EQ(d.size, 0u);
}

TEST_F(CarrierConfig, BootstrapDataNeedsItsCertificate) {
    // "BST/" without the marker: invalidated, and "CUR/" is gone too.
    put("lwm2m/VZW/BST/x", "b");
    put("lwm2m/VZW/DEF/d", "d");
    EXPECT_EQ(zavel_lwm2m_carrier_config_check_bootstrap(1), -100);
    EXPECT_FALSE(exists("lwm2m/VZW/BST"));
    EXPECT_TRUE(exists("lwm2m/VZW/DEF/d"));
    EXPECT_EQ(zavel_lwm2m_carrier_config_check_bootstrap(1), -3);    // only "DEF/" now
    EXPECT_EQ(zavel_lwm2m_carrier_config_certify_bootstrap(1), -1);  // nothing bootstrapped
    put("lwm2m/VZW/BST/x", "b");
    EXPECT_EQ(zavel_lwm2m_carrier_config_certify_bootstrap(1), 0);
    EXPECT_EQ(zavel_lwm2m_carrier_config_check_bootstrap(1), 0);
    put("lwm2m/VZW/CUR/c", "c");
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_working_dir("lwm2m/VZW"), 20);
    EXPECT_EQ(zavel_lwm2m_carrier_config_check_bootstrap(1), -3);
    EXPECT_EQ(zavel_lwm2m_carrier_config_get_working_dir("VZW"), 100);
    // Strict: a carrier agent other than the module's is refused.
    EXPECT_EQ(zavel_lwm2m_carrier_config_check_bootstrap(2), -2);
}

TEST_F(CarrierConfig, AgentChecksAndCustomDirectory) {
    EXPECT_TRUE(zavel_lwm2m_carrier_config_check_agent_id(4, 0));
    EXPECT_FALSE(zavel_lwm2m_carrier_config_check_agent_id(4, 1));
    EXPECT_TRUE(zavel_lwm2m_carrier_config_check_agent_id(0, 1));
    EXPECT_FALSE(zavel_lwm2m_carrier_config_check_agent_id(5, 0));
    EXPECT_TRUE(logged("Received an invalid task identifier: 5."));
    EXPECT_FALSE(zavel_lwm2m_carrier_config_check_server_id(0));
    EXPECT_TRUE(zavel_lwm2m_carrier_config_check_server_id(65535));
    char buf[32] = "";
    EXPECT_EQ(zavel_lwm2m_carrier_config_build_dir(2, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "lwm2m/ATT/custom/");
    char small[12] = "";
    EXPECT_EQ(zavel_lwm2m_carrier_config_build_dir(2, small, sizeof small), -1);
    put("lwm2m/ATT/custom/a/b", "x");
    EXPECT_EQ(zavel_lwm2m_utils_custom_dir(1, 2), 0);
    EXPECT_FALSE(exists("lwm2m/ATT/custom"));
    EXPECT_EQ(zavel_lwm2m_utils_custom_dir(2, 2), -2);
}

}  // namespace
