// The #MQ commands typed on a port of the booted firmware, against mosquitto
// and a misbehaving broker on loopback, checked with mosquitto_sub/_pub.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mqtt_test_support.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/mqtt_fake_broker.h"
#include "net/pdp/atpdp_utils.h"
#include "clients/commands/atmqtt_tls.h"
#include "clients/http/iphttp_tls.h"
#include "security/ssl/ssl_profile_store.h"

using namespace std::chrono_literals;
using mqtt_test::Mosquitto;
using mqtt_test::Subscriber;

namespace {

class AtMqtt : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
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
    // Enabled, configured for the broker's port and connected as `id`.
    void connect(int instance, uint16_t port, const std::string &id) {
        std::string n = std::to_string(instance);
        cmd("AT#MQEN=" + n + ",1\r", "OK\r\n");
        cmd("AT#MQCFG=" + n + ",\"127.0.0.1\"," + std::to_string(port) + ",1\r", "OK\r\n");
        cmd("AT#MQCONN=" + n + ",\"" + id + "\",\"\",\"\"\r", "OK\r\n");
    }
    FirmwareBench fw;
    AtTerminal term{1};
};

TEST_F(AtMqtt, NewcomerSubscribesReadsAndPublishes) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker.plain, "out/#", 2, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker));
    connect(1, broker.plain, "dev1");
    cmd("AT#MQCONN?\r", "#MQCONN: 1,1\r\n\r\nOK\r\n");
    cmd("AT#MQSUB=1,\"news/#\"\r", "OK\r\n");
    ASSERT_TRUE(broker.wait_log("dev1 1 news/#"));
    mqtt_test::publish(broker.plain, "news/a", "hello, world", 1);
    EXPECT_TRUE(term.expect("#MQRING: 1,1,news/a,12\r\n"));
    cmd("AT#MQREAD?\r", "#MQREAD: 1,1\r\n\r\nOK\r\n");
    cmd("AT#MQREAD=1,1\r", "\r\n#MQREAD: 1,news/a,12\r\n<<<\r\nhello, world\r\n\r\nOK\r\n");
    cmd("AT#MQREAD=1,1\r", "+CME ERROR: 3\r\n");  // read once, then free
    cmd("AT#MQPUBS=1,\"out/x\",0,1,\"a \"quoted\" text\"\r", "OK\r\n");
    cmd("AT#MQPUBS=1,\"out/y\",1,0,\"\"\r", "OK\r\n");
    std::string out = sub.wait_output(2);
    EXPECT_NE(out.find("out/x|1|0|a \"quoted\" text"), std::string::npos) << out;
    EXPECT_NE(out.find("out/y|0|0|"), std::string::npos) << out;
    cmd("AT#MQUNS=1,\"news/#\"\r", "OK\r\n");
    cmd("AT#MQEN=1,0\r", "+CME ERROR: 3\r\n");  // still connected
    cmd("AT#MQDISC=1\r", "OK\r\n");
    EXPECT_TRUE(broker.wait_log("Received DISCONNECT from dev1"));
    cmd("AT#MQCONN?\r", "#MQCONN: 1,0\r\n\r\nOK\r\n");
    cmd("AT#MQEN=1,0\r", "OK\r\n");
    cmd("AT#MQEN?\r", "#MQEN: 1,0\r\n#MQEN: 2,0\r\n\r\nOK\r\n");
}

// A wildcard topic or a malformed filter would make the broker drop the
// session: it is refused with the command's error and the session stays.
TEST_F(AtMqtt, WildcardPublishAndMalformedFiltersAreRefusedAndTheSessionStays) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    connect(1, broker.plain, "wild1");
    cmd("AT#MQPUBS=1,\"a/+\",0,0,\"x\"\r", "+CME ERROR: 1105\r\n");
    cmd("AT#MQPUBS=1,\"#\",0,1,\"x\"\r", "+CME ERROR: 1105\r\n");
    cmd("AT#MQSUB=1,\"a/#/b\"\r", "+CME ERROR: 1106\r\n");
    cmd("AT#MQSUB=1,\"a+\"\r", "+CME ERROR: 1106\r\n");
    cmd("AT#MQUNS=1,\"a/b#\"\r", "+CME ERROR: 1107\r\n");
    cmd("AT#MQCONN?\r", "#MQCONN: 1,1\r\n\r\nOK\r\n");
    cmd("AT#MQSUB=1,\"a/+\"\r", "OK\r\n");
    cmd("AT#MQPUBS=1,\"a/b\",0,1,\"back\"\r", "OK\r\n");
    EXPECT_TRUE(term.expect("#MQRING: 1,1,a/b,4\r\n")) << term.pending();
    // Only this client's session counts: the readiness probe of the TLS
    // listener can log a disconnect of its own.
    EXPECT_EQ(broker.count_log("Client wild1 disconnected"), 0) << broker.log();
    EXPECT_EQ(broker.count_log("Client wild1 closed"), 0) << broker.log();
}

