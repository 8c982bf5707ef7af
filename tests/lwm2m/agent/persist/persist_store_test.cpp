// The feature files on a module root of their own: updates read back by a
// fresh load, write faults, no cap on items, sealed DTLS secrets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/config_fixture.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/persist/persist_codec.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "security/crypto/crypto_service.h"

namespace {

namespace fs = std::filesystem;

// These tests run with the device's own sealer. It is a setting of the whole process, so the
// fixture takes it out again for tests that expect none or bring their own.
class PersistStore : public config_test::ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        zavel_conn_persistency_set_sealer(zavel_conn_persistency_device_sealer());
    }
    void TearDown() override {
        zavel_conn_persistency_set_sealer(nullptr);
        ConfigRoot::TearDown();
    }
};

// Token, hash and time are derived from the path, so a record loaded in the wrong place can be
// recognised. The casts keep the low byte: instance 299 gives 43 and resource 5700 gives 68.
zavel_conn_persistency_update obs_update(uint16_t ssid, uint16_t o, uint16_t i, uint16_t r) {
    zavel_conn_persistency_update u;
    u.obs.short_server_id = ssid;
    u.obs.path[0] = o, u.obs.path[1] = i, u.obs.path[2] = r;
    u.obs.token = {uint8_t(i), uint8_t(r), 0xAA};
    u.obs.hashed.assign(64, uint8_t(r));
    u.obs.sequence = 1, u.obs.time = 1000u + i;
    return u;
}

// One update per feature, as the core makes them.
zavel_conn_persistency_update feature_update(int feature) {
    zavel_conn_persistency_update u = obs_update(101, 3303, 0, 5700);
    u.reg_present = 1;
    u.srv.short_server_id = 101;
    u.srv.state = 1;
    u.srv.token = {'/', 'r', 'd', '/', '1'};
    u.attr.short_server_id = 101;
    std::copy(u.obs.path, u.obs.path + 4, u.attr.path);
    // A limit takes effect through its flag: set[1] belongs to pmax, and the other limits stay
    // unset.
    u.attr.pmax = 60, u.attr.set[1] = 1;
    u.capture.short_server_id = 101;
    std::copy(u.obs.path, u.obs.path + 4, u.capture.path);
    u.capture.entries.push_back({7, {1, 2, 3}, 0, 5, 0});
    u.coap = {0, 3, 5};
    (void)feature;
    return u;
}

size_t items_of(int feature, const zavel_conn_persistency_state &s) {
    // The position in this array is the feature number, so the order has to stay as it is, and a
    // number outside 0 to 4 would read past its end.
    const size_t counts[] = {s.srv.size(), s.obs.size(), s.attr.size(), s.capture.size(), s.coap.size()};
    return counts[feature];
}

TEST_F(PersistStore, EachFeatureIsWrittenAndReadBackByAFreshLoad) {
    // The names stand in the order of the feature numbers, as in items_of.
    const char *files[] = {"srv_cfg", "obs_cfg", "attr_cfg", "obsQueue_cfg", "coap_cfg"};
    for (int feature = 0; feature < 5; feature++) {
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 0, nullptr), 0)
            << feature;
        EXPECT_FALSE(read(std::string("lwm2m/ZVL/config/") + files[feature]).empty()) << feature;
        zavel_conn_persistency_state state;
        // The count starts at -1, so the 0 expected below must have been written by the load.
        int failed = -1;
        ASSERT_EQ(zavel_conn_persistency_load_cfg(0, feature, state, &failed), 0);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(items_of(feature, state), 1u) << feature;
        // The same change again leaves one item; a removal leaves none.
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 0, nullptr), 0);
        // The fifth argument chooses the operation, 0 to add or replace and 1 to remove. One
        // removal after two equal adds has to leave nothing, so the second add cannot have made a
        // duplicate.
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 1, nullptr), 0);
        ASSERT_EQ(zavel_conn_persistency_load_cfg(0, feature, state, &failed), 0);
        // The same state object held one item from the earlier load. Reading 0 now shows that a
        // load replaces what the state held and does not add to it.
        EXPECT_EQ(items_of(feature, state), 0u) << feature;
    }
    ASSERT_EQ(zavel_conn_persistency_reset_cfg(0, 1), 0);
    EXPECT_FALSE(fs::exists(root + "/efs/lwm2m/ZVL/config/obs_cfg"));
}

