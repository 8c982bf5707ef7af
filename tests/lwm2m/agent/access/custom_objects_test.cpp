// Custom objects and white lists at an agent's start: XML definition files
// handed to a fake dynamic-object definer (with and without "white_listed"),
// the type and mode mapping, and white-list lines that recreate instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwm2m/agent/access/custom_objects.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/config/config_fixture.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/xml/lwm2m_xml.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

// Builds a definition file with one object. The arguments go in unescaped, so they must be valid
// XML text; items is the joined output of item(). "Single" with "Mandatory" gives instance bounds
// 1 to 1, "Multiple" with "Optional" 0 to 100.
std::string object_xml(int id, const char *multiple, const char *mandatory, const std::string &items) {
    return "<?xml version=\"1.0\"?>\n<LWM2M><Object ObjectType=\"MODefinition\"><Name>Obj" +
           std::to_string(id) + "</Name><Description1>d</Description1><ObjectID>" + std::to_string(id) +
           "</ObjectID><ObjectURN>urn:x</ObjectURN><LWM2MVersion>1.1</LWM2MVersion><ObjectVersion>1.0"
           "</ObjectVersion><MultipleInstances>" +
           multiple + "</MultipleInstances><Mandatory>" + mandatory + "</Mandatory><Resources>" + items +
           "</Resources><Description2/></Object></LWM2M>\n";
}

// Builds one resource entry for object_xml(). The type may be empty, as for an executable
// resource, and the resource itself is marked Optional throughout.
std::string item(int id, const char *ops, const char *multiple, const char *type) {
    return "<Item ID=\"" + std::to_string(id) + "\"><Name>R" + std::to_string(id) + "</Name><Operations>" +
           ops + "</Operations><MultipleInstances>" + multiple +
           "</MultipleInstances><Mandatory>Optional</Mandatory><Type>" + type +
           "</Type><RangeEnumeration/><Units/><Description/></Item>";
}

// One call to the fake definer. An object's record has resource -1 and leaves type and mode at 0;
// a resource's record fills all the fields.
struct Defined {
    int object, resource, minimum, maximum, type, mode;
};
// Global because the definer's callbacks are lambdas without captures, which have no way to reach
// the fixture. SetUp empties it for the next test.
std::vector<Defined> g_defined;

// Installs a definer that records what the loader asks for and also passes it on to a real static
// client, so that later lookups find the objects.
class CustomObjects : public config_test::ConfigRoot {
   protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
        g_defined.clear();
        // Static, so that the installed pointer stays valid beyond SetUp.
        static const Lwm2mDynamicObjectDefiner definer{
            .define_object =
                [](StaticClient *c, uint16_t o, const char *name, uint16_t min, uint16_t max) {
                    // An object that is already registered gets -3 before anything is recorded, so
                    // g_defined holds new definitions only.
                    if (Definition_LookupObjectDefinition(c->client->core->definitions, o)) return -3;
                    g_defined.push_back({o, -1, min, max, 0, 0});
                    return StaticClient_DefineObject(c, o, name, min, max) == 0 ? 0 : -1;
                },
            .define_resource =
                [](StaticClient *c, uint16_t o, uint16_t r, uint16_t min, uint16_t max, const char *name,
                   int type, int mode) {
                    g_defined.push_back({o, r, min, max, type, mode});
                    // The client takes name and type before the bounds, the definer after them, so
                    // the arguments are reordered here.
                    return StaticClient_DefineObjectResource(c, o, r, name, type, min, max, int8_t(mode));
                },
        };
        zavel_lwm2m_custom_objects_install(&definer);
    }
    // The definer goes first, so nothing can define objects on the client once it is deleted.
    void TearDown() override {
        zavel_lwm2m_custom_objects_install(nullptr);
        objects_test::delete_client(client);
        ConfigRoot::TearDown();
    }
    // The ids in the order of their definition; records with a resource of 0 or more are passed
    // over.
    std::vector<int> objects() const {
        std::vector<int> out;
        for (auto &d : g_defined)
            if (d.resource < 0) out.push_back(d.object);
        return out;
    }
    StaticClient *client = nullptr;
};

