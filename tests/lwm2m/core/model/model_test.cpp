// Definitions, object store, trees and the core's value operations, driven
// in-process on a fresh core.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/coap/lwm2m_util.h"
#include "runtime/os/os_memory.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

using lwm2m_test::CoreFixture;
using lwm2m_test::logged;

namespace {

// Returns the IDs in sibling order, so comparing the result checks both which children exist and
// how they are sorted.
std::vector<int> child_ids(Lwm2mTreeNode *n) {
    std::vector<int> ids;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(n); c; c = Lwm2mTreeNode_GetNextChild(n, c))
        ids.push_back(c->id);
    return ids;
}

TEST(Lwm2mList, AppendKeepsLastOnHeadAndInsertAfterLoneHeadAppends) {
    Lwm2mList head, a, b, c;
    // The list is circular and the head is only an anchor: its next is the first element, its
    // previous the last, and it is not counted. Only the head is initialised; the elements get
    // their links when they are inserted.
    Lwm2mList_Init(&head);
    Lwm2mList_InsertAfter(&a, &head);  // lone head: appended
    Lwm2mList_Append(&head, &b);
    EXPECT_EQ(head.previous, &b);
    Lwm2mList_InsertAfter(&c, &a);  // a, c, b
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.previous, &c);
    EXPECT_EQ(Lwm2mList_Count(&head), 3);
    Lwm2mList_Remove(&c);
    // A removed element points to itself again, so it no longer leads into the list it left.
    EXPECT_EQ(c.next, &c);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(Lwm2mList_Count(&head), 2);
    EXPECT_EQ(Lwm2mList_Count(nullptr), 0);
}

TEST(Lwm2mTree, ChildrenKeepAscendingOrderWhateverTheInsertOrder) {
    Lwm2mTreeNode *root = Lwm2mTreeNode_Create();
    // The ID 5 is added twice on purpose: equal IDs are both kept and end up side by side.
    for (int id : {7, 2, 5, 9, 0, 5}) Lwm2mTreeNode_AddChild(root, Lwm2mTreeNode_New(0, id));
    EXPECT_EQ(child_ids(root), (std::vector<int>{0, 2, 5, 5, 7, 9}));
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(root), 6);
    EXPECT_EQ(Lwm2mTreeNode_FindChild(root, 9)->id, 9);
    // A refused type leaves the node's type as it was, here unset.
    EXPECT_EQ(Lwm2mTreeNode_SetType(root, 6), -1);
    EXPECT_EQ(Lwm2mTreeNode_GetType(root), Lwm2mTreeNodeType_Unset);
    EXPECT_EQ(Lwm2mTreeNode_GetType(nullptr), Lwm2mTreeNodeType_Unset);
    // Deleting the node also unlinks it from its parent, so the remaining children close up around
    // it.
    Lwm2mTreeNode_DeleteSingle(Lwm2mTreeNode_FindChild(root, 2));
    EXPECT_EQ(child_ids(root), (std::vector<int>{0, 5, 5, 7, 9}));
    Lwm2mTreeNode_Delete(root);
}

TEST(Lwm2mTree, DeepCopySharesNothingAndKeepsOrder) {
    Lwm2mTreeNode *inst = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ObjectInstance, 0);
    // The resources go in as 5 then 1, but the first child is 1 because children are sorted. That
    // is why the first value byte read from the copy below is 1.
    for (int r : {5, 1}) {
        Lwm2mTreeNode *res = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, r);
        Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0);
        const uint8_t v[] = {uint8_t(r), 0xAA};
        ASSERT_EQ(Lwm2mTreeNode_SetValue(ri, v, 2), 0);
        Lwm2mTreeNode_AddChild(res, ri);
        Lwm2mTreeNode_AddChild(inst, res);
    }
    Lwm2mTreeNode *copy = Lwm2mTreeNode_CopyDeep(inst);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, Lwm2mTreeNodeType_ObjectInstance);
    EXPECT_EQ(child_ids(copy), (std::vector<int>{1, 5}));
    Lwm2mTreeNode *src_ri = Lwm2mTreeNode_GetFirstChild(Lwm2mTreeNode_GetFirstChild(inst));
    Lwm2mTreeNode *ri = Lwm2mTreeNode_GetFirstChild(Lwm2mTreeNode_GetFirstChild(copy));
    ASSERT_NE(ri, nullptr);
    EXPECT_NE(ri->value, src_ri->value);
    EXPECT_EQ(ri->length, 2);
    EXPECT_EQ(ri->value[0], 1);
    // The parent links must lead up within the copy; a link taken over from the source would
    // dangle once the source is deleted.
    EXPECT_EQ(ri->parent->parent, copy);
    // The source goes first, so the value read on the next line must come from memory that belongs
    // to the copy.
    Lwm2mTreeNode_Delete(inst);  // the copy stays whole
    EXPECT_EQ(ri->value[1], 0xAA);
    Lwm2mTreeNode_Delete(copy);
}

