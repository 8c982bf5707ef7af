// Instance files and object lists on a temporary file-system root: every
// type stored and reloaded into a fresh core, old plain credential forms, the
// cipher for the Security credentials, write faults and bad files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_memory.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::logged;

namespace {

const char kFolder[] = "lwm2m/VZW/";

// A toy authenticated cipher for the tests: a tag byte, then the bytes XOR 0x5A.
int seal(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len) {
    *out = static_cast<uint8_t *>(ovra_os_malloc(len + 1));
    (*out)[0] = 0xA5;
    for (size_t k = 0; k < len; k++) (*out)[k + 1] = in[k] ^ 0x5A;
    *out_len = len + 1;
    return 0;
}
int open_sealed(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len) {
    if (len < 1 || in[0] != 0xA5) return -1;
    *out = static_cast<uint8_t *>(ovra_os_malloc(len));
    for (size_t k = 1; k < len; k++) (*out)[k - 1] = in[k] ^ 0x5A;
    *out_len = len - 1;
    return 0;
}

class PersistTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lwm2m_persist_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        root_ = outer_ / "efs";
        ASSERT_EQ(efs_set_root(root_.c_str()), 0);
        std::filesystem::create_directories(root_ / kFolder / "DEF");
        std::ofstream(root_ / kFolder / "DEF" / "object_list").close();
        with_cipher(true);
        core_ = fresh();
    }
    void TearDown() override {
        Lwm2mCore_Delete(core_);
        lwm2m_agent_services_install(nullptr);
        efs_ctl_fail_after(0, -1, 0);
        std::filesystem::remove_all(outer_);
    }
    void with_cipher(bool on) {
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = lwm2m_test::capture_log;
        if (on) {
            s.value_encipher = seal;
            s.value_decipher = open_sealed;
        }
        lwm2m_agent_services_install(&s);
    }
    // A core with the Security-like object 0 and an object of every type.
    Lwm2mCoreContext *fresh() {
        Lwm2mCoreContext *c = Lwm2mCore_New();
        auto def = [&](int o, std::initializer_list<std::pair<int, int>> res) {
            EXPECT_EQ(Lwm2mCore_DefineObjectType(c, "o", o, 10, 0, &c->default_object_handlers), 0);
            for (auto [r, type] : res)
                EXPECT_EQ(Lwm2mCore_DefineResourceType(c, "r", o, r, type, type >= 9 ? 4 : 1, 0,
                                                       type == 1 ? Operations_E : Operations_RW,
                                                       &c->default_resource_handlers),
                          0);
        };
        def(0, {{0, 2}, {1, 5}, {3, 6}, {4, 6}, {5, 6}, {8, 6}, {10, 3}});
        def(5000, {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 1}, {8, 4}, {9, 10}, {10, 2}});
        strcpy(c->working_folder, kFolder);
        c->object_list_mode = 1;
        return c;
    }
    void set(Lwm2mCoreContext *c, int o, int i, int r, int ri, const void *v, int n) {
        if (!Lwm2mCore_Exists(c, o, i, -1, -1)) {
            ASSERT_GE(Lwm2mCore_AddObjectInstance(c, o, i), 0);
        }
        if (!Lwm2mCore_Exists(c, o, i, r, -1)) {
            ASSERT_EQ(Lwm2mCore_CreateOptionalResource(c, o, i, r), 0);
        }
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(c, o, i, r, ri, static_cast<const uint8_t *>(v), n), 0);
    }
    template <typename T>
    void set_value(Lwm2mCoreContext *c, int o, int i, int r, T v, int ri = 0) {
        set(c, o, i, r, ri, &v, sizeof v);
    }
    void set_text(Lwm2mCoreContext *c, int o, int i, int r, const std::string &s) {
        set(c, o, i, r, 0, s.data(), int(s.size()));
    }
    std::string bytes(Lwm2mCoreContext *c, int o, int i, int r, int ri = 0) {
        const void *v;
        int n;
        if (Lwm2mCore_ReadResourceValue(c, o, i, r, ri, &v, &n) < 0) return "<none>";
        return std::string(static_cast<const char *>(v), size_t(n));
    }
    std::string file(const std::string &rel) {
        std::ifstream f(root_ / rel, std::ios::binary);
        if (!f) return "<missing>";
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void put(const std::string &rel, const std::string &text) {
        std::filesystem::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << text;
    }
    std::filesystem::path outer_, root_;
    Lwm2mCoreContext *core_ = nullptr;
};

