// The service link: opening once per boot, its failures at each step, the
// missing image, an invocation that fails, and what each request costs.
#include <string.h>

#include "crypto_test_support.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

using namespace crypto_test;

namespace {

// Checks the link between the crypto calls and the trusted side by counting steps: how often the
// environment is fetched, the image loaded and the application invoked. The helper here asks for
// 16 random bytes and answers 1 or 0, which costs one invocation while the command log is off.
// Tests set a fault or spoil the image, then compare return codes, counters and live objects. A
// failed opening is remembered, so a test that wants another attempt must call
// crypto_service_reset first.
int _one_request() {
    uint8_t r[16];
    return ovra_crypto_prng_get_data(r, sizeof r) == sizeof r ? 1 : 0;
}

TEST_F(Crypto, AFreshModuleCarriesTheImageAndOpensOnceAtTheFirstRequest) {
    // The struct keyword is needed because the function efs_stat hides the type of the same name.
    struct efs_stat st {};
    ASSERT_EQ(efs_stat(TZ_APP_IMAGE_PATH, &st), 0);
    EXPECT_EQ(tz_step_count(TZ_STEP_LOAD), 0u);
    ASSERT_EQ(_one_request(), 1);
    ASSERT_EQ(_one_request(), 1);
    EXPECT_EQ(tz_step_count(TZ_STEP_ENV_GET), 1u);
    EXPECT_EQ(tz_step_count(TZ_STEP_LOAD), 1u);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), 2u);
    EXPECT_EQ(tz_bw_votes(), 0);
    // The module keeps the image it lost: a second provisioning does not
    // bring it back.
    ASSERT_EQ(efs_unlink(TZ_APP_IMAGE_PATH), 0);
    // This is the same root as in the fixture, so the call meets a state directory that was
    // already provisioned.
    ASSERT_EQ(tz_set_root((root + "/modem").c_str()), 0);
    EXPECT_NE(efs_stat(TZ_APP_IMAGE_PATH, &st), 0);
}

TEST_F(Crypto, AMissingImageFailsOnceWithTheFileSystemCodeThenAlwaysMinus999) {
    ASSERT_EQ(efs_unlink(TZ_APP_IMAGE_PATH), 0);
    EXPECT_LT(crypto_service_open(), 0);
    EXPECT_NE(crypto_service_open(), 0);
    EXPECT_EQ(crypto_service_open(), CRYPTO_OPEN_FAILED);
    uint8_t req[8] = {0x43, 0, 0, 0, 4, 0, 0, 0}, resp[20] = {};
    EXPECT_EQ(crypto_service_request(req, 8, resp, 20), CRYPTO_OPEN_FAILED);
    EXPECT_EQ(_one_request(), 0);
    // The counters place the failure: the environment was fetched once, then the absent file ended
    // the opening before the load step. The four calls after the first one did not try again.
    EXPECT_EQ(tz_step_count(TZ_STEP_ENV_GET), 1u);
    EXPECT_EQ(tz_step_count(TZ_STEP_LOAD), 0u);
    EXPECT_EQ(tz_step_count(TZ_STEP_APP_INVOKE), 0u);
    EXPECT_EQ(tz_live_objects(), 0);
}

