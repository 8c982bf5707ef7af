// Applications reach the GNSS family through the call gate: their handles,
// their events in their own task, and what they leave open goes when they stop.
#include <variant>

#include "gnss_fixture.h"
#include "net/gnss/gnss_rm.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"

namespace {

// One delivered message with its own copy of the payload and the task it arrived in. The data
// pointer inside msg is still the sender's; read the bytes from data instead.
struct Indication {
    ovra_gnss_rm_msg msg;
    std::vector<uint8_t> data;
    ovra_os_task task;
};

struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Indication> seen;
    // The context carries the address of this App, so the object must stay where it is while the
    // firmware can still deliver to it.
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        // The size is compared before the body is cast, so a record of another kind, family or
        // layout is passed over instead of being read as a GNSS message.
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_GNSS ||
            rec->size != sizeof(ovra_gnss_rm_msg))
            return 0;
        // The current task is taken here, inside the delivery, because that is what shows where
        // the indication was handed over.
        Indication in{*static_cast<const ovra_gnss_rm_msg *>(rec->body), {}, ovra_os_taskCurrent()};
        if (in.msg.data)
            in.data.assign(static_cast<uint8_t *>(in.msg.data),
                           static_cast<uint8_t *>(in.msg.data) + in.msg.data_size);
        // The lock is taken after the payload has been copied, which keeps the time short in which
        // a waiting test is held up.
        std::lock_guard g(app->m);
        app->seen.push_back(std::move(in));
        app->cv.notify_all();
        return 0;
    }
    template <class Pred>
    bool wait_for(Pred pred, Indication *out = nullptr, std::chrono::milliseconds t = 10s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, t, [&] {
            for (auto &i : seen)
                if (pred(i)) {
                    if (out) *out = i;
                    return true;
                }
            return false;
        });
    }
    // Registers through the same call gate as the later requests. There is no client yet, so the
    // request names OVRA_RM_NO_CLIENT, and the new client comes back as an address in out[0]. Must
    // succeed before call() is used.
    bool register_client() {
        ovra_rm_response resp{};
        ovra_rm_request reg{};
        reg.client = OVRA_RM_NO_CLIENT;
        reg.reply_ctx = &ctx;
        reg.family = OVRA_RM_FAM_RM;
        reg.sub_id = 0;
        reg.param_count = 1;
        reg.params[0] = 3;
        reg.response = &resp;
        if (ovra_kernel_call_gate(OVRA_GATE_OP_REQUEST, &ctx, &reg) != OVRA_RM_OK) return false;
        client = reinterpret_cast<ovra_rm_client *>(resp.out[0]);
        return ovra_rm_client_valid(client) == 1;
    }
    // Sends one GNSS request and returns the gate's status, which tells whether the request was
    // dispatched. What the GNSS function itself returned is in resp.result, and values it hands
    // out are in resp.out.
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        ovra_rm_request r{};
        r.client = client;
        r.reply_ctx = &ctx;
        r.family = OVRA_RM_FAM_GNSS;
        r.sub_id = sub;
        r.param_count = uint32_t(params.size());
        for (size_t i = 0; i < params.size() && i < OVRA_RM_MAX_PARAMS; i++) r.params[i] = params[i];
        r.response = &resp;
        // Cleared for each request, so a response object used for several calls does not show the
        // result of an earlier one.
        resp = {};
        return ovra_kernel_call_gate(OVRA_GATE_OP_REQUEST, &ctx, &r);
    }
    intptr_t result(uint16_t sub, std::vector<uintptr_t> params) {
        ovra_rm_response resp{};
        uint32_t st = call(sub, std::move(params), resp);
        // Folds both outcomes into one number. A gate failure lands at -100 or below, away from
        // the -1, 0 and 1 of the GNSS functions: a status of 2 would give -102.
        return st == OVRA_RM_OK ? resp.result : -100 - intptr_t(st);
    }
};

// Serves as an address to recognise. Deliver records the message and does not call it, so the test
// can check that the pointer comes back unchanged.
void AppCallback(void *, uint32_t, uint16_t, void *, void *) {}

class GnssRm : public GnssTest {
   protected:
    void SetUp() override {
        GnssTest::SetUp();
        ASSERT_TRUE(app.register_client());
    }
    // Opens a GNSS handle for the application and returns its id from out[0]. The 0x55 is a
    // made-up user context that the indications are expected to carry back.
    uintptr_t open_app() {
        ovra_rm_response resp{};
        EXPECT_EQ(app.call(OVRA_GNSS_SUB_INIT, {reinterpret_cast<uintptr_t>(AppCallback), 0x55}, resp),
                  OVRA_RM_OK);
        EXPECT_EQ(resp.result, 1);
        return resp.out[0];
    }
    App app;
};

