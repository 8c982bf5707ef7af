// The SMS-triggered update through sms_fota_start, as the SMS manager calls
// it: the attempts on contexts 1..6 and the customizations that try once, a
// good package ending in FOTA REBOOT, a reboot and, in the real program's
// next lives on the module's state, an installed image; a bad package in
// neither; the request it builds and the "FOTA_START:" check.
#include "fota/sms/sms_fota.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fota/fota_install_fixture.h"
#include "fota/agent/ftp_download_fixture.h"
#include "platform/power/power.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using namespace fota_ftp_test;
using ftp_peers::PyFtpd;

constexpr const char *kPassword = "pw-Zq81-secret";

sms_fota_params message(const std::string &server, const std::string &path,
                        const std::string &user = "anonymous", const std::string &password = kPassword) {
    sms_fota_params p{};
    snprintf(p.slot[SMS_FOTA_SERVER], SMS_FOTA_TEXT, "%s", server.c_str());
    snprintf(p.slot[SMS_FOTA_USER], SMS_FOTA_TEXT, "%s", user.c_str());
    snprintf(p.slot[SMS_FOTA_PASSWORD], SMS_FOTA_TEXT, "%s", password.c_str());
    snprintf(p.slot[SMS_FOTA_PATH], SMS_FOTA_TEXT, "%s", path.c_str());
    return p;
}

// A package that writes a raw image into "tz"; a bad one has a broken digest.
const std::vector<uint8_t> kImage = fota_e2e::pattern(150000, 7);
std::string package(bool good) {
    fota_pkg_tool::Entry e;
    e.partition = 12;  // "tz"
    e.payload = kImage;
    e.check_target = true;
    e.target = kImage;
    std::vector<uint8_t> p = fota_pkg_tool::build({e});
    if (!good) p.back() ^= 1;
    return std::string(p.begin(), p.end());
}

uint16_t update_state() {
    uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
    EXPECT_EQ(ovra_fota_state_get(r), 1);
    return uint16_t(r[0] | r[1] << 8);
}