TEST_F(CustomObjects, TypesAndModesOfTheDefinitionFilesAsTheDefinerGetsThem) {
    // The five items cover the single operations, the pair RW, an empty type and both settings of
    // MultipleInstances.
    put("XML/meter.xml",
        object_xml(33100, "Multiple", "Optional",
                   item(0, "R", "Single", "Float") + item(1, "E", "Single", "") +
                       item(2, "RW", "Multiple", "Unsigned Integer") + item(3, "W", "Single", "Corelnk") +
                       item(4, "R", "Single", "Objlnk")));
    ASSERT_EQ(zavel_lwm2m_main_load_custom_objects(0, client), 0);
    ASSERT_EQ(objects(), std::vector<int>{33100}) << ::testing::PrintToString(logs());
    EXPECT_EQ(g_defined[0].minimum, 0);
    EXPECT_EQ(g_defined[0].maximum, 100);
    // Single gives a maximum of 1 and Multiple 10. The modes add up as bits: R is 1, W is 2, RW is
    // 3 and E is 4. "Unsigned Integer" becomes an integer and "Corelnk" a string.
    struct Expected {
        int resource, maximum, type, mode;
    } expected[] = {
        {0, 1, ResourceTypeEnum_TypeFloat, 1},      {1, 1, ResourceTypeEnum_TypeNone, 4},
        {2, 10, ResourceTypeEnum_TypeInteger, 3},   {3, 1, ResourceTypeEnum_TypeString, 2},
        {4, 1, ResourceTypeEnum_TypeObjectLink, 1},
    };
    // One object record plus five resources, so resource k is found at index k + 1 below.
    ASSERT_EQ(g_defined.size(), 6u);
    for (size_t k = 0; k < 5; k++) {
        const Defined &d = g_defined[k + 1];
        EXPECT_EQ(d.resource, expected[k].resource);
        EXPECT_EQ(d.maximum, expected[k].maximum) << d.resource;
        EXPECT_EQ(d.type, expected[k].type) << d.resource;
        // Even the executable resource with its empty type gets a type other than 0.
        EXPECT_NE(d.type, 0);
        EXPECT_EQ(d.mode, expected[k].mode) << d.resource;
    }
    // A second start finds the object registered: its resources stay.
    g_defined.clear();
    // The definer now answers -3, upon which the loader logs the skip and asks for no resources.
    ASSERT_EQ(zavel_lwm2m_main_load_custom_objects(0, client), 0);
    EXPECT_TRUE(g_defined.empty());
    EXPECT_TRUE(logged("Skipped defining XML object 33100."));
}

TEST_F(CustomObjects, AListedDirectoryLoadsOnlyItsNamedFilesAndCarrierAgentsNone) {
    put("lwm2m/XML/a.xml", object_xml(33101, "Single", "Mandatory", item(0, "R", "Single", "String")));
    put("lwm2m/XML/b.xml", object_xml(33102, "Single", "Mandatory", item(0, "R", "Single", "String")));
    put("lwm2m/XML/c.xml", object_xml(33103, "Single", "Mandatory", item(0, "R", "Single", "String")));
    // The file b.xml is found in spite of its trailing blanks. The entry ../a.xml is refused,
    // missing.xml has no file, and c.xml is not named, so 33102 is all this directory yields.
    put("lwm2m/XML/white_listed", "b.xml  \r\n../a.xml\r\nmissing.xml\r\n");
    // This directory has no white_listed file, so its XML files are tried without one; the broken
    // d.xml does not keep e.xml from loading.
    put("lwm2m/ZVL/XML/d.xml", "<LWM2M>broken");
    put("lwm2m/ZVL/XML/e.xml", object_xml(33104, "Single", "Optional", item(0, "R", "Single", "Integer")));
    ASSERT_EQ(zavel_lwm2m_main_load_custom_objects(1, client), 0);
    EXPECT_TRUE(objects().empty());  // a carrier agent loads none
    ASSERT_EQ(zavel_lwm2m_main_load_custom_objects(0, client), 0);
    // The order shows that lwm2m/XML is loaded before lwm2m/ZVL/XML.
    EXPECT_EQ(objects(), (std::vector<int>{33102, 33104}));
    EXPECT_EQ(g_defined[0].minimum, 1);
    EXPECT_EQ(g_defined[0].maximum, 1);
    EXPECT_TRUE(logged("Failed to parse XML file lwm2m/ZVL/XML/d.xml."));
    EXPECT_TRUE(logged("Failed to setup info from ../a.xml."));
}

