// TLV both ways on the payload examples of the LwM2M 1.0 TS, with the TS's
// definitions, and the format's boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lwm2m/core/serdes/lwm2m_tlv.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_memory.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::CoreFixture;
using lwm2m_test::logged;
using Bytes = std::vector<uint8_t>;

namespace {

// Compares TLV payloads byte for byte: a payload is read into a tree, some values are checked
// there, and the tree is written again and must give the same bytes. This works because the
// payloads already use the shortest form for each header and value, the only form the writer
// produces. Header and number encoding are also tested directly, without a core, at the limits
// where the form changes. The remaining tests feed damaged, oversized or memory-starved input and
// check that the call fails and the partial tree can be freed.
Bytes text(const char *s) {
    return Bytes(s, s + strlen(s));
}
// Joins the pieces in order and adds nothing between them, so headers can be given as bytes and
// values as readable text. The lengths in the headers have to match the texts by hand.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Serves both as input and as expected output. A longer but equally valid encoding of a value
// would still be read, yet the comparison after writing would fail.
const Bytes kDevice = cat({
    {0xC8, 0x00, 0x14},
    text("Open Mobile Alliance"),
    {0xC8, 0x01, 0x16},
    text("Lightweight M2M Client"),
    {0xC8, 0x02, 0x09},
    text("345000123"),
    {0xC3, 0x03},
    text("1.0"),
    {0x86, 0x06, 0x41, 0x00, 0x01, 0x41, 0x01, 0x05},
    {0x88, 0x07, 0x08, 0x42, 0x00, 0x0E, 0xD8, 0x42, 0x01, 0x13, 0x88},
    {0x87, 0x08, 0x41, 0x00, 0x7D, 0x42, 0x01, 0x03, 0x84},
    {0xC1, 0x09, 0x64},
    {0xC1, 0x0A, 0x0F},
    {0x83, 0x0B, 0x41, 0x00, 0x00},
    {0xC4, 0x0D, 0x51, 0x82, 0x42, 0x8F},
    {0xC6, 0x0E},
    text("+02:00"),
    {0xC1, 0x10, 0x55},
});

// The instance ids 0 and 2 leave a gap, so ids must come from the payload and not from counting.
// In the second instance, resource 2 has an entry with id 310, which needs a two-byte id.
const Bytes kAccessControl = {
    0x08, 0x00, 0x0E, 0xC1, 0x00, 0x01, 0xC1, 0x01, 0x00, 0x83, 0x02, 0x41, 0x7F,
    0x07, 0xC1, 0x03, 0x7F, 0x08, 0x02, 0x12, 0xC1, 0x00, 0x03, 0xC1, 0x01, 0x00,
    0x87, 0x02, 0x41, 0x7F, 0x07, 0x61, 0x01, 0x36, 0x01, 0xC1, 0x03, 0x7F,
};

// The two instances carry links at both ends of the range, 0x43:0 and 0xFFFF:0xFFFF, so a byte
// swap or a sign extension would show up.
const Bytes kObjectLinks = cat({
    {0x08, 0x00, 0x26},
    {0xC8, 0x00, 0x0B},
    text("myService 1"),
    {0xC8, 0x01, 0x0F},
    text("Internet.15.234"),
    {0xC4, 0x02, 0x00, 0x43, 0x00, 0x00},
    {0x08, 0x01, 0x26},
    {0xC8, 0x00, 0x0B},
    text("myService 2"),
    {0xC8, 0x01, 0x0F},
    text("Internet.15.235"),
    {0xC4, 0x02, 0xFF, 0xFF, 0xFF, 0xFF},
});

class TlvTest : public CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        // These are the 13 resources that the Device payload contains, and the first test counts
        // on that number. Resource 99 is left undefined on purpose, because the malformed input
        // test uses it as an unknown one.
        define(3, 1, 1,
               {{0, 2, 1, 0, 1},
                {1, 2, 1, 0, 1},
                {2, 2, 1, 0, 1},
                {3, 2, 1, 0, 1},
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
        // Resource 2 allows 65535 instances, since its instance ids are not a running count; the
        // payload uses 310 as one of them.
        define(2, 65535, 0, {{0, 3, 1, 1, 1}, {1, 3, 1, 1, 1}, {2, 3, 65535, 0, 3}, {3, 3, 1, 1, 3}},
               "Access Control");
        define(66, 65535, 0, {{0, 2, 1, 1, 3}, {1, 2, 1, 1, 3}, {2, 8, 1, 1, 3}}, "Links");
        define(5000, 65535, 0,
               {{0, 2, 1, 0, 3},
                {1, 3, 1, 0, 3},
                {2, 4, 1, 0, 3},
                {3, 5, 1, 0, 3},
                {4, 6, 1, 0, 3},
                {5, 8, 1, 0, 3},
                {6, 10, 9, 0, 3},
                {7, 1, 1, 0, 4}},
               "Types");
    }
    const Lwm2mDefinitionRegistry *reg() { return core->definitions; }
    // Calls are nested from the outside in, as in child(child(inst, 7), 1) for instance 1 of
    // resource 7. The value of a single resource sits one step further down, in instance 0.
    Lwm2mTreeNode *child(Lwm2mTreeNode *n, int id) { return Lwm2mTreeNode_FindChild(n, uint16_t(id)); }
    // The tree keeps integers as eight bytes in the machine's own byte order, however few bytes
    // they took in the payload. memcpy is used because value is a plain byte pointer.
    int64_t int_of(Lwm2mTreeNode *ri) {
        int64_t v;
        EXPECT_EQ(ri->length, 8);
        memcpy(&v, ri->value, 8);
        return v;
    }
    // Strings in the tree are measured by their length and not by a terminator, which also makes
    // an empty one work.
    std::string str_of(Lwm2mTreeNode *ri) {
        return std::string(reinterpret_cast<char *>(ri->value), ri->length);
    }
};

TEST_F(TlvTest, DeviceInstanceExampleBothWays) {
    Lwm2mTreeNode *inst = nullptr;
    // Reading an instance returns the number of bytes consumed, so comparing with the full size
    // shows that no element was skipped at the end.
    ASSERT_EQ(
        Lwm2mTlv_DeserialiseObjectInstance(nullptr, &inst, reg(), 3, 0, kDevice.data(), int(kDevice.size())),
        int(kDevice.size()));
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(inst), 13);
    EXPECT_EQ(str_of(child(child(inst, 0), 0)), "Open Mobile Alliance");
    EXPECT_EQ(int_of(child(child(inst, 7), 0)), 3800);
    EXPECT_EQ(int_of(child(child(inst, 7), 1)), 5000);
    EXPECT_EQ(int_of(child(child(inst, 8), 1)), 900);
    EXPECT_EQ(int_of(child(child(inst, 13), 0)), 1367491215);
    EXPECT_EQ(str_of(child(child(inst, 16), 0)), "U");

