// Secured command SMS built by an independent AES-GCM (python3's
// cryptography package) under the provisioned key and the IMEI IV, delivered
// by the simulated modem to the booted firmware's SMS manager: what each
// command does, and refusals that leave nothing but their logs.
#include "lwm2m/agent/sms/secured_sms.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_bench.h"
#include "bench/spawn.h"
#include "fota/sms/sms_fota.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"
#include "platform/modem/modem.h"
#include "tests/lwm2m/agent/spine/spine_fixture.h"
#include "tests/security/crypto/crypto_test_support.h"

using namespace std::chrono_literals;

namespace {

const std::string kSmsKey = "fedcba9876543210fedcba9876543210";
const std::string kFileKey = "00112233445566778899aabbccddeeff";

// key imei header body [wrongtag|noncanonical] -> the 160-character SMS
constexpr const char *kBuildPy = R"(import sys, base64
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, imei, header, body = bytes.fromhex(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
mode = sys.argv[5] if len(sys.argv) > 5 else ""
iv = bytes.fromhex(imei + imei[:9])
sealed = bytearray(AESGCM(key).encrypt(iv, body.encode(), ("ZVL:" + header).encode()))
if mode == "wrongtag":
    sealed[100] ^= 1
text = base64.b64encode(bytes(sealed)).decode()
if mode == "noncanonical":
    a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    text = text[:149] + a[a.index(text[149]) | 1] + text[150:]
print("ZVL:" + header + text)
)";

std::string info(uint32_t item) {
    OVRA_INFO_HANDLE h = nullptr;
    char *text = nullptr;
    std::string out;
    if (ovra_info_init(&h) == 1 && ovra_info_get(h, item, &text) == 1 && text) out = text;
    ovra_info_deinit(h);
    return out.substr(0, out.find_first_of("\r\n"));
}

// The fields and a "0" padding to 96 characters.
std::string body(const std::vector<std::string> &fields, char pad = '0') {
    std::string b;
    for (const std::string &f : fields) b += f + ",";
    if (b.size() < 96) b += std::string(96 - b.size(), pad);
    return b;
}

class SecuredSms : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        ASSERT_EQ(lwm2m_sms_manager_init(nullptr), 0);
        imei = info(OVRA_INFO_GET_IMEI);
        version = info(OVRA_INFO_GET_SW_VERSION);
        ASSERT_EQ(imei.size(), 15u);
        script = fw.root() + "/build_sms.py";
        std::ofstream(script) << kBuildPy;
    }
    // The SMS key in the operator personalisation file, as a factory writes it.
    void provision() {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        crypto_test::bytes key = crypto_test::unhex(kFileKey);
        ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0));
        ASSERT_EQ(1, ovra_secure_ms_write(h, key.data(), 16));
        ASSERT_EQ(1, ovra_secure_ms_close(h));
        std::string text = "[oe_zvl_lwm2m_bs]\ndtls_identity=" + std::string(32, 'i') +
                           "\ndtls_psk=" + std::string(32, 'A') + "\nsms_psk=" + kSmsKey + "\n";
        std::string plain = fw.root() + "/perso.txt", enc = fw.host_path("/SDA/oe_perso_data.ini");
        std::filesystem::create_directories(std::filesystem::path(enc).parent_path());
        std::ofstream(plain, std::ios::binary) << text;
        bool ok = false;
        crypto_test::sh("openssl dgst -sha256 -binary " + plain + " >> " + plain + ".d && cat " + plain +
                            " " + plain + ".d | openssl enc -aes-128-cbc -K " + kFileKey +
                            " -iv 00000000000000000000000000000000 -out " + enc,
                        &ok);
        ASSERT_TRUE(ok);
        uint8_t *k = sms_default_key_get();
        ASSERT_NE(k, nullptr);
        ovra_os_free(k);
    }
    std::string build(const std::string &header, const std::string &plain, const std::string &mode = "") {
        std::string out = fw.root() + "/sms.out";
        std::vector<std::string> argv = {"/usr/bin/python3", script, kSmsKey, imei, header, plain};
        if (!mode.empty()) argv.push_back(mode);
        SpawnIo io;
        io.stdout_path = out;
        io.search_path = false;
        pid_t pid = spawn_program(argv, io);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // Delivers the text and waits for the log line its handling ends with.
    void deliver(const std::string &text, const std::string &log) {
        int before = fw.log_count(log);
        std::string reply;
        ASSERT_TRUE(modem_ctl_line("sms deliver +15550100 \"" + text + "\"", reply)) << reply;
        for (auto end = std::chrono::steady_clock::now() + 10s; fw.log_count(log) <= before;) {
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "no log: " << log << "\n"
                << fw.diag_log().substr(fw.diag_log().size() > 3000 ? fw.diag_log().size() - 3000 : 0);
            fw.wait_for_log(log, 50ms);
        }
    }
    FirmwareBench fw;
    std::string imei, version, script;
};