TEST_F(PersistStore, ACarrierAgentOtherThanTheCurrentOneKeepsNoFiles) {
    zavel_conn_persistency_state state;
    EXPECT_EQ(zavel_conn_persistency_update_cfg(2, 1, obs_update(1, 3, 0, 1), 0, nullptr), -3);
    EXPECT_EQ(zavel_conn_persistency_load_cfg(2, 1, state, nullptr), -3);
    // Agent 1 is the current carrier agent on this root and gets its files, while agent 2 is known
    // but not current and gets -3. Number 5 names no agent, hence the different code -2 below.
    EXPECT_EQ(zavel_conn_persistency_update_cfg(1, 1, obs_update(1, 3, 0, 1), 0, nullptr), 0);
    EXPECT_FALSE(read("lwm2m/VZW/config/obs_cfg").empty());
    EXPECT_EQ(zavel_conn_persistency_update_cfg(5, 1, obs_update(1, 3, 0, 1), 0, nullptr), -2);
    EXPECT_FALSE(fs::exists(root + "/efs/lwm2m/ATT"));
}

TEST_F(PersistStore, AWriteFaultLeavesTheOldFileOrTheNew) {
    for (int feature = 0; feature < 5; feature++) {
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 0, nullptr), 0);
        std::string path = "lwm2m/ZVL/config/" + std::string(feature == 0   ? "srv_cfg"
                                                             : feature == 1 ? "obs_cfg"
                                                             : feature == 2 ? "attr_cfg"
                                                             : feature == 3 ? "obsQueue_cfg"
                                                                            : "coap_cfg");
        std::string before = read(path);
        // The faults hit the two steps of a replacement, writing the new content and renaming it
        // over the old file. Whichever fails, the update reports an error and the old file is
        // still complete.
        for (int step : {EFS_STEP_WRITE, EFS_STEP_RENAME}) {
            efs_ctl_fail_after(step, 0, 0);
            // The change tried is a removal, so the new content would differ from the old and a
            // file that was replaced in spite of the fault would show.
            EXPECT_NE(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 1, nullptr), 0);
            // A count of -1 takes the fault away again, so the read below and the next round are
            // not affected by it.
            efs_ctl_fail_after(step, -1, 0);
            EXPECT_EQ(read(path), before) << feature << " step " << step;
        }
        // The same removal now succeeds, so the failed attempts left nothing behind that blocks a
        // later update.
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, feature, feature_update(feature), 1, nullptr), 0);
        EXPECT_NE(read(path), before);
    }
}

TEST_F(PersistStore, ThreeHundredObservationsAreAllKeptAndOneServerGoesAlone) {
    // Instances 0 to 199 go to server 101 and 200 to 299 to server 102, one update at a time, so
    // each call has to carry over what the earlier ones stored.
    for (uint16_t k = 0; k < 300; k++)
        ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 1, obs_update(k < 200 ? 101 : 102, 3303, k, 5700), 0,
                                                    nullptr),
                  0);
    zavel_conn_persistency_state state;
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 1, state, nullptr), 0);
    ASSERT_EQ(state.obs.size(), 300u);
    EXPECT_EQ(state.obs[299].path[1], 299);
    EXPECT_EQ(state.obs[299].token, (std::vector<uint8_t>{uint8_t(299), uint8_t(5700), 0xAA}));
    // Just the server is filled in and the path keeps its defaults. A removal in this form takes
    // everything stored for that server: 200 of the 300 go, and the 100 of server 102 stay.
    zavel_conn_persistency_update all;
    all.obs.short_server_id = 101;
    ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 1, all, 1, nullptr), 0);
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 1, state, nullptr), 0);
    EXPECT_EQ(state.obs.size(), 100u);
}

