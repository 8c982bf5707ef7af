// Runtime port map: the persisted map file and the port configuration.
#include "at/serial/rdm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/efs/efs.h"

namespace {

namespace fs = std::filesystem;

// Checks the runtime port map against a fresh root directory, so no test sees files left by
// another. Each test seeds or omits the stored files, runs the start-up steps and compares both
// the files on disk and the answers of the rdm calls. boot() holds the full order: reset, init,
// load the map, issue the opens. Tests that stop before the opens do so to look at the state in
// between. The map state belongs to the module, not to the fixture, so a test must call
// rdm_reset() before it relies on any of it.
class PortMap : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rdm_test_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(efs_set_root(root.c_str()), 0);
    }
    void TearDown() override { fs::remove_all(root); }
    void boot() {
        rdm_reset();
        rdm_init();
        rdm_load_config();
        rdm_issue_opens(0);
    }
    std::string host(const std::string &p) const { return root + "/" + p; }
    // A missing file reads as an empty string, so a comparison with expected content fails instead
    // of stopping the test.
    std::string slurp(const std::string &p) const {
        std::ifstream f(host(p), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void put(const std::string &p, const std::string &content) const {
        fs::create_directories(fs::path(host(p)).parent_path());
        // The temporary stream truncates the old content and is closed at the end of this
        // statement, so the next rdm call finds the whole file.
        std::ofstream(host(p), std::ios::binary) << content;
    }
    std::string root;
};

const std::string kVersion = "#Format Version:145.4.2\n";
const std::string kReserved =
    "1,RDM_UART1_DEV,RDM_DUN_SRVC,RDM_DUN_SRVC,\n2,RDM_UART2_DEV,RDM_DUN_SRVC,RDM_DUN_SRVC,\n"
    "4,RDM_USB_MDM_DEV,RDM_DUN_SRVC,RDM_DUN_SRVC,\n5,RDM_USB_MDM2_DEV,RDM_DUN_SRVC,RDM_DUN_SRVC,\n";

TEST_F(PortMap, FileIsExactly2048BytesAndUnchangedAcrossBoots) {
    boot();
    std::string first = slurp(RDM_CONFIG_FILE);
    ASSERT_EQ(first.size(), 2048u);
    EXPECT_EQ(first.rfind(kVersion, 0), 0u);
    EXPECT_NE(first.find("# Total size for file MUST remain exactly 2048 bytes!\n"), std::string::npos);
    EXPECT_NE(first.find("139,RDM_M2M_VSD_0_DEV,RDM_DUN_SRVC,RDM_DUN_SRVC,\n"), std::string::npos);
    // 42 characters are the line of device 1 without its newline.
    EXPECT_NE(first.find(kReserved.substr(0, 42)), std::string::npos);
    for (int i = 0; i < 3; i++) {
        boot();
        EXPECT_EQ(slurp(RDM_CONFIG_FILE), first) << "boot " << i + 2;
    }
    // The physical AT ports belong to the firmware at run time all the same.
    EXPECT_EQ(rdm_get_service(RDM_UART1_DEV), -1);
    EXPECT_EQ(rdm_get_service(RDM_USB_MDM_DEV), -1);
    EXPECT_EQ(rdm_get_service(RDM_M2M_VSD_0_DEV), RDM_DUN_SRVC);
}

TEST_F(PortMap, DamagedFilesAreRebuilt) {
    // The third entry differs in two ways: device 4 has another service in its first field, and
    // the lines of devices 1, 2 and 5 are absent. The 5000-byte entry also proves that a rebuild
    // shortens a file that is too long.
    const std::string damaged[] = {
        "#Format Version:145.4.1\n" + kReserved,                // wrong version
        kVersion + kReserved.substr(0, kReserved.rfind("5,")),  // no line for device 5
        kVersion + "4,RDM_USB_MDM_DEV,RDM_DATA_SRVC,RDM_DUN_SRVC,\n",
        "",
        std::string(5000, '\xff'),
    };
    for (const auto &content : damaged) {
        put(RDM_CONFIG_FILE, content);
        rdm_reset();
        rdm_init();
        rdm_load_config();
        std::string now = slurp(RDM_CONFIG_FILE);
        EXPECT_EQ(now.size(), 2048u);
        // rfind with position 0 matches only at the start, so the header must directly follow the
        // version line.
        EXPECT_EQ(now.rfind(kVersion + "#------HEADER", 0), 0u);
    }
}

TEST_F(PortMap, ValidFileIsKeptWhateverTheDeviceNameSays) {
    std::string mine = kVersion + "# kept\n" + kReserved;
    // The device name field of id 4 is not compared.
    mine.replace(mine.find("4,RDM_USB_MDM_DEV"), 17, "4,SOMETHING_ELSE");
    put(RDM_CONFIG_FILE, mine);
    rdm_reset();
    rdm_init();
    rdm_load_config();
    // This file is far shorter than 2048 bytes and still comes back unchanged: a map that passes
    // the checks is neither padded nor rewritten.
    EXPECT_EQ(slurp(RDM_CONFIG_FILE), mine);
}

TEST_F(PortMap, PortConfigurationIsCheckedRewrittenAndPublished) {
    struct Case {
        std::string file;  // "" = missing
        std::string after;
        int result;
        uint8_t published;
    };
    // The explicit lengths matter: without them "\x00\x00" would end at its first zero byte. In
    // the first case the bytes 8, 3 become 8, 8, so the first byte wins and is the one published;
    // a one-byte file becomes 0, 0.
    const Case cases[] = {
        {std::string("\x08\x03", 2), std::string("\x08\x08", 2), 1, 8},
        {std::string("\x05\x05", 2), std::string("\x05\x05", 2), 1, 5},
        {"", std::string("\x00\x00", 2), 1, 0},
        {std::string("\x0d", 1), std::string("\x00\x00", 2), 1, 0},
    };
    for (const auto &c : cases) {
        fs::remove(host("nv/item_files/zavel/portcfg"));
        if (!c.file.empty()) put("nv/item_files/zavel/portcfg", c.file);
        rdm_reset();
        rdm_init();
        // 0xFF is the value between a reset and the load, which keeps it apart from a loaded 0.
        EXPECT_EQ(rdm_get_port_config(), 0xFF);
        EXPECT_EQ(rdm_load_port_config(), c.result);
        EXPECT_EQ(slurp("nv/item_files/zavel/portcfg"), c.after);
        EXPECT_EQ(rdm_get_port_config(), c.published);
    }
    put("nv/item_files/zavel/selint", std::string("\x60\x10", 2));
    // With the selint file present the same call answers 2 instead of 1.
    EXPECT_EQ(rdm_load_port_config(), 2);
}

int g_status = 99;
void record(int status, int, int) {
    g_status = status;
}

TEST_F(PortMap, AssignmentsRefuseBadPairsAndWaitForStartUp) {
    rdm_reset();
    rdm_init();
    rdm_load_config();
    g_status = 99;
    EXPECT_EQ(rdm_assign_port(RDM_DUN_SRVC, 140, record, 0), 0);
    // The status is read right after the call, so the callback must have run before
    // rdm_assign_port returns, on refusals too.
    EXPECT_EQ(g_status, RDM_APP_BUSY_S);  // start-up opens not done
    rdm_issue_opens(0);
    EXPECT_EQ(rdm_assign_port(RDM_DUN_SRVC, RDM_UART2_DEV, record, 0), 0);
    EXPECT_EQ(g_status, RDM_NOT_ALLOWED_S);
    EXPECT_EQ(rdm_assign_port(RDM_DUN_SRVC, 145, record, 0), 0);
    EXPECT_EQ(g_status, RDM_NOT_ALLOWED_S);
    EXPECT_EQ(rdm_assign_port(20, 1, record, 0), 0);
    EXPECT_EQ(g_status, RDM_NOT_ALLOWED_S);
    // Already the owner: done at once.
    EXPECT_EQ(rdm_assign_port(RDM_DUN_SRVC, RDM_M2M_VSD_0_DEV, record, 0), 1);
    EXPECT_EQ(g_status, RDM_DONE_S);
    EXPECT_EQ(rdm_is_srv_dev_compat(RDM_DIAG_SRVC, RDM_UART3_DEV), 0);  // not available
    EXPECT_EQ(rdm_is_srv_dev_compat(RDM_DIAG_SRVC, RDM_USB_SER1_DEV), 1);
    EXPECT_EQ(rdm_get_device(RDM_DUN_SRVC), RDM_M2M_VSD_0_DEV);
}

}  // namespace