TEST_F(PersistTest, EveryTypeIsStoredAsTextAndReloadsIntoAFreshCore) {
    set_text(core_, 5000, 0, 0, "two\nlines");
    set_value<int64_t>(core_, 5000, 0, 1, -5);
    set_value<double>(core_, 5000, 0, 2, 1.5);
    set_value<uint8_t>(core_, 5000, 0, 3, 1);
    set_text(core_, 5000, 0, 4, std::string("\x01\xAB", 2));
    set_value<int64_t>(core_, 5000, 0, 5, 1367491215);
    set_value<uint32_t>(core_, 5000, 0, 6, 3u | 7u << 16);  // link 3:7
    set_value<double>(core_, 5000, 0, 8, 3.0);
    set_value<int64_t>(core_, 5000, 0, 9, 11, 0);
    set_value<int64_t>(core_, 5000, 0, 9, 22, 3);
    set_text(core_, 5000, 0, 10, "-");
    Definition_SetPersistencyMode(Definition_LookupResourceDefinition(core_->definitions, 5000, 10), 2);
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 5000, 0), 0);
    EXPECT_EQ(file("lwm2m/VZW/CUR/5000_0"),
              "0_0=two\nlines\r\n1_0=-5\r\n2_0=1.5\r\n3_0=1\r\n4_0=0x01AB\r\n5_0=1367491215\r\n6_0=3:7\r\n"
              "8_0=3.0\r\n9_0=11\r\n9_3=22\r\n10_0=-\r\n");
    EXPECT_EQ(file("lwm2m/VZW/CUR/object_list"), "5000_0\r\n");
    EXPECT_EQ(file("lwm2m/VZW/CUR/5000_0.tmp"), "<missing>");

    Lwm2mCoreContext *back = fresh();
    Definition_SetPersistencyMode(Definition_LookupResourceDefinition(back->definitions, 5000, 10), 2);
    EXPECT_EQ(Lwm2mCore_LoadPersistedObjects(back, kFolder), 1);
    for (int r : {0, 1, 2, 3, 4, 5, 6, 8}) EXPECT_EQ(bytes(back, 5000, 0, r), bytes(core_, 5000, 0, r)) << r;
    EXPECT_EQ(bytes(back, 5000, 0, 9, 3), bytes(core_, 5000, 0, 9, 3));
    EXPECT_EQ(bytes(back, 5000, 0, 10), "<none>");  // mode 2: written, not reloaded by the core
    Lwm2mCore_Delete(back);
}

