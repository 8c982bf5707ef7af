// #CFLO, #PSMURC, #SETHEXSTR, #FWAUTOSIM and #SYSHALT typed on the ports of
// the booted firmware; the stored settings applied at start; the automatic
// SIM selection through family 34; the halt of the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_fwautosim.h"
#include "ovra/ovra_rm.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;

namespace {

class EngineCmds : public ::testing::Test {
   protected:
    void boot() {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_EQ(ovra_atp_get_atp_handle(&atp), 1);
        ask("AT+CMEE=1", "OK\r\n");
    }
    // The answer up to and including its final result.
    std::string ask(const std::string &line, const std::string &final_text) {
        EXPECT_TRUE(uart1.send(line + "\r"));
        EXPECT_TRUE(uart1.expect(line + "\r")) << line;  // echo
        std::string got;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const std::string &p = uart1.pending();
            size_t at = p.find(final_text);
            if (at != std::string::npos) {
                got = p.substr(0, at + final_text.size());
                uart1.expect(final_text, 1ms);
                return got;
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << line << " got: " << uart1.pending();
        return uart1.pending();
    }
    // Everything after the echo up to the final result.
    std::string answer(const std::string &line) {
        EXPECT_TRUE(uart1.send(line + "\r"));
        EXPECT_TRUE(uart1.expect(line + "\r")) << line;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            std::string p = uart1.pending();
            const bool final_result =
                p.ends_with("\r\nOK\r\n") || (p.find("ERROR") != std::string::npos && p.ends_with("\r\n"));
            if (final_result) return uart1.read_all(20ms, 1s);
            std::this_thread::sleep_for(2ms);
        }
        return uart1.read_all(1ms, 1ms);
    }

