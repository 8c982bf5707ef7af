// The agent task's loop: three primitives per tick, the maker's agent that
// sleeps until a request and enables itself from its marker file, a second
// task for a running agent, and the forced exit.
#include "tests/lwm2m/agent/spine/spine_fixture.h"

#include <fstream>

#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "platform/kernel/kernel.h"

namespace {

void *const kHandle = reinterpret_cast<void *>(0x77);

using AgentLoop = SpineTest;

void *get_stat() {
    zavel_lwm2m_get_stat_req r{kHandle, 0};
    return heap_copy(r);
}

TEST_F(AgentLoop, ServesAtMostThreePrimitivesPerCall) {
    zavel_lwm2m_spine_bind_task(0);
    zavel_lwm2m_primitive_create_queue(0);
    ASSERT_EQ(zavel_lwm2m_state_machine_create(nullptr, 0), 0);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_GET_STAT_REQ, get_stat()), 0);
    uint8_t seen = 0;
    EXPECT_EQ(zavel_lwm2m_main_manage_primitives(3, &seen), 0);
    EXPECT_EQ(EventRecorder::get().events().size(), 3u);
    EXPECT_EQ(zavel_lwm2m_main_manage_primitives(3, &seen), 0);  // the fourth, then the empty queue
    EXPECT_EQ(EventRecorder::get().events().size(), 4u);
    EXPECT_EQ(seen, 0);

    EXPECT_EQ(zavel_lwm2m_main_manage_primitives(3, nullptr), -2);
    EXPECT_TRUE(logged("Bad argument"));
    zavel_lwm2m_state_machine_destroy();
    zavel_lwm2m_spine_bind_task(-1);
    EXPECT_EQ(zavel_lwm2m_main_manage_primitives(3, &seen), -1);
    EXPECT_TRUE(logged("Invalid task id: -1"));
}

TEST_F(AgentLoop, DisabledMakerAgentSleepsUntilARequestAndStillAnswers) {
    AgentTask maker(0);
    ASSERT_TRUE(
        wait_until([] { return zavel_lwm2m_primitive_is_ready(0) && zavel_lwm2m_spine_agent_sm(0); }));
    ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_GET_STAT_REQ, get_stat()), 0);
    ASSERT_TRUE(EventRecorder::get().wait_for(OVRA_LWM2M_GET_STAT_RES));
    EXPECT_EQ(maker.run.in_loop, 0);  // still waiting for an enable

    zavel_lwm2m_enable_req enable{kHandle, 0, 1, 5, 5};
    ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_ENABLE_REQ, heap_copy(enable)), 0);
    ASSERT_TRUE(EventRecorder::get().wait_for(OVRA_LWM2M_ENABLE_RES));
    EXPECT_TRUE(wait_until([&] { return maker.run.in_loop == 1; }));
    EXPECT_EQ(zavel_lwm2m_spine_agent_sm(0)->state, ZAVEL_LWM2M_SM_ACTIVE);
}

TEST_F(AgentLoop, MarkerFileEnablesTheMakerAgentOnceAndIsRemoved) {
    std::filesystem::create_directories(host("lwm2m/ZVL"));
    std::ofstream(host("lwm2m/ZVL/lwm2m_b01_enabled")) << "1";
    AgentTask maker(0, 2);
    ASSERT_TRUE(EventRecorder::get().wait_for(OVRA_LWM2M_ENABLE_RES));
    auto events = EventRecorder::get().events();
    EXPECT_EQ(events[0].bytes[0], 0);
    EXPECT_EQ(events[0].bytes[1], ZAVEL_LWM2M_SM_ACTIVE);
    EXPECT_EQ(events[0].bytes[3], 2);  // the agent's cid
    EXPECT_FALSE(std::filesystem::exists(host("lwm2m/ZVL/lwm2m_b01_enabled")));
    std::ifstream enabled(host("lwm2m/ZVL/lwm2m_enabled"));
    std::string line;
    std::getline(enabled, line);
    EXPECT_EQ(line, "2,0,5,5");
}

