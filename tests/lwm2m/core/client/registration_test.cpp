// Registration against a scripted server on the in-memory transport, with
// the fake clock: the request bytes, the answers and time-outs that move the
// state machine, and what the agent hears.
#include <string>

#include "lwm2m/core/coap/coap_instance.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

class RegistrationTest : public ClientFixture {
   protected:
    // A confirmable POST /1/0/8 as an SMS carries it.
    static Bytes cat_sms() {
        return coap_test::cat({{0x40, 0x02, 0x12, 0x34},
                               coap_test::option(11, text("1")),
                               coap_test::option(0, text("0")),
                               coap_test::option(0, text("8"))});
    }
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, &core->default_object_handlers), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Firmware", 5, 1, 0, &core->default_object_handlers), 0);
        ASSERT_EQ(Lwm2mObjectTree_AddInstance(&core->object_tree, 3, 0), 0);
        add_server(101, "coap://127.0.0.1:5683", 20);
        core->bootstrap_state = 5;
    }
    bool has_primitive(int id, const Bytes &payload) {
        for (auto &p : primitives())
            if (p.id == id && p.payload == payload) return true;
        return false;
    }
};

TEST_F(RegistrationTest, RegistersUpdatesAndDeregisters) {
    step();
    ASSERT_EQ(sock->sent.size(), 1u);
    coap_test::Parsed reg = last();
    EXPECT_EQ(reg.p.code, 0x02);  // POST
    EXPECT_EQ(reg.path(), "rd");
    EXPECT_EQ(query(reg), "ep=dev1&lt=20&b=U&lwm2m=1.0");
    EXPECT_EQ(reg.p.content_format, 40);
    EXPECT_EQ(reg.text(), "</>;ct=11543,</3/0>,</5>");
    EXPECT_EQ(srv_infos().front(), std::make_pair(3, 101));

    answer(0x41, location());  // 2.01
    EXPECT_EQ(server->state, Reg_Ok);
    EXPECT_STREQ(server->location, "/rd/abc");
    EXPECT_EQ(srv_infos().back(), std::make_pair(4, 101));
    EXPECT_EQ(Lwm2mRegistration_GetOverallStatus(core), 4);

    // Lifetime 20 s: the update is due after 10 s, to the location.
    ASSERT_TRUE(run_until(11, [&] { return sock->sent.size() == 2; }));
    EXPECT_EQ(world().now_ms, 1000000u + 10000);
    coap_test::Parsed upd = last();
    EXPECT_EQ(upd.path(), "rd/abc");
    EXPECT_EQ(query(upd), "");
    EXPECT_EQ(upd.p.payload_len, 0u);
    EXPECT_EQ(server->state, Reg_Updating);
    answer(0x44);  // 2.04
    EXPECT_EQ(server->state, Reg_Ok);

    // A lifetime write asks for lt=, a new object instance for the list.
    int32_t lt = 30;
    ASSERT_EQ(Lwm2mServer_Write(core, 0, ServerLifetime, &lt, 4), 4);
    ASSERT_EQ(Lwm2mCore_SetUpdateRegistrationReason(core, 101, UpdateObjects | UpdateBinding), 0);
    world().now_ms += 1000;
    step();
    upd = last();
    EXPECT_EQ(query(upd), "lt=30&b=U");
    EXPECT_EQ(upd.text(), "</>;ct=11543,</3/0>,</5>");
    answer(0x44);

    Lwm2mCore_Deregister(core);
    coap_test::Parsed del = last();
    EXPECT_EQ(del.p.code, 0x04);  // DELETE
    EXPECT_EQ(del.path(), "rd/abc");
    answer(0x42);  // 2.02
    EXPECT_EQ(server->state, Reg_Deregistered);
    EXPECT_TRUE(has_primitive(Primitive_DeregisteredInd, {6, 0, 0, 0, 101, 0, 0, 0}));
    EXPECT_STREQ(server->location, "");
}

