// The stored-value cipher against an independent AES-GCM (python3's
// cryptography package) under provisioned settings: layout and lengths,
// values from the other side, tampering, foreign keys, bad padding, and the
// seed of a fresh module.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "bench/spawn.h"
#include "lwm2m/agent/crypto/value_cipher.h"
#include "lwm2m/agent/crypto/value_cipher_settings.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;

// enc KEY AAD IV PLAIN -> IV|CT|TAG ; dec KEY AAD VALUE -> PLAIN or FAIL
constexpr const char *_gcm_py = R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, key, aad = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
g = AESGCM(key)
if mode == "enc":
    iv = bytes.fromhex(sys.argv[4])
    print((iv + g.encrypt(iv, bytes.fromhex(sys.argv[5]), aad)).hex())
else:
    v = bytes.fromhex(sys.argv[4])
    try:
        print(g.decrypt(v[:10], v[10:], aad).hex())
    except Exception:
        print("FAIL")
)";

std::string hex(const bytes &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// Two digits make a byte; a single digit left over is dropped. Text that is not hex, such as the
// "IL" of "FAIL", makes stoi throw.
bytes unhex(const std::string &s) {
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// 16 bytes for each key and 3 for the additional data. Both sides are given the same values, so a
// match does not depend on the module's own seed.
const bytes key0 = unhex("000102030405060708090a0b0c0d0e0f");
const bytes key1 = unhex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
const bytes aad = unhex("a1b2c3");

class ValueCipher : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        script = fw.root() + "/gcm.py";
        // The stream is a temporary and closes at the end of the statement, so the script is
        // complete before python starts.
        std::ofstream(script) << _gcm_py;
    }
    // Not part of SetUp, because the seeding test needs a module whose settings no test has
    // written.
    void provision() {
        ASSERT_EQ(zavel_value_cipher_provision(ZAVEL_VALUE_CIPHER_KEY_0, key0.data(), key0.size()), 0);
        ASSERT_EQ(zavel_value_cipher_provision(ZAVEL_VALUE_CIPHER_KEY_1, key1.data(), key1.size()), 0);
        ASSERT_EQ(zavel_value_cipher_provision(ZAVEL_VALUE_CIPHER_AAD, aad.data(), aad.size()), 0);
    }
    // The other side's answer (hex text, or "FAIL").
    std::string python(const std::vector<std::string> &args) {
        std::string out = fw.root() + "/gcm.out";
        std::vector<std::string> argv = {"/usr/bin/python3", script};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnIo io;
        io.stdout_path = out;
        io.search_path = false;
        pid_t pid = spawn_program(argv, io);
        if (pid < 0) return "<no python>";
        int status = 0;
        // The output file is read only after the child has ended. Its exit code is not used: a
        // script that died before printing gives an empty line, which matches no expected answer.
        waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }
    int encrypt(const bytes &value, bytes &out, int key_id = 0) {
        uint8_t *block = nullptr;
        uint32_t n = 0;
        int r = zavel_lwm2m_utils_encrypt_value(value.data(), uint32_t(value.size()), &block, &n, key_id);
        // On failure the block may be null, and the range is then empty. A block that was returned
        // belongs to the caller and is freed with the OS heap call.
        out.assign(block, block + (block ? n : 0));
        ovra_os_free(block);
        return r;
    }
    int decrypt(const bytes &value, bytes &out, int key_id = 0) {
        uint8_t *block = nullptr;
        uint32_t n = 0;
        int r = zavel_lwm2m_utils_decrypt_value(value.data(), uint32_t(value.size()), &block, &n, key_id);
        out.assign(block, block + (block ? n : 0));
        if (r != 0) EXPECT_EQ(block, nullptr);
        ovra_os_free(block);
        return r;
    }
    FirmwareBench fw;
    std::string script;
};

TEST_F(ValueCipher, LayoutIsAesGcmOfThePaddedValueUnderTheProvisionedKey) {
    provision();
    struct Case {
        size_t length;
        size_t enciphered;
    };
    // Sizes are a 10-byte IV, the padded value and a 16-byte tag. 5 bytes pad to 16, so 10 + 16 +
    // 16 = 42. A length of 16 gets a whole extra block: 10 + 32 + 16 = 58.
    const Case cases[] = {{5, 42}, {16, 58}, {1, 42}, {31, 58}, {33, 74}};
    for (const Case &c : cases) {
        bytes value(c.length);
        for (size_t i = 0; i < c.length; i++) value[i] = uint8_t(0x30 + i);
        bytes sealed;
        ASSERT_EQ(encrypt(value, sealed), 0) << c.length;
        EXPECT_EQ(sealed.size(), c.enciphered) << c.length;
        bytes padded = value;
        // The number of added bytes is also their value: for 5 bytes that is 11 times 0x0b, for 16
        // bytes 16 times 0x10. Python does not strip them, so the padding itself is compared.
        size_t pad = 16 - c.length % 16;
        padded.insert(padded.end(), pad, uint8_t(pad));
        EXPECT_EQ(python({"dec", hex(key0), hex(aad), hex(sealed)}), hex(padded)) << c.length;
        EXPECT_EQ(python({"dec", hex(key1), hex(aad), hex(sealed)}), "FAIL") << "key id 1 is another key";
        bytes back;
        ASSERT_EQ(decrypt(sealed, back), 0);
        EXPECT_EQ(back, value);
    }
    // The same value twice: two IVs, two enciphered values.
    bytes a, b;
    ASSERT_EQ(encrypt({1, 2, 3, 4, 5}, a), 0);
    ASSERT_EQ(encrypt({1, 2, 3, 4, 5}, b), 0);
    EXPECT_NE(a, b);
    // A value the other side enciphered under key id 1 reads back.
    std::string theirs = python(
        {"enc", hex(key1), hex(aad), "00112233445566778899", hex(unhex("68656c6c6f0b0b0b0b0b0b0b0b0b0b0b"))});
    bytes clear;
    ASSERT_EQ(decrypt(unhex(theirs), clear, 1), 0);
    EXPECT_EQ(clear, unhex("68656c6c6f"));
    EXPECT_NE(decrypt(unhex(theirs), clear, 0), 0);
}

