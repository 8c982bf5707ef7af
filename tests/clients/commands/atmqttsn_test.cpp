// The #MQSN commands typed on a port of the booted firmware, against the
// MQTT-SN gateway peer in front of a mosquitto on loopback, checked with
// mosquitto_sub/_pub and the packets the gateway received.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../mqtt_test_support.h"
#include "at/engine/atptask.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "clients/commands/atmqttsn.h"
#include "e2e/peers/mqttsn_gateway_peer.h"
#include "net/pdp/atpdp_utils.h"
#include "runtime/os/os_memory.h"

using namespace std::chrono_literals;
using mqtt_test::Mosquitto;
using mqtt_test::Subscriber;
using mqttsn_test::GatewayPeer;

namespace {

std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : s) {
        out += d[ch >> 4];
        out += d[ch & 15];
    }
    return out;
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

class AtMqttsn : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        cmd("ATE0\r", "OK\r\n");  // answers without the echo, compared whole
        cmd("AT+CMEE=1\r", "OK\r\n");
        cmd("AT#SGACT=1,1\r", "OK\r\n");
        // The context table follows the modem's activation a moment later.
        auto end = std::chrono::steady_clock::now() + 10s;
        uint8_t *status = nullptr;
        while (std::chrono::steady_clock::now() < end &&
               !(atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, 1, &status) == 1 && status && *status == 1))
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(status && *status == 1);
    }
    void cmd(const std::string &line, const std::string &answer, std::chrono::milliseconds t = 10s) {
        ASSERT_TRUE(term.send(line));
        EXPECT_TRUE(term.expect(answer, t)) << line << " got: " << term.pending();
    }
    // Everything a line answers: up to its final result, and whatever follows
    // it at once (a second result would show here).
    std::string exchange(const std::string &line, std::chrono::milliseconds t = 20s) {
        static const std::regex final_result("(^|\n)(OK|ERROR|\\+CME ERROR: [0-9]+)\r\n$");
        term.send(line);
        std::string got;
        auto end = std::chrono::steady_clock::now() + t;
        while (!std::regex_search(got, final_result) && std::chrono::steady_clock::now() < end)
            got += term.read_all(20ms, 500ms);
        return got + term.read_all(50ms, 200ms);
    }
    void peers(const std::vector<std::string> &predefined = {}) {
        broker = std::make_unique<Mosquitto>();
        ASSERT_TRUE(broker->ready());
        gw = std::make_unique<GatewayPeer>(broker->plain, broker->dir() + "/gateway.log", predefined);
        ASSERT_TRUE(gw->ready());
    }
    // Enabled (when it is not yet), configured for the gateway and with its
    // socket open.
    void socket(int instance = 1) {
        std::string n = std::to_string(instance);
        if (mqttsn_at_clientIsAvailable(instance)) cmd("AT#MQSNEN=" + n + ",1\r", "OK\r\n");
        cmd("AT#MQSNCFG=" + n + ",\"127.0.0.1\"," + std::to_string(gw->port) + ",1\r", "OK\r\n");
        cmd("AT#MQSNSOCK=" + n + ",1\r", "OK\r\n");
    }
    void connect(const std::string &id, int instance = 1) {
        socket(instance);
        cmd("AT#MQSNCONN=" + std::to_string(instance) + ",\"" + id + "\"\r", "OK\r\n");
    }
    // The number in "#NAME: <number>" of an answer.
    static int number_after(const std::string &text, const std::string &prefix) {
        size_t p = text.find(prefix);
        return p == std::string::npos ? -1 : std::atoi(text.c_str() + p + prefix.size());
    }

    FirmwareBench fw;
    AtTerminal term{1};
    std::unique_ptr<Mosquitto> broker;
    std::unique_ptr<GatewayPeer> gw;
};

