// Plain text, opaque, the dispatch by content format, the tree builder and
// the JSON format (written in its exact layout, read into the same trees as
// TLV).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/serdes/lwm2m_json.h"
#include "lwm2m/core/serdes/lwm2m_plaintext.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "lwm2m/core/serdes/lwm2m_tlv.h"
#include "lwm2m/core/serdes/lwm2m_tree_builder.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_memory.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::CoreFixture;
using lwm2m_test::logged;

namespace {

// Checks each content format by crossing it with others: a payload is read into a Lwm2mTreeNode
// tree, which is then written as text, opaque bytes, TLV or JSON and compared exactly. The
// fixture's definitions decide how a value is parsed, so every test depends on the two objects set
// up here. Trees come either from a deserialiser or from the tree builder, which copies what a
// given reader may see from the core's object tree. The test owns each tree and deletes it, also
// after a failed read. Error paths check the return code, the logged text and, under a forced
// allocation failure, the memory still in use.
class SerdesTest : public CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        // A row holds resource id, value type, instance limit, mandatory flag and operation bits
        // (1 read, 2 write, 4 execute). Resources 11 and 16 are mandatory, so they appear in every
        // new instance; the JSON layout test expects them in its output although it never sets
        // them.
        define(3, 1, 1,
               {{0, 2, 1, 0, 1},
                {1, 2, 1, 0, 1},
                {2, 2, 1, 0, 1},
                {3, 2, 1, 0, 1},
                {4, 1, 1, 0, 4},
                {6, 3, 8, 0, 1},
                {7, 3, 8, 0, 1},
                {8, 3, 8, 0, 1},
                {9, 3, 1, 0, 1},
                {10, 3, 1, 0, 1},
                {11, 3, 8, 1, 1},
                {13, 7, 1, 0, 3},
                {14, 2, 1, 0, 3},
                {16, 2, 1, 1, 1}},
               "Device");
        // Nothing here is mandatory, so a test has to create each resource it wants to see.
        // Resource 6 takes several instances, 7 can only be executed and 8 only written; the tree
        // builder test depends on these three differences.
        define(5000, 65535, 0,
               {{0, 2, 1, 0, 3},
                {1, 3, 1, 0, 3},
                {2, 4, 1, 0, 3},
                {3, 5, 1, 0, 3},
                {4, 6, 1, 0, 3},
                {5, 8, 1, 0, 3},
                {6, 10, 9, 0, 3},
                {7, 1, 1, 0, 4},
                {8, 3, 1, 0, 2},
                {9, 13, 4, 0, 3}},
               "Types");
    }
    const Lwm2mDefinitionRegistry *reg() { return core->definitions; }

    // Plain text into /5000/0/r and back to text.
    int plain_in(int r, const std::string &text, Lwm2mTreeNode **res) {
        *res = nullptr;
        // The length excludes the terminator, so "" arrives as an input of zero bytes. *res has
        // just been overwritten without a delete, so a caller reusing its pointer must free the
        // earlier node first.
        return Lwm2mPlainText_DeserialiseResource(nullptr, res, reg(), 5000, 0, r,
                                                  reinterpret_cast<const uint8_t *>(text.data()),
                                                  int(text.size()));
    }
    // A negative result is turned into text such as "<-2>", so a failed write can be compared like
    // any other output and cannot be mistaken for a value. The id comes from the node itself, so
    // res must not be null.
    std::string plain_out(Lwm2mTreeNode *res) {
        char out[64];
        int n = Lwm2mPlainText_SerialiseResource(nullptr, res, 5000, 0, res->id,
                                                 reinterpret_cast<uint8_t *>(out), sizeof out);
        return n < 0 ? "<" + std::to_string(n) + ">" : std::string(out, size_t(n));
    }
    // Values are given as the core holds them in memory: an int64_t with n = 8, or the characters
    // of a string without terminator. An instance other than 0 may be named, which is how a
    // multiple resource is filled.
    void set(int o, int i, int r, int ri, const void *v, int n) {
        // The -1 leaves the resource instance open and asks for the resource alone. Without this
        // check the second write to the same resource, as for /3/0/7/1 after /3/0/7/0, would try
        // to create it again.
        if (!Lwm2mCore_Exists(core, o, i, r, -1)) {
            // A failed ASSERT leaves only this helper; the calling test goes on, so an unexpected
            // tree later on may have its cause here.
            ASSERT_EQ(Lwm2mCore_CreateOptionalResource(core, o, i, r), 0);
        }
        ASSERT_EQ(Lwm2mCore_WriteResourceValue(core, o, i, r, ri, static_cast<const uint8_t *>(v), n), 0);
    }
    // Level counts the path parts in use: 1 for an object, 2 for an instance, 3 for a resource.
    // Line feeds and base time travel in the context, which is why one has to be created even for
    // a single write.
    std::string json(Lwm2mTreeNode *tree, int level, const int *path, bool line_feeds, uint64_t base_time) {
        serdesContext *c = nullptr;
        EXPECT_EQ(Lwm2mSerdes_CreateContext(&c), 0);
        Lwm2mSerdes_SetLineFeeds(c, line_feeds);
        Lwm2mSerdes_SetBaseTime(c, base_time);
        char out[2048];
        int16_t used = 0;
        int n = Lwm2mCore_Serialise(tree, ContentType_Json, path, level, &used,
                                    reinterpret_cast<uint8_t *>(out), sizeof out, c);
        // The writer keeps its state in the context while it works and must have removed it when
        // the call returns, after success and failure alike. This has to be looked at before the
        // context is freed.
        EXPECT_EQ(Lwm2mSerdes_GetWriterState(c), nullptr);
        Lwm2mSerdes_FreeContext(c);
        return n < 0 ? "<fail>" : std::string(out, size_t(n));
    }
};

