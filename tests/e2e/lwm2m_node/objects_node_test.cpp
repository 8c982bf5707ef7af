// The firmware's LwM2M objects on the real program, managed by the
// third-party server in each customization mode: the objects the mode
// registers, text reads of the simulated modem's scenario, writes read back,
// executes and observations; the maker's agent enabled, read, disabled and
// rebooted from the AT port and the server, its positioning feeding /6; and a
// signal change on the modem's control port reaching an observer of /4/0/2.
#include <string>
#include <vector>

#include "e2e/lwm2m_node/node_run.h"

namespace {

using namespace node_run;

// Every mode carries the Device, Connectivity Monitoring, Location and
// Connectivity Statistics objects; values of the built-in scenario.
const std::vector<Step> kEveryMode = {
    {"read", "/3/0/0", "", "ok Zavel"},
    {"read", "/3/0/1", "", "ok ZM1"},
    {"read", "/3/0/2", "", "ok 358476100000017"},
    {"read", "/3/0/16", "", "ok U"},
    {"observe", "/3/0/9", "", "ok 100"},
    {"read", "/4/0/0", "", "ok 6"},
    {"read", "/4/0/3", "", "ok -10"},
    {"read", "/4/0/8", "", "ok 27447297"},
    {"read", "/4/0/9", "", "ok 1"},
    {"read", "/4/0/10", "", "ok 1"},
    {"write", "/4/0/2", "1", "error .*"},
    {"observe", "/4/0/2", "", "ok -95"},
    {"read", "/6/0/0", "", "ok 0\\.000000"},
    {"read", "/6/0/1", "", "ok 0\\.000000"},
    {"observe", "/6/0/5", "", "ok 0"},
    // Start and Stop: every mode's; the counters by mode below.
    {"execute", "/7/0/6", "", "ok"},
    {"execute", "/7/0/7", "", "ok"},
};

// The UTC offset: mode 0 writes and reads the "UTC" form, the others the bare one.
const std::vector<Step> kZoneUtc = {
    {"write", "/3/0/14", "+05:30", "error .*"},
    {"write", "/3/0/14", "UTC+05:30", "ok"},
    {"read", "/3/0/14", "", "ok UTC\\+05:30"},
};
const std::vector<Step> kZoneBare = {
    {"write", "/3/0/14", "UTC+05:30", "error .*"},
    {"write", "/3/0/14", "+05:30", "ok"},
    {"read", "/3/0/14", "", "ok \\+05:30"},
};
// The SMS counters and the period (modes 1, 3 and 4).
const std::vector<Step> kSmsCounters = {
    {"write", "/7/0/8", "30", "ok"},
    {"read", "/7/0/8", "", "ok 30"},
    {"observe", "/7/0/0", "", "ok 0"},
    {"read", "/7/0/2", "", "ok 0"},
};

struct ModeCase {
    int mode;
    const char *general;  // INI lines of [GENERAL]
    const char *links;    // the registration's object links
    std::vector<Step> steps;
};

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const ModeCase kModes[] = {
    {0, "AGENT_DEV_INFO=1\n", "</0>,</1>,</2/1>,</3/0>,</4/0>,</6/0>,</7/0>,</5/0>,</10255/0>",
     kZoneUtc +
         std::vector<Step>{
             {"observe", "/5/0/3", "", "ok 0"},
             {"read", "/10255/0/0", "", "ok "},
             {"read", "/10255/0/2", "", "ok "},
             {"write", "/10255/0/0", "x", "error .*"},
             {"observe", "/10255/0/1", "", "ok "},
         }},
    {1, "AGENT_DEV_INFO=1\n",
     "</0>,</1>,</2/1>,</3/0>,</4/0>,</6/0>,</7/0>,</11/1>,</16/0>,</16/1>,</10308/0>,</10241/0>,</"
     "10241/1>",
     kZoneBare + kSmsCounters +
         std::vector<Step>{
             {"read", "/11/1/1", "", "ok internet"},
             {"write", "/11/1/0", "node-profile", "ok"},
             {"read", "/11/1/0", "", "ok node-profile"},
             {"observe", "/11/1/3", "", "ok 1"},
             {"read", "/16/0/0", "", "ok [\\s\\S]+"},
             {"read", "/10308/0/1", "", "ok 89001010000000000018"},
             {"read", "/10308/0/2", "", "ok 001010000000001"},
             {"write", "/10308/0/3", "+15550001111", "error .*"},
             {"observe", "/10308/0/7", "", "ok 12"},
             // No host texts in NV: empty.
             {"read", "/10241/1/5905", "", "ok "},
             {"write", "/10241/1/5905", "x", "error .*"},
             {"observe", "/10241/0/5908", "", "ok "},
         }},
    {2, "", "</0>,</1>,</2/1>,</3/0>,</4/0>,</6/0>,</10/0>,</7/0>,</11/1>,</33209/0>",
     kZoneBare +
         std::vector<Step>{
             // Mode 2 counts data only.
             {"observe", "/7/0/2", "", "ok 0"},
             {"read", "/10/0/0", "", "ok \\+15550000"},
             {"write", "/10/0/0", "+15551230000", "ok"},
             {"read", "/10/0/0", "", "ok \\+15551230000"},
             {"write", "/10/0/4", "599", "error .*"},
             {"write", "/10/0/4", "600", "ok"},
             {"observe", "/10/0/4", "", "ok 600"},
             {"read", "/10/0/5", "", "ok 60"},
             {"read", "/11/1/1", "", "ok internet"},
             {"write", "/11/1/0", "node-profile", "ok"},
             {"read", "/11/1/0", "", "ok node-profile"},
             {"write", "/33209/0/12", "50", "ok"},
             {"read", "/33209/0/12", "", "ok 50"},
             {"observe", "/33209/0/10", "", "ok 0\\.000000"},
         }},
    {4, "", "</0>,</1>,</2/1>,</3/0>,</4/0>,</6/0>,</7/0>,</5/0>",
     kZoneBare + kSmsCounters +
         std::vector<Step>{
             {"observe", "/5/0/3", "", "ok 0"},
         }},
};

void PrintTo(const ModeCase &c, std::ostream *out) {
    *out << "mode " << c.mode;
}

class ObjectsByMode : public NodeRun, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ObjectsByMode, ServerReadsWritesExecutesAndObserves) {
    const ModeCase &c = GetParam();
    agent_files(c.mode, c.general);
    boot();
    wait_registered();
    EXPECT_EQ(links, c.links);
    run(kEveryMode);
    run(c.steps);
}

