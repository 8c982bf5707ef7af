// The Firmware Update object on a client of the booted firmware: URI writes
// and their codes, the URI parsers, download results parked by the update
// agent and applied by the step, the package check, and Update with its
// marker and reboot timer; the download itself from python3's http.server.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "bench/firmware_bench.h"
#include "clients/commands/http_fixture.h"
#include "fota/agent/fota_http_download.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/objects/firmware/firmware_agent_fixture.h"
#include "lwm2m/objects/firmware/firmware_object.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_fota_http.h"
#include "platform/kernel/kernel.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

using namespace std::chrono_literals;

// The download starter the tests put in the HTTP one's place: it keeps the
// request and lets the test say how the download ended.
fota_http_request g_request;
int g_starts = 0;
int fake_start(OVRA_FOTA_HANDLE, void *request) {
    g_request = *static_cast<const fota_http_request *>(request);
    g_starts++;
    return 1;
}

// The firmware with cid 1 up (the download's context).
class FirmwareObjectTest : public http_test::HttpAt {
   protected:
    void SetUp() override {
        boot();
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);  // the tasks' contexts
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
    }
    // The object is made and driven on a firmware task of its own, as the
    // agent task does (the firmware-update handle is that task's).
    void on_task(const std::function<void()> &body) {
        run_as_agent0([&] {
            zavel_lwm2m_init_set_task_apn_cid(nullptr, 1);
            zavel_lwm2m_object_define(&zavel_firmware_object, client);
            zavel_firmware_object.create_instance(client, 0);
            handle = reinterpret_cast<OVRA_FOTA_HANDLE>(
                zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1));
            if (handle) body();
            EXPECT_NE(handle, nullptr);
            // What the task's end leaves to its owner: the handle and the details.
            setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_FOTA_1, 0);
            if (handle) ovra_fota_deinit(handle);
            zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, nullptr);
            zavel_lwm2m_init_set_task_details(nullptr, nullptr);
            if (d) ovra_os_free(d->customization);
            ovra_os_free(d);
        });
    }
    void TearDown() override {
        Zavel_FirmwareObject_SetTimerStart(nullptr);
        objects_test::delete_client(client);
    }
    int write_uri(const std::string &uri) {
        void *v = const_cast<char *>(uri.data());
        int len = int(uri.size());
        bool changed = false;
        return zavel_firmware_object.handler(client, LWM2M_H_WRITE, 5, 0, 1, 0, &v, &len, &changed);
    }
    int execute_update() {
        return zavel_firmware_object.handler(client, LWM2M_H_EXECUTE, 5, 0, 2, 0, nullptr, nullptr, nullptr);
    }
    std::string read_text(int r) {
        void *v = nullptr;
        int len = 0;
        if (zavel_firmware_object.handler(client, LWM2M_H_READ, 5, 0, r, -1, &v, &len, nullptr) != 205)
            return "?";
        return std::string(static_cast<const char *>(v), size_t(len));
    }
    std::pair<uint32_t, uint32_t> state() {
        uint32_t s = 99, r = 99;
        Zavel_FirmwareObject_GetState(client, &s, &r);
        return {s, r};
    }
    // Steps the object until its state is `want` (the result is not looked at).
    bool tick_until(uint32_t want, std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Zavel_FirmwareObject_Tick(client);
            if (state().first == want) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // A download that the fake starter took: URI written, two steps.
    void start_fake_download(const std::string &uri = "http://127.0.0.1/pkg.bin") {
        ovra_fota_download_register(0, fake_start);
        ASSERT_EQ(write_uri(uri), 204);
        int before = g_starts;
        Zavel_FirmwareObject_Tick(client);
        Zavel_FirmwareObject_Tick(client);
        ASSERT_EQ(g_starts, before + 1);
        ASSERT_EQ(state(), std::make_pair(1u, 0u));
    }
    // The update agent ends the download: its callback runs on this thread.
    void finish_download(uint8_t result) { ovra_fota_download_done(handle, 0, result); }

    StaticClient *client = nullptr;
    OVRA_FOTA_HANDLE handle = nullptr;
};