TEST_F(SerdesTest, PlainTextByType) {
    // The return codes differ on purpose: -1 is text that does not parse for the type, -2 a type
    // that plain text does not carry, here opaque. Integers accept a hexadecimal prefix ("0x10"
    // gives 16), floats come back with six decimals, booleans are only "0" or "1", and both halves
    // of a link must fit 16 bits, so 70000:1 fails.
    struct Case {
        int resource;
        const char *in;
        int rc;
        const char *out;  // nullptr: no value check
    } cases[] = {
        {0, "hello", 0, "hello"}, {0, "", 0, ""},
        {1, "-42", 0, "-42"},     {1, "0x10", 0, "16"},
        {1, "abc", -1, nullptr},  {2, "1.5", 0, "1.500000"},
        {2, "x", -1, nullptr},    {3, "1", 0, "1"},
        {3, "0", 0, "0"},         {3, "true", -1, nullptr},
        {3, "2", -1, nullptr},    {5, "12:7", 0, "12:7"},
        {5, "12", -1, nullptr},   {5, "70000:1", -1, nullptr},
        {4, "ab", -2, nullptr},   {1, "9223372036854775807", 0, "9223372036854775807"},
    };
    for (const Case &c : cases) {
        lwm2m_test::log_lines().clear();
        Lwm2mTreeNode *res = nullptr;
        EXPECT_EQ(plain_in(c.resource, c.in, &res), c.rc) << c.in;
        if (c.out) {
            EXPECT_EQ(plain_out(res), c.out) << c.in;
        } else {
            // A refused text must not leave a resource instance behind, but the resource node
            // itself may exist, so it is deleted below in both branches.
            EXPECT_EQ(Lwm2mTreeNode_GetChildCount(res), 0) << c.in;
        }
        Lwm2mTreeNode_Delete(res);
    }
    // The log is emptied so that the message looked for can only come from the next call.
    lwm2m_test::log_lines().clear();
    Lwm2mTreeNode *res = nullptr;
    plain_in(3, "2", &res);
    Lwm2mTreeNode_Delete(res);
    EXPECT_TRUE(logged("ERROR: 2 is not a valid boolean value"));
    // An undefined resource, a multiple resource and opaque are refused.
    EXPECT_EQ(Lwm2mPlainText_DeserialiseResource(nullptr, &res, reg(), 5000, 0, 99,
                                                 reinterpret_cast<const uint8_t *>("1"), 1),
              -1);
    Lwm2mTreeNode_Delete(res);
    // Reading a text into the multiple resource is accepted; it is writing it back that returns
    // -2.
    ASSERT_EQ(plain_in(6, "5", &res), 0);
    EXPECT_EQ(plain_out(res), "<-2>");
    Lwm2mTreeNode_Delete(res);
    // A text that does not fit the buffer with its terminator fails.
    ASSERT_EQ(plain_in(0, "abcdef", &res), 0);
    // The six characters would fill the buffer exactly and leave no room for the terminator, so
    // seven bytes are the least that works.
    uint8_t small[6];
    EXPECT_EQ(Lwm2mPlainText_SerialiseResource(nullptr, res, 5000, 0, 0, small, sizeof small), -1);
    Lwm2mTreeNode_Delete(res);
}

