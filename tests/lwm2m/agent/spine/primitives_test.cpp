// The primitive queues: queue per agent, wake-up bits per id, names, and the
// refusals that leave the payload with its sender.
#include "tests/lwm2m/agent/spine/spine_fixture.h"

namespace {

using Primitives = SpineTest;

// The ids sit on both sides of the places where the wake bit changes: 68 has none, 69 and 70 raise
// the request bit, 71 and 74 have none, 75 raises it again. ENABLE_REQ has a bit of its own, so a
// waiting agent can tell it from other requests.
TEST_F(Primitives, WakeBitAndNamePerId) {
    struct Case {
        uint32_t id;
        uint32_t wake;
        const char *name;
    } cases[] = {
        {0, 0, "MSG_NONE"},
        {1, ZAVEL_LWM2M_WAKE_ENABLE, "ENABLE_REQ"},
        {2, ZAVEL_LWM2M_WAKE_REQUEST, "DISABLE_REQ"},
        {18, ZAVEL_LWM2M_WAKE_REQUEST, "CIPHER_CFG_READ_REQ"},
        {19, 0, nullptr},
        {25, ZAVEL_LWM2M_WAKE_REQUEST, "READ_REQ"},
        {26, ZAVEL_LWM2M_WAKE_REQUEST, "WRITE_REQ"},
        {28, ZAVEL_LWM2M_WAKE_REQUEST, "STS REQ"},
        {43, ZAVEL_LWM2M_WAKE_REQUEST, "NFYLIST"},
        {50, 0, "ENABLE_RES"},
        {60, 0, "REGISTERING_IND"},
        {64, 0, "NOTIFY_IND"},
        {68, 0, "SRV_INFO_IND"},
        {69, ZAVEL_LWM2M_WAKE_REQUEST, "MONITOR_IND"},
        {70, ZAVEL_LWM2M_WAKE_REQUEST, "NFYACK_IND"},
        {71, 0, "ERROR_IND"},
        {74, 0, "APN_ATT_RETRY"},
        {75, ZAVEL_LWM2M_WAKE_REQUEST, "CID_ACTIVATE_IND"},
        {77, ZAVEL_LWM2M_WAKE_REQUEST, "FOTA_RING_IND"},
        {100, 0, "RING_IND"},
        {102, 0, "PRIMS_MAX"},
        {500, 0, "PRIMS_MAX"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zavel_lwm2m_primitive_wake_bit(c.id), c.wake) << c.id;
        // A null name in the table means that no particular text is expected for that id; the
        // check below still demands a printable name. Ids past the end, such as 500, get the name
        // of the end marker.
        if (c.name) {
            EXPECT_STREQ(zavel_lwm2m_primitive_get_name(c.id), c.name) << c.id;
        }
        EXPECT_NE(zavel_lwm2m_primitive_get_name(c.id), nullptr);
    }
}

TEST_F(Primitives, AgentsOneToFourShareTheSecondQueue) {
    // Indexed by agent number: agent 0 has queue 0, agents 1 to 4 share queue 1, and 5 is out of
    // range.
    const int index[] = {0, 1, 1, 1, 1, -1};
    for (int a = 0; a <= 5; a++) EXPECT_EQ(zavel_lwm2m_primitive_queue_index(a), index[a]);
    EXPECT_EQ(zavel_lwm2m_primitive_queue_index(-1), -1);

    // Created through agent 2, then used through 3 and 4: readiness, sending and receiving all go
    // by the queue index, not by the agent that made the queue.
    ASSERT_EQ(zavel_lwm2m_primitive_create_queue(2), 0);
    EXPECT_EQ(zavel_lwm2m_primitive_create_queue(4), -1);  // exists: reused
    EXPECT_EQ(zavel_lwm2m_primitive_is_ready(3), 1);
    // The queue carries the pointer itself, so the address of a local is enough to recognise the
    // payload. Nothing here frees it.
    int marker = 0;
    ASSERT_EQ(zavel_lwm2m_primitive_send(3, LWM2M_PRIM_NOTIFY_IND, &marker), 0);
    uint32_t id = 99;
    void *payload = nullptr;
    ASSERT_EQ(zavel_lwm2m_primitive_receive(2, &id, &payload), 0);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_NOTIFY_IND));
    EXPECT_EQ(payload, &marker);
    // An empty queue also overwrites id, so a caller does not go on with the id of the previous
    // message.
    EXPECT_EQ(zavel_lwm2m_primitive_receive(2, &id, &payload), -1);
    EXPECT_EQ(id, uint32_t(LWM2M_PRIM_MSG_NONE));
}

