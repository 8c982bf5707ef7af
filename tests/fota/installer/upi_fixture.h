#pragma once
// Shared set-up of the installer tests: a test port, deltas from the delta
// tool, device data with one image partition, and appliers that record the
// operations the record driver asks for.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fota/installer/upi_engine.h"
#include "tools/fota_delta/fota_delta.h"
#include "upi_test_port.h"

namespace fd = fota_delta;

struct applier_log {
    std::vector<uint32_t> ops;
    // Result per operation (default 0).
    uint32_t result_101 = 0, result_6 = 0, result_3 = 0, result_0 = 0;
    std::function<void(uint32_t)> on_run;
};
inline applier_log g_applied;

inline uint32_t fake_image_run(upi_device_data *, const upi_partition_entry *, const uint32_t *,
                               uint32_t op) {
    g_applied.ops.push_back(op);
    if (g_applied.on_run) g_applied.on_run(op);
    switch (op) {
        case 101:
            return g_applied.result_101;
        case 6:
            return g_applied.result_6;
        case 3:
            return g_applied.result_3;
        case 0:
            return g_applied.result_0;
    }
    return 0;
}
inline const upi_appliers g_fake_appliers = {fake_image_run, nullptr};

class InstallerTest : public ::testing::Test {
   protected:
    upi_test_port port;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x40000);
    upi_partition_entry parts[2] = {{"fw", 0, nullptr, nullptr, nullptr, PT_FOTA},
                                    {"modem", 0, nullptr, nullptr, nullptr, PT_FOTA}};
    upi_device_data dd = {};

    void SetUp() override {
        port.install();
        upi_set_appliers(&g_fake_appliers);
        g_applied = applier_log{};
        port.target.assign(0x40000, 0x5A);
        dd.mode = 0;
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
        dd.partition_count = 1;
        dd.partitions = parts;
        dd.separate_target = 1;
    }
    void TearDown() override { upi_set_appliers(nullptr); }

    // An image record with a small body and a closing name table.
    static fd::bytes good_delta(fd::header h = fd::image_header()) {
        fd::bytes d = fd::make_record(h, fd::bytes(300, 0x11));
        fd::bytes t = fd::name_table({"fw"});
        d.insert(d.end(), t.begin(), t.end());
        return d;
    }
    uint32_t run() { return upi_update(&dd); }
};