TEST_F(SerdesTest, OpaqueAndDispatchByContentFormat) {
    const uint8_t bytes[] = {0, 1, 2, 0xFF};
    Lwm2mTreeNode *res = nullptr;
    // The value is read as format 1544 and written as format 42 to show that both numbers reach
    // the opaque handling. The bytes include 0 and 0xFF, so treating them as text would cut or
    // change them.
    ASSERT_EQ(Lwm2mSerdes_DeserialiseResource(nullptr, 1544, &res, reg(), 5000, 0, 4, bytes, 4), 0);
    uint8_t out[16];
    EXPECT_EQ(Lwm2mSerdes_SerialiseResource(nullptr, 42, res, 5000, 0, 4, out, sizeof out), 4);
    EXPECT_EQ(memcmp(out, bytes, 4), 0);
    EXPECT_EQ(Lwm2mSerdes_SerialiseResource(nullptr, 42, res, 5000, 0, 4, out, 3), -1);  // refused, not cut
    Lwm2mTreeNode_Delete(res);
    res = nullptr;
    // Resource 0 is a string, and the opaque reader takes no other type than its own: the call
    // gives -2 although the format is known.
    EXPECT_EQ(Lwm2mSerdes_DeserialiseResource(nullptr, 42, &res, reg(), 5000, 0, 0, bytes, 4), -2);
    Lwm2mTreeNode_Delete(res);
    res = nullptr;
    EXPECT_EQ(Lwm2mSerdes_DeserialiseResource(nullptr, 1541, &res, reg(), 5000, 0, 1,
                                              reinterpret_cast<const uint8_t *>("7"), 1),
              0);
    Lwm2mTreeNode_Delete(res);

    Lwm2mTreeNode *inst = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ObjectInstance, 0);
    // Format 1541 is known but has no writer for a whole instance, which gives -5. The format 60
    // below has no deserialiser and gives -1, so the two cases can be told apart.
    EXPECT_EQ(Lwm2mSerdes_SerialiseObjectInstance(nullptr, 1541, inst, 5000, 0, out, sizeof out), -5);
    EXPECT_TRUE(logged("ObjectInstance Serialiser not found for type 1541"));
    Lwm2mTreeNode *none = nullptr;
    EXPECT_EQ(Lwm2mSerdes_DeserialiseObjectInstance(nullptr, 60, &none, reg(), 5000, 0, bytes, 4), -1);
    EXPECT_TRUE(logged("Deserialiser not found for type 60"));
    Lwm2mTreeNode_Delete(inst);
}

