#pragma once

// What the PSK tests share: the module's IMEI in their scenarios, the device
// secret they provision, and openssl's HMAC-SHA-256 under it as the reference
// of the core's derivations.

#include <gtest/gtest.h>

#include <string>

#include "tests/security/crypto/crypto_test_support.h"

namespace psk_test {

constexpr const char *kImei = "356938035643809";
constexpr const char *kSecretHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// 64 hexadecimal digits of HMAC-SHA-256(secret, text).
inline std::string hmac(const std::string &text) {
    bool ok = false;
    std::string out = crypto_test::sh("printf '%s' '" + text +
                                          "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + kSecretHex +
                                          " | sed 's/.*= //'",
                                      &ok);
    EXPECT_TRUE(ok);
    return out.substr(0, 64);
}

}  // namespace psk_test
