// The per-task context table on the booted firmware: ten slots for real OS
// tasks, a slot given back when its task ends, working directories, retry
// delays, and the shared details' limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_test_util.h"

using namespace std::chrono_literals;

namespace {

// Checks the table that gives a real OS task its own agent id, cid, details and working directory,
// and the limits of the values shared between tasks. HeldTask parks a task on a semaphore between
// two callbacks, so a test can look at the table while the task still owns its slot and again
// after it has ended. Calls with a null task act on the task that makes them, which is why many of
// them run inside those callbacks. Getters by agent id search for a matching context instead.
class TaskContexts : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    }
    FirmwareBench fw;
};

// A task that runs `first`, waits for `release`, then runs `last` and ends.
struct HeldTask {
    TaskRun run;
    ovra_os_sem release = MakeSem(0, 0, 0);
    std::function<void()> first, last;
    // Set by the task and polled by the test, hence atomic. It goes up after `first`, so whatever
    // `first` wrote can be read once start() returns.
    std::atomic<bool> ready{false};
    void start() {
        // The body keeps `this`, so a HeldTask must stay at its address until its task has ended.
        run.body = [this] {
            if (first) first();
            ready = true;
            ovra_os_sem_get(release, OVRA_OS_WAIT_FOREVER);
            if (last) last();
        };
        ASSERT_EQ(0u, run.Start());
        for (int i = 0; i < 20000 && !ready; i++) ovra_os_taskSleep(1);
        ASSERT_TRUE(ready);
    }
    // The semaphore goes last because the task waits on it until released. Deleting needs a task
    // that has ended, so WaitState comes before it.
    void finish() {
        ovra_os_sem_put(release);
        ASSERT_TRUE(run.WaitState(1));
        EXPECT_EQ(0u, ovra_os_taskDelete(run.task));
        ovra_os_sem_deinit(release);
    }
};

TEST_F(TaskContexts, TenTasksGetSlotsTheEleventhGetsDefaults) {
    std::vector<std::unique_ptr<HeldTask>> tasks;
    std::vector<uint32_t> slots(11, 99), again(11, 99);
    for (int i = 0; i < 11; i++) {
        auto t = std::make_unique<HeldTask>();
        t->first = [&slots, &again, i] {
            slots[i] = zavel_lwm2m_init_get_task_slot(nullptr);
            // Ids 0 to 4, so tasks share agents: tasks 2 and 7 both get 2. The eleventh asks for
            // 10 % 5 = 0, which is not kept: it still reads 6 below.
            zavel_lwm2m_init_set_task_agent_id(nullptr, i % 5);
            again[i] = zavel_lwm2m_init_get_task_slot(nullptr);
        };
        t->start();
        tasks.push_back(std::move(t));
    }
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(slots[i], uint32_t(i));
        EXPECT_EQ(again[i], uint32_t(i));
        EXPECT_EQ(zavel_lwm2m_init_get_task_agent_id(tasks[i]->run.task), i % 5);
    }
    ovra_os_task eleventh = tasks[10]->run.task;
    // One past the last slot is the answer for a task without one. Its getters then give start
    // values while its setter fails, so a value read back is no proof that the task has a context.
    EXPECT_EQ(slots[10], uint32_t(LWM2M_TASK_SLOTS));
    EXPECT_EQ(zavel_lwm2m_init_get_task_agent_id(eleventh), 6);
    EXPECT_EQ(zavel_lwm2m_init_get_task_carrier(eleventh), 6);
    EXPECT_EQ(zavel_lwm2m_init_get_task_apn_cid(eleventh), 0xFF);
    EXPECT_EQ(zavel_lwm2m_init_get_task_handle(eleventh, LWM2M_HANDLE_PDP), 0u);
    EXPECT_EQ(zavel_lwm2m_init_get_task_state(eleventh), 2);
    EXPECT_EQ(zavel_lwm2m_init_set_task_apn_cid(eleventh, 3), -1);
    EXPECT_EQ(zavel_lwm2m_init_get_task_context(eleventh), nullptr);
    // The tasks end only now: one that ended sooner would free its slot for the eleventh.
    for (auto &t : tasks) t->finish();
}

