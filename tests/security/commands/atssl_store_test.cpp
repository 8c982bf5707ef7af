// The SSL profile store on a booted firmware: default files of a fresh
// module, older and broken files, the owner lock as the modem sees it, the
// settings reset; security data with the client key sealed at rest; AT
// secure connections built from a profile against openssl s_server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "../ssl_test_support.h"
#include "bench/firmware_bench.h"
#include "platform/modem/modem.h"
#include "runtime/startup/nvfiles_reset.h"
#include "security/ssl/ssl_profile_store.h"

using ssl_test::SServer;

namespace {

// Owner ids of holders other than #SSL: plain numbers to the store.
constexpr uint8_t kOtherOwner = 2, kThirdOwner = 3;

// Builds the path of one settings file, with the number padded to two digits: ("sslen_conf", 5)
// gives a name ending in sslen_conf_05. The longest kind used here makes 47 characters, well
// inside the buffer.
std::string conf(const char *kind, int id) {
    char b[96];
    snprintf(b, sizeof b, "nv/item_files/zavel/ssl_conf/%s_%02d", kind, id);
    return b;
}

// Boots a fresh firmware for each test and works on the store through its functions instead of AT
// commands. Tests prepare a case by writing settings files and reading them in, or by changing the
// profile in memory.
class AtsslStore : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
    }
    std::string file(const std::string &fs) { return ssl_test::read_file(fw.host_path(fs)); }
    void put(const std::string &fs, const std::string &bytes) { fw.put_file(fs, bytes); }
    // Returns the store's own entry and not a copy: a value assigned through it is what the next
    // connection from that profile uses. Callers pass IDs 1 to 10.
    atssl_profile *profile(uint8_t id) {
        void *p = nullptr;
        EXPECT_EQ(atssl_utils_get_var(0, id, &p), 1);
        return static_cast<atssl_profile *>(p);
    }
    FirmwareBench fw;
};

// Checks the files as bytes and then the profiles in memory. A file starts with the zero-based
// index and the ID, so ID 10 begins 09 0A; the values follow, such as 04 00 for version 4. The
// lengths are spelled out because the zero bytes would otherwise end the strings early.
TEST_F(AtsslStore, FreshModuleHasTheDefaultProfileFiles) {
    EXPECT_EQ(file(conf("sslseccfg_conf", 3)), std::string("\x02\x03\0\0\0\0", 6));
    EXPECT_EQ(file(conf("sslseccfg2_conf", 1)), std::string("\x00\x01\x04\0\0\0\x01\0\x01\0\x01\0", 12));
    EXPECT_EQ(file(conf("sslen_conf", 10)), std::string("\x09\x0A\0\0", 4));
    EXPECT_EQ(file(conf("sslsecdata_conf", 4)), std::string("\x03\x04\0\0\0\0", 6));
    EXPECT_EQ(file(conf("sslsecCA_conf", 1)), std::string("\x00\x01\x02\0\0\0", 6));
    EXPECT_EQ(file(conf("sslsecCA_conf", 2)), std::string("\x01\x02\0\0\0\0", 6));
    // The IDs stop at 10, so there must be no file for 11.
    EXPECT_FALSE(fw.file_exists(conf("sslseccfg_conf", 11)));
    for (uint8_t id = 1; id <= 10; id++) {
        atssl_profile *p = profile(id);
        EXPECT_EQ(p->auth_mode, 0);
        EXPECT_EQ(p->cipher_suite, 0);
        EXPECT_EQ(p->version, 4);
        EXPECT_EQ(p->MinVersion, 1);
        EXPECT_EQ(p->cust_CA, 1);
        EXPECT_EQ(p->preloaded_CA, 1);
        EXPECT_EQ(p->SkipHostMismatch, 1);
        EXPECT_EQ(p->pkt_size, 300);
        EXPECT_EQ(p->maxTo, 90);
        EXPECT_EQ(p->defTo, 100);
        EXPECT_EQ(p->txTo, 50);
        EXPECT_EQ(p->enabled, 0);
    }
}

