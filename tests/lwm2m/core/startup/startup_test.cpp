// The core start-up on the booted bench (a temporary root): which agent
// tasks start and in what order, behind a fake agent layer; lwm2mCbk's
// events on a fake URC sink; the update marker check, alone and as the main
// loop's row.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;  // "task ZVL lwm2m/ZVL/lwm2m_ZVL.ini", "msisdn", "dtls", "urc 1 REG 0"...
    std::vector<std::string> started;  // agent task bodies that ran
    std::vector<std::string> logs;
    std::string customization = "unset";
    int enables = 0;

    void add(std::vector<std::string> &to, const std::string &what) {
        {
            std::lock_guard lk(m);
            to.push_back(what);
        }
        cv.notify_all();
    }
    bool logged(const std::string &needle) {
        std::lock_guard lk(m);
        for (auto &l : logs)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
};
Seen g_seen;

void capture(const char *, int, int, int, const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    g_seen.add(g_seen.logs, text);
}

const Lwm2mStartupHooks kHooks = {
    .init_mutexes = nullptr,
    .psm_enabled = nullptr,
    .carrier_file_read = nullptr,
    .set_module_customization =
        [](const char *id) {
            std::lock_guard lk(g_seen.m);
            g_seen.customization = id;
        },
    .set_current_server = nullptr,
    .clean_after_sts = nullptr,
    .clean_after_flashing = nullptr,
    .check_msisdn =
        [] {
            g_seen.add(g_seen.calls, "msisdn");
            return 0;
        },
    .agent_task_body =
        [](void *arg) {
            auto *start = static_cast<lwm2m_agent_start *>(arg);
            g_seen.add(g_seen.started, std::string(start->name) + " " + start->ini_path);
            ovra_os_free(start);
        },
    .set_task_carrier =
        [](ovra_os_task, const char *name) {
            g_seen.add(g_seen.calls, std::string("task ") + name);
            return 0;
        },
    .set_task_working_dir = nullptr,
    .dtls_timer_thread_start =
        [] {
            g_seen.add(g_seen.calls, "dtls");
            return 0;
        },
    .send_urc =
        [](int kind, const char *text, int32_t number) {
            g_seen.add(g_seen.calls,
                       "urc " + std::to_string(kind) + " " + text + " " + std::to_string(number));
            return 1;
        },
    .post_enable_request =
        [] {
            {
                std::lock_guard lk(g_seen.m);
                g_seen.enables++;
            }
            g_seen.cv.notify_all();
        },
};

class StartupBench {
   public:
    explicit StartupBench(const std::string &customization, FirmwareBench::Options o = {}) : fw(o) {
        if (!customization.empty()) {
            scenario_ = fw.root() + "/scenario.ini";
            std::ofstream(scenario_) << "[nv]\n50107 = \"" << customization << "\"\n";
            fw.set_modem_file(scenario_);
        }
    }
    bool boot() {
        if (!fw.boot()) return false;
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = capture;
        lwm2m_agent_services_install(&s);
        lwm2m_startup_set_hooks(&kHooks);
        return true;
    }
    ~StartupBench() {
        lwm2m_startup_set_hooks(nullptr);
        lwm2m_agent_services_install(nullptr);
    }
    FirmwareBench fw;

   private:
    std::string scenario_;
};

struct StartCase {
    const char *what;
    const char *customization;
    std::vector<std::string> files;
    std::vector<std::string> calls;  // in order
    std::string id;                  // the recorded module customization
};

void PrintTo(const StartCase &c, std::ostream *os) {
    *os << c.what;
}

class AgentStart : public ::testing::TestWithParam<StartCase> {};

const char kZvlIni[] = "lwm2m/ZVL/lwm2m_ZVL.ini";
const char kVzwIni[] = "lwm2m/VZW/lwm2m_VZW.ini";