TEST_F(SecuredSms, IvIsTheImeiAndItsFirstNineDigitsAsHexPairs) {
    uint8_t iv[12];
    ASSERT_EQ(sms_iv_from_imei("351234567890123", iv), 1);
    const uint8_t want[12] = {0x35, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x33, 0x51, 0x23, 0x45, 0x67};
    EXPECT_EQ(memcmp(iv, want, 12), 0);
    EXPECT_EQ(sms_iv_from_imei("35123456789012", iv), 0);
    EXPECT_EQ(sms_iv_from_imei("35123456789012x", iv), 0);
}

TEST_F(SecuredSms, F01SetsTheCommandResultAndTheServerCanBuildWhatTheModuleChecks) {
    provision();
    std::string plain = body({imei, "NEXT.01"});
    std::string sms = build("F01,", plain);
    ASSERT_EQ(sms.size(), 160u);
    // The module's own encipher is what a server does.
    char mine[153];
    ASSERT_EQ(smsEncrypt(imei.c_str(), plain.c_str(), "F01,", mine), 1);
    EXPECT_EQ(std::string(mine), sms.substr(8));
    deliver(sms, "Secured SMS handled");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 1);
    // The same message again is consumed without effect.
    deliver(build("F01,", body({imei, version})), "F01 Message not managed: SWTargetVersion NOT DIFFERENT");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    deliver(sms, "Secured SMS already received: ignored");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
}

TEST_F(SecuredSms, VerifiedF01FromTheServersNumberEnablesTheMakersAgent) {
    provision();
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    AgentTask maker(0);  // disabled, waiting for an enable
    uint8_t slot = 0;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         !(zavel_lwm2m_primitive_is_ready(0) && zavel_lwm2m_sms_push_agent_slot(0, &slot));)
        ASSERT_LT(std::chrono::steady_clock::now(), end);
    // The agent knows one server number: another sender's command does nothing.
    ASSERT_EQ(zavel_lwm2m_sms_push_register(slot, "+15550199"), 0);
    deliver(build("F01,", body({imei, "NEXT.07"})), "the sender is not a server of the agent");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    EXPECT_EQ(zavel_lwm2m_state_machine_is_agent_enabled(0), 0);
    ASSERT_EQ(zavel_lwm2m_sms_push_register(slot, "+15550100"), 0);
    deliver(build("F01,", body({imei, "NEXT.08"})), "Secured SMS handled");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 1);
    bool enabled = false;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         !enabled && std::chrono::steady_clock::now() < end;) {
        enabled = zavel_lwm2m_state_machine_is_agent_enabled(0) == 1;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(enabled);
}

