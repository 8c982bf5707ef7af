// The virtual SIM in the booted firmware: the test SIM OS as
// "/firmware/simos.bin" serving the simulated modem's remote SIM service, the
// #VSIM commands on a port, the control lines, and the SIM API's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_sim.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

std::string _simos_bytes() {
    std::ifstream in(TEST_SIMOS_SO, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class F>
bool _until(F f, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

std::string _ctl(const std::string &line) {
    std::string reply;
    modem_ctl_line(line, reply);
    return reply;
}

class Vsim : public ::testing::Test {
   protected:
    // simos: the test SIM OS is installed; data: its "SimOs" directory and a
    // stored personalisation exist.
    void boot(bool simos, bool data = false, double time_scale = 1.0) {
        fw = std::make_unique<FirmwareBench>(FirmwareBench::Options{time_scale});
        if (simos) {
            std::string img = _simos_bytes();
            ASSERT_FALSE(img.empty()) << "test SIM OS not built: " << TEST_SIMOS_SO;
            fw->put_file("/firmware/simos.bin", img);
        }
        if (data) {
            fw->put_file("SimOs/state", "x");
            fw->put_file("/firmware/vsim_perso", "00112233");
        }
        for (auto &[path, text] : files) fw->put_file(path, text);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw->boot());
        ASSERT_TRUE(fw->wait_for_main_loop());
    }
    std::string ask(const std::string &line, std::chrono::milliseconds t = 10s) {
        EXPECT_TRUE(term.send(line + "\r"));
        EXPECT_TRUE(term.expect("\r\n", t));
        std::string out = term.read_all(100ms, t);
        return out;
    }
    std::string file(const char *path) {
        std::ifstream in(fw->host_path(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    bool running() {
        return _until([] { return ovra_vsim_get_status() == OVRA_VSIM_STATUS_RUNNING; });
    }

    std::vector<std::pair<std::string, std::string>> files;
    std::unique_ptr<FirmwareBench> fw;
    AtTerminal term{1};
};

TEST_F(Vsim, ModuleWithoutSimOsBootsOnceAndReportsStatusZero) {
    boot(false);
    EXPECT_TRUE(_until([] { return ovra_vsim_get_status() == OVRA_VSIM_STATUS_REFUSED; }));
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 0,0,0,0\r\n\r\nOK"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMVER").find("ERROR"), std::string::npos);
    EXPECT_EQ(fw->reboot_requests(), 0);
    EXPECT_FALSE(fw->file_exists("/firmware/vsim_fail_cnt"));
}

TEST_F(Vsim, SimOsStartsAndTheModemReadsItsImsiWhenVirtualIsSelected) {
    boot(true, true);
    ASSERT_TRUE(running()) << "the start timer releases the start";
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 2,0,1,0"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMVER").find("#VSIMVER: \"3B9F96801FC78031E073FE211B\""), std::string::npos);
    EXPECT_EQ(file("/firmware/vsim"), std::string(1, '\0'));
    // The SIM OS runs as an entry of the application list, never in its file.
    OVRA_APP_HANDLE app = ovra_appMng_getHandleByName(OVRA_APPMNG_SIMOS_IMAGE);
    ASSERT_NE(app, nullptr);
    uint32_t state = 0;
    ovra_appMng_getItem(app, OVRA_APP_ITEM_STATE, &state, sizeof state);
    EXPECT_EQ(state, uint32_t(OVRA_APP_RUNNING));
    EXPECT_FALSE(fw->file_exists(OVRA_APPMNG_INI));
    std::string cimi = ask("AT+CIMI");
    EXPECT_EQ(cimi.find("001019876543210"), std::string::npos) << "local SIM first: " << cimi;

    EXPECT_EQ(_ctl("simsel virtual persist"), "ok");
    ASSERT_TRUE(_until([] { return modem_ctl_rsim_connected(); }));
    ASSERT_TRUE(fw->wait_for_log("remote SIM IMSI 001019876543210", 10s)) << fw->diag_log();
    EXPECT_NE(ask("AT+CIMI").find("001019876543210"), std::string::npos);
    EXPECT_EQ(file("/firmware/vsim"), std::string(1, '\1'));
    EXPECT_EQ(modem_ctl_rsim_watchdog(), 130) << "no wd_sim: the default";
    // The SIM answers a command typed on the control line.
    EXPECT_EQ(_ctl("rsim apdu 00EC000003A1B2C3"), "A1B2C39000");
    EXPECT_EQ(_ctl("rsim apdu 00A40004026F99"), "6A82");

    EXPECT_EQ(_ctl("simsel local"), "ok");
    EXPECT_TRUE(_until([] { return !modem_ctl_rsim_connected(); }));
    EXPECT_EQ(file("/firmware/vsim"), std::string(1, '\1')) << "not persisted";
}

// APDUs past the event record are not delivered; the modem gets a failed
// response at once instead of waiting.
TEST_F(Vsim, CommandApduOfThreeHundredAndOneBytesIsRefused) {
    boot(true, true);
    ASSERT_TRUE(running());
    ASSERT_EQ(_ctl("simsel virtual"), "ok");
    ASSERT_TRUE(_until([] { return modem_ctl_rsim_connected(); }));
    std::string data300(2 * 295, 'A'), data296(2 * 296, 'A');
    EXPECT_EQ(_ctl("rsim apdu 00EC0000FF" + data300), data300 + "9000");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(_ctl("rsim apdu 00EC0000FF" + data296), "error: failed response");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

// A virtual selection at boot leaves the start to the APDU rule: the 31st
// command APDU after the start ends the wait, the 30th does not.
TEST_F(Vsim, ThirtyFirstApduReleasesTheStartWait) {
    files = {{"/firmware/vsim", std::string(1, '\1')}};
    boot(true, true, 0.5);  // kernel time at half speed: the 8 s start wait lasts
    ASSERT_TRUE(_until([] { return modem_ctl_rsim_connected(); }));
    ASSERT_TRUE(fw->wait_for_log("remote SIM IMSI", 10s));
    // The identity read took 12 APDUs (ids 1..12).
    for (int id = 13; id <= 30; ++id) ASSERT_EQ(_ctl("rsim apdu 00EC000001AA"), "AA9000") << id;
    EXPECT_EQ(ovra_vsim_get_status(), OVRA_VSIM_STATUS_STARTING);
    EXPECT_EQ(_ctl("rsim apdu 00EC000001AA"), "AA9000");
    EXPECT_TRUE(_until([] { return ovra_vsim_get_status() == OVRA_VSIM_STATUS_RUNNING; }, 2s));
}

TEST_F(Vsim, WatchdogValueIsClampedAndDefaults) {
    boot(false);
    OVRA_SIM_HANDLE h = nullptr;
    ASSERT_EQ(ovra_sim_init(
                  &h, [](void *, uint32_t, uint16_t, void *, void *) {}, nullptr),
              1);
    struct {
        const char *file;  // nullptr: no wd_sim
        int sent;
    } rows[] = {{"0", 1}, {"300", 255}, {"42", 42}, {"ab", 130}, {nullptr, 130}};
    for (auto &r : rows) {
        std::filesystem::remove(fw->host_path("wd_sim"));
        if (r.file) fw->put_file("wd_sim", r.file);
        ASSERT_EQ(ovra_sim_select_sim(h, 0), 1);
        EXPECT_TRUE(_until([&] { return modem_ctl_rsim_watchdog() == r.sent; }, 5s))
            << (r.file ? r.file : "none") << " sent " << modem_ctl_rsim_watchdog();
    }
}

TEST_F(Vsim, AtrIsSavedAsHexOnlyWhenItChanges) {
    boot(false);
    OVRA_SIM_HANDLE h = nullptr;
    ASSERT_EQ(ovra_sim_init(
                  &h, [](void *, uint32_t, uint16_t, void *, void *) {}, nullptr),
              1);
    std::vector<uint8_t> atr(33, 0xAB);
    EXPECT_EQ(ovra_sim_set_atr_buf(h, atr.data(), 33), 1);
    std::string hex;
    for (int i = 0; i < 33; ++i) hex += "AB";
    EXPECT_EQ(file("/firmware/vsim_version"), hex);
    auto t1 = std::filesystem::last_write_time(fw->host_path("/firmware/vsim_version"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ovra_sim_set_atr_buf(h, atr.data(), 33), 1);
    EXPECT_EQ(std::filesystem::last_write_time(fw->host_path("/firmware/vsim_version")), t1)
        << "written twice";
    EXPECT_EQ(ovra_sim_set_atr_buf(h, atr.data(), 0), -1);
    atr.push_back(0);
    EXPECT_EQ(ovra_sim_set_atr_buf(h, atr.data(), 34), -1);
    EXPECT_EQ(ovra_sim_send_apdu(h, atr.data(), 5), 1);
    std::vector<uint8_t> big(1025);
    EXPECT_EQ(ovra_sim_send_apdu_resp(h, 0, 0, big.data(), 1025, 0), 0);
    EXPECT_EQ(ovra_sim_send_apdu_resp(h, 0, 0, big.data(), 1024, 0), 1);
}

TEST_F(Vsim, DormantSimIsWokenByAVirtualSelection) {
    files = {{"/firmware/vsim_dormant", std::string(1, '\1')}, {"/firmware/vsim", std::string(1, '\1')}};
    boot(true, true);
    ASSERT_TRUE(_until([] { return ovra_vsim_get_status() == OVRA_VSIM_STATUS_DORMANT; }));
    EXPECT_FALSE(fw->file_exists("/firmware/vsim"));
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 1,0,1,0"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMDORMANT?").find("#VSIMDORMANT: SET"), std::string::npos);

    EXPECT_EQ(_ctl("simsel virtual"), "ok");
    EXPECT_FALSE(fw->file_exists("/firmware/vsim_dormant"));
    EXPECT_EQ(ovra_vsim_get_status(), OVRA_VSIM_STATUS_RUNNING);
    ASSERT_TRUE(fw->wait_for_log("remote SIM IMSI 001019876543210", 10s));
    EXPECT_NE(ask("AT#VSIMDORMANT?").find("#VSIMDORMANT: NOT SET"), std::string::npos);
}

TEST_F(Vsim, DormantCommandChecksItsValueAndTheSelection) {
    boot(false);
    struct {
        const char *line;
        const char *answer;
    } rows[] = {
        {"AT#VSIMDORMANT=2", "ERROR"},
        {"AT#VSIMDORMANT=1,1", "ERROR"},
        {"AT#VSIMDORMANT=a", "ERROR"},
        {"AT#VSIMDORMANT=?", "OK"},
        {"AT#VSIMDORMANT?", "#VSIMDORMANT: NOT SET"},
        {"AT#VSIMDORMANT=1", "OK"},
        {"AT#VSIMDORMANT?", "#VSIMDORMANT: SET"},
        {"AT#VSIMDORMANT=0", "OK"},  // present already: nothing written
    };
    for (auto &r : rows) EXPECT_NE(ask(r.line).find(r.answer), std::string::npos) << r.line;
    EXPECT_EQ(file("/firmware/vsim_dormant"), std::string(1, '\1'));
    EXPECT_EQ(fw->reboot_requests(), 0) << "the virtual SIM was not running";
}

TEST_F(Vsim, VersionFileOfSixtySevenBytesIsRefused) {
    boot(true, true);
    ASSERT_TRUE(running());
    fw->put_file("/firmware/vsim_version", std::string(66, 'A'));
    EXPECT_NE(ask("AT#VSIMVER").find("#VSIMVER: \"" + std::string(66, 'A') + "\"\r\n\r\nOK"),
              std::string::npos);
    fw->put_file("/firmware/vsim_version", std::string(67, 'A'));
    std::string out = ask("AT#VSIMVER");
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("#VSIMVER:"), std::string::npos);
}

