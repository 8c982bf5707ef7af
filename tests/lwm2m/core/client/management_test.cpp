// Management requests of a registered server through the client's CoAP
// handler into the core's request handling: reads in text, TLV and JSON,
// writes of the Server object that its checks refuse, execute and discover;
// two servers under access control.
#include <string>

#include "lwm2m/core/client/lwm2m_objects.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

using coap_test::cat;
using coap_test::option;

// Puts CoAP requests of a scripted server into a registered client and checks the response codes,
// the payloads and the server record. SetUp builds the object tree and registers server 101, so a
// test starts from a live registration. A test joins the options with path, option and cat;
// from_server frames them, runs one step and picks the acknowledgement out of the datagrams sent.
// Updates and other requests the client sends itself wait until the test calls answer, so the
// order of the two calls matters.
class ManagementTest : public ClientFixture {
   protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mServer_DefineObject(core), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, &core->default_object_handlers), 0);
        ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "value", 3, 0, ResourceTypeEnum_TypeInteger, 1, 1,
                                               Operations_RW, &core->default_resource_handlers),
                  0);
        ASSERT_GE(Lwm2mCore_AddObjectInstance(core, 3, 0), 0);
        int64_t v = 50;
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, 3, 0, 0, 0, reinterpret_cast<uint8_t *>(&v), 8), 0);
        add_server(101, "coap://127.0.0.1:5683", 86400);
        ASSERT_EQ(Lwm2mObjectTree_AddInstance(&core->object_tree, 1, 0), 0);
        // Requests to /1/0/1, /1/0/4 and /1/0/8 below address these tree nodes, which are added
        // here in addition to the record from add_server.
        for (int r : {0, 1, 2, 3, 4, 5, 6, 7, 8}) Lwm2mObjectTree_AddResource(&core->object_tree, 1, 0, r);
        core->bootstrap_state = 5;
        register_ok();
    }
    // A request of the server and the client's acknowledgement of it (the
    // step that reads it may also send requests of its own).
    coap_test::Parsed from_server(uint8_t code, const Bytes &rest, const char *host = "127.0.0.1") {
        uint16_t m = mid++;
        // 0x41 is version 1, confirmable, with a one-byte token (0x33). The message id goes high
        // byte first, so 0x4000 becomes 0x40, 0x00; each request takes a new id, as a repeated one
        // would count as a duplicate.
        Bytes b = {0x41, code, uint8_t(m >> 8), uint8_t(m), 0x33};
        b.insert(b.end(), rest.begin(), rest.end());
        size_t from = sock->sent.size();
        sock->inbox.push_back({coap_test::make_address(host, 5683), b});
        step();
        // An update may follow the acknowledgement in the same step, so the match is on type 2
        // (ACK) and message id, not on the last datagram. Tests use last() afterwards to see that
        // update.
        for (size_t n = from; n < sock->sent.size(); n++)
            if (sent(n).p.type == 2 && sent(n).p.mid == m) return sent(n);
        ADD_FAILURE() << "no answer";
        return last();
    }
    static Bytes path(std::initializer_list<const char *> parts) {
        Bytes b;
        bool first = true;
        for (const char *p : parts) {
            // Option numbers are sent as differences: 11 is Uri-Path and 0 repeats it. An option
            // appended after a path therefore counts from 11: 1 gives Content-Format (12), 6 gives
            // Accept (17).
            b = cat({b, option(first ? 11 : 0, text(p))});
            first = false;
        }
        return b;
    }
    uint16_t mid = 0x4000;
};

TEST_F(ManagementTest, ReadsInEachContentFormat) {
    struct Case {
        Bytes accept;
        unsigned format;
        Bytes payload;
    };
    // An empty option value is the number 0, plain text; 0x2D16 is 11542. In the TLV, 0xC1 is a
    // resource with an 8-bit id and one byte of value, then come id 0 and 0x32, which is 50.
    const Case cases[] = {
        {option(6, {}), 0, text("50")},                        // text
        {option(6, {0x2D, 0x16}), 11542, {0xC1, 0x00, 0x32}},  // TLV
    };
    for (const Case &c : cases) {
        coap_test::Parsed r = from_server(0x01, cat({path({"3", "0", "0"}), c.accept}));
        EXPECT_EQ(r.p.code, 0x45) << c.format;
        EXPECT_EQ(r.p.content_format, c.format);
        EXPECT_EQ(r.payload(), c.payload) << c.format;
    }
    coap_test::Parsed json = from_server(0x01, cat({path({"3", "0"}), option(6, {0x2D, 0x17})}));
    EXPECT_EQ(json.p.code, 0x45);
    EXPECT_EQ(json.p.content_format, 11543u);
    EXPECT_NE(json.text().find("\"v\":50"), std::string::npos) << json.text();
    EXPECT_EQ(from_server(0x01, path({"3", "1"})).p.code, 0x84);  // 4.04
}