TEST_F(TaskContexts, EndedTaskGivesItsSlotBackAndLeavesNothingBehind) {
    HeldTask a, b;
    // The agent id, cid, NV data and item set here are what c, later in the same slot, must not
    // find.
    a.first = [] {
        zavel_lwm2m_init_set_task_agent_id(nullptr, 1);
        zavel_lwm2m_init_set_task_apn_cid(nullptr, 3);
        zavel_lwm2m_init_set_nv_data(nullptr, "item", 4);
        zavel_lwm2m_init_add_task_item(nullptr, 0x1234, 3);
    };
    b.first = [] { zavel_lwm2m_init_set_task_agent_id(nullptr, 2); };
    a.start();
    b.start();
    uint32_t slot_a = zavel_lwm2m_init_get_task_slot(a.run.task);
    uint32_t slot_b = zavel_lwm2m_init_get_task_slot(b.run.task);
    ASSERT_EQ(slot_a, 0u);
    ASSERT_EQ(slot_b, 1u);
    EXPECT_EQ(zavel_lwm2m_init_get_agent_apn_cid(1), 3);
    a.finish();  // the hook of the OS wrappers frees slot 0

    EXPECT_EQ(zavel_lwm2m_init_get_agent_task(1), 0u);
    EXPECT_EQ(zavel_lwm2m_init_get_agent_apn_cid(1), 0xFF);
    EXPECT_EQ(zavel_lwm2m_init_get_task_slot(b.run.task), slot_b) << "a claimed slot keeps its place";
    // The next task starts from the start values in the freed slot.
    HeldTask c;
    // Each initial value differs from the expected result, so a getter that did not run would
    // show.
    uint32_t slot_c = 99;
    int32_t agent_c = 0;
    uint8_t cid_c = 0;
    uintptr_t item_c = 1;
    char nv[8] = "x";
    int nv_rc = 0;
    c.first = [&] {
        slot_c = zavel_lwm2m_init_get_task_slot(nullptr);
        agent_c = zavel_lwm2m_init_get_task_agent_id(nullptr);
        cid_c = zavel_lwm2m_init_get_task_apn_cid(nullptr);
        item_c = zavel_lwm2m_init_get_task_item(nullptr, 3);
        nv_rc = zavel_lwm2m_init_get_nv_data(nullptr, nv);
    };
    c.start();
    EXPECT_EQ(slot_c, slot_a);
    EXPECT_EQ(agent_c, 6);
    EXPECT_EQ(cid_c, 0xFF);
    EXPECT_EQ(item_c, 0u);
    EXPECT_EQ(nv_rc, -1);
    // A terminated task ends too.
    ASSERT_EQ(0u, ovra_os_taskTerminate(c.run.task));
    EXPECT_EQ(zavel_lwm2m_init_get_agent_task(6), 0u);
    HeldTask d;
    uint32_t slot_d = 99;
    d.first = [&] { slot_d = zavel_lwm2m_init_get_task_slot(nullptr); };
    d.start();
    // c is terminated but not yet deleted, so the slot comes free with the end of the task, not
    // with its deletion.
    EXPECT_EQ(slot_d, slot_a);
    EXPECT_EQ(0u, ovra_os_taskDelete(c.run.task));
    ovra_os_sem_deinit(c.release);
    b.finish();
    d.finish();
}

// A second task of a running agent (its state still 0) that ends takes only
// its own details: the look-up hands it the running task's, which stay.
TEST_F(TaskContexts, EndingTaskTakesOnlyItsOwnDetails) {
    zavel_lwm2m_task_details running{}, starting{};
    zavel_lwm2m_task_details *looked_up = nullptr, *taken = nullptr;
    HeldTask a, b;
    a.first = [&] {
        zavel_lwm2m_init_set_task_agent_id(nullptr, 2);
        zavel_lwm2m_init_set_task_details(nullptr, &running);
        zavel_lwm2m_init_set_task_state(nullptr, 1);
    };
    b.first = [&] {
        zavel_lwm2m_init_set_task_agent_id(nullptr, 2);
        zavel_lwm2m_init_set_task_details(nullptr, &starting);
        zavel_lwm2m_init_set_task_state(nullptr, 0);
    };
    b.last = [&] {
        // Runs in b just before it ends. The lookup prefers the context of agent 2 in state 1,
        // which is a's; an ending task that released what this returns would pull the details from
        // under the running agent.
        looked_up = zavel_lwm2m_init_get_task_details_ref(nullptr, nullptr);
        taken = zavel_lwm2m_init_take_own_task_details();
    };
    a.start();
    b.start();
    b.finish();
    EXPECT_EQ(looked_up, &running);
    EXPECT_EQ(taken, &starting);
    EXPECT_EQ(zavel_lwm2m_init_get_agent_details(2), &running);
    // a is still waiting, so `last` can be set now. It clears the pointer to the local `running`
    // before the task ends.
    a.last = [] { zavel_lwm2m_init_set_task_details(nullptr, nullptr); };
    a.finish();
}