TEST_F(SerdesTest, CoreSerialiseFallsBackWhenTheFormatCannotWriteTheLevel) {
    ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 5000, 0), 0);
    int64_t seven = 7;
    set(5000, 0, 1, 0, &seven, 8);
    Lwm2mTreeNode *tree = nullptr;
    // The path has three slots whatever the level; an unused one holds -1.
    const int path[3] = {5000, 0, -1};
    ASSERT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, path, 2, TreeBuilderFilter_Readable), 200);
    uint8_t out[256];
    int16_t used = 0;
    // Plain text cannot write an instance: the fallback (TLV without a client record) does.
    int n = Lwm2mCore_Serialise(tree, ContentType_PlainText, path, 2, &used, out, sizeof out, nullptr);
    // The caller learns through used which format was really written and must label the payload
    // with that one, not with the format it asked for.
    EXPECT_EQ(used, ContentType_Tlv);
    ASSERT_GT(n, 0);
    // Level 4 lies below a resource and is refused. The call gets the same buffer, and out must
    // still hold the earlier payload afterwards, since it is read back below.
    EXPECT_EQ(Lwm2mCore_Serialise(tree, ContentType_Tlv, path, 4, &used, out, sizeof out, nullptr), -1);
    Lwm2mTreeNode_Delete(tree);

    Lwm2mTreeNode *back = nullptr;
    // Success is the number of bytes consumed, so equality with n also shows that nothing was left
    // over.
    EXPECT_EQ(Lwm2mCore_Deserialise(&back, ContentType_Tlv, core, path, 2, out, n), n);
    Lwm2mTreeNode_Delete(back);
    back = nullptr;
    // An unknown format gives -2 and creates no node, so there is nothing to delete after this
    // call.
    EXPECT_EQ(Lwm2mCore_Deserialise(&back, 99, core, path, 2, out, n), -2);
    EXPECT_EQ(back, nullptr);
}

TEST_F(SerdesTest, TreeBuilderFiltersAndResults) {
    ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 5000, 0), 0);
    // The resources are created but given no values. Number 6 therefore has no instances at all,
    // which the first check needs.
    for (int r : {0, 1, 6, 7, 8}) ASSERT_EQ(Lwm2mCore_CreateOptionalResource(core, 5000, 0, r), 0) << r;
    Lwm2mTreeNode *tree = nullptr;
    const int res6[3] = {5000, 0, 6};
    // The third argument names the reader: 1 stands for a server with its access limits, 0 further
    // down for the client itself. An empty multiple resource is still a success with an empty
    // node, not a missing path.
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, res6, 3, TreeBuilderFilter_Readable), 200);
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(tree), 0);  // multiple without instances
    Lwm2mTreeNode_Delete(tree);
    const int res8[3] = {5000, 0, 8};  // write-only
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, res8, 3, TreeBuilderFilter_Readable), 405);
    Lwm2mTreeNode_Delete(tree);
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, res8, 3, TreeBuilderFilter_All),
              405);  // a server may not read it
    Lwm2mTreeNode_Delete(tree);
    const int inst[2] = {5000, 0};
    // At instance level a resource that cannot be read is left out and the result stays 200; only
    // asking for it directly, as above, gives 405.
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, inst, 2, TreeBuilderFilter_Readable), 200);
    std::vector<int> ids;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(tree); c; c = Lwm2mTreeNode_GetNextChild(tree, c))
        ids.push_back(c->id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 6}));  // 7 executable, 8 write-only
    Lwm2mTreeNode_Delete(tree);
    // Reader 0 with the wide filter gets 0, 1, 6 and 8. The executable resource 7 stays out even
    // here, since it has no value to read.
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 0, inst, 2, TreeBuilderFilter_All), 200);
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(tree), 4);  // the client itself reads 8 too
    Lwm2mTreeNode_Delete(tree);
    const int object[1] = {5000};
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, object, 1, TreeBuilderFilter_Readable), 200);
    Lwm2mTreeNode_Delete(tree);
    // The pointer still holds the tree deleted just before, so finding null afterwards shows that
    // the builder resets its output on this error.
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, object, 4, TreeBuilderFilter_Readable), 400);
    EXPECT_EQ(tree, nullptr);

    // An instance whose resources are all executable has nothing to read.
    ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Exec", 6000, 1, 0, &core->default_object_handlers), 0);
    ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "x", 6000, 0, 1, 1, 0, Operations_E,
                                           &core->default_resource_handlers),
              0);
    ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 6000, 0), 0);
    // The resource is put straight into the object tree, so the instance is not empty: it holds
    // something, but nothing readable. That is the case that gives 404.
    Lwm2mObjectTree_AddResource(&core->object_tree, 6000, 0, 0);
    const int exec[2] = {6000, 0};
    EXPECT_EQ(Lwm2mTreeBuilder_Build(&tree, core, 1, exec, 2, TreeBuilderFilter_Readable), 404);
    Lwm2mTreeNode_Delete(tree);
}

