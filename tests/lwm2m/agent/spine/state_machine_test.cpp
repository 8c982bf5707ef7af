// The client state machine and the dispatcher: every control request in
// every state, the event payloads byte for byte, rings holding the other
// events until the next tick, the session time-out and the server
// information mapping.
#include "tests/lwm2m/agent/spine/spine_fixture.h"

#include <fstream>
#include <sstream>

#include "platform/kernel/kernel.h"

namespace {

void *const kHandle = reinterpret_cast<void *>(0x1234);

class StateMachine : public SpineTest {
   protected:
    void SetUp() override {
        SpineTest::SetUp();
        zavel_lwm2m_primitive_create_queue(0);
        zavel_lwm2m_primitive_create_queue(1);
    }
    void TearDown() override {
        for (int a : {0, 1}) {
            zavel_lwm2m_spine_bind_task(a);
            zavel_lwm2m_state_machine_destroy();
        }
        zavel_lwm2m_spine_bind_task(-1);
        SpineTest::TearDown();
    }
    zavel_lwm2m_sm_context *make(int agent) {
        zavel_lwm2m_spine_bind_task(agent);
        EXPECT_EQ(zavel_lwm2m_state_machine_create(nullptr, agent == 0 ? 0 : 1), 0);
        return zavel_lwm2m_state_machine_context();
    }
    int enable(uint32_t ack, uint8_t cid, uint8_t a, uint8_t b) {
        zavel_lwm2m_enable_req r{kHandle, ack, cid, a, b};
        return zavel_lwm2m_state_machine_update(LWM2M_PRIM_ENABLE_REQ, &r);
    }
    int request(uint32_t id, uint32_t word) {
        std::vector<uint8_t> body(32, 0);
        std::memcpy(body.data(), &kHandle, sizeof kHandle);
        std::memcpy(body.data() + 8, &word, 4);
        return zavel_lwm2m_state_machine_update(id, body.data());
    }
    int indication(uint32_t id, int32_t code, uint16_t ssid) {
        zavel_lwm2m_code_prim p{code, ssid};
        return zavel_lwm2m_state_machine_update(id, &p);
    }
    std::string file(const std::string &p) {
        std::ifstream in(host(p));
        std::stringstream ss;
        ss << in.rdbuf();
        return in ? ss.str() : "<none>";
    }
    // Serves the agent's queue as one tick of its task would.
    void serve_queue() {
        uint32_t id;
        void *payload;
        while (zavel_lwm2m_primitive_receive(zavel_lwm2m_spine_task_agent(), &id, &payload) == 0) {
            zavel_lwm2m_state_machine_update(id, payload);
            ovra_os_free(payload);
        }
    }
};

TEST_F(StateMachine, EveryControlRequestInEveryState) {
    enum { kEnable, kDisable, kAck1, kAck2 };
    struct Case {
        int agent;
        uint8_t state;
        int req;
        uint8_t result, new_state;
        int ring;    // ring type delivered after the answer, 0 none
        int status;  // server status afterwards, -1 unchanged
    } cases[] = {
        {0, ZAVEL_LWM2M_SM_NONE, kEnable, 4, ZAVEL_LWM2M_SM_NONE, 0, -1},
        {0, ZAVEL_LWM2M_SM_NONE, kDisable, 4, ZAVEL_LWM2M_SM_NONE, 0, -1},
        {0, ZAVEL_LWM2M_SM_NONE, kAck1, 4, ZAVEL_LWM2M_SM_NONE, 0, -1},
        {0, ZAVEL_LWM2M_SM_DISABLED, kEnable, 0, ZAVEL_LWM2M_SM_ACTIVE, 0, 3},
        {0, ZAVEL_LWM2M_SM_DISABLED, kDisable, 0, ZAVEL_LWM2M_SM_DISABLED, 0, -1},
        {0, ZAVEL_LWM2M_SM_DISABLED, kAck1, 4, ZAVEL_LWM2M_SM_DISABLED, 0, -1},
        {0, ZAVEL_LWM2M_SM_ACK_WAIT, kEnable, 4, ZAVEL_LWM2M_SM_ACK_WAIT, 0, -1},
        {0, ZAVEL_LWM2M_SM_ACK_WAIT, kDisable, 0, ZAVEL_LWM2M_SM_DEREG_WAIT, 6, -1},
        {0, ZAVEL_LWM2M_SM_ACK_WAIT, kAck1, 0, ZAVEL_LWM2M_SM_ACTIVE, 0, -1},
        {0, ZAVEL_LWM2M_SM_ACK_WAIT, kAck2, 5, ZAVEL_LWM2M_SM_ACK_WAIT, 0, -1},
        {0, ZAVEL_LWM2M_SM_ACTIVE, kEnable, 4, ZAVEL_LWM2M_SM_ACTIVE, 0, -1},
        {0, ZAVEL_LWM2M_SM_ACTIVE, kDisable, 0, ZAVEL_LWM2M_SM_DEREGISTERING, 0, 5},
        {0, ZAVEL_LWM2M_SM_ACTIVE, kAck1, 4, ZAVEL_LWM2M_SM_ACTIVE, 0, -1},
        {0, ZAVEL_LWM2M_SM_IDLE, kDisable, 0, ZAVEL_LWM2M_SM_DEREG_WAIT, 6, -1},
        {0, ZAVEL_LWM2M_SM_IDLE, kAck1, 4, ZAVEL_LWM2M_SM_IDLE, 0, -1},
        {0, ZAVEL_LWM2M_SM_DEREG_WAIT, kEnable, 4, ZAVEL_LWM2M_SM_DEREG_WAIT, 0, -1},
        {0, ZAVEL_LWM2M_SM_DEREG_WAIT, kDisable, 0, ZAVEL_LWM2M_SM_DEREG_WAIT, 6, -1},
        {0, ZAVEL_LWM2M_SM_DEREG_WAIT, kAck1, 0, ZAVEL_LWM2M_SM_DEREGISTERING, 0, 5},
        {0, ZAVEL_LWM2M_SM_DEREG_WAIT, kAck2, 5, ZAVEL_LWM2M_SM_DEREG_WAIT, 0, -1},
        {0, ZAVEL_LWM2M_SM_DEREGISTERING, kEnable, 4, ZAVEL_LWM2M_SM_DEREGISTERING, 0, -1},
        {0, ZAVEL_LWM2M_SM_DEREGISTERING, kDisable, 0, ZAVEL_LWM2M_SM_DEREGISTERING, 0, -1},
        {0, ZAVEL_LWM2M_SM_DEREGISTERING, kAck1, 4, ZAVEL_LWM2M_SM_DEREGISTERING, 0, -1},
        // A carrier agent is always enabled: enable and disable are refused.
        {1, ZAVEL_LWM2M_SM_DISABLED, kEnable, 4, ZAVEL_LWM2M_SM_DISABLED, 0, -1},
        {1, ZAVEL_LWM2M_SM_DISABLED, kDisable, 4, ZAVEL_LWM2M_SM_DISABLED, 0, -1},
        {1, ZAVEL_LWM2M_SM_DISABLED, kAck1, 4, ZAVEL_LWM2M_SM_DISABLED, 0, -1},
    };
    const int answer_of[] = {OVRA_LWM2M_ENABLE_RES, OVRA_LWM2M_DISABLE_RES, OVRA_LWM2M_ACK_RES,
                             OVRA_LWM2M_ACK_RES};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "agent " << c.agent << " state " << int(c.state) << " request " << c.req);
        zavel_lwm2m_sm_context *sm = make(c.agent);
        sm->state = c.state;
        sm->server_status = 4;
        sm->ack_mode = 1;
        EventRecorder::get().clear();
        if (c.req == kEnable) enable(0, 1, 5, 5);
        if (c.req == kDisable) request(LWM2M_PRIM_DISABLE_REQ, 0);
        if (c.req == kAck1 || c.req == kAck2) request(LWM2M_PRIM_ACK_REQ, c.req == kAck1 ? 1 : 2);
        auto events = EventRecorder::get().events();
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].event, answer_of[c.req]);
        EXPECT_EQ(events[0].bytes[0], c.result);
        EXPECT_EQ(sm->state, c.new_state);
        EXPECT_EQ(events[0].handle, c.req == kAck1 || c.req == kAck2 ? kHandle : nullptr);
        if (c.ring) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[1].event, OVRA_LWM2M_RING_IND);
            EXPECT_EQ(events[1].bytes[0], c.ring);
        } else {
            EXPECT_EQ(events.size(), 1u);
        }
        EXPECT_EQ(sm->server_status, c.status < 0 ? 4 : c.status);
        zavel_lwm2m_state_machine_destroy();
    }
}