TEST_F(TaskContexts, WorkingDirectoryFromTheCarrier) {
    struct Case {
        const char *carrier;
        int prefix;
        int rc;
        const char *dir;
    };
    // A prefix of 1 puts "lwm2m/" before the carrier's name. An unknown name fails and leaves the
    // directory empty; "VZWX" shows that the whole name must match, not just its start.
    const Case cases[] = {
        {"ATT", 1, 0, "lwm2m/ATT/"},
        {"TMO", 0, 0, "TMO/"},
        {"vzw", 1, -1, ""},  // names are case-sensitive
        {"VZWX", 1, -1, ""},
    };
    for (const Case &c : cases) {
        HeldTask t;
        int rc = 99;
        std::string dir = "?";
        t.first = [&] {
            // The path is built from the carrier name, so the name has to be set first.
            setTaskCustomizationIDForTask(nullptr, c.carrier);
            rc = setTaskDirPath(nullptr, c.prefix);
            dir = zavel_lwm2m_init_get_task_working_dir(nullptr);
        };
        t.start();
        EXPECT_EQ(rc, c.rc) << c.carrier;
        EXPECT_EQ(dir, c.dir) << c.carrier;
        if (c.rc == 0) EXPECT_TRUE(fw.file_exists(c.dir)) << c.dir;
        t.finish();
    }
    EXPECT_TRUE(fw.wait_for_log("Error. Not able to get task dir info. ", 2s));

    // A task that acts for an agent sees the running agent task's directory.
    HeldTask agent, helper;
    agent.first = [] {
        zavel_lwm2m_init_set_task_agent_id(nullptr, 2);
        setTaskCustomizationIDForTask(nullptr, "ATT");
        setTaskDirPath(nullptr, 1);
        zavel_lwm2m_init_set_task_state(nullptr, 1);
    };
    std::string helper_dir;
    helper.first = [&] {
        // The helper sets only the agent id. Its directory comes from the context of agent 2 in
        // state 1, so `agent` has to be started first.
        zavel_lwm2m_init_set_task_agent_id(nullptr, 2);
        helper_dir = zavel_lwm2m_init_get_task_working_dir(nullptr);
    };
    agent.start();
    helper.start();
    EXPECT_EQ(helper_dir, "lwm2m/ATT/");
    // 0 means running and -1 not running, so the result is no truth value.
    EXPECT_EQ(zavel_lwm2m_init_is_agent_running(2), 0);
    EXPECT_EQ(zavel_lwm2m_init_is_agent_running(1), -1);
    helper.finish();
    agent.finish();
}

TEST_F(TaskContexts, RegistrationRetryDelays) {
    struct Case {
        int attempt;
        uint64_t minutes;
    };
    // From attempt 1 on the delays repeat every five: 2, 4, 6 and 8 minutes, then a day of 1440.
    // Attempt 6 is again 2 minutes and attempt 10 a day; attempts 0 and -1 give 1 minute.
    const Case cases[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 1440}, {6, 2}, {10, 1440}};
    for (const Case &c : cases)
        EXPECT_EQ(zavel_lwm2m_init_get_reg_retry_delay(60000, c.attempt), c.minutes * 60000) << c.attempt;
    // Never shorter than the registration's transaction time-out.
    EXPECT_EQ(zavel_lwm2m_init_get_reg_retry_delay(300000, 1), 300000u);
}

