#pragma once
// The real program's lives around a boot-time install: writing and starting a
// package over AT, the lives that follow until the update is done, a life cut
// by FW_FLASH_CUT, and the partition files and state record of the root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace fota_e2e {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 128 * 1024;
// The fixed waits of the finishing states (6 s, 25 s, 3 s before each
// reboot) run this many times faster.
inline const std::string kScale = "50";

struct Root {
    std::string dir, path;
    Root() {
        char d[] = "/tmp/fotainst-XXXXXX";
        if (!mkdtemp(d)) abort();
        dir = d;
        path = dir + "/root";
    }
    ~Root() { std::filesystem::remove_all(dir); }
};

inline Bytes pattern(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto &v : b) v = uint8_t(g());
    return b;
}

// Compressible, as firmware images are.
inline Bytes text_image(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t("update image line "[i % 18] + (i / 4096) % 7);
    return b;
}

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The first n bytes of a partition file (past its end the flash reads erased).
inline Bytes partition(const std::string &root, const std::string &name, size_t n) {
    const std::string f = FirmwareProcess::read_file(root + "/partitions/" + name + ".bin");
    Bytes b(f.begin(), f.begin() + long(std::min(n, f.size())));
    b.resize(n, 0xFF);
    return b;
}

inline uint16_t state(const std::string &root) {
    const Bytes r = partition(root, "t_fota_stat", 4);
    return uint16_t(r[0] | r[1] << 8);
}

// A configuration-items image with valid record headers and empty slots.
inline void seed_items(const std::string &root) {
    std::filesystem::create_directories(root + "/partitions");
    Bytes ico = fota_pkg_tool::items_image();
    std::ofstream(root + "/partitions/ico.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(ico.data()), long(ico.size()));
}

// One life on UART1 over TCP: the package written with AT#OTAUPW and started
// with AT#OTAUP=0,1, which ends the life for its reboot.
inline void write_and_start(const std::string &root, const std::vector<uint8_t> &pkg) {
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", root, "--uart1", "tcp:127.0.0.1:" + std::to_string(port), "--time-scale",
                        kScale, "--no-restart"});
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 30s)) << fw.err();
    ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
    ASSERT_NE(host.ask("AT#OTAUPW=" + std::to_string(pkg.size()), ">>>", 30s).find(">>>"), std::string::npos);
    host.type(std::string(pkg.begin(), pkg.end()));
    ASSERT_NE(host.ask("", "\r\nOK\r\n", 60s).find("OK"), std::string::npos) << fw.log();
    ASSERT_NE(host.ask("AT#OTAUP=0,1", "\r\nOK\r\n", 120s).find("\r\nOK\r\n"), std::string::npos) << fw.log();
    ASSERT_EQ(fw.wait_exit(60s), 3) << fw.log() << fw.err();
    ASSERT_EQ(state(root), 0);
}

// Lives on UART1 = stdio until the update is done: "FOTA_SUCCESS" exists and
// the record is idle. The number of lives, -1 when a life halted, ended
// otherwise or the lives ran out; *out collects their output and logs. With
// `wait_out`, the last life also waits (a while) for that text on its output:
// the AT parser writes a queued URC after the record is cleared.
inline int walk(const std::string &root, std::string *out, const std::string &wait_out = "",
                int max_lives = 12) {
    for (int life = 1; life <= max_lives; life++) {
        FirmwareProcess fw({"--root", root, "--uart1", "stdio", "--time-scale", kScale, "--no-restart"});
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        int rc = -1;
        bool done = false;
        while (std::chrono::steady_clock::now() < deadline) {
            rc = fw.wait_exit(20ms);
            if (fw.exited()) break;
            if (std::filesystem::exists(root + "/efs/FOTA_SUCCESS") && state(root) == 0xFFFF) {
                for (auto until = std::chrono::steady_clock::now() + 30s;
                     !wait_out.empty() && fw.out().find(wait_out) == std::string::npos &&
                     std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(20ms);
                done = true;
                break;
            }
        }
        *out += fw.out();
        if (done) {
            *out += fw.log();
            return life;
        }
        if (!fw.exited() || rc != 3) {
            *out += "life " + std::to_string(life) + " ended with " + std::to_string(rc) + "\n" + fw.log();
            return -1;
        }
    }
    return -1;
}

// One life that FW_FLASH_CUT ends at its k-th flash write or erase: -1 when
// it was cut, else its exit status.
inline int cut_life(const std::string &root, int k, std::string *out) {
    setenv("FW_FLASH_CUT", std::to_string(k).c_str(), 1);
    FirmwareProcess fw({"--root", root, "--uart1", "none", "--time-scale", kScale, "--no-restart"});
    unsetenv("FW_FLASH_CUT");
    const int rc = fw.wait_exit(90s);
    *out += fw.log();
    return rc;
}

}  // namespace fota_e2e
