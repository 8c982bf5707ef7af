// AT profile store: values, stored profiles, the files and a second boot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "at/commands/atp_profile.h"
#include "ovra/ovra_atp.h"
#include "platform/efs/efs.h"

namespace {

class Profiles : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/atp_profile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(efs_set_root((root + "/efs").c_str()), 0);
        ASSERT_EQ(ovra_init_profiles(), 1);
    }
    void TearDown() override {
        atp_profile_forget_all();
        std::filesystem::remove_all(root);
    }
    // The next boot: the list is gone, the files stay.
    void reboot() {
        atp_profile_forget_all();
        ASSERT_EQ(ovra_init_profiles(), 1);
    }
    std::string file(const std::string &fs_path) {
        std::ifstream f(root + "/efs/" + fs_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string &fs_path) { return std::filesystem::exists(root + "/efs/" + fs_path); }
    std::string root;
};

uint8_t get1(uint16_t instance, const char *name) {
    uint8_t v = 0xEE;
    EXPECT_EQ(ovra_atp_profile_param_get(nullptr, instance, name, &v, 1), 1) << name;
    return v;
}

TEST_F(Profiles, BasicNameIsMarkedAndFilesHoldFlagsDefaultAndValue) {
    const uint8_t def = 1;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    EXPECT_EQ(file("nv/item_files/zavel/profile/Eset_00"), std::string("\x81\x01\x01", 3));
    EXPECT_TRUE(exists("nv/item_files/zavel/profile/Eset_41"));
    const uint8_t zero = 0;
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 2, "Eset", &zero, 1), 1);
    EXPECT_EQ(file("nv/item_files/zavel/profile/current/Eset_2"), std::string("\x81\x01\x00", 3));
    EXPECT_EQ(get1(2, "Eset"), 0);
    EXPECT_EQ(get1(1, "Eset"), 1);
}

TEST_F(Profiles, SavedProfileIsRestoredOnTheNextBoot) {
    const uint8_t def = 0, seven = 7, nine = 9;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "hTESTset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 1, "Eset", &seven, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 1, "hTESTset", &nine, 1), 1);
    ASSERT_EQ(atp_profile_save(nullptr, 1, nullptr, 0), 1);
    ASSERT_EQ(ovra_atp_set_active_profile(nullptr, 1, 0), 1);                // profile 0, user-chosen
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 1, "Eset", &nine, 1), 1);  // not saved

    reboot();
    EXPECT_EQ(get1(1, "Eset"), 7);
    EXPECT_EQ(get1(1, "hTESTset"), 9);
    EXPECT_EQ(get1(0, "Eset"), 0);
    // The modules register again after the store's start-up; values stay.
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    EXPECT_EQ(get1(1, "Eset"), 7);
}

TEST_F(Profiles, FactoryMarkerStartsOtherParametersFromTheirDefaults) {
    const uint8_t def = 0, five = 5;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "hTESTset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 0, "Eset", &five, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 0, "hTESTset", &five, 1), 1);
    ASSERT_EQ(atp_profile_save(nullptr, 0, nullptr, 0), 1);
    reboot();  // every active profile is 0 with the marker set
    EXPECT_EQ(get1(0, "Eset"), 5);
    EXPECT_EQ(get1(0, "hTESTset"), 0);
}

TEST_F(Profiles, SharedParameterReadsTheSameEverywhere) {
    const uint8_t def = 0, three = 3;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "hSHAREDset", 0, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 3, "hSHAREDset", &three, 1), 1);
    for (uint16_t i = 0; i < 5; i++) EXPECT_EQ(get1(i, "hSHAREDset"), 3) << i;
}

TEST_F(Profiles, ReRegistrationWithAnotherSizeReplacesTheRecord) {
    const uint8_t one = 1;
    const uint16_t wide = 300;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "hWset", 1, &one, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "hWset", 1, &wide, 2), 1);
    uint8_t b;
    EXPECT_EQ(ovra_atp_profile_param_get(nullptr, 0, "hWset", &b, 1), 0);
    uint16_t w = 0;
    EXPECT_EQ(ovra_atp_profile_param_get(nullptr, 0, "hWset", &w, 2), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(ovra_atp_profile_param_get(nullptr, 0, "hWset", &w, 0), -1);
    uint8_t big[129] = {};
    EXPECT_EQ(ovra_atp_profile_param_register(nullptr, "hBIGset", 1, big, sizeof big),
              0);  // no file can hold it
}

TEST_F(Profiles, NamesThatWouldEscapeTheDirectoryAreRefused) {
    const uint8_t v = 1;
    for (const char *bad : {"../x", "a/b", "..", "a\nb", "x\x01", "", "seventeen_chars_x"})
        EXPECT_EQ(ovra_atp_profile_param_register(nullptr, bad, 1, &v, 1), -1) << bad;
    EXPECT_FALSE(exists("nv/item_files/zavel/x_00"));
}

TEST_F(Profiles, StoredFilesWithBadNamesOrTruncatedAreIgnored) {
    const uint8_t def = 1, four = 4;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    std::ofstream(root + "/efs/nv/item_files/zavel/profile/Eset_27", std::ios::binary)
        << std::string("\x81\x01\x04", 3);
    std::ofstream(root + "/efs/nv/item_files/zavel/profile/Eset_51", std::ios::binary)
        << std::string("\x81\x01\x04", 3);
    std::ofstream(root + "/efs/nv/item_files/zavel/profile/Eset_30", std::ios::binary)
        << std::string("\x81", 1);
    reboot();
    for (uint16_t i = 0; i < 5; i++) EXPECT_EQ(get1(i, "Eset"), 1) << i;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 3, "Eset", &four, 1), 1);
    std::ofstream(root + "/efs/nv/item_files/zavel/profile/Eset_31", std::ios::binary)
        << std::string("\x81\x01", 2);
    EXPECT_EQ(_ovra_atp_profile_param_load(3, "Eset", 1, ATP_PROFILE_SEL_ALL), 1);  // truncated: kept
    EXPECT_EQ(get1(3, "Eset"), 4);
}

TEST_F(Profiles, FactoryRestoreEventRewritesStoredProfiles) {
    const uint8_t def = 1, zero = 0;
    ASSERT_EQ(ovra_atp_profile_param_register(nullptr, "Eset", 1, &def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(nullptr, 0, "Eset", &zero, 1), 1);
    ASSERT_EQ(atp_profile_save(nullptr, 0, "Eset", 1), 1);
    EXPECT_EQ(file("nv/item_files/zavel/profile/Eset_01"), std::string("\x81\x01\x00", 3));
    atp_profile_ext_event_cb(1, 0, 0, 1);
    EXPECT_EQ(get1(0, "Eset"), 1);
    EXPECT_EQ(file("nv/item_files/zavel/profile/Eset_01"), std::string("\x81\x01\x01", 3));
    EXPECT_EQ(file("nv/item_files/zavel/active/active_profile_0"), std::string("\x80", 1));
}

}  // namespace