TEST_F(AtMqttsn, NewcomerRegistersAndPublishesAtEveryQosToMosquitto) {
    peers();
    Subscriber sub(broker->plain, "sn/a", 4, broker->dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(*broker));
    const std::string port = std::to_string(gw->port);
    cmd("AT#MQSNEN=1,1\r", "OK\r\n");
    cmd("AT#MQSNCFG=1,\"127.0.0.1\"," + port + ",1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCFG?\r"), "\r\n#MQSNCFG: 1,127.0.0.1," + port + ",1\r\n\r\nOK\r\n");
    cmd("AT#MQSNWCFG=1,1,0,1,\"sn/will\",\"gone\"\r", "OK\r\n");
    cmd("AT#MQSNSOCK=1,1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNSOCK?\r"), "\r\n#MQSNSOCK: 1,1\r\n\r\nOK\r\n");
    cmd("AT#MQSNCONN=1,\"newcomer\"\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,2\r\n\r\nOK\r\n");
    std::string reg = exchange("AT#MQSNREG=1,\"sn/a\"\r");
    int tid = number_after(reg, "#MQSNREG: ");
    ASSERT_GT(tid, 0) << reg;
    ASSERT_LT(tid, 100);
    const std::string t = std::to_string(tid);
    cmd("AT#MQSNPUBS=1,0," + t + ",0,0,\"q0\"\r", "OK\r\n");
    cmd("AT#MQSNPUBS=1,0,\"" + t + "\",0,1,\"a \"quoted\" text\"\r", "OK\r\n");
    cmd("AT#MQSNPUBS=1,0," + t + ",0,2,\"q2\"\r", "OK\r\n");
    // 1024 bytes make a 1031-byte packet: more than the 1024-byte buffer.
    const std::string big(1024, 'b');
    cmd("AT#MQSNPUBS=1,0," + t + ",0,1,\"" + big + "\"\r", "OK\r\n");
    std::string out = sub.wait_output(4);
    EXPECT_NE(out.find("sn/a|0|0|q0"), std::string::npos) << out;
    EXPECT_NE(out.find("sn/a|1|0|a \"quoted\" text"), std::string::npos) << out;
    EXPECT_NE(out.find("sn/a|1|0|q2"), std::string::npos) << out;
    EXPECT_NE(out.find("sn/a|1|0|" + big), std::string::npos) << out.size();
    // The will went out with the connect: WILLTOPIC at QoS 1, then WILLMSG.
    std::string dump = gw->command("dump");
    EXPECT_NE(dump.find("0a0720" + hex("sn/will")), std::string::npos) << dump;
    EXPECT_NE(dump.find("0609" + hex("gone")), std::string::npos) << dump;
    cmd("AT#MQSNDISC=1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,0\r\n\r\nOK\r\n");
    // The disconnect closed the socket too.
    EXPECT_EQ(exchange("AT#MQSNSOCK?\r"), "\r\n#MQSNSOCK: 1,0\r\n\r\nOK\r\n");
    cmd("AT#MQSNEN=1,0\r", "OK\r\n");
}

TEST_F(AtMqttsn, SubscriptionsRingWithTheTopicIdAsTextAndReadOnce) {
    peers({"7=sn/seven"});
    connect("subs");
    std::string sub = exchange("AT#MQSNSUB=1,1,0,\"sn/n\"\r");
    int tid = number_after(sub, "#MQSNSUB: 1,");
    ASSERT_GT(tid, 0) << sub;
    const std::string t = std::to_string(tid);
    EXPECT_EQ(exchange("AT#MQSNSUB=1,1,0,\"sn/w/#\"\r"), "\r\n#MQSNSUB: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNSUB=1,0,1,\"7\"\r"), "\r\n#MQSNSUB: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNSUB=1,1,2,\"ab\"\r"), "\r\n#MQSNSUB: 1\r\n\r\nOK\r\n");
    ASSERT_TRUE(broker->wait_log("SUBSCRIBE", 10s, 4));

    mqtt_test::publish(broker->plain, "sn/n", "n1", 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,1,0," + t + ",2\r\n")) << term.pending();
    // A wildcard match: the gateway registers the new topic first.
    mqtt_test::publish(broker->plain, "sn/w/x", "wild", 1);
    ASSERT_TRUE(term.expect("#MQSNRING: 1,2,0,", 10s)) << term.pending();
    std::string rest = term.read_all(100ms);
    int wid = std::atoi(rest.c_str());
    EXPECT_GT(wid, 0) << rest;
    EXPECT_NE(wid, tid);
    EXPECT_NE(rest.find(",4\r\n"), std::string::npos) << rest;
    EXPECT_NE(gw->command("dump").find("070b"), std::string::npos);  // our REGACK
    mqtt_test::publish(broker->plain, "sn/seven", "pre", 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,3,1,7,3\r\n")) << term.pending();
    mqtt_test::publish(broker->plain, "ab", "short", 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,4,2,ab,5\r\n")) << term.pending();

    EXPECT_EQ(exchange("AT#MQSNREAD?\r"), "\r\n#MQSNREAD: 1,4\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD=1,1\r"), "\r\n#MQSNREAD: 1,0," + t + ",2\r\n<<<\r\nn1\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD=1,1\r"), "\r\n+CME ERROR: 3\r\n");  // read once, then freed
    EXPECT_EQ(exchange("AT#MQSNREAD=1,3\r"), "\r\n#MQSNREAD: 1,1,7,3\r\n<<<\r\npre\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD=1,4\r"), "\r\n#MQSNREAD: 1,2,ab,5\r\n<<<\r\nshort\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD?\r"), "\r\n#MQSNREAD: 1,1\r\n\r\nOK\r\n");

    cmd("AT#MQSNUNS=1,0,\"sn/n\"\r", "OK\r\n");
    cmd("AT#MQSNUNS=1,1,\"7\"\r", "OK\r\n");
    cmd("AT#MQSNUNS=1,2,\"ab\"\r", "OK\r\n");
    EXPECT_TRUE(broker->wait_log("UNSUBSCRIBE", 10s, 3));
    // Disabling the instance frees what it still holds.
    cmd("AT#MQSNDISC=1\r", "OK\r\n");
    cmd("AT#MQSNEN=1,0\r", "OK\r\n");
    cmd("AT#MQSNEN=1,1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD?\r"), "\r\n#MQSNREAD: 1,0\r\n\r\nOK\r\n");
}