TEST_F(AtMqtt, FormsAndBadInputGiveOneResultAndLeaveTheInstance) {
    struct Row {
        const char *line, *answer;
    };
    const Row rows[] = {
        {"AT#MQEN=?\r", "#MQEN: (1-2),(0-1)\r\n\r\nOK\r\n"},
        {"AT#MQCFG=?\r", "#MQCFG: (1-2),512,(1-65535),(1-6),(0-1)\r\n\r\nOK\r\n"},
        {"AT#MQPUBSEXT=?\r", "#MQPUBSEXT: (1-2),256,(0-1),(0-2),(0-65536)\r\n\r\nOK\r\n"},
        {"AT#MQEN?\r", "#MQEN: 1,0\r\n#MQEN: 2,0\r\n\r\nOK\r\n"},
        {"AT#MQCFG?\r", "\r\nOK\r\n"},
        {"AT#MQEN=0,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQEN=3,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQEN=1x,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQEN=1,2\r", "+CME ERROR: 3\r\n"},
        {"AT#MQEN=1,0\r", "+CME ERROR: 3\r\n"},                      // not enabled
        {"AT#MQCFG=1,\"127.0.0.1\",1883,1\r", "+CME ERROR: 3\r\n"},  // disabled
        {"AT#MQEN=1,1\r", "OK\r\n"},
        {"AT#MQEN=1,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG?\r", "#MQCFG: 1,\"\",,,0\r\n\r\nOK\r\n"},
        {"AT#MQCFG=1,\"127.0.0.1\",65536,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG=1,\"127.0.0.1\",1883,7\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG=1,\"127.0.0.1\",18a3,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG=1,\"\",1883,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG=1,\"127.0.0.1\",1883,2\r", "+CME ERROR: 556\r\n"},  // cid 2 not active
        {"AT#MQCFG=1,\"127.0.0.1\",1883,1\r", "OK\r\n"},
        {"AT#MQCFG?\r", "#MQCFG: 1,127.0.0.1,1883,1,0\r\n\r\nOK\r\n"},
        {"AT#MQCFG2=1,3601,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG2=1,0,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQCFG2=1,30,0\r", "OK\r\n"},
        {"AT#MQCFG2?\r", "#MQCFG2: 1,30,0\r\n\r\nOK\r\n"},
        {"AT#MQTCFG=1,61\r", "+CME ERROR: 3\r\n"},
        {"AT#MQTCFG=1,60\r", "OK\r\n"},
        {"AT#MQTCFG?\r", "#MQTCFG: 1,60\r\n\r\nOK\r\n"},
        {"AT#MQWCFG=1,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQWCFG=1,1,0,1,\"w/t\",\"bye\"\r", "OK\r\n"},
        {"AT#MQWCFG?\r", "#MQWCFG: 1,1,0,1,w/t,bye\r\n\r\nOK\r\n"},
        {"AT#MQWCFG=1,0\r", "OK\r\n"},
        {"AT#MQWCFG?\r", "#MQWCFG: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQCONN=1,\"unclosed,\"\",\"\"\r", "+CME ERROR: 3\r\n"},  // a quote left open eats a comma
        {"AT#MQCONN?\r", "#MQCONN: 1,0\r\n\r\nOK\r\n"},
        {"AT#MQSUB=1,\"\"\r", "+CME ERROR: 3\r\n"},
        {"AT#MQSUB=2,\"t\"\r", "+CME ERROR: 3\r\n"},
        {"AT#MQSUB=1,\"t\"\r", "+CME ERROR: 1106\r\n"},  // not connected
        {"AT#MQPUBS=1,\"t\",0,1,\"m\"\r", "+CME ERROR: 1105\r\n"},
        {"AT#MQPUBS=1,\"t\",2,1,\"m\"\r", "+CME ERROR: 3\r\n"},
        {"AT#MQPUBS=1,\"t\",0,11,\"m\"\r", "+CME ERROR: 3\r\n"},
        {"AT#MQPUBSEXT=1,\"t\",0,1,65537\r", "+CME ERROR: 3\r\n"},
        {"AT#MQPUBSEXT=1,\"t\",0,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQPUBS?\r", "\r\nERROR\r\n"},
        {"AT#MQDISC?\r", "\r\nERROR\r\n"},
        {"AT#MQSUB?\r", "\r\nERROR\r\n"},
        {"AT#MQREAD=1,1\r", "+CME ERROR: 3\r\n"},
        {"AT#MQDISC=1\r", "+CME ERROR: 1104\r\n"},
        {"AT#MQEN=1,0\r", "OK\r\n"},
    };
    for (const Row &r : rows) cmd(r.line, r.answer);
    // An instance that is not enabled is refused before the data prompt.
    ASSERT_TRUE(term.send("AT#MQPUBSEXT=1,\"t\",0,1,5\r"));
    std::string out = term.read_all(300ms, 10s);
    EXPECT_NE(out.find("+CME ERROR: 3\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(">>>"), std::string::npos) << out;
    // A client id of 513 characters is refused; 512 is not.
    cmd("AT#MQEN=2,1\r", "OK\r\n");
    cmd("AT#MQCONN=2,\"" + std::string(513, 'i') + "\",\"\",\"\"\r", "+CME ERROR: 3\r\n");
    cmd("AT#MQCONN=2,\"" + std::string(512, 'i') + "\",\"\",\"\"\r", "+CME ERROR: 3\r\n");  // no broker set
    cmd("AT#MQCONN?\r", "#MQCONN: 2,0\r\n\r\nOK\r\n");
    // Nobody listens on the broker's port.
    cmd("AT#MQCFG=2,\"127.0.0.1\"," + std::to_string(net_test::free_port()) + ",1\r", "OK\r\n");
    cmd("AT#MQCONN=2,\"c\",\"\",\"\"\r", "+CME ERROR: 1103\r\n");
    cmd("AT#MQCONN?\r", "#MQCONN: 2,0\r\n\r\nOK\r\n");
}

TEST_F(AtMqtt, ThirtyMessagesAreStoredAndTheThirtyFirstIsLost) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    connect(1, broker.plain, "store1");
    connect(2, broker.plain, "store2");
    cmd("AT#MQSUB=1,\"s/1\"\r", "OK\r\n");
    cmd("AT#MQSUB=2,\"s/2\"\r", "OK\r\n");
    for (int i = 1; i <= 31; i++) {
        int inst = i % 2 ? 1 : 2;
        mqtt_test::publish(broker.plain, "s/" + std::to_string(inst), "m" + std::to_string(i), 1);
        std::string urc = i <= 30
                              ? "#MQRING: " + std::to_string(inst) + "," + std::to_string(i) + ",s/" +
                                    std::to_string(inst) + "," + std::to_string(std::to_string(i).size() + 1)
                              : std::string("#MQRING: 0");
        ASSERT_TRUE(term.expect(urc + "\r\n", 10s)) << i << ": " << term.pending();
    }
    cmd("AT#MQREAD?\r", "#MQREAD: 1,15\r\n#MQREAD: 2,15\r\n\r\nOK\r\n");
    cmd("AT#MQREAD=1,2\r", "+CME ERROR: 3\r\n");  // id 2 is instance 2's
    cmd("AT#MQREAD=2,2\r", "\r\n#MQREAD: 2,s/2,2\r\n<<<\r\nm2\r\n\r\nOK\r\n");
    mqtt_test::publish(broker.plain, "s/1", "again", 1);
    EXPECT_TRUE(term.expect("#MQRING: 1,2,s/1,5\r\n"));  // the freed id comes back
    // Disabling an instance frees its messages; the other keeps its ids.
    cmd("AT#MQDISC=2\r", "OK\r\n");
    cmd("AT#MQEN=2,0\r", "OK\r\n");
    cmd("AT#MQREAD?\r", "#MQREAD: 1,16\r\n\r\nOK\r\n");
    cmd("AT#MQREAD=1,29\r", "\r\n#MQREAD: 1,s/1,3\r\n<<<\r\nm29\r\n\r\nOK\r\n");
}

TEST_F(AtMqtt, LargeMessageGivesOneRingAndEmptyOneIsLost) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    connect(1, broker.plain, "big");
    cmd("AT#MQSUB=1,\"b\"\r", "OK\r\n");
    std::string payload;
    for (int i = 0; i < 3000; i++) payload += char('A' + i % 26);
    mqtt_test::publish(broker.plain, "b", payload, 1);
    ASSERT_TRUE(term.expect("#MQRING: 1,1,b,3000\r\n"));
    mqtt_test::publish(broker.plain, "b", "", 1);
    ASSERT_TRUE(term.expect("#MQRING: 0\r\n"));
    // Above the cap the broker does not get to decide how much memory it takes.
    mqtt_test::publish(broker.plain, "b", std::string(70000, 'x'), 1);
    ASSERT_TRUE(term.expect("#MQRING: 0\r\n"));
    mqtt_test::publish(broker.plain, "b", "after", 1);
    ASSERT_TRUE(term.expect("#MQRING: 1,2,b,5\r\n")) << term.pending();
    cmd("AT#MQREAD=1,1\r", "\r\n#MQREAD: 1,b,3000\r\n<<<\r\n" + payload + "\r\n\r\nOK\r\n", 20s);
}