// A value made with its node is rewritten in place, replaced by a block of
// its own when the length changes, and goes with the node (ASan sees any
// free of the node's inner value).
TEST(Lwm2mTree, ValueMadeWithItsNodeIsRewrittenReplacedAndFreedWithIt) {
    const uint8_t four[] = {1, 2, 3, 4};
    Lwm2mTreeNode *ri = Lwm2mTreeNode_NewWithValue(Lwm2mTreeNodeType_ResourceInstance, 3, four, 4);
    ASSERT_NE(ri, nullptr);
    EXPECT_EQ(ri->id, 3);
    EXPECT_EQ(ri->length, 4);
    EXPECT_EQ(ri->value[3], 4);
    // Index 4 lies just past the 4-byte value: the node stores a zero there that its length does
    // not count, so the value can also be read as text.
    EXPECT_EQ(ri->value[4], 0);  // terminated
    const uint8_t other[] = {9, 8, 7, 6};
    const uint8_t *inner = ri->value;
    ASSERT_EQ(Lwm2mTreeNode_SetValue(ri, other, 4), 0);
    // The new value has the same length, so the block is reused and pointers to the value stay
    // valid. A change of length may move it.
    EXPECT_EQ(ri->value, inner);
    EXPECT_EQ(ri->value[0], 9);
    Lwm2mTreeNode *copy = Lwm2mTreeNode_CopyDeep(ri);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy->value, copy->value + copy->length),
              std::vector<uint8_t>(other, other + 4));
    const uint8_t text[] = "longer text";
    // The text is 11 characters and its own terminator is not passed, so reading it back as a C
    // string depends on the zero that the node adds.
    ASSERT_EQ(Lwm2mTreeNode_SetValue(ri, text, 11), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ri->value)), "longer text");
    Lwm2mTreeNode *res = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, 1);
    // From here the parent owns the value node, and deleting the parent frees it. The deep copy
    // was never attached and needs its own delete.
    Lwm2mTreeNode_AddChild(res, ri);
    Lwm2mTreeNode_AddChild(res,
                           Lwm2mTreeNode_NewWithValue(Lwm2mTreeNodeType_ResourceInstance, 0, nullptr, 0));
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(res), 2);
    Lwm2mTreeNode_Delete(res);
    Lwm2mTreeNode_DeleteSingle(copy);
    // A null value is accepted with length 0, as for the child added above, but refused with a
    // length of 2 because there would be nothing to copy from.
    EXPECT_EQ(Lwm2mTreeNode_NewWithValue(Lwm2mTreeNodeType_ResourceInstance, 0, nullptr, 2), nullptr);
}

TEST(Lwm2mTree, CopyDeepOutOfMemoryLeavesNoPartialCopy) {
    Lwm2mTreeNode *res = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, 1);
    for (int k = 0; k < 4; k++) {
        Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, k);
        // Only the last value, 4000 bytes, is above the limit of 1000 set below. The copy
        // therefore gets through three children before it fails, and there is a partial tree to
        // clean up.
        std::vector<uint8_t> big(k == 3 ? 4000 : 4, 1);
        Lwm2mTreeNode_SetValue(ri, big.data(), uint16_t(big.size()));
        Lwm2mTreeNode_AddChild(res, ri);
    }
    size_t before = ovra_os_mem_in_use();
    ovra_os_mem_fail_over(1000);
    EXPECT_EQ(Lwm2mTreeNode_CopyDeep(res), nullptr);
    // The limit is lifted before anything else runs, since it applies to all allocations and not
    // just to the copy.
    ovra_os_mem_fail_over(SIZE_MAX);
    // Memory in use must return to the exact figure from before the copy; a higher one would mean
    // that part of the copy was left behind.
    EXPECT_EQ(ovra_os_mem_in_use(), before);
    Lwm2mTreeNode_Delete(res);
}

TEST(Lwm2mObjectTree, PathsAreAddedOnceRangesCheckedAndDeletesKeepTheParent) {
    Lwm2mObjectTree t{};
    ASSERT_EQ(Lwm2mObjectTree_Create(&t), 0);
    EXPECT_EQ(Lwm2mObjectTree_AddResourceInstance(&t, 3, 0, 1, 0), 0);
    // Adding a full path creates whatever levels are missing and succeeds again when all of them
    // exist, without a second node. Adding an instance on its own is stricter: an existing one
    // gives -1.
    EXPECT_EQ(Lwm2mObjectTree_AddResourceInstance(&t, 3, 0, 1, 0), 0);
    EXPECT_EQ(Lwm2mTreeNode_GetChildCount(t.root), 1);
    EXPECT_EQ(Lwm2mObjectTree_GetNumResourceInstances(&t, 3, 0, 1), 1);
    EXPECT_EQ(Lwm2mObjectTree_AddInstance(&t, 3, 0), -1);  // exists
    EXPECT_EQ(Lwm2mObjectTree_AddResource(&t, 3, 0, 2), 0);
    // Object ID 65535 is refused here although it fits in 16 bits; the last usable object ID is
    // 65534.
    EXPECT_EQ(Lwm2mObjectTree_AddObject(&t, 65535), -1);
    EXPECT_EQ(Lwm2mObjectTree_AddResourceInstance(&t, 65535, 0, 0, 0), -1);
    EXPECT_EQ(Lwm2mObjectTree_AddResourceInstance(&t, 3, 0, 0, 65536), -1);
    EXPECT_EQ(Lwm2mObjectTree_AddInstance(&t, 3, 4), 0);

    // The cursor names the object and starts with no instance visited. Each call moves it to the
    // next instance that exists, so it goes from 0 straight to 4 and then reports the end with -1.
    Lwm2mObjectTreeCursor c{3, -1, -1, -1};
    EXPECT_EQ(Lwm2mObjectTree_GetNextObjectInstanceID(&t, &c), 0);
    EXPECT_EQ(Lwm2mObjectTree_GetNextObjectInstanceID(&t, &c), 4);
    EXPECT_EQ(Lwm2mObjectTree_GetNextObjectInstanceID(&t, &c), -1);

    // A level of -1 ends the path, so this removes instance 0 with everything below it. The object
    // stays, and a second delete of the same path fails because nothing is there.
    EXPECT_EQ(Lwm2mObjectTree_Delete(&t, 3, 0, -1, -1), 0);
    EXPECT_FALSE(Lwm2mObjectTree_Exists(&t, 3, 0, 1, 0));
    EXPECT_TRUE(Lwm2mObjectTree_Exists(&t, 3, -1, -1, -1));
    EXPECT_EQ(Lwm2mObjectTree_Delete(&t, 3, 0, -1, -1), -1);
    // A path with no object at all counts as not existing, even though the tree still has content.
    EXPECT_FALSE(Lwm2mObjectTree_Exists(&t, -1, -1, -1, -1));
    Lwm2mObjectTree_Destroy(&t);
}

