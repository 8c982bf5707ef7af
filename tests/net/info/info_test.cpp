// Identities from the booted firmware's information service against the
// modem's scenario: the DMS texts, SIM files and subscriber numbers, platform
// identifiers, the customization item, and the forbidden-PLMN file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/firmware_bench.h"
#include "ovra/ovra_info.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi_uim.h"

using namespace std::chrono_literals;

namespace {

// The tests compare against these texts literally, so a change here has to be repeated in their
// expected values. Two forbidden networks are listed, one with a three-digit and one with a
// two-digit network code.
constexpr const char *_scenario = R"([identity]
manufacturer = Acme Radio
model = AR-7
revision = R7.2
imei = 356938035643809
svn = 42
imsi = 310410123456789
iccid = 8901410321111851072
msisdn = +15551234
package_version = AR7.03.100
firmware_version = 03.100-B012
[sim]
fplmn = 310410,23415
[nv]
50107 = "ATT"
)";

class Info : public ::testing::Test {
   protected:
    // The order matters: the scenario is written and named before the boot, because the modem gets
    // its identities from it. The unnamed stream closes at the end of its statement, so the file
    // is complete by then.
    void SetUp() override {
        std::string path = fw.root() + "/scenario.ini";
        std::ofstream(path) << _scenario;
        fw.set_modem_file(path);
        ASSERT_TRUE(fw.boot());
        ASSERT_EQ(ovra_info_init(&h), 1);
    }
    void TearDown() override {
        // The handle is null if SetUp did not get as far as opening it, or if the test released it
        // and cleared the member.
        if (h) {
            EXPECT_EQ(ovra_info_deinit(h), 1);
        }
    }
    // The text of an id, or "<failed>".
    std::string get(uint32_t id) {
        // Returns a copy, since a later successful request on the handle may replace the text
        // behind the pointer.
        char *t = nullptr;
        if (ovra_info_get(h, id, &t) != 1 || !t) return "<failed>";
        return t;
    }
    FirmwareBench fw;
    OVRA_INFO_HANDLE h = nullptr;
};

// Builds a 28-byte SIM record: 14 bytes of name, left blank with 0xFF, then 14 bytes of number,
// padded with 0xFF. The number part starts with a length that counts the type byte and the digit
// bytes, so 4 covers 0x91 0x21 0x43 0xF5.
std::vector<uint8_t> Msisdn(std::vector<uint8_t> number_part) {
    std::vector<uint8_t> rec(14, 0xFF);  // empty alpha identifier
    number_part.resize(14, 0xFF);
    rec.insert(rec.end(), number_part.begin(), number_part.end());
    return rec;
}

TEST_F(Info, EveryIdAnswersFromTheScenario) {
    devinfo::item_set(1, std::vector<uint8_t>{2});  // an old board: serial number is the IMEI
    struct Case {
        uint32_t id;
        std::string want;
    };
    // The full software version joins package and firmware version with a line break. The two
    // number queries differ: one gives the modem's plain text, the other the SIM records as name,
    // number and type. Id 16 is unknown and must fail.
    const Case cases[] = {
        {OVRA_INFO_GET_IMEI, "356938035643809"},
        {OVRA_INFO_GET_FW_VERSION, "03.100-B012"},
        {OVRA_INFO_GET_SW_VERSION_FULL, "AR7.03.100\r\n03.100-B012"},
        {OVRA_INFO_GET_MANUFACTURER, "Acme Radio"},
        {OVRA_INFO_GET_MODEL, "AR-7"},
        {OVRA_INFO_GET_REVISION, "R7.2"},
        {OVRA_INFO_GET_MSISDN_MODEM, "+15551234"},
        {OVRA_INFO_GET_IMSI, "310410123456789"},
        {OVRA_INFO_GET_IMEISV_SVN, "42"},
        {OVRA_INFO_GET_UNDEFINED, "undefined"},
        {OVRA_INFO_GET_SIM_FILE_6F43, "1"},
        {OVRA_INFO_GET_TID_AND_TYPE, "<failed>"},  // item 1 below 4
        {OVRA_INFO_GET_ICCID, "8901410321111851072"},
        {OVRA_INFO_GET_SERIAL_NUM_FACTORY, "356938035643809"},
        {OVRA_INFO_GET_SW_VERSION, "AR7.03.100"},
        {OVRA_INFO_GET_MSISDN, "\"\",\"+15551234\",145\r\n"},
        {16, "<failed>"},
    };
    for (const Case &c : cases) EXPECT_EQ(get(c.id), c.want) << "id " << c.id;
    char *t = nullptr;
    // A missing output pointer and a missing handle are both answered with 0, like other failures.
    EXPECT_EQ(ovra_info_get(h, 0, nullptr), 0);
    EXPECT_EQ(ovra_info_get(nullptr, 0, &t), 0);
}