TEST_F(Vsim, StatusShowsOnlyFortyBytesOfTheErrorFile) {
    files = {{"/firmware/vsim_perso_err", std::string(100, 'C')}};
    boot(false);
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 0,0,2," + std::string(40, 'C') + "\r\n"),
              std::string::npos);
}

// A personalisation file of 1030 bytes is deciphered as one chunk of 1024
// bytes and one of 16 (the last six bytes zero-padded).
TEST_F(Vsim, PersonalisationDeciphersInChunksAndStoresTheAnswer) {
    boot(true);
    ASSERT_TRUE(running());
    static std::vector<uint32_t> chunks;
    chunks.clear();
    vsim_install_aes_cbc([](void *, int decipher, const uint8_t *in, uint8_t *out, uint32_t len, uint8_t *) {
        chunks.push_back(len);
        for (uint32_t i = 0; i < len; ++i) out[i] = uint8_t(in[i] ^ 0x5A);  // a stand-in cipher
        return decipher == 1 ? 1 : 0;
    });
    std::string clear(1030, '\x11');
    clear[0] = '\x01';
    std::string enc = clear;
    for (auto &c : enc) c = char(c ^ 0x5A);
    fw->put_file("/sect_data.der", enc);
    uint8_t key[16] = {};
    uint8_t *out = nullptr;
    uint8_t len = 0;
    EXPECT_EQ(ovra_vsim_perso_load("/sect_data.der", 1029, 1, key, nullptr, &out, &len), 0) << "too large";
    EXPECT_EQ(ovra_vsim_perso_load("/sect_data.der", 2048, 1, key, nullptr, &out, &len), 1);
    EXPECT_EQ(chunks, (std::vector<uint32_t>{1024, 16}));
    ASSERT_EQ(len, 4);
    EXPECT_EQ(file("/firmware/vsim_perso"), "01111111");
    EXPECT_FALSE(fw->file_exists("/firmware/vsim_perso_err"));
    EXPECT_EQ(ovra_vsim_perso_stored(), 1);
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 2,0,1,0"), std::string::npos);
    EXPECT_EQ(fw->log_count("01111111"), 0) << "the answer is not logged";
    vsim_install_aes_cbc(nullptr);
}

