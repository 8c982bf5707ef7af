// Applications reach the LwM2M agents through the call gate: their handles,
// each event in their own task as a copy of what the agent handed over, and
// the handles they leave open go when they stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/firmware_bench.h"
#include "bench/rm_client.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/agent_task.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/api/lwm2m_rm.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"

using namespace std::chrono_literals;

namespace {

// What a test keeps of one event. The agent's side calls ovra_lwm2m_notify_event, the event
// reaches App::Deliver as a reply record, and Deliver stores it here with copies of the payload
// and of the buffer an INFO payload points to. The test thread picks it up with App::wait_for.
// Calls go the other way, from App::call through the gate under the id that the fixture got from
// INIT.
struct Indication {
    uint32_t msg_id;
    ovra_lwm2m_rm_msg msg;
    std::vector<uint8_t> data;
    std::vector<uint8_t> info_data;  // what an INFO indication's pointer names
};

// Nothing here calls it; its address is handed in at INIT and must come back unchanged in each
// indication.
void AppCallback(void *, uint32_t, uint16_t, void *, void *) {}

struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Indication> seen;
    // Holds a pointer to this App, so the object must stay where it is while the client is
    // registered.
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        // Other records are ignored. The size is checked before the cast, so the body is read as
        // an ovra_lwm2m_rm_msg only if it has that length.
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_LWM2M ||
            rec->size != sizeof(ovra_lwm2m_rm_msg))
            return 0;
        Indication in{rec->msg_id, *static_cast<const ovra_lwm2m_rm_msg *>(rec->body), {}, {}};
        auto *d = static_cast<uint8_t *>(in.msg.data);
        if (d) in.data.assign(d, d + in.msg.data_size);
        // The payload is read as an info struct only if event and size both fit, and its inner
        // pointer is followed here, while the record is being delivered.
        if (d && in.msg.event == OVRA_LWM2M_INFO_IND && in.msg.data_size == sizeof(zavel_lwm2m_info_ind)) {
            auto *info = reinterpret_cast<zavel_lwm2m_info_ind *>(d);
            auto *b = static_cast<uint8_t *>(info->data);
            if (b) in.info_data.assign(b, b + info->length);
        }
        std::lock_guard g(app->m);
        app->seen.push_back(std::move(in));
        app->cv.notify_all();
        return 0;
    }
    // Looks through what has been seen so far and again after each wake-up, so an event that came
    // before the call is found at once. Entries stay in the list: a second call for the same event
    // returns the first one again. On a timeout out is left as it was.
    bool wait_for(uint32_t event, Indication *out, std::chrono::milliseconds t = 10s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] {
            for (auto &i : seen)
                if (i.msg.event == event) {
                    *out = i;
                    return true;
                }
            return false;
        });
    }
    bool register_client() { return (client = rm_test_register(&ctx)) != nullptr; }
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_LWM2M, sub, params, resp);
    }
    intptr_t result(uint16_t sub, std::vector<uintptr_t> params) {
        ovra_rm_response resp{};
        uint32_t st = call(sub, std::move(params), resp);
        // Keeps a refusal by the gate apart from the API's own results such as 1 and -1: a status
        // of 3 would come back as -103.
        return st == OVRA_RM_OK ? resp.result : -100 - intptr_t(st);
    }
};