class DefinitionTest : public CoreFixture {};

// Both kinds of refusal return -1, so only the last result tells them apart: 1000 when the new
// definition equals the old one, 1001 when something differs.
TEST_F(DefinitionTest, RedefiningAnObjectIsRefusedWithSameOrMismatch) {
    ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, nullptr), 0);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 200);
    EXPECT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, nullptr), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 1000);
    EXPECT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 2, 1, nullptr), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 1001);
    // The name is a prefix of the existing one, which would pass as equal if only the shorter
    // length were compared.
    EXPECT_EQ(Lwm2mCore_DefineObjectType(core, "Devic", 3, 1, 1, nullptr), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 1001);
    EXPECT_EQ(Lwm2mCore_DefineObjectType(core, nullptr, 4, 1, 1, nullptr), -1);
    EXPECT_EQ(Lwm2mCore_DefineObjectType(core, "x", 0x10000, 1, 1, nullptr), -1);
    // The refused calls, including the two with a null name and an ID above 16 bits, must add
    // nothing to the list.
    EXPECT_EQ(Lwm2mList_Count(&core->definitions->objects), 1);
}

TEST_F(DefinitionTest, ResourceChecksInOrder) {
    ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, nullptr), 0);
    struct Case {
        int object, id, type, max, ops, rc, last;
        const char *text;
    } cases[] = {
        {3, 65536, 2, 1, 1, -1, 400, "resource ID out of range"},
        {3, 4, 2, 1, Operations_E, -1, 400, "Executable resource must be type None"},
        {3, 4, 1, 2, Operations_E, -1, 400, "Executable resource must be single-instance"},
        {9, 4, 2, 1, 1, -1, 404, "Failed to retrieve object definition"},
        {3, 65535, 2, 1, 1, 0, 200, nullptr},
        {3, 4, 1, 1, Operations_E, 0, 200, nullptr},
        {3, 4, 1, 1, Operations_E, -1, 1000, "Resource is already defined"},
    };
    // The rows share one core and depend on their order. Resource 4 is refused several times and
    // must not be left defined, or its first valid definition would answer 1000; the last row then
    // repeats that definition and does get 1000.
    for (const Case &c : cases) {
        // Cleared for each row, so a message from an earlier row cannot satisfy the text check.
        lwm2m_test::log_lines().clear();
        EXPECT_EQ(Lwm2mCore_DefineResourceType(core, "r", c.object, c.id, c.type, uint16_t(c.max), 1,
                                               int8_t(c.ops), nullptr),
                  c.rc)
            << c.id;
        EXPECT_EQ(Lwm2mCore_GetLastResult(), c.last) << c.id;
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.text;
        }
    }
    // A walk starts at -1 and follows the order of definition, not of IDs: 65535 was defined
    // before 4 and comes first.
    EXPECT_EQ(Definition_GetNextResourceType(Definition_LookupObjectDefinition(core->definitions, 3), -1),
              65535);
    // For an unknown resource the writable query gives -1, which is not zero, while the readable
    // and type queries give 0. A caller must not use the writable answer as a plain true or false.
    EXPECT_EQ(Definition_IsResourceWritable(core->definitions, 3, 77), -1);
    EXPECT_EQ(Definition_IsResourceReadable(core->definitions, 3, 77), 0);
    EXPECT_EQ(Definition_GetResourceType(core->definitions, 3, 77), 0);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 404);
}