TEST_F(FirmwareObjectTest, UriWritesAnswerAndSetTheResultByScheme) {
    on_task([&] {
        struct Case {
            std::string uri;
            int code;
            uint32_t result;
        } cases[] = {
            {"coap://127.0.0.1/pkg", 204, 9},
            {"coaps://127.0.0.1/pkg", 204, 9},
            {"gopher://127.0.0.1/pkg", 204, 7},
            {"127.0.0.1/pkg", 204, 7},
            // FTP is not in the supported list by default.
            {"ftp://user:pass@127.0.0.1/pkg", 204, 9},
            {std::string(255, 'a'), 500, 0},
            {"http://127.0.0.1/" + std::string(239, 'p'), 500, 7},  // 256 bytes
            {"http://127.0.0.1/pkg", 204, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.uri.substr(0, 40));
            ASSERT_EQ(write_uri(""), 204);
            EXPECT_EQ(state(), std::make_pair(0u, 0u));
            EXPECT_EQ(write_uri(c.uri), c.code);
            EXPECT_EQ(state(), std::make_pair(0u, c.result));
            // Only an accepted scheme is kept.
            EXPECT_EQ(read_text(1), c.code == 204 && c.result == 0 ? c.uri : "");
        }
        // Update needs a checked package.
        EXPECT_EQ(execute_update(), 400);
    });
}

TEST_F(FirmwareObjectTest, DuringADownloadWritesAndUpdateAreRefusedAnEmptyUriResets) {
    on_task([&] {
        start_fake_download();
        EXPECT_EQ(write_uri("http://127.0.0.1/other.bin"), 400);
        EXPECT_EQ(write_uri("http://127.0.0.1/" + std::string(300, 'p')), 400);
        EXPECT_EQ(execute_update(), 400);
        EXPECT_EQ(read_text(1), "http://127.0.0.1/pkg.bin");
        // An empty URI drops it; the download's late end changes nothing.
        ASSERT_EQ(write_uri(""), 204);
        EXPECT_EQ(state(), std::make_pair(0u, 0u));
        finish_download(0);
        Zavel_FirmwareObject_Tick(client);
        EXPECT_EQ(state(), std::make_pair(0u, 0u));
    });
}

TEST_F(FirmwareObjectTest, DownloadErrorsMapToUpdateResultsOnTheAgentStep) {
    on_task([&] {
        const std::pair<uint8_t, uint32_t> cases[] = {{2, 7}, {6, 7}, {3, 8}, {4, 4},
                                                      {7, 4}, {8, 2}, {1, 8}, {5, 8}};
        for (auto [error, result] : cases) {
            SCOPED_TRACE(int(error));
            ASSERT_EQ(write_uri(""), 204);
            start_fake_download();
            finish_download(error);
            // Parked only: the result counts once the agent's step ran.
            EXPECT_EQ(state(), std::make_pair(1u, 0u));
            Zavel_FirmwareObject_Tick(client);
            EXPECT_EQ(state(), std::make_pair(0u, result));
        }
    });
}

TEST_F(FirmwareObjectTest, TheDownloadRequestCarriesHostPortPathAndScheme) {
    on_task([&] {
        struct Case {
            std::string uri;
            uint16_t port;
            uint8_t secure;
            const char *path;
        } cases[] = {
            {"http://127.0.0.1/pkg.bin", 80, 0, "/pkg.bin"},
            {"https://127.0.0.1/a/b.bin", 443, 1, "/a/b.bin"},
            {"http://127.0.0.1:8081/pkg.bin", 8081, 0, "/pkg.bin"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.uri);
            ASSERT_EQ(write_uri(""), 204);
            start_fake_download(c.uri);
            EXPECT_STREQ(g_request.host, "127.0.0.1");
            EXPECT_EQ(g_request.port, c.port);
            EXPECT_EQ(g_request.secure, c.secure);
            EXPECT_STREQ(g_request.path, c.path);
            EXPECT_EQ(g_request.cid, 1);
            finish_download(4);
        }
        // A port outside 1..65535 fails the parse at the download step.
        ovra_fota_download_register(0, fake_start);
        for (const char *uri : {"http://127.0.0.1:70000/p", "http://127.0.0.1:0/p", "http://127.0.0.1:/p"}) {
            SCOPED_TRACE(uri);
            ASSERT_EQ(write_uri(""), 204);
            int before = g_starts;
            ASSERT_EQ(write_uri(uri), 204);
            Zavel_FirmwareObject_Tick(client);
            Zavel_FirmwareObject_Tick(client);
            EXPECT_EQ(g_starts, before);
            EXPECT_EQ(state(), std::make_pair(0u, 7u));
        }
    });
}