TEST_F(ManagementTest, ServerObjectWritesAreChecked) {
    // Lifetime 11 is refused and the old value stays; 300 is taken and asks
    // for an update with lt=.
    coap_test::Parsed bad =
        from_server(0x03, cat({path({"1", "0", "1"}), option(1, {}), {0xFF}, text("11")}));
    EXPECT_GE(bad.p.code, 0x80);
    EXPECT_EQ(server->lifetime, 86400);
    // A pending update is answered first, so that the one checked below comes from the second
    // write.
    if (server->state == Reg_Updating) answer(0x44);
    coap_test::Parsed ok =
        from_server(0x03, cat({path({"1", "0", "1"}), option(1, {}), {0xFF}, text("300")}));
    EXPECT_EQ(ok.p.code, 0x44);
    EXPECT_EQ(server->lifetime, 300);
    EXPECT_EQ(last().path(), "rd/abc");
    EXPECT_EQ(query(last()), "lt=300");
    answer(0x44);
    coap_test::Parsed read = from_server(0x01, cat({path({"1", "0", "1"}), option(6, {})}));
    EXPECT_EQ(read.text(), "300");
}

TEST_F(ManagementTest, ExecuteTriggersUpdateAndDisableSuspends) {
    // 0x02 is POST, an execute here. Its 2.04 is the acknowledgement, while last() is the update
    // that the execute set off.
    EXPECT_EQ(from_server(0x02, path({"1", "0", "8"})).p.code, 0x44);
    EXPECT_EQ(last().path(), "rd/abc");
    answer(0x44);
    EXPECT_EQ(from_server(0x02, path({"1", "0", "4"})).p.code, 0x44);
    EXPECT_EQ(srv_infos().back(), std::make_pair(7, 101));
    EXPECT_EQ(server->state, Reg_SuspendOngoing);
    EXPECT_EQ(last().p.code, 0x04);  // DELETE of the registration
}

// With two servers and access control on, /3/0 belongs to server 101: server
// 102 has no rights until the owner's ACL gives it read.
TEST_F(ManagementTest, TwoServersAreHeldToTheAccessControlOfTheInstance) {
    // The copy keeps the installed services as they are and replaces only acl_mode.
    Lwm2mAgentServices services = *lwm2m_agent_services();
    services.acl_mode = [] { return 1; };
    lwm2m_agent_services_install(&services);
    ASSERT_EQ(Lwm2mAcl_DefineObject(core), 0);
    ASSERT_NE(Lwm2mSecurity_Create(core, 2), nullptr);
    const char *uri = "coap://127.0.0.3:5683";
    int32_t id = 102;
    ASSERT_GT(Lwm2mSecurity_Write(core, 2, SecurityServerUri, uri, int(strlen(uri)), false), 0);
    // The Security and Server records have different instance ids (2 and 1); the short server id
    // 102 written to both ties them together.
    ASSERT_EQ(Lwm2mSecurity_Write(core, 2, SecurityShortServerId, &id, 4, false), 4);
    Lwm2mServerRecord *second = Lwm2mServer_CreateInstance(core, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Lwm2mServer_Write(core, 1, ServerShortServerId, &id, 4), 4);
    // Reg_ToDo makes the next step send the registration, which the 2.01 with a location then
    // completes.
    second->state = Reg_ToDo;
    step();
    ASSERT_EQ(second->state, Reg_Ongoing);
    answer(0x41, location());
    ASSERT_EQ(second->state, Reg_Ok);
    int acl = Lwm2mAcl_CreateInstanceFor(core, 3, 0, 101);
    ASSERT_GT(acl, 0);

    const Bytes value = path({"3", "0", "0"});
    const Bytes write = cat({value, option(1, {}), {0xFF, '7'}});
    struct Case {
        const char *host;
        uint8_t method;
        uint8_t code;
    };
    auto check = [&](std::initializer_list<Case> cases) {
        for (const Case &c : cases)
            EXPECT_EQ(from_server(c.method, c.method == 0x01 ? value : write, c.host).p.code, c.code)
                << c.host << " " << int(c.method);
    };
    check({{"127.0.0.1", 0x01, 0x45},
           {"127.0.0.1", 0x03, 0x44},
           {"127.0.0.3", 0x01, 0x81},
           {"127.0.0.3", 0x03, 0x81}});
    // The owner gives server 102 read (resource 2, instance 102).
    const Bytes grant =
        cat({path({"2", std::to_string(acl).c_str(), "2", "102"}), option(1, {}), {0xFF, '1'}});
    EXPECT_EQ(from_server(0x03, grant, "127.0.0.3").p.code, 0x81);  // not its owner
    EXPECT_EQ(from_server(0x03, grant).p.code, 0x44);
    check({{"127.0.0.3", 0x01, 0x45}, {"127.0.0.3", 0x03, 0x81}});
}

}  // namespace
}  // namespace client_test
