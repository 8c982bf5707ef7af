// A carrier agent on the booted firmware updates through /5/0 for our LwM2M
// server: the server writes a package URI served by python3's http.server,
// reads State go to downloading and then downloaded, and executes Update:
// the AT port hears of the reboot, the marker is left and the module reboots.
#include "lwm2m/objects/firmware/firmware_agent_fixture.h"

namespace {

using namespace firmware_agent_test;

TEST_F(FirmwareAgent, ServerWritesAUriTheModuleDownloadsChecksAndRebootsOnUpdate) {
    ASSERT_TRUE(registered()) << agent_lines(fw);
    EXPECT_NE(registration.find("</5/0>"), std::string::npos) << registration;

    EXPECT_GE(send(2, "/5/0/2").code, 0x80);  // refused: nothing downloaded
    const std::string uri = package_uri();
    ASSERT_EQ(send(3, "/5/0/1", uri).code, 0x44);  // 2.04
    EXPECT_EQ(send(1, "/5/0/1").text(), uri);
    std::vector<std::string> states = states_until("2", 60s);
    ASSERT_EQ(states, (std::vector<std::string>{"0", "1", "2"})) << send(1, "/5/0/5").text();
    EXPECT_EQ(send(1, "/5/0/5").text(), "0");

    int reboots = fw.reboot_requests();
    ASSERT_EQ(send(2, "/5/0/2").code, 0x44);  // 2.04
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"GEN\",\"FOTA REBOOT\"", 5s)) << term.pending();
    EXPECT_TRUE(fw.file_exists("FOTA_LWM2M_CAR"));
    EXPECT_FALSE(fw.file_exists("FOTA_LWM2M_ZVL"));
    EXPECT_EQ(send(1, "/5/0/3").text(), "3");
    auto end = std::chrono::steady_clock::now() + 15s;
    while (fw.reboot_requests() == reboots && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fw.reboot_requests(), reboots + 1);
}

// In the maker's customization the reboot's URC is the agent's information
// event, which the core's callback shows on the AT ports.
class MakerFirmwareAgent : public FirmwareAgent {
   protected:
    void SetUp() override {
        maker = true;
        FirmwareAgent::SetUp();
    }
};

TEST_F(MakerFirmwareAgent, UpdateTellsTheAtPortOfTheReboot) {
    ASSERT_TRUE(registered()) << agent_lines(fw);
    ASSERT_EQ(send(3, "/5/0/1", package_uri()).code, 0x44);
    ASSERT_EQ(states_until("2", 60s), (std::vector<std::string>{"0", "1", "2"})) << send(1, "/5/0/5").text();
    ASSERT_EQ(send(2, "/5/0/2").code, 0x44);
    EXPECT_TRUE(term.expect("\r\n#LWM2MINFO: \"GEN\",\"FOTA REBOOT\"\r\n", 5s)) << term.pending();
    EXPECT_TRUE(fw.file_exists("FOTA_LWM2M_ZVL"));
}

}  // namespace
