// The #SEC commands typed on a port of the booted firmware; the host's side
// of the key agreement and of the enciphered data is the openssl command line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_secure_ms.h"
#include "platform/kernel/kernel.h"
#include "security/commands/atsec.h"
#include "tests/security/crypto/crypto_test_support.h"

using namespace std::chrono_literals;
using crypto_test::bytes;

namespace {

class AtSec : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop(30s));
        ok("AT+CMEE=1");
    }
    void TearDown() override { atsec_set_perso_loader(nullptr); }
    // Sends the line; true when `answer` comes; the output up to it in *out.
    bool cmd(const std::string &line, const std::string &answer, std::string *out = nullptr) {
        term.send(line + "\r");
        bool got = term.expect(answer, 20s);
        if (out) *out = last = term.pending();
        return got;
    }
    void ok(const std::string &line) {
        EXPECT_TRUE(cmd(line, "\r\nOK\r\n")) << line << ": " << term.pending();
    }
    void error(const std::string &line) {
        EXPECT_TRUE(cmd(line, "ERROR\r\n")) << line << ": " << term.pending();
    }
    // The quoted hex of "NAME: "..."" in the output of the line.
    std::string hex_of(const std::string &line, const std::string &name) {
        term.send(line + "\r");
        // Until the final result has come, then consumed.
        std::string text;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            text = term.pending();
            if (text.find("\r\nOK\r\n") != std::string::npos || text.find("ERROR") != std::string::npos)
                break;
            std::this_thread::sleep_for(5ms);
        }
        term.read_all(20ms, 1s);
        std::smatch m;
        std::regex re(name + ": \"([0-9A-F]*)\"\r\n\r\nOK");
        if (!std::regex_search(text, m, re)) {
            ADD_FAILURE() << line << ": " << text;
            return "";
        }
        return m[1];
    }
    std::string tmp(const std::string &name) const { return fw.root() + "/" + name; }
    bytes openssl(const std::string &args, const bytes &in) {
        crypto_test::write_file(tmp("in.bin"), in);
        bool done = false;
        crypto_test::sh("openssl " + args + " -in " + tmp("in.bin") + " -out " + tmp("out.bin") + " 2>&1",
                        &done);
        EXPECT_TRUE(done) << args;
        return crypto_test::read_file(tmp("out.bin"));
    }
    // A host key pair; its public point X||Y as hex.
    std::string host_key() {
        bool done = false;
        crypto_test::sh("openssl ecparam -name prime256v1 -genkey -noout -out " + tmp("host.pem") +
                            " && openssl ec -in " + tmp("host.pem") + " -pubout -outform DER -out " +
                            tmp("host.der") + " 2>/dev/null",
                        &done);
        EXPECT_TRUE(done);
        bytes der = crypto_test::read_file(tmp("host.der"));
        EXPECT_EQ(91u, der.size());
        return crypto_test::hex(bytes(der.end() - 64, der.end()));
    }
    // The secret openssl derives with the module's public point.
    bytes host_secret(const std::string &module_hex) {
        bytes der = crypto_test::unhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004");
        bytes pt = crypto_test::unhex(module_hex);
        der.insert(der.end(), pt.begin(), pt.end());
        crypto_test::write_file(tmp("module.der"), der);
        bool done = false;
        crypto_test::sh("openssl pkeyutl -derive -inkey " + tmp("host.pem") + " -peerkey " +
                            tmp("module.der") + " -peerform DER -out " + tmp("secret.bin") + " 2>&1",
                        &done);
        EXPECT_TRUE(done);
        return crypto_test::read_file(tmp("secret.bin"));
    }
    // #SECT: the bytes after the prompt become "/sect_data.der".
    void transfer(const bytes &data) {
        ASSERT_TRUE(cmd("AT#SECT=" + std::to_string(data.size()), ">>>")) << term.pending();
        term.send(std::string(data.begin(), data.end()));
        EXPECT_TRUE(term.expect("\r\nOK\r\n", 20s)) << term.pending();
    }

    FirmwareBench fw;
    AtTerminal term{1};
    std::string last;
};

