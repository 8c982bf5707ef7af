#pragma once
// A device for the image update tests: one "apps" partition over the test
// port's flash holding an image, a backup area of whole sectors, and RAM
// exactly as the delta asks; the record driver runs with the image applier.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "tools/fota_delta/fota_delta.h"
#include "upi_test_port.h"

class ImageDevice : public ::testing::Test {
   public:
    static constexpr uint32_t kSector = 4096, kBlock = 1024;
    upi_test_port port;
    std::vector<uint8_t> ram;
    std::vector<uint32_t> backups;
    upi_partition_entry part = {"apps", 0, nullptr, nullptr, nullptr, PT_FOTA};
    upi_device_data dd = {};
    uint32_t partition_size = 64 * 1024;

    void SetUp() override {
        port.install();
        port.block_size = kBlock;
        upi_set_appliers(&appliers());
    }
    void TearDown() override { upi_set_appliers(nullptr); }
    static const upi_appliers &appliers() {
        static const upi_appliers a = {upi_image_run, nullptr};
        return a;
    }

    // Device holding `image`, backup area of `buffers` sectors, RAM exactly as the delta asks.
    void prepare(const fota_delta::bytes &image, const fota_delta::bytes &delta_record, uint32_t ram_size,
                 uint32_t buffers) {
        port.block_size = kBlock;
        port.block_writes = port.backup_writes = 0;
        port.target.assign(partition_size, 0xFF);
        std::copy(image.begin(), image.end(), port.target.begin());
        port.backup.assign(size_t(buffers) * kSector, 0xFF);
        backups.clear();
        for (uint32_t i = 0; i < buffers * (kSector / kBlock); i++) backups.push_back(i * kBlock);
        port.delta = delta_record;
        fota_delta::bytes t = fota_delta::name_table({"apps"});
        port.delta.insert(port.delta.end(), t.begin(), t.end());
        ram.assign(ram_size, 0);
        dd = {};
        dd.mode = 0;
        dd.pRAM = ram.data();
        dd.ui32RamSize = ram_size;
        dd.backup_count = uint32_t(backups.size());
        dd.backup_table = backups.data();
        dd.partition_count = 1;
        dd.partitions = &part;
    }
    uint32_t run(uint32_t mode = 0) {
        dd.mode = mode;
        port.trace.clear();
        return upi_update(&dd);
    }
    bool holds(const fota_delta::bytes &img) const {
        return std::equal(img.begin(), img.end(), port.target.begin());
    }
};
