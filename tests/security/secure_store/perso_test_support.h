#pragma once

// Provisioning of the operator personalisation file for tests: the file's
// key as record 3 of the secure store's top layer, and the INI text with its
// SHA-256, enciphered by openssl (AES-128-CBC, zero IV, its padding), as
// "/SDA/oe_perso_data.ini" under a crypto test's root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ovra/ovra_secure_ms.h"
#include "security/secure_store/secure_ms.h"
#include "tests/security/crypto/crypto_test_support.h"

namespace perso_test {

class Perso : public crypto_test::Crypto {
   protected:
    void SetUp() override {
        Crypto::SetUp();
        secure_ms_reset_for_restart();
        ASSERT_EQ(1, ovra_secure_ms_module_init());
        OVRA_SECURE_MS_HANDLE h = nullptr;
        crypto_test::bytes key = crypto_test::unhex(kKey);
        ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0));
        ASSERT_EQ(1, ovra_secure_ms_write(h, key.data(), 16));
        ASSERT_EQ(1, ovra_secure_ms_close(h));
    }
    void TearDown() override {
        secure_ms_reset_for_restart();
        Crypto::TearDown();
    }
    void provision(const std::string &text, bool break_digest = false) {
        crypto_test::bytes plain(text.begin(), text.end());
        crypto_test::write_file(path("text.bin"), plain);
        bool ok = false;
        std::string d = crypto_test::sh("openssl dgst -sha256 -binary " + path("text.bin"), &ok);
        ASSERT_TRUE(ok);
        crypto_test::bytes digest(d.begin(), d.end());
        if (break_digest) digest[0] ^= 1;
        plain.insert(plain.end(), digest.begin(), digest.end());
        crypto_test::bytes enc =
            openssl("enc -aes-128-cbc -K " + kKey + " -iv 00000000000000000000000000000000", plain);
        std::filesystem::create_directories(root + "/efs/SDA");
        crypto_test::write_file(root + "/efs/SDA/oe_perso_data.ini", enc);
    }
    // The section of the LwM2M bootstrap keys between two others.
    static std::string section(const std::string &id, const std::string &psk, const std::string &sms) {
        return "[other]\ndtls_psk=XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n[oe_zvl_lwm2m_bs]\ndtls_identity=" + id +
               "\ndtls_psk=" + psk + "\nsms_psk=" + sms + "\n[after]\nx=1\n";
    }
    const std::string kKey = "00112233445566778899aabbccddeeff";
};

}  // namespace perso_test
