#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ovra/ovra_secure_ms.h"
#include "security/secure_store/oe_credentials_manager.h"
#include "security/secure_store/secure_ms.h"
#include "tests/security/secure_store/perso_test_support.h"

namespace {

using crypto_test::bytes;

const std::string kId = "identity-0123456789abcdefghijklm";  // 32 characters
const std::string kPsk = "0123456789ABCDEF0123456789ABCDEF";
const std::string kSms = "fedcba9876543210fedcba9876543210";

using Credentials = perso_test::Perso;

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

// A caller keeps what it deciphered while the stamp stays the same.
TEST_F(Credentials, TheStampChangesWithTheFileAndTheStore) {
    OE_PERSO_STAMP a, b;
    EXPECT_EQ(0, oe_perso_data_stamp(&a));
    provision(section(kId, kPsk, kSms));
    ASSERT_EQ(1, oe_perso_data_stamp(&a));
    ASSERT_EQ(1, oe_perso_data_stamp(&b));
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
    // Rewritten in place to the same size.
    provision(section(kId, kPsk, "00112233445566778899aabbccddeeff"));
    ASSERT_EQ(1, oe_perso_data_stamp(&b));
    EXPECT_NE(0, memcmp(&a, &b, sizeof a));
    // The file's key written again.
    OVRA_SECURE_MS_HANDLE h = nullptr;
    bytes key = crypto_test::unhex(kKey);
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_WRITE, 0));
    ASSERT_EQ(1, ovra_secure_ms_write(h, key.data(), 16));
    ASSERT_EQ(1, ovra_secure_ms_close(h));
    ASSERT_EQ(1, oe_perso_data_stamp(&a));
    EXPECT_NE(0, memcmp(&a, &b, sizeof a));
    std::filesystem::remove(root + "/efs/SDA/oe_perso_data.ini");
    EXPECT_EQ(0, oe_perso_data_stamp(&a));
}

}  // namespace
