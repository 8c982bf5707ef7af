// A fresh file system root per test, and small helpers over the file API.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ovra/ovra_fs.h"
#include "platform/efs/efs.h"

class FsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovra_fs_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        root_ = outer_ / "efs";
        ASSERT_EQ(efs_set_root(root_.c_str()), 0);
    }
    void TearDown() override { std::filesystem::remove_all(outer_); }

    static bool Put(const char *path, const std::string &data) {
        int fd = ovra_fs_open(path, OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
        if (fd < 0) return false;
        bool ok = ovra_fs_write(fd, data.data(), data.size()) == (int)data.size();
        return ovra_fs_close(fd) == 0 && ok;
    }
    static std::string Get(const char *path) {
        int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
        if (fd < 0) return "<open failed>";
        std::string out;
        char buf[4096];
        int n;
        while ((n = ovra_fs_read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        ovra_fs_close(fd);
        return n < 0 ? "<read failed>" : out;
    }

    std::filesystem::path outer_, root_;
};