TEST(FirmwareUri, ParsersSplitAndRefuse) {
    struct Http {
        const char *uri;
        int secure;
        int rc;
        const char *host;
        uint16_t port;
        const char *path;
    } http[] = {
        {"http://h.example/x", 0, 0, "h.example", 80, "/x"},
        {"https://h.example/x/y?z=1", 1, 0, "h.example", 443, "/x/y?z=1"},
        {"http://h:65535/x", 0, 0, "h", 65535, "/x"},
        {"http://h:65536/x", 0, -1, "", 0, ""},
        {"http://h:12a/x", 0, -1, "", 0, ""},
        {"http:///x", 0, -1, "", 0, ""},
        {"http://h/", 0, -1, "", 0, ""},
        {"http://h", 0, -1, "", 0, ""},
    };
    for (const Http &c : http) {
        SCOPED_TRACE(c.uri);
        char host[257] = "", path[256] = "";
        uint16_t port = 0;
        ASSERT_EQ(
            Zavel_FirmwareObject_ParseHttpUri(c.uri, c.secure, host, sizeof host, &port, path, sizeof path),
            c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_STREQ(path, c.path);
        }
    }
    char user[64], password[64], url[256];
    EXPECT_EQ(Zavel_FirmwareObject_ParseFtpUri("ftp://u:p@h/d/f.bin", user, 64, password, 64, url, 256), 0);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(password, "p");
    EXPECT_STREQ(url, "ftp://h/d/f.bin");
    for (const char *bad : {"ftp://h/d/f.bin", "ftp://:p@h/f", "ftp://u:@h/f", "ftp://u:p@"})
        EXPECT_EQ(Zavel_FirmwareObject_ParseFtpUri(bad, user, 64, password, 64, url, 256), -1) << bad;

    // The password never reads back.
    char masked[256];
    Zavel_FirmwareObject_MaskUri("ftp://u:secret@h/f.bin", masked, sizeof masked);
    EXPECT_STREQ(masked, "ftp://u:******@h/f.bin");
    Zavel_FirmwareObject_MaskUri("http://h:8080/f.bin", masked, sizeof masked);
    EXPECT_STREQ(masked, "http://h:8080/f.bin");
}

TEST_F(FirmwareObjectTest, FtpCredentialsReadBackMasked) {
    on_task([&] {
        Zavel_FirmwareObject_SetFtpSupported(1);
        ASSERT_EQ(write_uri(""), 204);
        zavel_firmware_object.handler(client, LWM2M_H_DELETE, 5, 0, 0, 0, nullptr, nullptr, nullptr);
        zavel_firmware_object.create_instance(client, 0);
        ASSERT_EQ(write_uri("ftp://user:secret@127.0.0.1/pkg.bin"), 204);
        EXPECT_EQ(state(), std::make_pair(0u, 0u));
        EXPECT_EQ(read_text(1), "ftp://user:******@127.0.0.1/pkg.bin");
        Zavel_FirmwareObject_SetFtpSupported(0);
    });
}

// After the reboot the instance tells how the boot-time install of the
// update its kind of server started ended; the markers stay for the agent.
TEST_F(FirmwareObjectTest, AfterTheRebootTheResultTellsHowTheInstallEnded) {
    on_task([&] {
        const std::string marker =
            zavel_lwm2m_appconfig_get_mode() == 3 ? "FOTA_LWM2M_ZVL" : "FOTA_LWM2M_CAR";
        struct Case {
            bool marker, success;
            uint32_t result;
        } cases[] = {{false, true, 0}, {true, false, 8}, {true, true, 1}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.result);
            std::filesystem::remove(fw.host_path(marker));
            std::filesystem::remove(fw.host_path("FOTA_SUCCESS"));
            if (c.marker) fw.put_file(marker, "");
            if (c.success) fw.put_file("FOTA_SUCCESS", "");
            zavel_firmware_object.handler(client, LWM2M_H_DELETE, 5, 0, 0, 0, nullptr, nullptr, nullptr);
            zavel_firmware_object.create_instance(client, 0);
            EXPECT_EQ(state(), std::make_pair(0u, c.result));
            EXPECT_EQ(fw.file_exists(marker), c.marker);
        }
    });
}

