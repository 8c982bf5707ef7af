// The replay record of the secured SMS on a booted module's file system: a
// tag is refused again in this life and the next, a file the previous
// version wrote is honoured, the file is shortened at its bound to the
// newest tags, and neither a failed or cut append nor a file removed under
// the record lets a command through twice.
#include "lwm2m/agent/sms/sms_replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "lwm2m/agent/sms/secured_sms.h"
#include "platform/efs/efs.h"

namespace {

struct Tag {
    uint8_t b[16];
};

Tag tag(uint32_t n) {
    Tag t{};
    for (int i = 0; i < 4; i++) t.b[i] = uint8_t(n >> (8 * i));
    t.b[15] = 0xA5;
    return t;
}

std::string line(uint32_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : tag(n).b) s += {digits[b >> 4], digits[b & 15]};
    return s + "\n";
}

class SmsReplay : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        sms_replay_reset_for_restart();
    }
    void TearDown() override { sms_replay_reset_for_restart(); }
    static int record(uint32_t n) { return sms_replay_record(tag(n).b); }
    std::string file() const {
        std::ifstream in(fw.host_path(SMS_SECURED_REPLAY_FILE), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    FirmwareBench fw;
};

TEST_F(SmsReplay, ATagIsRefusedAgainInThisLifeAndTheNext) {
    EXPECT_EQ(record(1), 1);
    EXPECT_EQ(record(1), 0);
    EXPECT_EQ(record(2), 1);
    EXPECT_EQ(file(), line(1) + line(2));
    sms_replay_reset_for_restart();
    EXPECT_EQ(record(1), 0);
    EXPECT_EQ(record(2), 0);
    EXPECT_EQ(record(3), 1);
    EXPECT_EQ(file(), line(1) + line(2) + line(3));
    EXPECT_EQ(fw.log_count("Secured SMS already received: ignored"), 3);
}

// The previous version kept the newest 32 lines, replacing the file whole.
TEST_F(SmsReplay, AnOlderFileIsHonouredAndTheFileIsShortenedToTheNewest) {
    std::string old;
    for (uint32_t n = 0; n < SMS_SECURED_REPLAY_TAGS; n++) old += line(n);
    fw.put_file(SMS_SECURED_REPLAY_FILE, old);
    for (uint32_t n = 0; n < SMS_SECURED_REPLAY_TAGS; n++) ASSERT_EQ(record(n), 0) << n;
    const uint32_t last = SMS_SECURED_REPLAY_LINES - 1;
    for (uint32_t n = SMS_SECURED_REPLAY_TAGS; n < last; n++) ASSERT_EQ(record(n), 1) << n;
    EXPECT_EQ(file().size(), size_t(last) * 33);
    ASSERT_EQ(record(last), 1);  // the line that reaches the bound
    std::string newest;
    for (uint32_t n = last + 1 - SMS_SECURED_REPLAY_TAGS; n <= last; n++) newest += line(n);
    EXPECT_EQ(file(), newest);
    sms_replay_reset_for_restart();
    EXPECT_EQ(record(last + 1 - SMS_SECURED_REPLAY_TAGS), 0);
    EXPECT_EQ(record(last - SMS_SECURED_REPLAY_TAGS), 1);  // no longer among the newest
}

TEST_F(SmsReplay, AFailedAppendRunsNothingAndAPartLineIsDropped) {
    ASSERT_EQ(record(1), 1);
    efs_ctl_fail_after_here(EFS_STEP_WRITE, 0);
    EXPECT_EQ(record(2), 0);
    efs_ctl_fail_after(EFS_STEP_WRITE, -1, 0);
    EXPECT_EQ(fw.log_count("Secured SMS: replay state not written"), 1);
    EXPECT_EQ(record(2), 1);
    // What a kill in the middle of an append leaves, read at the next boot.
    fw.put_file(SMS_SECURED_REPLAY_FILE, line(1) + line(2) + line(3).substr(0, 16));
    sms_replay_reset_for_restart();
    EXPECT_EQ(record(2), 0);
    EXPECT_EQ(record(3), 1);
    EXPECT_EQ(file(), line(1) + line(2) + line(3));
}

TEST_F(SmsReplay, AFileRemovedOrReplacedUnderTheRecordForgetsNothing) {
    ASSERT_EQ(record(1), 1);
    ASSERT_EQ(efs_unlink(SMS_SECURED_REPLAY_FILE), 0);
    EXPECT_EQ(record(1), 0);
    EXPECT_EQ(file(), line(1));
    const std::string other = line(7);
    ASSERT_EQ(efs_replace(SMS_SECURED_REPLAY_FILE, other.data(), other.size(), 0600), 0);
    EXPECT_EQ(record(7), 0);
    EXPECT_EQ(record(1), 0);
    ASSERT_EQ(record(2), 1);
    sms_replay_reset_for_restart();
    for (uint32_t n : {1u, 2u, 7u}) EXPECT_EQ(record(n), 0) << n;
}

}  // namespace
