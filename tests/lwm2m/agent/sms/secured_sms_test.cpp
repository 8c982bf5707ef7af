// Secured command SMS built by an independent AES-GCM (python3's
// cryptography package) under the provisioned key and the IMEI IV, delivered
// by the simulated modem to the booted firmware's SMS manager, and on
// --modem-ctl to the real program on a copy of the module's state: what each
// command does (F01's result, FA1's download and install, D01's profile
// switch, B01's restart and registration), and refusals and repeats that
// leave nothing but their logs.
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

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "bench/firmware_process.h"
#include "bench/spawn.h"
#include "bench/tcp_host.h"
#include "e2e/fota/fota_install_fixture.h"
#include "e2e/peers/ftp_peers.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "fota/sms/sms_fota.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/sms/sms_push.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_secure_ms.h"
#include "ovra/ovra_sim.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_wds.h"
#include "platform/power/power.h"
#include "tools/fota_pkg/fota_pkg.h"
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

// A copy of a running module's root: files that go while it is copied (a
// state file replaced at that moment) are left out.
void copy_tree(const std::string &from, const std::string &to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(to);
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        std::error_code e;
        if (it->is_directory(e))
            fs::create_directories(target, e);
        else
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, e);
    }
    EXPECT_FALSE(ec) << ec.message();
}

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
    // Files and terminals a test needs before the boot.
    virtual void prepare() {}
    void SetUp() override {
        prepare();
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        ASSERT_EQ(lwm2m_sms_manager_init(nullptr), 0);
        imei = info(OVRA_INFO_GET_IMEI);
        version = info(OVRA_INFO_GET_SW_VERSION);
        ASSERT_EQ(imei.size(), 15u);
        script = fw.root() + "/build_sms.py";
        std::ofstream(script) << kBuildPy;
    }
    // The SMS key in the operator personalisation file, as a factory writes it
    // (the file's key once: a second provisioning rewrites only the file).
    void provision(const std::string &sms_key = kSmsKey) {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        crypto_test::bytes file_key = crypto_test::unhex(kFileKey);
        if (ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_SECRET, 0) == 1) {
            ASSERT_EQ(1, ovra_secure_ms_write(h, file_key.data(), 16));
            ASSERT_EQ(1, ovra_secure_ms_close(h));
        }
        std::string text = "[oe_zvl_lwm2m_bs]\ndtls_identity=" + std::string(32, 'i') +
                           "\ndtls_psk=" + std::string(32, 'A') + "\nsms_psk=" + sms_key + "\n";
        std::string plain = fw.root() + "/perso.txt", enc = fw.host_path("/SDA/oe_perso_data.ini");
        std::filesystem::create_directories(std::filesystem::path(enc).parent_path());
        std::ofstream(plain, std::ios::binary) << text;
        bool ok = false;
        crypto_test::sh("openssl dgst -sha256 -binary " + plain + " > " + plain + ".d && cat " + plain + " " +
                            plain + ".d | openssl enc -aes-128-cbc -K " + kFileKey +
                            " -iv 00000000000000000000000000000000 -out " + enc,
                        &ok);
        ASSERT_TRUE(ok);
        uint8_t *k = sms_default_key_get();
        ASSERT_NE(k, nullptr);
        ovra_os_free(k);
    }
    std::string build(const std::string &header, const std::string &plain, const std::string &mode = "") {
        std::string out = fw.root() + "/sms.out";
        std::vector<std::string> argv = {"/usr/bin/python3", script, key, imei, header, plain};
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
    // Waits until the SMS-triggered download ended.
    static bool download_ended(std::chrono::seconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit; sms_fota_in_progress_get() != 0;) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The real program's arguments on a copy of this module's state, with
    // its modem control on port ctl.
    std::vector<std::string> program(const fota_e2e::Root &module, int ctl) const {
        EXPECT_GT(ctl, 0);
        copy_tree(fw.root(), module.path);
        return {"--root",
                module.path,
                "--no-restart",
                "--time-scale",
                "10",
                "--modem-ctl",
                "tcp:127.0.0.1:" + std::to_string(ctl)};
    }
    // The maker's agent's folder of the copy, with its INI and a server that
    // is gone.
    static std::string maker_agent(const fota_e2e::Root &module) {
        const std::string zvl = module.path + "/efs/lwm2m/ZVL/";
        std::filesystem::create_directories(zvl);
        std::ofstream(zvl + "lwm2m_ZVL.ini")
            << "[GENERAL]\nAPN_CID=1\n[SECURITY_OBJECT]\nBOOT_SHORT_SERVER_ID=101\n"
               "[SERVER_OBJECT]\nDM_LIFETIME=30\nDM_BINDING_MODE=U\n";
        std::ofstream(zvl + "0_0_STS") << "0_0=coap://127.0.0.1:1\n1_0=0\n";
        return zvl;
    }
    static void deliver_on(int ctl, const std::string &sms, const FirmwareProcess &p) {
        TcpHost control;
        ASSERT_TRUE(control.connect_to(ctl, 30s)) << p.err();
        EXPECT_NE(control.ask("sms deliver +15550100 \"" + sms + "\"", "\n", 10s).find("ok"),
                  std::string::npos);
    }
    bool marked(const char *name) const {
        for (auto &e : std::filesystem::recursive_directory_iterator(fw.efs_path()))
            if (e.path().filename() == name) return true;
        return false;
    }
    FirmwareBench fw;
    std::string imei, version, script;
    std::string key = kSmsKey;  // the one build() enciphers with
};

