// The newcomer's road on the real firmware program: #MQ lines on a tcp
// endpoint against a mosquitto on loopback, checked with mosquitto_sub/_pub.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "tests/clients/mqtt_test_support.h"

using namespace std::chrono_literals;

// Messages are checked in both directions: one published from outside reaches the program, and one
// sent by the program reaches the outside subscriber. That subscriber is confirmed before the
// firmware starts, since a broker does not keep an unretained message for someone who subscribes
// later.
TEST(MqttProgram, NewcomerConnectsSubscribesAndPublishes) {
    mqtt_test::Mosquitto broker;
    ASSERT_TRUE(broker.ready());
    mqtt_test::Subscriber sub(broker.plain, "hello/#", 1, broker.dir() + "/sub.out");
    ASSERT_TRUE(sub.subscribed(broker));
    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--uart1", "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    // EXPECT rather than ASSERT: a refused line is reported with its answer and the lines after it
    // still run.
    auto ok = [&](const std::string &line) {
        std::string got = host.ask(line, "\r\nOK\r\n", 10s);
        EXPECT_NE(got.find("\r\nOK\r\n"), std::string::npos) << line << " got: " << got;
    };
    ok("AT+CMEE=1");
    ok("AT#SGACT=1,1");
    ok("AT#MQEN=1,1");
    // The answer of #SGACT means every service sees the context: no retry.
    ok("AT#MQCFG=1,\"127.0.0.1\"," + std::to_string(broker.plain) + ",1");
    std::string got;
    ok("AT#MQCONN=1,\"program\",\"\",\"\"");
    ok("AT#MQSUB=1,\"news\"");
    // Publishing waits for the broker's own record of the subscription, as a message sent sooner
    // would reach nobody.
    ASSERT_TRUE(broker.wait_log("program 1 news"));
    mqtt_test::publish(broker.plain, "news", "first", 1);
    // The plain AT only gives ask something to send while it waits for the ring; 5 is the length
    // of "first".
    got = host.ask("AT", "#MQRING: 1,1,news,5", 10s);
    EXPECT_NE(got.find("#MQRING: 1,1,news,5"), std::string::npos) << got;
    got = host.ask("AT#MQREAD=1,1", "\r\nOK\r\n", 10s);
    EXPECT_NE(got.find("#MQREAD: 1,news,5\r\n<<<\r\nfirst\r\n"), std::string::npos) << got;
    // The 0,1 here come out as |1|0| at the subscriber, which prints the QoS before the retain
    // flag.
    ok("AT#MQPUBS=1,\"hello/world\",0,1,\"from the program\"");
    EXPECT_NE(sub.wait_output(1).find("hello/world|1|0|from the program"), std::string::npos);
    ok("AT#MQDISC=1");
}
