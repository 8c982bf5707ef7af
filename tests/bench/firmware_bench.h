#pragma once

// Test bench: boots the whole firmware inside the test process on a fresh
// temporary --root and tears it down again. One bench at a time per process
// (the firmware is one module); gtest runs every test in its own process.
//
//     FirmwareBench fw;
//     fw.put_file("apps_nvfiles_reset", "");
//     ASSERT_TRUE(fw.boot());
//     EXPECT_TRUE(fw.wait_for_log("Cnt M2M main", 5s));
//
// Extension points: the terminals of the AT ports (send/expect on in-memory
// endpoints) and the simulated modem's control join this class when the
// serial and modem layers exist.

#include <chrono>
#include <string>
#include <string_view>

#include "host/host_config.h"

class FirmwareBench {
   public:
    struct Options {
        double time_scale = 1.0;  // --time-scale
    };

    FirmwareBench();
    explicit FirmwareBench(Options options);
    ~FirmwareBench();
    FirmwareBench(const FirmwareBench &) = delete;
    FirmwareBench &operator=(const FirmwareBench &) = delete;

    // The simulated modem's scenario file (--modem), before boot; empty: the built-in one.
    void set_modem_file(std::string path) { config_.modem_file = std::move(path); }
    // Brings the platform up and starts "m2m_app"; false when the boot failed.
    bool boot();
    bool booted() const { return booted_; }
    // Waits until the start-up task has entered its main loop.
    bool wait_for_main_loop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --root of this module, its flash file system, and the host path of a
    // file system path ("nv/x" and "/nv/x" are the same file).
    const std::string &root() const { return root_; }
    std::string efs_path() const { return root_ + "/efs"; }
    std::string host_path(std::string_view fs_path) const;
    // Files of the flash file system, seen from the host side (directories
    // are created as needed).
    void put_file(std::string_view fs_path, std::string_view content) const;
    bool file_exists(std::string_view fs_path) const;

    // The diagnostic log so far, and a wait for a line holding `text`.
    std::string diag_log() const;
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const;
    // Count of log lines holding `text`.
    int log_count(std::string_view text) const;

    // Reboot and halt requests of the firmware (the bench does not restart).
    int reboot_requests() const;
    int halt_requests() const;

    const HostConfig &config() const { return config_; }

   private:
    HostConfig config_;
    std::string root_;
    bool booted_ = false;
};