TEST_F(AtMqtt, PubsextSendsDataInPartsOrEndsOnSilenceOrHost) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker.plain, "ext", 1, broker.dir() + "/ext.out");
    ASSERT_TRUE(sub.subscribed(broker));
    connect(1, broker.plain, "ext");
    cmd("AT#MQPUBSEXT=1,\"ext\",0,1,10\r", "\r\n>>>");
    term.send("01234");
    std::this_thread::sleep_for(1s);  // a pause inside the 10 s limit
    term.send("56789");
    EXPECT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
    EXPECT_NE(sub.wait_output(1).find("ext|1|0|0123456789"), std::string::npos);
    // Silence for ten seconds.
    cmd("AT#MQPUBSEXT=1,\"ext\",0,1,10\r", "\r\n>>>");
    term.send("012");
    EXPECT_TRUE(term.expect("+CME ERROR: 1109\r\n", 20s)) << term.pending();
    // The host leaves data mode early: nothing is published.
    cmd("AT#MQPUBSEXT=1,\"ext\",0,1,10\r", "\r\n>>>");
    term.send("012");
    std::this_thread::sleep_for(1500ms);
    term.send("+++");
    EXPECT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
    cmd("AT\r", "OK\r\n");
    EXPECT_EQ(broker.count_log("Received PUBLISH from ext"), 1);
}

