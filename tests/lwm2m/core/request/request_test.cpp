// Requests of a bootstrap server and two management servers on a core with
// the Access Control object, a Device-like object and a multi-instance test
// object, through the fake client links below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_links.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "lwm2m/core/serdes/lwm2m_tlv.h"
#include "lwm2m/core/serdes/lwm2m_tree_builder.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::CoreFixture;
using lwm2m_test::logged;

namespace {

const int kBootstrap = 1, kServerA = 2, kServerB = 3;  // peer addresses by their address
const void *const BS = &kBootstrap;
const void *const A = &kServerA;
const void *const B = &kServerB;
int g_agent = 0;
int g_acl = 0;

int fake_kind(Lwm2mCoreContext *, const void *address) {
    if (address == nullptr) return Lwm2mRequester_Local;
    return address == BS ? Lwm2mRequester_Bootstrap : Lwm2mRequester_Server;
}
int fake_ssid(Lwm2mCoreContext *, const void *address) {
    return address == A ? 101 : address == B ? 102 : -1;
}
int fake_servers(Lwm2mCoreContext *) {
    return 2;
}
int fake_agent(Lwm2mCoreContext *) {
    return g_agent;
}
int fake_acl() {
    return g_acl;
}

struct Reply {
    int code;
    int content_type;
    std::string body;
};

class RequestTest : public CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        g_agent = 0;
        g_acl = 0;
        Lwm2mClientLinks links{};
        links.requester_kind = fake_kind;
        links.short_server_id = fake_ssid;
        links.count_servers = fake_servers;
        links.agent_index = fake_agent;
        lwm2m_client_links_install(&links);
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = lwm2m_test::capture_log;
        s.acl_mode = fake_acl;
        lwm2m_agent_services_install(&s);
        define(0, 10, 0, {{0, 2, 1, 1, 3}, {1, 5, 1, 1, 3}, {10, 3, 1, 0, 3}}, "Security");
        define(1, 10, 0, {{0, 3, 1, 1, 1}, {1, 3, 1, 1, 3}}, "Server");
        ASSERT_EQ(Lwm2mAcl_DefineObject(core), 0);
        define(3, 1, 1,
               {{0, 2, 1, 1, 1}, {4, 1, 1, 0, 4}, {7, 3, 2, 0, 1}, {9, 3, 1, 1, 1}, {14, 2, 1, 0, 3}},
               "Device");
        define(5000, 10, 0, {{0, 2, 1, 1, 3}, {1, 3, 1, 0, 3}, {2, 3, 3, 0, 3}, {3, 3, 1, 0, 2}}, "Test");
        ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 0, 0), 0);
        ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 1, 0), 0);
        ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 3, 0), 0);
        ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 5000, 0), 0);
        for (int r : {4, 14}) ASSERT_EQ(Lwm2mCore_CreateOptionalResource(core, 3, 0, r), 0);
        for (int r : {1, 2}) ASSERT_EQ(Lwm2mCore_CreateOptionalResource(core, 5000, 0, r), 0);
        write_text(3, 0, 0, "Maker");
        write_text(5000, 0, 0, "zero");
        core->bootstrap_state = 5;
    }
    void TearDown() override {
        lwm2m_client_links_install(nullptr);
        CoreFixture::TearDown();
    }
    void write_text(int o, int i, int r, const char *text) {
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, o, i, r, 0, reinterpret_cast<const uint8_t *>(text),
                                               int(strlen(text))),
                  0);
    }
    std::string text_of(int o, int i, int r, int ri = 0) {
        const void *v = nullptr;
        int n = 0;
        if (Lwm2mCore_ReadResourceValue(core, o, i, r, ri, &v, &n) < 0) return "<none>";
        return std::string(static_cast<const char *>(v), size_t(n));
    }
    Reply req(int kind, const void *peer, const char *path, const std::string &payload = "", int ct = 0,
              int accept = ContentType_Tlv, const char *query = "") {
        uint8_t buffer[1024];
        int length = sizeof buffer;
        int code = -1;
        int16_t rct = -1;
        Lwm2mCore_HandleRequest(kind, core, peer, path, query, ct,
                                reinterpret_cast<const uint8_t *>(payload.data()), int(payload.size()),
                                accept, &rct, buffer, &length, &code);
        return {code, rct, std::string(reinterpret_cast<char *>(buffer), size_t(length > 0 ? length : 0))};
    }
    std::string tlv_ints(int resource, std::initializer_list<int> values) {
        // A multiple resource with instances 0.. of one-byte integers.
        std::string inner;
        int id = 0;
        for (int v : values) inner += std::string{char(0x41), char(id++), char(v)};
        return std::string{char(0x88), char(resource), char(inner.size())} + inner;
    }
};