TEST_P(AgentStart, StartsTheAgentsThatAreWanted) {
    const StartCase &c = GetParam();
    StartupBench b(c.customization);
    for (const std::string &f : c.files) b.fw.put_file(f, f == "lwm2m/carrier" ? "VZW\n" : "");
    ASSERT_TRUE(b.boot());
    lwm2m_m2m_stub_main(nullptr);
    std::unique_lock lk(g_seen.m);
    EXPECT_EQ(g_seen.calls, c.calls);
    EXPECT_EQ(g_seen.customization, c.id);
    // Every created task ran its body with its own INI path.
    size_t tasks = 0;
    for (auto &call : c.calls) tasks += call.rfind("task ", 0) == 0;
    ASSERT_TRUE(g_seen.cv.wait_for(lk, 10s, [&] { return g_seen.started.size() == tasks; }));
    for (auto &s : g_seen.started)
        EXPECT_NE(s.find(std::string(" lwm2m/") + s.substr(0, 3) + "/lwm2m_"), std::string::npos);
    if (tasks == 0) {
        lk.unlock();
        EXPECT_TRUE(g_seen.logged("INI file DOESN'T exist. Bye bye LWM2M...") ||
                    g_seen.logged("Any lwm2m agent is being skipped by AT command!"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStart,
    ::testing::Values(
        StartCase{"Both", "VZW", {kZvlIni, kVzwIni}, {"task ZVL", "msisdn", "task VZW", "dtls"}, "VZW"},
        StartCase{"DontStart", "VZW", {kZvlIni, kVzwIni, "lwm2m_dont_start"}, {}, "VZW"},
        StartCase{"GlobalSkip", "VZW", {kZvlIni, kVzwIni, "lwm2m_skip"}, {}, "VZW"},
        StartCase{
            "CarrierSkipped", "VZW", {kZvlIni, kVzwIni, "lwm2m/VZW/lwm2m_skip"}, {"task ZVL", "dtls"}, "VZW"},
        StartCase{"FourLettersThenCarrierFile",
                  "ABCD",
                  {kZvlIni, kVzwIni, "lwm2m/carrier"},
                  {"task ZVL", "msisdn", "task VZW", "dtls"},
                  "VZW"},
        StartCase{"FourLettersWithoutCarrierFile", "ABCD", {kZvlIni, kVzwIni}, {"task ZVL", "dtls"}, "ABC"},
        StartCase{"DotsRefused", "../", {kZvlIni, "lwm2m/../lwm2m_...ini"}, {"task ZVL", "dtls"}, ""},
        StartCase{"CarrierAloneGetsTheDtlsThread", "VZW", {kVzwIni}, {"msisdn", "task VZW", "dtls"}, "VZW"},
        StartCase{"NoIniFiles", "VZW", {}, {}, "VZW"}),
    [](const ::testing::TestParamInfo<StartCase> &i) { return std::string(i.param.what); });

TEST(AgentStartPlaceholder, UnknownMakerNameIsReportedAndOnlyTheCarrierStarts) {
    StartupBench b("VZW");
    b.fw.put_file(kZvlIni, "");
    b.fw.put_file(kVzwIni, "");
    b.fw.put_file("lwm2m/---/lwm2m_---.ini", "");
    ASSERT_TRUE(b.boot());
    Lwm2mAgentServices s = lwm2m_agent_services_defaults();
    s.log = capture;
    s.carrier_name = [](int agent) {
        return agent == 0 ? "---" : lwm2m_agent_services_defaults().carrier_name(agent);
    };
    lwm2m_agent_services_install(&s);
    {
        std::lock_guard lk(g_seen.m);
        g_seen.calls.clear();
        g_seen.started.clear();
    }
    lwm2m_m2m_stub_main(nullptr);
    EXPECT_TRUE(
        g_seen.logged("Error retrieving Zavel customization string! Agent start will be compromised "));
    std::unique_lock lk(g_seen.m);
    EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"msisdn", "task VZW", "dtls"}));
    ASSERT_TRUE(g_seen.cv.wait_for(lk, 10s, [&] { return g_seen.started.size() == 1; }));
    EXPECT_EQ(g_seen.started[0], "VZW lwm2m/VZW/lwm2m_VZW.ini");
}

