// Object definitions read from hand-written files in the registry format on
// a temporary file-system root: a 1.0 and a 1.1 object, then the loader's
// checks as a table of small edits of the 1.0 file, and the reader's errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lwm2m/core/xml/lwm2m_xml.h"
#include "lwm2m/core/xml/xml_reader.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_memory.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::logged;

namespace {

const char kObject10[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE LWM2M [ <!ELEMENT LWM2M (Object)> ]>
<!-- a device-like object -->
<LWM2M xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Object ObjectType="MODefinition">
    <Name>Meter</Name>
    <Description1><![CDATA[Reads the meter & its state.]]></Description1>
    <ObjectID>3300</ObjectID>
    <ObjectURN>urn:oma:lwm2m:ext:3300</ObjectURN>
    <MultipleInstances>Multiple</MultipleInstances>
    <Mandatory>Optional</Mandatory>
    <Resources>
      <Item ID="5700">
        <Name>Sensor Value</Name>
        <Operations>R</Operations>
        <MultipleInstances>Single</MultipleInstances>
        <Mandatory>Mandatory</Mandatory>
        <Type>Float</Type>
        <RangeEnumeration></RangeEnumeration>
        <Units>&#x00B0;C</Units>
        <Description>Last value &lt;measured&gt;</Description>
      </Item>
      <Item ID="5605">
        <Name>Reset</Name>
        <Operations>E</Operations>
        <MultipleInstances>Single</MultipleInstances>
        <Mandatory>Optional</Mandatory>
        <Type></Type>
        <RangeEnumeration/>
        <Units/>
        <Description>Resets &amp; restarts &unknown;</Description>
      </Item>
    </Resources>
    <Description2></Description2>
  </Object>
</LWM2M>
)";

const char kObject11[] = R"(<?xml version="1.0"?>
<LWM2M><Object ObjectType="MODefinition"><Name>Links</Name><Description1>d</Description1>
<ObjectID>65535</ObjectID><ObjectURN>urn:x</ObjectURN><LWM2MVersion>1.1</LWM2MVersion>
<ObjectVersion>2.3</ObjectVersion><MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
<Resources>
<Item ID="0"><Name>Count</Name><Operations>RW</Operations><MultipleInstances>Multiple</MultipleInstances>
<Mandatory>Optional</Mandatory><Type>Unsigned Integer</Type><RangeEnumeration>0..9</RangeEnumeration><Units/>
<Description/></Item>
<Item ID="1"><Name>Link</Name><Operations>W</Operations><MultipleInstances>Single</MultipleInstances>
<Mandatory>Optional</Mandatory><Type>Corelnk</Type><RangeEnumeration/><Units/><Description/></Item>
</Resources><Description2/></Object></LWM2M>
)";

class XmlTest : public lwm2m_test::CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        char tmpl[] = "/tmp/lwm2m_xml_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outer_ = tmpl;
        ASSERT_EQ(efs_set_root((outer_ / "efs").c_str()), 0);
        std::filesystem::create_directories(outer_ / "efs" / "defs");
        ASSERT_EQ(ovra_lwm2m_xml_init(&h_, this, nullptr), 1);
    }
    void TearDown() override {
        ovra_lwm2m_xml_free_object(h_, &obj_);
        EXPECT_EQ(ovra_lwm2m_xml_deinit(h_), 1);
        std::filesystem::remove_all(outer_);
        CoreFixture::TearDown();
    }
    int load(const std::string &text, uint8_t major = 1, uint8_t minor = 1) {
        std::ofstream(outer_ / "efs" / "defs" / "o.xml") << text;
        return ovra_lwm2m_xml_load(h_, &obj_, "defs/o.xml", major, minor);
    }
    OVRA_LWM2M_XML_RESOURCE_T *item(int k) {
        return static_cast<OVRA_LWM2M_XML_RESOURCE_T *>(ovra_GetItemFromList(obj_.resources, k));
    }
    std::filesystem::path outer_;
    OVRA_LWM2M_XML_HANDLE h_ = nullptr;
    OVRA_LWM2M_XML_OBJECT_T obj_{};
};