// The Device instance of the TS in LwM2M JSON, and its TLV twin.
const char kDeviceJson[] =
    "{\"bn\":\"/3/0/\",\n\"e\":[\n"
    "{\"n\":\"0\",\"sv\":\"Open Mobile Alliance\"},\n"
    "{\"n\":\"1\",\"sv\":\"Lightweight M2M Client\"},\n"
    "{\"n\":\"2\",\"sv\":\"345000123\"},\n"
    "{\"n\":\"3\",\"sv\":\"1.0\"},\n"
    "{\"n\":\"6/0\",\"v\":1},\n{\"n\":\"6/1\",\"v\":5},\n"
    "{\"n\":\"7/0\",\"v\":3800},\n{\"n\":\"7/1\",\"v\":5000},\n"
    "{\"n\":\"8/0\",\"v\":125},\n{\"n\":\"8/1\",\"v\":900},\n"
    "{\"n\":\"9\",\"v\":100},\n{\"n\":\"10\",\"v\":15},\n{\"n\":\"11/0\",\"v\":0},\n"
    "{\"n\":\"13\",\"v\":1367491215},\n{\"n\":\"14\",\"sv\":\"+02:00\"},\n{\"n\":\"16\",\"sv\":\"U\"}]\n}\n";

// The lengths in the headers are written by hand: 0x14 stands before the 20 characters of the
// first text. Whoever changes a value here must change its header and the JSON text above along
// with it, as the test compares the two forms.
std::vector<uint8_t> device_tlv() {
    auto text = [](const char *s) { return std::vector<uint8_t>(s, s + strlen(s)); };
    std::vector<uint8_t> out;
    auto add = [&](std::vector<uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); };
    add({0xC8, 0x00, 0x14}), add(text("Open Mobile Alliance"));
    add({0xC8, 0x01, 0x16}), add(text("Lightweight M2M Client"));
    add({0xC8, 0x02, 0x09}), add(text("345000123"));
    add({0xC3, 0x03}), add(text("1.0"));
    add({0x86, 0x06, 0x41, 0x00, 0x01, 0x41, 0x01, 0x05});
    add({0x88, 0x07, 0x08, 0x42, 0x00, 0x0E, 0xD8, 0x42, 0x01, 0x13, 0x88});
    add({0x87, 0x08, 0x41, 0x00, 0x7D, 0x42, 0x01, 0x03, 0x84});
    add({0xC1, 0x09, 0x64, 0xC1, 0x0A, 0x0F, 0x83, 0x0B, 0x41, 0x00, 0x00});
    add({0xC4, 0x0D, 0x51, 0x82, 0x42, 0x8F});
    add({0xC6, 0x0E}), add(text("+02:00"));
    add({0xC1, 0x10, 0x55});
    return out;
}

TEST_F(SerdesTest, JsonDeviceExampleReadsIntoTheTlvTreeAndIsWrittenInTheSameLayout) {
    Lwm2mTreeNode *from_json = nullptr;
    // The JSON reader returns 0 on success, unlike the TLV reader below, which returns the number
    // of bytes consumed and is therefore checked for being above 0.
    ASSERT_EQ(Lwm2mJson_DeserialiseObjectInstance(nullptr, &from_json, reg(), 3, 0,
                                                  reinterpret_cast<const uint8_t *>(kDeviceJson),
                                                  int(strlen(kDeviceJson))),
              0);
    // Same tree: it writes the TS's TLV bytes.
    std::vector<uint8_t> tlv = device_tlv();
    uint8_t out[512];
    // Each tree is written in the format it was not read from. A mistake made in the same way by
    // the reader and writer of one format would cancel out in a round trip, but shows up here.
    int n = Lwm2mTlv_SerialiseObjectInstance(nullptr, from_json, 3, 0, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), tlv);

    Lwm2mTreeNode *from_tlv = nullptr;
    ASSERT_GT(
        Lwm2mTlv_DeserialiseObjectInstance(nullptr, &from_tlv, reg(), 3, 0, tlv.data(), int(tlv.size())), 0);
    const int path[3] = {3, 0, -1};
    // Line feeds are switched on because the expected text contains them; the base time of 0 keeps
    // "bt" and "t" out of it.
    EXPECT_EQ(json(from_tlv, 2, path, true, 0), kDeviceJson);
    Lwm2mTreeNode_Delete(from_json);
    Lwm2mTreeNode_Delete(from_tlv);
}