TEST_F(AtSec, FormsAndRecordsOfAFreshModule) {
    EXPECT_TRUE(cmd("AT#SECM?", "#SECM: 0\r\n\r\nOK\r\n"));
    EXPECT_TRUE(cmd("AT#SECM=?", "#SECM: (1-4)\r\n\r\nOK\r\n"));
    EXPECT_TRUE(cmd("AT#SECW=?",
                    "#SECW: (3-65535),(0-11),(\"A\",\"C\",\"E\",\"N\",\"R\",\"T\",\"W\"),512\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECEW=?", "#SECEW: (3-65535),(0-11),(\"A\",\"C\",\"N\",\"R\",\"W\"),512\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECD=?", "#SECD: (3-65535),(0-11)\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECR=?", "#SECR: (3-65535),(0-11)\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECCK=?", "#SECCK: (64),(3-65535)\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECK?", "#SECK: \"\"\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECCK?", "#SECCK: \"\"\r\n\r\nOK"));
    EXPECT_TRUE(cmd("AT#SECT?", "#SECT: 0\r\n\r\nOK"));
    ok("AT#SECT=?");
    ok("AT#SECK=?");

    EXPECT_TRUE(cmd("AT#SECW=3,,\"NW\",\"0a0B0c0D\"", "#SECW: \"0a0B0c0D\"\r\n\r\nOK\r\n"));
    error("AT#SECW=3,,\"NW\",\"0a0B0c0D\"");  // N: a new record only
    EXPECT_EQ("0A0B0C0D", hex_of("AT#SECR=3", "#SECR"));
    ok("AT#SECW=3,,\"W\",\"01020304\"");
    EXPECT_EQ("01020304", hex_of("AT#SECR=3", "#SECR"));
    ok("AT#SECW=4,5,\"NWE\",\"" + std::string(512, 'A') + "\"");
    EXPECT_EQ(std::string(512, 'A'), hex_of("AT#SECR=4,5", "#SECR"));
    ok("AT#SECW=6,,\"NWT\",\"AABB\"");
    error("AT#SECR=6");  // secret
    ok("AT#SECD=3");
    error("AT#SECR=3");
    ok("AT#SECD=999");                                                              // nothing to delete
    EXPECT_TRUE(cmd("AT#SECP=00112233445566778899AABBCCDDEEFF", "+CME ERROR: 4"));  // no agreed key

    const std::string refused[] = {
        "AT#SECW=2,,\"NW\",\"0102\"",                                // the store's own numbers
        "AT#SECW=65536,,\"NW\",\"0102\"",                            // wraps
        "AT#SECW=7,12,\"NW\",\"0102\"",                              // folder
        "AT#SECW=7,,\"NX\",\"0102\"",                                // letter
        "AT#SECW=7,,\"\",\"0102\"",                                  // no letter
        "AT#SECW=7,,\"NW\",\"010\"",                                 // odd
        "AT#SECW=7,,\"NW\",\"01G2\"",                                // not hex
        ("AT#SECW=7,,\"NW\",\"" + std::string(514, 'A') + "\""),     // 257 bytes
        "AT#SECW=7,,\"NW\"",                                         // no transfer file
        "AT#SECEW=7,,\"NWE\",\"00000000000000000000000000000000\"",  // E is not #SECEW's
        "AT#SECEW=7,,\"NW\",\"00000000000000000000000000000000\"",   // no agreed key
        "AT#SECM=2",                                                 // nothing sealed
        "AT#SECM=5",
        "AT#SECR=3,abc",
        "AT#SECK=\"0102\"",  // a peer key is 64 bytes
    };
    for (const std::string &line : refused) error(line);
    EXPECT_TRUE(cmd("AT#SECP", "+CME ERROR: 4"));
}

TEST_F(AtSec, TransferFileIsWrittenAndConsumed) {
    bytes data = {0x30, 0x03, 0x02, 0x01, 0x07};
    transfer(data);
    EXPECT_TRUE(cmd("AT#SECT?", "#SECT: 5\r\n\r\nOK"));
    EXPECT_EQ(data, crypto_test::read_file(fw.host_path("/sect_data.der")));
    EXPECT_EQ("3003020107", hex_of("AT#SECW=8,1,\"NW\"", "#SECW"));
    // The clear file is gone once a record holds its bytes.
    EXPECT_FALSE(fw.file_exists("/sect_data.der"));
    EXPECT_TRUE(cmd("AT#SECT?", "#SECT: 0\r\n\r\nOK"));
    EXPECT_EQ("3003020107", hex_of("AT#SECR=8,1", "#SECR"));
    // Layers: sealing the top layer hides the user folders 1..11 from #SEC.
    ok("AT#SECM=1");
    EXPECT_TRUE(cmd("AT#SECM?", "#SECM: 1\r\n\r\nOK"));
    error("AT#SECR=8,1");
    ok("AT#SECW=8,0,\"NW\",\"01\"");  // folder 0 stays usable
    ok("AT#SECM=2");
    EXPECT_TRUE(cmd("AT#SECM?", "#SECM: 1\r\n\r\nOK"));
}