// Replaces every occurrence of from.
std::string edit(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

TEST_F(XmlTest, LoadsVersion10ObjectWithItsItemsInFileOrder) {
    ASSERT_EQ(load(kObject10, 1, 0), 1);
    EXPECT_EQ(obj_.object_id, 3300);
    EXPECT_STREQ(obj_.name, "Meter");
    EXPECT_STREQ(obj_.description, "Reads the meter & its state.");
    EXPECT_STREQ(obj_.urn, "urn:oma:lwm2m:ext:3300");
    EXPECT_EQ(obj_.lwm2m_version[0], 1);
    EXPECT_EQ(obj_.lwm2m_version[1], 0);
    EXPECT_EQ(obj_.object_version[0], 0);
    EXPECT_EQ(obj_.object_version[1], 0);
    EXPECT_EQ(obj_.single_instance, 0);
    EXPECT_EQ(obj_.mandatory, 0);
    ASSERT_EQ(obj_.resource_count, 2);
    EXPECT_EQ(item(0)->resource_id, 5700);
    EXPECT_EQ(item(0)->type, OVRA_LWM2M_XML_TYPE_FLOAT);
    EXPECT_EQ(item(0)->operations, OVRA_LWM2M_XML_OP_R);
    EXPECT_EQ(item(0)->single_instance, 1);
    EXPECT_EQ(item(0)->mandatory, 1);
    EXPECT_STREQ(item(0)->range, "");
    EXPECT_STREQ(item(0)->units,
                 "\xC2\xB0"
                 "C");
    EXPECT_STREQ(item(0)->description, "Last value <measured>");
    EXPECT_EQ(item(1)->type, OVRA_LWM2M_XML_TYPE_NONE);
    EXPECT_EQ(item(1)->operations, OVRA_LWM2M_XML_OP_E);
    EXPECT_STREQ(item(1)->description, "Resets & restarts &unknown;");
}

TEST_F(XmlTest, LoadsVersion11ObjectWithUnsignedAndCorelnk) {
    ASSERT_EQ(load(kObject11), 1);
    EXPECT_EQ(obj_.object_id, 65535);
    EXPECT_EQ(obj_.lwm2m_version[1], 1);
    EXPECT_EQ(obj_.object_version[0], 2);
    EXPECT_EQ(obj_.object_version[1], 3);
    ASSERT_EQ(obj_.resource_count, 2);
    EXPECT_EQ(item(0)->type, OVRA_LWM2M_XML_TYPE_UNSIGNED_INTEGER);
    EXPECT_EQ(item(0)->operations, OVRA_LWM2M_XML_OP_RW);
    EXPECT_EQ(item(0)->single_instance, 0);
    EXPECT_STREQ(item(0)->range, "0..9");
    EXPECT_EQ(item(1)->type, OVRA_LWM2M_XML_TYPE_CORELNK);
}

struct Case {
    const char *what;
    const char *base;  // kObject10 or kObject11
    const char *from, *to;
    int result;
    const char *trace;
    uint8_t max_minor = 1;  // of the caller, major 1
};

const Case kCases[] = {
    {"no version and Unsigned Integer", kObject10, "<Type>Float</Type>", "<Type>Unsigned Integer</Type>", 0,
     "Item ID 5700: Unsigned Integer is supported from LWM2M ver. 1.1"},
    {"1.1 against a 1.0 caller", kObject11, "", "", 0, "LwM2M version 1.1 is not supported by the caller", 0},
    {"version 1.2", kObject11, "<LWM2MVersion>1.1", "<LWM2MVersion>1.2", 0,
     "LwM2M version 1.2 is not supported by the parser", 9},
    {"unreadable version is 1.0", kObject10, "<ObjectID>", "<LWM2MVersion>v1</LWM2MVersion><ObjectID>", 1,
     "Couldn't parse correctly node \"LWM2MVersion\" text"},
    {"object ID 65536", kObject10, "3300</ObjectID>", "65536</ObjectID>", 0,
     "Value of \"ObjectID\" node is not correct"},
    {"object ID 12a", kObject10, "3300</ObjectID>", "12a</ObjectID>", 0,
     "Value of \"ObjectID\" node is not correct"},
    {"item ID 70000", kObject10, "ID=\"5700\"", "ID=\"70000\"", 0,
     "Value of \"ID\" attribute is not correct"},
    {"item ID -1", kObject10, "ID=\"5700\"", "ID=\"-1\"", 0, "Value of \"ID\" attribute is not correct"},
    {"item without ID", kObject10, "ID=\"5700\"", "", 0,
     "Node \"Item\" does not contain the \"ID\" attribute"},
    {"two names", kObject10, "<Name>Meter</Name>", "<Name>Meter</Name><Name>Other</Name>", 1,
     "There must be exactly one node \"Name\""},
    {"operations RWE", kObject10, "<Operations>R<", "<Operations>RWE<", 0,
     "Couldn't recognize node \"Operations\" text"},
    {"unknown type", kObject10, "<Type>Float", "<Type>Double", 1, "Couldn't recognize node \"Type\" text"},
    {"second object", kObject10, "</LWM2M>", "<Object ObjectType=\"MODefinition\"/></LWM2M>", 0,
     "More than one object for each xml file is not supported"},
    {"no object", kObject11, "Object", "Other", 0, "Couldn't find 1 occurrence(s) of node \"Object\""},
    {"wrong object type", kObject10, "\"MODefinition\"", "\"Other\"", 0,
     "Attribute \"ObjectType\" of Node \"Object\"  is not recognized (Expected \"MODefinition\")"},
    {"missing URN", kObject10, "<ObjectURN>urn:oma:lwm2m:ext:3300</ObjectURN>", "", 0,
     "Couldn't find node \"ObjectURN\""},
    {"bad item multiplicity", kObject10, "<MultipleInstances>Single", "<MultipleInstances>Once", 0,
     "Node \"MultipleInstances\" for this resource has an invalid value (expected Single or Mutiple)"},
    {"bad object mandatory", kObject10, "<Mandatory>Optional</Mandatory>\n    <Resources>",
     "<Mandatory>Maybe</Mandatory>\n    <Resources>", 0,
     "Node \"Mandatory\" for object instance has an invalid value (expected Mandatory or Optional)"},
    {"two resource nodes", kObject11, "<Description2/>", "<Resources/><Description2/>", 0,
     "There must be exactly one node \"Resources\" for this object"},
    {"missing Description2", kObject10, "<Description2></Description2>", "", 0,
     "Couldn't find node \"Description2\""},
    {"root not LWM2M", kObject11, "LWM2M>", "ROOT>", 1, "Root node must be \"LWM2M\""},
    {"unclosed element", kObject10, "</Object>", "", 0,
     "defs/o.xml:36: An error was found (UNEXPECTED_NODE_END(-6)), loading aborted..."},
    {"stray end tag", kObject10, "</LWM2M>", "</LWM2M></LWM2M>", 0, "(UNEXPECTED_TAG_END(-2))"},
    {"text outside", kObject10, "</LWM2M>", "</LWM2M>tail", 0, "(TEXT_OUTSIDE_NODE(-5))"},
    {"attribute without quotes", kObject10, "ID=\"5700\"", "ID=5700", 0, "(SYNTAX(-3))"},
    {"cut short", kObject10, "</Resources>", "<![CDATA[ never ends", 0, "Could not match CDATA delimiters"},
    {"unknown markup", kObject10, "<Resources>", "<Resources><!ENTITY x>", 0,
     "WE SHOULD NOT BE HERE! - [<!ENTITY]"},
};

TEST_F(XmlTest, ChecksOfTheLoaderAndTheReader) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        lwm2m_test::log_lines().clear();
        ovra_lwm2m_xml_free_object(h_, &obj_);
        obj_ = {};
        std::string text = *c.from ? edit(c.base, c.from, c.to) : std::string(c.base);
        EXPECT_EQ(load(text, 1, c.max_minor), c.result);
        EXPECT_TRUE(logged(c.trace)) << c.trace << "\n" << lwm2m_test::log_lines().front();
        if (c.result == 0) {
            EXPECT_EQ(obj_.resources, nullptr);
            EXPECT_EQ(obj_.resource_count, 0);
            EXPECT_EQ(obj_.name, nullptr);
        }
    }
}