TEST_F(RequestTest, GetAndDiscover) {
    struct Case {
        const void *peer;
        int state, agent;
        const char *path;
        int accept, code, content_type;
        const char *body;  // nullptr: not checked
    } cases[] = {
        {A, 5, 0, "/", ContentType_Tlv, 400, ContentType_Tlv, nullptr},
        {BS, 4, 2, "/", ContentType_LinkFormat, 205, 40, "lwm2m=\"1.0\",</0/0>,</1/0>,</2>,</3/0>,</5000/0>"},
        {BS, 4, 1, "/", ContentType_LinkFormat, 405, 40, nullptr},
        {A, 5, 1, "/3", ContentType_LinkFormat, 405, 40, nullptr},
        {A, 5, 0, "/0", ContentType_LinkFormat, 401, 40, nullptr},
        {A, 5, 0, "/9", ContentType_LinkFormat, 404, 40, nullptr},
        {A, 5, 0, "/3/0", ContentType_LinkFormat, 205, 40, "</3/0>,</3/0/0>,</3/0/4>,</3/0/9>,</3/0/14>"},
        {A, 5, 0, "/3/0/0", ContentType_PlainText, 205, 0, "Maker"},
        {A, 5, 0, "/3/0/4", ContentType_PlainText, 405, 0, nullptr},
        {A, 5, 0, "/3/0/123456", ContentType_PlainText, 404, 0, nullptr},  // five digits read: 12345
        {A, 5, 0, "/9/0", ContentType_Tlv, 404, ContentType_Tlv, nullptr},
        {A, 5, 0, "x", ContentType_Tlv, 400, ContentType_Tlv, nullptr},
    };
    for (const Case &c : cases) {
        core->bootstrap_state = uint8_t(c.state);
        g_agent = c.agent;
        Reply r = req(Lwm2mRequest_Get, c.peer, c.path, "", 0, c.accept);
        EXPECT_EQ(r.code, c.code) << c.path << " agent " << c.agent;
        EXPECT_EQ(r.content_type, c.content_type) << c.path;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    }
    // A JSON read of the instance carries the instance's readable resources.
    Reply r = req(Lwm2mRequest_Get, A, "/3/0", "", 0, ContentType_Json);
    EXPECT_EQ(r.code, 205);
    EXPECT_NE(r.body.find(R"("bn":"/3/0/")"), std::string::npos);
}