TEST(Lwm2mCbk, EventsBecomeTracesAndUrcs) {
    StartupBench b("");
    ASSERT_TRUE(b.boot());
    ASSERT_TRUE(b.fw.wait_for_main_loop());  // the AT parser is up
    uint8_t word5[4] = {5, 0, 0, 0};
    uint8_t exec[10] = {0, 0, 3, 0, 0, 0, 4, 0, 1, 0};
    struct {
        int event;
        std::vector<uint8_t> raw;  // first bytes of a pair or state record
        int kind;                  // for 62
        void *data;
        uint32_t length;
        const char *urc;    // the URC sent, "" none
        const char *trace;  // a trace line
    } cases[] = {
        {60, {2, 7}, 0, nullptr, 0, "urc 1 REG 7", "#LWM2MRING: 2,7"},
        {60, {6, 0}, 0, nullptr, 0, "urc 1 DRG 0", "#LWM2MRING: 6,0"},
        {60, {7, 0}, 0, nullptr, 0, "", "#LWM2MRING: 7,0"},
        {61, {5, 1}, 0, nullptr, 0, "urc 2 5 1", "#LWM2MEND: 5,1"},
        {62, {}, 0, word5, 4, "urc 4 \"FOTA REBOOT\" 5", "#LWM2MINFO: \"GEN\",\"FOTA REBOOT\",5"},
        {62, {}, 2, exec, 10, "urc 4 \"EXEC: /3/0/4/1\" 0", "#LWM2MINFO: \"GEN\",\"EXEC: /3/0/4/1\",0"},
        {62, {}, 2, exec, 8, "", "#LWM2MINFO: \"GEN\",,0"},
        {62, {}, 5, word5, 4, "", "#LWM2MINFO: \"GEN\",\"REG FAILURE\",5"},
        {62, {}, 9, nullptr, 0, "", "#LWM2MINFO: \"GEN\",\"UNK\",0"},
        {63, {4}, 0, nullptr, 0, "", "#LWM2MINFO: \"SRV\",\"REGISTERED\",101"},
        {63, {9}, 0, nullptr, 0, "", "#LWM2MINFO: \"SRV\",\"UNK\",101"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.trace);
        {
            std::lock_guard lk(g_seen.m);
            g_seen.calls.clear();
        }
        lwm2m_cbk_pair pair{c.raw.size() > 0 ? c.raw[0] : uint8_t(0),
                            c.raw.size() > 1 ? c.raw[1] : uint8_t(0)};
        lwm2m_cbk_info info{uint8_t(c.kind), c.data, c.length};
        lwm2m_cbk_server server{c.raw.empty() ? uint8_t(0) : c.raw[0], 101};
        void *response = c.event == 62   ? static_cast<void *>(&info)
                         : c.event == 63 ? static_cast<void *>(&server)
                                         : static_cast<void *>(&pair);
        lwm2mCbk(nullptr, c.event, 0, response);
        EXPECT_TRUE(g_seen.logged(c.trace));
        std::lock_guard lk(g_seen.m);
        EXPECT_EQ(g_seen.calls, *c.urc ? std::vector<std::string>{c.urc} : std::vector<std::string>{});
    }
    lwm2m_cbk_set set{3, ovra_os_malloc(16)};  // freed by the callback (the sanitizer sees a leak otherwise)
    lwm2mCbk(nullptr, 6, 0, &set);
    EXPECT_EQ(set.data, nullptr);
    EXPECT_TRUE(g_seen.logged("#LWM2MSET res=3"));
    lwm2mCbk(nullptr, 60, 0, nullptr);
    EXPECT_TRUE(g_seen.logged("resp_struct NULL"));
}

TEST(UpdateMarkers, CheckedOnceFrom15Seconds) {
    StartupBench b("");
    ASSERT_TRUE(b.boot());
    uint8_t once = 0;
    zavel_lwm2m_init_check_fota_markers(&once, 14);
    EXPECT_EQ(once, 0);
    zavel_lwm2m_init_check_fota_markers(&once, 15);  // no markers: the flag is spent all the same
    EXPECT_EQ(once, 1);
    b.fw.put_file("FOTA_SUCCESS", "");
    b.fw.put_file("lwm2m/FOTA_LWM2M_ZVL", "");
    zavel_lwm2m_init_check_fota_markers(&once, 16);
    EXPECT_EQ(g_seen.enables, 0);
    once = 0;
    zavel_lwm2m_init_check_fota_markers(&once, 15);
    zavel_lwm2m_init_check_fota_markers(&once, 16);
    EXPECT_EQ(g_seen.enables, 1);
    EXPECT_TRUE(b.fw.file_exists("FOTA_SUCCESS"));  // left for the agent
    zavel_lwm2m_init_check_fota_markers(nullptr, 20);
}

TEST(UpdateMarkers, MainLoopRowEnablesTheMakersAgent) {
    // The loop passes once a (scaled) second; the hooks are in long before 15.
    StartupBench b("", FirmwareBench::Options{.time_scale = 5.0});
    b.fw.put_file("lwm2m/FOTA_SUCCESS", "");
    b.fw.put_file("FOTA_LWM2M_ZVL", "");
    ASSERT_TRUE(b.boot());
    std::unique_lock lk(g_seen.m);
    ASSERT_TRUE(g_seen.cv.wait_for(lk, 30s, [] { return g_seen.enables == 1; }));
}

}  // namespace
