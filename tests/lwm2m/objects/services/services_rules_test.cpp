// The value rules of the Services Management object at its handler and the
// critical list the agent's polling takes.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/services/service_mgmt_object.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

using objects_test::ModuleCalls;

// Checks which writes the Services Management object takes, and how its accepted critical paths
// reach the polling. The fixture boots only this object on a client, with no agent running. Writes
// go through ModuleCalls to the object's handler. The results are then read back as resource text,
// through the list getter and through the agent's objects table.
class ServicesRules : public objects_test::ModuleTest {
   protected:
    void SetUp() override { boot({&zavel_service_mgmt_object}); }
};

TEST_F(ServicesRules, CriticalPathsAndTheirList) {
    struct Case {
        const char *text;
        int ok;
    } cases[] = {{"/3/0/9", 1},  {"/1/2/3", 1},     {"/0/0/1", 0},  {"/3/0", 0},        {"/3/0/9/", 0},
                 {"/3//9", 0},   {"/3/0/65535", 0}, {"/3/0/-1", 0}, {"//3/0/9", 0},     {"/03/0/9", 1},
                 {"/3/0/9 ", 0}, {"", 0},           {"3/0/9", 0},   {"/1234567/0/0", 0}};
    // Only the verdict is compared, 0 meaning accepted. A leading zero passes ("/03/0/9"), while a
    // trailing slash or space, or 65535 as an id, does not.
    for (const Case &c : cases) {
        zavel_service_mgmt_path p{};
        EXPECT_EQ(zavel_service_mgmt_parse_path(c.text, int(strlen(c.text)), &p) == 0, c.ok != 0) << c.text;
    }

    ModuleCalls sm{&zavel_service_mgmt_object, client};
    int count = -1;
    // Starting from -1 shows that the getter itself stores the 0.
    Zavel_ServiceMgmtObject_GetService(client, &count);
    EXPECT_EQ(count, 0) << "an empty list";
    EXPECT_EQ(sm.write_text(0, 3, 2, "/3/0/9"), 204);
    EXPECT_EQ(sm.write_text(0, 3, 7, "/4/0/2"), 204);
    EXPECT_EQ(sm.write_text(0, 3, 5, "/0/0/1"), 400);
    // Entries run from 0 to 9, so 10 is one past the end.
    EXPECT_EQ(sm.write_text(0, 3, 10, "/3/0/1"), 400);
    EXPECT_EQ(sm.write_text(0, 3, 1, std::string(256, '1')), 400);
    const zavel_service_mgmt_path *list = Zavel_ServiceMgmtObject_GetService(client, &count);
    ASSERT_NE(list, nullptr);
    // The list is packed in entry order: entries 2 and 7 come out as items 0 and 1, and the
    // refused writes leave no gap.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].object_id, 3);
    EXPECT_EQ(list[0].resource_id, 9);
    EXPECT_EQ(list[1].object_id, 4);
    // Emptying entry 2 moves the path of entry 7 up to item 0, so an item's position is not its
    // entry number.
    EXPECT_EQ(sm.write_text(0, 3, 2, ""), 204);
    list = Zavel_ServiceMgmtObject_GetService(client, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].object_id, 4);
    std::string text;
    EXPECT_EQ(sm.read(0, 3, 2, &text), 205);
    EXPECT_EQ(text, "");
    EXPECT_EQ(sm.read(0, 3, 7, &text), 205);
    EXPECT_EQ(text, "/4/0/2");
    EXPECT_EQ(Zavel_ServiceMgmtObject_GetService(nullptr, &count), nullptr);

    // The agent's polling takes the list through its objects table.
    auto critical = zavel_lwm2m_agent_objects()->critical_resources;
    ASSERT_NE(critical, nullptr);
    zavel_lwm2m_critical_resource out[10] = {};
    ASSERT_EQ(critical(client, out, 10), 1);
    EXPECT_EQ(out[0].object, 4);
    EXPECT_EQ(out[0].instance, 0);
    EXPECT_EQ(out[0].resource, 2);
}

TEST_F(ServicesRules, PeriodAndServiceIndexes) {
    ModuleCalls sm{&zavel_service_mgmt_object, client};
    EXPECT_EQ(sm.write_int(0, 2, -1, 1), 400);
    EXPECT_EQ(sm.write_int(0, 2, -1, 0), 400);
    // No running agent takes the period here: the module's failure.
    EXPECT_EQ(sm.write_int(0, 2, -1, 60), 500);
    // Services are numbered 0 to 2 and take only 0 or 1.
    EXPECT_EQ(sm.write_int(0, 0, 3, 1), 400);
    EXPECT_EQ(sm.write_int(0, 0, 0, 2), 400);
    {
        // The scope makes the write count as a server's until the brace closes; the same write
        // then gets 400 instead of 405.
        Lwm2mCore_WriterScope server(Lwm2mRequester_Server);
        EXPECT_EQ(sm.write_int(0, 1, 0, 1), 405);  // a server's write of a read-only row
    }
    EXPECT_EQ(sm.write_int(0, 1, 0, 1), 400);  // nor does the module take a status from the client
    EXPECT_EQ(sm.write_int(0, 9, 0, 1), 500);
}

}  // namespace