TEST_F(DefinitionTest, ValueSizesAndSensibleDefaults) {
    struct Case {
        int type;
        size_t size;
        int valid;
    } sizes[] = {{2, 0, 0}, {6, 99, 0}, {8, 3, 0}, {3, 4, 0}, {3, 2, 1}, {4, 8, 0}, {5, 1, 0},
                 {5, 2, 1}, {7, 4, 1},  {7, 8, 0}, {1, 0, 1}, {9, 1, 1}, {0, 1, 1}};
    // The result is 0 for lengths that the defaults below also have, such as type 5 with 1 byte or
    // type 7 with 8 bytes, and 1 for other lengths of those types, such as 2 and 4. Types 0 and 9
    // give 1 as well.
    for (const Case &c : sizes) EXPECT_EQ(Lwm2mCore_IsValueSizeValid(c.type, c.size), c.valid) << c.type;
    struct Default {
        int type, length;
    } defaults[] = {{1, 0}, {2, 1}, {3, 8}, {4, 4}, {5, 1}, {6, 0}, {7, 8}, {8, 4}, {10, 8}, {15, 4}};
    for (const Default &d : defaults) {
        uint8_t *v = nullptr;
        // Starting at -1 shows that a length of 0, as for types 1 and 6, was really written.
        int len = -1;
        ASSERT_EQ(Definition_GetSensibleDefault(d.type, &v, &len), 0);
        EXPECT_EQ(len, d.length) << d.type;
        for (int k = 0; k < len; k++) EXPECT_EQ(v[k], 0);
        // The default is allocated for the caller, who has to free it.
        ovra_os_free(v);
    }
    uint8_t *v = nullptr;
    int len = 0;
    EXPECT_EQ(Definition_GetSensibleDefault(0, &v, &len), -1);
    EXPECT_TRUE(logged("Invalid resource type 0"));
}

TEST_F(DefinitionTest, StaticStorageBoundsTextsByTheElementSize) {
    ObjectDefinition *d = Lwm2mDefinition_NewObject("Static", 5000, 0, 2, nullptr);
    ASSERT_EQ(Lwm2mDefinition_AddObjectDefinition(core->definitions, d), 0);
    ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "text", 5000, 0, 2, 1, 1, Operations_RW, nullptr), 0);
    ResourceDefinition *r = Definition_LookupResourceDefinition(core->definitions, 5000, 0);
    char storage[2][9] = {};  // element 8 plus a guard byte per instance
    // Filling with a visible byte instead of zero shows any write past an element, and leaves no
    // ready-made terminator for a short text.
    memset(storage, 'G', sizeof storage);
    r->data_pointer = storage;
    r->element_size = 8;
    // Instance 1 starts at byte 9, so its text fills bytes 9 to 16 and byte 17 is its guard. The
    // element size limits what may be written; the stride only finds the start of each instance.
    r->stride = 9;

    void *value = const_cast<char *>("12345678");  // exactly the element: no terminator stored
    int length = 8;
    bool changed = false;
    // Operation 3 writes and operation 2 reads. A text of exactly 8 bytes fits because no
    // terminator is needed when the element is full.
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 3, 5000, 1, 0, &value, &length, &changed),
              204);
    EXPECT_TRUE(changed);
    EXPECT_EQ(storage[1][8], 'G');
    value = nullptr;
    // The read hands out a pointer into the storage itself, not a copy. With no terminator in the
    // element, the length has to stop at the element size of 8.
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 2, 5000, 1, 0, &value, &length, nullptr),
              205);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(value, storage[1]);

    value = const_cast<char *>("ab");
    length = 2;
    // Instance 0 held only filler, so a length of 2 on reading back means that the write itself
    // marked the end of the short text.
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 3, 5000, 0, 0, &value, &length, &changed),
              204);
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 2, 5000, 0, 0, &value, &length, nullptr),
              205);
    EXPECT_EQ(length, 2);

    value = const_cast<char *>("123456789");
    length = 9;
    // Nine bytes do not fit in an element of 8, and the write is refused with 400 rather than cut
    // short.
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 3, 5000, 0, 0, &value, &length, &changed),
              400);
    // The remaining codes show what static storage supports: operation 0 succeeds with 201, while
    // 4 and 6 are answered with 400.
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 4, 5000, 0, 0, &value, &length, &changed),
              400);
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 0, 5000, 0, 0, &value, &length, &changed),
              201);
    EXPECT_EQ(Lwm2mDefinition_StaticOperation(core->definitions, 6, 5000, -1, 0, &value, &length, &changed),
              400);
}

class StoreTest : public CoreFixture {
   protected:
    void SetUp() override {
        CoreFixture::SetUp();
        store = core->store;
    }
    // Points to the store of the core under test; only the core is deleted in tear-down.
    Lwm2mObjectStore *store = nullptr;
};

TEST_F(StoreTest, InstanceIdsAndLimits) {
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 3, 0, 5), 0);
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 3, 2, 5), 2);
    // An ID of -1 asks for the lowest free one: 0 and 2 are taken, so the new instance gets 1.
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 3, -1, 5), 1);
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 3, 2, 5), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 405);
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 1, 0, 1), 0);
    // The last argument is the most instances the object may have. With a limit of 1, a second
    // instance is refused with 405, the same result as for an ID already in use.
    EXPECT_EQ(ObjectStore_CreateObjectInstance(store, 1, 1, 1), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 405);
    EXPECT_EQ(ObjectStore_CreateResource(store, 7, 0, 1), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 404);
    // Deleting at object level removes the instances but keeps the object's own entry, so it still
    // exists with a count of 0. A delete without any object ID is refused.
    EXPECT_EQ(ObjectStore_Delete(store, 3, -1, -1, -1), 0);
    EXPECT_EQ(ObjectStore_GetNumberOfObjectInstances(store, 3), 0);
    EXPECT_EQ(ObjectStore_Exists(store, 3, -1, -1), 1);
    EXPECT_EQ(ObjectStore_Delete(store, -1, -1, -1, -1), -1);
}