class Lwm2mRm : public ::testing::Test {
   protected:
    Lwm2mRm() : fw(FirmwareBench::Options{10.0}) {}
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        // The client registers after the main loop is up, and INIT needs that client; each step
        // relies on the one before.
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_TRUE(app.register_client());
        ovra_rm_response resp{};
        ASSERT_EQ(app.call(OVRA_LWM2M_SUB_INIT, {reinterpret_cast<uintptr_t>(AppCallback), 0x55}, resp),
                  OVRA_RM_OK);
        ASSERT_EQ(resp.result, 1);
        id = resp.out[0];
        // Calls through the gate name the handle by id, while the agent-side functions take the
        // pointer, so tests need both.
        h = static_cast<OVRA_LWM2M_HANDLE>(ovra_rm_client_find_handle(app.client, OVRA_RM_FAM_LWM2M, id));
        ASSERT_NE(h, nullptr);
    }
    // The application stops: its reply context goes with the fixture.
    void TearDown() override {
        // A test that stops the application itself sets app.client to null, or the client would be
        // released twice.
        if (app.client) ovra_rm_client_release(app.client);
    }
    FirmwareBench fw;
    App app;
    uintptr_t id = 0;
    OVRA_LWM2M_HANDLE h = nullptr;
};

TEST_F(Lwm2mRm, EventsTravelAsCopiesOfThePayloadAndWhatItNames) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // The payload holds a pointer to a second buffer, so copying the struct alone would not be
    // enough.
    zavel_lwm2m_info_ind info{7, bytes, sizeof bytes, 1};
    ovra_lwm2m_notify_event(h, OVRA_LWM2M_INFO_IND, &info, sizeof info);
    // The agent reuses both buffers with its next event.
    memset(bytes, 0xEE, sizeof bytes);
    info.type = 0xEE;
    Indication in;
    ASSERT_TRUE(app.wait_for(OVRA_LWM2M_INFO_IND, &in));
    EXPECT_EQ(in.msg_id, uint32_t(OVRA_LWM2M_INFO_IND));
    EXPECT_EQ(in.msg.app_id, id);
    EXPECT_EQ(in.msg.callback, reinterpret_cast<void *>(AppCallback));
    EXPECT_EQ(in.msg.user_context, reinterpret_cast<void *>(0x55));
    ASSERT_EQ(in.data.size(), sizeof info);
    // Would be 0xEE if the event shared the agent's struct; in the same way info_data would be
    // filled with 0xEE.
    EXPECT_EQ(in.data[0], 7);
    EXPECT_EQ(in.info_data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(Lwm2mRm, CallsMapToTheApiAndAStoppedApplicationsHandleGoes) {
    uint8_t two = 2;
    EXPECT_EQ(app.result(OVRA_LWM2M_SUB_ACK, {id, reinterpret_cast<uintptr_t>(&two)}), -1);
    EXPECT_EQ(app.result(OVRA_LWM2M_SUB_AGENT_CONFIG, {id, 5}), -1);
    EXPECT_EQ(app.result(OVRA_LWM2M_SUB_AGENT_CONFIG, {id, 4}), 1);
    // The refused 5 and the accepted 4 are told apart in the handle itself: it holds the accepted
    // one.
    EXPECT_EQ(h->agent, 4u);
    EXPECT_EQ(app.result(OVRA_LWM2M_SUB_ODIS_CONFIG, {id, 1, reinterpret_cast<uintptr_t>("v")}), 1);
    ovra_rm_response resp{};
    // A call number the family does not have gives UNKNOWN, whereas a known call with an id that
    // names no handle gives INVALID.
    EXPECT_EQ(app.call(OVRA_LWM2M_SUB_COUNT, {id}, resp), OVRA_RM_UNKNOWN);
    EXPECT_EQ(app.call(OVRA_LWM2M_SUB_GET_STAT, {id + 1000}, resp), OVRA_RM_INVALID);
    EXPECT_EQ(ovra_lwm2m_dispatcher_req_priv(nullptr, &resp), OVRA_RM_INVALID);

    ovra_rm_client_release(app.client);
    app.client = nullptr;
    EXPECT_EQ(ovra_lwm2m_get_stat(h), -1) << "the release closed the handle";
    uint8_t state[2] = {0, 3};
    ovra_lwm2m_notify_event(h, OVRA_LWM2M_DISABLE_RES, state, sizeof state);  // a late answer finds nothing
    ovra_lwm2m_notify_event(nullptr, OVRA_LWM2M_DISABLE_RES, state, sizeof state);
}

// The agent's side of a read: the request it takes from its queue, and its
// answer (the data pointer and length after the path, as the agent lays
// them out), written into the buffer the request names.
struct AgentRead {
    zavel_lwm2m_data_req *req = nullptr;
    // Takes one request from queue 0 without the agent running. After true, req belongs to this
    // object until answer() frees it.
    bool take() {
        uint32_t prim = 0;
        void *payload = nullptr;
        if (zavel_lwm2m_primitive_receive(0, &prim, &payload) != 0 || prim != 25) return false;
        req = static_cast<zavel_lwm2m_data_req *>(payload);
        return true;
    }
    void answer(const char *value) {
        // Copies the characters without a closing NUL; the length travels separately, as 5 for
        // "Maker".
        memcpy(req->data, value, strlen(value));
        // Four single bytes and four 16-bit fields make 12 bytes, and alignment puts a 64-bit
        // pointer at offset 16. The test reads the pointer back from that offset, so the two must
        // change together.
        struct {
            uint8_t result, zero, kind, zero2;
            uint16_t object, instance, resource, resource_instance;
            void *data;
            uint32_t length;
            uint8_t type;
        } res{0, 0, 3, 0, 3, 0, 0, 0, req->data, uint32_t(strlen(value)), 2};
        // Must come before the free, as both the handle and the data pointer are taken from the
        // request.
        ovra_lwm2m_notify_event(req->handle, OVRA_LWM2M_READ_RES, &res, sizeof res);
        ovra_os_free(req);
        req = nullptr;
    }
};

TEST_F(Lwm2mRm, AReadAnswersIntoTheApplicationsBufferOnlyWhileItsHandleIsOpen) {
    // No "lwm2m" folder: the firmware started no agent of its own.
    ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
    zavel_lwm2m_primitive_create_queue(0);
    // Stands in for a running agent 0, so that the read is accepted and its request stays in the
    // queue for AgentRead.
    IdleAgent idle(0);
    ASSERT_TRUE(idle.active());
    OVRA_LWM2M_URI uri{3, 3, 0, 0, 0};
    char buffer[16] = "untouched";
    auto read = [&] {
        return app.result(OVRA_LWM2M_SUB_READ,
                          {id, reinterpret_cast<uintptr_t>(&uri), reinterpret_cast<uintptr_t>(buffer), 16});
    };
    // The 1 says that the read was accepted; the value comes later with the READ_RES event.
    ASSERT_EQ(read(), 1);
    AgentRead agent;
    ASSERT_TRUE(agent.take());
    // The agent never holds the application's memory.
    EXPECT_NE(agent.req->data, static_cast<void *>(buffer));
    EXPECT_STREQ(buffer, "untouched");
    agent.answer("Maker");
    Indication in;
    // The wait comes before the look at the buffer, since the answer is delivered in the
    // application's own task.
    ASSERT_TRUE(app.wait_for(OVRA_LWM2M_READ_RES, &in));
    EXPECT_EQ(memcmp(buffer, "Maker", 5), 0);
    void *data = nullptr;
    ASSERT_GE(in.data.size(), 16 + sizeof data);
    memcpy(&data, in.data.data() + 16, sizeof data);
    EXPECT_EQ(data, static_cast<void *>(buffer)) << "the answer names the application's buffer";

    // Stopped with a read outstanding: the late answer writes into the
    // firmware's own buffer and reaches nobody (the sanitizers watch both).
    ASSERT_EQ(read(), 1);
    ASSERT_TRUE(agent.take());
    // The request taken above still names the handle that this closes, which is the case under
    // test.
    ovra_rm_client_release(app.client);
    app.client = nullptr;
    // Clears the "Maker" of the first read, so a late write would show as 'l' in the first byte.
    memset(buffer, 0, sizeof buffer);
    agent.answer("late");
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
