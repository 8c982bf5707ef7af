// The FOTA acknowledgement of an agent: the decision over mode, event,
// acknowledgement and the time since the ring (on a fake monotonic clock),
// the ring on every AT port with its primitive, the stored configuration and
// the marker files, and the software package handle's download file on a
// download from nginx.
#include "lwm2m/agent/fota/agent_fota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "../../../clients/commands/nginx_peer.h"
#include "../../../net/net_test_support.h"

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/startup/service_handles.h"
#include "ovra/ovra_fota_http.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/kernel/kernel.h"

namespace {

uint64_t fake_now = 0;
int fake_clock(uint64_t *out) {
    *out = fake_now;
    return 0;
}

constexpr uint64_t kHour = 3600000;
constexpr uint64_t kWait = LWM2M_FOTA_ACK_WAIT_MS;

class AgentFota : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        zavel_lwm2m_primitive_create_queue(0);
        ASSERT_TRUE(zavel_lwm2m_primitive_is_ready(0));
        fake_now = 1000;
        zavel_lwm2m_utils_fota_set_clock(fake_clock);
    }
    void TearDown() override { zavel_lwm2m_utils_fota_set_clock(nullptr); }

    // Runs body on a task of agent 0 with FOTA details loaded from its files.
    static void as_agent(const std::function<void()> &body) {
        run_as_agent0([&] {
            zavel_lwm2m_utils_fota_load_config();
            zavel_lwm2m_utils_fota_reset_internal_status(nullptr);
            body();
        });
    }

    // FOTA_RING_IND primitives of agent 0 since the last call.
    static int rings() {
        int n = 0;
        uint32_t id = 0;
        void *payload = nullptr;
        while (zavel_lwm2m_primitive_receive(0, &id, &payload) == 0) {
            n += id == LWM2M_PRIM_FOTA_RING_IND;
            ovra_os_free(payload);
        }
        return n;
    }

    static void configure(uint32_t mode, uint32_t action) {
        zavel_lwm2m_fota_cfg_request req{0, mode, action};
        ASSERT_EQ(zavel_lwm2m_utils_fota_cfg_store(&req), 0);
    }

    FirmwareBench fw_;
};

struct Step {
    int want_out;
    uint32_t want_status;
};

struct DecisionCase {
    const char *name;
    uint32_t mode, action;
    int event;
    bool ack;        // the host acknowledges between the calls
    uint64_t later;  // ms between the calls
    Step first, second;
    int want_rings;
};

TEST_F(AgentFota, DecisionOverModeEventAckAndTime) {
    const DecisionCase cases[] = {
        {"no ack needed", 0, 0, 2, false, 0, {1, 7}, {1, 7}, 0},
        {"downloads only: update goes on", 1, 0, 2, false, 0, {1, 7}, {1, 7}, 0},
        {"updates only: download goes on", 2, 0, 1, false, 0, {1, 3}, {1, 3}, 0},
        {"download waits for the ack", 1, 0, 1, false, kHour, {0, 2}, {0, 2}, 1},
        {"download acked", 3, 0, 1, true, kHour, {0, 2}, {1, 3}, 1},
        {"update acked", 2, 0, 2, true, 0, {0, 6}, {1, 7}, 1},
        {"seven days still wait", 3, 0, 2, false, kWait, {0, 6}, {0, 6}, 1},
        {"expired, action 1 goes on", 3, 1, 1, false, kWait + 1, {0, 2}, {1, 3}, 1},
        {"expired, action 0 drops", 3, 0, 1, false, kWait + 1, {0, 2}, {2, 0}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        as_agent([&] {
            configure(c.mode, c.action);
            rings();
            int out = -1;
            uint32_t status = 99;
            ASSERT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, c.event, &out), 0);
            ASSERT_EQ(zavel_lwm2m_utils_fota_get_internal_status(nullptr, &status), 0);
            EXPECT_EQ(out, c.first.want_out);
            EXPECT_EQ(status, c.first.want_status);
            if (c.ack) {
                ASSERT_EQ(zavel_lwm2m_utils_fota_ack(), 0);
            }
            fake_now += c.later;
            ASSERT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, c.event, &out), 0);
            ASSERT_EQ(zavel_lwm2m_utils_fota_get_internal_status(nullptr, &status), 0);
            EXPECT_EQ(out, c.second.want_out);
            EXPECT_EQ(status, c.second.want_status);
            EXPECT_EQ(rings(), c.want_rings);
            // A dropped operation leaves the wait idle for the next ring.
            uint8_t sm = 9;
            ASSERT_EQ(zavel_lwm2m_utils_fota_get_ack_mode(nullptr, &sm), 0);
            EXPECT_EQ(sm, c.second.want_out == 2 || c.want_rings == 0 ? 0 : 1);
            zavel_lwm2m_utils_fota_manage(nullptr, 0, &out);
        });
    }
}

