// Registry and result table without a running parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at/engine/atp_cme_rows.h"
#include "at/engine/atp_core.h"
#include "at/engine/atptask.h"
#include "system/subsystem.h"

namespace {

void cb_a(OVRA_ATP_HANDLE, uint8_t, uint16_t, void *, void *) {}
void cb_b(OVRA_ATP_HANDLE, uint8_t, uint16_t, void *, void *) {}

TEST(AtpRegistry, NoMainHandleBeforeTheParser) {
    OVRA_ATP_HANDLE h = reinterpret_cast<OVRA_ATP_HANDLE>(0x1);
    EXPECT_EQ(ovra_atp_get_atp_handle(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ovra_atp_get_atp_handle(nullptr), 0);
}

TEST(AtpRegistry, NewestRegistrationWinsAndOlderIsMarkedOverridden) {
    OVRA_ATP_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(ovra_atp_init(&a, nullptr, nullptr), 1);
    ASSERT_EQ(ovra_atp_init(&b, nullptr, nullptr), 1);
    EXPECT_EQ(ovra_atp_register_command(a, "#dup", 0, nullptr, nullptr), 0);
    ASSERT_EQ(ovra_atp_register_command(a, "#dup", 0x80, cb_a, nullptr), 1);
    ASSERT_EQ(ovra_atp_register_command(b, "#DUP", 3, cb_b, nullptr), 1);
    AtpCommandEntry e;
    char name[32];
    ASSERT_TRUE(atp_registry_lookup("#DUP", &e, name, sizeof name));
    EXPECT_EQ(e.callback, &cb_b);
    EXPECT_STREQ(name, "#DUP");
    int overridden = 0;
    ovra_atp_foreach_command(
        [](const char *n, uint16_t, int over, void *ctx) {
            if (std::strcmp(n, "#DUP") == 0) *static_cast<int *>(ctx) += over;
            return 1;
        },
        &overridden);
    EXPECT_EQ(overridden, 1);
    // Removing b's entry brings a's back.
    EXPECT_EQ(ovra_atp_deinit(b), 1);
    ASSERT_TRUE(atp_registry_lookup("#DUP", &e, name, sizeof name));
    EXPECT_EQ(e.callback, &cb_a);
    EXPECT_EQ(ovra_atp_deinit(a), 0);  // the main handle stays
}

TEST(AtpRegistry, ReleasingModuleUserDataUnregisters) {
    OVRA_ATP_HANDLE h = nullptr;
    ASSERT_EQ(ovra_atp_init(&h, nullptr, nullptr), 1);
    AtpTaskGroup *group = nullptr;
    EXPECT_EQ(atptask_register(h, "#X", 0, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(atptask_init(&group, 0, 0), 1);
    AtpTaskGroup *again = nullptr;
    ASSERT_EQ(atptask_init(&again, 0, 0), 1);
    EXPECT_EQ(again, group);  // one group for every module
    EXPECT_EQ(atptask_init(&again, 0, 0), 0);
    ASSERT_EQ(atptask_register(h, "#REL", 0, nullptr, nullptr, group), 1);
    const uint32_t gen = ovra_atp_command_list_generation();
    EXPECT_EQ(atptask_release_userdata(h, "#rel"), 1);
    EXPECT_GT(ovra_atp_command_list_generation(), gen);
    AtpCommandEntry e;
    char name[32];
    EXPECT_FALSE(atp_registry_lookup("#REL", &e, name, sizeof name));
}

TEST(AtpResults, CmeTableIsCompleteAndSearchable) {
    system_install_cme_texts();
    EXPECT_EQ(atp_cme_table_size(), 157u);
    const struct {
        int code;
        const char *text;
    } cases[] = {{0, "phone failure"},
                 {10, "SIM not inserted"},
                 {48, "hidden key required"},
                 {277, "Invalid number of Parameters "},
                 {563, "tx error"},
                 {640, "FTP user ID and password don't match"},
                 {1003, "SSL already activated"},
                 {1211, "MQTT-SN publish fail"},
                 {1250, "Reboot is needed"},
                 {7, ""},
                 {9999, ""},
                 {-1, ""}};
    for (const auto &c : cases) EXPECT_STREQ(atp_cme_text(c.code), c.text) << c.code;
}

// Before the composition root installs the merged table the engine answers its
// own rows; an installed table replaces them whole, and one out of code order
// is refused (a binary search over it would miss codes).
TEST(AtpResults, InstalledTableReplacesTheEngineRowsUnlessUnsorted) {
    EXPECT_EQ(atp_cme_table_size(), cme_3gpp_row_count + std::size(atp_cme_engine_rows));
    EXPECT_STREQ(atp_cme_text(277), "Invalid number of Parameters ");
    EXPECT_STREQ(atp_cme_text(608), "");
    static constexpr cme_text_row unsorted[] = {{700, "seven"}, {600, "six"}};
    atp_install_cme_texts(unsorted);
    EXPECT_STREQ(atp_cme_text(600), "");
    EXPECT_STREQ(atp_cme_text(277), "Invalid number of Parameters ");
    static constexpr cme_text_row rows[] = {{600, "six"}, {700, "seven"}};
    atp_install_cme_texts(rows);
    EXPECT_STREQ(atp_cme_text(600), "six");
    EXPECT_STREQ(atp_cme_text(700), "seven");
    EXPECT_STREQ(atp_cme_text(277), "");
    EXPECT_STREQ(atp_cme_text(3), "operation not allowed");
    atp_install_cme_texts(atp_cme_engine_rows);
}

}  // namespace