// The same through the crypto API with a test key: the file was enciphered
// with it (1024 bytes and a tail of 6).
TEST_F(Vsim, PersonalisationWithATestKeyThroughTheCryptoApi) {
    boot(true);
    ASSERT_TRUE(running());
    OVRA_CRYPTO_HANDLE ctx = nullptr;
    ASSERT_EQ(ovra_crypto_aes_init(&ctx), 1);
    const uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                             0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    ASSERT_EQ(ovra_crypto_aes_externalkey_import(ctx, key, sizeof key), 1);
    std::vector<uint8_t> clear(1024, 0x22), enc(1024);
    clear[0] = 0x03;
    uint8_t iv[16] = {};
    for (size_t off = 0; off < clear.size(); off += 512)
        ASSERT_EQ(ovra_crypto_aes_cbc_encdec(ctx, OVRA_CRYPTO_ENCRYPT, clear.data() + off, enc.data() + off,
                                             512, iv),
                  1);
    std::string file_bytes(enc.begin(), enc.end());
    file_bytes += std::string(6, '\x5A');
    fw->put_file("/sect_data.der", file_bytes);
    uint8_t start_iv[16] = {};
    uint8_t *out = nullptr;
    uint8_t len = 0;
    EXPECT_EQ(ovra_vsim_perso_load("/sect_data.der", 1030, 1, start_iv, ctx, &out, &len), 1);
    EXPECT_EQ(file("/firmware/vsim_perso"), "03222222");
    ovra_crypto_aes_free(ctx);
}