TEST_F(XmlTest, ArgumentsAndPaths) {
    EXPECT_EQ(ovra_lwm2m_xml_load(h_, &obj_, "o.xml", 1, 1), 0);  // no slash: not read
    EXPECT_EQ(ovra_lwm2m_xml_load(h_, nullptr, "defs/o.xml", 1, 1), 0);
    EXPECT_EQ(ovra_lwm2m_xml_load(h_, &obj_, std::string(257, '/').c_str(), 1, 1), 0);
    EXPECT_EQ(ovra_lwm2m_xml_load(nullptr, &obj_, "defs/o.xml", 1, 1), -1);
    EXPECT_EQ(ovra_lwm2m_xml_load(h_, &obj_, "defs/missing.xml", 1, 1), 0);
    EXPECT_TRUE(logged("Error while loading defs/missing.xml"));
    OVRA_LWM2M_XML_OBJECT_T dirty{};
    dirty.object_id = 1;
    EXPECT_EQ(ovra_lwm2m_xml_load(h_, &dirty, "defs/o.xml", 1, 1), -1);
    OVRA_LWM2M_XML_HANDLE other = nullptr;
    EXPECT_EQ(ovra_lwm2m_xml_init(&other, nullptr, nullptr), -1);
    EXPECT_EQ(ovra_lwm2m_xml_init(nullptr, this, nullptr), -1);
    ASSERT_EQ(ovra_lwm2m_xml_init(&other, this, this), 1);
    EXPECT_EQ(ovra_lwm2m_xml_deinit(other), 1);
    EXPECT_EQ(ovra_lwm2m_xml_deinit(other), 0);
    EXPECT_EQ(ovra_lwm2m_xml_deinit(nullptr), -1);
    EXPECT_EQ(ovra_lwm2m_xml_free_object(nullptr, &obj_), -1);
    EXPECT_EQ(ovra_lwm2m_xml_free_object(h_, nullptr), 0);
}

