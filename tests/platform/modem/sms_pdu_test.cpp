// SMS-DELIVER TPDUs of the simulated modem: 7-bit packing across octet
// boundaries, the originator's address and the message class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/modem/modem_sms_pdu.h"

namespace {

TEST(SmsPdu, TextsSurviveTheSeptetPacking) {
    const std::string texts[] = {"", "a", "hello", "1234567", "12345678", "@$_ ok?", std::string(160, 'z')};
    for (const std::string &t : texts) {
        std::vector<uint8_t> pdu;
        ASSERT_TRUE(modem_sms_deliver_tpdu("+15550100", t, pdu)) << t;
        std::string from, text;
        ASSERT_TRUE(modem_sms_read_deliver(pdu.data(), pdu.size(), from, text)) << t;
        EXPECT_EQ(from, "+15550100");
        EXPECT_EQ(text, t);
        EXPECT_EQ(modem_sms_tpdu_class(pdu.data(), pdu.size()), 4u);
    }
}

TEST(SmsPdu, KnownEncodingAndLimits) {
    std::vector<uint8_t> pdu;
    ASSERT_TRUE(modem_sms_deliver_tpdu("12345", "hello", pdu));
    // First octet, 5 digits national, 21 43 F5, PID, DCS, 7 time-stamp octets, 5 septets.
    std::vector<uint8_t> head = {0x04, 0x05, 0x81, 0x21, 0x43, 0xF5, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(pdu.begin(), pdu.begin() + 8), head);
    std::vector<uint8_t> body = {0x05, 0xE8, 0x32, 0x9B, 0xFD, 0x06};
    EXPECT_EQ(std::vector<uint8_t>(pdu.begin() + 15, pdu.end()), body);
    EXPECT_FALSE(modem_sms_deliver_tpdu("+1555x", "hi", pdu));
    EXPECT_FALSE(modem_sms_deliver_tpdu("+123456789012345678901", "hi", pdu));
    EXPECT_FALSE(modem_sms_deliver_tpdu("+1555", std::string(161, 'a'), pdu));
    // Class 0 and class 2 data coding schemes.
    std::vector<uint8_t> flash = {0x04, 0x02, 0x81, 0x21, 0x00, 0x10};
    EXPECT_EQ(modem_sms_tpdu_class(flash.data(), flash.size()), 0u);
    flash[5] = 0xF2;
    EXPECT_EQ(modem_sms_tpdu_class(flash.data(), flash.size()), 2u);
    EXPECT_EQ(modem_sms_tpdu_class(flash.data(), 3), 4u);
}

}  // namespace