TEST_F(PersistTest, SecurityCredentialsNeverReachTheFileInClear) {
    const std::string secret3 = "identity-bytes", secret5 = std::string("\x11\x22\x33\x44", 4),
                      secret8 = std::string("\xDE\xAD\xBE\xEF", 4);
    set_value<int64_t>(core_, 0, 1, 10, 101);
    set_text(core_, 0, 1, 3, secret3);
    set_text(core_, 0, 1, 5, secret5);
    set_text(core_, 0, 1, 8, secret8);
    set_text(core_, 0, 1, 4, std::string("\x01\xAB", 2));
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 0, 1), 0);
    std::string stored = file("lwm2m/VZW/CUR/0_1");
    EXPECT_NE(stored.find("4_0=01AB\r\n"), std::string::npos) << stored;
    for (const std::string &s : {secret3, secret5, secret8}) {
        std::string hex;
        for (unsigned char ch : s) {
            char b[3];
            snprintf(b, sizeof b, "%02X", ch);
            hex += b;
        }
        EXPECT_EQ(stored.find(s), std::string::npos);
        EXPECT_EQ(stored.find(hex), std::string::npos) << hex;
    }
    for (const auto &line : lwm2m_test::log_lines()) EXPECT_EQ(line.find(secret3), std::string::npos);

    Lwm2mCoreContext *back = fresh();
    ASSERT_EQ(Lwm2mCore_LoadPersistedObjects(back, kFolder), 1);
    EXPECT_EQ(bytes(back, 0, 1, 3), secret3);
    EXPECT_EQ(bytes(back, 0, 1, 5), secret5);
    EXPECT_EQ(bytes(back, 0, 1, 8), secret8);
    Lwm2mCore_Delete(back);

    // Without a cipher the credentials are stored empty.
    with_cipher(false);
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 0, 1), 0);
    stored = file("lwm2m/VZW/CUR/0_1");
    EXPECT_NE(stored.find("3_0=\r\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("5_0=\r\n"), std::string::npos);
    EXPECT_EQ(stored.find(secret3), std::string::npos);
}

TEST_F(PersistTest, OldPlainCredentialFormsStillLoad) {
    put("lwm2m/VZW/DEF/object_list", "0_2\r\n");
    put("lwm2m/VZW/DEF/0_2",
        "0_0=coaps://bs\r\n1_0=1\r\n3_0=my-identity\r\n5_0=0A0B0C\r\n8_0=0102\r\n10_0=0\r\n");
    ASSERT_EQ(Lwm2mCore_LoadPersistedObjects(core_, kFolder), 1);
    EXPECT_EQ(bytes(core_, 0, 2, 3), "my-identity");
    EXPECT_EQ(bytes(core_, 0, 2, 5), std::string("\x0A\x0B\x0C", 3));
    EXPECT_EQ(bytes(core_, 0, 2, 8), std::string("\x01\x02", 2));
    EXPECT_EQ(core_->bootstrap_server_flag, 1);
    // The next store rewrites them enciphered.
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 0, 2), 0);
    std::string stored = file("lwm2m/VZW/CUR/0_2");
    EXPECT_EQ(stored.find("my-identity"), std::string::npos);
    EXPECT_EQ(stored.find("0A0B0C"), std::string::npos);
    EXPECT_EQ(file("lwm2m/VZW/CUR/object_list"), "0_2\r\n");  // copied from DEF/, no second line
}

TEST_F(PersistTest, AWriteFaultKeepsThePreviousFile) {
    set_text(core_, 5000, 0, 0, "first");
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 5000, 0), 0);
    const std::string before = file("lwm2m/VZW/CUR/5000_0");
    set_text(core_, 5000, 0, 0, "second, longer than the first");
    for (int cut : {0, 1}) {
        efs_ctl_fail_after(EFS_STEP_WRITE, 0, cut);
        EXPECT_NE(Lwm2mCore_SaveObjectInstance(core_, 5000, 0), 0);
        EXPECT_EQ(file("lwm2m/VZW/CUR/5000_0"), before) << cut;
        ASSERT_EQ(efs_set_root(root_.c_str()), 0);  // the next boot
    }
    EXPECT_EQ(Lwm2mCore_SaveObjectInstance(core_, 5000, 0), 0);
    EXPECT_NE(file("lwm2m/VZW/CUR/5000_0").find("second"), std::string::npos);
}

TEST_F(PersistTest, ObjectListLinesComeAndGo) {
    std::filesystem::create_directories(root_ / kFolder / "CUR");
    put("lwm2m/VZW/CUR/object_list", "3_0\r\n");
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(kFolder, 3, 0, 0), 0);
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(kFolder, 1, 0, 0), 0);
    EXPECT_EQ(file("lwm2m/VZW/CUR/object_list"), "3_0\r\n1_0\r\n");
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(kFolder, 3, 0, 1), 0);
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(kFolder, 1, 0, 1), 0);  // the last line: 0, the file stays
    EXPECT_EQ(file("lwm2m/VZW/CUR/object_list"), "");
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(nullptr, 1, 0, 1), -2);
    std::filesystem::remove(root_ / kFolder / "CUR" / "object_list");
    EXPECT_EQ(Lwm2mCore_UpdateObjectList(kFolder, 1, 0, 0), -1);
    EXPECT_TRUE(logged("Object list file not present"));

    // Removing an instance's files after its deletion.
    set_text(core_, 5000, 3, 0, "x");
    put("lwm2m/VZW/CUR/object_list", "");
    ASSERT_EQ(Lwm2mCore_SaveObjectInstance(core_, 5000, 3), 0);
    EXPECT_EQ(Lwm2mCore_RemoveObjectInstanceFiles(core_, 5000, 3), -1);  // still exists
    ASSERT_EQ(Lwm2mCore_DeletePath(core_, 0, 5000, 3, -1, -1, 0), 202);
    EXPECT_EQ(Lwm2mCore_RemoveObjectInstanceFiles(core_, 5000, 3), 0);
    EXPECT_EQ(file("lwm2m/VZW/CUR/5000_3"), "<missing>");
    EXPECT_EQ(file("lwm2m/VZW/CUR/object_list"), "");
}