TEST_F(RequestTest, PutWritesReplaceAndRefuse) {
    struct Case {
        const void *peer;
        const char *path;
        std::string payload;
        int ct, code;
    } cases[] = {
        {A, "/3", "", ContentType_Tlv, 405},
        {A, "/5000/0/3", "1", ContentType_PlainText, 404},  // an optional resource not created yet
        {A, "/3/0/14", "abc", ContentType_PlainText, 204},
        {A, "/3/0/9", "7", ContentType_PlainText, 405},
        {A, "/3/0/99", "7", ContentType_PlainText, 400},
        {A, "/0/0/0", "coap://x", ContentType_PlainText, 401},
        {A, "/5000/0/2", tlv_ints(2, {1, 2, 3, 4}), ContentType_Tlv, 405},
        {A, "/5000/0/2", tlv_ints(2, {1, 2}), ContentType_Tlv, 204},
        {A, "/5000/7/1", "1", ContentType_PlainText, 404},
        {A, "/5000/0/1", "abc", ContentType_PlainText, 400},
    };
    for (const Case &c : cases)
        EXPECT_EQ(req(Lwm2mRequest_Put, c.peer, c.path, c.payload, c.ct).code, c.code) << c.path;
    EXPECT_EQ(text_of(3, 0, 14), "abc");
    EXPECT_EQ(Lwm2mCore_GetNumResourceInstances(core, 5000, 0, 2), 2);
    // Replacing with one instance drops the other.
    EXPECT_EQ(req(Lwm2mRequest_Put, A, "/5000/0/2", tlv_ints(2, {9}), ContentType_Tlv).code, 204);
    EXPECT_EQ(Lwm2mCore_GetNumResourceInstances(core, 5000, 0, 2), 1);
    const std::string object_tlv = {0x08, 0x00, 0x03, char(0xC1), 0x01, 0x05};
    EXPECT_EQ(req(Lwm2mRequest_Put, A, "/5000", object_tlv, ContentType_Tlv).code, 405);
    EXPECT_TRUE(logged("Cannot replace a whole object using PUT"));
}

TEST_F(RequestTest, FailingInstanceReplaceRestoresThePreviousValues) {
    ASSERT_EQ(req(Lwm2mRequest_Put, A, "/5000/0/1", "5", ContentType_PlainText).code, 204);
    ASSERT_EQ(req(Lwm2mRequest_Put, A, "/5000/0/2", tlv_ints(2, {1, 2}), ContentType_Tlv).code, 204);
    // Resources 0 and 1 are written first; resource 2 then fails on an id out of range.
    std::string payload = {char(0xC3), 0x00,       'n',  'e',  'w',  char(0xC1), 0x01,
                           0x09,       char(0x83), 0x02, 0x41, 0x00, 0x01};
    Lwm2mTreeNode *tree = nullptr;
    ASSERT_GE(Lwm2mTlv_DeserialiseObjectInstance(nullptr, &tree, core->definitions, 5000, 0,
                                                 reinterpret_cast<const uint8_t *>(payload.data()),
                                                 int(payload.size())),
              0);
    Lwm2mTreeNode *bad = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 70000);
    Lwm2mTreeNode_SetValue(bad, reinterpret_cast<const uint8_t *>("12345678"), 8);
    Lwm2mTreeNode_AddChild(Lwm2mTreeNode_FindChild(tree, 2), bad);
    int id = -1;
    EXPECT_EQ(Lwm2mCore_WriteInstanceTree(core, Lwm2mRequester_Server, tree, 5000, false, true, &id), 400);
    Lwm2mTreeNode_Delete(tree);
    EXPECT_EQ(text_of(5000, 0, 0), "zero");
    int64_t v = 0;
    const void *p;
    int n;
    ASSERT_EQ(Lwm2mCore_ReadResourceValue(core, 5000, 0, 1, 0, &p, &n), 8);
    memcpy(&v, p, 8);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(Lwm2mCore_GetNumResourceInstances(core, 5000, 0, 2), 2);
}

// Resource 1 of object 6000 cannot be read (a modem query that fails), nor
// any while `g_all_fail` is set; the others come from the store.
bool g_all_fail = false;
int failing_read(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value, int *length) {
    if (r == 1 || g_all_fail) return -1;
    return core->default_resource_handlers.Read(core, o, i, r, ri, value, length);
}