INSTANTIATE_TEST_SUITE_P(Modes, ObjectsByMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                             return "Mode" + std::to_string(i.param.mode);
                         });

// The maker's agent (mode 3) starts disabled: #LWM2MENA=1 registers it.
class MakerAgentNode : public NodeRun {
   protected:
    void start(const std::string &services = "") {
        agent_files(3);
        if (!services.empty()) put("lwm2m/ZVL/config/serviceMgmt", services);
        // The endpoint name #LWM2MINJKEYS leaves (the simulated board has no TID).
        put("lwm2m/ZVL/config/conp1", "zvl-node");
        boot();
        ASSERT_NE(at.ask("ATE0", "OK\r\n").find("OK"), std::string::npos);
        // The agent takes requests once its task is up.
        std::string answer;
        for (int i = 0; i < 30 && answer.find("\r\nOK\r\n") == std::string::npos; i++)
            answer = at.ask("AT#LWM2MENA=1", "\r\nOK\r\n", 1s);
        ASSERT_NE(answer.find("\r\nOK\r\n"), std::string::npos) << answer << fw->log();
        wait_registered();
        EXPECT_EQ(ep, "zvl-node");
    }
};

TEST_F(MakerAgentNode, ServerReadsWritesExecutesAndObservesItsObjects) {
    start();
    EXPECT_EQ(
        links,
        "</>;ct=11543,</0>,</1>,</2/1>,</3/0>,</4/0>,</6/0>,</10/0>,</7/0>,</11/1>,</33205/0>,</33206/0>,"
        "</33212/0>,</33211/0>,</5/0>,</500/0>,</500/6>,</500/7>,</33207/0>,</9/0>");
    run(kEveryMode + kZoneBare + kSmsCounters);
    run({
        {"read", "/4/0/28000", "", "ok 1"},
        {"observe", "/5/0/3", "", "ok 0"},
        {"read", "/10/0/4", "", "ok 3600"},
        {"write", "/10/0/5", "1", "error .*"},
        {"write", "/10/0/5", "120", "ok"},
        {"observe", "/10/0/5", "", "ok 120"},
        {"read", "/11/1/1", "", "ok internet"},
        {"observe", "/11/1/4", "", "ok 0"},
        {"read", "/500/6/0", "", "ok 6"},
        {"read", "/500/6/1", "", "ok 2"},
        {"write", "/500/6/1", "1", "ok"},
        {"read", "/500/6/1", "", "ok 1"},
        // 3 s with 4 retransmissions waits past the core's 90 s.
        {"write", "/500/6/1", "3", "error .*"},
        {"write", "/500/6/1", "256", "error .*"},
        {"observe", "/500/6/3", "", "ok 4"},
        {"read", "/33205/0/2", "", "ok 0"},
        {"write", "/33205/0/2", "7", "ok"},
        {"observe", "/33205/0/2", "", "ok 7"},
        {"read", "/33206/0/2", "", "ok IDLE"},
        {"write", "/33206/0/0", "AT;AT", "error .*"},
        {"write", "/33206/0/0", "ATI", "ok"},
        {"execute", "/33206/0/4", "", "ok"},
        {"observe", "/33206/0/2", "", "ok \\w+"},
        {"read", "/9/0/7", "", "ok 0"},
        {"observe", "/9/0/7", "", "ok 0"},
        {"read", "/33207/0/2", "", "ok 358476100000017"},
        {"read", "/33207/0/4", "", "ok 001010000000001"},
        {"observe", "/33207/0/5", "", "ok 89001010000000000018"},
        {"read", "/33211/0/2", "", "ok 10"},
        {"write", "/33211/0/2", "1", "error .*"},
        {"write", "/33211/0/2", "20", "ok"},
        {"observe", "/33211/0/2", "", "ok 20"},
        {"observe", "/33212/0/0", "", "ok 0"},
    });

    // The same agent from the AT port; a value set there reaches the server's
    // observation.
    EXPECT_EQ(ask_at("AT#LWM2MR=0,3,0,0,0"), "\r\n#LWM2MR: \"Zavel\"\r\n\r\nOK\r\n");
    ASSERT_EQ(command("attributes", "/3/0/9", "pmin=1&pmax=2"), "attributes ok");
    ASSERT_EQ(command("observe", "/3/0/9"), "observe ok 100");
    EXPECT_EQ(ask_at("AT#LWM2MSET=0,3,0,9,0,55"), "\r\nOK\r\n");
    EXPECT_TRUE(node.line_starting("notify " + ep + " /3/0/9 55", 30000)) << fw->log();
    EXPECT_EQ(command("cancel", "/3/0/9"), "cancel ok");
    const std::string list = ask_at("AT#LWM2MLIST=0");
    EXPECT_EQ(list.rfind("\r\n#LWM2MLIST: </0>,", 0), 0u) << list;
    EXPECT_NE(list.find(",</3/0>,"), std::string::npos) << list;

    // The server reboots the module: the program ends with 3 under --no-restart.
    EXPECT_EQ(command("execute", "/3/0/4"), "execute ok");
    EXPECT_EQ(fw->wait_exit(60s), 3) << fw->log();
}

