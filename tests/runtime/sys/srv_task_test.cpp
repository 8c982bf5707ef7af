#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sys.h"

namespace {

std::mutex _mtx;
std::vector<uintptr_t> _calls;
std::promise<void> _done;

void _record(void *a, void *b) {
    std::lock_guard<std::mutex> lock(_mtx);
    _calls.push_back(reinterpret_cast<uintptr_t>(a) * 100 + reinterpret_cast<uintptr_t>(b));
}
void _finish(void *, void *) {
    _done.set_value();
}

TEST(ServiceTask, RunsPostedFunctionsInOrder) {
    EXPECT_EQ(0, ovra_srv_task_post(_record, nullptr, nullptr));  // not running yet
    ASSERT_EQ(1, ovra_srv_task_create());
    EXPECT_EQ(1, ovra_srv_task_create());
    EXPECT_EQ(0, ovra_srv_task_post(nullptr, nullptr, nullptr));
    for (uintptr_t i = 1; i <= 20; i++)
        ASSERT_EQ(1,
                  ovra_srv_task_post(_record, reinterpret_cast<void *>(i), reinterpret_cast<void *>(i % 7)));
    ASSERT_EQ(1, ovra_srv_task_post(_finish, nullptr, nullptr));
    ASSERT_EQ(std::future_status::ready, _done.get_future().wait_for(std::chrono::seconds(5)));
    std::vector<uintptr_t> want;
    for (uintptr_t i = 1; i <= 20; i++) want.push_back(i * 100 + i % 7);
    std::lock_guard<std::mutex> lock(_mtx);
    EXPECT_EQ(want, _calls);
}

std::promise<void> _fired;
void _hw_fired(void *arg) {
    // Deferred hardware-timer callbacks run on the service task.
    ovra_os_task self = ovra_os_taskCurrent();
    char name[32] = {};
    if (self != nullptr) ovra_os_taskGetItem(self, 2, name, sizeof(name));
    *static_cast<std::string *>(arg) = name;
    _fired.set_value();
}

TEST(ServiceTask, CarriesDeferredHardwareTimerCallbacks) {
    ASSERT_EQ(1, ovra_srv_task_create());
    std::string ran_on;
    ovra_os_attr a = nullptr;
    ovra_hwTmr t = nullptr;
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_hwTmr_setAttrItem(&a, 5, 0, 4, 5, 8, 12, OVRA_V(0), OVRA_V(_hw_fired),
                                                      OVRA_V(&ran_on), OVRA_V(1000), OVRA_V(1)));
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_hwTmr_init(&t, &a));
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_hwTmr_start(t));
    ASSERT_EQ(std::future_status::ready, _fired.get_future().wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("TaskSrvc", ran_on);
    ovra_hwTmr_deinit(t);
}

}  // namespace
