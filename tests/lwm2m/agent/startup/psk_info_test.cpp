// The bootstrap server's PSK per customization mode on the booted firmware:
// settings seeded on a fresh module, injected keys, the core's derivations
// against openssl's HMAC, the operator credentials, mode 0's published
// values, the hidden maker range, and no key in the diagnostic log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/config/file_digest.h"
#include "lwm2m/agent/startup/psk_info.h"
#include "lwm2m/agent/startup/psk_settings.h"
#include "lwm2m/agent/task_runner.h"
#include "lwm2m/agent/util/agent_lookups.h"
#include "lwm2m/core/client/lwm2m_dtls_psk.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo_board.h"
#include "security/secure_store/secure_ms.h"
#include "tests/lwm2m/agent/startup/psk_test_support.h"
#include "tests/security/crypto/crypto_test_support.h"

namespace {

using psk_test::hmac;
using psk_test::kImei;
using psk_test::kSecretHex;

constexpr const char *kImsi = "310410123456789";
constexpr const char *kPersoKey = "00112233445566778899aabbccddeeff";

std::string sha256(const std::string &text) {
    char hex[65];
    EXPECT_EQ(zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>(text.data()), text.size(), hex),
              0);
    return hex;
}

std::string setting(int id) {
    return zavel_psk_setting_row(id)->seed;
}

struct Result {
    std::string identity, key;
    uint8_t hidden = 9;
};

class PskInfo : public ::testing::Test {
   protected:
    void SetUp() override {
        std::ofstream(fw.root() + "/scenario.ini") << "[identity]\nmodel = AR-7\nimei = " << kImei
                                                   << "\nimsi = " << kImsi << "\nmsisdn = +15551234567\n";
        fw.set_modem_file(fw.root() + "/scenario.ini");
        // The store's memory of an earlier module of this process goes.
        secure_ms_reset_for_restart();
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        crypto_test::bytes secret = crypto_test::unhex(kSecretHex);
        ASSERT_EQ(Lwm2mCore_ProvisionPskSecret(secret.data(), secret.size()), 0);
    }
    // The choice for an agent whose customization the edit sets.
    Result run(int agent, int mode, void (*edit)(zavel_lwm2m_customization *) = nullptr) {
        Result r;
        run_in_task([&] {
            ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, agent), 0);
            zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
            ASSERT_NE(c, nullptr);
            c->mode = mode;
            if (edit) edit(c);
            StaticClient *client = StaticClient_New(agent);
            ASSERT_NE(client, nullptr);
            std::string dir =
                std::string("lwm2m/") + zavel_lwm2m_carrier_config_get_carrier_name(agent) + "/";
            StaticClient_SetWorkingDir(client, dir.c_str());
            char *key = nullptr, *identity = nullptr;
            zavel_get_psk_info(client, "ep-default", &key, &identity);
            ASSERT_NE(key, nullptr);
            ASSERT_NE(identity, nullptr);
            r.identity = identity;
            r.key = key;
            StaticClient_GetHideObjRange(client, &r.hidden);
            ovra_os_free(key);
            ovra_os_free(identity);
            StaticClient_Delete(client);
            // The task's record goes with the task, as the agent's body lets it go.
            uint32_t slot = LWM2M_TASK_SLOTS;
            zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, &slot);
            zavel_lwm2m_init_set_task_details(nullptr, nullptr);
            if (d) ovra_os_free(d->customization);
            ovra_os_free(d);
        });
        keys_seen.push_back(r.key);
        return r;
    }
    void inject(const std::string &carrier, const std::string &identity, const std::string &key) {
        fw.put_file("lwm2m/" + carrier + "/config/conp2", identity);
        fw.put_file("lwm2m/" + carrier + "/config/conp3", key);
    }
    void TearDown() override {
        secure_ms_reset_for_restart();
        devinfo::reset();
        std::string log = fw.diag_log();
        for (const std::string &k : keys_seen) {
            if (k.size() < 8 || k == kImsi) continue;
            EXPECT_EQ(log.find(k), std::string::npos) << "a key in the log";
        }
    }
    FirmwareBench fw;
    std::vector<std::string> keys_seen;
};