// Plants one damaged or older file per ID and reads two kinds back in. Using separate IDs lets a
// single read cover the cases without one affecting another.
TEST_F(AtsslStore, OlderFilesKeepTheirValuesAndBrokenOnesGoBackToDefaults) {
    // Six bytes hold version 3 and SNI 1 and then end. The masks and the minimum version are
    // missing, so they must come out as their default of 1.
    put(conf("sslseccfg2_conf", 2), std::string("\x01\x02\x03\0\x01\0", 6));                 // older layout
    // One byte more than the 12 of a full file is enough to have it replaced.
    put(conf("sslseccfg2_conf", 3), std::string(13, '\x07'));                                // too long
    // Just the bad field is repaired: version 0 becomes 4, while the minimum version 4 from the
    // file stays.
    put(conf("sslseccfg2_conf", 4), std::string("\x03\x04\0\0\0\0\x00\0\x00\0\x04\0", 12));  // version 0
    // 0x0E is 14, one past the short suite numbers 0 to 13, so it is taken as an IANA number. 0x0D
    // in the next file is 13 and still a short one.
    put(conf("sslseccfg_conf", 5), std::string("\x04\x05\x0E\0\x01\0", 6));
    put(conf("sslseccfg_conf", 6), std::string("\x05\x06\x0D\0\x01\0", 6));
    // The result is 0 when defaults had to be put in for some file and 1 when the files could be
    // used as they were.
    EXPECT_EQ(atssl_utils_fs_read_config(ATSSL_CONF_SECCFG2), 0);
    EXPECT_EQ(atssl_utils_fs_read_config(ATSSL_CONF_SECCFG), 1);
    atssl_profile *p = profile(2);
    EXPECT_EQ(p->version, 3);
    EXPECT_EQ(p->SNI, 1);
    EXPECT_EQ(p->cust_CA, 1);
    EXPECT_EQ(p->preloaded_CA, 1);
    EXPECT_EQ(p->MinVersion, 1);
    EXPECT_EQ(profile(3)->version, 4);
    EXPECT_EQ(file(conf("sslseccfg2_conf", 3)).size(), 12u) << "defaults written back";
    EXPECT_EQ(profile(4)->version, 4);
    EXPECT_EQ(profile(4)->MinVersion, 4);
    EXPECT_EQ(profile(5)->cipher_is_iana, 1);
    EXPECT_EQ(profile(6)->cipher_is_iana, 0);

    // a missing file is restored the same way
    ASSERT_EQ(atssl_utils_fs_delete_config(7, ATSSL_CONF_SECCFG), 1);
    EXPECT_EQ(atssl_utils_fs_read_config(ATSSL_CONF_SECCFG), 0);
    EXPECT_EQ(file(conf("sslseccfg_conf", 7)), std::string("\x06\x07\0\0\0\0", 6));
}

// The exact results matter here, since -1 and 0 are both refusals but are told apart by these
// checks.
TEST_F(AtsslStore, ArgumentsOutOfRangeAreRefused) {
    void *p = nullptr;
    EXPECT_EQ(atssl_utils_get_var(5, 5, &p), -1);
    EXPECT_EQ(atssl_utils_get_var(6, 4, &p), -1);
    EXPECT_EQ(atssl_utils_get_var(8, 1, &p), 0);
    EXPECT_EQ(atssl_utils_get_var(4, 0, &p), -1);
    EXPECT_EQ(atssl_utils_get_var(0, 1, nullptr), -1);
    char path[64];
    uint8_t len = 0;
    EXPECT_EQ(atssl_utils_get_config_path(1, 0, path, 64, &len), -1);
    EXPECT_EQ(atssl_utils_get_config_path(5, ATSSL_CONF_SECDATA, path, 63, &len), -1);
    EXPECT_EQ(atssl_utils_get_config_path(3, ATSSL_CONF_SSLCFG, path, 63, &len), 1);
    EXPECT_EQ(len, 22);
    EXPECT_EQ(atssl_utils_get_sec_data_path(4, ATSSL_DATA_PRELOAD_CA, path, 63), -1);
    EXPECT_EQ(atssl_utils_get_sec_data_path(4, ATSSL_DATA_CA_CERT, path, 63), 1);
    EXPECT_STREQ(path, "/nv/item_files/zavel/ssl_conf/CACert_04");
    EXPECT_EQ(atssl_utils_fs_write_config(11, 0, reinterpret_cast<const uint8_t *>("x"), 6), -1);
    // Seven bytes are one more than this kind of file holds, which gives 0; the ID out of range
    // above gives -1.
    EXPECT_EQ(atssl_utils_fs_write_config(1, 0, reinterpret_cast<const uint8_t *>("abcdefg"), 7), 0);
    // Signs are accepted in the middle too, so a result of 1 does not mean that the text is one
    // well-formed number.
    EXPECT_EQ(util_is_numeric_string("+12-3"), 1);
    EXPECT_EQ(util_is_numeric_string(""), 0);
    EXPECT_EQ(util_is_numeric_string("1a"), 0);
}