TEST_F(RegistrationTest, RejectionRetriesWithGrowingDelaysThenBootstrap) {
    client->max_attempts = 6;
    std::vector<uint64_t> sends;
    for (int attempt = 1; attempt <= 6; attempt++) {
        ASSERT_TRUE(run_until(1500 * 60, [&] { return server->state == Reg_Ongoing; })) << attempt;
        sends.push_back(world().now_ms);
        answer(0x83);  // 4.03
        ASSERT_EQ(server->state, Reg_Rejected);
    }
    EXPECT_TRUE(has_primitive(Primitive_InfoInd,
                              Bytes{5, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const uint64_t minutes[] = {2, 4, 6, 8, 1440};
    for (size_t i = 0; i < 5; i++) {
        uint64_t gap = sends[i + 1] - sends[i];
        EXPECT_GE(gap, minutes[i] * 60000) << i;
        EXPECT_LE(gap, minutes[i] * 60000 + 2000) << i;
    }
    // The sixth rejection exhausts the attempts: REG FAILED, then bootstrap.
    ASSERT_TRUE(run_until(10 * 60, [&] { return server->state == Reg_Failed; }));
    step();
    EXPECT_EQ(core->bootstrap_state, 3);
    EXPECT_EQ(Lwm2mRegistration_GetOverallStatus(core), 5);
}

TEST_F(RegistrationTest, SilentServerRetriesAfterTheTransactionTimeOut) {
    step();
    ASSERT_EQ(server->state, Reg_Ongoing);
    ASSERT_EQ(Lwm2mRegistration_GetTransactionTimeout(core), 62000u);
    run_for(61);
    EXPECT_EQ(server->state, Reg_Ongoing);
    world().now_ms += 1000;
    step();
    EXPECT_EQ(server->state, Reg_Retry);
    EXPECT_GT(sock->sent.size(), 1u);  // the CoAP layer resent meanwhile
}

TEST_F(RegistrationTest, AnswerWithoutLocationIsNeverAddressed) {
    step();
    answer(0x41);  // 2.01 without Location-Path
    EXPECT_EQ(server->state, Reg_Ok);
    EXPECT_STREQ(server->location, "/InVaLiD");
    EXPECT_TRUE(lwm2m_test::logged("Registered but token is invalid"));
    // The due update becomes a full registration to /rd.
    size_t before = sock->sent.size();
    ASSERT_TRUE(run_until(12, [&] { return sock->sent.size() > before; }));
    EXPECT_EQ(last().path(), "rd");
    answer(0x41);
    // Deregistration ends locally: no DELETE goes out.
    before = sock->sent.size();
    Lwm2mCore_Deregister(core);
    step();
    EXPECT_EQ(server->state, Reg_Deregistered);
    EXPECT_EQ(sock->sent.size(), before);
}

TEST_F(RegistrationTest, LifetimeZeroNeverExpires) {
    server->lifetime = 0;
    step();
    EXPECT_EQ(query(last()), "ep=dev1&b=U&lwm2m=1.0");
    answer(0x41, location());
    size_t before = sock->sent.size();
    run_for(3 * 3600);
    EXPECT_EQ(server->state, Reg_Ok);
    EXPECT_EQ(sock->sent.size(), before);
    EXPECT_TRUE(lwm2m_test::logged("Invalid registration interval, cannot send update registration"));
}

TEST_F(RegistrationTest, DisableSuspendsAndComesBackAfterTheTimeOut) {
    register_ok();
    server->disable_timeout = 30;
    ASSERT_EQ(Lwm2mServer_Disable(core, 0), 0);
    EXPECT_EQ(srv_infos().back(), std::make_pair(7, 101));
    step();
    EXPECT_EQ(last().p.code, 0x04);
    EXPECT_EQ(server->state, Reg_SuspendOngoing);
    answer(0x42);
    EXPECT_EQ(server->state, Reg_Suspended);
    EXPECT_TRUE(has_primitive(Primitive_SrvInfoInd, {8, 0, 0, 0, 101, 0, 0, 0}));
    // Disable time-out 30 s: registering again after 28 s.
    uint64_t suspended = world().now_ms;
    ASSERT_TRUE(run_until(40, [&] { return server->state == Reg_Ongoing; }));
    EXPECT_GE(world().now_ms - suspended, 28000u);
    EXPECT_EQ(last().path(), "rd");
}

TEST_F(RegistrationTest, UpdateIntervalAndRetryDelay) {
    struct Case {
        int lifetime, agent;
        uint64_t ms;
    };
    const Case cases[] = {{0, 0, 0},          {60, 0, 30000},     {60, 2, 45000},   {300, 0, 276000},
                          {3600, 0, 3312000}, {4000, 0, 3700000}, {200, 0, 170000}, {20, 0, 10000}};
    for (const Case &c : cases)
        EXPECT_EQ(Lwm2mRegistration_GetUpdateInterval(c.lifetime, c.agent), c.ms)
            << c.lifetime << "/" << c.agent;
    const uint64_t minutes[] = {1, 2, 4, 6, 8, 1440, 2};
    for (int n = 0; n <= 6; n++)
        EXPECT_EQ(Lwm2mRegistration_GetRetryDelay(n, 50000), minutes[n] * 60000) << n;
    EXPECT_EQ(Lwm2mRegistration_GetRetryDelay(1, 200000), 200000u);
}

// A wake-up SMS (a POST to the Server instance's update trigger) asks for an
// update over the network; one within 30 s of the last is ignored.
TEST_F(RegistrationTest, WakeUpSmsAsksForOneUpdatePerThirtySeconds) {
    server->lifetime = 600;
    register_ok();
    const Bytes sms = cat_sms();
    struct Case {
        uint32_t after_s;
        bool update;
    } cases[] = {{12, true}, {20, false}, {11, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after_s);
        run_for(c.after_s);
        size_t before = sock->sent.size();
        coap_instance_receive_sms(client->coap, sms.data(), sms.size(), 0);
        step();
        EXPECT_EQ(sock->sent.size(), before + (c.update ? 1 : 0));
        if (c.update) {
            EXPECT_EQ(last().path(), "rd/abc");
            answer(0x44);
        }
    }
    EXPECT_TRUE(lwm2m_test::logged("Wake up SMS for SSHID 101 received after 20000 ms"));
}

// After the clock was set forward an hour, the aligned registration is still
// within its lifetime: no new registration.
TEST_F(RegistrationTest, TimeAlignmentKeepsTheRegistrationAcrossAClockJump) {
    server->lifetime = 600;
    register_ok();
    for (bool aligned : {true, false}) {
        SCOPED_TRACE(aligned);
        world().now_ms += 3600000;
        if (aligned) {
            ASSERT_EQ(Lwm2mCore_TimeAlignment(core, 3600000, 1), 0);
        }
        size_t before = sock->sent.size();
        step();
        step();
        if (aligned) {
            EXPECT_EQ(sock->sent.size(), before);
            EXPECT_EQ(server->state, Reg_Ok);
        } else {
            ASSERT_EQ(sock->sent.size(), before + 1);
            EXPECT_EQ(last().path(), "rd");  // a full registration
        }
    }
}

}  // namespace
}  // namespace client_test
