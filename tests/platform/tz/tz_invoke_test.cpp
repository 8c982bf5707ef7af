// The trusted-execution client on the host: object references, argument
// counts, injected faults and the bandwidth vote.
#include <gtest/gtest.h>

#include "platform/tz/tz.h"

namespace {

class TzInvoke : public ::testing::Test {
   protected:
    void SetUp() override { tz_faults_clear(); }
    void TearDown() override { tz_faults_clear(); }
};

TEST_F(TzInvoke, ReferencesLiveUntilTheirLastRelease) {
    const int before = tz_live_objects();
    tz_obj env{};
    ASSERT_EQ(tz_client_env_get(&env), TZ_OK);
    EXPECT_EQ(tz_live_objects(), before + 1);
    ASSERT_EQ(tz_retain(env), TZ_OK);
    ASSERT_EQ(tz_release(env), TZ_OK);
    EXPECT_EQ(tz_live_objects(), before + 1);
    ASSERT_EQ(tz_release(env), TZ_OK);
    EXPECT_EQ(tz_live_objects(), before);
    // A released object, or none, answers nothing.
    EXPECT_EQ(tz_release(env), TZ_ERR_NO_OBJECT);
    EXPECT_EQ(tz_invoke(tz_obj{}, 0, nullptr, 0), TZ_ERR_NO_OBJECT);
}

TEST_F(TzInvoke, TheEnvironmentOpensOnlyTheLoaderClassWithTheRightCounts) {
    tz_obj env{};
    ASSERT_EQ(tz_client_env_get(&env), TZ_OK);
    uint8_t cls[4] = {TZ_CLASS_APP_LOADER, 0, 0, 0}, other[4] = {7, 0, 0, 0};
    tz_arg args[2];
    args[0].b = {other, 4};
    args[1].o = tz_obj{};
    EXPECT_EQ(tz_invoke(env, 0, args, TZ_COUNTS(1, 0, 0, 1)), TZ_ERR_INVALID);
    args[0].b = {cls, 4};
    EXPECT_EQ(tz_invoke(env, 0, args, TZ_COUNTS(1, 1, 0, 0)), TZ_ERR_INVALID);
    ASSERT_EQ(tz_invoke(env, 0, args, TZ_COUNTS(1, 0, 0, 1)), TZ_OK);
    tz_obj loader = args[1].o;
    // The loader takes only the image a factory module carries.
    uint8_t junk[8] = {};
    tz_arg load[2];
    load[0].b = {junk, sizeof junk};
    load[1].o = tz_obj{};
    EXPECT_EQ(tz_invoke(loader, 0, load, TZ_COUNTS(1, 0, 0, 1)), TZ_ERR_BAD_IMAGE);
    size_t n = 0;
    const uint8_t *img = tz_app_image(&n);
    load[0].b = {const_cast<uint8_t *>(img), n};
    ASSERT_EQ(tz_invoke(loader, 0, load, TZ_COUNTS(1, 0, 0, 1)), TZ_OK);
    tz_obj ctrl = load[1].o;
    // After an unload there is no application object to get.
    ASSERT_EQ(tz_invoke(ctrl, 1, nullptr, 0), TZ_OK);
    tz_arg app[1];
    app[0].o = tz_obj{};
    EXPECT_EQ(tz_invoke(ctrl, 2, app, TZ_COUNTS(0, 0, 0, 1)), TZ_ERR_INVALID);
    for (tz_obj o : {ctrl, loader, env}) EXPECT_EQ(tz_release(o), TZ_OK);
}

TEST_F(TzInvoke, FaultsFireOnceOrAlwaysAndVotesCount) {
    tz_obj env{};
    tz_fault_set(TZ_STEP_ENV_GET, TZ_ERR_UNAVAILABLE, 1);
    EXPECT_EQ(tz_client_env_get(&env), TZ_ERR_UNAVAILABLE);
    ASSERT_EQ(tz_client_env_get(&env), TZ_OK);
    tz_fault_set(TZ_STEP_RELEASE, TZ_ERR_GENERIC, 0);
    EXPECT_EQ(tz_release(env), TZ_ERR_GENERIC);
    EXPECT_EQ(tz_release(env), TZ_ERR_GENERIC);
    tz_fault_set(TZ_STEP_RELEASE, 0, 0);
    EXPECT_EQ(tz_release(env), TZ_OK);
    EXPECT_EQ(tz_step_count(TZ_STEP_ENV_GET), 2u);
    const int v = tz_bw_votes();
    tz_bw_vote(2);
    tz_bw_vote(2);
    EXPECT_EQ(tz_bw_votes(), v + 2);
    tz_bw_unvote();
    tz_bw_unvote();
    EXPECT_EQ(tz_bw_votes(), v);
}

}  // namespace
