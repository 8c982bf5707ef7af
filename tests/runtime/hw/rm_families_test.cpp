// Applications reach the hardware families through the request manager: their
// handles are recorded in their client, their callbacks run in their task.
#include <gtest/gtest.h>

#include "at/hwapi/serial_rm.h"
#include "system/system.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ovra/ovra_gpio.h"
#include "ovra/ovra_i2c.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "platform/devinfo/devinfo_board.h"
#include "bench/rm_client.h"

using namespace std::chrono_literals;

namespace {

// Sends requests to the GPIO, I2C and UART dispatchers as an application would and checks what
// comes back. The fixture registers a client whose reply context points to Deliver, and Call fills
// in a request for that client and hands it to a dispatcher. An open returns an id in out[0], and
// later requests name the handle by that id. Interrupts take the other way: the board changes a
// pin, a message goes through the client to Deliver, and the waiting test finds it in the Inbox.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ovra_rm_callback_msg> msgs;
    std::vector<bool> in_firmware_task;
};

// Keeps only indications large enough to hold a callback message and ignores other records. The
// message is copied, so the inbox holds no pointer into the record.
int Deliver(void *user, const ovra_rm_reply_record *rec) {
    auto *in = static_cast<Inbox *>(user);
    if (rec->kind == OVRA_RM_REPLY_INDICATION && rec->size >= sizeof(ovra_rm_callback_msg)) {
        std::lock_guard g(in->m);
        in->msgs.push_back(*static_cast<const ovra_rm_callback_msg *>(rec->body));
        // Has to be asked here, on the thread that delivers; the test thread could not find it out
        // afterwards.
        in->in_firmware_task.push_back(ovra_os_taskCurrent() != nullptr);
        in->cv.notify_all();
    }
    return 0;
}

// Does nothing because only its address matters: the test looks for that pointer in the delivered
// message.
void AppCallback(OVRA_GPIO_HANDLE, void *) {}

class RmFamilies : public ::testing::Test {
   protected:
    void SetUp() override {
        devinfo::reset();
        // The families must be installed before the client makes its first request.
        system_install_families();
        // The context is a member, so it and the inbox it points to outlive the client, which
        // TearDown releases.
        ctx_ = {OVRA_RM_REPLY_MAGIC, Deliver, &inbox_};
        client_ = rm_test_register(&ctx_);
        ASSERT_NE(client_, nullptr);
    }
    // The application stops: what it still holds is released with its task.
    void TearDown() override {
        // Also copes with a SetUp that failed to register and with a client that is already gone.
        if (client_ && ovra_rm_client_valid(client_)) ovra_rm_client_release(client_);
    }
    // Two results come back. The return value says whether the dispatcher accepted the request,
    // and resp.result is what the called function itself returned, so the tests check both. The
    // response is cleared first so that nothing from an earlier call can be mistaken for a new
    // answer.
    uint32_t Call(uint32_t (*dispatcher)(ovra_rm_request *, ovra_rm_response *), uint16_t family,
                  uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        ovra_rm_request r{};
        r.client = client_;
        r.reply_ctx = &ctx_;
        r.family = family;
        r.sub_id = sub;
        r.param_count = static_cast<uint32_t>(params.size());
        for (size_t i = 0; i < params.size(); i++) r.params[i] = params[i];
        r.response = &resp;
        resp = {};
        return dispatcher(&r, &resp);
    }
    Inbox inbox_;
    ovra_rm_reply_ctx ctx_{};
    ovra_rm_client *client_ = nullptr;
};

