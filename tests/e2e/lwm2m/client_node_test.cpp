// The LwM2M client against the third-party server (the locked npm tree and
// its script) over plain CoAP: registration, update, plain-text read and
// write, execute, an observation that notifies on change, deregistration.
#include <gtest/gtest.h>

#include "e2e/lwm2m/client_fixture.h"
#include "e2e/lwm2m/peer_support.h"

using namespace std::chrono_literals;

namespace {

class ClientAgainstNode : public lwm2m_client_e2e::ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ASSERT_EQ(lwm2m_peer_test::start_node_server(node, port), "");
        ClientAgainstServerPeer::SetUp();
        for (int r = 0; r < 3; r++) set(r, 50);
    }
    // Steps the client until the node prints a line starting with `prefix`.
    std::string node_says(const std::string &prefix) {
        std::optional<std::string> line;
        run_until([&] { return (line = node.line_starting(prefix, 0)).has_value(); });
        return line.value_or("<nothing>");
    }
    std::string command(const std::string &line) {
        node.send_line(line);
        return node_says(line.substr(0, line.find(' ')) + " ");
    }
    uint16_t port = 0;
    lwm2m_peer_test::PeerProcess node;
};

TEST_F(ClientAgainstNode, RegistersIsManagedObservedAndDeregisters) {
    add_server(101, 60, port);
    EXPECT_EQ(node_says("registered"), "registered dev1 lt=60 b=U lwm2m=1.0 links=</>;ct=11543,</3/0>");
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; }));

    ASSERT_EQ(Lwm2mCore_SetUpdateRegistrationReason(core, 101, UpdateObjects), 0);
    EXPECT_EQ(node_says("updated"), "updated dev1 lt=60");

    EXPECT_EQ(command("read dev1 /3/0/0"), "read ok 50");
    EXPECT_EQ(command("write dev1 /3/0/1 9"), "write ok");
    EXPECT_EQ(value(1), 9);
    EXPECT_EQ(command("execute dev1 /3/0/4"), "execute ok");
    EXPECT_EQ(executions, 1);

    // This server's observe stream takes only Observe values above the last
    // one, starting from 0: the client's first answer (Observe 0) is lost to
    // it, so its observe call resolves with the first notification.
    node.send_line("observe dev1 /3/0/2");
    ASSERT_TRUE(run_until([&] { return Lwm2mObservers_Count(core, 101) == 1; }));
    set(2, 51);
    EXPECT_EQ(node_says("observe "), "observe ok 51");
    set(2, 52);
    EXPECT_EQ(node_says("notify"), "notify dev1 /3/0/2 52");
    EXPECT_EQ(Lwm2mObservers_Count(core, 101), 1);
    // Its cancel is local: the script answers the next notification with a RST.
    EXPECT_EQ(command("cancel dev1 /3/0/2"), "cancel ok");
    set(2, 53);
    ASSERT_TRUE(run_until([&] { return Lwm2mObservers_Count(core, 101) == 0; }));

    Lwm2mCore_Deregister(core);
    EXPECT_EQ(node_says("unregistered"), "unregistered dev1");
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Deregistered; }));
}

}  // namespace