TEST_F(Vsim, PersonalisationWithoutCryptoOrAnswerFailsCleanly) {
    boot(true, false, 20.0);
    ASSERT_TRUE(running());
    vsim_install_aes_cbc(nullptr);
    fw->put_file("/p.der", std::string(32, '\xEE'));
    fw->put_file("SimOs/state", "x");
    uint8_t *out = nullptr;
    uint8_t len = 0;
    EXPECT_EQ(ovra_vsim_perso("/p.der", 64, 1, nullptr, nullptr, &out, &len), 0) << "no crypto installed";
    EXPECT_TRUE(fw->file_exists("SimOs/state"));
    // The SIM OS never answers 0xEE...: the 60 s timer ends the wait.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_vsim_perso("/p.der", 64, 0, nullptr, nullptr, &out, &len), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    EXPECT_EQ(file("/firmware/vsim_perso_err"), "PERSO_TIMEOUT");
    EXPECT_FALSE(fw->file_exists("SimOs/state"));
    EXPECT_NE(ask("AT#VSIMSTAT").find("#VSIMSTAT: 2,0,2,PERSO_TIMEOUT"), std::string::npos);
    // A result of 0 stores the answer as the error and removes the data.
    fw->put_file("/p.der", std::string(32, '\xE0'));
    EXPECT_EQ(ovra_vsim_perso("/p.der", 64, 0, nullptr, nullptr, &out, &len), 0);
    EXPECT_EQ(file("/firmware/vsim_perso_err"), "E0E0E0E0");
}