TEST_F(AtSec, SilenceEndsATransferAndKeepsTheOldFile) {
    transfer({1, 2, 3});
    kernel_set_time_scale(20);  // the time-out is ten seconds of silence
    ASSERT_TRUE(cmd("AT#SECT=100", ">>>")) << term.pending();
    term.send("partial");
    EXPECT_TRUE(term.expect("ERROR", 5s)) << term.pending();
    kernel_set_time_scale(1);
    EXPECT_EQ(bytes({1, 2, 3}), crypto_test::read_file(fw.host_path("/sect_data.der")));
    EXPECT_FALSE(fw.file_exists("/sect_data.der.part"));
    ok("AT");
    error("AT#SECW=8,,\"NW\"");  // the file is not the size #SECT announced
    EXPECT_TRUE(cmd("AT#SECT=0", "+CME ERROR: 4"));
    EXPECT_TRUE(cmd("AT#SECT=abc", "+CME ERROR: 4"));
}

TEST_F(AtSec, AgreedKeyCarriesEncipheredRecordsAndChecksAFile) {
    std::string peer = host_key();
    std::string own = hex_of("AT#SECK", "#SECK");
    ASSERT_EQ(128u, own.size());
    EXPECT_EQ(own, hex_of("AT#SECK?", "#SECK"));
    EXPECT_EQ(own, hex_of("AT#SECK=\"" + peer + "\"", "#SECK"));  // same pair for the whole start
    ok("AT#SECK=\"" + peer + "\",5");                             // and the secret as record 5
    bytes secret = host_secret(own);
    ASSERT_EQ(32u, secret.size());
    std::string key = crypto_test::hex(secret), iv(32, '0');

    // #SECEW: the data arrive enciphered under the agreed key and are stored deciphered.
    bytes value = crypto_test::pattern(32, 0x41);
    bytes enc = openssl("enc -nopad -aes-256-cbc -K " + key + " -iv " + iv, value);
    ok("AT#SECEW=9,,\"NWC\",\"" + crypto_test::hex(enc) + "\"");
    error("AT#SECR=9");  // #SECEW records are secret
    OVRA_SECURE_MS_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 9, 0, 0));
    EXPECT_EQ(1, ovra_secure_ms_compare(h, value.data(), uint32_t(value.size())));
    ovra_secure_ms_close(h);

    // #SECCK: text, its SHA-256, the pad; enciphered under record 5.
    std::string text = "[section]\nvalue=1\n";
    crypto_test::write_file(tmp("text.bin"), bytes(text.begin(), text.end()));
    bool done = false;
    std::string digest = crypto_test::sh("openssl dgst -sha256 -binary " + tmp("text.bin"), &done);
    ASSERT_TRUE(done);
    bytes plain(text.begin(), text.end());
    plain.insert(plain.end(), digest.begin(), digest.end());
    bytes file = openssl("enc -aes-256-cbc -K " + key + " -iv " + iv, plain);
    transfer(file);
    ok("AT#SECCK=\"/sect_data.der\",5");
    EXPECT_TRUE(cmd("AT#SECCK?", "#SECCK: \"sect_data.der\"\r\n\r\nOK"));
    file[file.size() - 40] ^= 1;
    fw.put_file("/sect_data.der", std::string(file.begin(), file.end()));
    error("AT#SECCK=\"/sect_data.der\",5");
    error("AT#SECCK=\"/sect_data.der\",6");  // no such record

    // #SECP hands the file and the agreed key to the virtual SIM's loader.
    error("AT#SECP=00112233445566778899AABBCCDDEEFF");  // no virtual SIM running
    atsec_set_perso_loader([](const char *path, uint32_t size, uint8_t present, uint8_t *k, void *aes,
                              uint8_t **out, uint8_t *len) {
        static uint8_t answer[2] = {0x90, 0x00};
        if (strcmp(path, "/sect_data.der") || !present || !aes || k[0] != 0x00 || k[15] != 0xFF || size == 0)
            return 0;
        *out = answer;
        *len = 2;
        return 1;
    });
    EXPECT_EQ("9000", hex_of("AT#SECP=00112233445566778899AABBCCDDEEFF", "#SECP"));
    EXPECT_FALSE(fw.file_exists("/sect_data.der"));
    EXPECT_TRUE(cmd("AT#SECP=0011", "+CME ERROR: 4"));  // not 16 bytes
    error("AT#SECP=0011223344556677889900AABBCCDDEG");  // not hex
    transfer(file);
    error("AT#SECP");                                              // no default key set
    ok("AT#SECW=4,,\"NW\",\"00112233445566778899AABBCCDDEEFF\"");  // the module's default key
    EXPECT_EQ("9000", hex_of("AT#SECP", "#SECP"));
}

}  // namespace