TEST_F(PersistTest, BadInstanceFilesLoadWhatIsSoundAndNoMore) {
    struct Case {
        const char *what;
        int object;
        std::string text;
        int result;
        const char *loaded;  // value of resource 0 afterwards, or "<none>"
    } cases[] = {
        {"line without =", 5000, "0_0=ok\r\ngarbage\r\n", 1, "ok\r\ngarbage"},
        {"first line without key", 5000, "garbage\r\n0_0=ok\r\n", 0, "<none>"},
        {"overlong line", 5000, "0_0=" + std::string(3000, 'a') + "\r\n1_0=4\r\n", 1, "<none>"},
        {"multi-line value over the limit", 5000,
         "0_0=a\n" +
             [] {
                 std::string lines;
                 for (int k = 0; k < 7; k++) lines += std::string(1000, 'b') + "\n";
                 return lines;
             }() +
             "1_0=4\r\n",
         1, "<none>"},
        {"security without 10_0=", 0, "0_0=coap://x\r\n1_0=0\r\n", 0, "<none>"},
        {"security with 10_0=", 0, "0_0=coap://x\r\n10_0=7\r\n", 1, "coap://x"},
        {"bad link", 5000, "6_0=3-7\r\n", 0, "<none>"},
        {"bad hex", 5000, "4_0=0xZZ\r\n", 0, "<none>"},
    };
    int instance = 0;
    for (const Case &c : cases) {
        Lwm2mCoreContext *core = fresh();
        char name[32];
        snprintf(name, sizeof name, "lwm2m/VZW/DEF/%d_%d", c.object, instance);
        put(name, c.text);
        uint16_t ssid = 0;
        EXPECT_EQ(Lwm2mCore_LoadObjectInstance(core, name, &ssid), c.result) << c.what;
        EXPECT_EQ(bytes(core, c.object, instance, 0), c.loaded) << c.what;
        Lwm2mCore_Delete(core);
        instance++;
    }
}

TEST_F(PersistTest, MalformedObjectListStopsAtTheBadLine) {
    put("lwm2m/VZW/DEF/object_list", "5000_0\r\n5000_1\r\nnot a line\r\n5000_2\r\n");
    for (int i = 0; i < 3; i++)
        put("lwm2m/VZW/DEF/5000_" + std::to_string(i), "1_0=" + std::to_string(i) + "\r\n");
    EXPECT_EQ(Lwm2mCore_LoadPersistedObjects(core_, kFolder), 2);
    EXPECT_TRUE(Lwm2mCore_Exists(core_, 5000, 1, 1, 0));
    EXPECT_FALSE(Lwm2mCore_Exists(core_, 5000, 2, -1, -1));
    EXPECT_TRUE(logged("## Matches (0) not correct; file possibly malformed!"));
}

TEST_F(PersistTest, OutOfMemoryWhileLoadingLeavesNothingBehind) {
    put("lwm2m/VZW/DEF/5000_0", "0_0=" + std::string(2000, 'v') + "\r\n1_0=4\r\n");
    size_t before = ovra_os_mem_in_use();
    ovra_os_mem_fail_over(1500);
    EXPECT_EQ(Lwm2mCore_LoadObjectInstance(core_, "lwm2m/VZW/DEF/5000_0", nullptr), 0);
    ovra_os_mem_fail_over(SIZE_MAX);
    ASSERT_EQ(Lwm2mCore_DeletePath(core_, 0, 5000, -1, -1, -1, 0), 202);
    EXPECT_EQ(ovra_os_mem_in_use(), before);
}

}  // namespace