TEST_F(AtMqtt, BrokerRefusalsMapToTheirErrors) {
    for (int code = 1; code <= 5; code++) {
        MqttFakeBroker fake(MqttFakeBroker::Mode::connack_code, uint8_t(code));
        cmd("AT#MQEN=1,1\r", "OK\r\n");
        cmd("AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(fake.port()) + ",1\r", "OK\r\n");
        cmd("AT#MQCONN=1,\"r\",\"\",\"\"\r", "+CME ERROR: " + std::to_string(1110 + code) + "\r\n");
        cmd("AT#MQEN=1,0\r", "OK\r\n");
    }
}

TEST_F(AtMqtt, PasswordListenerTakesCredentialsThatNeverReachTheTrace) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    cmd("AT#MQEN=1,1\r", "OK\r\n");
    cmd("AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(broker.auth) + ",1\r", "OK\r\n");
    const std::string user = Mosquitto::kUser;
    cmd("AT#MQCONN=1,\"auth\",\"" + user + "\",\"wrong-pw\"\r", "+CME ERROR: 1115\r\n");
    cmd("AT#MQCONN=1,\"auth\",\"" + user + "\",\"" + Mosquitto::kPassword + "\"\r", "OK\r\n");
    EXPECT_EQ(fw.diag_log().find(Mosquitto::kPassword), std::string::npos);
    EXPECT_EQ(fw.diag_log().find("wrong-pw"), std::string::npos);
    EXPECT_EQ(fw.diag_log().find(user), std::string::npos);
}

TEST_F(AtMqtt, BrokerStopIsShownAtOnce) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    connect(1, broker.plain, "watch");
    broker.stop();
    EXPECT_TRUE(term.expect("#MQCONN: 1,DISCONNECT\r\n", 5s)) << term.pending();
    cmd("AT#MQCONN?\r", "#MQCONN: 1,0\r\n\r\nOK\r\n");
    broker.start();
    cmd("AT#MQCONN=1,\"watch\",\"\",\"\"\r", "OK\r\n");
}

