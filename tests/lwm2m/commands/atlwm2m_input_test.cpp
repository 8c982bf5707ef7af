// Refused #LWM2M command lines: each answers its code, posts nothing to the
// agent and changes no file; injected keys stay off the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "lwm2m/commands/atlwm2m_fixture.h"

namespace {

// Brings the agent to registered and active before the lines are tried, so that anything a refused
// line sets off shows as server traffic, a changed file or another state.
class Refused : public MakerAgent {
   protected:
    void SetUp() override {
        MakerAgent::SetUp();
        ASSERT_EQ(ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
        // Code 2 is a CoAP POST, and /rd is the path where an LwM2M client registers.
        ASSERT_TRUE(server.wait_for(
            [](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 15s));
        ASSERT_TRUE(stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    }
    // Waits for the disabled state only after an accepted command: otherwise stat_becomes could
    // poll for 15 s and add a failure of its own to the one that matters.
    void TearDown() override {
        if (ask("AT#LWM2MENA=0") == "\r\nOK\r\n") stat_becomes("#LWM2MGETSTAT: 0,\"DIS\"");
    }
    // The files a command may write: path -> content.
    std::map<std::string, std::string> command_files() const {
        std::map<std::string, std::string> out;
        namespace fs = std::filesystem;
        // These are entered whether they exist or not: file() gives an empty text for an absent
        // one, so a command that creates one with content changes the map.
        for (const char *p :
             {"lwm2m/carrier", "lwm2m_dont_start", "lwm2m/ZVL/0_0_STS", "lwm2m/ZVL/lwm2m_enabled"})
            out[p] = file(p);
        for (const auto &dir : {fw.host_path("lwm2m")})
            for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
                 ++it) {
                const std::string name = it->path().filename().string();
                // Besides the skip file, whatever lies directly in a config folder counts, for
                // example lwm2m/ZVL/config/conp1. The path is made relative to the host root
                // because file() puts that root in front again.
                if (name == "lwm2m_skip" || it->path().parent_path().filename() == "config")
                    out[it->path().string()] = file(fs::relative(it->path(), fw.host_path("")).string());
            }
        return out;
    }
};

TEST_F(Refused, BadLinesAnswerTheirCodeAndChangeNothing) {
    struct Row {
        const char *line;
        const char *answer;
    };
    // With AT+CMEE=1 set by the base class, 3 is "operation not allowed" and 4 "operation not
    // supported". Which one a mistake gets depends on the command, so a code can't be carried over
    // from a similar row: one parameter too many gets 3 in #LWM2MENA=1,1,2 but 4 in #LWM2MACK=1,1.
    // The rows share one running agent, so a line that was accepted could upset the rows after it.
    const Row rows[] = {
        // #LWM2MENA
        {"AT#LWM2MENA=0,1", "+CME ERROR: 4"},
        {"AT#LWM2MENA=2", "+CME ERROR: 3"},
        {"AT#LWM2MENA=x", "+CME ERROR: 3"},
        {"AT#LWM2MENA=1,7", "+CME ERROR: 3"},
        {"AT#LWM2MENA=1,1,2", "+CME ERROR: 3"},
        {"AT#LWM2MENA=1,1,0,101", "+CME ERROR: 3"},
        {"AT#LWM2MENA=1,1,0,5,0", "+CME ERROR: 3"},
        {"AT#LWM2MENA=1,1,0,5,5,5", "+CME ERROR: 4"},
        {"AT#LWM2MENA", "+CME ERROR: 4"},
        // #LWM2MACK, #LWM2MSTAT
        {"AT#LWM2MACK=0", "+CME ERROR: 4"},
        {"AT#LWM2MACK=2", "+CME ERROR: 3"},
        {"AT#LWM2MACK=+1", "+CME ERROR: 3"},
        {"AT#LWM2MACK=1,1", "+CME ERROR: 4"},
        {"AT#LWM2MACK?", "+CME ERROR: 4"},
        {"AT#LWM2MSTAT=1", "+CME ERROR: 4"},
        {"AT#LWM2MSTAT?", "+CME ERROR: 4"},
        // #LWM2MSTS
        {"AT#LWM2MSTS=0,999", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,999,\"\"", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,100", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,1,2", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,1x", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=4", "+CME ERROR: 4"},
        {"AT#LWM2MSTS=-", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,999,\"http://127.0.0.1\"", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,999,\"coap://127.0.0.1\",2", "+CME ERROR: 3"},
        {"AT#LWM2MSTS=0,1,2,3,4", "+CME ERROR: 4"},
        {"AT#LWM2MSTS", "+CME ERROR: 4"},
        // #LWM2MSKIP
        {"AT#LWM2MSKIP=1,10,0", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=2", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,,", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,100,0", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,0,0", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,G,0", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,1,2", "+CME ERROR: 3"},
        {"AT#LWM2MSKIP=1,1,0,0", "+CME ERROR: 4"},
        // #LWM2MCFG
        {"AT#LWM2MCFG=0,0,0,29", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0,0,604801", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0,0,-1", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,1,0,2", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,4,0,1", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,5,0,7", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0,0", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0,1,5", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,11,1", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=4,0,1", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0,0,1.5x", "+CME ERROR: 3"},
        {"AT#LWM2MCFG=0,0", "+CME ERROR: 4"},
        // #LWM2MCUST
        {"AT#LWM2MCUST=0", "+CME ERROR: 3"},
        {"AT#LWM2MCUST=0,\"\"", "+CME ERROR: 3"},
        {"AT#LWM2MCUST=0,\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\"", "+CME ERROR: 3"},
        {"AT#LWM2MCUST=1,\"VZW\"", "+CME ERROR: 4"},
        {"AT#LWM2MCUST=2", "+CME ERROR: 3"},
        {"AT#LWM2MCUST", "+CME ERROR: 4"},
        // #LWM2MCIPHERENA
        {"AT#LWM2MCIPHERENA=4,0", "+CME ERROR: 4"},
        {"AT#LWM2MCIPHERENA=0,2", "+CME ERROR: 4"},
        {"AT#LWM2MCIPHERENA=x,1", "+CME ERROR: 3"},
        {"AT#LWM2MCIPHERENA=0", "+CME ERROR: 4"},
        // #LWM2MREG
        {"AT#LWM2MREG=0,0", "+CME ERROR: 3"},
        {"AT#LWM2MREG=0,0,0", "+CME ERROR: 3"},
        {"AT#LWM2MREG=0,0,65535", "+CME ERROR: 3"},
        {"AT#LWM2MREG=4,3", "+CME ERROR: 3"},
        {"AT#LWM2MREG=0,4", "+CME ERROR: 3"},
        {"AT#LWM2MREG=0", "+CME ERROR: 4"},
        {"AT#LWM2MREG", "+CME ERROR: 4"},
        // #LWM2MINJKEYS: plain ERROR
        {"AT#LWM2MINJKEYS=0,1", "ERROR"},
        {"AT#LWM2MINJKEYS=0,1,\"\"", "ERROR"},
        {"AT#LWM2MINJKEYS=0,1,\"ep\",\"id\"", "ERROR"},
        {"AT#LWM2MINJKEYS=0,1,\"ep\",\"\",\"key\"", "ERROR"},
        {"AT#LWM2MINJKEYS=0,1,\"ep\",\"id\",\"\"", "ERROR"},
        {"AT#LWM2MINJKEYS=0,4", "ERROR"},
        {"AT#LWM2MINJKEYS=4,0", "ERROR"},
        {"AT#LWM2MINJKEYS", "ERROR"},
        // #LWM2MCOAPACK: plain ERROR
        {"AT#LWM2MCOAPACK=0", "ERROR"},
        {"AT#LWM2MCOAPACK=", "ERROR"},
        {"AT#LWM2MCOAPACK", "ERROR"},
        // +ODIS exists only with the "ATT" customization.
        {"AT+ODIS=?", "ERROR"},
    };
    // Both marks are taken after the set-up's own registration and file writes, which would
    // otherwise count against the rows.
    const auto files = command_files();
    const size_t before = server.received().size();
    // The whole answer is compared, so a URC or an information line in front of the result fails
    // the row too.
    for (const Row &r : rows) EXPECT_EQ(ask(r.line), std::string("\r\n") + r.answer + "\r\n") << r.line;
    // The injected-key texts never reach the log, refused or not.
    EXPECT_EQ(fw.diag_log().find("\"key\""), std::string::npos);
    // Map equality covers paths as well as contents, so an added or removed config file shows.
    EXPECT_EQ(command_files(), files);
    for (size_t i = before; i < server.received().size(); ++i) {
        const lwm2m_peer::Message &m = server.received()[i];
        // Code 4 is a DELETE, which is how a client deregisters, and code 2 on exactly /rd is a
        // new registration. Other traffic passes, such as a registration update, which the 30 s
        // lifetime can bring at any moment and which goes to the client's own path.
        EXPECT_FALSE(m.code == 4 || (m.code == 2 && m.path == "/rd")) << m.describe();
    }
    EXPECT_EQ(ask("AT#LWM2MSTAT"), "\r\n#LWM2MGETSTAT: 1,\"ACTIVE\"\r\n\r\nOK\r\n")
        << "no reboot needed, still on";
}

}  // namespace

namespace {

// Injected keys: stored for the agent (the key sealed, nothing in the log)
// and used for a DTLS registration with the PSK they carry.
TEST(InjectedKeys, RegisterOverDtlsWithTheInjectedPsk) {
    // A plain test and not a MakerAgent one, because the server takes its DTLS options at
    // construction and that fixture builds a default server. Identity and key must equal the ones
    // injected below, or the handshake can't succeed.
    lwm2m_peer::Options o;
    o.dtls = true;
    o.psk_identity = "dev1-id";
    o.psk_key = lwm2m_peer::to_bytes("k3y-0f-the-dev1ce");
    lwm2m_peer::Server server(o);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(at_terminals_bind_mem());
    FirmwareBench fw;
    maker_files(fw, server.port());
    fw.put_file("lwm2m/ZVL/0_0_STS", "0_0=coaps://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    AtPort at(1);
    ASSERT_EQ(at.ask("AT+CMEE=1"), "\r\nOK\r\n");
    // The keys go in before the agent is enabled, so its first registration can already use them.
    EXPECT_EQ(at.ask("AT#LWM2MINJKEYS=0,1,\"dev1\",\"dev1-id\",\"k3y-0f-the-dev1ce\""), "\r\nOK\r\n");
    EXPECT_EQ(at.ask("AT#LWM2MENA=1"), "\r\nOK\r\n");
    auto reg =
        server.wait_for([](const lwm2m_peer::Message &m) { return m.code == 2 && m.path == "/rd"; }, 20s);
    EXPECT_TRUE(reg) << agent_log(fw);
    // Exactly one: the registration went over DTLS, and the session was not set up a second time.
    EXPECT_EQ(server.handshakes(), 1);
    EXPECT_TRUE(at.stat_becomes("#LWM2MGETSTAT: 1,\"ACTIVE\""));
    EXPECT_EQ(at.ask("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(at.stat_becomes("#LWM2MGETSTAT: 0,\"DIS\""));
    // Read once the agent is disabled, so the log covers the injection, the handshake and the
    // shutdown.
    const std::string log = fw.diag_log();
    EXPECT_EQ(log.find("k3y-0f-the-dev1ce"), std::string::npos);
    const std::string sealed = read_host_file(fw.host_path("lwm2m/ZVL/config/conp3"));
    // An absent file reads as empty and would pass the search below, so there has to be content
    // first.
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("k3y-0f-the-dev1ce"), std::string::npos);

    // Deleting identity and key leaves the endpoint name.
    EXPECT_EQ(at.ask("AT#LWM2MINJKEYS=0,3"), "\r\nOK\r\n");
    // The sealed key in conp3 goes, while conp1 stays until the 0,0 form below removes it as well.
    EXPECT_FALSE(fw.file_exists("lwm2m/ZVL/config/conp3"));
    EXPECT_TRUE(fw.file_exists("lwm2m/ZVL/config/conp1"));
    EXPECT_EQ(at.ask("AT#LWM2MINJKEYS=0,0"), "\r\nOK\r\n");
    EXPECT_FALSE(fw.file_exists("lwm2m/ZVL/config/conp1"));
}

}  // namespace