TEST_F(StoreTest, ValuesResizeReportChangesAndKeepIdOrder) {
    ASSERT_EQ(ObjectStore_CreateObjectInstance(store, 3, 0, 1), 0);
    ASSERT_EQ(ObjectStore_CreateResource(store, 3, 0, 1), 1);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t four[4] = {9, 9, 9, 9};
    bool changed = false;
    // The arguments after the resource instance are the total size of the value, the source, the
    // offset in the value and the number of source bytes. On success the call returns the number
    // of source bytes.
    EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 0, 8, eight, 0, 8, &changed), 8);
    EXPECT_TRUE(changed);
    EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 0, 4, four, 0, 4, &changed), 4);
    EXPECT_TRUE(changed);
    // The same bytes at the same size are not a change, and the flag is set back to false, so its
    // earlier value cannot carry over.
    EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 0, 4, four, 0, 4, &changed), 4);
    EXPECT_FALSE(changed);
    const void *v = nullptr;
    int size = 0;
    EXPECT_EQ(ObjectStore_GetResourceInstanceValue(store, 3, 0, 1, 0, &v, &size), 4);
    EXPECT_EQ(memcmp(v, four, 4), 0);
    EXPECT_EQ(ObjectStore_GetResourceInstanceValue(store, 3, 0, 1, 0, nullptr, &size), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 500);

    // The offset plus the source length may not go past the size: 3 + 1 fits in 4, but 3 + 2 does
    // not. The offset itself must lie inside the value, so offset 1 in a size of 1 is refused even
    // with nothing to copy; size 0 with offset 0 is accepted.
    struct Offset {
        int size, start, source_length, rc;
    } offsets[] = {{0, 0, 0, 0}, {1, 1, 0, -1}, {4, 3, 1, 1}, {4, 3, 2, -1}, {4, -1, 1, -1}};
    for (const Offset &c : offsets) {
        // All rows write to resource instance 9, which the accepted ones create; it turns up again
        // in the list of IDs further down.
        EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 9, c.size, four, c.start,
                                                       c.source_length, &changed),
                  c.rc)
            << c.size << "," << c.start;
        if (c.rc < 0) {
            EXPECT_EQ(Lwm2mCore_GetLastResult(), 400);
        }
    }

    for (int ri : {5, 1, 3})
        ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, ri, 1, four, 0, 1, &changed);
    EXPECT_EQ(ObjectStore_Delete(store, 3, 0, 1, 0), 0);
    EXPECT_EQ(ObjectStore_Delete(store, 3, 0, 1, 0), -1);
    std::vector<int> order;
    // Probing IDs 0 to 9 shows which instances are left: 1, 3 and 5 from the loop above and 9 from
    // the offset rows. Instance 0 was deleted.
    for (int ri = 0; ri < 10; ri++)
        if (ObjectStore_GetResourceInstanceValue(store, 3, 0, 1, ri, &v, &size) >= 0) order.push_back(ri);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 9}));
    // A write does not create a missing object instance; it fails and logs the missing part of the
    // path.
    EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 1, 1, 0, 1, four, 0, 1, &changed), -1);
    EXPECT_TRUE(logged("Failed to lookup object 3 instance 1"));
    // The path text ends at the first level given as -1.
    EXPECT_STREQ(ObjectStore_GetPathText(3, 0, 1), "3/0/1");
    EXPECT_STREQ(ObjectStore_GetPathText(3, 0, -1), "3/0");
    EXPECT_STREQ(ObjectStore_GetPathText(3, -1, -1), "3");
}

TEST_F(StoreTest, OutOfMemoryLeavesTheOldValue) {
    ASSERT_EQ(ObjectStore_CreateObjectInstance(store, 3, 0, 1), 0);
    ASSERT_EQ(ObjectStore_CreateResource(store, 3, 0, 1), 1);
    const uint8_t two[2] = {7, 7};
    bool changed;
    ASSERT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 0, 2, two, 0, 2, &changed), 2);
    std::vector<uint8_t> big(5000, 1);
    // The new value needs 5000 bytes, above this limit, so the larger block cannot be allocated.
    // The old value may only be given up once the new block is there.
    ovra_os_mem_fail_over(4000);
    EXPECT_EQ(ObjectStore_SetResourceInstanceValue(store, 3, 0, 1, 0, 5000, big.data(), 0, 5000, &changed),
              -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 999);
    ovra_os_mem_fail_over(SIZE_MAX);
    const void *v;
    int size;
    // The 2-byte value is still in place after the failed write.
    EXPECT_EQ(ObjectStore_GetResourceInstanceValue(store, 3, 0, 1, 0, &v, &size), 2);
}

class CoreValuesTest : public CoreFixture {};