TEST_F(TaskContexts, ArgumentLimitsOfTableAndSharedDetails) {
    uint8_t flag = 0;
    EXPECT_EQ(zavel_lwm2m_init_get_pdp_activation(nullptr, 0, &flag, nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_init_get_pdp_activation(nullptr, 7, &flag, nullptr), -2);
    EXPECT_EQ(zavel_lwm2m_init_set_pdp_activation(nullptr, 7, 1, 5), -1);
    ASSERT_EQ(zavel_lwm2m_init_set_pdp_activation(nullptr, 6, 1, 55), 0);
    uint64_t value = 0;
    ASSERT_EQ(zavel_lwm2m_init_get_pdp_activation(nullptr, 6, &flag, &value), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(value, 55u);
    EXPECT_EQ(zavel_lwm2m_init_set_task_state(nullptr, 5), -1);
    EXPECT_EQ(zavel_lwm2m_init_set_agent_dtls_timeout(5, 10), -2);

    EXPECT_EQ(setTaskLwm2mSMSHandleSCA(nullptr, "+12345678901234567890"), 0);  // 21
    // 22 characters are refused as a whole; the address of 21 stored before remains, and with its
    // end mark it fits the buffer of 24.
    EXPECT_EQ(setTaskLwm2mSMSHandleSCA(nullptr, "+123456789012345678901"), -1);
    char sca[24];
    ASSERT_EQ(zavel_lwm2m_init_get_sms_sca(nullptr, sca), 0);
    EXPECT_STREQ(sca, "+12345678901234567890");
    EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 0, 2), -2);
    EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 3, 1), -1);
    EXPECT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, -1, 1), -2);
    ASSERT_EQ(setTaskLwm2mPSMHandleConfParam(nullptr, 1, 300), 0);
    uint32_t param = 0;
    ASSERT_EQ(getTaskLwm2mPSMHandleConfParam(nullptr, 1, &param), 0);
    EXPECT_EQ(param, 300u);
    EXPECT_EQ(setTaskLwm2mSYSHandleOperatingMode(nullptr, 0x0105), -1);

    // A change of the registration is logged once.
    EXPECT_EQ(zavel_lwm2m_init_set_net_reg_status(1), 0);  // 1 after start: no change
    // Going to 0 and back gives one NOK and one OK line. The calls before and after repeat the
    // current value and log nothing, which makes both counts exactly 1.
    EXPECT_EQ(zavel_lwm2m_init_set_net_reg_status(0), 0);
    EXPECT_EQ(zavel_lwm2m_init_set_net_reg_status(1), 0);
    EXPECT_EQ(zavel_lwm2m_init_set_net_reg_status(1), 0);
    EXPECT_TRUE(fw.wait_for_log("NET REG STATUS CHANGES TO OK", 2s));
    EXPECT_EQ(fw.log_count("NET REG STATUS CHANGES TO OK"), 1);
    EXPECT_EQ(fw.log_count("NET REG STATUS CHANGES TO NOK"), 1);
    EXPECT_NE(zavel_lwm2m_init_get_attach_time(), 0u);
}

TEST_F(TaskContexts, CarrierSettingsKeepTheirCopiesInTheAgentsContext) {
    // The agent task: a running context of agent 1 with its customization.
    zavel_lwm2m_customization custom{};
    zavel_lwm2m_task_details details{};
    // The polling time is kept in the customization reached through these details, so both must be
    // linked to the context before the store.
    details.customization = &custom;
    ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, 1), 0);
    ASSERT_EQ(zavel_lwm2m_init_set_task_details(nullptr, &details), 0);
    ASSERT_EQ(zavel_lwm2m_init_set_task_state(nullptr, 2), 0);

    ASSERT_EQ(zavel_lwm2m_carrier_config_store_dtls_timeout(1, 30), 0);
    EXPECT_EQ(zavel_lwm2m_init_get_agent_dtls_timeout(1), 30);
    ASSERT_EQ(zavel_lwm2m_carrier_config_store_polling_time(1, 120), 0);
    EXPECT_EQ(custom.external_polling_period, 120u);
    // Later reads take the copies, not the files.
    std::remove(fw.host_path("lwm2m/VZW/config/dtls_timeout").c_str());
    int32_t dtls = 0;
    ASSERT_EQ(zavel_lwm2m_carrier_config_get_dtls_timeout(1, &dtls), 0);
    EXPECT_EQ(dtls, 30);
    EXPECT_TRUE(fw.wait_for_log("NEW POLLING TIME 120", 2s));
    // No running context of agent 2: the setter says so.
    EXPECT_EQ(zavel_lwm2m_init_set_agent_polling_time(2, 60), -2);
}

}  // namespace