    uint8_t out[512];
    int n = Lwm2mTlv_SerialiseObjectInstance(nullptr, inst, 3, 0, out, sizeof out);
    ASSERT_EQ(n, int(kDevice.size()));
    EXPECT_EQ(Bytes(out, out + n), kDevice);
    // One byte short of the payload fails, never writes past the buffer.
    std::vector<uint8_t> tight(kDevice.size() - 1);
    EXPECT_EQ(Lwm2mTlv_SerialiseObjectInstance(nullptr, inst, 3, 0, tight.data(), int(tight.size())), -1);
    Lwm2mTreeNode_Delete(inst);
}

TEST_F(TlvTest, ObjectExamplesWithSeveralInstancesBothWays) {
    for (const auto &[object, payload] : {std::pair{2, kAccessControl}, std::pair{66, kObjectLinks}}) {
        Lwm2mTreeNode *obj = nullptr;
        // With instance elements in the payload an object read returns 0, not a byte count;
        // compare the test further down, where bare resources at object level return their length.
        ASSERT_EQ(
            Lwm2mTlv_DeserialiseObject(nullptr, &obj, reg(), object, payload.data(), int(payload.size())), 0);
        ASSERT_EQ(Lwm2mTreeNode_GetChildCount(obj), 2);
        uint8_t out[256];
        int n = Lwm2mTlv_SerialiseObject(nullptr, obj, object, out, sizeof out);
        ASSERT_EQ(n, int(payload.size())) << object;
        EXPECT_EQ(Bytes(out, out + n), payload) << object;
        if (object == 2) {
            // This is instance 2 of the object and then its resource 2. The two children are told
            // apart by ids, and 310 is only found if the two-byte id was put together in the right
            // order.
            Lwm2mTreeNode *acl = child(child(obj, 2), 2);
            ASSERT_EQ(Lwm2mTreeNode_GetChildCount(acl), 2);
            EXPECT_EQ(int_of(child(acl, 310)), 1);
        } else {
            // A link is held in the tree as two 16-bit numbers in machine order, object id first
            // and instance id second, four bytes in all.
            uint16_t link[2];
            memcpy(link, child(child(child(obj, 0), 2), 0)->value, 4);
            EXPECT_EQ(link[0], 0x43);
            EXPECT_EQ(link[1], 0);
            memcpy(link, child(child(child(obj, 1), 2), 0)->value, 4);
            EXPECT_EQ(link[0], 0xFFFF);
        }
        Lwm2mTreeNode_Delete(obj);
    }
}

