// The third-party LwM2M server (the locked npm tree driven by its script)
// answers a registration and a deregistration sent as literal datagrams.
#include <gtest/gtest.h>

#include "e2e/lwm2m/peer_support.h"

namespace {

using lwm2m_peer_test::Bytes;
using lwm2m_peer_test::PeerProcess;
using lwm2m_peer_test::registration_datagram;
using lwm2m_peer_test::ScriptedClient;

TEST(NodePeer, AnswersRegistrationAndDeregistration) {
    PeerProcess node;
    uint16_t port = 0;
    ASSERT_EQ(lwm2m_peer_test::start_node_server(node, port), "");

    ScriptedClient client;
    client.send(port, registration_datagram());
    Bytes answer = client.receive(10000).value_or(Bytes{});
    // ACK 2.01 with our mid and token and one Location-Path option "rd/<id>"
    // (this server puts the slash inside the option).
    ASSERT_GE(answer.size(), 9u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), (Bytes{0x61, 0x41, 0x12, 0x34, 0xAB}));
    const std::string location(answer.begin() + 6, answer.end());
    EXPECT_EQ(answer[5], 0x80 | location.size());
    ASSERT_EQ(location.compare(0, 3, "rd/"), 0) << location;
    const std::string id = location.substr(3);
    EXPECT_EQ(node.line_starting("registered").value_or(""),
              "registered dev1 lt=20 b=U lwm2m=1.0 links=</1/0>,</3/0>");

    // DELETE /rd/<id> -> 2.02.
    Bytes bye = {0x40, 0x04, 0x12, 0x35, 0xB2, 'r', 'd', uint8_t(id.size())};
    bye.insert(bye.end(), id.begin(), id.end());
    client.send(port, bye);
    EXPECT_EQ(client.receive(10000).value_or(Bytes{}), (Bytes{0x60, 0x42, 0x12, 0x35}));
    EXPECT_EQ(node.line_starting("unregistered").value_or(""), "unregistered dev1");
}

}  // namespace
