// The IP entries of a certificate found in its DER: address literals, the
// match, and certificates cut short or broken anywhere (never read past).
#include "security/ssl/ssl_host_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../ssl_test_support.h"

namespace {

TEST(SslHostCheck, AddressLiteralsAreIpv4OrIpv6AndNamesAreNot) {
    struct Case {
        const char *text;
        size_t length;
    };
    // Only a complete literal counts: three parts, a trailing space or a part above 255 give 0,
    // the same answer as a host name.
    const Case cases[] = {{"127.0.0.1", 4}, {"::1", 16},     {"2001:db8::7", 16},
                          {"localhost", 0}, {"127.0.0", 0},  {"127.0.0.1 ", 0},
                          {"", 0},          {"1.2.3.256", 0}};
    for (const Case &c : cases) {
        // 16 bytes is the longest result, an IPv6 address; the returned length, 4 or 16, tells the
        // two kinds apart.
        uint8_t ip[16];
        EXPECT_EQ(ssl_host_ip_parse(c.text, ip), c.length) << c.text;
    }
    uint8_t ip[16];
    EXPECT_EQ(ssl_host_ip_parse(nullptr, ip), 0u);
}

class SslHostCheckDer : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ssl_host_check.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        pki = std::make_unique<ssl_test::Pki>(dir);
    }
    void TearDown() override { ssl_test::run("rm -rf " + dir); }
    // Makes a certificate signed by the test CA and returns its DER bytes. The static counter
    // gives each call its own file names.
    std::vector<uint8_t> der(const std::string &cn, const std::string &san) {
        static int n = 0;
        std::string name = "c" + std::to_string(n++);
        EXPECT_TRUE(pki->leaf(name, cn, san));
        EXPECT_TRUE(ssl_test::run("openssl x509 -in " + pki->path(name + ".pem") + " -outform DER -out " +
                                  pki->path(name + ".der")));
        std::string b = pki->bytes(name + ".der");
        return {b.begin(), b.end()};
    }
    std::string dir;
    std::unique_ptr<ssl_test::Pki> pki;
};

TEST_F(SslHostCheckDer, FindsTheAddressAmongTheAlternativeNames) {
    const uint8_t v4[4] = {127, 0, 0, 1};
    uint8_t v6[16] = {};
    v6[15] = 1;
    struct Case {
        const char *san;
        ssl_ip_match for_v4, for_v6;
    };
    const Case cases[] = {
        {"IP:127.0.0.1", ssl_ip_match::match, ssl_ip_match::mismatch},
        {"DNS:localhost,IP:10.1.2.3,IP:127.0.0.1", ssl_ip_match::match, ssl_ip_match::mismatch},
        {"IP:::1,DNS:localhost", ssl_ip_match::mismatch, ssl_ip_match::match},
        {"IP:127.0.0.2", ssl_ip_match::mismatch, ssl_ip_match::mismatch},
        {"DNS:127.0.0.1", ssl_ip_match::mismatch, ssl_ip_match::mismatch},
        {"", ssl_ip_match::no_alt_names, ssl_ip_match::no_alt_names},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> d = der("127.0.0.1", c.san);
        EXPECT_EQ(ssl_cert_ip_match(d.data(), d.size(), v4, 4), c.for_v4) << c.san;
        EXPECT_EQ(ssl_cert_ip_match(d.data(), d.size(), v6, 16), c.for_v6) << c.san;
    }
}

TEST_F(SslHostCheckDer, ACertificateCutOrBrokenAnywhereNeverMatches) {
    const uint8_t v4[4] = {127, 0, 0, 1};
    std::vector<uint8_t> d = der("device.test", "DNS:localhost,IP:127.0.0.1");
    // The whole certificate has to match first, or the refusals of the cut ones would prove
    // nothing.
    ASSERT_EQ(ssl_cert_ip_match(d.data(), d.size(), v4, 4), ssl_ip_match::match);
    EXPECT_EQ(ssl_cert_ip_match(nullptr, 0, v4, 4), ssl_ip_match::malformed);
    // Each prefix on a heap block of its own size: a read past it is reported.
    for (size_t n = 0; n < d.size(); n++) {
        // A cut anywhere must spoil the match, even one behind the IP entry, where the address
        // itself is still complete. The first round passes an empty buffer.
        std::vector<uint8_t> cut(d.begin(), d.begin() + long(n));
        EXPECT_NE(ssl_cert_ip_match(cut.data(), cut.size(), v4, 4), ssl_ip_match::match) << n;
    }
    // Length bytes made huge point past the end.
    for (size_t i = 0; i < d.size(); i++) {
        std::vector<uint8_t> bad = d;
        // As a DER length byte, 0x84 says that the real length follows in the next four bytes,
        // which then come from unrelated data.
        bad[i] = 0x84;
        // The result is not compared, because a changed byte outside the fields that are read,
        // such as one in the signature, may still leave a match.
        ssl_cert_ip_match(bad.data(), bad.size(), v4, 4);
    }
}

}  // namespace