TEST_F(ValueCipher, EveryChangedByteAndEveryUnsoundInputIsRefused) {
    provision();
    bytes sealed, out;
    ASSERT_EQ(encrypt({'s', 'e', 'c', 'r', 't'}, sealed), 0);
    ASSERT_EQ(sealed.size(), 42u);
    for (size_t i = 0; i < sealed.size(); i++) {
        bytes bad = sealed;
        // One flipped bit in the IV (bytes 0 to 9), the enciphered block (10 to 25) or the tag (26
        // to 41) must be enough.
        bad[i] ^= 0x01;
        EXPECT_EQ(decrypt(bad, out), -1) << "byte " << i;
    }
    // Cut or lengthened: not whole blocks between IV and tag, or too short.
    for (size_t n : {size_t(41), size_t(26), size_t(10)})
        EXPECT_EQ(decrypt(bytes(sealed.begin(), sealed.begin() + long(n)), out), -1) << n;
    // What counts is the length left between IV and tag: 43 bytes leave 17, while 41 above left 15
    // and 26 left none.
    bytes longer = sealed;
    longer.push_back(0);
    EXPECT_EQ(decrypt(longer, out), -1);
    // Authentic values whose padding the encipher never writes.
    const char *paddings[] = {
        "68656c6c6f0b0b0b0b0b0b0b0b0b0b00",  // 0
        "68656c6c6f0b0b0b0b0b0b0b0b0b0b11",  // 17
        "68656c6c6f0b0b0b0b0b0b0b0b0a0b0b",  // not all equal
        "10101010101010101010101010101010",  // padding only: no value
    };
    // These are enciphered under the right key and additional data, so their tags hold and only
    // the padding check can refuse them. The third ends in 0x0b, which asks for eleven such bytes,
    // but one is 0x0a.
    for (const char *p : paddings) {
        std::string v = python({"enc", hex(key0), hex(aad), "99887766554433221100", p});
        // 42 bytes as hex. This stops the test if python gave no value, before decrypt could
        // return -1 for the wrong reason.
        ASSERT_EQ(v.size(), 84u) << v;
        EXPECT_EQ(decrypt(unhex(v), out), -1) << p;
    }
    EXPECT_TRUE(fw.wait_for_log("Decoding Error", 2s));

    // Refused key id or arguments leave the output alone.
    uint8_t marker = 7;
    uint8_t *block = &marker;
    uint32_t n = 99;
    EXPECT_EQ(zavel_lwm2m_utils_encrypt_value(sealed.data(), 5, &block, &n, 2), -2);
    EXPECT_EQ(zavel_lwm2m_utils_decrypt_value(sealed.data(), 42, &block, &n, -1), -2);
    EXPECT_EQ(zavel_lwm2m_utils_encrypt_value(sealed.data(), 0, &block, &n, 0), -2);
    EXPECT_EQ(block, &marker);
    EXPECT_EQ(n, 99u);
    EXPECT_TRUE(fw.wait_for_log("Invalid keyID received: 2", 2s));
    EXPECT_TRUE(fw.wait_for_log("Bad arguments", 2s));
    // No key byte reaches the log.
    EXPECT_EQ(fw.diag_log().find(hex(key0)), std::string::npos);
}

TEST_F(ValueCipher, FreshModuleSeedsItsOwnSettingsOnce) {
    uint8_t first[16], again[16];
    // Without provision() the first read has to come up with a key, and the second has to return
    // the same bytes. A key made anew at each read would leave stored values unreadable.
    ASSERT_EQ(zavel_value_cipher_setting_read(ZAVEL_VALUE_CIPHER_KEY_0, first), 0);
    ASSERT_EQ(zavel_value_cipher_setting_read(ZAVEL_VALUE_CIPHER_KEY_0, again), 0);
    EXPECT_EQ(memcmp(first, again, 16), 0);
    uint8_t other[16];
    ASSERT_EQ(zavel_value_cipher_setting_read(ZAVEL_VALUE_CIPHER_KEY_1, other), 0);
    EXPECT_NE(memcmp(first, other, 16), 0);
    bytes sealed, back;
    ASSERT_EQ(encrypt({9, 8, 7}, sealed), 0);
    ASSERT_EQ(decrypt(sealed, back), 0);
    EXPECT_EQ(back, (bytes{9, 8, 7}));
    // The key is the right one, so the FAIL comes from the additional data alone.
    EXPECT_EQ(python({"dec", hex(bytes(first, first + 16)), "000000", hex(sealed)}), "FAIL")
        << "the additional data count";
    // Provisioning replaces a seeded key; older values no longer read.
    ASSERT_EQ(zavel_value_cipher_provision(ZAVEL_VALUE_CIPHER_KEY_0, key0.data(), key0.size()), 0);
    EXPECT_EQ(decrypt(sealed, back), -1);
    EXPECT_EQ(zavel_value_cipher_provision(ZAVEL_VALUE_CIPHER_AAD, key0.data(), key0.size()), -1)
        << "3 bytes only";
}

}  // namespace