TEST_F(RequestTest, InstanceReadLeavesOutTheResourcesThatFail) {
    ResourceStoreHandlers failing = core->default_resource_handlers;
    failing.Read = failing_read;
    ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Flaky", 6000, 1, 0, &core->default_object_handlers), 0);
    for (int r : {0, 1, 2})
        ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "res", 6000, r, 2, 1, 1, Operations_R, &failing), 0);
    ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 6000, 0), 0);
    write_text(6000, 0, 0, "a");
    write_text(6000, 0, 2, "c");
    g_all_fail = false;
    const std::string others = {char(0xC1), 0x00, 'a', char(0xC1), 0x02, 'c'};
    Reply inst = req(Lwm2mRequest_Get, A, "/6000/0");
    EXPECT_EQ(inst.code, 205);
    EXPECT_EQ(inst.body, others);
    Reply object = req(Lwm2mRequest_Get, A, "/6000");
    EXPECT_EQ(object.code, 205);
    const std::string header = {char(0x06), 0x00};  // instance 0, 6 bytes
    EXPECT_EQ(object.body, header + others);
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/6000/0/1").code, 404);  // asked alone, it still fails
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/6000/0/1", "", 0, ContentType_PlainText).code, 404);
    // The copy a replacing write falls back on must hold every value.
    Lwm2mTreeNode *tree = nullptr;
    EXPECT_EQ(Lwm2mTreeBuilder_BuildWholeObjectInstance(&tree, core, 0, 6000, 0, TreeBuilderFilter_All), 404);
    Lwm2mTreeNode_Delete(tree);
    g_all_fail = true;  // nothing left to answer
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/6000/0").code, 404);
    g_all_fail = false;
}

TEST_F(RequestTest, PostCreatesExecutesAndUpdates) {
    const std::string instance = {char(0xC4), 0x00, 'n', 'e', 'w', '!'};
    Reply r = req(Lwm2mRequest_Post, A, "/5000", instance, ContentType_Tlv);
    EXPECT_EQ(r.code, 201);
    EXPECT_EQ(r.body, "/5000/1");
    EXPECT_EQ(text_of(5000, 1, 0), "new!");
    EXPECT_EQ(Lwm2mAcl_GetOwnerOf(core, 5000, 1), 101);  // the creator owns it
    const std::string wrapped = {0x08, 0x00, 0x06, char(0xC4), 0x00, 'd', 'u', 'p', '!'};
    EXPECT_EQ(req(Lwm2mRequest_Post, A, "/5000", wrapped, ContentType_Tlv).code, 400);  // 0 exists
    EXPECT_EQ(req(Lwm2mRequest_Post, A, "/3/0/4", "", 0).code, 405);                    // no execute handler
    EXPECT_EQ(req(Lwm2mRequest_Post, A, "/1", std::string{char(0xC1), 0x00, 0x05}, ContentType_Tlv).code,
              401);
    EXPECT_EQ(req(Lwm2mRequest_Post, A, "/5000/0", std::string{char(0xC1), 0x01, 0x07}, ContentType_Tlv).code,
              204);
    EXPECT_EQ(text_of(5000, 0, 0), "zero");  // a partial update keeps the rest
    EXPECT_EQ(req(Lwm2mRequest_Post, A, "/5000", "zz", 60).code, 400);
    core->bootstrap_state = 5;
    EXPECT_EQ(req(Lwm2mRequest_Post, BS, "/5000", instance, ContentType_Tlv).code, -1);  // no code of its own
}

TEST_F(RequestTest, DeleteByRequester) {
    struct Case {
        const void *peer;
        int state;
        const char *path;
        int code;
    } cases[] = {
        {A, 5, "/3/0", 405},     {A, 5, "/1/0", 401},     {A, 5, "/5000", 405},   {A, 5, "/5000/0/0", 405},
        {BS, 4, "/5000/9", 202}, {BS, 5, "/5000/0", 400}, {A, 5, "/5000/9", 404}, {A, 5, "/5000/0", 202},
    };
    for (const Case &c : cases) {
        core->bootstrap_state = uint8_t(c.state);
        EXPECT_EQ(req(Lwm2mRequest_Delete, c.peer, c.path).code, c.code) << c.path;
    }
    EXPECT_FALSE(Lwm2mCore_Exists(core, 5000, 0, -1, -1));
    EXPECT_EQ(Lwm2mCore_DeletePath(core, Lwm2mRequester_Local, 3, -1, -1, -1, 0), 202);
    EXPECT_FALSE(Lwm2mCore_Exists(core, 3, 0, -1, -1));
}

