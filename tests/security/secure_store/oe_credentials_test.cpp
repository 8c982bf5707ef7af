#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ovra/ovra_secure_ms.h"
#include "security/secure_store/oe_credentials_manager.h"
#include "security/secure_store/secure_ms.h"
#include "tests/security/crypto/crypto_test_support.h"

namespace {

using crypto_test::bytes;

const std::string kKey = "00112233445566778899aabbccddeeff";
const std::string kId = "identity-0123456789abcdefghijklm";  // 32 characters
const std::string kPsk = "0123456789ABCDEF0123456789ABCDEF";
const std::string kSms = "fedcba9876543210fedcba9876543210";

class Credentials : public crypto_test::Crypto {
   protected:
    void SetUp() override {
        Crypto::SetUp();
        secure_ms_reset_for_restart();
        ASSERT_EQ(1, ovra_secure_ms_module_init());
        // The file's key: record 3 of the top layer, as the provisioning writes it.
        OVRA_SECURE_MS_HANDLE h = nullptr;
        bytes key = crypto_test::unhex(kKey);
        ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0));
        ASSERT_EQ(1, ovra_secure_ms_write(h, key.data(), 16));
        ASSERT_EQ(1, ovra_secure_ms_close(h));
    }
    void TearDown() override {
        secure_ms_reset_for_restart();
        Crypto::TearDown();
    }
    // text + SHA-256(text), enciphered by openssl (AES-128-CBC, zero IV, its padding).
    void provision(const std::string &text, bool break_digest = false) {
        bytes plain(text.begin(), text.end());
        crypto_test::write_file(path("text.bin"), plain);
        bool ok = false;
        std::string d = crypto_test::sh("openssl dgst -sha256 -binary " + path("text.bin"), &ok);
        ASSERT_TRUE(ok);
        bytes digest(d.begin(), d.end());
        if (break_digest) digest[0] ^= 1;
        plain.insert(plain.end(), digest.begin(), digest.end());
        bytes enc = openssl("enc -aes-128-cbc -K " + kKey + " -iv 00000000000000000000000000000000", plain);
        std::filesystem::create_directories(root + "/efs/SDA");
        crypto_test::write_file(root + "/efs/SDA/oe_perso_data.ini", enc);
    }
    static std::string section(const std::string &id, const std::string &psk, const std::string &sms) {
        return "[other]\ndtls_psk=XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n[oe_zvl_lwm2m_bs]\ndtls_identity=" + id +
               "\ndtls_psk=" + psk + "\nsms_psk=" + sms + "\n[after]\nx=1\n";
    }
};

TEST_F(Credentials, BootstrapKeysComeFromTheirSection) {
    provision(section(kId, kPsk, kSms));
    char record[99];
    memset(record, 0x55, sizeof record);
    ASSERT_EQ(1, oe_lwm2m_bs_credentials_read(record));
    EXPECT_EQ(kId, std::string(record));
    EXPECT_EQ(kPsk, std::string(record + 33));  // not the other section's value
    EXPECT_EQ(kSms, std::string(record + 66));
}

TEST_F(Credentials, BrokenFilesGiveNoCredentials) {
    struct Case {
        const char *what;
        std::string text;
        bool break_digest;
    };
    const Case cases[] = {
        {"digest", section(kId, kPsk, kSms), true},
        {"key outside the section",
         "[oe_zvl_lwm2m_bs]\ndtls_identity=" + kId + "\ndtls_psk=" + kPsk + "\n[x]\nsms_psk=" + kSms + "\n",
         false},
        {"short value", section(kId, "short", kSms), false},
        {"value at the end of the text",
         "[oe_zvl_lwm2m_bs]\ndtls_identity=" + kId + "\ndtls_psk=" + kPsk + "\nsms_psk=abc", false},
        {"no section", "dtls_identity=" + kId + "\n", false},
    };
    for (const Case &c : cases) {
        provision(c.text, c.break_digest);
        OE_LWM2M_KEYS k;
        EXPECT_NE(1, oe_perso_zvl_lwm2m_keys(&k)) << c.what;
        EXPECT_STREQ("", k.sms_psk) << c.what;
    }
}

TEST_F(Credentials, APadThatCannotBeRightIsRefused) {
    // Deciphers to a last byte of 0 or above 16, or to fewer bytes than a digest.
    for (const bytes &plain : {bytes(64, 0), bytes(64, 0x40), bytes(32, 16)}) {
        bytes enc =
            openssl("enc -nopad -aes-128-cbc -K " + kKey + " -iv 00000000000000000000000000000000", plain);
        std::filesystem::create_directories(root + "/efs/SDA");
        crypto_test::write_file(root + "/efs/SDA/oe_perso_data.ini", enc);
        char text[OE_PERSO_MAX];
        uint32_t n = 0;
        EXPECT_NE(1, oe_perso_data_decrypt(text, &n));
    }
    EXPECT_EQ(0, oe_lwm2m_bs_credentials_read(nullptr));
}

}  // namespace