TEST_F(PersistStore, ATokenOutOfRangeKeepsTheOldOrStoresTheInvalidMark) {
    zavel_conn_persistency_update u = feature_update(0);
    // With no earlier record there is no token to keep, so an empty one is stored as the mark
    // /InVaLiD and the item itself is still written.
    u.srv.token.clear();
    ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 0, u, 0, nullptr), 0);
    zavel_conn_persistency_state state;
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 0, state, nullptr), 0);
    ASSERT_EQ(state.srv.size(), 1u);
    EXPECT_EQ(std::string(state.srv[0].token.begin(), state.srv[0].token.end()), "/InVaLiD");
    ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 0, feature_update(0), 0, nullptr), 0);
    // 128 bytes is too long for a token. This time a good one is already stored, and it stays as
    // it was.
    u.srv.token.assign(128, 'x');
    ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 0, u, 0, nullptr), 0);
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 0, state, nullptr), 0);
    EXPECT_EQ(std::string(state.srv[0].token.begin(), state.srv[0].token.end()), "/rd/1");
}

TEST_F(PersistStore, DtlsSecretsNeverReachTheFileAndATamperedOneIsDropped) {
    zavel_conn_persistency_update u = feature_update(0);
    // Without this flag the secrets set below would not be taken as a session to store.
    u.dtls_present = 1;
    auto fill = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        // Neighbouring bytes differ by 7, so a seed of 0x10 gives 10, 17, 1E and so on. A run of
        // eight such bytes is very unlikely to turn up by chance in the sealed hex.
        for (size_t k = 0; k < n; k++) v[k] = uint8_t(seed + k * 7);
        return v;
    };
    u.srv.client_random = fill(32, 0x10), u.srv.server_random = fill(32, 0x51);
    u.srv.master_secret = fill(48, 0x93), u.srv.session_id = fill(32, 0xC7);
    ASSERT_EQ(zavel_conn_persistency_update_cfg(0, 0, u, 0, nullptr), 0);
    std::string text = read("lwm2m/ZVL/config/srv_cfg");
    for (const auto *secret :
         {&u.srv.client_random, &u.srv.server_random, &u.srv.master_secret, &u.srv.session_id}) {
        // Any eight bytes of a secret in a row, as hex of either case.
        for (size_t at = 0; at + 8 <= secret->size(); at += 4) {
            std::string hex = zavel_conn_persistency_hex(secret->data() + at, 8), lower = hex;
            for (auto &c : lower) c = char(tolower(c));
            EXPECT_EQ(text.find(hex), std::string::npos);
            EXPECT_EQ(text.find(lower), std::string::npos);
        }
    }
    zavel_conn_persistency_state state;
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 0, state, nullptr), 0);
    ASSERT_EQ(state.srv.size(), 1u);
    EXPECT_EQ(state.srv[0].master_secret, u.srv.master_secret);
    EXPECT_EQ(state.srv[0].session_id, u.srv.session_id);
    // A changed digit in the master secret's field: that secret does not
    // open, the registration and the other fields still load.
    size_t dtls = text.find("[DTLS_INFO]");
    size_t field = dtls;
    // The length of each secret stands in front of its hex, after two leading values. The seventh
    // comma after the header is therefore the one before the master secret's hex. This counts on
    // server 101 being the first line of the section.
    for (int commas = 0; commas < 7; commas++) field = text.find(',', field + 1);
    // One step passes the comma and 40 digits lead 20 bytes into the sealed value.
    size_t digit = field + 1 + 40;
    // The replacement is another valid hex digit and the length stays the same, so the field still
    // decodes and fails only when it is opened.
    text[digit] = text[digit] == '0' ? '1' : '0';
    // The stream is a temporary and closes at the end of this statement, so the changed text is in
    // the file before the load reads it.
    std::ofstream(root + "/efs/lwm2m/ZVL/config/srv_cfg", std::ios::binary) << text;
    ASSERT_EQ(zavel_conn_persistency_load_cfg(0, 0, state, nullptr), 0);
    ASSERT_EQ(state.srv.size(), 1u);
    // The load itself still succeeds, and the empty secret is the sign that it could not be
    // opened.
    EXPECT_TRUE(state.srv[0].master_secret.empty());
    EXPECT_EQ(state.srv[0].client_random, u.srv.client_random);
    EXPECT_EQ(state.srv[0].reg_valid, 1);
}