TEST(TlvHeader, ShortestFormAtEveryBoundary) {
    // The low three bits of the type byte hold lengths up to 7; from 8 on, one, two or three
    // length bytes follow. An id above 255 takes two bytes and sets 0x20. So id 256 with length 7
    // gives 0xC0 + 0x20 + 7 = 0xE7, then 0x01 0x00.
    struct Case {
        uint16_t id;
        int32_t length;
        Bytes header;
    } cases[] = {
        {255, 7, {0xC7, 0xFF}},
        {256, 7, {0xE7, 0x01, 0x00}},
        {1, 8, {0xC8, 0x01, 0x08}},
        {1, 255, {0xC8, 0x01, 0xFF}},
        {1, 256, {0xD0, 0x01, 0x01, 0x00}},
        {1, 65535, {0xD0, 0x01, 0xFF, 0xFF}},
        {1, 65536, {0xD8, 0x01, 0x01, 0x00, 0x00}},
        {300, 0xFFFFFF, {0xF8, 0x01, 0x2C, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        // Six bytes are the largest header: one type byte, two for the id and three for the
        // length, as in the last case.
        uint8_t h[6];
        int n = Lwm2mTlv_EncodeHeader(h, 0xC0, c.id, c.length);
        ASSERT_EQ(n, int(c.header.size())) << c.length;
        EXPECT_EQ(Bytes(h, h + n), c.header) << c.length;
        int type, length;
        uint16_t id;
        // Decoding must return as many bytes as encoding wrote and strip the id and length bits
        // from the type, which leaves 0xC0.
        EXPECT_EQ(Lwm2mTlv_DecodeHeader(&type, &id, &length, h, n), n);
        EXPECT_EQ(type, 0xC0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(length, c.length);
        // Every cut inside the header is refused.
        for (int cut = 0; cut < n; cut++) EXPECT_EQ(Lwm2mTlv_DecodeHeader(&type, &id, &length, h, cut), -1);
    }
    uint8_t h[6];
    // Three length bytes end at 0xFFFFFF, and 1 << 24 is the first value beyond. It has to be
    // refused, as its lower 24 bits are all zero and would read as an empty value.
    EXPECT_EQ(Lwm2mTlv_EncodeHeader(h, 0xC0, 1, 1 << 24), -1);
    EXPECT_EQ(Lwm2mTlv_EncodeHeader(h, 0xC0, 1, -1), -1);
}

TEST(TlvValues, IntegerAndFloatWidths) {
    // Pairs on either side of a limit show where the width changes: 127 takes one byte and 128
    // two. Widths go from 1 to 2, 4 and 8 with nothing between, so 32768 already takes four bytes.
    struct Int {
        int64_t v;
        int bytes;
    } ints[] = {{127, 1},        {128, 2},         {-128, 1},
                {-129, 2},       {32767, 2},       {32768, 4},
                {2147483647, 4}, {-2147483647, 4}, {-2147483647 - 1LL, 8},
                {INT64_MIN, 8}};
    for (const Int &c : ints) {
        uint8_t out[16];
        int n = Lwm2mTlv_EncodeInteger(out, sizeof out, 0xC0, 1, c.v);
        // A length of 8 no longer fits the type byte, so the value starts at offset 3 instead of
        // 2. An int64_t that needs its full width thus takes 11 bytes, which the 16-byte buffer
        // holds.
        int header = c.bytes > 7 ? 3 : 2;  // 8 bytes take a length byte
        EXPECT_EQ(n, header + c.bytes) << c.v;
        int64_t back;
        ASSERT_EQ(Lwm2mTlv_DecodeInteger(&back, out + header, c.bytes), 0);
        EXPECT_EQ(back, c.v);
    }
    // Four bytes are used when the value survives the way to float and back unchanged: 1.5 does,
    // 0.1 loses digits and 1e300 is out of range. NaN does not compare equal even to itself and
    // takes eight.
    struct Flt {
        double v;
        int bytes;
    } floats[] = {{1.5, 4}, {0.1, 8}, {-0.0, 4}, {1e300, 8}, {NAN, 8}};
    for (const Flt &c : floats) {
        uint8_t out[16];
        EXPECT_EQ(Lwm2mTlv_EncodeFloat(out, sizeof out, 0xC0, 1, c.v), (c.bytes > 7 ? 3 : 2) + c.bytes)
            << c.v;
    }
    int64_t v;
    // Three is the width that a loop over the bytes would accept without trouble, so the refusal
    // has to be explicit for both number types.
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(Lwm2mTlv_DecodeInteger(&v, three, 3), -1);
    double d;
    EXPECT_EQ(Lwm2mTlv_DecodeFloat(&d, three, 3), -1);
}

TEST_F(TlvTest, ValuesByTypeBothWays) {
    // One instance of the Types object: every scalar type and an array.
    const Bytes payload = cat({
        {0xC0, 0x00},                                            // empty string
        {0xC1, 0x01, 0x80},                                      // integer -128
        {0xC4, 0x02, 0x3F, 0xC0, 0x00, 0x00},                    // float 1.5
        {0xC1, 0x03, 0x01},                                      // true
        {0xC3, 0x04, 0x00, 0xFF, 0x10},                          // opaque
        {0xC4, 0x05, 0x00, 0x03, 0x00, 0x01},                    // link 3:1
        {0x87, 0x06, 0x41, 0x00, 0x05, 0x42, 0x07, 0x01, 0x00},  // array {0: 5, 7: 256}
    });
    Lwm2mTreeNode *inst = nullptr;
    ASSERT_EQ(Lwm2mTlv_DeserialiseObjectInstance(nullptr, &inst, reg(), 5000, 0, payload.data(),
                                                 int(payload.size())),
              int(payload.size()));
    // An empty value still creates its instance, with length 0, so "present but empty" stays
    // different from "not sent".
    EXPECT_EQ(child(child(inst, 0), 0)->length, 0);
    EXPECT_EQ(int_of(child(child(inst, 1), 0)), -128);
    double f;
    // Floats are widened to double in the tree, though the payload has only four bytes; writing
    // must find its way back to four for the comparison below.
    memcpy(&f, child(child(inst, 2), 0)->value, 8);
    EXPECT_EQ(f, 1.5);
    EXPECT_EQ(int_of(child(child(inst, 6), 7)), 256);
    uint8_t out[128];
    int n = Lwm2mTlv_SerialiseObjectInstance(nullptr, inst, 5000, 0, out, sizeof out);
    // A negative n is replaced by 0 to keep the range valid: a failed write then shows as a
    // difference from the payload and not as a crash.
    EXPECT_EQ(Bytes(out, out + (n > 0 ? n : 0)), payload);

    // Booleans arrive in any integer width; non-zero is true.
    const Bytes wide_true = {0xC4, 0x03, 0x00, 0x00, 0x00, 0x02};
    Lwm2mTreeNode *res = nullptr;
    ASSERT_GE(Lwm2mTlv_DeserialiseResource(nullptr, &res, reg(), 5000, 0, 3, wide_true.data(), 6), 0);
    // The payload carries a 2, and the tree holds exactly 1, so later code may compare with 1.
    EXPECT_EQ(child(res, 0)->value[0], 1);
    Lwm2mTreeNode_Delete(res);

    // An integer without value cannot be written; a string without one can.
    Lwm2mTreeNode *r1 = child(inst, 1);
    // Instance 0 is replaced by a new node with the same id but no value, a state the reader would
    // not leave behind for an integer.
    Lwm2mTreeNode_Delete(child(r1, 0));
    Lwm2mTreeNode_AddChild(r1, Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0));
    EXPECT_EQ(Lwm2mTlv_SerialiseResource(nullptr, r1, 5000, 0, 1, out, sizeof out), -1);
    EXPECT_TRUE(logged("Resource instance value is NULL: /5000/0/1/0"));
    Lwm2mTreeNode_Delete(inst);
}

TEST_F(TlvTest, MalformedPayloadsAreRefusedAndFreed) {
    // The bytes break one rule each. For example, "nested value past 0x80" announces three bytes
    // for the resource, while the inner element needs four: two for its header and two for its
    // value. A null text means that only the return code is checked.
    struct Case {
        const char *what;
        int object, instance;  // instance -2: whole-object read
        Bytes payload;
        const char *text;
    } cases[] = {
        {"0x80 holding 0xC0",
         3,
         0,
         {0x83, 0x06, 0xC1, 0x00, 0x01},
         "Cannot deserialise resource, malformed tlv"},
        {"nested runs past parent", 3, 0, {0x83, 0x06, 0x41, 0x00, 0x01, 0x00}, nullptr},
        {"nested value past 0x80", 3, 0, {0x83, 0x06, 0x42, 0x00, 0x01}, "buffer too short"},
        {"value past payload", 3, 0, {0xC8, 0x00, 0x10, 0x41}, nullptr},
        {"header cut in length", 3, 0, {0xD0, 0x00, 0x01}, "Buffer length is too small"},
        {"instance id mismatch", 3, 0, {0x03, 0x01, 0xC1, 0x09, 0x01}, "does not match ID specified in path"},
        {"resource instance at instance level", 3, 0, {0x41, 0x00, 0x01}, nullptr},
        {"bad integer size",
         3,
         0,
         {0xC3, 0x09, 0x00, 0x00, 0x01},
         "Invalid size, should be 1,2,4 or 8 bytes"},
        {"bad link size", 66, 0, {0xC3, 0x02, 0x00, 0x00, 0x01}, "Invalid size, should be 4 bytes"},
        {"undefined resource", 3, 0, {0xC1, 0x63, 0x01}, "Unknown type: 0"},
        {"resource after instance element", 3, -2, {0x03, 0x00, 0xC1, 0x09, 0x01, 0xC1, 0x09, 0x01}, nullptr},
        {"instance value past payload", 3, -2, {0x08, 0x00, 0x09, 0xC1, 0x09, 0x01}, nullptr},
    };
    for (const Case &c : cases) {
        // Several messages could come from more than one case, so each case starts with an empty
        // log.
        lwm2m_test::log_lines().clear();
        Lwm2mTreeNode *node = nullptr;
        int rc = c.instance == -2
                     ? Lwm2mTlv_DeserialiseObject(nullptr, &node, reg(), c.object, c.payload.data(),
                                                  int(c.payload.size()))
                     : Lwm2mTlv_DeserialiseObjectInstance(nullptr, &node, reg(), c.object, c.instance,
                                                          c.payload.data(), int(c.payload.size()));
        EXPECT_EQ(rc, -1) << c.what;
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.what;
        }
        Lwm2mTreeNode_Delete(node);  // LeakSanitizer finds what a failure left behind
    }
}

TEST_F(TlvTest, ResourcesAtObjectLevelFormOneInstanceWithoutId) {
    const Bytes payload = {0xC1, 0x09, 0x64, 0xC1, 0x0A, 0x0F};
    Lwm2mTreeNode *obj = nullptr;
    // The payload has resources where instances are expected. They are gathered under one
    // instance, and the result is the six bytes consumed.
    EXPECT_EQ(Lwm2mTlv_DeserialiseObject(nullptr, &obj, reg(), 3, payload.data(), int(payload.size())), 6);
    Lwm2mTreeNode *inst = Lwm2mTreeNode_GetFirstChild(obj);
    ASSERT_NE(inst, nullptr);
    // The id -1 tells the caller that the payload named no instance, so that it can choose one. It
    // cannot be confused with the valid id 0.
    EXPECT_EQ(inst->id, -1);
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(inst), 2);
    Lwm2mTreeNode_Delete(obj);
}