TEST_F(AgentFota, RingReachesEveryPortAndTheAgentQueue) {
    AtTerminal uart1(1), usb0(3), usb1(4);
    as_agent([&] {
        configure(3, 0);
        rings();
        int out = -1;
        ASSERT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, 1, &out), 0);
        uint32_t id = 0;
        void *payload = nullptr;
        ASSERT_EQ(zavel_lwm2m_primitive_receive(0, &id, &payload), 0);
        EXPECT_EQ(id, LWM2M_PRIM_FOTA_RING_IND);
        const uint8_t want[4] = {0, 0, 1, 0};  // agent 0, event 1
        EXPECT_EQ(memcmp(payload, want, 4), 0);
        ovra_os_free(payload);
        // Bad events send nothing.
        EXPECT_EQ(zavel_lwm2m_utils_fota_send_ring(0), -1);
        EXPECT_EQ(zavel_lwm2m_utils_fota_send_ring(4), -2);
        EXPECT_EQ(rings(), 0);
        EXPECT_EQ(zavel_lwm2m_utils_fota_send_ring(3), 0);
        EXPECT_EQ(rings(), 1);
        zavel_lwm2m_utils_fota_manage(nullptr, 0, &out);
    });
    for (AtTerminal *t : {&uart1, &usb0, &usb1}) {
        EXPECT_TRUE(t->expect("#LWM2MFOTARING: 0,\"DOWNLOAD\"\r\n")) << t->port() << ": " << t->pending();
        EXPECT_TRUE(t->expect("#LWM2MFOTARING: 0,\"FOTA REJECTED\"\r\n"))
            << t->port() << ": " << t->pending();
    }
}

TEST_F(AgentFota, ExpirySecondsAndNotAllowed) {
    as_agent([&] {
        uint32_t status = 99;
        uint64_t seconds = 99;
        configure(4, 0);
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_expiry(&status, &seconds), 0);
        EXPECT_EQ(status, LWM2M_FOTA_ST_NOT_ALLOWED);
        EXPECT_EQ(seconds, 0u);
        uint8_t allowed = 1;
        ASSERT_EQ(zavel_lwm2m_utils_fota_is_allowed(&allowed), 0);
        EXPECT_EQ(allowed, 0);

        configure(3, 0);
        int out = -1;
        ASSERT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, 1, &out), 0);
        fake_now += kHour;
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_expiry(&status, &seconds), 0);
        EXPECT_EQ(status, LWM2M_FOTA_ST_DOWNLOAD_WAIT);
        EXPECT_EQ(seconds, 604800u - 3600u);
        fake_now += kWait;
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_expiry(&status, &seconds), 0);
        EXPECT_EQ(seconds, 0u);
        zavel_lwm2m_utils_fota_manage(nullptr, 0, &out);
    });
}

TEST_F(AgentFota, ConfigurationFilesAndRefusals) {
    as_agent([&] {
        uint32_t mode = 9, action = 9;
        // Nothing stored reads as mode 0, action 0.
        ASSERT_EQ(zavel_lwm2m_utils_fota_cfg_read(0, &mode, &action), 0);
        EXPECT_EQ(mode, 0u);
        EXPECT_EQ(action, 0u);

        configure(2, 1);
        EXPECT_TRUE(fw_.file_exists("lwm2m/ZVL/config/fotaMode"));
        ASSERT_EQ(zavel_lwm2m_utils_fota_cfg_read(0, &mode, &action), 0);
        EXPECT_EQ(mode, 2u);
        EXPECT_EQ(action, 1u);
        uint16_t m = 0;
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_mode(nullptr, &m), 0);
        EXPECT_EQ(m, 2);

        // Mode 5 and a store while a ring waits are refused; the files stay.
        zavel_lwm2m_fota_cfg_request bad{0, 5, 0};
        EXPECT_EQ(zavel_lwm2m_utils_fota_cfg_store(&bad), -2);
        EXPECT_EQ(zavel_lwm2m_utils_fota_cfg_store(nullptr), -2);
        int out = -1;
        ASSERT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, 2, &out), 0);
        zavel_lwm2m_fota_cfg_request pending{0, 0, 0};
        EXPECT_EQ(zavel_lwm2m_utils_fota_cfg_store(&pending), -1);
        ASSERT_EQ(zavel_lwm2m_utils_fota_cfg_read(0, &mode, &action), 0);
        EXPECT_EQ(mode, 2u);

        // A missing "fotaTact" reads as action 0; a reload takes the files.
        fw_.put_file("lwm2m/ZVL/config/fotaMode", std::string("\x01\x00\x00\x00", 4));
        ASSERT_EQ(efs_unlink("/lwm2m/ZVL/config/fotaTact"), 0);
        ASSERT_EQ(zavel_lwm2m_utils_fota_load_config(), 0);
        uint32_t tact = 9;
        uint8_t sm = 9;
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_mode(nullptr, &m), 0);
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_timeout_action(nullptr, &tact), 0);
        ASSERT_EQ(zavel_lwm2m_utils_fota_get_ack_mode(nullptr, &sm), 0);
        EXPECT_EQ(m, 1);
        EXPECT_EQ(tact, 0u);
        EXPECT_EQ(sm, 0);

        // Handler cases outside 0..3.
        EXPECT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, 4, &out), -2);
        out = 7;
        EXPECT_EQ(zavel_lwm2m_utils_fota_manage(nullptr, 3, &out), 0);
        EXPECT_EQ(out, 7);
    });
}