TEST_F(PersistStore, TheCoreRegistrationRecordsComeBack) {
    Lwm2mServerInfo in{};
    in.short_server_id = 101;
    in.valid = 1;
    in.status = 1;
    in.last_registration = 111, in.last_message = 222, in.last_activity = 333;
    strcpy(in.location, "/rd/5a3f");
    in.socket_index = 0;
    ASSERT_EQ(zavel_conn_persistency_store_server_info(0, &in), 0);
    // The same struct is stored again under another server id, which adds a second record; the
    // status differs so that the two can be told apart after loading.
    in.short_server_id = 102, in.status = 3;
    ASSERT_EQ(zavel_conn_persistency_store_server_info(0, &in), 0);
    Lwm2mServerInfo out[4];
    int count = 0;
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, out, 4, &count), 0);
    // The count is the number of records found, not the capacity of 4, and they come back in the
    // order they were stored.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out[0].short_server_id, 101);
    EXPECT_EQ(out[0].status, 1);
    EXPECT_EQ(out[1].status, 3);
    EXPECT_STREQ(out[0].location, "/rd/5a3f");
    EXPECT_EQ(out[0].last_message, 222u);
    EXPECT_EQ(out[0].socket_index, 0);
    // Agent 3 has no files on this root, so the load is refused with -3, the code also used for a
    // carrier agent that is not current.
    EXPECT_EQ(zavel_conn_persistency_load_server_info(3, out, 4, &count), -3);
}

TEST_F(PersistStore, TheCoreDtlsSessionComesBackUnlessItsSecretWasTampered) {
    Lwm2mServerInfo in{};
    in.short_server_id = 101, in.valid = 1, in.status = 1, in.socket_index = 0;
    strcpy(in.location, "/rd/5a3f");
    in.dtls_valid = 1, in.session_id_len = 32, in.master_secret_len = 48;
    // The fields run through different ranges of values, so two that were swapped on the way to
    // the file or back would not compare equal.
    for (int k = 0; k < 32; k++) in.session_id[k] = uint8_t(k + 1), in.client_random[k] = uint8_t(0x40 + k);
    for (int k = 0; k < 32; k++) in.server_random[k] = uint8_t(0x80 + k);
    for (int k = 0; k < 48; k++) in.master_secret[k] = uint8_t(0xA0 + k);
    in.cipher_suite0 = 0xC0, in.cipher_suite = 0xA8, in.born_on = 1234, in.timeout = 500;
    ASSERT_EQ(zavel_conn_persistency_store_server_info(0, &in), 0);
    // A later registration record without a session keeps the stored one.
    Lwm2mServerInfo update = in;
    update.dtls_valid = 0, update.status = 3;
    ASSERT_EQ(zavel_conn_persistency_store_server_info(0, &update), 0);
    Lwm2mServerInfo out[2];
    int count = 0;
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, out, 2, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].status, 3);
    ASSERT_EQ(out[0].dtls_valid, 1);
    EXPECT_EQ(memcmp(out[0].master_secret, in.master_secret, 48), 0);
    EXPECT_EQ(memcmp(out[0].session_id, in.session_id, 32), 0);
    EXPECT_EQ(memcmp(out[0].server_random, in.server_random, 32), 0);
    EXPECT_EQ(out[0].cipher_suite0, 0xC0u);
    EXPECT_EQ(out[0].cipher_suite, 0xA8u);
    EXPECT_EQ(out[0].timeout, 500u);
    // One digit of the sealed master secret changed: no session, the
    // registration still loads.
    std::string path = root + "/efs/lwm2m/ZVL/config/srv_cfg";
    std::string text;
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    size_t field = text.find("[DTLS_INFO]");
    ASSERT_NE(field, std::string::npos);
    // Counted as in the test above: seven commas after the header, then 40 digits into the master
    // secret.
    for (int commas = 0; commas < 7; commas++) field = text.find(',', field + 1);
    size_t digit = field + 1 + 40;
    text[digit] = text[digit] == '0' ? '1' : '0';
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, out, 2, &count), 0);
    ASSERT_EQ(count, 1);
    // At this level a session comes back whole or not at all. The load into a persistency state
    // empties just the one secret, but here its loss clears the flag for the session, since the
    // core could not resume with the remaining fields.
    EXPECT_EQ(out[0].dtls_valid, 0);
    EXPECT_STREQ(out[0].location, "/rd/5a3f");
}

}  // namespace