TEST_F(CustomObjects, WithoutADefinerTheFilesAreSkipped) {
    // Replaces the definer from SetUp. The loader still returns 0, so a missing definer does not
    // count as an error.
    zavel_lwm2m_custom_objects_install(nullptr);
    put("XML/a.xml", object_xml(33105, "Single", "Mandatory", item(0, "R", "Single", "String")));
    EXPECT_EQ(zavel_lwm2m_main_load_custom_objects(0, client), 0);
    EXPECT_EQ(Definition_LookupObjectDefinition(client->client->core->definitions, 33105), nullptr);
    EXPECT_TRUE(logged("No dynamic objects: object 33105 of XML/a.xml skipped."));
}

// An object module's instance creation that white-lists resource 0.
void create_fixture_instance(StaticClient *client, int instance) {
    // Called through a plain address, so its parameters have to stay as the caller passes them.
    // Resource 0 is listed only if the instance could be created.
    if (StaticClient_CreateObjectInstance(client, 33106, instance) == 0)
        zavel_lwm2m_utils_whitelist_add_resource(client, 5, 33106, uint16_t(instance), 0, 0, nullptr, nullptr,
                                                 0);
}

TEST_F(CustomObjects, WhiteListedLinesRecreateTheirInstances) {
    ASSERT_EQ(StaticClient_DefineObject(client, 33106, "Fixture", 0, 8), 0);
    ASSERT_EQ(StaticClient_DefineObjectResource(client, 33106, 0, "V", ResourceTypeEnum_TypeString, 1, 1,
                                                Operations_RW),
              0);
    // Registers the function above as the creator for object 33106. Nothing is registered for
    // 33107, which leads to the failure logged for /33107/0.
    ASSERT_EQ(
        zavel_lwm2m_init_add_task_item(nullptr, reinterpret_cast<uintptr_t>(create_fixture_instance), 33106),
        0);
    // A line reads object_instance_resource_resource instance. For 33106_2_0_0 instance 2 is
    // created, its creator lists resource 0, and the line's path is then found in the white list.
    put("lwm2m/custom/white_listed",
        "33106_2_0_0\r\n"
        "33106_3_0\r\n"        // three numbers
        "33106_4_0_0_0_0\r\n"  // five numbers
        "33106_x_0_0\r\n"
        "33106_5_1_0\r\n"    // an instance whose resource stays unlisted
        "33107_0_0_0\r\n");  // no module for the object
    put("lwm2m/VZW/custom/white_listed", "33106_6_0_0\r\n");
    // Agent 1 is a carrier agent: it loads no XML objects, but its white lists are worked through,
    // those of both directories.
    ASSERT_EQ(zavel_lwm2m_main_load_custom_objects(1, client), 0);
    Lwm2mCoreContext *core = client->client->core;
    // Instance 5 stays although its line failed: it was created before resource 1 turned out to be
    // unlisted. The -1 values leave the resource levels out of the question.
    for (int i : {2, 5, 6}) EXPECT_TRUE(Lwm2mCore_Exists(core, 33106, i, -1, -1)) << i;
    // Lines with three or five numbers are dropped before any instance is created.
    for (int i : {3, 4}) EXPECT_FALSE(Lwm2mCore_Exists(core, 33106, i, -1, -1)) << i;
    EXPECT_TRUE(logged("Resource /33106/5/1/0 was not added to whitelist"));
    EXPECT_TRUE(logged("Failed to initialize object instance /33107/0"));
    // The two are /33106/2/0/0 and /33106/6/0/0; /33106/5/1/0 does not count, although its
    // instance exists.
    EXPECT_TRUE(logged("2 white-listed resources found at the start of agent 1"));
}

}  // namespace