TEST_F(Vsim, ShadowLineIsBoundedAndRestoredOnce) {
    boot(false);
    struct {
        std::string line;
        int read;
    } rows[] = {
        {"1,1," + std::string(150, 'a') + '\0', 1}, {"1,1," + std::string(151, 'a') + '\0', 0},
        {"1,0,apn" + std::string(1, '\0'), 0},      {"0,0,x" + std::string(1, '\0'), 1},
        {"1,x,apn" + std::string(1, '\0'), 0},      {"9,1,apn" + std::string(1, '\0'), 0},
    };
    for (auto &r : rows) {
        fw->put_file("/firmware/shadowing", r.line);
        vsim_shadow_record rec{};
        EXPECT_EQ(vsim_shadow_file(0, &rec), r.read) << r.line.substr(0, 12);
    }
    vsim_shadow_record rec{1, 1, "saved.apn"};
    ASSERT_EQ(vsim_shadow_file(1, &rec), 1);
    EXPECT_EQ(file("/firmware/shadowing"), std::string("1,1,saved.apn") + '\0');
    EXPECT_EQ(vsim_shadow_restore(0), 1);
    EXPECT_FALSE(fw->file_exists("/firmware/shadowing"));
    EXPECT_EQ(vsim_shadow_restore(0), -3);
}

TEST_F(Vsim, SetprofIsCheckedForwardedAndPaced) {
    boot(true);
    // Intercepted from the 15th pass of the main loop, unless the virtual SIM
    // is disabled or missing.
    ASSERT_TRUE(fw->wait_for_log("bool_vsimsetprof_activate TRUE", 30s));
    ask("AT+CMEE=1");
    EXPECT_NE(ask("AT#VSIMSETPROF=1,2").find("+CME ERROR: 36"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMSETPROF=a").find("+CME ERROR: 35"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMSETPROF").find("ERROR"), std::string::npos);
    EXPECT_NE(ask("AT#VSIMSETPROF=1,0").find("OK"), std::string::npos);
    // Within 1.4 s of the last forward each form waits 600 ms.
    auto t0 = std::chrono::steady_clock::now();
    std::string r = ask("AT#VSIMSETPROF?");
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(r.find("#VSIMSETPROF: 1"), std::string::npos) << r;
    EXPECT_GE(waited, 590ms);
    EXPECT_NE(ask("AT#VSIMSETPROF=?").find("#VSIMSETPROF: (0,1),(0,1)"), std::string::npos);
}

}  // namespace
