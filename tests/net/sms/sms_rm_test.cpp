// Applications reach SMS and the information service through the request
// manager: SMS events arrive in the application's own support task, and a
// handle the application leaves open goes when it stops.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sms.h"
#include "platform/modem/modem.h"
#include "runtime/rm/rm_internal.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;

namespace {

struct Seen {
    uint32_t msg_id;
    ovra_sms_rm_msg body;
    ovra_os_task task;
};

struct App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Seen> seen;
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, Deliver, this};
    ovra_rm_client *client = nullptr;

    static int Deliver(void *user, const ovra_rm_reply_record *rec) {
        auto *app = static_cast<App *>(user);
        if (rec->kind != OVRA_RM_REPLY_INDICATION || rec->family != OVRA_RM_FAM_SMS ||
            rec->size != sizeof(ovra_sms_rm_msg))
            return 0;
        std::lock_guard g(app->m);
        app->seen.push_back(
            Seen{rec->msg_id, *static_cast<const ovra_sms_rm_msg *>(rec->body), ovra_os_taskCurrent()});
        app->cv.notify_all();
        return 0;
    }
    bool wait(uint32_t event, Seen &out) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 8s, [&] {
            for (auto &s : seen)
                if (s.msg_id == event) {
                    out = s;
                    return true;
                }
            return false;
        });
    }
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    uint32_t call(uint16_t family, uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, family, sub, params, resp);
    }
};

void AppCallback(OVRA_SMS_HANDLE, uint32_t, uint16_t, void *, void *) {}

TEST(SmsRm, EventsReachTheApplicationInItsOwnTask) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    App app;
    ASSERT_TRUE(app.register_client());
    int ctx_word = 0;
    ovra_rm_response resp{};
    ASSERT_EQ(
        app.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_INIT,
                 {reinterpret_cast<uintptr_t>(AppCallback), reinterpret_cast<uintptr_t>(&ctx_word)}, resp),
        OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    uintptr_t id = resp.out[0];
    ASSERT_EQ(app.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_ENABLE_IND, {id, OVRA_SMS_EV_NEW_MESSAGE, 1}, resp),
              OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    // A get action through the set sub reaches nobody.
    uint8_t tag = 0;
    ASSERT_EQ(app.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_CONF_SET, {id, OVRA_SMS_CONF_GET_TAG, 0}, resp),
              OVRA_RM_OK);
    EXPECT_EQ(resp.result, 0);
    ASSERT_EQ(app.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_CONF_GET,
                       {id, OVRA_SMS_CONF_GET_TAG, reinterpret_cast<uintptr_t>(&tag)}, resp),
              OVRA_RM_OK);
    EXPECT_EQ(tag, 3);

    ASSERT_TRUE(modem_ctl_sms_deliver("+15550100", "to the app"));
    Seen s{};
    ASSERT_TRUE(app.wait(OVRA_SMS_EV_NEW_MESSAGE, s));
    EXPECT_EQ(s.task, rm_client_support_task(app.client));
    EXPECT_EQ(s.body.app_id, id);
    EXPECT_EQ(s.body.callback, reinterpret_cast<void *>(AppCallback));
    EXPECT_EQ(s.body.user_context, &ctx_word);
    EXPECT_EQ(s.body.length, sizeof(OVRA_SMS_NEW_MESSAGE));
    ASSERT_NE(s.body.payload, nullptr);

    // Another client's id is not this one's.
    App other;
    ASSERT_TRUE(other.register_client());
    EXPECT_EQ(other.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_GET_SMSC, {id}, resp), OVRA_RM_INVALID);
    EXPECT_EQ(app.call(OVRA_RM_FAM_SMS, OVRA_SMS_SUB_COUNT, {id}, resp), OVRA_RM_UNKNOWN);

    // Left open: released with the application.
    ovra_rm_client_release(app.client);
    ovra_rm_client_release(other.client);
}

TEST(InfoRm, TheApplicationReadsIdentities) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    App app;
    ASSERT_TRUE(app.register_client());
    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_INFO, OVRA_INFO_SUB_INIT, {}, resp), OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    uintptr_t id = resp.out[0];
    char *text = nullptr;
    ASSERT_EQ(app.call(OVRA_RM_FAM_INFO, OVRA_INFO_SUB_GET,
                       {id, OVRA_INFO_GET_IMEI, reinterpret_cast<uintptr_t>(&text)}, resp),
              OVRA_RM_OK);
    ASSERT_EQ(resp.result, 1);
    EXPECT_STREQ(text, modem_ctl_scenario().imei.c_str());
    char plmns[32];
    ASSERT_EQ(app.call(OVRA_RM_FAM_INFO, OVRA_INFO_SUB_FPLMN_READ,
                       {reinterpret_cast<uintptr_t>(plmns), sizeof plmns}, resp),
              OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    ASSERT_EQ(app.call(OVRA_RM_FAM_INFO, OVRA_INFO_SUB_DEINIT, {id}, resp), OVRA_RM_OK);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(
        app.call(OVRA_RM_FAM_INFO, OVRA_INFO_SUB_GET, {id, 0, reinterpret_cast<uintptr_t>(&text)}, resp),
        OVRA_RM_INVALID);
    ovra_rm_client_release(app.client);
}

}  // namespace