TEST_F(AtMqtt, SilentBrokerEndsWithOneDisconnect) {
    MqttFakeBroker fake(MqttFakeBroker::Mode::silent_pings);
    cmd("AT#MQEN=1,1\r", "OK\r\n");
    cmd("AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(fake.port()) + ",1\r", "OK\r\n");
    cmd("AT#MQCFG2=1,1,1\r", "OK\r\n");
    cmd("AT#MQTCFG=1,1\r", "OK\r\n");
    cmd("AT#MQCONN=1,\"quiet\",\"\",\"\"\r", "OK\r\n");
    EXPECT_TRUE(term.expect("#MQCONN: 1,DISCONNECT\r\n", 10s)) << term.pending();
    std::string rest = term.read_all(2500ms, 4s);
    EXPECT_EQ(rest.find("DISCONNECT"), std::string::npos) << rest;
}

// ---- TLS on SSL ID 1 ----

atssl_profile *ssl_profile_1() {
    void *p = nullptr;
    EXPECT_EQ(atssl_utils_get_var(0, 1, &p), 1);
    return static_cast<atssl_profile *>(p);
}

bool store_ca(const std::string &pem) {
    return atssl_utils_store_sec_data(1, ATSSL_DATA_CA_CERT, reinterpret_cast<const uint8_t *>(pem.data()),
                                      uint16_t(pem.size())) == 1;
}

TEST_F(AtMqtt, TlsSessionCarriesBothDirectionsAndSurvivesABrokerStop) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_TRUE(net_test::wait_tcp(broker.tls, 10s));
    Subscriber sub(broker.plain, "out/#", 1, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker));
    const std::string cfg = "AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(broker.tls) + ",1";
    cmd("AT#MQEN=1,1\r", "OK\r\n");
    cmd(cfg + ",1\r", "OK\r\n");
    cmd("AT#MQCFG?\r", "#MQCFG: 1,127.0.0.1," + std::to_string(broker.tls) + ",1,1\r\n\r\nOK\r\n");
    cmd(cfg + "\r", "+CME ERROR: 3\r\n");  // TLS goes off only with the instance
    cmd(cfg + ",0\r", "+CME ERROR: 3\r\n");
    cmd("AT#MQCONN=1,\"sec1\",\"\",\"\"\r", "OK\r\n");
    cmd("AT#MQSUB=1,\"news/#\"\r", "OK\r\n");
    ASSERT_TRUE(broker.wait_log("sec1 1 news/#"));
    // A payload over several TLS records, read back through the session.
    const std::string big(3000, 'z');
    mqtt_test::publish(broker.plain, "news/big", big, 1);
    EXPECT_TRUE(term.expect("#MQRING: 1,1,news/big,3000\r\n")) << term.pending();
    cmd("AT#MQREAD=1,1\r", "\r\n#MQREAD: 1,news/big,3000\r\n<<<\r\n" + big + "\r\n\r\nOK\r\n");
    cmd("AT#MQPUBS=1,\"out/s\",0,2,\"over tls\"\r", "OK\r\n");
    std::string out = sub.wait_output(1);
    EXPECT_NE(out.find("out/s|2|0|over tls"), std::string::npos) << out;
    cmd("AT#MQDISC=1\r", "OK\r\n");
    EXPECT_TRUE(broker.wait_log("Received DISCONNECT from sec1"));

    // A lost TLS connection releases the TLS data once; the next connect
    // builds them anew, and a later disconnect and disable free nothing twice.
    cmd("AT#MQCONN=1,\"sec1\",\"\",\"\"\r", "OK\r\n");
    broker.stop();
    EXPECT_TRUE(term.expect("#MQCONN: 1,DISCONNECT\r\n", 10s)) << term.pending();
    broker.start();
    ASSERT_TRUE(net_test::wait_tcp(broker.tls, 10s));
    cmd("AT#MQCONN=1,\"sec1\",\"\",\"\"\r", "OK\r\n");
    cmd("AT#MQDISC=1\r", "OK\r\n");
    cmd("AT#MQDISC=1\r", "+CME ERROR: 1104\r\n");
    cmd("AT#MQEN=1,0\r", "OK\r\n");
    EXPECT_EQ(ssl_profile_1()->owner, ATSSL_OWNER_NONE);
}