// With UART1 as a terminal and the extended #OTAEV texts.
class SecuredSmsFota : public SecuredSms {
   protected:
    void prepare() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        fw.put_file("config/extUrcEn", "");
    }
    // The "#OTAEV:" names seen on UART1 so far, in order.
    std::vector<std::string> events() {
        seen += uart.read_all(50ms, 500ms);
        std::vector<std::string> names;
        for (size_t at = 0; (at = seen.find("#OTAEV: \"", at)) != std::string::npos;) {
            at += 9;
            names.push_back(seen.substr(at, seen.find('"', at) - at));
        }
        return names;
    }
    AtTerminal uart{1};
    std::string seen;
};

// A module that may switch to its virtual SIM ("vs_flag"), with a SIM that
// follows the selection as a SIM OS would.
class SecuredSmsSim : public SecuredSms {
   protected:
    void prepare() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        fw.put_file("SimOs/state", "x");
        fw.put_file("/firmware/vsim_perso", "00112233");
        fw.put_file("vs_flag", "");
    }
    void SetUp() override {
        SecuredSms::SetUp();
        ASSERT_EQ(ovra_sim_init(
                      &sim,
                      [](void *h, uint32_t ev, uint16_t, void *, void *) {
                          if (ev == OVRA_SIM_EV_VSIM_SELECTED || ev == OVRA_SIM_EV_LOCAL_SELECTED)
                              ovra_sim_select_sim(static_cast<OVRA_SIM_HANDLE>(h),
                                                  ev == OVRA_SIM_EV_VSIM_SELECTED);
                      },
                      nullptr),
                  1);
    }
    static uint8_t selection() {
        uint8_t s = 0xFF;
        ovra_sim_get_selection(&s);
        return s;
    }
    static std::string apn(uint8_t cid) {
        OVRA_PDP_HANDLE p = nullptr;
        char buf[160] = {};
        EXPECT_EQ(ovra_pdp_init(&p, nullptr, nullptr), 1);
        ovra_pdp_APN_get(p, cid, buf, sizeof buf);
        ovra_pdp_deinit(p);
        return buf;
    }
    OVRA_SIM_HANDLE sim = nullptr;
    AtTerminal uart{1};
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

// The key is kept between messages, yet a new one (the file rewritten in
// place to the same size) or none at all counts from the next message on.
TEST_F(SecuredSms, ANewKeyCountsFromTheNextMessage) {
    provision();
    deliver(build("F01,", body({imei, "NEXT.10"})), "Secured SMS handled");
    const std::string old_key = key;
    provision(key = "00112233445566770011223344556677");
    std::string sms = build("F01,", body({imei, "NEXT.11"}));
    key = old_key;
    deliver(build("F01,", body({imei, "NEXT.12"})), "SMS DECODE Error");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
    deliver(sms, "Secured SMS handled: F01,");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 1);
    ASSERT_TRUE(std::filesystem::remove(fw.host_path("/SDA/oe_perso_data.ini")));
    deliver(build("F01,", body({imei, "NEXT.13"})), "smsDecrypt: no SMS key");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
}