using firmware_agent_test::package;

class FirmwareDownloadTest : public FirmwareObjectTest {
   protected:
    void SetUp() override {
        FirmwareObjectTest::SetUp();
        kernel_set_time_scale(20.0);  // the download task's start-up wait
        dir = fw.root() + "/www";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/pkg.bin", std::ios::binary) << package(300000);
        std::string bad = package(300000);
        bad[bad.size() - 1] ^= 0x55;
        std::ofstream(dir + "/bad.bin", std::ios::binary) << bad;
        www_port = net_test::free_port();
        server = std::make_unique<net_test::Peer>(
            std::vector<std::string>{"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     dir, std::to_string(www_port)});
        ASSERT_TRUE(net_test::wait_tcp(www_port, 10s));
    }
    std::string url(const std::string &file) {
        return "http://127.0.0.1:" + std::to_string(www_port) + "/" + file;
    }
    std::string dir;
    uint16_t www_port = 0;
    std::unique_ptr<net_test::Peer> server;
};

TEST_F(FirmwareDownloadTest, APackageDownloadsChecksAndUpdateLeavesTheMarkerAndReboots) {
    on_task([&] {
        ASSERT_EQ(write_uri(url("pkg.bin")), 204);
        ASSERT_TRUE(tick_until(1));
        ASSERT_TRUE(tick_until(2)) << state().first << "," << state().second;
        EXPECT_EQ(state().second, 0u);
        EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_ZVL"));
        EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_CAR"));
        int reboots = fw.reboot_requests();
        ASSERT_EQ(execute_update(), 200);
        EXPECT_EQ(state(), std::make_pair(3u, 0u));
        // The maker's marker in its customization, the carriers' one in theirs.
        int mode = zavel_lwm2m_appconfig_get_mode();
        EXPECT_TRUE(fw.file_exists(mode == 3 ? "FOTA_LWM2M_ZVL" : "FOTA_LWM2M_CAR")) << mode;
        // Outside the maker's customization the AT ports hear of the reboot.
        if (mode != 3) EXPECT_TRUE(term.expect("#LWM2MINFO: \"GEN\",\"FOTA REBOOT\"", 5s)) << term.pending();
        auto end = std::chrono::steady_clock::now() + 10s;
        while (fw.reboot_requests() == reboots && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(fw.reboot_requests(), reboots + 1);
    });
}

TEST_F(FirmwareDownloadTest, FailuresEndIdleWithTheirResultAndNoMarker) {
    on_task([&] {
        struct Case {
            std::string uri;
            uint32_t result;
        } cases[] = {
            {url("missing.bin"), 4},                                                        // 404
            {"http://127.0.0.1:" + std::to_string(net_test::free_port()) + "/pkg.bin", 4},  // closed port
            {url("bad.bin"), 5},                                                            // the check fails
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.uri);
            ASSERT_EQ(write_uri(""), 204);
            ASSERT_EQ(write_uri(c.uri), 204);
            ASSERT_TRUE(tick_until(1));
            auto end = std::chrono::steady_clock::now() + 30s;
            while (state() != std::make_pair(0u, c.result) && std::chrono::steady_clock::now() < end) {
                Zavel_FirmwareObject_Tick(client);
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(state(), std::make_pair(0u, c.result));
            EXPECT_EQ(execute_update(), 400);
            EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_ZVL"));
            EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_CAR"));
        }
    });
}

TEST_F(FirmwareDownloadTest, ATimerThatDoesNotStartLeavesNoMarkerAndFailsTheUpdate) {
    on_task([&] {
        Zavel_FirmwareObject_SetTimerStart(
            [](ovra_os_tmr *, uint32_t, ovra_os_tmr_cb, void *) { return -1; });
        ASSERT_EQ(write_uri(url("pkg.bin")), 204);
        ASSERT_TRUE(tick_until(2));
        int reboots = fw.reboot_requests();
        EXPECT_EQ(execute_update(), 200);
        EXPECT_EQ(state(), std::make_pair(0u, 8u));
        EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_ZVL"));
        EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_CAR"));
        EXPECT_EQ(fw.reboot_requests(), reboots);
    });
}

}  // namespace