TEST_F(StateMachine, AcceptedEnableWritesItsFileAndAnswersEveryHandleBeforeTheRing) {
    zavel_lwm2m_sm_context *sm = make(0);
    ASSERT_EQ(enable(1, 2, 20, 40), 0);
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "2,1,20,40");
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 2u);
    const uint8_t answer[17] = {0, 2, 1, 2, 20, 40, '"', 'W', 'A', 'I', 'T', '"', 0, 0, 0, 0, 0};
    EXPECT_EQ(events[0].event, OVRA_LWM2M_ENABLE_RES);
    EXPECT_EQ(events[0].handle, nullptr);
    EXPECT_EQ(events[0].bytes, std::vector<uint8_t>(answer, answer + 17));
    const uint8_t ring[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(events[1].event, OVRA_LWM2M_RING_IND);
    EXPECT_EQ(events[1].bytes, std::vector<uint8_t>(ring, ring + 8));
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_ACK_WAIT);

    // The disable that follows removes the file.
    request(LWM2M_PRIM_ACK_REQ, 1);
    request(LWM2M_PRIM_DISABLE_REQ, 0);
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "<none>");
}

TEST_F(StateMachine, EnableOutOfRangeValues) {
    zavel_lwm2m_sm_context *sm = make(0);
    // Ack mode 3 is refused and changes nothing.
    enable(3, 1, 5, 5);
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes[0], 5);
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_DISABLED);
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "<none>");
    // Time-outs 0 and 200 fall back to 5 and 5.
    EventRecorder::get().clear();
    enable(1, 1, 0, 200);
    events = EventRecorder::get().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].bytes[0], 0);
    EXPECT_EQ(events[0].bytes[4], 5);
    EXPECT_EQ(events[0].bytes[5], 5);
    EXPECT_EQ(file("lwm2m/ZVL/lwm2m_enabled"), "1,1,5,5");
}