TEST_F(AtMqttsn, QosMinusOneNeedsOnlyTheSocketOnAPredefinedTopic) {
    peers({"7=sn/seven"});
    Subscriber sub(broker->plain, "sn/seven", 1, broker->dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(*broker));
    socket();
    EXPECT_EQ(exchange("AT#MQSNPUBS=1,1,\"7\",0,3,\"m1\"\r"), "\r\nOK\r\n");
    EXPECT_NE(sub.wait_output(1).find("sn/seven|0|0|m1"), std::string::npos);
    EXPECT_NE(gw->command("dump").find("090c610007"
                                       "0000" +
                                       hex("m1")),
              std::string::npos);
    struct Row {
        const char *line, *answer;
    };
    const Row rows[] = {
        {"AT#MQSNPUBS=1,1,\"7\",0,1,\"m\"\r", "\r\n+CME ERROR: 1214\r\n"},  // QoS 1 needs a connection
        {"AT#MQSNPUBS=1,0,\"5\",0,3,\"m\"\r", "\r\n+CME ERROR: 1208\r\n"},  // QoS -1 on a normal topic id
        {"AT#MQSNPUBS=1,2,\"a\",0,3,\"m\"\r", "\r\n+CME ERROR: 1208\r\n"},  // a short name of one character
        {"AT#MQSNPUBS=1,1,\"123\",0,3,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},   // more than 2 characters
        {"AT#MQSNPUBS=1,1,\"7\",0,33,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},    // QoS of two characters
        {"AT#MQSNPUBS=1,1,\"7\",0,4,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNPUBS=1,1,\"7\",2,3,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},   // retain
        {"AT#MQSNPUBS=1,3,\"7\",0,3,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},   // topic type
        {"AT#MQSNPUBS=1,1,\"x7\",0,3,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},  // not a topic id
        {"AT#MQSNPUBS=1,1,\"7\",0,3\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNPUBS=2,1,\"7\",0,3,\"m\"\r", "\r\n+CME ERROR: 3\r\n"},  // instance 2 not enabled
        {"AT#MQSNCONN=1,\"qm1\"\r", "\r\nOK\r\n"},
        {"AT#MQSNPUBS=1,1,\"7\",0,3,\"m\"\r", "\r\n+CME ERROR: 1214\r\n"},  // QoS -1 is for status 1
    };
    for (const Row &r : rows) EXPECT_EQ(exchange(r.line), r.answer) << r.line;
}

TEST_F(AtMqttsn, SilentGatewayFailsAfterFiveAttemptsAndConnackCodeStillConnects) {
    peers();
    cmd("AT#MQSNEN=1,1\r", "OK\r\n");
    cmd("AT#MQSNTCFG=1,1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNTCFG?\r"), "\r\n#MQSNTCFG: 1,1\r\n\r\nOK\r\n");
    connect("quiet");
    ASSERT_EQ(gw->command("silence 1"), "ok\n");
    EXPECT_EQ(exchange("AT#MQSNREG=1,\"sn/q\"\r"), "\r\n+CME ERROR: 1207\r\n");
    EXPECT_EQ(count_of(gw->command("dump"), hex("sn/q")), 5);
    ASSERT_EQ(gw->command("silence 0"), "ok\n");
    cmd("AT#MQSNDISC=1\r", "OK\r\n");
    cmd("AT#MQSNSOCK=1,1\r", "OK\r\n");
    ASSERT_EQ(gw->command("rc 5 3"), "ok\n");  // the next CONNACK says "not supported"
    EXPECT_EQ(exchange("AT#MQSNCONN=1,\"quiet\"\r"), "\r\n+CME ERROR: 1205\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,2\r\n\r\nOK\r\n");
    cmd("AT#MQSNDISC=1\r", "OK\r\n");
}

TEST_F(AtMqttsn, SleepCycleDeliversWhatCameWhileAsleepAndWakingLeavesOutTheWill) {
    peers();
    cmd("AT#MQSNEN=1,1\r", "OK\r\n");
    cmd("AT#MQSNCFG2=1,60,1\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCFG2?\r"), "\r\n#MQSNCFG2: 1,60,1\r\n\r\nOK\r\n");
    cmd("AT#MQSNWCFG=1,1,0,0,\"sn/will\",\"gone\"\r", "OK\r\n");
    connect("sleeper");
    std::string sub = exchange("AT#MQSNSUB=1,1,0,\"sn/s\"\r");
    int tid = number_after(sub, "#MQSNSUB: 1,");
    ASSERT_GT(tid, 0) << sub;
    ASSERT_TRUE(broker->wait_log("SUBSCRIBE"));
    // The walk of #MQSNSTATE: status, state, answer.
    struct Row {
        const char *line, *answer;
    };
    const Row walk[] = {
        {"AT#MQSNSTATE?\r", "\r\n#MQSNSTATE: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNSTATE=1,0\r", "\r\n+CME ERROR: 1214\r\n"},  // connected: nothing to return from
        {"AT#MQSNSTATE=1,2\r", "\r\n+CME ERROR: 1214\r\n"},  // awake only from asleep
        {"AT#MQSNSTATE=1,1\r", "\r\n+CME ERROR: 277\r\n"},   // sleep needs its duration
        {"AT#MQSNSTATE=1,1,0\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSTATE=1,1,65536\r", "\r\n+CME ERROR: 3\r\n"},  // does not fit 16 bits
        {"AT#MQSNSTATE=1,3\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSTATE=1,0,5\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNSTATE=1,1,2\r", "\r\nOK\r\n"},
        {"AT#MQSNSTATE?\r", "\r\n#MQSNSTATE: 1,1,2\r\n\r\nOK\r\n"},
        {"AT#MQSNCONN?\r", "\r\n#MQSNCONN: 1,6\r\n\r\nOK\r\n"},
        {"AT#MQSNSTATE=1,1,2\r", "\r\n+CME ERROR: 1214\r\n"},  // asleep already
        {"AT#MQSNCONN=1,\"sleeper\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNREG=1,\"sn/x\"\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNWCFG=1,0\r", "\r\n+CME ERROR: 1214\r\n"},
    };
    for (const Row &r : walk) EXPECT_EQ(exchange(r.line), r.answer) << r.line;
    // Published while asleep; the 2-second wake with the client id fetches it.
    mqtt_test::publish(broker->plain, "sn/s", "while-asleep", 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,1,0," + std::to_string(tid) + ",12\r\n", 15s)) << term.pending();
    EXPECT_NE(gw->command("dump").find("0916" + hex("sleeper")), std::string::npos);  // PINGREQ with the id
    EXPECT_EQ(exchange("AT#MQSNSTATE=1,2\r"), "\r\nOK\r\n");                          // an awake of our own
    EXPECT_EQ(exchange("AT#MQSNSTATE=1,0\r"), "\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNSTATE?\r"), "\r\n#MQSNSTATE: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,2\r\n\r\nOK\r\n");
    // The first connect asked for a will (flags 0x0C), the one from sleep not (0x00).
    std::string dump = gw->command("dump");
    EXPECT_NE(dump.find("040c01003c" + hex("sleeper")), std::string::npos) << dump;
    EXPECT_NE(dump.find("040001003c" + hex("sleeper")), std::string::npos) << dump;
    // Still connected and delivering.
    mqtt_test::publish(broker->plain, "sn/s", "awake", 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,2,0," + std::to_string(tid) + ",5\r\n")) << term.pending();
    cmd("AT#MQSNSTATE=1,1,30\r", "OK\r\n");
    cmd("AT#MQSNDISC=1\r", "OK\r\n");  // from asleep
    EXPECT_EQ(exchange("AT#MQSNSTATE?\r"), "\r\n#MQSNSTATE: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,0\r\n\r\nOK\r\n");
}

TEST_F(AtMqttsn, WillUpdatesSucceedAndAMessageUpdateAfterTheWillWentIsRefused) {
    peers();
    cmd("AT#MQSNEN=1,1\r", "OK\r\n");
    cmd("AT#MQSNWCFG=1,1,0,1,\"sn/will\",\"gone\"\r", "OK\r\n");
    connect("willing");
    cmd("AT#MQSNWTUP=1,1,1,2,\"sn/will2\"\r", "OK\r\n");
    cmd("AT#MQSNWMUP=1,\"bye now\"\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNWCFG?\r"), "\r\n#MQSNWCFG: 1,1,1,2,sn/will2,bye now\r\n\r\nOK\r\n");
    std::string dump = gw->command("dump");
    EXPECT_NE(dump.find("1a50" + hex("sn/will2")), std::string::npos) << dump;  // QoS 2, retain
    EXPECT_NE(dump.find("1c" + hex("bye now")), std::string::npos) << dump;
    struct Row {
        const char *line, *answer;
    };
    const Row rows[] = {
        {"AT#MQSNWTUP=1,1,0,3,\"t\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWTUP=1,1,2,0,\"t\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWTUP=1,1,0,0,\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWTUP=1,1,0,0\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNWTUP=1,0,0\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNWTUP=1,2\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWMUP=1,\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWMUP=1\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNWTUP=1,0\r", "\r\nOK\r\n"},  // the will goes
        {"AT#MQSNWCFG?\r", "\r\n#MQSNWCFG: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNWMUP=1,\"late\"\r", "\r\n+CME ERROR: 1212\r\n"},
        {"AT#MQSNWTUP=1,1,0,0,\"t\"\r", "\r\n+CME ERROR: 1211\r\n"},
        {"AT#MQSNDISC=1\r", "\r\nOK\r\n"},
        {"AT#MQSNWMUP=1,\"x\"\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNWTUP=1,0\r", "\r\n+CME ERROR: 1214\r\n"},
    };
    for (const Row &r : rows) EXPECT_EQ(exchange(r.line), r.answer) << r.line;
}

TEST_F(AtMqttsn, FormsAndBadInputGiveOneResultEach) {
    struct Row {
        const char *line, *answer;
    };
    const Row rows[] = {
        {"AT#MQSNEN=?\r", "\r\n#MQSNEN: (1-2),(0-1)\r\n\r\nOK\r\n"},
        {"AT#MQSNCFG=?\r", "\r\n#MQSNCFG: (1-2),512,(1-65535),(1-6)\r\n\r\nOK\r\n"},
        {"AT#MQSNPUBS=?\r", "\r\n#MQSNPUBS: (1-2),(0-2),2,(0-1),(0-3),1024\r\n\r\nOK\r\n"},
        {"AT#MQSNSTATE=?\r", "\r\n#MQSNSTATE: (1-2),(0-2),(1-3600)\r\n\r\nOK\r\n"},
        {"AT#MQSNEN?\r", "\r\n#MQSNEN: 1,0\r\n#MQSNEN: 2,0\r\n\r\nOK\r\n"},
        {"AT#MQSNCFG?\r", "\r\nOK\r\n"},  // no instance enabled
        {"AT#MQSNCFG2?\r", "\r\nOK\r\n"},
        {"AT#MQSNTCFG?\r", "\r\nOK\r\n"},
        {"AT#MQSNWCFG?\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSOCK?\r", "\r\nOK\r\n"},
        {"AT#MQSNDISC?\r", "\r\n+CME ERROR: 4\r\n"},
        {"AT#MQSNPUBS?\r", "\r\n+CME ERROR: 4\r\n"},
        {"AT#MQSNEN\r", "\r\n+CME ERROR: 4\r\n"},
        {"AT#MQSNEN=1,1,1\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNEN=3,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN=0,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN=1x,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN=1,2\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN=1,0\r", "\r\n+CME ERROR: 3\r\n"},  // not enabled
        {"AT#MQSNCFG=1,\"127.0.0.1\",1883,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN=1,1\r", "\r\nOK\r\n"},
        {"AT#MQSNEN=1,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNEN?\r", "\r\n#MQSNEN: 1,1\r\n#MQSNEN: 2,0\r\n\r\nOK\r\n"},
        {"AT#MQSNCFG?\r", "\r\n#MQSNCFG: ,\"\",,\r\n\r\nOK\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",1883\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNCFG=1,\"\",1883,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",65536,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",18a3,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",1883,7\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG=1,\"127.0.0.1\",1883,1\r", "\r\nOK\r\n"},
        {"AT#MQSNCFG?\r", "\r\n#MQSNCFG: 1,127.0.0.1,1883,1\r\n\r\nOK\r\n"},
        {"AT#MQSNCFG2=1,3601,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG2=1,0,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG2=1,30,2\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCFG2=1,30,0\r", "\r\nOK\r\n"},
        {"AT#MQSNCFG2?\r", "\r\n#MQSNCFG2: 1,30,0\r\n\r\nOK\r\n"},
        {"AT#MQSNTCFG=1,61\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNTCFG=1,0\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNTCFG=1,60\r", "\r\nOK\r\n"},
        {"AT#MQSNTCFG?\r", "\r\n#MQSNTCFG: 1,60\r\n\r\nOK\r\n"},
        {"AT#MQSNWCFG=1,1\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNWCFG=1,0,0\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNWCFG=1,2\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWCFG=1,1,0,3,\"w\",\"m\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWCFG=1,1,0,1,\"w\",\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNWCFG=1,1,1,2,\"w/t\",\"bye\"\r", "\r\nOK\r\n"},
        {"AT#MQSNWCFG?\r", "\r\n#MQSNWCFG: 1,1,1,2,w/t,bye\r\n\r\nOK\r\n"},
        {"AT#MQSNWCFG=1,0\r", "\r\nOK\r\n"},
        {"AT#MQSNWCFG?\r", "\r\n#MQSNWCFG: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNCONN=1,\"abcdefghijklmnopqrstuvwx\"\r", "\r\n+CME ERROR: 3\r\n"},    // 24 characters
        {"AT#MQSNCONN=1,\"abcdefghijklmnopqrstuvw\"\r", "\r\n+CME ERROR: 1214\r\n"},  // 23: no socket yet
        {"AT#MQSNCONN=1,\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNCONN?\r", "\r\n#MQSNCONN: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNSOCK=1,0\r", "\r\n+CME ERROR: 1214\r\n"},  // no socket to close
        {"AT#MQSNSOCK=1,2\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNDISC=1\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNDISC=1,1\r", "\r\n+CME ERROR: 277\r\n"},
        {"AT#MQSNREG=1,\"t\"\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNREG=1,\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        // A quote left open is a parameter fault, not a topic.
        {"AT#MQSNREG=1,\"sn/t\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNREG=1,\"sn\"/t\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSUB=1,1,0,\"sn/t\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNUNS=1,0,\"sn/t\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSUB=1,1,0,\"t\"\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNSUB=1,3,0,\"t\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSUB=1,1,3,\"t\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSUB=1,1,1,\"300\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNSUB=1,1,2,\"abc\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNUNS=1,0,\"\"\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNUNS=1,0,\"t\"\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNREAD=1,1\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNREAD=1,x\r", "\r\n+CME ERROR: 3\r\n"},
        {"AT#MQSNREAD?\r", "\r\n#MQSNREAD: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNSTATE=1,1,5\r", "\r\n+CME ERROR: 1214\r\n"},
        {"AT#MQSNSTATE?\r", "\r\n#MQSNSTATE: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSNEN=1,0\r", "\r\nOK\r\n"},
    };
    for (const Row &r : rows) EXPECT_EQ(exchange(r.line), r.answer) << r.line;

    // A name of the family that is not in the table, under the same handler.
    OVRA_ATP_HANDLE h = nullptr;
    ASSERT_EQ(ovra_atp_get_atp_handle(&h), 1);
    AtpTaskGroup *group = nullptr;
    ASSERT_EQ(atptask_init(&group, 0, 0), 1);
    ASSERT_EQ(atptask_register(h, "#MQSNXYZ", 0, atmqttsn_command_handler, nullptr, group), 1);
    EXPECT_EQ(exchange("AT#MQSNXYZ=1\r"), "\r\nERROR\r\n");
}

TEST_F(AtMqttsn, ThirtyMessagesAreStoredAndALostOneRingsMqRingZero) {
    peers();
    connect("store");
    std::string sub = exchange("AT#MQSNSUB=1,1,0,\"sn/st\"\r");
    const std::string t = std::to_string(number_after(sub, "#MQSNSUB: 1,"));
    ASSERT_TRUE(broker->wait_log("SUBSCRIBE"));
    for (int i = 1; i <= 31; i++) {
        std::string m = "m" + std::to_string(i);
        mqtt_test::publish(broker->plain, "sn/st", m, 1);
        std::string urc =
            i <= 30 ? "#MQSNRING: 1," + std::to_string(i) + ",0," + t + "," + std::to_string(m.size())
                    : std::string("#MQRING: 0");
        ASSERT_TRUE(term.expect(urc + "\r\n", 10s)) << i << ": " << term.pending();
    }
    EXPECT_EQ(term.pending().find("#MQSNRING"), std::string::npos);
    EXPECT_EQ(exchange("AT#MQSNREAD?\r"), "\r\n#MQSNREAD: 1,30\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD=1,2\r"), "\r\n#MQSNREAD: 1,0," + t + ",2\r\n<<<\r\nm2\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNREAD=2,3\r"), "\r\n+CME ERROR: 3\r\n");  // not instance 2's
    // Memory runs out while a message is taken in, whole or in pieces: it is
    // lost, and told so. (Driven on this thread, whose large allocations alone
    // are made to fail: the firmware's other tasks go on as they are.)
    const std::string large(900, 'L');
    AtMqttsnContext *ctx = nullptr;
    ASSERT_EQ(mqttsn_at_getClientHandle(1, &ctx), 1);
    ASSERT_TRUE(ctx);
    for (uint32_t more : {0u, 1u}) {
        OVRA_MQTTSN_MSG_EVENT e{0,
                                t.c_str(),
                                uint16_t(t.size()),
                                reinterpret_cast<const uint8_t *>(large.data()),
                                uint32_t(large.size()),
                                more};
        ovra_os_mem_fail_over(600);
        mqttsn_at_msgInd(ctx->client, &e, ctx);
        ovra_os_mem_fail_over(SIZE_MAX);
        EXPECT_TRUE(term.expect("#MQRING: 0\r\n", 10s)) << more << ": " << term.pending();
    }
    // An empty message cannot be stored either.
    mqtt_test::publish(broker->plain, "sn/st", "", 1);
    EXPECT_TRUE(term.expect("#MQRING: 0\r\n", 10s)) << term.pending();
    // The freed id 2 comes back.
    mqtt_test::publish(broker->plain, "sn/st", large, 1);
    EXPECT_TRUE(term.expect("#MQSNRING: 1,2,0," + t + ",900\r\n")) << term.pending();
    EXPECT_EQ(exchange("AT#MQSNREAD=1,2\r"),
              "\r\n#MQSNREAD: 1,0," + t + ",900\r\n<<<\r\n" + large + "\r\n\r\nOK\r\n");
}

TEST_F(AtMqttsn, GatewayDisconnectIsShownAndTheInstanceStartsAgain) {
    peers();
    connect("dropped");
    ASSERT_EQ(gw->command("disconnect"), "ok\n");
    EXPECT_TRUE(term.expect("#MQSNCONN: 1,DISCONNECT\r\n", 10s)) << term.pending();
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT#MQSNSOCK?\r"), "\r\n#MQSNSOCK: 1,0\r\n\r\nOK\r\n");
    cmd("AT#MQSNSOCK=1,1\r", "OK\r\n");
    cmd("AT#MQSNCONN=1,\"dropped\"\r", "OK\r\n");
    EXPECT_EQ(exchange("AT#MQSNCONN?\r"), "\r\n#MQSNCONN: 1,2\r\n\r\nOK\r\n");
    cmd("AT#MQSNDISC=1\r", "OK\r\n");
}

}  // namespace