TEST_F(SerdesTest, JsonLayoutOfResourcesObjectsAndBaseTime) {
    ASSERT_EQ(Lwm2mCore_AddObjectInstance(core, 3, 0), 0);
    set(3, 0, 0, 0, "hello", 5);
    int64_t v = 3800;
    set(3, 0, 7, 0, &v, 8);
    v = 5000;
    set(3, 0, 7, 1, &v, 8);
    // Reads as server 1 and hands the tree over to the caller, who deletes it. As the lambda
    // returns a value it can only use EXPECT, so it may return an incomplete tree after a failure.
    auto built = [&](const int *path, int level) {
        Lwm2mTreeNode *t = nullptr;
        EXPECT_EQ(Lwm2mTreeBuilder_Build(&t, core, 1, path, level, TreeBuilderFilter_Readable), 200);
        return t;
    };
    const int r0[3] = {3, 0, 0}, r7[3] = {3, 0, 7}, o3[3] = {3, -1, -1};
    Lwm2mTreeNode *t = built(r0, 3);
    // For a single resource the base name is the full path without a closing slash, and the entry
    // carries no name.
    EXPECT_EQ(json(t, 3, r0, false, 0), R"({"bn":"/3/0/0","e":[{"sv":"hello"}]})");
    Lwm2mTreeNode_Delete(t);
    t = built(r7, 3);
    // For a multiple resource the base name ends with a slash, so base name and entry name join to
    // a full path: "/3/0/7/" and "1" give /3/0/7/1.
    EXPECT_EQ(json(t, 3, r7, false, 0), R"({"bn":"/3/0/7/","e":[{"n":"0","v":3800},{"n":"1","v":5000}]})");
    // The base time is passed in milliseconds and written in whole seconds, rounded down: 7250
    // becomes 7. Once it is set, each entry also gets a time of 0 relative to it.
    EXPECT_EQ(json(t, 3, r7, true, 7250),
              "{\"bn\":\"/3/0/7/"
              "\",\n\"e\":[\n{\"n\":\"0\",\"v\":3800,\"t\":0},\n{\"n\":\"1\",\"v\":5000,\"t\":0}],\n"
              "\"bt\":7\n}\n");
    Lwm2mTreeNode_Delete(t);
    t = built(o3, 1);
    // At object level the names start with the instance id. Entries 0/11/0 and 0/16 were never
    // set: they are the mandatory resources with their default values 0 and "".
    EXPECT_EQ(json(t, 1, o3, false, 0),
              R"({"bn":"/3/","e":[{"n":"0/0","sv":"hello"},{"n":"0/7/0","v":3800},{"n":"0/7/1","v":5000},)"
              R"({"n":"0/11/0","v":0},{"n":"0/16","sv":""}]})");
    // Too small a buffer fails and leaves no writer state behind.
    serdesContext *c = nullptr;
    Lwm2mSerdes_CreateContext(&c);
    uint8_t small[40];
    // The writer is called directly with a context of the test's own, so that the context can be
    // inspected after the failure. Forty bytes hold the start of the output but not the end, so it
    // fails midway.
    EXPECT_EQ(Lwm2mJson_SerialiseObject(&c, t, 3, small, sizeof small), -1);
    EXPECT_EQ(Lwm2mSerdes_GetWriterState(c), nullptr);
    Lwm2mSerdes_FreeContext(c);
    Lwm2mTreeNode_Delete(t);
}

