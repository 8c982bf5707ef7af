// The secure store: 256-byte record writes and reads (open, write or read,
// close; encrypted and signed on the trusted side), against plain writes and
// reads of 256-byte files through the same file layer in the same run; and
// the store's start-up with 1000 records (target: under 1 s).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/store_bench_root.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_secure_ms.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "security/crypto/crypto_service.h"
#include "security/secure_store/secure_ms.h"

namespace {

using clk = std::chrono::steady_clock;

double _seconds(clk::time_point t0) {
    return std::chrono::duration<double>(clk::now() - t0).count();
}

bool _store_write(int8_t folder, uint16_t number, const uint8_t *data) {
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, folder, number, OVRA_SECURE_MS_O_CREATE, 0) != 1) return false;
    bool ok = ovra_secure_ms_write(h, data, 256) == 1;
    return ovra_secure_ms_close(h) == 1 && ok;
}

bool _store_read(int8_t folder, uint16_t number, uint8_t *out) {
    OVRA_SECURE_MS_HANDLE h = nullptr;
    if (ovra_secure_ms_open(&h, folder, number, 0, 0) != 1) return false;
    uint32_t n = 0;
    bool ok = ovra_secure_ms_read(h, 256, out, &n) == 1 && n == 256;
    return ovra_secure_ms_close(h) == 1 && ok;
}

bool _plain_write(uint16_t number, const uint8_t *data) {
    std::string p = "plain/" + std::to_string(number);
    int fd = ovra_fs_open(p.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ovra_fs_write(fd, data, 256) == 256;
    return ovra_fs_close(fd) == 0 && ok;
}

bool _plain_read(uint16_t number, uint8_t *out) {
    std::string p = "plain/" + std::to_string(number);
    int fd = ovra_fs_open(p.c_str(), OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = ovra_fs_read(fd, out, 256) == 256;
    return ovra_fs_close(fd) == 0 && ok;
}

void BM_Store256AgainstPlainFiles(benchmark::State &state) {
    StoreBenchRoot root("store-bench");
    if (ovra_secure_ms_module_init() != 1) return state.SkipWithError("store did not start");
    ovra_fs_mkdir("plain", 0700);
    constexpr int n = 500;
    std::vector<uint8_t> data(256, 0x5a), out(256);
    double sw = 0, sr = 0, pw = 0, pr = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        for (int i = 0; i < n; i++)
            if (!_plain_write(uint16_t(3 + i), data.data())) return state.SkipWithError("plain write");
        pw = _seconds(t0);
        t0 = clk::now();
        for (int i = 0; i < n; i++)
            if (!_plain_read(uint16_t(3 + i), out.data())) return state.SkipWithError("plain read");
        pr = _seconds(t0);
        t0 = clk::now();
        for (int i = 0; i < n; i++)
            if (!_store_write(1, uint16_t(3 + i), data.data())) return state.SkipWithError("store write");
        sw = _seconds(t0);
        t0 = clk::now();
        for (int i = 0; i < n; i++)
            if (!_store_read(1, uint16_t(3 + i), out.data())) return state.SkipWithError("store read");
        sr = _seconds(t0);
    }
    state.counters["write_per_s"] = n / sw;
    state.counters["read_per_s"] = n / sr;
    printf(
        "secure store 256-byte records: write %.0f/s (plain files %.0f/s, ratio %.3f), read %.0f/s "
        "(plain files %.0f/s, ratio %.3f)\n",
        n / sw, n / pw, pw / sw, n / sr, n / pr, pr / sr);
}
BENCHMARK(BM_Store256AgainstPlainFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartUpWith1000Records(benchmark::State &state) {
    StoreBenchRoot root("store-bench");
    if (ovra_secure_ms_module_init() != 1) return state.SkipWithError("store did not start");
    std::vector<uint8_t> data(32, 0x11);
    for (int i = 0; i < 1000; i++) {
        OVRA_SECURE_MS_HANDLE h = nullptr;
        if (ovra_secure_ms_open(&h, int8_t(1 + i % 11), uint16_t(3 + i), OVRA_SECURE_MS_O_CREATE, 0) != 1 ||
            ovra_secure_ms_write(h, data.data(), 32) != 1 || ovra_secure_ms_close(h) != 1)
            return state.SkipWithError("record not written");
    }
    // Baseline: reading the same files plainly.
    auto t0 = clk::now();
    size_t bytes = 0;
    for (int f = 1; f <= 11; f++) {
        std::string dir = root.dir + "/efs/SDA/USD" + std::to_string(f);
        for (auto &e : std::filesystem::directory_iterator(dir)) {
            std::string p = "SDA/USD" + std::to_string(f) + "/" + e.path().filename().string();
            uint8_t buf[128];
            int fd = ovra_fs_open(p.c_str(), OVRA_FS_O_RDONLY, 0);
            if (fd >= 0) bytes += size_t(ovra_fs_read(fd, buf, sizeof buf)), ovra_fs_close(fd);
        }
    }
    double plain = _seconds(t0);
    double start = 0;
    for (auto _ : state) {
        secure_ms_reset_for_restart();
        crypto_service_reset();
        tz_app_reset();
        t0 = clk::now();
        int ok = ovra_secure_ms_module_init();
        start = _seconds(t0);
        if (ok != 1) return state.SkipWithError("start-up reported failures");
    }
    state.counters["startup_s"] = start;
    printf(
        "secure store start-up with 1000 records: %.3f s (target < 1 s; plain read of the files %.3f s, "
        "ratio %.1f; %zu bytes)\n",
        start, plain, plain > 0 ? start / plain : 0, bytes);
}
BENCHMARK(BM_StartUpWith1000Records)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
