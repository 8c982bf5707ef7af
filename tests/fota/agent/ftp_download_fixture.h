#pragma once

// Shared by the FTP update download's and the SMS-triggered update's tests: a
// booted module with faster kernel time, cids 1..6 defined, the extended
// update events on, UART1 as a terminal for "#OTAEV:" lines, a package-area
// reader, files for the FTP peers and a recorder of agent events.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/ftp_peers.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_pdp.h"
#include "platform/flash/flash.h"
#include "platform/modem/modem_wds.h"

namespace fota_ftp_test {

using namespace std::chrono_literals;

// A file's bytes, different for every offset and length.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u * seed;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

class Module : public ::testing::Test {
   protected:
    // customization: the module customization text of the modem's scenario
    // (none: the built-in scenario).
    explicit Module(double time_scale = 10.0, const char *customization = nullptr)
        : fw(FirmwareBench::Options{time_scale}) {
        if (customization) {
            scenario = dir.file("scenario.ini");
            std::ofstream(scenario) << "[nv]\n50107 = \"" << customization << "\"\n";
            fw.set_modem_file(scenario);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        fw.put_file("config/extUrcEn", "");
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        for (int cid = 1; cid <= 6; cid++) ASSERT_TRUE(modem_wds_ctl_define(cid, "IP", "internet"));
        home = dir.file("home");
        mkdir(home.c_str(), 0755);
        ASSERT_EQ(ovra_pdp_init(&pdp, nullptr, nullptr), 1);
    }
    void TearDown() override {
        if (pdp) ovra_pdp_deinit(pdp);
        flash_ctl_reset();
    }

    // A file under the peers' home (directories made as needed).
    void serve(const std::string &path, const std::string &content) {
        std::string at = home;
        for (size_t s = 0, e; (e = path.find('/', s)) != std::string::npos; s = e + 1) {
            at += "/" + path.substr(s, e - s);
            mkdir(at.c_str(), 0755);
        }
        std::ofstream(home + "/" + path, std::ios::binary) << content;
    }
    // The package area's first n bytes.
    static std::string area(size_t n) {
        std::string s(n, '\0');
        if (n) {
            EXPECT_EQ(ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, s.data(), uint32_t(n)), 1);
        }
        return s;
    }
    bool cid_active(uint8_t cid) {
        uint8_t on = 0;
        return ovra_pdp_status_get(pdp, cid, &on) == 1 && on;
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

    ftp_peers::TempDir dir;
    std::string scenario;
    FirmwareBench fw;
    AtTerminal uart{1};
    std::string seen;
    std::string home;
    OVRA_PDP_HANDLE pdp = nullptr;
};

// Events of an agent handle's callback.
struct AgentEvents {
    struct Ev {
        uint32_t event;
        std::vector<uint8_t> payload;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Ev> seen;

    static void cb(OVRA_FOTA_HANDLE, uint32_t event, uint32_t size, void *payload, void *user) {
        auto *self = static_cast<AgentEvents *>(user);
        Ev e{event, {}};
        if (payload)
            e.payload.assign(static_cast<uint8_t *>(payload), static_cast<uint8_t *>(payload) + size);
        std::lock_guard g(self->m);
        self->seen.push_back(e);
        self->cv.notify_all();
    }
    // The result of the next FTP event (event 1), -1 on time-out.
    int next_result(std::chrono::milliseconds t = 60s) {
        std::unique_lock lk(m);
        if (!cv.wait_for(lk, t, [&] { return taken < seen.size(); })) return -1;
        const Ev &e = seen[taken++];
        return e.event == 1 && e.payload.size() == 8 ? e.payload[0] : 1000 + int(e.event);
    }
    size_t taken = 0;
};

}  // namespace fota_ftp_test