TEST_F(SecuredSms, FA1StartsTheDownloadAndHoldsOffFurtherCommands) {
    provision();
    deliver(build("FA1,", body({"unresolved.invalid", "u", "p", "fw.bin", "NEXT.04"})),
            "Secured SMS handled: FA1,");
    EXPECT_EQ(sms_fota_in_progress_get(), 1);
    deliver(build("F01,", body({imei, "NEXT.04"})), "Secured SMS ignored: SMS firmware download busy");
    EXPECT_EQ(zavel_lwm2m_secured_sms_f01_result(), 0);
}

// The marker stays when the server setting is refused (no agent runs here
// to take it), and nothing restarts; the same SMS again is a replay.
TEST_F(SecuredSms, B01MarksTheMakersAgentAndARefusedServerSettingRestartsNothing) {
    provision();
    std::string sms = build("B01,", body({"0", "x", "coap://127.0.0.1:5683", "0"}));
    deliver(sms, "BOOTSTRAP information Error");
    EXPECT_TRUE(marked("lwm2m_b01_enabled"));
    deliver(sms, "Secured SMS already received: ignored");
    EXPECT_EQ(fw.log_count("LWM2M Management Error"), 1);
    EXPECT_EQ(fw.reboot_requests(), 0);
}

// The real program with the provisioned module's state: a B01 on --modem-ctl
// names our LwM2M server and restarts the module (status 3 under
// --no-restart); in the next life the maker's agent enables itself and
// registers there, and the same SMS again does nothing.
TEST_F(SecuredSms, B01OnTheRealProgramRestartsItAndTheMakersAgentRegisters) {
    provision();
    lwm2m_peer::Server server;
    ASSERT_TRUE(server.start());
    fota_e2e::Root module;
    const int ctl = tcp_free_port();
    const std::vector<std::string> args = program(module, ctl);
    const std::string zvl = maker_agent(module);
    const std::string url = "coap://127.0.0.1:" + std::to_string(server.port());
    const std::string sms = build("B01,", body({"0", "x", url, "0"}));
    auto send = [&](FirmwareProcess &p) { deliver_on(ctl, sms, p); };
    {
        FirmwareProcess first(args);
        ASSERT_TRUE(first.wait_log_count("BOOTSTRAPPED", 1, 60s)) << first.log();
        send(first);
        ASSERT_EQ(first.wait_exit(60s), 3) << first.log();
    }
    EXPECT_EQ(FirmwareProcess::read_file(zvl + "0_0_STS"), "0_0=" + url + "\r\n1_0=0\r\n");
    EXPECT_TRUE(std::filesystem::exists(zvl + "lwm2m_b01_enabled"));
    FirmwareProcess second(args);
    EXPECT_TRUE(
        server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 60s))
        << second.log();
    EXPECT_FALSE(std::filesystem::exists(zvl + "lwm2m_b01_enabled"));
    send(second);
    EXPECT_TRUE(second.wait_log_count("Secured SMS already received: ignored", 1, 30s)) << second.log();
    EXPECT_TRUE(second.running());
    EXPECT_EQ(FirmwareProcess::count(second.log(), "server setting sent"), 1);
}

// The package the FA1 names: a raw image for "tz".
const std::vector<uint8_t> kImage = fota_e2e::pattern(150000, 11);
std::string package() {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.payload = kImage;
    e.check_target = true;
    e.target = kImage;
    std::vector<uint8_t> p = fota_pkg_tool::build({e});
    return std::string(p.begin(), p.end());
}