TEST_F(GnssRm, AnApplicationGetsPositionsAndNmeaInItsOwnTask) {
    uintptr_t id = open_app();
    ASSERT_NE(id, 0u);
    // Service 0 brings the positions and service 1 the NMEA text; both are enabled before the
    // start, and the test then waits for events 0 and 1.
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_ENABLE, {id, 0}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_ENABLE, {id, 1}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_START, {id}), 1);
    ctl("gnss fix 52.5 13.375 34");
    Indication pos, nmea;
    ASSERT_TRUE(
        app.wait_for([](const Indication &i) { return i.msg.event == 0 && i.data.size() == 168; }, &pos));
    ASSERT_TRUE(app.wait_for([](const Indication &i) { return i.msg.event == 1; }, &nmea));
    OVRA_GNSS_POSITION p;
    memcpy(&p, pos.data.data(), sizeof p);
    EXPECT_DOUBLE_EQ(p.latitude, 52.5);
    EXPECT_EQ(pos.msg.app_id, id);
    EXPECT_EQ(pos.msg.callback, reinterpret_cast<void *>(AppCallback));
    EXPECT_EQ(pos.msg.user_context, reinterpret_cast<void *>(0x55));
    EXPECT_EQ(nmea.data.back(), 0) << "the text travels with its terminator";
    // The string is built from a bare pointer and ends at the first zero byte, so it depends on
    // the terminator checked one line above.
    EXPECT_NE(std::string(reinterpret_cast<char *>(nmea.data.data())).find("$GPGGA"), std::string::npos);
    EXPECT_NE(pos.task, nullptr);
    // The test's own task made the requests; a different one here shows that the indication was
    // not delivered from within a request.
    EXPECT_NE(pos.task, ovra_os_taskCurrent());

    uint8_t item = 9;
    // Output arguments travel as plain integers holding an address, and the GNSS function writes
    // its answer through them.
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_CONF, {id, 0, reinterpret_cast<uintptr_t>(&item)}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_SET_GTP_STATUS, {id, 1}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_GET_GTP_STATUS, {id, reinterpret_cast<uintptr_t>(&item)}), 1);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_SET_SETTING, {id, 77}), 1);
    uint32_t setting = 0;
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_GET_SETTING, {id, reinterpret_cast<uintptr_t>(&setting)}), 1);
    EXPECT_EQ(setting, 77u);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_STOP, {id}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_DEINIT, {id}), 1);
    EXPECT_EQ(ovra_rm_client_handle_count(app.client, OVRA_RM_FAM_GNSS), 0);
}

TEST_F(GnssRm, ForeignHandlesUnknownSubIdsAndWhatAStoppedApplicationLeaves) {
    uintptr_t id = open_app();
    ovra_rm_response resp{};
    // An id that was never handed out is stopped at the gate with OVRA_RM_INVALID, while a sub id
    // beyond the known ones gives OVRA_RM_UNKNOWN, even with a valid handle.
    EXPECT_EQ(app.call(OVRA_GNSS_SUB_START, {id + 1000}, resp), OVRA_RM_INVALID);
    EXPECT_EQ(app.call(OVRA_GNSS_SUB_COUNT, {id}, resp), OVRA_RM_UNKNOWN);
    EXPECT_EQ(ovra_gnss_dispatcher_req_priv(nullptr, &resp), OVRA_RM_INVALID);
    EXPECT_EQ(app.call(OVRA_GNSS_SUB_INIT, {0}, resp), OVRA_RM_INVALID) << "no callback";

    OVRA_GNSS_HANDLE h = open();  // keeps the shared record alive
    ASSERT_EQ(ovra_gnss_enable(h, 0), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_ENABLE, {id, 0}), 1);
    EXPECT_EQ(app.result(OVRA_GNSS_SUB_START, {id}), 1);
    // Two handles are enabled, but only the application's has been started, so there is one
    // session and it has id 0.
    EXPECT_EQ(modem_loc_ctl_sessions(), std::vector<uint8_t>{0});
    // Releasing the client stands for the application being stopped: its handle was neither
    // stopped nor released before this.
    ovra_rm_client_release(app.client);
    app.client = nullptr;
    EXPECT_TRUE(modem_loc_ctl_sessions().empty()) << "the release ended the QMI session";
    // The session went back to the bitmap: the next start takes id 0 again.
    ASSERT_EQ(ovra_gnss_start(h), 1);
    EXPECT_EQ(modem_loc_ctl_sessions(), std::vector<uint8_t>{0});
}

}  // namespace