TEST_F(CoreValuesTest, NewInstanceGetsItsMandatoryResourcesWithDefaults) {
    // The fourth number is the minimum. Resources 0, 1 and 8 have one above 0 and are created with
    // the instance, which makes the count 3; resources 2 and 7 wait until they are asked for.
    define(1, 4, 0,
           {{0, 3, 1, 1, Operations_R},    // mandatory integer
            {1, 2, 1, 1, Operations_RW},   // mandatory string
            {2, 3, 1, 0, Operations_RW},   // optional
            {7, 10, 8, 0, Operations_RW},  // optional multiple
            {8, 10, 8, 2, Operations_RW}});
    EXPECT_EQ(Lwm2mCore_AddObjectInstance(core, 1, 0), 0);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 201);
    EXPECT_EQ(Lwm2mCore_GetNumResources(core, 1, 0), 3);
    EXPECT_TRUE(Lwm2mCore_Exists(core, 1, 0, 0, 0));
    EXPECT_FALSE(Lwm2mCore_Exists(core, 1, 0, 2, -1));
    // A minimum of 2 creates two resource instances at once.
    EXPECT_EQ(Lwm2mCore_GetNumResourceInstances(core, 1, 0, 8), 2);
    const void *v = nullptr;
    int len = 0;
    // Reading returns the length of the value: 8 bytes for the default integer and a single byte
    // for the default string.
    EXPECT_EQ(Lwm2mCore_ReadResourceValue(core, 1, 0, 0, 0, &v, &len), 8);
    EXPECT_EQ(Lwm2mCore_ReadResourceValue(core, 1, 0, 1, 0, &v, &len), 1);

    EXPECT_EQ(Lwm2mCore_CreateOptionalResource(core, 1, 0, 2), 0);
    EXPECT_EQ(Lwm2mCore_CreateOptionalResource(core, 1, 0, 2), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 405);
    // A missing object instance is answered with 405, the same result as for a resource that
    // already exists, so this result alone does not tell which of the two happened.
    EXPECT_EQ(Lwm2mCore_CreateOptionalResource(core, 1, 3, 2), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 405);

    const uint8_t text[] = "abc";
    // A write returns 0 and leaves 204 as the last result, whereas a read returns the length.
    EXPECT_EQ(Lwm2mCore_WriteResourceValue(core, 1, 0, 1, 0, text, 3), 0);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 204);
    EXPECT_EQ(Lwm2mCore_ReadResourceValue(core, 1, 0, 1, 0, &v, &len), 3);
    // A resource instance ID above 16 bits gives 500, but an undefined resource gives 404.
    EXPECT_EQ(Lwm2mCore_WriteResourceValue(core, 1, 0, 1, 65536, text, 3), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 500);
    EXPECT_EQ(Lwm2mCore_WriteResourceValue(core, 1, 0, 99, 0, text, 3), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 404);

    // Unlike the store, the core does not pick an ID for -1. A caller gets one from the next-free
    // query and passes it in.
    EXPECT_EQ(Lwm2mCore_AddObjectInstance(core, 1, -1), -1);
    EXPECT_EQ(Lwm2mCore_AddObjectInstance(core, 9, 0), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 404);
    // Adding an instance that is already there succeeds here, whereas the store refuses it with
    // 405.
    EXPECT_EQ(Lwm2mCore_AddObjectInstance(core, 1, 0), 0);  // exists: success
    // The search begins after the given ID: from -1 it passes the taken 0 and finds 1, and after
    // 65535 there is no ID left.
    EXPECT_EQ(Lwm2mCore_GetNextFreeInstanceID(core, 1, -1), 1);
    EXPECT_EQ(Lwm2mCore_GetNextFreeInstanceID(core, 1, 65535), -1);
}

TEST_F(CoreValuesTest, OperationHandlerObjectsAnswerThroughTheirHandler) {
    // The handler is passed as a plain function pointer, so the lambda cannot capture anything and
    // its state has to be static. Statics outlive a run of the test, hence the clearing.
    static int calls[7];
    memset(calls, 0, sizeof calls);
    static uint8_t stored[16];
    static int stored_len;
    Lwm2mOperationHandler handler = [](void *, int op, int, int, int, int, void **value, int *length,
                                       bool *changed) -> int {
        // Indexed by the operation code, so the array has room for codes 0 to 6.
        calls[op]++;
        switch (op) {
            case 0:
                return 201;
            case 2:
                *value = stored;
                *length = stored_len;
                // The reader gets a pointer to the handler's own buffer, which the next write
                // changes.
                return 205;
            case 3:
                // The length is checked before the copy because the buffer holds 16 bytes; the
                // test later sends 20 to reach this branch.
                if (*length > 16) return 400;
                memcpy(stored, *value, size_t(*length));
                stored_len = *length;
                *changed = true;
                return 204;
            case 4:
                return 200;
            case 5:
                return 201;
            default:
                return 400;
        }
    };
    ObjectDefinition *d = Lwm2mDefinition_NewObject("Mod", 3300, 0, 2, handler);
    ASSERT_EQ(Lwm2mDefinition_AddObjectDefinition(core->definitions, d), 0);
    ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "v", 3300, 5700, 2, 1, 1, Operations_RW, nullptr), 0);
    ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "x", 3300, 5605, 1, 1, 0, Operations_E, nullptr), 0);
    // The resources were defined without a handler, so each definition is looked up and given one
    // before an instance is created.
    Definition_LookupResourceDefinition(core->definitions, 3300, 5700)->handler = handler;
    Definition_LookupResourceDefinition(core->definitions, 3300, 5605)->handler = handler;
    EXPECT_EQ(Lwm2mCore_AddObjectInstance(core, 3300, 0), 0);
    // The object and both resources share one handler and one set of counters. Adding the instance
    // must therefore lead to a single operation 0 and a single operation 5 over all of them; of
    // the two resources only 5700 has a minimum above 0.
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[5], 1);
    EXPECT_TRUE(Lwm2mCore_Exists(core, 3300, 0, 5700, 0));
    const uint8_t text[] = "hello";
    EXPECT_EQ(Lwm2mCore_WriteResourceValue(core, 3300, 0, 5700, 0, text, 5), 0);
    const void *v;
    int len;
    EXPECT_EQ(Lwm2mCore_ReadResourceValue(core, 3300, 0, 5700, 0, &v, &len), 5);
    EXPECT_EQ(memcmp(v, "hello", 5), 0);
    uint8_t big[20] = {};
    // The handler answers 400 to the oversized write. The caller sees only -1, and the handler's
    // code is kept as the last result.
    EXPECT_EQ(Lwm2mCore_WriteResourceValue(core, 3300, 0, 5700, 0, big, 20), -1);
    EXPECT_EQ(Lwm2mCore_GetLastResult(), 400);
    EXPECT_EQ(Lwm2mCore_ExecuteResource(core, 3300, 0, 5605, nullptr, 0), 1);
}