TEST_F(PskInfo, ModesWithoutInjectedKeys) {
    std::string docomo_id = setting(ZAVEL_PSK_DEFAULT_IDENTITY);
    struct Case {
        const char *what;
        int agent, mode;
        void (*edit)(zavel_lwm2m_customization *);
        std::string identity, key;
        uint8_t hidden;
    } cases[] = {
        {"mode 4: the default pair", 3, 4, nullptr, docomo_id, setting(ZAVEL_PSK_DEFAULT_KEY), 1},
        {"mode 2: IDENTITY and SECRET", 4, 2,
         [](zavel_lwm2m_customization *c) {
             snprintf(c->identity, sizeof c->identity, "tmo-id");
             snprintf(c->secret, sizeof c->secret, "a1b2c3");
         },
         "tmo-id", "a1b2c3", 1},
        {"mode 2: the endpoint and the fallback key", 4, 2, nullptr, "ep-default",
         setting(ZAVEL_PSK_FALLBACK_KEY), 1},
        {"mode 7: the fallback key", 4, 7, nullptr, "", setting(ZAVEL_PSK_FALLBACK_KEY), 1},
        {"mode 3: the core's derivations, range shown", 0, 3, nullptr,
         hmac(std::string("psk-identity:") + kImei).substr(0, 32), hmac(std::string("psk-key:") + kImei), 0},
        {"mode 1 without att_old_cfg: IMEI and the second derivation", 2, 1, nullptr, kImei,
         hmac(std::string("psk-key:") + kImei), 1},
    };
    for (const Case &c : cases) {
        Result r = run(c.agent, c.mode, c.edit);
        EXPECT_EQ(r.identity, c.identity) << c.what;
        EXPECT_EQ(r.key, c.key) << c.what;
        EXPECT_EQ(r.hidden, c.hidden) << c.what;
    }
}

TEST_F(PskInfo, InjectedKeysWinAndKeepTheRangeHidden) {
    for (const char *carrier : {"ZVL", "DCM", "TMO", "ATT"}) inject(carrier, "inj-id", "00aa11bb22cc");
    struct Case {
        int agent, mode;
    } cases[] = {{0, 3}, {3, 4}, {4, 2}, {2, 1}};
    for (const Case &c : cases) {
        Result r = run(c.agent, c.mode);
        EXPECT_EQ(r.identity, "inj-id") << c.mode;
        EXPECT_EQ(r.key, "00aa11bb22cc") << c.mode;
        EXPECT_EQ(r.hidden, 1) << c.mode;
    }
}

TEST_F(PskInfo, ProvisionedSettingsReplaceTheSeeds) {
    ASSERT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_DEFAULT_KEY, "0f0e0d0c0b0a09080706050403020100"), 0);
    ASSERT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_DEFAULT_IDENTITY, "dev-42"), 0);
    Result r = run(3, 4);
    EXPECT_EQ(r.identity, "dev-42");
    EXPECT_EQ(r.key, "0f0e0d0c0b0a09080706050403020100");
    // A text longer than the setting's field, or none, is refused.
    EXPECT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_DERIVE_SUFFIX, "LONG"), -1);
    EXPECT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_DERIVE_SUFFIX, ""), -1);
    EXPECT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_SETTINGS, "x"), -1);
}

TEST_F(PskInfo, ModeOneLegacyPairsByModel) {
    fw.put_file("lwm2m/ATT/att_old_cfg", "");
    ASSERT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_LEGACY_MODEL_2, "AR-7"), 0);
    Result r = run(2, 1);
    EXPECT_EQ(r.identity, setting(ZAVEL_PSK_LEGACY_IDENTITY_2));
    EXPECT_EQ(r.key, setting(ZAVEL_PSK_LEGACY_KEY_2));
    // An unknown model: IDENTITY (or the endpoint) and the IMSI.
    ASSERT_EQ(zavel_psk_setting_provision(ZAVEL_PSK_LEGACY_MODEL_2, "OTHER"), 0);
    r = run(2, 1);
    EXPECT_EQ(r.identity, "ep-default");
    EXPECT_EQ(r.key, kImsi);
}

