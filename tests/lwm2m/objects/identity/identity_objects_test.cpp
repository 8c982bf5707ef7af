// The identity objects per mode: the module's identities (33207) on the
// maker's customization, Portfolio (16) on the carrier mode that writes it
// and in ACL test mode, the host device information (10255 in mode 0, 10241
// in the others).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/objects/identity/identity_texts.h"
#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;
using lwm2m_peer::to_bytes;

std::string info(int (*get)(char *, size_t)) {
    char text[128] = "";
    EXPECT_EQ(get(text, sizeof text), 0);
    return text;
}

// A partial update of Identity k of a Portfolio instance.
Bytes identity(int k, const std::string &text) {
    Bytes inner{uint8_t(0x48), uint8_t(k), uint8_t(text.size())};
    inner.insert(inner.end(), text.begin(), text.end());
    Bytes tlv{0x88, 0x00, uint8_t(inner.size())};
    tlv.insert(tlv.end(), inner.begin(), inner.end());
    return tlv;
}

class IdentityObjects : public ObjectServer {
   protected:
    std::map<int, Bytes> identities(int i) {
        return tlv_instances(read("/16/" + std::to_string(i) + "/0").payload);
    }
};

TEST_F(IdentityObjects, TheMakersModeShowsTheModulesIdentities) {
    start(3);
    EXPECT_TRUE(registered(33207)) << registration;
    EXPECT_FALSE(registered(16)) << registration;
    EXPECT_FALSE(registered(10255)) << registration;
    EXPECT_EQ(text("/33207/0/0"), kTid);
    EXPECT_EQ(text("/33207/0/1"), "");
    EXPECT_EQ(text("/33207/0/2"), info(zavel_lwm2m_utils_get_factory_imei));
    // The simulated module still has its factory IMEI: no serial number.
    EXPECT_EQ(info(zavel_lwm2m_utils_get_imei), info(zavel_lwm2m_utils_get_factory_imei));
    EXPECT_EQ(text("/33207/0/3"), "");
    EXPECT_EQ(text("/33207/0/4"), info(zavel_lwm2m_utils_get_imsi));
    std::string iccid = info(zavel_lwm2m_utils_get_iccid);
    EXPECT_EQ(text("/33207/0/5"), iccid);
    EXPECT_FALSE(iccid.empty());
    EXPECT_EQ(write_text("/33207/0/1", "x").code, 0x85);
    EXPECT_EQ(remove("/33207/0").code >> 5, 4);
}

TEST_F(IdentityObjects, PortfolioKeepsTheHostsTextsInModeOne) {
    start(1);
    ASSERT_TRUE(registered(16)) << registration;
    EXPECT_NE(registration.find("</16/1>"), std::string::npos) << registration;
    ASSERT_EQ(update("/16/0", identity(0, "host-0-id")).code, 0x44);
    ASSERT_EQ(update("/16/0", identity(2, "HostModel")).code, 0x44);
    ASSERT_EQ(update("/16/1", identity(3, "sw 2.1")).code, 0x44);
    std::map<int, Bytes> got = identities(0);
    EXPECT_EQ(got[0], to_bytes("host-0-id"));
    EXPECT_EQ(got[2], to_bytes("HostModel"));
    EXPECT_EQ(identities(1)[3], to_bytes("sw 2.1"));
    // Host 0's identity and model are the NV texts the host information uses.
    char text[ZAVEL_NV_TEXT_SIZE] = "";
    ASSERT_EQ(zavel_identity_text_read(ZAVEL_NV_IDENTITY_ITEM, 0, text), 0);
    EXPECT_STREQ(text, "host-0-id");
    ASSERT_EQ(zavel_identity_text_read(ZAVEL_NV_HOST_ITEM, 2, text), 0);
    EXPECT_STREQ(text, "HostModel");
    // 64 characters fit the slot; 65 are refused and leave the old text.
    std::string fits(64, 'f'), too_long(65, 'x');
    EXPECT_EQ(update("/16/0", identity(0, fits)).code, 0x44);
    EXPECT_EQ(identities(0)[0], to_bytes(fits));
    EXPECT_EQ(update("/16/0", identity(0, too_long)).code, 0x80);
    EXPECT_EQ(identities(0)[0], to_bytes(fits));
    EXPECT_EQ(identities(0)[2], to_bytes("HostModel"));
}

TEST_F(IdentityObjects, OutsideModeOneTheAclTestPortfolioIsFixed) {
    start(0, "ACL_TEST_ACTIVE=1\nAGENT_DEV_INFO=1\n");
    ASSERT_TRUE(registered(16)) << registration;
    std::map<int, Bytes> got = identities(1);
    EXPECT_EQ(got[0], to_bytes("Identity1"));
    EXPECT_EQ(update("/16/1", identity(0, "mine")).code, 0x80);
    EXPECT_EQ(identities(1)[0], to_bytes("Identity1"));

    // Mode 0 carries the host information as 10255 (never 10241).
    ASSERT_TRUE(registered(10255)) << registration;
    EXPECT_FALSE(registered(10241)) << registration;
    ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, 0, "Maker", 5), 0);
    ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, 2, "Model X", 7), 0);
    ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_IDENTITY_ITEM, 0, "HOST-0001", 9), 0);
    EXPECT_EQ(text("/10255/0/0"), "Maker");
    EXPECT_EQ(text("/10255/0/1"), "Model X");
    EXPECT_EQ(text("/10255/0/2"), "HOST-0001");
    EXPECT_EQ(read("/10241/0/5905").code, 0x84);
    EXPECT_EQ(write_text("/10255/0/0", "x").code, 0x85);
}

// Outside mode 0 the host information is 10241: hosts 0 and 1, resources
// 5905-5908 over the same NV texts.
TEST_F(IdentityObjects, OtherModesCarryTheHostInformationAs10241) {
    start(1, "AGENT_DEV_INFO=1\n");
    EXPECT_NE(registration.find("</10241/0>,</10241/1>"), std::string::npos) << registration;
    EXPECT_FALSE(registered(10255)) << registration;
    const char *texts[] = {"Maker", "Maker B", "Model X", "Model Y", "1.0", "2.0"};
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, k, texts[k], strlen(texts[k])), 0);
    ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_IDENTITY_ITEM, 1, "HOST-0002", 9), 0);
    EXPECT_EQ(text("/10241/1/5905"), "Maker B");
    EXPECT_EQ(text("/10241/1/5906"), "Model Y");
    EXPECT_EQ(text("/10241/1/5907"), "HOST-0002");
    EXPECT_EQ(text("/10241/1/5908"), "2.0");
    EXPECT_EQ(text("/10241/0/5905"), "Maker");
    EXPECT_EQ(text("/10241/0/5908"), "1.0");
    EXPECT_EQ(text("/10241/0/5907"), "");
    EXPECT_EQ(read("/10241/0/0").code, 0x84);
    EXPECT_EQ(read("/10255/0/0").code, 0x84);
    EXPECT_EQ(write_text("/10241/0/5905", "x").code, 0x85);
}

TEST_F(IdentityObjects, TheAclTestPortfolioNeedsItsSetting) {
    start(0);
    EXPECT_FALSE(registered(16)) << registration;
    EXPECT_FALSE(registered(10255)) << registration;
}

}  // namespace