TEST_F(TlvTest, OpaqueLongerThanATreeValueIsRefusedNotCut) {
    Bytes payload = {0xD8, 0x04, 0x01, 0x00, 0x00};  // 65536 bytes of opaque
    // resize keeps the five header bytes and appends the value behind them, so the payload is
    // complete and only its size is at issue.
    payload.resize(payload.size() + 65536, 0xAB);
    Lwm2mTreeNode *res = nullptr;
    EXPECT_EQ(
        Lwm2mTlv_DeserialiseResource(nullptr, &res, reg(), 5000, 0, 4, payload.data(), int(payload.size())),
        -1);
    // The resource node exists, but no shortened value hangs below it.
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(res), 0);
    Lwm2mTreeNode_Delete(res);
    payload = {0xD0, 0x04, 0xFF, 0xFF};
    payload.resize(payload.size() + 65535, 0xAB);
    ASSERT_GE(
        Lwm2mTlv_DeserialiseResource(nullptr, &res, reg(), 5000, 0, 4, payload.data(), int(payload.size())),
        0);
    // The largest value that is accepted; one byte more, as above, is refused. Together the two
    // reads fix the limit exactly.
    EXPECT_EQ(child(res, 0)->length, 65535);
    Lwm2mTreeNode_Delete(res);
}

TEST_F(TlvTest, OutOfMemoryWhileDecodingLeavesNoHalfTree) {
    size_t before = ovra_os_mem_in_use();
    ovra_os_mem_fail_over(20);  // the first value of 20 bytes or more fails
    Lwm2mTreeNode *inst = nullptr;
    // The first text of the payload has 20 characters, so decoding already stops at resource 0,
    // after some nodes have been created. EXPECT lets the test go on to lift the limit even if
    // this check fails.
    EXPECT_EQ(
        Lwm2mTlv_DeserialiseObjectInstance(nullptr, &inst, reg(), 3, 0, kDevice.data(), int(kDevice.size())),
        -1);
    ovra_os_mem_fail_over(SIZE_MAX);
    Lwm2mTreeNode_Delete(inst);
    // Only after the caller's own delete must the count be back at its start; a node that was
    // created but never attached to the tree would show up as a difference here.
    EXPECT_EQ(ovra_os_mem_in_use(), before);
}

}  // namespace