TEST_F(RequestTest, AccessControlDecidesBetweenServers) {
    const std::string instance = {char(0xC2), 0x00, 'a', 'b'};
    ASSERT_EQ(req(Lwm2mRequest_Post, A, "/5000", instance, ContentType_Tlv).code, 201);
    struct Case {
        int acl;
        const void *peer;
        int kind;
        const char *path;
        std::string payload;
        int code;
    } cases[] = {
        {0, B, Lwm2mRequest_Get, "/5000/1", "", 205},
        {1, B, Lwm2mRequest_Get, "/5000/1", "", 401},
        {1, A, Lwm2mRequest_Get, "/5000/1", "", 205},
        {1, A, Lwm2mRequest_Put, "/5000/1/0", "3", 204},
        {1, B, Lwm2mRequest_Put, "/5000/1/0", "3", 401},
        {1, B, Lwm2mRequest_Get, "/2", "", 205},  // reading ACLs is open
        {1, B, Lwm2mRequest_Delete, "/5000/1", "", 401},
        {2, B, Lwm2mRequest_Get, "/5000/1", "", 205},  // test mode checks objects 2 and 16 only
    };
    for (const Case &c : cases) {
        g_acl = c.acl;
        EXPECT_EQ(req(c.kind, c.peer, c.path, c.payload, ContentType_PlainText, ContentType_Tlv).code, c.code)
            << c.path << " acl " << c.acl;
    }
    // Granting server 102 read through the ACL instance of /5000/1.
    g_acl = 1;
    int acl = Lwm2mAcl_GetInstanceIDFor(core, 5000, 1);
    ASSERT_GE(acl, 0);
    uint8_t read = AclRight_Read;
    ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, 2, acl, 2, 102, &read, 1), 0);
    EXPECT_EQ(req(Lwm2mRequest_Get, B, "/5000/1").code, 205);
    EXPECT_EQ(req(Lwm2mRequest_Put, B, "/5000/1/0", "3", ContentType_PlainText).code, 401);
    // Deleting the instance takes its ACL with it for its owner.
    EXPECT_EQ(req(Lwm2mRequest_Delete, A, "/5000/1").code, 202);
    EXPECT_EQ(Lwm2mAcl_GetInstanceIDFor(core, 5000, 1), -1);
}

