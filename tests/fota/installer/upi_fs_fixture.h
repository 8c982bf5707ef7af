#pragma once
// Set-up of the file-system delta tests: trees written into the test port's
// folder, a delta from the generator that turns one into the other, device
// data with one file-system partition, and the run through the engine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fota/installer/upi_fs.h"
#include "tools/fota_delta/fota_fs.h"
#include "upi_test_port.h"

namespace fdl = fota_delta;

// Entries of a tree: "name" -> bytes; a name ending in '/' is a folder, a
// value starting with "->" makes a link.
using fs_tree = std::map<std::string, std::string>;

inline std::string fs_noise(size_t n, uint32_t seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

inline const upi_appliers g_fs_appliers = {nullptr, upi_fs_apply};

class FsDeltaTest : public ::testing::Test {
   public:
    upi_test_port port;
    std::vector<uint8_t> ram;
    upi_partition_entry part = {"fs", 0, nullptr, nullptr, nullptr, 1};
    upi_device_data dd = {};
    std::string root, temp, ref;
    fdl::fs_delta delta;

    void SetUp() override {
        port.make_folder();
        ASSERT_FALSE(port.folder.empty());
        port.install();
        upi_set_appliers(&g_fs_appliers);
        root = port.folder + "/root";
        temp = port.folder + "/tmp";
        ref = port.folder + "/ref";
        dd.partition_count = 1;
        dd.partitions = &part;
        dd.temp_path = temp.c_str();
        part.path = root.c_str();
    }
    void TearDown() override { upi_set_appliers(nullptr); }
    // A fresh folder and port for the next case of a table.
    void reset() {
        TearDown();
        port.~upi_test_port();
        new (&port) upi_test_port();
        part.target_path = nullptr;
        dd = {};
        SetUp();
    }

    void write_tree(const std::string &top, const fs_tree &t) const {
        ::mkdir(top.c_str(), 0755);
        for (const auto &[name, value] : t) {
            std::string path = top + "/" + name;
            if (name.back() == '/') {
                ::mkdir(path.c_str(), 0755);
            } else if (value.rfind("->", 0) == 0) {
                ASSERT_EQ(::symlink(value.c_str() + 2, path.c_str()), 0) << path;
            } else {
                FILE *f = std::fopen(path.c_str(), "wb");
                ASSERT_TRUE(f) << path;
                std::fwrite(value.data(), 1, value.size(), f);
                std::fclose(f);
            }
        }
    }
    // Old tree in root, new tree in ref, and the delta between them.
    void make(const fs_tree &old_tree, const fs_tree &new_tree, const fdl::fs_options &opt = {}) {
        write_tree(root, old_tree);
        write_tree(ref, new_tree);
        delta = fdl::make_fs_delta(root, ref, opt);
        port.delta = delta.chain;
        ram.assign(delta.ram + 0x10000, 0);
        dd.pRAM = ram.data();
        dd.ui32RamSize = uint32_t(ram.size());
    }
    uint32_t run(uint32_t mode = 0) {
        dd.mode = mode;
        return upi_update(&dd);
    }
    std::string target_tree() const {
        return port.tree(part.target_path ? "root/" + std::string(part.target_path) : "root");
    }
    std::string want_tree() const { return port.tree("ref"); }
};