TEST_F(AgentLoop, PsmWakeUpResumesTheStoredEnable) {
    struct Case {
        const char *file;
        uint8_t ack, a, b;
    } cases[] = {
        {"2,1,30,60", 1, 30, 60},
        {"2,1,0,500", 1, 5, 5},    // time-outs out of range keep 5 and 5
        {"2,3,20,20", 0, 20, 20},  // ack mode 3 is no mode
        {"garbage", 0, 5, 5},      // malformed: the defaults
    };
    std::filesystem::create_directories(host("lwm2m/ZVL"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(host("lwm2m/ZVL/lwm2m_enabled")) << c.file;
        EventRecorder::get().clear();
        {
            AgentTask maker(0, 1, 1);
            ASSERT_TRUE(EventRecorder::get().wait_for(OVRA_LWM2M_ENABLE_RES));
        }
        auto e = EventRecorder::get().events()[0];
        EXPECT_EQ(e.bytes[2], c.ack);
        EXPECT_EQ(e.bytes[3], 1);  // cid 2 is no valid cid without its modem profile
        EXPECT_EQ(e.bytes[4], c.a);
        EXPECT_EQ(e.bytes[5], c.b);
    }
}

TEST_F(AgentLoop, SecondTaskForARunningAgentIsNotActivated) {
    AgentTask first(2);
    ASSERT_TRUE(wait_until([&] { return first.run.in_loop == 1; }));
    AgentTask second(2);
    ASSERT_TRUE(wait_until([&] { return second.done.load(); }));
    EXPECT_EQ(second.result, 0);
    EXPECT_TRUE(logged("Error activating agent 2. Already running. "));
    EXPECT_EQ(zavel_lwm2m_init_is_agent_running(2), 0);
}

TEST_F(AgentLoop, CarrierAgentRefusesEnableAndDisableWhileItRuns) {
    AgentTask carrier(1);
    ASSERT_TRUE(wait_until([&] { return carrier.run.in_loop == 1; }));
    zavel_lwm2m_enable_req enable{kHandle, 0, 1, 5, 5};
    ASSERT_EQ(zavel_lwm2m_primitive_send(1, LWM2M_PRIM_ENABLE_REQ, heap_copy(enable)), 0);
    zavel_lwm2m_disable_req disable{kHandle, 1};
    ASSERT_EQ(zavel_lwm2m_primitive_send(1, LWM2M_PRIM_DISABLE_REQ, heap_copy(disable)), 0);
    ASSERT_TRUE(EventRecorder::get().wait_for(OVRA_LWM2M_DISABLE_RES));
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes[0], 4);
    EXPECT_EQ(events[1].bytes[0], 4);
}

TEST_F(AgentLoop, ForcedExitOfTheMakerAgentPostsInfoAndDisable) {
    zavel_lwm2m_primitive_create_queue(0);
    ASSERT_EQ(zavel_lwm2m_main_force_exit(0), 0);
    uint32_t id;
    void *payload;
    ASSERT_EQ(zavel_lwm2m_primitive_receive(0, &id, &payload), 0);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_INFO_IND));
    EXPECT_EQ(static_cast<zavel_lwm2m_info_prim *>(payload)->words[0], 3u);
    ovra_os_free(payload);
    ASSERT_EQ(zavel_lwm2m_primitive_receive(0, &id, &payload), 0);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_DISABLE_REQ));
    ovra_os_free(payload);
    EXPECT_EQ(zavel_lwm2m_main_force_exit(5), -1);
}

// The update objects' refresh as the loop paces it: the firmware object's
// period (3 s, 6 ticks) read every 8th tick, its refresh every 6th; the
// software object's period read fails, so its refresh comes every 60th.
std::mutex s_steps_lock;
std::string s_steps;
void step(char c) {
    std::lock_guard lk(s_steps_lock);
    s_steps += c;
}
std::string steps() {
    std::lock_guard lk(s_steps_lock);
    return s_steps;
}

TEST_F(AgentLoop, UpdateObjectsAreRefreshedAtTheirPeriods) {
    Lwm2mAgentObjects objects{};
    objects.notify_event = [](void *, int, const void *, size_t) {};
    objects.fota_refresh_period = [](void *, uint32_t *s) { return step('P'), *s = 3, 0; };
    objects.fota_refresh = [](void *) { return step('R'), 0; };
    objects.swmgm_refresh_period = [](void *, uint32_t *) { return step('p'), -1; };
    objects.swmgm_refresh = [](void *) { return step('r'), 0; };
    zavel_lwm2m_agent_objects_install(&objects);
    s_steps.clear();
    kernel_set_time_scale(50);
    StaticClient *client = StaticClient_New(1);
    ASSERT_NE(client, nullptr);
    {
        AgentTask carrier(1, 1, 0, client);
        ASSERT_TRUE(wait_until([] { return steps().size() >= 16; }));
    }
    kernel_set_time_scale(1);
    StaticClient_Delete(client);
    // The first pass (tick 0) reads both periods; the context counts as up
    // only from the second, which starts the count anew after the activity
    // change: ticks 0 | 0 | 6 | 8 | 12 | 16 | 18 | 24.
    EXPECT_EQ(steps().substr(0, 16),
              "Pp"
              "PRpr"
              "R"
              "Pp"
              "R"
              "Pp"
              "R"
              "PRp");
    EXPECT_TRUE(logged("Failed to retrieve SWMgm refresh period"));
}

}  // namespace
