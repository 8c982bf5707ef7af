#pragma once

// A module root of its own for the agent configuration tests: the flash file
// system, the modem's and the trusted side's state, and the trace lines the
// code under test wrote.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "security/crypto/crypto_service.h"

namespace config_test {

namespace fs = std::filesystem;

class ConfigRoot : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/agent-config-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        fs::create_directories(root + "/efs");
        ASSERT_EQ(efs_set_root((root + "/efs").c_str()), 0);
        modem_set_state_dir((root + "/modem").c_str());
        ASSERT_EQ(tz_set_root((root + "/modem").c_str()), 0);
        ovra_os_mem_default_pool_create(0);
        crypto_service_reset();
        tz_app_reset();
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        zavel_lwm2m_carrier_config_set_current_carrier(1);
        zavel_lwm2m_carrier_config_set_current_server(1);
        ovra_trace_enable_all(1);
        diag_capture_begin();
    }
    void TearDown() override {
        diag_capture_end();
        efs_ctl_fail_after(EFS_STEP_WRITE, -1, 0);
        efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
        zavel_lwm2m_carrier_config_set_context_view(nullptr);
        crypto_service_reset();
        tz_app_reset();
        fs::remove_all(root);
    }
    std::string host(const std::string &p) const { return root + "/efs/" + p; }
    void put(const std::string &p, const std::string &content) const {
        fs::create_directories(fs::path(host(p)).parent_path());
        std::ofstream(host(p), std::ios::binary) << content;
    }
    std::string read(const std::string &p) const {
        std::ifstream in(host(p), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &p) const { return fs::exists(host(p)); }
    // Every trace text so far.
    const std::vector<std::string> &logs() {
        for (auto &r : diag_capture_end()) lines.push_back(r.text);
        diag_capture_begin();
        return lines;
    }
    bool logged(const std::string &needle) {
        for (auto &l : logs())
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    void clear_logs() {
        logs();
        lines.clear();
    }
    std::string root;
    std::vector<std::string> lines;
};

}  // namespace config_test
