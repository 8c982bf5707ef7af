// Which stored agent data survives a start: new-image and factory-reset
// markers, staged data promotion (cut after every step, then a restart),
// the keep flag and the MSISDN check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwm2m/agent/config/housekeeping.h"
#include "tests/lwm2m/agent/config/config_fixture.h"

namespace {

using config_test::ConfigRoot;
namespace fs = std::filesystem;

class Housekeeping : public ConfigRoot {
   protected:
    void TearDown() override {
        zavel_lwm2m_utils_set_msisdn_reader(nullptr);
        ConfigRoot::TearDown();
    }
    // An agent's stored data: values, bootstrap, defaults and persistency.
    void agent_data(const std::string &c) {
        put("lwm2m/" + c + "/CUR/3_0", "cur");
        put("lwm2m/" + c + "/BST/0_0", "bst");
        put("lwm2m/" + c + "/DEF/0_0", "def");
        put("lwm2m/" + c + "/config/srv_cfg", "srv");
        put("lwm2m/" + c + "/config/coap_cfg", "coap");
        put("lwm2m/" + c + "/config/dtls_timeout", "keep");
    }
    // The data a clean leaves: defaults and settings, nothing else.
    void expect_cleaned(const std::string &c) {
        EXPECT_FALSE(exists("lwm2m/" + c + "/CUR")) << c;
        EXPECT_FALSE(exists("lwm2m/" + c + "/BST")) << c;
        EXPECT_FALSE(exists("lwm2m/" + c + "/config/srv_cfg")) << c;
        EXPECT_FALSE(exists("lwm2m/" + c + "/config/coap_cfg")) << c;
        EXPECT_TRUE(exists("lwm2m/" + c + "/DEF/0_0")) << c;
        EXPECT_TRUE(exists("lwm2m/" + c + "/config/dtls_timeout")) << c;
    }
    void expect_kept(const std::string &c) {
        EXPECT_EQ(read("lwm2m/" + c + "/CUR/3_0"), "cur") << c;
        EXPECT_EQ(read("lwm2m/" + c + "/BST/0_0"), "bst") << c;
        EXPECT_TRUE(exists("lwm2m/" + c + "/config/srv_cfg")) << c;
    }
};

TEST_F(Housekeeping, MarkersAfterANewImageOrAFactoryReset) {
    struct Case {
        const char *what;
        const char *op;
        std::vector<std::string> markers;  // files made before the check
        std::vector<std::string> kept;     // agents whose data stays
        std::vector<std::string> cleaned;
        std::vector<std::string> present;  // afterwards
        std::vector<std::string> absent;
        int rc;
    };
    const Case cases[] = {
        {"a new image keeps the agent whose status says so",
         "VZW",
         {"lwm2m/fwUpdated", "lwm2m/ZVL/0_0_STS=\n1_0=0\n"},
         {"ZVL"},
         {"VZW"},
         {},
         {"lwm2m/fwUpdated", "lwm2m/custom"},
         0},
        {"the operator's own marker cleans only the operator",
         "VZW",
         {"lwm2m/VZW/fwUpdated"},
         {"ZVL"},
         {"VZW"},
         {},
         {"lwm2m/VZW/fwUpdated"},
         0},
        {"the maker's marker; a status of 1_0=1 keeps nothing",
         "VZW",
         {"lwm2m/ZVL/fwUpdated", "lwm2m/ZVL/0_0_STS=1_0=1\n"},
         {"VZW"},
         {"ZVL"},
         {},
         {"lwm2m/ZVL/fwUpdated"},
         0},
        {"a marker whose clean failed stays",
         "VZW",
         {"lwm2m/fwUpdated", "lwm2m/VZW/config/srv_cfg/stuck"},
         {},
         {"ZVL"},
         {"lwm2m/fwUpdated"},
         {},
         -1},
        {"a factory reset of the operator keeps the shared custom/",
         "VZW",
         {"lwm2m/VZW/factoryReset"},
         {"ZVL"},
         {"VZW"},
         {"lwm2m/custom/obj.xml"},
         {"lwm2m/VZW/factoryReset"},
         0},
        {"a factory reset of the maker's agent removes custom/",
         "VZW",
         {"lwm2m/ZVL/factoryReset"},
         {"VZW"},
         {"ZVL"},
         {},
         {"lwm2m/custom", "lwm2m/ZVL/factoryReset"},
         0},
        {"a skip request of ATT becomes the skip file",
         "ATT",
         {"lwm2m/ATT/lwm2m_skip_temp"},
         {"ZVL", "ATT"},
         {},
         {"lwm2m/ATT/lwm2m_skip"},
         {"lwm2m/ATT/lwm2m_skip_temp"},
         0},
        {"a skip request of TMO is wrong and stays",
         "TMO",
         {"lwm2m/TMO/lwm2m_skip_temp"},
         {"ZVL", "TMO"},
         {},
         {"lwm2m/TMO/lwm2m_skip_temp"},
         {"lwm2m/TMO/lwm2m_skip"},
         0},
        {"no marker: nothing moves", "VZW", {}, {"ZVL", "VZW"}, {}, {"lwm2m/custom/obj.xml"}, {}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(host("lwm2m"));
        agent_data("ZVL");
        agent_data(k.op);
        put("lwm2m/custom/obj.xml", "x");
        for (const std::string &m : k.markers) {
            size_t eq = m.find('=');
            // A folder where a file was: the file cannot be removed.
            fs::path parent = fs::path(host(m.substr(0, eq))).parent_path();
            if (fs::is_regular_file(parent)) fs::remove(parent);
            put(m.substr(0, eq), eq == std::string::npos ? "" : m.substr(eq + 1));
        }
        EXPECT_EQ(zavel_lwm2m_utils_check_new_flashing(k.op), k.rc);
        for (const std::string &c : k.kept) expect_kept(c);
        for (const std::string &c : k.cleaned) expect_cleaned(c);
        for (const std::string &p : k.present) EXPECT_TRUE(exists(p)) << p;
        for (const std::string &p : k.absent) EXPECT_FALSE(exists(p)) << p;
    }
}

TEST_F(Housekeeping, StagedDataIsPromotedOrDropped) {
    agent_data("ZVL");
    put("lwm2m/ZVL/0_0_STS", "old");
    put("lwm2m/ZVL/0_0_STS_NC", "new");
    put("lwm2m/ZVL/CUR_DM/3_0", "staged");
    agent_data("VZW");
    put("lwm2m/VZW/CUR_DM/3_0", "orphan");
    EXPECT_EQ(zavel_lwm2m_utils_clean_fs_at_startup("VZW"), 0);
    EXPECT_EQ(read("lwm2m/ZVL/0_0_STS"), "new");
    EXPECT_EQ(read("lwm2m/ZVL/CUR/3_0"), "staged");
    EXPECT_FALSE(exists("lwm2m/ZVL/0_0_STS_NC"));
    EXPECT_FALSE(exists("lwm2m/ZVL/CUR_DM"));
    EXPECT_FALSE(exists("lwm2m/ZVL/BST"));
    EXPECT_FALSE(exists("lwm2m/ZVL/config/srv_cfg"));
    EXPECT_TRUE(exists("lwm2m/ZVL/DEF/0_0"));
    // Staged values without their status are dropped; the rest stays.
    EXPECT_FALSE(exists("lwm2m/VZW/CUR_DM"));
    expect_kept("VZW");
    EXPECT_TRUE(logged("CUR_DM without STS_NC: delete CUR_DM"));
    // A staged status alone: the new set has no values yet.
    put("lwm2m/VZW/0_0_STS_NC", "nc");
    EXPECT_EQ(zavel_lwm2m_utils_promote_staged_data("VZW"), 0);
    EXPECT_FALSE(exists("lwm2m/VZW/CUR"));
    EXPECT_EQ(read("lwm2m/VZW/0_0_STS"), "nc");
    EXPECT_EQ(zavel_lwm2m_utils_clean_fs_at_startup(nullptr), -2);
}

// A cut (the process killed) at every file-system step of the promotion,
// then a start: the old set stays whole until the promotion began, and the
// start after it always ends with the new set.
TEST_F(Housekeeping, PromotionCutAtAnyStepIsFinishedByTheNextStart) {
    const int kinds[] = {EFS_STEP_WRITE, EFS_STEP_FSYNC, EFS_STEP_RENAME};
    int cuts = 0;
    for (int kind : kinds) {
        for (int before = 0;; before++) {
            SCOPED_TRACE("step kind " + std::to_string(kind) + " after " + std::to_string(before));
            fs::remove_all(host("lwm2m"));
            agent_data("ZVL");
            put("lwm2m/ZVL/0_0_STS", "old");
            put("lwm2m/ZVL/0_0_STS_NC", "new");
            put("lwm2m/ZVL/CUR_DM/3_0", "staged");
            efs_ctl_fail_after(kind, before, 1);
            zavel_lwm2m_utils_promote_staged_data("ZVL");
            bool struck = !efs_ctl_fault_armed();
            efs_ctl_fail_after(kind, -1, 0);
            if (!struck) break;
            cuts++;
            if (!exists("lwm2m/ZVL/0_0_STS_PROMOTE")) {
                EXPECT_EQ(read("lwm2m/ZVL/0_0_STS"), "old");  // not begun: the old set
                expect_kept("ZVL");
            }
            ASSERT_EQ(efs_set_root((root + "/efs").c_str()), 0);  // the next start
            EXPECT_EQ(zavel_lwm2m_utils_promote_staged_data("ZVL"), 0);
            EXPECT_EQ(read("lwm2m/ZVL/0_0_STS"), "new");
            EXPECT_EQ(read("lwm2m/ZVL/CUR/3_0"), "staged");
            EXPECT_FALSE(exists("lwm2m/ZVL/CUR_DM"));
            EXPECT_FALSE(exists("lwm2m/ZVL/0_0_STS_NC"));
            EXPECT_FALSE(exists("lwm2m/ZVL/0_0_STS_PROMOTE"));
            EXPECT_FALSE(exists("lwm2m/ZVL/BST"));
            EXPECT_FALSE(exists("lwm2m/ZVL/config/srv_cfg"));
        }
    }
    EXPECT_GE(cuts, 4);  // the marker's write, flush and rename, both renames
}

TEST_F(Housekeeping, KeepFlagReadsTheStatusLines) {
    struct Case {
        const char *content;  // nullptr: no file
        int keep;
    };
    const Case cases[] = {
        {nullptr, 0},    {"1_0=0\n", 1}, {"\n\nsrv=1\n1_0=0\n", 1}, {"1_0=1\n", 0},
        {"x1_0=0\n", 0}, {"1_0=", 0},    {"1_0=00\r\n", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.content ? k.content : "none");
        fs::remove_all(host("lwm2m"));
        if (k.content) put("lwm2m/ATT/0_0_STS", k.content);
        int keep = 7;
        EXPECT_EQ(zavel_lwm2m_utils_keep_data("ATT", &keep), 0);
        EXPECT_EQ(keep, k.keep);
    }
    // A long first line does not hide a later status line.
    put("lwm2m/ATT/0_0_STS", std::string(600, 'a') + "1_0=0\n1_0=0\n");
    int keep = 0;
    EXPECT_EQ(zavel_lwm2m_utils_keep_data("ATT", &keep), 0);
    EXPECT_EQ(keep, 1);
    EXPECT_EQ(zavel_lwm2m_utils_keep_data(nullptr, &keep), -2);
}

TEST_F(Housekeeping, MsisdnChangeCleansTheAgent) {
    static std::string current;
    zavel_lwm2m_utils_set_msisdn_reader([](char *buf, size_t size, int) {
        snprintf(buf, size, "%s", current.c_str());
        return 0;
    });
    struct Case {
        const char *stored;  // nullptr: no file
        const char *now;
        int changed;
    };
    const Case cases[] = {
        {nullptr, "", 1},
        {"", "", 0},
        {"5551234567", "5551234567", 0},
        {"5551234567", "5551234568", 1},
        {"555123456", "5551234567", 1},
        {"5551234567", "", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.stored ? k.stored : "none") + " -> " + k.now);
        fs::remove_all(host("lwm2m"));
        if (k.stored) put("lwm2m/VZW/config/MSISDN", k.stored);
        current = k.now;
        int changed = 9;
        EXPECT_EQ(zavel_lwm2m_utils_is_msisdn_changed("VZW", 0, &changed), 0);
        EXPECT_EQ(changed, k.changed);
        EXPECT_EQ(read("lwm2m/VZW/config/MSISDN"), k.now);
    }
    agent_data("VZW");
    put("lwm2m/VZW/config/MSISDN", "5550000000");
    current = "5551111111";
    EXPECT_EQ(zavel_lwm2m_utils_check_msisdn(1), 0);
    expect_cleaned("VZW");
    EXPECT_TRUE(logged("MSISDN has changed. Cleaning persistence data"));
    agent_data("VZW");
    EXPECT_EQ(zavel_lwm2m_utils_check_msisdn(1), 0);  // the same number now
    expect_kept("VZW");
    EXPECT_EQ(zavel_lwm2m_utils_check_msisdn(5), -2);
}

TEST_F(Housekeeping, DirectoryCleanRefusesLongPaths) {
    agent_data("VZW");
    put("lwm2m/VZW/CUR_DM/x", "dm");
    EXPECT_EQ(zavel_lwm2m_utils_clean_persistency_dirs("lwm2m/VZW", 0), 0);
    EXPECT_TRUE(exists("lwm2m/VZW/CUR_DM/x"));
    EXPECT_FALSE(exists("lwm2m/VZW/CUR"));
    EXPECT_EQ(zavel_lwm2m_utils_clean_persistency_dirs("lwm2m/VZW/", 1), 0);
    EXPECT_FALSE(exists("lwm2m/VZW/CUR_DM"));
    EXPECT_EQ(zavel_lwm2m_utils_clean_persistency_dirs(std::string(114, 'a').c_str(), 0), -2);
    EXPECT_EQ(zavel_lwm2m_utils_clean_persistency_dirs(std::string(110, 'a').c_str(), 0), -1);
    EXPECT_TRUE(logged("Clean persistency alert: invalid path len"));
    EXPECT_EQ(zavel_lwm2m_utils_clean_persistency_dirs("", 0), -2);
}

}  // namespace