// Positioning switched on (the stored service list applied at the start):
// the GNSS engine's fixes reach the Location object.
TEST_F(MakerAgentNode, PositioningFeedsTheLocationObject) {
    start("0=1\r\n1=0\r\n2=0\r\n");
    EXPECT_EQ(command("read", "/6/0/0"), "read ok 0.000000");
    EXPECT_EQ(control.ask("gnss fix 45.5 9.25 120", "\n", 5s), "ok\n");
    std::string latitude;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         latitude != "read ok 45.500000" && std::chrono::steady_clock::now() < end;)
        latitude = command("read", "/6/0/0");
    EXPECT_EQ(latitude, "read ok 45.500000") << fw->log();
    EXPECT_EQ(command("read", "/6/0/1"), "read ok 9.250000");
    EXPECT_EQ(command("read", "/6/0/2"), "read ok 120.000000");
    EXPECT_NE(command("read", "/6/0/5"), "read ok 0");

    // Disabled from the AT port: the server sees the deregistration.
    EXPECT_EQ(ask_at("AT#LWM2MENA=0"), "\r\nOK\r\n");
    EXPECT_TRUE(node.line_starting("unregistered " + ep, 30000)) << fw->log();
}

// The modem's LTE figures change on its control port: the next reads and
// an observer of /4/0/2 see the new signal strength.
TEST_F(NodeRun, SignalChangeOnTheModemReachesAnObserver) {
    agent_files(2);
    boot();
    wait_registered();
    ASSERT_EQ(command("attributes", "/4/0/2", "pmin=1&pmax=2"), "attributes ok");
    ASSERT_EQ(command("observe", "/4/0/2"), "observe ok -95");
    EXPECT_EQ(control.ask("lte_signal -80 -12 5", "\n", 5s), "ok\n");
    EXPECT_TRUE(node.line_starting("notify " + ep + " /4/0/2 -80", 30000)) << fw->log();
    EXPECT_EQ(command("read", "/4/0/3"), "read ok -12");
    EXPECT_EQ(command("cancel", "/4/0/2"), "cancel ok");
}

}  // namespace
