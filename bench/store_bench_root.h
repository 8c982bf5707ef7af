#pragma once

// A scratch module root for the benchmarks that use the secure store: the
// flash file system, the modem's and the trusted side's state, the default
// pool and a store that starts afresh; removed again at the end.

#include <filesystem>
#include <string>

#include "bench/scratch.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "security/crypto/crypto_service.h"
#include "security/secure_store/secure_ms.h"

struct StoreBenchRoot {
    std::string dir;
    explicit StoreBenchRoot(const char *name) {
        dir = scratch_dir(name);
        std::filesystem::create_directories(dir + "/efs");
        efs_set_root((dir + "/efs").c_str());
        modem_set_state_dir((dir + "/modem").c_str());
        tz_set_root((dir + "/modem").c_str());
        ovra_os_mem_default_pool_create(0);
        crypto_service_reset();
        tz_app_reset();
        secure_ms_reset_for_restart();
    }
    ~StoreBenchRoot() {
        secure_ms_reset_for_restart();
        std::filesystem::remove_all(dir);
    }
};
