// The SMS push store: sender matching, the two payload encodings, reads
// oldest first, and the per-slot bound that keeps a flood off the heap; and
// a text SMS from a registered sender reaching the store through the
// firmware's SMS manager.
#include "lwm2m/agent/sms/sms_push.h"

#include <gtest/gtest.h>

#include <string>

#include "bench/firmware_bench.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_trace.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// Every test starts with a booted bench and one fresh slot. The store is reset before init as well
// as after the test, so slots, senders and messages from one test do not carry over to the next.
class SmsPush : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ovra_trace_enable_all(1);
        zavel_lwm2m_sms_push_reset();
        ASSERT_EQ(zavel_lwm2m_sms_push_init(&slot), 0);
    }
    void TearDown() override { zavel_lwm2m_sms_push_reset(); }
    // Reads one message and removes it from the store. A smaller size offers the store fewer bytes
    // than buf has; it must not exceed 64, the real length of buf.
    std::string get(uint32_t size = 64) {
        uint8_t buf[64];
        uint32_t n = zavel_lwm2m_sms_push_get(slot, buf, size);
        return n == uint32_t(-1) ? "<none>" : std::string(reinterpret_cast<char *>(buf), n);
    }
    FirmwareBench fw;
    uint8_t slot = 0;
};

TEST_F(SmsPush, SendersMatchWithOrWithoutOneLeadingCharacter) {
    ASSERT_EQ(zavel_lwm2m_sms_push_register(slot, "15550100"), 0);
    struct Case {
        const char *number;
        int match;
    };
    // With "15550100" stored, one extra character in front (+15550100) or one missing (5550100)
    // still matches. Two extra (0015550100) do not, and +1555010 has the right length but ends one
    // digit short.
    const Case cases[] = {{"15550100", 1}, {"+15550100", 1}, {"5550100", 1}, {"0015550100", 0},
                          {"15550101", 0}, {"+1555010", 0},  {"", 0}};
    for (const Case &c : cases) {
        // count is passed by address and so is set anew for each case. The 0xFF keeps an entry the
        // call never wrote from passing as slot 0.
        uint8_t slots[8] = {0xFF}, count = 8;
        EXPECT_EQ(zavel_lwm2m_sms_push_process(c.number, slots, &count), c.match) << c.number;
        if (c.match) EXPECT_EQ(slots[0], slot);
    }
    uint8_t slots[8], count = 8;
    EXPECT_EQ(zavel_lwm2m_sms_push_process(std::string(31, '1').c_str(), slots, &count), 0);
    EXPECT_EQ(zavel_lwm2m_sms_push_register(slot, std::string(30, '1').c_str()), -1);
    // Starts at 1 because "15550100" already holds one place; the refused 30-digit number took
    // none. The loop fills the remaining places, so +49 finds the slot full.
    for (int k = 1; k < ZAVEL_LWM2M_SMS_PUSH_SENDERS; k++)
        EXPECT_EQ(zavel_lwm2m_sms_push_register(slot, ("+4" + std::to_string(k)).c_str()), 0);
    EXPECT_EQ(zavel_lwm2m_sms_push_register(slot, "+49"), -1);
    EXPECT_EQ(zavel_lwm2m_sms_push_register(7, "+49"), -1);  // not in use
}

TEST_F(SmsPush, PayloadsAreStoredByEncodingAndReadOldestFirst) {
    const uint8_t hex[] = {'0', 'A', '0', 'b', 'z'};
    EXPECT_EQ(zavel_lwm2m_sms_push_add(slot, 3, hex, 5), 0);  // the odd last digit is dropped
    EXPECT_EQ(zavel_lwm2m_sms_push_add(slot, 2, reinterpret_cast<const uint8_t *>("abcdef"), 6), 0);
    // An unknown encoding (4) and an empty payload are both refused, and the count of 2 below
    // shows that neither left an entry.
    EXPECT_EQ(zavel_lwm2m_sms_push_add(slot, 4, hex, 4), -1);
    EXPECT_EQ(zavel_lwm2m_sms_push_add(slot, 2, hex, 0), -1);
    EXPECT_EQ(zavel_lwm2m_sms_push_count(slot), 2);
    EXPECT_EQ(get(), std::string("\x0a\x0b", 2));
    EXPECT_EQ(get(3), "abc");  // a short buffer still removes the message
    EXPECT_EQ(get(), "<none>");

    // Three messages more than the queue holds push out m0, m1 and m2, so m3 is the oldest left.
    // Each dropped text is two bytes long, which the log line counted below relies on.
    for (int k = 0; k < ZAVEL_LWM2M_SMS_PUSH_QUEUE_MAX + 3; k++) {
        std::string m = "m" + std::to_string(k);
        ASSERT_EQ(zavel_lwm2m_sms_push_add(slot, 2, reinterpret_cast<const uint8_t *>(m.data()), m.size()),
                  0);
    }
    EXPECT_EQ(zavel_lwm2m_sms_push_count(slot), ZAVEL_LWM2M_SMS_PUSH_QUEUE_MAX);
    EXPECT_EQ(get(), "m3");
    EXPECT_EQ(fw.log_count("oldest message of 2 bytes dropped"), 3);
}

TEST_F(SmsPush, ATextFromARegisteredSenderReachesTheStore) {
    ASSERT_EQ(lwm2m_sms_manager_init(nullptr), 0);
    ASSERT_EQ(zavel_lwm2m_sms_push_register(slot, "15550100"), 0);
    std::string reply;
    // Both texts carry the same payload, so the content cannot tell them apart. The count of 0
    // after a single read is what shows that the unregistered sender's text was not stored.
    ASSERT_TRUE(modem_ctl_line("sms deliver +15559999 \"4142\"", reply)) << reply;
    ASSERT_TRUE(modem_ctl_line("sms deliver +15550100 \"4142\"", reply)) << reply;
    for (auto end = std::chrono::steady_clock::now() + 10s; zavel_lwm2m_sms_push_count(slot) == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        // Waiting for a line that is not expected serves as a 20 ms pause between looks at the
        // store.
        fw.wait_for_log("no such line", 20ms);
    }
    EXPECT_EQ(get(), "AB");
    EXPECT_EQ(zavel_lwm2m_sms_push_count(slot), 0);
}

}  // namespace
