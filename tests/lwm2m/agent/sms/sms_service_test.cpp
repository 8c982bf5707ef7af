// The service-centre address through the simulated modem: written, read
// back, and the lengths the address field cannot hold.
#include "lwm2m/agent/sms/sms_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bench/firmware_bench.h"

namespace {

zavel_lwm2m_sms_sca sca(const char *text) {
    zavel_lwm2m_sms_sca s{};
    strncpy(s.text, text, sizeof s.text - 1);
    return s;
}

TEST(SmsService, ScaIsWrittenAndReadBack) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_EQ(zavel_lwm2m_utils_sms_set_sca(sca("+491720000000")), 0);
    zavel_lwm2m_sms_sca out{};
    ASSERT_EQ(zavel_lwm2m_utils_sms_get_sca(&out), 0);
    EXPECT_STREQ(out.text, "491720000000");  // the "+" becomes the international type
    EXPECT_STREQ(reinterpret_cast<const char *>(out.record), "145");
    // 22 characters do not reach the modem.
    zavel_lwm2m_sms_sca full{};
    memset(full.text, '1', sizeof full.text);
    EXPECT_EQ(zavel_lwm2m_utils_sms_set_sca(full), -2);
    EXPECT_EQ(zavel_lwm2m_utils_sms_set_sca(sca("5550100")), 0);
    ASSERT_EQ(zavel_lwm2m_utils_sms_get_sca(&out), 0);
    EXPECT_STREQ(out.text, "5550100");
    EXPECT_STREQ(reinterpret_cast<const char *>(out.record), "129");
    EXPECT_EQ(zavel_lwm2m_utils_sms_get_sca(nullptr), -2);
}

}  // namespace