TEST_F(Primitives, RefusedPostsLogAndKeepThePayload) {
    int marker = 0;
    EXPECT_EQ(zavel_lwm2m_primitive_is_ready(0), 0);
    EXPECT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_ENABLE_REQ, &marker), -1);
    EXPECT_TRUE(logged("PRIM Sent failed. INVALID HANDLE "));
    // Agent 5 maps to no queue at all and is refused for its arguments, whereas agent 0 above is a
    // valid agent whose queue has not been created yet.
    EXPECT_EQ(zavel_lwm2m_primitive_send(5, LWM2M_PRIM_ENABLE_REQ, &marker), -1);
    EXPECT_TRUE(logged("PRIM Sent failed. INVALID ARGS "));

    ASSERT_EQ(zavel_lwm2m_primitive_create_queue(0), 0);
    for (int i = 0; i < ZAVEL_LWM2M_QUEUE_MESSAGES; i++)
        ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_NOTIFY_IND, nullptr), 0) << i;
    EXPECT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_NOTIFY_IND, &marker), -1);
    EXPECT_TRUE(logged("PRIM Sent failed."));
    // Oldest first, all 25 still there.
    uint32_t id = 0;
    void *payload = nullptr;
    int n = 0;
    while (zavel_lwm2m_primitive_receive(0, &id, &payload) == 0) n++;
    // Exactly the capacity comes out, so the refused post neither got in nor pushed out an older
    // message.
    EXPECT_EQ(n, ZAVEL_LWM2M_QUEUE_MESSAGES);
}

TEST_F(Primitives, PostRaisesItsBitOnEveryRunningAgent) {
    ovra_os_ev ev0 = ovra_os_utils_ev_create("t0"), ev1 = ovra_os_utils_ev_create("t1");
    ASSERT_EQ(zavel_lwm2m_spine_activate(0, ev0), 0);
    // An agent belongs to the task that activates it, so agent 1 needs a second task. From there
    // agent 0 cannot be taken over, because the test's own task holds it.
    run_in_task([&] {
        EXPECT_EQ(zavel_lwm2m_spine_activate(1, ev1), 0);
        EXPECT_EQ(zavel_lwm2m_spine_activate(0, ev1), -1);  // runs on another task
    });
    zavel_lwm2m_primitive_create_queue(0);
    zavel_lwm2m_primitive_create_queue(1);
    // Reads and clears every bit without waiting. Each call therefore reports what was raised
    // since the previous call on that event, and 0 if nothing was.
    auto bits_of = [](ovra_os_ev ev) {
        uint32_t bits = 0;
        ovra_os_ev_get(ev, 0xFFFFFFFFu, OVRA_OS_EV_OR_CLEAR, &bits, OVRA_OS_NO_WAIT);
        return bits;
    };
    // Posted to agent 1's queue, yet agent 0's event gets the bit too.
    ASSERT_EQ(zavel_lwm2m_primitive_send(1, LWM2M_PRIM_ENABLE_REQ, nullptr), 0);
    EXPECT_EQ(bits_of(ev0), ZAVEL_LWM2M_WAKE_ENABLE);
    EXPECT_EQ(bits_of(ev1), ZAVEL_LWM2M_WAKE_ENABLE);
    // ev0 is not read after this post, so its request bit is still pending when NOTIFY_IND, which
    // raises no bit, is posted next.
    ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_WRITE_REQ, nullptr), 0);
    EXPECT_EQ(bits_of(ev1), ZAVEL_LWM2M_WAKE_REQUEST);
    ASSERT_EQ(zavel_lwm2m_primitive_send(0, LWM2M_PRIM_NOTIFY_IND, nullptr), 0);
    EXPECT_EQ(bits_of(ev0), ZAVEL_LWM2M_WAKE_REQUEST);  // only the WRITE_REQ's bit
    zavel_lwm2m_spine_deactivate();
    ovra_os_ev_deinit(ev0);
    ovra_os_ev_deinit(ev1);
}

}  // namespace