TEST_F(PskInfo, ModeZeroKeysAndPublishedValues) {
    const std::string server = sha256(std::string(kImei) + setting(ZAVEL_PSK_DERIVE_SUFFIX));
    auto published = [] {
        char current[65], derived[65], shared[ZAVEL_LWM2M_SHARED_TEXT_SIZE];
        zavel_lwm2m_utils_get_operator_credential_text(current);
        zavel_lwm2m_utils_get_operator_psk(derived);
        zavel_lwm2m_utils_copy_shared_text(shared);
        return std::vector<std::string>{current, derived, shared};
    };
    // Without factory bootstrap: the IMEI-MSISDN name and the carrier key's digest.
    auto carrier_bs = [](zavel_lwm2m_customization *c) { c->use_factory_bs = 0; };
    Result r = run(1, 0, carrier_bs);
    EXPECT_EQ(r.identity, std::string("urn:imei-msisdn:") + kImei + "-5551234567");
    std::string carrier = sha256(setting(ZAVEL_PSK_CARRIER_KEY));
    EXPECT_EQ(r.key, carrier);
    EXPECT_EQ(published(), (std::vector<std::string>{carrier, server, kImei}));

    // Factory bootstrap without a stored key: the built text's digest.
    auto factory = [](zavel_lwm2m_customization *c) {
        c->use_factory_bs = 1;
        snprintf(c->boot_short_server_id, sizeof c->boot_short_server_id, "102");
    };
    r = run(1, 0, factory);
    EXPECT_EQ(r.identity, "ep-default");
    std::string built = sha256(setting(ZAVEL_PSK_DERIVE_PREFIX) + kImei + "102");
    EXPECT_EQ(r.key, built);
    EXPECT_EQ(published()[0], built);

    // The stored bootstrap key of the folder is the factory key, as it is.
    fw.put_file("lwm2m/VZW/BST/0_1", "3_0=x\n5_0=6b6579\n");
    r = run(1, 0, factory);
    EXPECT_EQ(r.key, "6b6579");
    EXPECT_EQ(published(), (std::vector<std::string>{"6b6579", server, kImei}));
    // Injected keys with factory bootstrap: the factory key still wins.
    inject("VZW", "inj-id", "00aa11bb22cc");
    r = run(1, 0, factory);
    EXPECT_EQ(r.identity, "inj-id");
    EXPECT_EQ(r.key, "6b6579");
    // Without factory bootstrap the injected key is used and nothing new published.
    r = run(1, 0, carrier_bs);
    EXPECT_EQ(r.key, "00aa11bb22cc");
    EXPECT_EQ(published()[0], "6b6579");
}

// The module's operator credentials in mode 3: the personalisation file's
// bootstrap section, or empty keys when it cannot be read.
TEST_F(PskInfo, ModeThreeOperatorCredentials) {
    devinfo::item_set(1, std::vector<uint8_t>{4});
    devinfo::item_set(3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    devinfo::item_set(11, std::vector<uint8_t>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17});
    Result r = run(0, 3);
    EXPECT_EQ(r.identity, "");
    EXPECT_EQ(r.key, "");
    EXPECT_EQ(r.hidden, 0);
    EXPECT_GE(fw.log_count("zavel_get_psk_info: oe_perso_zvl_lwm2m_keys FAILED"), 1);

    // The file's key as record 3 of the store, the text enciphered by openssl.
    OVRA_SECURE_MS_HANDLE h = nullptr;
    crypto_test::bytes key = crypto_test::unhex(kPersoKey);
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0));
    ASSERT_EQ(1, ovra_secure_ms_write(h, key.data(), 16));
    ASSERT_EQ(1, ovra_secure_ms_close(h));
    const std::string id = "OPERATORIDENTITY0123456789ABCDEF", psk = "5f4e3d2c1b0a99887766554433221100";
    std::string text = "[oe_zvl_lwm2m_bs]\ndtls_identity=" + id + "\ndtls_psk=" + psk +
                       "\nsms_psk=00000000000000000000000000000000\n";
    std::string tmp = fw.root() + "/perso";
    std::filesystem::create_directories(fw.efs_path() + "/SDA");
    std::ofstream(tmp) << text;
    bool ok = false;
    crypto_test::sh("(cat " + tmp + "; openssl dgst -sha256 -binary " + tmp +
                        ") | openssl enc -aes-128-cbc -K " + kPersoKey +
                        " -iv 00000000000000000000000000000000 -out " + fw.efs_path() +
                        "/SDA/oe_perso_data.ini",
                    &ok);
    ASSERT_TRUE(ok);
    r = run(0, 3);
    EXPECT_EQ(r.identity, id);
    EXPECT_EQ(r.key, psk);
    EXPECT_EQ(r.hidden, 0);
}

}  // namespace