TEST_F(AtMqtt, SslIdOneHeldByAnotherOwnerIsRefusedAndBothInstancesShareIt) {
    cmd("AT#MQEN=1,1\r", "OK\r\n");
    cmd("AT#MQEN=2,1\r", "OK\r\n");
    ASSERT_EQ(atssl_utils_lock_instance(1, IPHTTP_SSL_OWNER), 1);
    // The refused TLS configuration keeps the broker that was set: no
    // connection in clear to the TLS port.
    cmd("AT#MQCFG=1,\"127.0.0.1\",1883,1\r", "OK\r\n");
    cmd("AT#MQCFG=1,\"other\",8883,1,1\r", "+CME ERROR: 1003\r\n");
    cmd("AT#MQCFG?\r", "#MQCFG: 1,127.0.0.1,1883,1,0\r\n#MQCFG: 2,\"\",,,0\r\n\r\nOK\r\n");
    cmd("AT#MQCFG=2,\"127.0.0.1\",8883,1,1\r", "+CME ERROR: 1003\r\n");
    cmd("AT#MQCFG?\r", "#MQCFG: 1,127.0.0.1,1883,1,0\r\n#MQCFG: 2,\"\",,,0\r\n\r\nOK\r\n");
    EXPECT_EQ(ssl_profile_1()->owner, IPHTTP_SSL_OWNER);
    ASSERT_EQ(atssl_utils_unlock_instance(1, IPHTTP_SSL_OWNER), 1);
    cmd("AT#MQCFG=1,\"127.0.0.1\",8883,1,1\r", "OK\r\n");
    cmd("AT#MQCFG=2,\"127.0.0.1\",8883,1,1\r", "OK\r\n");
    EXPECT_EQ(ssl_profile_1()->owner, ATMQTT_SSL_OWNER);
    EXPECT_EQ(atssl_utils_lock_instance(1, IPHTTP_SSL_OWNER), 0);
    cmd("AT#MQEN=1,0\r", "OK\r\n");
    cmd("AT#MQCFG?\r", "#MQCFG: 2,127.0.0.1,8883,1,1\r\n\r\nOK\r\n");
}

TEST_F(AtMqtt, ServerVerificationRefusesABrokerTheCaDidNotSign) {
    Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    ASSERT_TRUE(net_test::wait_tcp(broker.tls, 10s));
    mqtt_test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=other-ca", "-keyout", broker.dir() + "/other.key", "-out",
                    broker.dir() + "/other.pem"});
    atssl_profile *p = ssl_profile_1();
    p->auth_mode = 1;
    p->preloaded_CA = 0;
    ASSERT_TRUE(store_ca(mqtt_test::slurp(broker.dir() + "/other.pem")));
    cmd("AT#MQEN=1,1\r", "OK\r\n");
    cmd("AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(broker.tls) + ",1,1\r", "OK\r\n");
    cmd("AT#MQCONN=1,\"vfy\",\"\",\"\"\r", "+CME ERROR: 1103\r\n");
    cmd("AT#MQCONN?\r", "#MQCONN: 1,0\r\n\r\nOK\r\n");
    // The broker's own certificate as the CA: the same connect goes through.
    ASSERT_TRUE(store_ca(mqtt_test::slurp(broker.cert())));
    cmd("AT#MQCONN=1,\"vfy\",\"\",\"\"\r", "OK\r\n");
    EXPECT_TRUE(broker.wait_log("vfy"));
    cmd("AT#MQDISC=1\r", "OK\r\n");
}

}  // namespace