TEST_F(SecuredSms, BadMessagesLeaveOnlyTheirLogs) {
    provision();
    std::string f01 = body({imei, "NEXT.02"});
    struct Case {
        std::string text;
        const char *log;
    };
    const Case cases[] = {
        {build("F01,", f01, "wrongtag"), "SMS DECODE Error"},
        {build("F01,", f01, "noncanonical"), "SMS Check Integrity Fail"},
        {build("F01,", body({imei.substr(1), "NEXT.02"})), "F01 Message: wrong IMEI len"},
        {build("F01,", body({std::string(15, '1'), "NEXT.02"})), "F01 Message not managed: IMEI not matched"},
        {build("F01,", body({imei, "NEXT.02", "x"})), "NOT F01 Format Message"},
        {build("F01,", body({imei, "NEXT.02"}, '1')), "NOT F01 Format Message: padding Error"},
        {build("FA1,", body({"h", "u", "p", "NEXT"})), "NOT FA1 Format Message"},
        {build("FA1,", body({"h", "u", "p", "f", "x", version})), "NOT FA1 Format Message"},
        {build("FA1,", body({"h", "u", "p", "f", version})),
         "FA1 message not managed: target sw_version equal to current sw_version"},
        {build("D01,", body({"1", "2"})), "Incoming SMS type not managed: check module type"},
        {build("B01,", body({"0", "x", "server"})), "LWM2M Management Error"},
        {build("B01,", body({"9", "x", "server", "1"})), "Agent Id conversion Error"},
        {build("B01,", body({"0", "x", "server", "1"}, 'A')), "SMS format: wrong padding type"},
        {build("B01,", body({"0", "x", std::string(90, 's'), "1"})),
         "decodedLength != LEN_DEC_OUT"},  // a body of 97 characters
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.text.size(), 160u) << c.log;
        deliver(c.text, c.log);
    }
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    EXPECT_EQ(sms_fota_in_progress_get(), 0);
    EXPECT_EQ(fw.reboot_requests(), 0);
    // 159 or 161 characters, or another header, are no secured command.
    std::string good = build("F01,", f01);
    for (const std::string &t : {good.substr(0, 159), good + "A", "ZVL:X01," + good.substr(8)})
        EXPECT_EQ(zavel_lwm2m_resource_access_check_key_string(t.c_str(), "F01,"), 0);
    EXPECT_EQ(zavel_lwm2m_resource_access_check_key_string(good.c_str(), "FA1,"), 0);
}

TEST_F(SecuredSms, WithoutKeyOrWithSecurityOffNothingRuns) {
    std::string sms = build("F01,", body({imei, "NEXT.03"}));
    deliver(sms, "smsDecrypt: no SMS key");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    provision();
    OVRA_SMS_HANDLE h = nullptr;
    ASSERT_EQ(ovra_sms_init(
                  &h, [](OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}, nullptr),
              1);
    ASSERT_EQ(ovra_sms_sec_ena(h, 0), 1);
    deliver(sms, "SECURE SMS DISABLED");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    ASSERT_EQ(ovra_sms_sec_ena(h, 1), 1);
    deliver(sms, "Secured SMS handled");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 1);
    ovra_sms_deinit(h);
}

TEST_F(SecuredSms, FA1StartsTheDownloadAndHoldsOffFurtherCommands) {
    provision();
    deliver(build("FA1,", body({"unresolved.invalid", "u", "p", "fw.bin", "NEXT.04"})),
            "Secured SMS handled: FA1,");
    EXPECT_EQ(sms_fota_in_progress_get(), 1);
    deliver(build("F01,", body({imei, "NEXT.04"})), "Secured SMS ignored: SMS firmware download busy");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
}

TEST_F(SecuredSms, B01MarksTheMakersAgentAndRestartsOnce) {
    provision();
    std::string sms = build("B01,", body({"0", "x", "coap://127.0.0.1:5683", "1"}));
    deliver(sms, "module restart in 2 s");
    for (auto end = std::chrono::steady_clock::now() + 10s; fw.reboot_requests() == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        fw.wait_for_log("no such line", 50ms);
    }
    EXPECT_EQ(fw.reboot_requests(), 1);
    bool marked = false;
    for (auto &e : std::filesystem::recursive_directory_iterator(fw.efs_path()))
        marked = marked || e.path().filename() == "lwm2m_b01_enabled";
    EXPECT_TRUE(marked);
    deliver(sms, "Secured SMS already received: ignored");
    EXPECT_EQ(fw.reboot_requests(), 1);
}

}  // namespace
