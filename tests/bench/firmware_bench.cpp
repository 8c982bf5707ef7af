/*
 * Runs the firmware inside the test process on a temporary root directory and lets a test watch it
 * through files, the diagnostic log and two counters. The constructor makes the root and fills the
 * configuration, boot starts the firmware with hooks that only count, and the destructor undoes
 * both. The hooks are plain functions without an object, so their counters are shared by the
 * process, which is why only one bench may exist at a time.
 */
#include "bench/firmware_bench.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/boot.h"
#include "platform/efs/efs.h"
#include "runtime/startup/m2m_app.h"

namespace {

std::atomic<bool> _in_use{false};
std::atomic<int> _reboots{0};
std::atomic<int> _halts{0};

void _bench_reboot(void) {
    _reboots++;
}
void _bench_halt(void) {
    _halts++;
}

std::string _make_root() {
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp then replaces the X's inside this
    // string, so afterwards it holds the real path.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fwbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("FirmwareBench: mkdtemp");
        abort();
    }
    return pattern;
}

}  // namespace

FirmwareBench::FirmwareBench() : FirmwareBench(Options{}) {}

FirmwareBench::FirmwareBench(Options options) {
    // exchange tests and sets the flag in one step, so of two benches built at once exactly one
    // gets through.
    if (_in_use.exchange(true)) {
        fprintf(stderr, "FirmwareBench: one bench per process\n");
        abort();
    }
    root_ = _make_root();
    config_.root = root_;
    config_.time_scale = options.time_scale;
    config_.mem_ports = true;
    // The counters outlive a bench, so a later one in the same process has to start them from
    // zero.
    _reboots = 0;
    _halts = 0;
}

FirmwareBench::~FirmwareBench() {
    // The order matters: the firmware stops before its root is deleted, and the flag is released
    // last, so that no new bench can start during the teardown.
    if (booted_) firmware_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    _in_use = false;
}

bool FirmwareBench::boot() {
    if (booted_) return false;
    // A throw-away root needs no flush to disk: under the whole suite's load
    // hundreds of parallel flushes made boots take seconds.
    efs_set_durable(0);
    // After a failed boot booted_ stays false, so the destructor skips firmware_shutdown and
    // wait_for_main_loop returns false at once.
    booted_ = firmware_boot(config_, BootHooks{_bench_reboot, _bench_halt}) == 0;
    return booted_;
}

bool FirmwareBench::wait_for_main_loop(std::chrono::milliseconds timeout) {
    return booted_ && m2m_app_wait_main_loop(static_cast<uint32_t>(timeout.count())) == 1;
}

std::string FirmwareBench::host_path(std::string_view fs_path) const {
    while (fs_path.starts_with("/")) fs_path.remove_prefix(1);
    // Both "nv/x" and "/nv/x" become "<root>/efs/nv/x", because leading slashes are gone by now.
    return efs_path() + "/" + std::string(fs_path);
}

void FirmwareBench::put_file(std::string_view fs_path, std::string_view content) const {
    std::filesystem::path p = host_path(fs_path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool FirmwareBench::file_exists(std::string_view fs_path) const {
    // With an error code, exists reports a failed lookup as false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(host_path(fs_path), ec);
}

std::string FirmwareBench::diag_log() const {
    std::ifstream in(config_.log_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FirmwareBench::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The whole log is read again on every pass, so text written before the call counts as
        // well. Searching before checking the clock gives even a zero timeout one look.
        if (diag_log().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int FirmwareBench::log_count(std::string_view text) const {
    std::string log = diag_log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) n++;
    return n;
}

int FirmwareBench::reboot_requests() const {
    return _reboots.load();
}
int FirmwareBench::halt_requests() const {
    return _halts.load();
}