TEST(Lwm2mQuery, SplitsOnAmpersandAndQuestionMark) {
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, std::string>> pairs;  // "-" for no value
    } cases[] = {
        {"pmin=10&pmax=60", {{"pmin", "10"}, {"pmax", "60"}}},
        {"?ep=dev&&lt=300?b", {{"ep", "dev"}, {"lt", "300"}, {"b", "-"}}},
        {"cancel&st=", {{"cancel", "-"}, {"st", "-"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&?", {}},
    };
    // Empty pieces between separators are dropped, so "&&?" gives no pairs. A piece is split at
    // its first equals sign only, making "a=b=c" the key "a" with the value "b=c". A key with
    // nothing after the equals sign has a null value, just like a key without one.
    for (const Case &c : cases) {
        int n = -1;
        Lwm2mQueryPair *pairs = Lwm2mCore_SplitUpQuery(c.text, &n);
        ASSERT_EQ(n, int(c.pairs.size())) << c.text;
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(pairs[k].key, c.pairs[size_t(k)].first) << c.text;
            EXPECT_EQ(pairs[k].value ? std::string(pairs[k].value) : "-", c.pairs[size_t(k)].second)
                << c.text;
        }
        // The pairs are released together with their count, including when the count is 0.
        Lwm2mCore_FreeQuery(pairs, n);
    }
}

// Builds the IPv4 socket address byte by byte: family 2 in byte 1, the port in bytes 2 and 3, the
// address from byte 4, 16 bytes in all. The port is in network order, so 5684 is stored as 0x16
// 0x34.
Lwm2mAddress v4(const char *ip, int port, int secure = 0) {
    Lwm2mAddress a{};
    a.length = 16;
    a.sa[1] = 2;
    uint16_t p = htons(uint16_t(port));
    memcpy(a.sa + 2, &p, 2);
    inet_pton(AF_INET, ip, a.sa + 4);
    a.secure = uint8_t(secure);
    return a;
}

// The IPv6 form is 28 bytes long and has the flow value in bytes 4 to 7, which moves the address
// to byte 8. The flow value is copied in host order, which is enough for telling two addresses
// apart.
Lwm2mAddress v6(const char *ip, int port, uint32_t flow) {
    Lwm2mAddress a{};
    a.length = 28;
    a.sa[1] = 10;
    uint16_t p = htons(uint16_t(port));
    memcpy(a.sa + 2, &p, 2);
    memcpy(a.sa + 4, &flow, 4);
    inet_pton(AF_INET6, ip, a.sa + 8);
    return a;
}

TEST(Lwm2mUtil, AddressesCompareAndPrint) {
    Lwm2mAddress a = v4("192.0.2.1", 5684), b = v4("192.0.2.1", 5684, 1), c = v4("192.0.2.1", 5683);
    // The two differ only in the secure mark, which does not take part in the comparison; a
    // different port does.
    EXPECT_EQ(Lwm2mCore_CompareAddresses(&a, &b), 0);
    EXPECT_NE(Lwm2mCore_CompareAddresses(&a, &c), 0);
    Lwm2mAddress x = v6("2001:db8::1", 5683, 1), y = v6("2001:db8::1", 5683, 7),
                 z = v6("2001:db8::2", 5683, 1);
    // A different flow value, 1 against 7, still means the same peer.
    EXPECT_EQ(Lwm2mCore_CompareAddresses(&x, &y), 0);
    EXPECT_NE(Lwm2mCore_CompareAddresses(&x, &z), 0);
    Lwm2mAddress none{};
    // An address of length 0 cannot be compared and gives -1, as a null one does. Callers should
    // test for 0, since any other result means not equal or not comparable.
    EXPECT_EQ(Lwm2mCore_CompareAddresses(&none, &a), -1);
    EXPECT_EQ(Lwm2mCore_CompareAddresses(nullptr, &a), -1);
    EXPECT_STREQ(Lwm2mCore_DebugPrintAddress(&a), "192.0.2.1:5684");
    // IPv6 addresses are printed in brackets, so the colon before the port cannot be taken for
    // part of the address.
    EXPECT_STREQ(Lwm2mCore_DebugPrintAddress(&x), "[2001:db8::1]:5683");
    EXPECT_STREQ(Lwm2mCore_DebugPrintAddress(nullptr), "Error");
}

TEST(Lwm2mUtil, HexTextToBytes) {
    uint8_t *bytes = nullptr;
    // The third argument is the length of the text, two digits for each byte. Both letter cases
    // are accepted: "0a" is 10 and "1B" is 16 + 11 = 27.
    EXPECT_EQ(hexstr_to_bytes("0a1B", &bytes, 4), 0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 27);
    // An odd length gives -2, as does a missing output pointer; a length that does not match the
    // text gives -1.
    EXPECT_EQ(hexstr_to_bytes("abc", &bytes, 3), -2);
    EXPECT_EQ(hexstr_to_bytes("ab", &bytes, 4), -1);
    EXPECT_EQ(hexstr_to_bytes("ab", nullptr, 2), -2);
    ovra_os_free(bytes);
    uint8_t out[2];
    // This variant writes to the caller's buffer and has the opposite result: 1 for success and 0
    // for a bad digit, where the function above returns 0 for success.
    EXPECT_EQ(zavel_lwm2m_utils_generic_hex_to_bytes(out, "ff01", 4), 1);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(zavel_lwm2m_utils_generic_hex_to_bytes(out, "fg", 2), 0);
}

TEST(Lwm2mUtil, Base64RoundTripsAndRefusesBadText) {
    // Lengths 0 to 6 cover every remainder of a division by 3, and so no, one and two padding
    // characters. The last text contains a zero byte, so it is built with an explicit length of 3.
    for (const std::string &s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                         std::string("\0\xff\x10", 3)}) {
        char text[32];
        int n = lwm2m_base64_encode(reinterpret_cast<const uint8_t *>(s.data()), s.size(), text, sizeof text);
        ASSERT_GE(n, 0);
        uint8_t back[32];
        int m = lwm2m_base64_decode(text, size_t(n), back, sizeof back);
        ASSERT_EQ(m, int(s.size())) << text;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), size_t(m)), s);
    }
    char text[16];
    lwm2m_base64_encode(reinterpret_cast<const uint8_t *>("foobar"), 6, text, sizeof text);
    // Six bytes give eight characters without padding, and the encoder ends the text with a
    // terminator.
    EXPECT_STREQ(text, "Zm9vYmFy");
    uint8_t out[16];
    // In turn: a length that is not a multiple of 4, a character after padding, three padding
    // characters, a character outside the alphabet, and padding at the start.
    for (const char *bad : {"Zm9", "Zm=v", "Z===", "Zm9v*mFy", "=m9v"})
        EXPECT_EQ(lwm2m_base64_decode(bad, strlen(bad), out, sizeof out), -1) << bad;
    // The text decodes to 6 bytes, one more than the buffer has, so it is refused instead of cut.
    EXPECT_EQ(lwm2m_base64_decode("Zm9vYmFy", 8, out, 5), -1);  // short out
}