TEST_F(SerdesTest, JsonValuesRoundTripWithEscapesAndBase64) {
    const char *payload =
        R"({"bn":"/5000/0/","e":[{"n":"0","sv":"a\"b\\c\/d\n\u0041"},{"n":"1","v":-1.9},{"n":"2","v":0.5},)"
        R"({"n":"3","bv":true},{"n":"4","sv":"AP8Q"},{"n":"5","ov":"3:1"},{"n":"6/2","v":9007199254740993},)"
        R"({"n":"9/0","sv":""}]})";
    Lwm2mTreeNode *inst = nullptr;
    ASSERT_EQ(
        Lwm2mJson_DeserialiseObjectInstance(nullptr, &inst, reg(), 5000, 0,
                                            reinterpret_cast<const uint8_t *>(payload), int(strlen(payload))),
        0);
    // An entry without an instance part, such as "1", is stored as instance 0 of its resource,
    // while "6/2" is found under value(6, 2).
    auto value = [&](int r, int ri) {
        return Lwm2mTreeNode_FindChild(Lwm2mTreeNode_FindChild(inst, uint16_t(r)), uint16_t(ri));
    };
    EXPECT_EQ(std::string(reinterpret_cast<char *>(value(0, 0)->value), value(0, 0)->length),
              "a\"b\\c/d\nu0041");
    int64_t i;
    memcpy(&i, value(1, 0)->value, 8);
    // A fraction given for an integer resource is cut towards zero, so -1.9 is stored as -1 and
    // also written back as -1.
    EXPECT_EQ(i, -1);
    memcpy(&i, value(6, 2)->value, 8);
    EXPECT_EQ(i, 9007199254740993);  // exact beyond a double's 53 bits
    // The four base64 characters "AP8Q" stand for three bytes, the middle one being 0xFF.
    EXPECT_EQ(value(4, 0)->length, 3);
    EXPECT_EQ(value(4, 0)->value[1], 0xFF);
    EXPECT_EQ(value(9, 0)->length, 0);
    const int path[3] = {5000, 0, -1};
    EXPECT_EQ(
        json(inst, 2, path, false, 0),
        R"({"bn":"/5000/0/","e":[{"n":"0","sv":"a\"b\\c\/d\nu0041"},{"n":"1","v":-1},{"n":"2","v":0.5},)"
        R"({"n":"3","bv":true},{"n":"4","sv":"AP8Q"},{"n":"5","ov":"3:1"},{"n":"6/2","v":9007199254740993},)"
        R"({"n":"9/0","sv":""}]})");
    Lwm2mTreeNode_Delete(inst);

    // Time values are relative to the base time.
    const char *timed = R"({"bn":"/3/0/13","bt":100,"e":[{"v":1000}]})";
    Lwm2mTreeNode *res = nullptr;
    ASSERT_EQ(Lwm2mJson_DeserialiseResource(nullptr, &res, reg(), 3, 0, 13,
                                            reinterpret_cast<const uint8_t *>(timed), int(strlen(timed))),
              0);
    // The reader subtracts: v 1000 with bt 100 is stored as 900. The payload also names the full
    // resource in "bn" and gives no "n", the form used for a single resource.
    memcpy(&i, Lwm2mTreeNode_GetFirstChild(res)->value, 8);
    EXPECT_EQ(i, 900);
    Lwm2mTreeNode_Delete(res);
}