class SmsFota : public Module {
   protected:
    explicit SmsFota(const char *customization = nullptr) : Module(20.0, customization) {}
    // Starts an update as the SMS manager does, and waits until it ended.
    bool run(const sms_fota_params &m, std::chrono::seconds limit = 90s) {
        sms_fota_in_progress_set(1);
        if (sms_fota_start(m) != 1) return false;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (sms_fota_in_progress_get() != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::vector<int> attempted_cids() {
        std::vector<int> cids;
        for (int cid = 1; cid <= 6; cid++)
            for (int n = fw.log_count("FA1: download on cid " + std::to_string(cid)); n > 0; n--)
                cids.push_back(cid);
        return cids;
    }
};

TEST_F(SmsFota, AnUnreachableServerIsTriedOnSixContextsAndFailsOnce) {
    ASSERT_TRUE(run(message("127.0.0.1:1", "pkg.bin")));
    EXPECT_EQ(attempted_cids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(fw.log_count("ovra_ftpc_connect returns"), 6);
    EXPECT_EQ(events(), std::vector<std::string>{"DOWNLOAD FAILED"});
    EXPECT_EQ(power_reboot_requests(), 0);
    // The password went to the server only, never into the log.
    EXPECT_EQ(fw.log_count(kPassword), 0);
    for (int cid = 1; cid <= 6; cid++) EXPECT_FALSE(cid_active(uint8_t(cid)));
}

TEST_F(SmsFota, AGoodPackageIsCheckedStartedAndRebootsTheModule) {
    PyFtpd py("127.0.0.1", home);
    ASSERT_TRUE(py.ready());
    const std::string pkg = package(true);
    serve("fw/update.bin", pkg);
    // The server text with its prefix: no second one in the URL.
    ASSERT_TRUE(run(message("ftp://" + py.address(), "fw/update.bin")));
    EXPECT_TRUE(area(pkg.size()) == pkg) << "package area differs";
    EXPECT_EQ(events(), (std::vector<std::string>{"DOWNLOAD STARTED", "DOWNLOAD COMPLETED",
                                                  "INTEGRITY CHECK PASS", "FOTA REBOOT"}));
    EXPECT_EQ(power_wait_reboot_done(10000), 1);
    EXPECT_EQ(fw.reboot_requests(), 1);
    EXPECT_EQ(update_state(), 0);  // update requested: the boot installs it
    EXPECT_EQ(attempted_cids(), std::vector<int>{1});
    EXPECT_EQ(fw.log_count(kPassword), 0);

    // The real program's next lives on this module's state install it.
    fota_e2e::Root after;
    std::filesystem::copy(fw.root(), after.path, std::filesystem::copy_options::recursive);
    std::string out;
    EXPECT_GT(fota_e2e::walk(after.path, &out), 0) << out;
    EXPECT_TRUE(fota_e2e::partition(after.path, "tz", kImage.size()) == kImage) << "tz differs";
}

TEST_F(SmsFota, APackageFailingItsCheckNeitherStartsNorReboots) {
    PyFtpd py("127.0.0.1", home);
    ASSERT_TRUE(py.ready());
    serve("update.bin", package(false));
    ASSERT_TRUE(run(message(py.address(), "update.bin")));
    EXPECT_EQ(events(),
              (std::vector<std::string>{"DOWNLOAD STARTED", "DOWNLOAD COMPLETED", "INTEGRITY CHECK FAIL"}));
    EXPECT_EQ(power_reboot_requests(), 0);
    EXPECT_NE(update_state(), 0);
}

// The customizations that try one context only and report nothing.
class SmsFotaOnce : public SmsFota, public testing::WithParamInterface<std::pair<const char *, int>> {
   protected:
    SmsFotaOnce() : SmsFota(GetParam().first) {}
};
TEST_P(SmsFotaOnce, TriesOneContextWithoutAnEvent) {
    ASSERT_TRUE(run(message("127.0.0.1:1", "pkg.bin")));
    EXPECT_EQ(attempted_cids(), std::vector<int>{GetParam().second});
    EXPECT_TRUE(events().empty());
}
INSTANTIATE_TEST_SUITE_P(Customizations, SmsFotaOnce,
                         testing::Values(std::make_pair("VZW", 3), std::make_pair("ATT", 1)),
                         [](const auto &info) { return std::string(info.param.first); });

TEST(SmsFotaRequest, BuildsTheUrlAndCopiesTheLogin) {
    struct Case {
        const char *server, *path, *url;
    };
    const Case cases[] = {
        {"H", "D/F", "ftp://H/D/F"},
        {"ftp://H", "D/F", "ftp://H/D/F"},
        {"h.example:2121", "F", "ftp://h.example:2121/F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        fota_ftp_request r{};
        sms_fota_ftp_params_build(&r, message(c.server, c.path, "u", "p"), 4);
        EXPECT_STREQ(r.url, c.url);
        EXPECT_STREQ(r.user, "u");
        EXPECT_STREQ(r.password, "p");
        EXPECT_EQ(r.cid, 4);
        EXPECT_EQ(r.passive, 1);
        EXPECT_EQ(r.address_ignore, 0);
    }
}

TEST(FotaStartSmsCheck, TakesOnlyTheCommandWithTheExactToken) {
    auto hex = [](const std::string &s) {
        std::string h;
        char b[3];
        for (unsigned char c : s) {
            snprintf(b, sizeof b, "%02X", c);
            h += b;
        }
        return h;
    };
    const std::string token = "356938035643809";
    struct Case {
        std::string text;
        uint8_t alphabet;
        const char *token;
        int taken;
    };
    const Case cases[] = {
        {hex("FOTA_START:" + token), 1, token.c_str(), 1},
        {hex("FOTA_START:" + token), 0, token.c_str(), 0},
        {hex("FOTA_START:" + token), 2, token.c_str(), 0},
        {hex("FOTA_START:" + token + "7"), 1, token.c_str(), 0},
        {hex("FOTA_START:" + token.substr(1)), 1, token.c_str(), 0},
        {hex("FOTA_STOP:" + token), 1, token.c_str(), 0},
        {hex("FOTA_START:" + token), 1, nullptr, 0},
        {hex("FOTA_START:" + token) + "Z", 1, token.c_str(), 0},  // not hexadecimal (odd, too)
        {hex("FOTA_START:" + token + std::string(200, 'x')), 1, token.c_str(), 0},
        {hex("FOTA_START:"), 1, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.alphabet));
        EXPECT_EQ(fota_start_sms_check(c.text.c_str(), c.alphabet, c.token), c.taken);
    }
    EXPECT_EQ(fota_start_sms_check(nullptr, 1, token.c_str()), 0);
}

}  // namespace