TEST_F(StateMachine, MissingPayloadOrContextIsRefusedWithoutEvent) {
    EXPECT_EQ(zavel_lwm2m_state_machine_update(LWM2M_PRIM_MSG_NONE, nullptr), -1);
    EXPECT_TRUE(logged("zavel_lwm2m_state_machine_update: bad ctx! Got MSG_NONE primitive"));
    make(0);
    EXPECT_EQ(zavel_lwm2m_state_machine_update(LWM2M_PRIM_ENABLE_REQ, nullptr), -1);
    EXPECT_TRUE(logged("zavel_lwm2m_state_machine_update: bad parameters! Got ENABLE_REQ primitive"));
    EXPECT_EQ(zavel_lwm2m_state_machine_update(LWM2M_PRIM_ACK_REQ, nullptr), -1);
    EXPECT_TRUE(logged("zavel_lwm2m_state_machine_update: bad parameters for ACK_REQ primitive"));
    EXPECT_TRUE(EventRecorder::get().events().empty());
}

TEST_F(StateMachine, EventsDuringARingAreHeldInOrderForTheNextTick) {
    zavel_lwm2m_sm_context *sm = make(0);
    sm->state = ZAVEL_LWM2M_SM_IDLE;
    sm->ack_mode = 1;
    sm->server_status = 4;
    indication(LWM2M_PRIM_SRV_INFO_IND, 3, 101);  // server activity in IDLE: rings
    zavel_lwm2m_info_prim reboot{{1, 7, 0, 0, 0}};
    zavel_lwm2m_state_machine_update(LWM2M_PRIM_INFO_IND, &reboot);
    indication(LWM2M_PRIM_REGISTERED_IND, 4, 101);
    EXPECT_EQ(EventRecorder::get().ids(), (std::vector<int>{OVRA_LWM2M_SRV_INFO_IND, OVRA_LWM2M_RING_IND}));

    zavel_lwm2m_state_machine_update(LWM2M_PRIM_MSG_NONE, nullptr);
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].event, OVRA_LWM2M_INFO_IND);
    EXPECT_EQ(events[2].bytes[0], 1);  // device reboot
    const uint8_t value[4] = {7, 0, 0, 0};
    EXPECT_EQ(events[2].info_data, std::vector<uint8_t>(value, value + 4));
    EXPECT_EQ(events[2].bytes[20], 5);  // agent index of a context without client
    EXPECT_EQ(events[3].event, OVRA_LWM2M_SRV_INFO_IND);
    const uint8_t registered[16] = {4, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(events[3].bytes, std::vector<uint8_t>(registered, registered + 16));
}