TEST_F(AgentFota, MarkerRemoval) {
    struct Case {
        const char *name;
        bool maker, carrier;
        int kind;
        bool maker_left, carrier_left, success_left;
    };
    const Case cases[] = {
        {"carrier only, kind 1", false, true, 1, false, false, false},
        {"both, kind 0 removes both", true, true, 0, false, false, false},
        {"both, kind 1 removes both", true, true, 1, false, false, false},
        {"maker left by kind 1", true, false, 1, true, false, true},
        {"kind 2", true, false, 2, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.maker) fw_.put_file("lwm2m/FOTA_LWM2M_ZVL", "");
        if (c.carrier) fw_.put_file("FOTA_LWM2M_CAR", "");
        fw_.put_file("FOTA_SUCCESS", "");
        uint8_t flag = 9;
        ASSERT_EQ(zavel_lwm2m_utils_fota_sync_success_check(&flag, c.carrier ? 1 : 0), 0);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(zavel_lwm2m_utils_fota_remove_sync_files(c.kind), 0);
        EXPECT_EQ(zavel_lwm2m_utils_fota_sync_marker_exists(0) == 0, c.maker_left);
        EXPECT_EQ(zavel_lwm2m_utils_fota_sync_marker_exists(1) == 0, c.carrier_left);
        EXPECT_EQ(zavel_lwm2m_utils_fota_success_marker_exists() == 0, c.success_left);
        zavel_lwm2m_utils_fota_remove_sync_files(2);
    }
}

std::atomic<int> download_result{-1};

TEST_F(AgentFota, ConfigNamesTheSoftwarePackageDownloadFile) {
    NginxPeer nginx;
    const uint16_t port = net_test::free_port();
    ASSERT_TRUE(nginx.start(port, net_test::free_port())) << nginx.error;
    ASSERT_TRUE(net_test::wait_tcp(port, std::chrono::seconds(10)));
    const std::string body(40000, 'p');
    nginx.write("/www/manifest.json", body);
    kernel_set_time_scale(20.0);  // the download task's start-up wait
    AtTerminal term(1);
    ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
    ASSERT_TRUE(term.expect("OK\r\n", std::chrono::seconds(10))) << term.take();
    fota_http_request r{};
    r.cid = 1;
    snprintf(r.host, sizeof r.host, "127.0.0.1");
    r.port = port;
    snprintf(r.path, sizeof r.path, "/manifest.json");
    r.timeout = 10;
    auto wait_result = [] {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); download_result < 0;) {
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return download_result.exchange(-1);
    };
    run_as_agent0([&] {
        EXPECT_EQ(zavel_lwm2m_utils_fota_config(nullptr, "manifest.json"), -1);  // no handle yet
        auto cb = [](OVRA_FOTA_HANDLE, uint32_t event, uint32_t, void *payload, void *) {
            if (event == 0 && payload) download_result = *static_cast<uint8_t *>(payload);
        };
        ASSERT_EQ(zavel_lwm2m_utils_fota_init(cb, 1), 0);
        EXPECT_EQ(zavel_lwm2m_utils_fota_config(nullptr, nullptr), -2);
        ASSERT_EQ(zavel_lwm2m_utils_fota_config(nullptr, "manifest.json"), 0);
        ASSERT_EQ(zavel_lwm2m_utils_fota_package_download(nullptr, 0, &r, 1), 1);
        EXPECT_EQ(wait_result(), 0);
        std::ifstream in(fw_.host_path("temp_app_dwnl/manifest.json"), std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == body);
        // A name that leaves the download folder starts nothing.
        ASSERT_EQ(zavel_lwm2m_utils_fota_config(nullptr, "../manifest.json"), 0);
        EXPECT_EQ(zavel_lwm2m_utils_fota_package_download(nullptr, 0, &r, 1), 0);
        EXPECT_FALSE(fw_.file_exists("manifest.json"));
        EXPECT_EQ(zavel_lwm2m_utils_fota_deinit(), 0);
    });
}

}  // namespace