TEST_F(Crypto, EachOpeningStepFailsCleanly) {
    struct {
        tz_step step;
        int32_t code, want;
    } rows[] = {
        {TZ_STEP_ENV_GET, TZ_ERR_UNAVAILABLE, TZ_ERR_UNAVAILABLE},
        {TZ_STEP_ENV_OPEN, TZ_ERR_GENERIC, TZ_ERR_GENERIC},
        {TZ_STEP_LOAD, TZ_ERR_BAD_IMAGE, TZ_ERR_BAD_IMAGE},
        {TZ_STEP_GET_APP, TZ_ERR_GENERIC, CRYPTO_NO_APP_OBJECT},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(int(r.step));
        // Without the reset the remembered failure of the previous row would answer
        // CRYPTO_OPEN_FAILED before this row's fault was reached.
        crypto_service_reset();
        tz_faults_clear();
        tz_fault_set(r.step, r.code, 0);
        EXPECT_EQ(crypto_service_open(), r.want);
        EXPECT_EQ(crypto_service_open(), CRYPTO_OPEN_FAILED);
        EXPECT_EQ(tz_live_objects(), 0);
        if (r.step == TZ_STEP_GET_APP) {
            // Only at this step is the image already loaded, so only here must the opening undo a
            // load.
            EXPECT_EQ(tz_step_count(TZ_STEP_UNLOAD), 1u);
        }
    }
    // A corrupt image is refused by the loader.
    crypto_service_reset();
    tz_faults_clear();
    const uint8_t junk[44] = {1, 2, 3};
    ASSERT_EQ(efs_replace(TZ_APP_IMAGE_PATH, junk, sizeof junk, 0644), 0);
    EXPECT_EQ(crypto_service_open(), TZ_ERR_BAD_IMAGE);
}

TEST_F(Crypto, AFailedInvocationAsksForARestart) {
    kernel_set_time_scale(200);
    // A first good request opens the link, so the fault set below hits a request on an open link.
    ASSERT_EQ(_one_request(), 1);
    int before = power_reboot_requests();
    tz_fault_set(TZ_STEP_APP_INVOKE, TZ_ERR_UNAVAILABLE, 1);
    EXPECT_EQ(_one_request(), 0);
    EXPECT_EQ(power_reboot_requests(), before + 1);
    EXPECT_EQ(tz_bw_votes(), 0);
    // The fixture does not restore the time scale, so it would carry over into later tests.
    kernel_set_time_scale(1);
}

TEST_F(Crypto, NoArgumentCanMakeAnInvocationFail) {
    // Requests whose lengths lie: the trusted side refuses them in its
    // status, the invocation itself succeeds.
    ASSERT_EQ(_one_request(), 1);
    int before = power_reboot_requests();
    struct {
        std::vector<uint8_t> req;
        size_t resp;
    } rows[] = {
        {{0x33, 0, 0, 0, 1, 0, 0, 0}, 12},
        {{0x05, 0, 0, 0, 6, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, 44},
        {{0x43, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}, 16},
        {{0x48, 0, 0, 0, 0x10, 0, 0, 0, 0x0b, 0, 0xff, 0xff}, 32},
        {{0x29, 0, 0, 0, 1, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, 12},
        {{0x77, 0, 0, 0}, 12},
    };
    for (auto &r : rows) {
        std::vector<uint8_t> resp(r.resp, 0);
        EXPECT_EQ(
            crypto_service_request(r.req.data(), uint32_t(r.req.size()), resp.data(), uint32_t(resp.size())),
            0);
        // The reply to 0x48 carries its status in the third word, the replies to the other
        // commands here in the second.
        uint32_t status = r.req[0] == 0x48 ? crypto_rd32(resp.data() + 8) : crypto_rd32(resp.data() + 4);
        EXPECT_NE(status, 0u);
    }
    EXPECT_EQ(power_reboot_requests(), before);
}

TEST_F(Crypto, TheCommandLogIsFetchedOnlyWhenSwitchedOn) {
    std::vector<uint32_t> cmds;
    // A lambda passed as a plain function pointer cannot capture, so the vector travels through
    // the user pointer. It dies with the test body, and TearDown removes the hook before anything
    // else.
    tz_set_record_hook([](const uint8_t *req, size_t, const uint8_t *, size_t,
                          void *u) { static_cast<std::vector<uint32_t> *>(u)->push_back(crypto_rd32(req)); },
                       &cmds);
    ASSERT_EQ(_one_request(), 1);
    EXPECT_EQ(cmds, (std::vector<uint32_t>{0x43}));
    cmds.clear();
    crypto_service_set_cmdlog(1);
    ASSERT_EQ(_one_request(), 1);
    EXPECT_EQ(cmds, (std::vector<uint32_t>{0x43, 0x47}));
}

}  // namespace
