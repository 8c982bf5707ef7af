// Applications reach the secure store through request family 27: never as
// an internal or privileged caller, only with their own objects, and what
// they leave open is closed when they stop.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_secure_ms.h"
#include "security/secure_store/secure_ms.h"
#include "bench/rm_client.h"

namespace {

using namespace std::chrono_literals;

// Plays an application that uses the secure store through the resource manager, next to firmware
// code that calls the store directly. The fixture boots the firmware, waits for the main loop and
// registers the client; each request then carries its parameters as integers, with buffers passed
// by address. Two answers must be kept apart: the status says whether the request was accepted,
// the result what the store did with it. Releasing the client stands for the application stopping.
struct StoreApp {
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, [](void *, const ovra_rm_reply_record *) { return 0; }, this};
    ovra_rm_client *client = nullptr;
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    uint32_t call(uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, OVRA_RM_FAM_SECSTORE, sub, params, resp);
    }
    intptr_t op(uint16_t sub, std::vector<uintptr_t> params, uint32_t status = OVRA_RM_OK) {
        ovra_rm_response resp{};
        EXPECT_EQ(status, call(sub, params, resp)) << sub;
        return resp.result;
    }
    uintptr_t open(int8_t folder, uint16_t number, uint16_t flags, uint16_t sub = OVRA_SECURE_MS_SUB_OPEN) {
        // resp starts zeroed so that a request refused before it reaches the store reads as result
        // 0.
        ovra_rm_response resp{};
        // The folder is widened through a signed type first, so -1 arrives as all ones and not as
        // 255.
        EXPECT_EQ(0u, call(sub, {uintptr_t(intptr_t(folder)), number, flags}, resp));
        // A returned 0 means the open failed; the tests fetch the reason with a last-error request
        // straight afterwards.
        return resp.result == 1 ? resp.out[0] : 0;
    }
};

class SecureMsFamily : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop(30s));
        ASSERT_TRUE(app.register_client());
    }
    void TearDown() override {
        // A test may have released the client already, so it is released here only while it is
        // still registered.
        if (app.client && ovra_rm_client_valid(app.client)) ovra_rm_client_release(app.client);
    }
    FirmwareBench fw;
    StoreApp app;
};

TEST_F(SecureMsFamily, ApplicationsAreNeverPrivileged) {
    // A protected record of the firmware's own.
    OVRA_SECURE_MS_HANDLE h = nullptr;
    uint8_t secret[16] = {1, 2, 3};
    // The record is created as privileged by the firmware itself, which gives the application
    // something real to be refused.
    ASSERT_EQ(1, ovra_secure_ms_open(&h, -1, 3, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_PRIVILEGED, 1));
    ASSERT_EQ(1, ovra_secure_ms_write(h, secret, sizeof secret));
    ASSERT_EQ(1, ovra_secure_ms_close(h));
    for (uint16_t sub : {OVRA_SECURE_MS_SUB_OPEN, OVRA_SECURE_MS_SUB_OPEN_PLAIN}) {
        EXPECT_EQ(0u, app.open(-1, 3, OVRA_SECURE_MS_O_PRIVILEGED, sub));
        EXPECT_EQ(OVRA_SECURE_MS_DENIED, app.op(OVRA_SECURE_MS_SUB_LAST_ERROR, {0}));
        EXPECT_EQ(0u, app.open(-1, 1, OVRA_SECURE_MS_O_PRIVILEGED, sub));  // the store key's record
        EXPECT_EQ(OVRA_SECURE_MS_BAD_ARG, app.op(OVRA_SECURE_MS_SUB_LAST_ERROR, {0}));
    }
    // A record created by the application with the privileged flag is not protected.
    uintptr_t id = app.open(2, 5, OVRA_SECURE_MS_O_CREATE | OVRA_SECURE_MS_O_PRIVILEGED);
    ASSERT_NE(0u, id);
    char data[] = "app value";
    // The size includes the closing zero, 10 bytes in all, so the text read back can be compared
    // as a string.
    EXPECT_EQ(1, app.op(OVRA_SECURE_MS_SUB_WRITE, {id, uintptr_t(data), sizeof data}));
    EXPECT_EQ(1, app.op(OVRA_SECURE_MS_SUB_CLOSE, {id}));
    // Opening again with no flags works, which it would not do if the privileged flag had been
    // honoured at creation.
    id = app.open(2, 5, 0);
    ASSERT_NE(0u, id);
    char buf[32] = {};
    uint32_t n = 0;
    EXPECT_EQ(1, app.op(OVRA_SECURE_MS_SUB_READ, {id, sizeof buf, uintptr_t(buf), uintptr_t(&n)}));
    EXPECT_STREQ(data, buf);
    EXPECT_EQ(1, app.op(OVRA_SECURE_MS_SUB_CLOSE, {id}));
    // The closed id is turned away by the request status, and the result stays at its initial 0.
    EXPECT_EQ(0, app.op(OVRA_SECURE_MS_SUB_CLOSE, {id}, OVRA_RM_INVALID));  // gone
    EXPECT_EQ(0, app.op(40, {}, OVRA_RM_UNKNOWN));
}

TEST_F(SecureMsFamily, ObjectsLeftOpenAreClosedWhenTheApplicationStops) {
    uintptr_t id = app.open(3, 9, OVRA_SECURE_MS_O_CREATE);
    ASSERT_NE(0u, id);
    uint8_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(1, app.op(OVRA_SECURE_MS_SUB_WRITE, {id, uintptr_t(v), sizeof v}));
    EXPECT_EQ(1, secure_ms_open_count());
    EXPECT_EQ(0, app.op(OVRA_SECURE_MS_SUB_ERASE, {3}));  // busy
    ovra_rm_client_release(app.client);
    // Cleared so that TearDown does not look at a client that is gone.
    app.client = nullptr;
    EXPECT_EQ(0, secure_ms_open_count());
    EXPECT_TRUE(fw.file_exists("SDA/USD3/9"));  // the write reached the file at the close
    // The same erase was refused while the object was open, so its success shows that the stop
    // really closed it.
    EXPECT_EQ(1, ovra_secure_ms_erase(3));
}

}  // namespace