TEST(Lwm2mUtil, ServerUrlsDecode) {
    struct Case {
        const char *url;
        int rc;
        const char *scheme, *host;
        int port;
    } cases[] = {
        {"coap://192.0.2.1:5683", 0, "coap", "192.0.2.1", 5683},
        {"coaps://[2001:db8::1]:5684", 0, "coaps", "2001:db8::1", 5684},
        {"coap://example.net", 0, "coap", "example.net", -1},
        {"coaps://[2001:db8::1:5684", -1, "", "", 0},
        {"coap://host:99999", -1, "", "", 0},
        {"host:5683", -1, "", "", 0},
    };
    // A URL without a port succeeds with -1, so the caller can choose a default. An IPv6 host
    // comes back without its brackets. A missing closing bracket, a port above 65535 and a missing
    // scheme are refused.
    for (const Case &c : cases) {
        char scheme[8], host[64];
        int port = 0;
        EXPECT_EQ(
            zavel_lwm2m_utils_generic_decode_url(c.url, scheme, sizeof scheme, host, sizeof host, &port),
            c.rc)
            << c.url;
        // The outputs are compared only on success; the test expects nothing of them after a
        // refusal.
        if (c.rc == 0) {
            EXPECT_STREQ(scheme, c.scheme);
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // 65535 marks a level that is not given. Levels may only be left out from the end: {3, 0} with
    // nothing below it is valid, but a resource 1 below a missing instance is not.
    const uint16_t ok[4] = {3, 0, 65535, 65535}, bad[4] = {3, 65535, 1, 65535};
    EXPECT_EQ(zavel_lwm2m_utils_uri_is_valid(ok), 1);
    EXPECT_EQ(zavel_lwm2m_utils_uri_is_valid(bad), 0);
}

}  // namespace