TEST_F(RequestTest, WriteAttributesChecksAndLinks) {
    struct Case {
        const char *path, *query;
        int code;
        const char *text;
    } cases[] = {
        {"/3/0/9", "pmin=10&pmax=5", 400, "Attempt to set maximum period to less than minimum period"},
        {"/3/0/9", "pmin=10&pmax=0", 204, nullptr},
        {"/3/0/9", "gt=5&lt=5", 400, "The difference between minimum and maximum threshold is invalid"},
        {"/3/0/9", "gt=10&lt=2&st=4", 400, "less than twice the STP attribute"},
        {"/3/0/9", "gt=10&lt=1&st=4", 204, nullptr},
        {"/3/0/9", "foo=1", 400, "No write attribute matches query key: foo"},
        {"/3/0/9", "pmin=-1", 400, "Failed to parse integer value -1 for write attribute: pmin"},
        {"/3/0/4", "pmin=1", 405, "executable resource"},
        {"/5000/0/3", "pmin=1", 405, "write only resource"},
        {"/3/0/99", "pmin=1", 404, nullptr},
        {"/3/0/9", "pmax", 204, nullptr},
        {"/3", "pmin=10", 204, nullptr},
    };
    for (const Case &c : cases) {
        lwm2m_test::log_lines().clear();
        EXPECT_EQ(req(Lwm2mRequest_Put, A, c.path, "", 0, ContentType_Tlv, c.query).code, c.code)
            << c.query << (lwm2m_test::log_lines().empty() ? "" : lwm2m_test::log_lines().back());
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.query;
        }
    }
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/3/0/9", "", 0, ContentType_LinkFormat).body,
              "</3/0/9>;pmin=10;gt=10;lt=1;st=4");
    EXPECT_EQ(req(Lwm2mRequest_Get, B, "/3/0/9", "", 0, ContentType_LinkFormat).body, "</3/0/9>");
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/3", "", 0, ContentType_LinkFormat).body,
              "</3>;pmin=10,</3/0>,</3/0/0>,</3/0/4>,</3/0/9>,</3/0/14>");
    EXPECT_EQ(req(Lwm2mRequest_Put, A, "/3/0/9", "", 0, ContentType_Tlv, "gt=0.25").code, 400);  // lt=1 stays
    EXPECT_EQ(req(Lwm2mRequest_Put, A, "/3/0/9", "", 0, ContentType_Tlv, "lt&st&gt=2.0").code, 204);
    EXPECT_EQ(req(Lwm2mRequest_Get, A, "/3/0/9", "", 0, ContentType_LinkFormat).body,
              "</3/0/9>;pmin=10;gt=2");
    EXPECT_EQ(req(Lwm2mRequest_Put, BS, "/3/0/9", "", 0, ContentType_Tlv, "pmin=1").code, 400);  // no ssid
}

TEST_F(RequestTest, ObjectContentAsJsonForTheAgent) {
    char out[512];
    uint16_t code = 0;
    ASSERT_EQ(Lwm2mCore_GetObjectContent(core, 5000, 0, 0, 3, out, sizeof out, &code), 0);
    EXPECT_EQ(code, 200);
    EXPECT_STREQ(out, "{\"bn\":\"/5000/0/0\",\n\"e\":[\n{\"sv\":\"zero\"}]\n}\n");
    for (int o : {0, 1, 2}) {
        EXPECT_EQ(Lwm2mCore_GetObjectContent(core, o, 0, 0, 2, out, sizeof out, &code), -1);
        EXPECT_EQ(code, 401) << o;
    }
    EXPECT_EQ(Lwm2mCore_GetObjectContent(core, 5000, 9, 0, 2, out, sizeof out, &code), -1);
    EXPECT_EQ(code, 404);
    EXPECT_EQ(Lwm2mCore_GetObjectContent(core, 5000, 0, 0, 2, out, 20, &code), -1);  // does not fit
    EXPECT_EQ(code, 500);
    EXPECT_EQ(Lwm2mCore_GetObjectContent(core, 5000, 0, 0, 4, out, sizeof out, &code), -1);
}

TEST(Lwm2mPath, ParsesAtMostFiveDigitsPerId) {
    struct Case {
        const char *path;
        int count, o, i, r;
        bool valid;
    } cases[] = {
        {"/", 0, -1, -1, -1, true},
        {"", 0, -1, -1, -1, false},
        {"/3", 1, 3, -1, -1, true},
        {"/3/0/1", 3, 3, 0, 1, true},
        {"/65535/0", 2, 65535, 0, -1, true},
        {"/3/65535", 2, 3, 65535, -1, false},
        {"/123456", 1, 12345, -1, -1, true},
        {"/-1", 1, -1, -1, -1, false},
        {"/3/0/65536", 3, 3, 0, 65536, false},
    };
    for (const Case &c : cases) {
        int count, o, i, r;
        bool valid;
        ASSERT_EQ(Lwm2mCore_ParseOIR(c.path, &count, &o, &i, &r, &valid), 0);
        EXPECT_EQ(count, c.count) << c.path;
        EXPECT_EQ(valid, c.valid) << c.path;
        if (count > 0) {
            EXPECT_EQ(o, c.o) << c.path;
        }
    }
}

}  // namespace