TEST_F(SecuredSmsFota, FA1RemovesTheMarkersDownloadsAndTheNextBootInstalls) {
    provision();
    ASSERT_TRUE(modem_wds_ctl_define(1, "IP", "internet"));
    ftp_peers::TempDir dir;
    const std::string home = dir.file("home");
    std::filesystem::create_directories(home + "/fw");
    std::ofstream(home + "/fw/update.bin", std::ios::binary) << package();
    ftp_peers::PyFtpd ftp("127.0.0.1", home);
    ASSERT_TRUE(ftp.ready());
    for (const char *m : {"FOTA_LWM2M_ZVL", "lwm2m/FOTA_LWM2M_CAR", "FOTA_SUCCESS"}) fw.put_file(m, "");
    const std::string password = "pw-Fa1-secret";
    deliver(
        build("FA1,", body({"ftp://" + ftp.address(), "anonymous", password, "fw/update.bin", "NEXT.05"})),
        "Secured SMS handled: FA1,");
    for (const char *m : {"FOTA_LWM2M_ZVL", "lwm2m/FOTA_LWM2M_CAR", "FOTA_SUCCESS"})
        EXPECT_FALSE(fw.file_exists(m)) << m;
    ASSERT_TRUE(download_ended(120s));
    EXPECT_EQ(events(),
              (std::vector<std::string>{"FOTA REQUEST INIT", "DOWNLOAD STARTED", "DOWNLOAD COMPLETED",
                                        "INTEGRITY CHECK PASS", "FOTA REBOOT"}));
    EXPECT_EQ(power_wait_reboot_done(10000), 1);
    EXPECT_EQ(fw.reboot_requests(), 1);
    EXPECT_EQ(fw.log_count(password), 0);
    // The real program's next lives on this module's state install it.
    fota_e2e::Root after;
    copy_tree(fw.root(), after.path);
    std::string out;
    EXPECT_GT(fota_e2e::walk(after.path, &out), 0) << out;
    EXPECT_TRUE(fota_e2e::partition(after.path, "tz", kImage.size()) == kImage) << "tz differs";
}

TEST_F(SecuredSmsSim, D01SwitchesTheSimProfileOnce) {
    provision();
    kernel_set_time_scale(20.0);  // the switch's 60 s guard
    uart.read_all(50ms, 500ms);
    std::string sms = build("D01,", body({"vsim.apn", "1", "0", "0", "1", "0"}));
    deliver(sms, "Secured SMS handled: D01,");
    EXPECT_TRUE(uart.expect("\r\nSIMSWITCH: Switching to SIM profile 1\r\n", 10s));
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(apn(1), "vsim.apn");
    EXPECT_TRUE(uart.expect("\r\nSIMSWITCH: end\r\n", 30s));
    // Run again, the command would set the APN on the profile it is on.
    OVRA_PDP_HANDLE p = nullptr;
    ASSERT_EQ(ovra_pdp_init(&p, nullptr, nullptr), 1);
    ASSERT_EQ(ovra_pdp_APN_set(p, 1, "internet"), 1);
    ovra_pdp_deinit(p);
    deliver(sms, "Secured SMS already received: ignored");
    EXPECT_EQ(apn(1), "internet");
    EXPECT_EQ(selection(), 1);
}

// The same on the real program: the SMS on --modem-ctl, the download, the
// restart for the install (status 3) and the lives that install it.
TEST_F(SecuredSms, FA1OnTheRealProgramDownloadsAndThePackageIsInstalled) {
    provision();
    ASSERT_TRUE(modem_wds_ctl_define(1, "IP", "internet"));
    ftp_peers::TempDir dir;
    const std::string home = dir.file("home");
    std::filesystem::create_directories(home);
    std::ofstream(home + "/update.bin", std::ios::binary) << package();
    ftp_peers::PyFtpd ftp("127.0.0.1", home);
    ASSERT_TRUE(ftp.ready());
    fota_e2e::Root module;
    const int ctl = tcp_free_port();
    const std::vector<std::string> args = program(module, ctl);
    maker_agent(module);
    FirmwareProcess first(args);
    ASSERT_TRUE(first.wait_log_count("BOOTSTRAPPED", 1, 60s)) << first.log();
    deliver_on(ctl, build("FA1,", body({ftp.address(), "anonymous", "pw", "update.bin", "NEXT.06"})), first);
    ASSERT_EQ(first.wait_exit(120s), 3) << first.log();
    EXPECT_EQ(FirmwareProcess::count(first.log(), "FA1: download on cid 1"), 1);
    std::string out;
    EXPECT_GT(fota_e2e::walk(module.path, &out), 0) << out;
    EXPECT_TRUE(fota_e2e::partition(module.path, "tz", kImage.size()) == kImage) << "tz differs";
}

}  // namespace