TEST_F(StateMachine, ServerInformationTypesMapToStatusAndEvent) {
    struct Case {
        int type;
        int event_status;  // -1: no event 63
        uint8_t server_status, reg_status;
    } cases[] = {
        {1, 1, 1, 1}, {2, 2, 2, 2},  {3, 3, 4, 3}, {4, 4, 4, 4},  {5, 5, 4, 5},
        {6, 0, 4, 0}, {7, -1, 4, 5}, {8, 6, 6, 6}, {9, -1, 4, 3}, {10, -1, 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        zavel_lwm2m_sm_context *sm = make(0);
        sm->state = ZAVEL_LWM2M_SM_ACTIVE;
        sm->server_status = 4;
        EventRecorder::get().clear();
        indication(LWM2M_PRIM_SRV_INFO_IND, c.type, 7);
        auto events = EventRecorder::get().events();
        if (c.event_status < 0) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].event, OVRA_LWM2M_SRV_INFO_IND);
            EXPECT_EQ(events[0].bytes[0], c.event_status);
            EXPECT_EQ(events[0].bytes[2], 7);
        }
        EXPECT_EQ(sm->server_status, c.server_status);
        EXPECT_EQ(sm->reg_status, c.reg_status);
        zavel_lwm2m_state_machine_destroy();
    }
    EXPECT_TRUE(logged("Failed setting Client status. Event 6"));
}

TEST_F(StateMachine, DisableThenDeregisteredEndsDisabledWithClientDisabledInfo) {
    zavel_lwm2m_sm_context *sm = make(0);
    enable(0, 1, 5, 5);
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_ACTIVE);
    request(LWM2M_PRIM_DISABLE_REQ, 0);
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_DEREGISTERING);
    EXPECT_EQ(sm->server_status, 5);
    EXPECT_EQ(zavel_lwm2m_state_machine_take_dereg_request(), 1);
    EXPECT_EQ(zavel_lwm2m_state_machine_take_dereg_request(), 0);  // once per deregistration
    ASSERT_EQ(zavel_lwm2m_state_machine_force_deregistered(0), 0);
    serve_queue();
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_DISABLED);
    EXPECT_EQ(sm->server_status, 0);
    EXPECT_EQ(sm->dereg_issued, 0);
    serve_queue();  // the INFO_IND that the status 0 posted
    auto events = EventRecorder::get().events();
    std::vector<int> ids;
    for (auto &e : events) ids.push_back(e.event);
    EXPECT_EQ(ids, (std::vector<int>{OVRA_LWM2M_ENABLE_RES, OVRA_LWM2M_DISABLE_RES, OVRA_LWM2M_SRV_INFO_IND,
                                     OVRA_LWM2M_INFO_IND}));
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0, ZAVEL_LWM2M_SM_DEREGISTERING}));
    EXPECT_EQ(events[2].bytes[0], 0);
    EXPECT_EQ(events[3].bytes[0], 4);  // client disabled
    EXPECT_TRUE(events[3].info_data.empty());
}