    FirmwareBench fw;
    AtTerminal uart1{1};
    OVRA_ATP_HANDLE atp = nullptr;
};

TEST_F(EngineCmds, FormsAnswerWithTheirTextsAndCodes) {
    boot();
    struct Row {
        const char *line;
        const char *answer;
    };
    const Row rows[] = {
        {"AT#CFLO?", "\r\n#CFLO: 1\r\n\r\nOK\r\n"},
        {"AT#CFLO=?", "\r\n#CFLO: (0,1)\r\n\r\nOK\r\n"},
        {"AT#CFLO=00", "\r\nOK\r\n"},
        {"AT#CFLO?", "\r\n#CFLO: 0\r\n\r\nOK\r\n"},
        {"AT#CFLO=01", "\r\nOK\r\n"},
        {"AT#CFLO=2", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO=12", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO=", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO=1,0", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO?", "\r\n#CFLO: 1\r\n\r\nOK\r\n"},

        {"AT#PSMURC=?", "\r\n#PSMURC: (0,1)\r\n\r\nOK\r\n"},
        {"AT#PSMURC?", "\r\n#PSMURC: 0\r\n\r\nOK\r\n"},
        {"AT#PSMURC=1", "\r\nOK\r\n"},
        {"AT#PSMURC?", "\r\n#PSMURC: 1\r\n\r\nOK\r\n"},
        {"AT#PSMURC=a", "\r\nERROR\r\n"},
        {"AT#PSMURC=2", "\r\nERROR\r\n"},
        {"AT#PSMURC", "\r\n+CME ERROR: 4\r\n"},
        {"AT#PSMURC?", "\r\n#PSMURC: 1\r\n\r\nOK\r\n"},

        {"AT#SETHEXSTR=?", "\r\n#SETHEXSTR: (0,2)\r\n\r\nOK\r\n"},
        {"AT#SETHEXSTR?", "\r\n#SETHEXSTR: 0\r\n\r\nOK\r\n"},
        {"AT#SETHEXSTR=2", "\r\nOK\r\n"},
        {"AT#SETHEXSTR?", "\r\n#SETHEXSTR: 2\r\n\r\nOK\r\n"},
        {"AT#SETHEXSTR=1", "\r\nERROR\r\n"},
        {"AT#SETHEXSTR=", "\r\nERROR\r\n"},
        {"AT#SETHEXSTR", "\r\nERROR\r\n"},
        {"AT#SETHEXSTR?", "\r\n#SETHEXSTR: 2\r\n\r\nOK\r\n"},

        {"AT#FWAUTOSIM=?", "\r\n#FWAUTOSIM: (0,1)\r\n\r\nOK\r\n"},
        {"AT#FWAUTOSIM?", "\r\n#FWAUTOSIM: 0\r\n\r\nOK\r\n"},
        {"AT#FWAUTOSIM=1", "\r\nOK\r\n"},
        {"AT#FWAUTOSIM?", "\r\n#FWAUTOSIM: 1\r\n\r\nOK\r\n"},
        {"AT#FWAUTOSIM=2", "\r\nERROR\r\n"},
        {"AT#FWAUTOSIM=1,1", "\r\nERROR\r\n"},
        {"AT#FWAUTOSIM=", "\r\nERROR\r\n"},
        {"AT#FWAUTOSIM", "\r\nERROR\r\n"},
        {"AT#FWAUTOSIM?", "\r\n#FWAUTOSIM: 1\r\n\r\nOK\r\n"},

        {"AT#SYSHALT?", "\r\n#SYSHALT: 0,0,1\r\n\r\nOK\r\n"},
        {"AT#SYSHALT=?", "\r\n#SYSHALT: (0,1),(0,1),(0,1)\r\n\r\nOK\r\n"},
        {"AT#SYSHALT=1", "\r\n+CME ERROR: 4\r\n"},
    };
    for (const Row &r : rows) EXPECT_EQ(answer(r.line), r.answer) << r.line;
    // The settings are the instance's: the parser got them too.
    uint8_t cflo = 9;
    ASSERT_EQ(ovra_atp_get_flow_cfg(atp, 0, &cflo, nullptr), 1);
    EXPECT_EQ(cflo, 1);
    EXPECT_EQ(ovra_atp_SETHEXSTR_get_flag(0), 2);
    EXPECT_EQ(fw.halt_requests(), 0);
}

// Numbers beyond 32 bits (or that wrap to a small value in 8) are refused,
// and the setting keeps its value.
TEST_F(EngineCmds, HugeNumbersAreRefusedInsteadOfWrapping) {
    boot();
    const struct {
        const char *line, *answer;
    } rows[] = {
        {"AT#PSMURC=4294967295", "\r\nERROR\r\n"},
        {"AT#PSMURC=4294967296", "\r\nERROR\r\n"},
        {"AT#PSMURC=257", "\r\nERROR\r\n"},
        {"AT#PSMURC?", "\r\n#PSMURC: 0\r\n\r\nOK\r\n"},
        {"AT#CFLO=0", "\r\nOK\r\n"},
        {"AT#CFLO=4294967295", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO=4294967297", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO=257", "\r\n+CME ERROR: 4\r\n"},
        {"AT#CFLO?", "\r\n#CFLO: 0\r\n\r\nOK\r\n"},
        {"AT#SETHEXSTR=4294967298", "\r\nERROR\r\n"},
        {"AT#SETHEXSTR?", "\r\n#SETHEXSTR: 0\r\n\r\nOK\r\n"},
        {"AT#FWAUTOSIM=4294967297", "\r\nERROR\r\n"},
        {"AT#FWAUTOSIM?", "\r\n#FWAUTOSIM: 0\r\n\r\nOK\r\n"},
    };
    for (const auto &r : rows) EXPECT_EQ(answer(r.line), r.answer) << r.line;
}

// Profile records {flags, default, value} of stored profile 0, as AT&W leaves them.
TEST_F(EngineCmds, StoredFlowAndHexSettingsAreAppliedAtStart) {
    for (int i = 0; i < 3; i++) {
        fw.put_file("nv/item_files/zavel/profile/hCFLOset_" + std::to_string(i) + "0",
                    std::string("\x01\x01\x00", 3));
        fw.put_file("nv/item_files/zavel/profile/hHEXset_" + std::to_string(i) + "0",
                    std::string("\x01\x00\x02", 3));
        fw.put_file("nv/item_files/zavel/active/active_profile_" + std::to_string(i), std::string(1, '\0'));
    }
    boot();
    for (uint16_t i = 0; i < 3; i++) {
        uint8_t cflo = 9;
        ASSERT_EQ(ovra_atp_get_flow_cfg(atp, i, &cflo, nullptr), 1);
        EXPECT_EQ(cflo, 0) << i;
        EXPECT_EQ(ovra_atp_SETHEXSTR_get_flag(i), 2) << i;
    }
    EXPECT_EQ(answer("AT#CFLO?"), "\r\n#CFLO: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(answer("AT#SETHEXSTR?"), "\r\n#SETHEXSTR: 2\r\n\r\nOK\r\n");
}

TEST_F(EngineCmds, TwoSyshaltWithinTheDelayHaltOnceAndDropTheUartLines) {
    boot();
    EXPECT_EQ(answer("AT&C0"), "\r\nOK\r\n");
    ASSERT_TRUE(uart1.dcd());
    EXPECT_EQ(answer("AT#SYSHALT"), "\r\nOK\r\n");
    EXPECT_EQ(answer("AT#SYSHALT"), "\r\nOK\r\n");
    auto until = std::chrono::steady_clock::now() + 10s;
    while (fw.halt_requests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(fw.halt_requests(), 1);
    EXPECT_FALSE(uart1.dcd());
    EXPECT_FALSE(uart1.dsr());
    EXPECT_FALSE(uart1.ri());
    EXPECT_EQ(fw.log_count("Unable to open Main UART Port"), 0);
    EXPECT_EQ(fw.log_count("ovra_start_syshalt error"), 0);
    // The second command found the halt pending: no second timer follows.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fw.halt_requests(), 1);
}

// A customer application on family 34.
struct App {
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, [](void *, const ovra_rm_reply_record *) { return 0; },
                          nullptr};
    ovra_rm_client *client = nullptr;
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_AUTOSIM, sub, params, resp);
    }
};