TEST_F(RmFamilies, GpioInterruptReachesTheApplicationInItsTask) {
    OVRA_GPIO_CFG cfg{12, 0, OVRA_GPIO_INPUT, OVRA_GPIO_PULL_UP, 0};
    // 0x5A is a marker and not a real address; it is compared but not followed.
    OVRA_GPIO_INT_CFG ic{OVRA_GPIO_TRIGGER_RISING, AppCallback, reinterpret_cast<void *>(0x5A)};
    ovra_rm_response resp{};
    ASSERT_EQ(Call(ovra_gpio_dev_dispatcher_req_priv, OVRA_RM_FAM_GPIO_DEV, 501,
                   {reinterpret_cast<uintptr_t>(&cfg), reinterpret_cast<uintptr_t>(&ic)}, resp),
              uint32_t(OVRA_RM_OK));
    ASSERT_EQ(resp.result, 0);
    // The id the application uses for its handle, as opposed to the handle itself.
    uintptr_t app_id = resp.out[0];
    ASSERT_NE(app_id, 0u);

    devinfo::set_input(12, 1);
    {
        std::unique_lock lk(inbox_.m);
        // The predicate is tested under the lock before waiting, so a message that came before
        // this line is not missed.
        ASSERT_TRUE(inbox_.cv.wait_for(lk, 5s, [&] { return !inbox_.msgs.empty(); }));
        EXPECT_EQ(inbox_.msgs[0].app_id, app_id);
        EXPECT_EQ(inbox_.msgs[0].callback, reinterpret_cast<void *>(AppCallback));
        EXPECT_EQ(inbox_.msgs[0].argument, reinterpret_cast<void *>(0x5A));
        EXPECT_TRUE(inbox_.in_firmware_task[0]);
    }
    // The same handle through family 35: read, then release.
    uint32_t level = 0;
    // Sub id 2 reads the level into the pointer given and sub id 1 releases. The id came from the
    // other GPIO family, so the two must share their handles.
    ASSERT_EQ(Call(ovra_gpio_dispatcher_req_priv, OVRA_RM_FAM_GPIO, 2,
                   {app_id, reinterpret_cast<uintptr_t>(&level)}, resp),
              uint32_t(OVRA_RM_OK));
    EXPECT_EQ(resp.result, 0);
    EXPECT_EQ(level, 1u);
    ASSERT_EQ(Call(ovra_gpio_dispatcher_req_priv, OVRA_RM_FAM_GPIO, 1, {app_id}, resp), uint32_t(OVRA_RM_OK));
    EXPECT_EQ(resp.result, 0);
    // The id was released just above, so the dispatcher itself refuses it.
    EXPECT_EQ(Call(ovra_gpio_dispatcher_req_priv, OVRA_RM_FAM_GPIO, 2,
                   {app_id, reinterpret_cast<uintptr_t>(&level)}, resp),
              uint32_t(OVRA_RM_INVALID));
}

TEST_F(RmFamilies, RefusesForeignHandlesAndUnknownSubIds) {
    ASSERT_TRUE(devinfo::i2c_attach(2, 3, 0x48));
    ovra_rm_response resp{};
    ASSERT_EQ(Call(ovra_i2c_dispatcher_req_priv, OVRA_RM_FAM_I2C, 0, {2, 3}, resp), uint32_t(OVRA_RM_OK));
    uintptr_t id = resp.out[0];
    uint8_t b[2] = {0xCA, 0xFE}, back[2] = {};
    // Sub id 2 writes and sub id 3 reads, here two bytes from register 4 of the device at 0x48.
    ASSERT_EQ(Call(ovra_i2c_dispatcher_req_priv, OVRA_RM_FAM_I2C, 2,
                   {id, 0x48, 4, reinterpret_cast<uintptr_t>(b), 2}, resp),
              uint32_t(OVRA_RM_OK));
    EXPECT_EQ(resp.result, OVRA_I2C_OK);
    ASSERT_EQ(Call(ovra_i2c_dispatcher_req_priv, OVRA_RM_FAM_I2C, 3,
                   {id, 0x48, 4, reinterpret_cast<uintptr_t>(back), 2}, resp),
              uint32_t(OVRA_RM_OK));
    EXPECT_EQ(back[1], 0xFE);

    // This id was not given to the client, so the request is refused as invalid.
    EXPECT_EQ(Call(ovra_i2c_dispatcher_req_priv, OVRA_RM_FAM_I2C, 3, {id + 100, 0x48, 4, 0, 1}, resp),
              uint32_t(OVRA_RM_INVALID));
    // With a good id but a sub id the family lacks, the answer is "unknown" and not "invalid".
    EXPECT_EQ(Call(ovra_i2c_dispatcher_req_priv, OVRA_RM_FAM_I2C, 9, {id}, resp), uint32_t(OVRA_RM_UNKNOWN));
    // The id is live, but as an I2C handle; the UART family must not accept it.
    EXPECT_EQ(Call(ovra_uart_dispatcher_req_priv, OVRA_RM_FAM_UART, 4, {id, 0, 1}, resp),
              uint32_t(OVRA_RM_INVALID));
    EXPECT_EQ(Call(ovra_gpio_dev_dispatcher_req_priv, OVRA_RM_FAM_GPIO_DEV, 3, {}, resp),
              uint32_t(OVRA_RM_UNKNOWN));
    // What the application leaves open the resource manager releases.
    EXPECT_EQ(ovra_i2c_rm_release(nullptr, nullptr), uint32_t(OVRA_RM_INVALID));
    // Turns the application's id back into the handle, which is what the release function takes.
    void *h = ovra_rm_client_find_handle(client_, OVRA_RM_FAM_I2C, id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ovra_i2c_rm_release(h, nullptr), 0u);
    // The handle is already closed, so the second release reports a failure, unlike the null
    // handle above, which is invalid.
    EXPECT_EQ(ovra_i2c_rm_release(h, nullptr), uint32_t(OVRA_RM_FAILED));
}

}  // namespace
