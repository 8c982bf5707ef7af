/*
 * Exercises reboot and halt requests with host hooks standing in for the real reset and halt. The
 * hooks and the backup callback append their names to one shared list, which lets a test check the
 * order they ran in. A reboot finishes apart from the call that requests it, so tests wait with
 * power_wait_reboot_done before they read the list or the hook counter. Requests and hook calls
 * are counted separately, because a request can be recorded without any hook running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ovra/ovra_power.h"
#include "platform/diag/diag.h"
#include "platform/power/power.h"

namespace {

// Held for each push, since the hooks may run on another thread than the test body.
std::mutex _order_mtx;
std::vector<std::string> _order;
// 1 reports a backup that was done; the failing case below returns 7.
int _backup_result = 1;

void _note(const char *what) {
    std::lock_guard<std::mutex> lock(_order_mtx);
    _order.push_back(what);
}
int _backup() {
    _note("backup");
    return _backup_result;
}
void _reboot_hook() {
    _note("reboot");
}
void _halt_hook() {
    _note("halt");
}

bool _logged(const std::vector<diag_record> &records, const std::string &text) {
    for (auto &r : records)
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

class Power : public ::testing::Test {
   protected:
    void SetUp() override {
        power_reset_for_test();
        power_set_host_hooks(_reboot_hook, _halt_hook);
        _order.clear();
        _backup_result = 1;
    }
    void TearDown() override {
        // Lets a pending reboot finish before the state is reset, so a late hook cannot write into
        // the next test's list.
        power_wait_reboot_done(2000);
        // SetUp does not set or clear this callback, so it is removed here.
        ovra_power_set_pdp_stats_backup(nullptr);
        power_reset_for_test();
    }
};

TEST_F(Power, RebootBacksUpPdpStatsThenResetsOnce) {
    ovra_power_set_pdp_stats_backup(_backup);
    OVRA_POWER_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_power_init(&h, nullptr, nullptr));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, ovra_power_reboot(h));
    EXPECT_EQ(1, power_reboot_requests());
    ASSERT_EQ(1, power_wait_reboot_done(2000));
    EXPECT_EQ((std::vector<std::string>{"backup", "reboot"}), _order);
    EXPECT_EQ(1, power_reboot_hook_calls());
    EXPECT_EQ(1, ovra_power_deinit(h));
}

TEST_F(Power, MissingOrFailingBackupIsLoggedAndTheRebootGoesOn) {
    // Covers no callback at all, then one that returns 7; both log the same message and neither
    // stops the reboot.
    for (bool hook_set : {false, true}) {
        // SetUp runs once per test, not per round, so the second round needs its own reset for the
        // hook count to be 1 again.
        power_reset_for_test();
        power_set_host_hooks(_reboot_hook, nullptr);
        _order.clear();
        _backup_result = 7;
        ovra_power_set_pdp_stats_backup(hook_set ? _backup : nullptr);
        OVRA_POWER_HANDLE h = nullptr;
        ASSERT_EQ(1, ovra_power_init(&h, nullptr, nullptr));
        diag_capture_begin();
        EXPECT_EQ(1, ovra_power_reboot(h));
        EXPECT_TRUE(_logged(diag_capture_end(), "pdp stats backup not performed")) << hook_set;
        ASSERT_EQ(1, power_wait_reboot_done(2000));
        EXPECT_EQ(1, power_reboot_hook_calls());
        EXPECT_EQ(1, ovra_power_deinit(h));
    }
}

TEST_F(Power, UnknownHandlesAreRefused) {
    EXPECT_EQ(0, ovra_power_init(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, ovra_power_reboot(nullptr));
    OVRA_POWER_HANDLE h = nullptr;
    ASSERT_EQ(1, ovra_power_init(&h, nullptr, nullptr));
    EXPECT_EQ(1, ovra_power_deinit(h));
    // The second deinit finds a handle that is no longer live and returns 0, and so does a reboot
    // through it, without recording a request.
    EXPECT_EQ(0, ovra_power_deinit(h));
    EXPECT_EQ(0, ovra_power_reboot(h));
    EXPECT_EQ(0, power_reboot_requests());
}

TEST_F(Power, RebootModuleRequestsOneReset) {
    ovra_reboot_module();
    EXPECT_EQ(1, power_reboot_requests());
    ASSERT_EQ(1, power_wait_reboot_done(2000));
    EXPECT_EQ((std::vector<std::string>{"reboot"}), _order);
}

TEST_F(Power, RequestsWithoutHostHooksAreOnlyRecorded) {
    power_set_host_hooks(nullptr, nullptr);
    ovra_reboot_module();
    ovra_reboot_module();  // folds into the pending one
    ASSERT_EQ(1, power_wait_reboot_done(2000));
    // Both calls count as requests even though they fold into one reboot, and with no hook set the
    // hook count stays 0.
    EXPECT_EQ(2, power_reboot_requests());
    EXPECT_EQ(0, power_reboot_hook_calls());
    power_halt();
    EXPECT_EQ(1, power_halt_requests());
    EXPECT_TRUE(_order.empty());
}

TEST_F(Power, SyshaltRaisesEventZeroOnEveryHandleThenHalts) {
    // Static because the callback is a lambda without captures and can only reach static storage.
    static std::vector<std::pair<uint32_t, void *>> events;
    events.clear();
    auto cb = [](void *, uint32_t event, uint16_t, void *, void *user) { events.emplace_back(event, user); };
    int tag_a = 0, tag_b = 0;
    OVRA_POWER_HANDLE a = nullptr, b = nullptr, silent = nullptr, gone = nullptr;
    ASSERT_EQ(1, ovra_power_init(&a, cb, &tag_a));
    ASSERT_EQ(1, ovra_power_init(&b, cb, &tag_b));
    ASSERT_EQ(1, ovra_power_init(&silent, nullptr, nullptr));
    // Its null user pointer would show up in events if a released handle were still notified.
    ASSERT_EQ(1, ovra_power_init(&gone, cb, nullptr));
    ASSERT_EQ(1, ovra_power_deinit(gone));

    // Refused: nothing raised, nothing halted.
    diag_capture_begin();
    EXPECT_EQ(-1, ovra_start_syshalt(nullptr));
    EXPECT_TRUE(_logged(diag_capture_end(), "Pwr_Err: No Syshalt - NULL handle"));
    EXPECT_EQ(-1, ovra_start_syshalt(gone));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(0, power_halt_requests());

    EXPECT_EQ(0, ovra_start_syshalt(silent));  // any live handle may ask
    // Events arrive in the order the handles were created, told apart by the tag addresses; silent
    // has no callback and adds no entry.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, void *>>{{0u, &tag_a}, {0u, &tag_b}}));
    EXPECT_EQ(1, power_halt_requests());
    EXPECT_EQ(0, power_reboot_requests());
    for (auto h : {a, b, silent}) ovra_power_deinit(h);
}

}  // namespace