TEST_F(EngineCmds, ApplicationReadsAndSetsAutomaticSimSelection) {
    boot();
    App app;
    ASSERT_TRUE(app.register_client());
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_FWAUTOSIM_SUB_INIT, {0, 0}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    const uintptr_t id = resp.out[0];
    int32_t value = 7;
    ASSERT_EQ(app.call(OVRA_FWAUTOSIM_SUB_GET, {id, reinterpret_cast<uintptr_t>(&value)}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(app.call(OVRA_FWAUTOSIM_SUB_SET, {id, 1}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    ASSERT_EQ(app.call(OVRA_FWAUTOSIM_SUB_SET, {id, 2}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 0);
    EXPECT_EQ(answer("AT#FWAUTOSIM?"), "\r\n#FWAUTOSIM: 1\r\n\r\nOK\r\n");  // 2 was not sent
    EXPECT_EQ(app.call(OVRA_FWAUTOSIM_SUB_COUNT, {id}, resp), OVRA_RM_UNKNOWN);
    ASSERT_EQ(app.call(OVRA_FWAUTOSIM_SUB_DEINIT, {id}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(app.call(OVRA_FWAUTOSIM_SUB_GET, {id, reinterpret_cast<uintptr_t>(&value)}, resp),
              OVRA_RM_INVALID);

    // Direct callers: handles with the same user data stay apart; stale ones are refused.
    OVRA_FWAUTOSIM_HANDLE a = nullptr, b = nullptr;
    EXPECT_EQ(ovra_fwautosim_init(nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(ovra_fwautosim_init(&a, nullptr, nullptr), 1);
    ASSERT_EQ(ovra_fwautosim_init(&b, nullptr, nullptr), 1);
    ASSERT_EQ(ovra_fwautosim_deinit(b), 1);
    value = 5;
    EXPECT_EQ(ovra_fwautosim_get(b, &value), 0);
    EXPECT_EQ(ovra_fwautosim_set(b, 0), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(ovra_fwautosim_get(a, nullptr), 0);
    EXPECT_EQ(ovra_fwautosim_set(a, -1), 0);
    EXPECT_EQ(ovra_fwautosim_get(a, &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ovra_fwautosim_deinit(a), 1);
    EXPECT_EQ(ovra_fwautosim_deinit(a), 0);
}

std::string tcp_ep(int port) {
    return "tcp:127.0.0.1:" + std::to_string(port);
}

// The setting is the modem's: it survives the module's restart; then the
// program halts about 800 ms after AT#SYSHALT and exits with status 4.
TEST(EngineCmdsProgram, AutoSimSurvivesARestartAndSyshaltEndsTheProgram) {
    std::string root = std::filesystem::temp_directory_path() / ("syshalt-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    {
        FirmwareProcess fw({"--root", root, "--uart1", tcp_ep(port)});
        ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.err();
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_NE(host.ask("AT#FWAUTOSIM=1", "OK\r\n").find("\r\nOK\r\n"), std::string::npos);
    }  // killed: the modem's state is on disk already
    FirmwareProcess fw({"--root", root, "--uart1", tcp_ep(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.err();  // the log holds both runs
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_NE(host.ask("AT#FWAUTOSIM?", "OK\r\n").find("#FWAUTOSIM: 1\r\n"), std::string::npos);

    EXPECT_NE(host.ask("AT#SYSHALT", "OK\r\n").find("\r\nOK\r\n"), std::string::npos);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(fw.wait_exit(30s), 4);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(took, 700ms);
    EXPECT_NE(fw.log().find("host: halt"), std::string::npos);
    std::filesystem::remove_all(root);
}

}  // namespace