TEST_F(StateMachine, AckSessionEndsAfterTimeoutsButNotWhileRegistering) {
    kernel_set_time_scale(200);
    zavel_lwm2m_sm_context *sm = make(0);
    enable(1, 1, 5, 10);
    request(LWM2M_PRIM_ACK_REQ, 1);
    ASSERT_EQ(sm->state, ZAVEL_LWM2M_SM_ACTIVE);
    sm->server_status = 3;  // registering: the session stays open
    uint64_t ring = sm->ring_time;
    // Bounds are taken from the ticks' own times: on a loaded machine one
    // sleep can stand for seconds of the scaled clock.
    uint64_t last_tick = 0;
    while (kernel_time_ms() < ring + 30000) {
        last_tick = kernel_time_ms();
        zavel_lwm2m_state_machine_update(LWM2M_PRIM_MSG_NONE, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(sm->state, ZAVEL_LWM2M_SM_ACTIVE);

    sm->server_status = 4;
    sm->ring_time = ring = kernel_time_ms();
    EventRecorder::get().clear();
    uint64_t ended = 0, before_end = ring;
    while (kernel_time_ms() < ring + 60000 && !ended) {
        const uint64_t tick = kernel_time_ms();
        zavel_lwm2m_state_machine_update(LWM2M_PRIM_MSG_NONE, nullptr);
        if (sm->state == ZAVEL_LWM2M_SM_IDLE)
            ended = kernel_time_ms();
        else
            before_end = tick;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(ended, 0u);
    EXPECT_GE(ended, last_tick + 14500);  // A re-arms the activity time up to its last tick
    EXPECT_LT(before_end, ring + 20000);
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, OVRA_LWM2M_END_SESSION_IND);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0, ZAVEL_LWM2M_SM_IDLE}));
    kernel_set_time_scale(1);
}

TEST_F(StateMachine, EachAgentAnswersFromItsOwnBuffers) {
    zavel_lwm2m_sm_context *maker = make(0);
    maker->cid = 2;
    request(LWM2M_PRIM_ENABLE_READ_REQ, 0);
    zavel_lwm2m_sm_context *carrier = nullptr;
    run_in_task([&] {
        carrier = make(1);
        carrier->cid = 3;
        request(LWM2M_PRIM_ENABLE_READ_REQ, 0);
    });
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].buffer, events[1].buffer);
    // The maker's answer is still intact after the carrier's.
    EXPECT_EQ(static_cast<const uint8_t *>(events[0].buffer)[3], 2);
    EXPECT_EQ(static_cast<const uint8_t *>(events[1].buffer)[3], 3);
    EXPECT_EQ(events[1].handle, kHandle);  // the read goes to the requester only
    ovra_os_free(carrier);
}

TEST_F(StateMachine, EveryRequestGetsOneAnswerOfItsEventToTheRequester) {
    zavel_lwm2m_sm_context *sm = make(0);
    sm->state = ZAVEL_LWM2M_SM_ACTIVE;
    // The requests that carry the data-request record (the others have
    // records of their own, tested with their modules).
    std::vector<uint32_t> ids = {25, 26, 27, 29, 30, 32, 33, 34};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        EventRecorder::get().clear();
        zavel_lwm2m_data_req req{};
        req.handle = kHandle;
        req.kind = 3;
        req.data = ovra_os_malloc(8);  // the agent frees what the API copied for it
        bool owned = id == 26 || id == 28 || id == 29 || id == 31 || id == 32 || id == 41;
        void *data = req.data;
        zavel_lwm2m_state_machine_update(id, &req);
        auto events = EventRecorder::get().events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, zavel_lwm2m_app_event_of_request(id));
        EXPECT_EQ(events[0].bytes.size(), zavel_lwm2m_app_event_size(events[0].event));
        EXPECT_EQ(events[0].handle, kHandle);
        if (!owned) ovra_os_free(data);
    }
    // Unassigned ids get no answer.
    EventRecorder::get().clear();
    for (uint32_t id : {19u, 24u, 44u, 60u}) zavel_lwm2m_state_machine_dispatch_request(sm, id, 0, &sm);
    EXPECT_TRUE(EventRecorder::get().events().empty());
}

TEST_F(StateMachine, GetStatReportsStateAndRegistrationStatus) {
    zavel_lwm2m_sm_context *sm = make(0);
    enable(0, 1, 5, 5);
    zavel_lwm2m_state_machine_set_reg_status(sm, 4);
    EventRecorder::get().clear();
    request(LWM2M_PRIM_GET_STAT_REQ, 0);
    request(LWM2M_PRIM_GET_STAT_REQ, 2);  // a named server: all zero
    auto events = EventRecorder::get().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes,
              (std::vector<uint8_t>{0, ZAVEL_LWM2M_SM_ACTIVE, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(events[1].bytes, std::vector<uint8_t>(12, 0));
}

}  // namespace