// Follows the lock through the on and off requests that reach the modem, then through a modem that
// refuses.
TEST_F(AtsslStore, OwnerLockSwitchesTheModemOffOnlyWhenNoIdIsHeld) {
    modem_ctl_clear_sslappsen_log();
    EXPECT_EQ(atssl_utils_lock_instance(1, ATSSL_OWNER_SSL), 1);
    EXPECT_EQ(atssl_utils_lock_instance(1, kOtherOwner), 0);
    EXPECT_EQ(atssl_utils_unlock_instance(1, kThirdOwner), 0);
    EXPECT_EQ(atssl_utils_lock_instance(1, ATSSL_OWNER_SSL), 1);
    EXPECT_EQ(atssl_utils_lock_instance(2, kOtherOwner), 1);
    EXPECT_EQ(atssl_utils_unlock_instance(1, ATSSL_OWNER_SSL), 1);
    EXPECT_EQ(profile(1)->owner, 0);
    EXPECT_EQ(atssl_utils_unlock_instance(2, kOtherOwner), 1);
    EXPECT_EQ(atssl_utils_lock_instance(11, ATSSL_OWNER_SSL), 0);
    // Three locks succeed, two on ID 1 by the same owner and one on ID 2, and give 1, 1, 1.
    // Releasing ID 1 sends nothing because ID 2 is still held; releasing ID 2 gives the 0. The
    // refused calls leave no entry.
    EXPECT_EQ(modem_ctl_sslappsen_log(), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_TRUE(fw.wait_for_log("already locked by: 1", std::chrono::seconds(5)));

    for (const char *answer : {"sslappsen locked", "sslappsen error"}) {
        std::string reply;
        ASSERT_TRUE(modem_ctl_line(answer, reply));
        // When the modem does not agree, the lock must fail and leave neither an owner nor the
        // enabled flag behind.
        EXPECT_EQ(atssl_utils_lock_instance(3, ATSSL_OWNER_SSL), 0) << answer;
        EXPECT_EQ(profile(3)->owner, 0);
        EXPECT_EQ(profile(3)->enabled, 0);
    }
    std::string reply;
    // The answer set on the modem stays in force, so it has to be put back to ok before the lock
    // can succeed.
    ASSERT_TRUE(modem_ctl_line("sslappsen ok", reply));
    EXPECT_EQ(atssl_utils_lock_instance(3, ATSSL_OWNER_SSL), 1);
    EXPECT_EQ(profile(3)->enabled, 1);
}

TEST_F(AtsslStore, StoredEnableReTakesTheLockAtStartUp) {
    // The third byte is the stored enable flag, set here for ID 5.
    put(conf("sslen_conf", 5), std::string("\x04\x05\x01\x00", 4));
    modem_ctl_clear_sslappsen_log();
    EXPECT_EQ(atssl_utils_var_init(0), 1);
    EXPECT_EQ(profile(5)->owner, ATSSL_OWNER_SSL);
    auto log = modem_ctl_sslappsen_log();
    EXPECT_NE(std::find(log.begin(), log.end(), 1), log.end());
    // The lock taken at start-up is a real one: another owner is turned away.
    EXPECT_EQ(atssl_utils_lock_instance(5, kThirdOwner), 0);
}

// Gives the store something to lose and something to keep: a changed cipher suite and the flag of
// a stored CA certificate.
TEST_F(AtsslStore, SettingsResetRemovesProfilesAndKeepsTheDataFlags) {
    ASSERT_EQ(atssl_utils_store_sec_data(2, ATSSL_DATA_CA_CERT, reinterpret_cast<const uint8_t *>("CA"), 2),
              1);
    put(conf("sslseccfg_conf", 1), std::string("\x00\x01\x05\0\x01\0", 6));
    // The marker is an empty file; its presence is what asks for the reset, and it must be gone
    // afterwards.
    put(APPS_NVFILES_RESET_MARKER, "");
    const nvfiles_reset_row rows[] = {{"SSL", atssl_nvfiles_remove}};
    EXPECT_EQ(apps_nvfiles_reset(rows), 1);
    EXPECT_FALSE(fw.file_exists(APPS_NVFILES_RESET_MARKER));
    for (const char *k : {"sslseccfg_conf", "sslseccfg2_conf", "sslen_conf"})
        EXPECT_FALSE(fw.file_exists(conf(k, 1))) << k;
    // This file records which security data is stored. Losing it would leave the store unaware of
    // certificates that are still there.
    EXPECT_TRUE(fw.file_exists(conf("sslsecdata_conf", 2)));
    EXPECT_EQ(atssl_utils_var_init(0), 0) << "defaults restored";
    EXPECT_EQ(profile(1)->cipher_suite, 0);
    EXPECT_EQ(file(conf("sslseccfg_conf", 1)), std::string("\x00\x01\0\0\0\0", 6));
    void *f = nullptr;
    ASSERT_EQ(atssl_utils_get_var(5, 2, &f), 1);
    // 2 is the flag set by storing the CA certificate before the reset, so it came through both
    // the reset and the new start.
    EXPECT_EQ(static_cast<atssl_secdata_flags *>(f)->flags, 2);
}

TEST_F(AtsslStore, ClientKeyIsSealedAtRestAndAPlainOneStillReads) {
    ssl_test::Pki pki(fw.root());
    std::string key = pki.bytes("client.key"), cert = pki.bytes("client.pem");
    ASSERT_EQ(atssl_utils_store_sec_data(1, ATSSL_DATA_CLIENT_KEY,
                                         reinterpret_cast<const uint8_t *>(key.data()), uint16_t(key.size())),
              1);
    std::string at_rest = file("nv/item_files/zavel/ssl_conf/ClientKey_01");
    // Looks for the PEM header and for 20 characters from offset 40, which lies past the header
    // line in the encoded key itself.
    EXPECT_EQ(at_rest.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(at_rest.find(key.substr(40, 20)), std::string::npos);
    EXPECT_FALSE(fw.file_exists("nv/item_files/zavel/ssl_conf/device_key"));
    ASSERT_EQ(
        atssl_utils_store_sec_data(1, ATSSL_DATA_CLIENT_CERT, reinterpret_cast<const uint8_t *>(cert.data()),
                                   uint16_t(cert.size())),
        1);

    // Mutual authentication from the sealed key, then from a plain key file.
    auto args = std::vector<std::string>{
        "-cert",   pki.path("server.pem"), "-key",   pki.path("server.key"), "-Verify", "1",
        "-CAfile", pki.path("ca.pem"),     "-tls1_2"};
    SServer srv(fw.root(), args);
    ASSERT_TRUE(srv.ready());
    ssl_test::Context ctx;
    ASSERT_TRUE(ctx.up());
    for (int round = 0; round < 2; round++) {
        // The second round overwrites the sealed file with the key as plain PEM, which the same
        // connect call must also accept.
        if (round == 1) put("nv/item_files/zavel/ssl_conf/ClientKey_01", key);
        int s = ssl_test::tcp_to(srv.port());
        ASSERT_GE(s, 0);
        atsslhdl h = nullptr;
        DoConnParam prm{s, 1, kOtherOwner, "server.test", nullptr, 0};
        EXPECT_EQ(atssl_utils_do_ssl_conn(&prm, &h), 1) << "round " << round;
        if (h) {
            EXPECT_EQ(atssl_utils_shutdown(h), 0);
        }
        // Shutting down the SSL handle leaves the socket open, so whoever opened it closes it.
        ovra_socket_bsd_close(s);
    }
    EXPECT_EQ(fw.diag_log().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(AtsslStore, CipherConversionAndVersionMaps) {
    struct Case {
        uint16_t suite;
        int result;
        uint8_t id;
    };
    for (const Case &c : {Case{0xC0A8, -1, 0}, Case{0xCCAA, 1, 48}, Case{0xC02F, 1, 40}, Case{3, 1, 8},
                          Case{4, -1, 0}, Case{0xC023, 1, 28}, Case{0xC032, 1, 43}, Case{0x1305, 1, 53}}) {
        // Starts at 99 so that the check for 0 proves that the call writes the output even when it
        // refuses the suite.
        uint8_t id = 99;
        EXPECT_EQ(atssl_utils_convert_ciphers_to_ovra(c.suite, &id), c.result) << c.suite;
        EXPECT_EQ(id, c.id) << c.suite;
    }
    EXPECT_EQ(atssl_utils_convert_ciphers_to_ovra(3, nullptr), -1);
    // On this scale the tested minimums map to one less: 4 to 3 and 1 to 0.
    EXPECT_EQ(atssl_min_version_map(4), 3);
    EXPECT_EQ(atssl_min_version_map(1), 0);
    EXPECT_EQ(atssl_tls_version_map(4), uint32_t(OVRA_SSL_TLS_1_3));
    EXPECT_EQ(atssl_tls_version_map(3), uint32_t(OVRA_SSL_TLS_1_2));
    EXPECT_EQ(atssl_cipher_tls_version(0x1301), 4);
}

TEST_F(AtsslStore, ExplicitTls12SuiteCapsATls13ProfileAtTheServer) {
    ssl_test::Pki pki(fw.root());
    // an RSA server for an ECDHE-RSA suite
    ASSERT_TRUE(
        ssl_test::run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=rsa.test -days 2 -keyout " +
                      pki.path("rsa.key") + " -out " + pki.path("rsa.pem")));
    SServer srv(fw.root(), {"-cert", pki.path("rsa.pem"), "-key", pki.path("rsa.key")});
    ASSERT_TRUE(srv.ready());
    ssl_test::Context ctx;
    ASSERT_TRUE(ctx.up());
    // 0xC02F is a TLS 1.2 suite while version 4 asks for TLS 1.3. The suite has to win, and the
    // server's log shows which one was agreed.
    profile(1)->cipher_suite = 0xC02F;
    profile(1)->version = 4;
    int s = ssl_test::tcp_to(srv.port());
    atsslhdl h = nullptr;
    DoConnParam prm{s, 1, kThirdOwner, "rsa.test", nullptr, 0};
    ASSERT_EQ(atssl_utils_do_ssl_conn(&prm, &h), 1);
    EXPECT_TRUE(srv.wait_log("CIPHER is ECDHE-RSA-AES128-GCM-SHA256"));
    EXPECT_EQ(atssl_utils_write(h, "x", 1), 1);
    EXPECT_EQ(atssl_utils_shutdown(h), 0);
    EXPECT_EQ(atssl_utils_shutdown(nullptr), OVRA_SSL_EINVAL);
    ovra_socket_bsd_close(s);

    // The configuration-only builder gives the same version and suite.
    sslConfigHndl cfg = nullptr;
    sslContextHndl c = nullptr;
    ASSERT_EQ(atssl_utils_do_ssl_config("rsa.test", 1, &cfg, &c), 1);
    // Takes back what the builder returned and gives 1; with two null handles there is nothing to
    // delete and it gives 0.
    EXPECT_EQ(atssl_utils_delete_ssl_config(1, cfg, c), 1);
    EXPECT_EQ(atssl_utils_delete_ssl_config(1, nullptr, nullptr), 0);
}

TEST_F(AtsslStore, FailedClientAuthenticationLeavesNoStoreItem) {
    ssl_test::Pki pki(fw.root());
    SServer srv(fw.root(), {"-cert", pki.path("server.pem"), "-key", pki.path("server.key")});
    ASSERT_TRUE(srv.ready());
    ssl_test::Context ctx;
    ASSERT_TRUE(ctx.up());
    std::string ca = pki.bytes("ca.pem");
    ASSERT_EQ(atssl_utils_store_sec_data(1, ATSSL_DATA_CA_CERT, reinterpret_cast<const uint8_t *>(ca.data()),
                                         uint16_t(ca.size())),
              1);
    profile(1)->auth_mode = 2;  // no client certificate in slot 1
    int s = ssl_test::tcp_to(srv.port());
    // Set to a value that is not null, so the check below proves that a failed connect clears it.
    atsslhdl h = reinterpret_cast<atsslhdl>(1);
    DoConnParam prm{s, 1, kOtherOwner, "server.test", nullptr, 0};
    EXPECT_EQ(atssl_utils_do_ssl_conn(&prm, &h), 0);
    EXPECT_EQ(h, nullptr);
    // The delete serves as a probe: an error means that no item of that name exists. The CA was
    // there to be loaded, so a failure over the client certificate must not leave it in the store.
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "CAList01"), OVRA_SSL_ERROR);
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CLIENT, "ClntCerts01"), OVRA_SSL_ERROR);

    // server verification alone succeeds with the same CA
    profile(1)->auth_mode = 1;
    profile(1)->preloaded_CA = 0;  // no preloaded certificate on this module
    // Turns the host check on, so the certificate has to match server.test as well as the CA.
    profile(1)->SkipHostMismatch = 0;
    // Uses the same socket again, so the failed attempt must not have closed it or started a
    // handshake on it.
    EXPECT_EQ(atssl_utils_do_ssl_conn(&prm, &h), 1);
    if (h) atssl_utils_shutdown(h);
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "CAList01"), OVRA_SSL_ERROR)
        << "released with the handle";
    ovra_socket_bsd_close(s);
}