TEST_F(SerdesTest, JsonBadInputFails) {
    std::string many = R"({"bn":"/5000/0/","e":[)";
    // This makes 201 entries with the last one below. The names and values in them alone come to 4
    // x 201 = 804 tokens, well over the limit, while the text stays valid JSON.
    for (int k = 0; k < 200; k++) many += R"({"n":"1","v":1},)";
    many += R"({"n":"1","v":1}]})";
    std::string long_name = R"({"bn":"/5000/0/","e":[{"n":")" + std::string(300, '1') + R"(","v":1}]})";
    // Where log is null only the return code is checked. Several cases differ from a valid payload
    // in one point: "t" standing before "v", a base name for instance 1 while 0 is being read, an
    // id above 16 bits, or 1e19, which an int64_t cannot hold.
    struct Case {
        std::string text;
        const char *log;
    } cases[] = {
        {R"({"bn":"/5000/0/","e":[{"n":"1","v":1})", "malformed"},
        {R"(["e"])", nullptr},
        {many, "malformed"},  // over 512 tokens
        {long_name, nullptr},
        {R"({"bn":"/5000/0/","e":[]})", nullptr},
        {R"({"bn":"/5000/0/"})", nullptr},
        {R"({"bn":"/5000/0/","e":[{"n":"4","sv":"A*=="}]})",
         "Deserialization error for resource instance /5000/0/4-0"},
        {R"({"bn":"/5000/0/","e":[{"n":"3","bv":"true"}]})", "Deserialization error"},
        {R"({"bn":"/5000/0/","e":[{"n":"1","v":1e19}]})", "Deserialization error"},
        {R"({"bn":"/5000/0/","e":[{"n":"1","t":5,"v":1}]})", nullptr},
        {R"({"bn":"/5000/0/","e":[{"n":"1","x":1}]})", nullptr},
        {R"({"bn":"/5000/","e":[{"n":"1","v":1}]})", "is not valid"},
        {R"({"bn":"/5000/1/","e":[{"n":"1","v":1}]})", "outside the scope of the operation on /5000/0"},
        {R"({"bn":"/123456/0/","e":[{"n":"1","v":1}]})", "is not valid"},
        {R"({"bn":"/5000/0/","e":[{"n":"99","v":1}]})", "Deserialization error"},
    };
    for (const Case &c : cases) {
        // Without clearing, a message such as "Deserialization error" left by an earlier case
        // would satisfy a later one.
        lwm2m_test::log_lines().clear();
        Lwm2mTreeNode *inst = nullptr;
        EXPECT_EQ(Lwm2mJson_DeserialiseObjectInstance(nullptr, &inst, reg(), 5000, 0,
                                                      reinterpret_cast<const uint8_t *>(c.text.data()),
                                                      int(c.text.size())),
                  -1)
            << c.text.substr(0, 60);
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.text.substr(0, 60);
        }
        // A failed read may leave a partly built tree in inst; it belongs to the caller all the
        // same.
        Lwm2mTreeNode_Delete(inst);
    }
    // The n, v, t order stores v; t after the value key is not looked at.
    const char *ok = R"({"bn":"/5000/0/","e":[{"n":"1","v":4,"t":9}]})";
    Lwm2mTreeNode *inst = nullptr;
    EXPECT_EQ(Lwm2mJson_DeserialiseObjectInstance(nullptr, &inst, reg(), 5000, 0,
                                                  reinterpret_cast<const uint8_t *>(ok), int(strlen(ok))),
              0);
    Lwm2mTreeNode_Delete(inst);
}

TEST_F(SerdesTest, JsonOutOfMemoryLeavesNoHalfTree) {
    // Taken after the fixture has set up the core, so the comparison at the end covers just what
    // this test allocates.
    size_t before = ovra_os_mem_in_use();
    ovra_os_mem_fail_over(40);  // nodes go through, the token array does not
    Lwm2mTreeNode *inst = nullptr;
    // EXPECT and not ASSERT: leaving the test here would keep the allocation limit in force for
    // everything that follows.
    EXPECT_EQ(Lwm2mJson_DeserialiseObjectInstance(nullptr, &inst, reg(), 3, 0,
                                                  reinterpret_cast<const uint8_t *>(kDeviceJson),
                                                  int(strlen(kDeviceJson))),
              -1);
    // The limit is lifted before the fixture is torn down, so that teardown and later tests can
    // allocate normally again.
    ovra_os_mem_fail_over(SIZE_MAX);
    Lwm2mTreeNode_Delete(inst);
    EXPECT_EQ(ovra_os_mem_in_use(), before);
}

}  // namespace