TEST_F(XmlTest, LoadAndFreeLeaveThePoolAsItWas) {
    size_t before = ovra_os_mem_in_use();
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(load(kObject11), 1);
        ASSERT_EQ(ovra_lwm2m_xml_free_object(h_, &obj_), 1);
        obj_ = {};
        EXPECT_EQ(load(edit(kObject11, "ID=\"1\"", "ID=\"x\"")), 0);  // fails on the second item
        obj_ = {};
    }
    EXPECT_EQ(ovra_os_mem_in_use(), before);
}

TEST(XmlReader, DeepNestingAndHugeTextsNeedNoStack) {
    std::string deep;
    for (int k = 0; k < 200000; k++) deep += "<a>";
    XmlDocument doc;
    xml_document_init(&doc);
    EXPECT_EQ(xml_parse(&doc, deep).code, XML_UNEXPECTED_END_OF_FILE);
    EXPECT_TRUE(doc.nodes.empty());
    for (int k = 0; k < 200000; k++) deep += "</a>";
    EXPECT_EQ(xml_parse(&doc, deep).code, XML_OK);
    std::string huge = "<a>" + std::string(8 << 20, 'x') + "</a>";
    ASSERT_EQ(xml_parse(&doc, huge).code, XML_OK);
    EXPECT_EQ(xml_node_text(doc, doc.root).size(), size_t(8 << 20));
    EXPECT_EQ(xml_parse(&doc, "").code, XML_UNEXPECTED_END_OF_FILE);
    EXPECT_STREQ(xml_error_name(-7), "UNKNOWN");
}

}  // namespace