TEST_F(AtsslStore, ReleaseOfAClientsSecurityDataFreesWhatItsModeLoaded) {
    ssl_test::Pki pki(fw.root());
    ssl_test::Context ctx;
    ASSERT_TRUE(ctx.up());
    std::string ca = pki.bytes("ca.pem");
    ASSERT_EQ(atssl_utils_store_sec_data(1, ATSSL_DATA_CA_CERT, reinterpret_cast<const uint8_t *>(ca.data()),
                                         uint16_t(ca.size())),
              1);
    profile(1)->auth_mode = 1;
    profile(1)->preloaded_CA = 0;
    EXPECT_EQ(atssl_utils_release_sec_data(nullptr), -1);

    // mode 0 frees the handles and leaves the loaded CA item in the store
    atssl_sec_conn conn{1, 0, 0, nullptr, nullptr};
    // Building the configuration also loads the CA into the store under CAList01, which is the
    // item the checks below look for.
    ASSERT_EQ(atssl_utils_do_ssl_config("server.test", 1, &conn.sslConfig, &conn.sslContext), 1);
    EXPECT_EQ(atssl_utils_release_sec_data(&conn), 1);
    EXPECT_EQ(conn.sslConfig, nullptr);
    EXPECT_EQ(conn.sslContext, nullptr);
    // OK means that the item was still there. This delete also removes it, so the loop below
    // starts from an empty store.
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "CAList01"), OVRA_SSL_OK);

    // its own mode and the shared configuration take the item with them
    for (uint8_t shared : {0, 1}) {
        conn = {1, 1, shared, nullptr, nullptr};
        ASSERT_EQ(atssl_utils_do_ssl_config("server.test", 1, &conn.sslConfig, &conn.sslContext), 1);
        EXPECT_EQ(atssl_utils_release_sec_data(&conn), 1);
        EXPECT_EQ(conn.sslConfig, nullptr);
        // The error shows that the release had already removed the item, both with shared at 0 and
        // with shared at 1.
        EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "CAList01"), OVRA_SSL_ERROR) << int(shared);
        EXPECT_EQ(atssl_utils_release_sec_data(&conn), 1) << "a second release frees nothing twice";
    }
}

}  // namespace