TEST_F(Info, SubscriberNumbersFromTheSimRecords) {
    // 0x91: international; digits 21 43 F5 are 1 2 3 4 5.
    modem_ctl_sim_set_record(QMI_UIM_EF_MSISDN, 1, Msisdn({4, 0x91, 0x21, 0x43, 0xF5}));
    // An alpha tag and a national number; digits beyond the BCD length (the
    // capability and extension bytes hold 0x12 0x34) are no digits.
    std::vector<uint8_t> office = {'O',  'f',  'f',  'i',  'c',  'e',  0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 3,    0x81, 0x10, 0x32, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
    modem_ctl_sim_set_record(QMI_UIM_EF_MSISDN, 2, office);
    // BCD lengths 0 and 14 are no numbers.
    modem_ctl_sim_set_record(QMI_UIM_EF_MSISDN, 3, Msisdn({0, 0x81, 0x21}));
    modem_ctl_sim_set_record(QMI_UIM_EF_MSISDN, 4, Msisdn({14, 0x81, 0x21}));
    // Each digit byte holds its low half first, so 0x10 0x32 reads 0123. Type 0x91 is 145 in
    // decimal and puts a plus sign in front; 0x81 is 129 and does not. Records 3 and 4 add no
    // line.
    EXPECT_EQ(get(OVRA_INFO_GET_MSISDN), "\"\",\"+12345\",145\r\n\"Office\",\"0123\",129\r\n");

    // With all four records blank, the request still succeeds and gives an empty text; "<failed>"
    // would mean that the request itself went wrong.
    for (int rec = 1; rec <= 4; ++rec)
        modem_ctl_sim_set_record(QMI_UIM_EF_MSISDN, rec, std::vector<uint8_t>(28, 0xFF));
    EXPECT_EQ(get(OVRA_INFO_GET_MSISDN), "");
}

TEST_F(Info, PinPendingOrNoSimLimitTheSimFiles) {
    // While the PIN is pending, the numbers come back empty but the IMSI fails, so callers cannot
    // treat the two alike.
    modem_ctl_set_sim(modem_sim_state::pin);
    EXPECT_EQ(get(OVRA_INFO_GET_MSISDN), "");
    EXPECT_EQ(get(OVRA_INFO_GET_IMSI), "<failed>");
    EXPECT_EQ(get(OVRA_INFO_GET_ICCID), "8901410321111851072");  // readable before the PIN
    modem_ctl_set_sim(modem_sim_state::absent);
    EXPECT_EQ(get(OVRA_INFO_GET_ICCID), "<failed>");
    EXPECT_EQ(get(OVRA_INFO_GET_MSISDN), "");
    // A failed request keeps the previous text.
    char *t = nullptr;
    ASSERT_EQ(ovra_info_get(h, OVRA_INFO_GET_MODEL, &t), 1);
    EXPECT_EQ(ovra_info_get(h, OVRA_INFO_GET_IMSI, &t), 0);
    // The pointer still shows the model from the request before, so the return value, not the
    // text, tells whether a request worked.
    EXPECT_STREQ(t, "AR-7");
}

TEST_F(Info, ShortImsiFileFails) {
    // The first byte announces 8 bytes, but only 7 follow it, so the identity cannot be complete.
    modem_ctl_sim_set_file(QMI_UIM_EF_IMSI, {8, 0x39, 0x01, 0x14, 0x21, 0x43, 0x65, 0x87});
    EXPECT_EQ(get(OVRA_INFO_GET_IMSI), "<failed>");
}

TEST_F(Info, TidAndTypeFromItemsOrTheAlternativeId) {
    devinfo::item_set(1, std::vector<uint8_t>{4});
    devinfo::item_set(3, std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    devinfo::item_set(11, std::vector<uint8_t>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17});
    // The text is item 11 followed by item 3, as lowercase hex, with type 1 after the comma.
    EXPECT_EQ(get(OVRA_INFO_GET_TID_AND_TYPE), "a0b1c2d3e4f506170102030405060708,1");
    // With item 11 blanked, the alternative id is used instead: its letters keep their case, and
    // the type becomes 0.
    devinfo::item_set(11, std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(devinfo::alt_id_set("0123456789abcdef0123456789ABCDEF"));
    EXPECT_EQ(get(OVRA_INFO_GET_TID_AND_TYPE), "0123456789abcdef0123456789ABCDEF,0");
}

TEST_F(Info, FactorySerialNeedsItsCheckBytes) {
    devinfo::item_set(1, std::vector<uint8_t>{3});
    // Digits 3 5 8 4 7 6 1 0 0 0 0 0 2 5 9, each split over byte i and i + 15.
    const std::string digits = "358476100000259";
    std::vector<uint8_t> rec(32, 0);
    for (size_t i = 0; i < 15; ++i) {
        // Either half alone does not show the digit; combining the two with XOR gives it back. For
        // the first digit, '3' is 0x33 and the filler is 0x30, so byte 15 becomes 0x03.
        rec[i] = uint8_t(0x30 + i);
        rec[i + 15] = uint8_t(digits[i] ^ rec[i]);
    }
    // Bytes 30 and 31 mark the record as valid. Changing just one of them, as done below, makes
    // the firmware ignore the stored serial number and answer with the IMEI.
    rec[30] = 0x5A;
    rec[31] = 0xA5;
    devinfo::item_set(12, rec);
    EXPECT_EQ(get(OVRA_INFO_GET_SERIAL_NUM_FACTORY), "358476100000259");
    rec[31] = 0x00;
    devinfo::item_set(12, rec);
    EXPECT_EQ(get(OVRA_INFO_GET_SERIAL_NUM_FACTORY), "356938035643809");  // the modem's IMEI
}

TEST_F(Info, ForbiddenPlmnsReadAndClear) {
    char text[64];
    ASSERT_EQ(ovra_info_fplmn_read(text, sizeof text), 1);
    EXPECT_STREQ(text, "310410,23415");
    // Eight bytes hold seven characters and the terminator. The cut is still reported as success,
    // so a caller with a small buffer may get an incomplete list.
    ASSERT_EQ(ovra_info_fplmn_read(text, 8), 1);
    EXPECT_STREQ(text, "310410,");  // cut to the caller's buffer
    // Twelve bytes are four entries of three bytes each, of which the scenario fills two. Clearing
    // keeps this size and overwrites every entry with 0xFF.
    EXPECT_EQ(modem_ctl_sim_file(QMI_UIM_EF_FPLMN).size(), 12u);

    ASSERT_EQ(ovra_info_fplmn_clear(), 1);
    EXPECT_EQ(modem_ctl_sim_file(QMI_UIM_EF_FPLMN), std::vector<uint8_t>(12, 0xFF));
    ASSERT_EQ(ovra_info_fplmn_read(text, sizeof text), 1);
    EXPECT_STREQ(text, "");

    // Without the file's size, the first 12 bytes are cleared.
    std::vector<uint8_t> big(24, 0x21);
    modem_ctl_sim_set_file(QMI_UIM_EF_FPLMN, big);
    modem_ctl_uim_refuse(QMI_UIM_MSG_GET_FILE_ATTRIBUTES, true);
    ASSERT_EQ(ovra_info_fplmn_clear(), 1);
    std::vector<uint8_t> want(12, 0xFF);
    want.resize(24, 0x21);
    EXPECT_EQ(modem_ctl_sim_file(QMI_UIM_EF_FPLMN), want);
    modem_ctl_uim_refuse(QMI_UIM_MSG_GET_FILE_ATTRIBUTES, false);

    // A file larger than one write is refused, not cut.
    std::vector<uint8_t> huge(4200, 0x21);
    modem_ctl_sim_set_file(QMI_UIM_EF_FPLMN, huge);
    EXPECT_EQ(ovra_info_fplmn_clear(), 0);
    // The file is compared as a whole, because a refusal must not leave it half cleared.
    EXPECT_EQ(modem_ctl_sim_file(QMI_UIM_EF_FPLMN), huge);
    EXPECT_EQ(ovra_info_fplmn_read(nullptr, 10), 0);
}

TEST_F(Info, ClearedPlmnsStayClearedAfterAModemRestart) {
    ASSERT_EQ(ovra_info_fplmn_clear(), 1);
    modem_stop();
    // Starts with the same scenario, which still lists two networks. The empty answer therefore
    // shows that the modem's saved state takes precedence over the scenario.
    ASSERT_EQ(modem_start(fw.config().modem_file.c_str()), 0);
    char text[32];
    ASSERT_EQ(ovra_info_fplmn_read(text, sizeof text), 1);
    EXPECT_STREQ(text, "");
}

TEST_F(Info, CustomizationFromTheNvItem) {
    char *t = nullptr;
    ASSERT_EQ(ovra_info_get_customization(h, &t), 1);
    EXPECT_STREQ(t, "ATT");
    // An item the modem cannot read ends the wait with a failure.
    ASSERT_EQ(mkdir((fw.root() + "/modem/nv/item_50107").c_str(), 0755), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_info_get_customization(h, &t), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Info, HandleAfterDeinitIsRefused) {
    ASSERT_EQ(ovra_info_deinit(h), 1);
    char *t = nullptr;
    EXPECT_EQ(ovra_info_get(h, OVRA_INFO_GET_IMEI, &t), 0);
    EXPECT_EQ(ovra_info_deinit(h), 0);
    // Keeps TearDown from releasing the handle again, which would give 0 there and fail the test.
    h = nullptr;
}

// Does not use the fixture, because the service has to be muted before the boot and the fixture
// boots in SetUp. No scenario is named either, so the version expected in the log is not the
// AR7.03.100 of the other tests.
TEST(InfoStartup, LogsThePackageVersionAndSurvivesAMutedNvService) {
    FirmwareBench fw(FirmwareBench::Options{.time_scale = 20});
    modem_ctl_mute_service(0xEB, true);
    ASSERT_TRUE(fw.boot());
    EXPECT_TRUE(fw.wait_for_main_loop(60s));
    EXPECT_TRUE(fw.wait_for_log("m2m_app: software package version ZM1.01.000", 5s));
    OVRA_INFO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_info_init(&h), 1);
    char *t = nullptr;
    // The handle can be opened without the NV service; just the request that needs the item fails,
    // and it returns instead of waiting forever.
    EXPECT_EQ(ovra_info_get_customization(h, &t), 0);
    EXPECT_EQ(ovra_info_deinit(h), 1);
    modem_ctl_mute_service(0xEB, false);
}

}  // namespace
