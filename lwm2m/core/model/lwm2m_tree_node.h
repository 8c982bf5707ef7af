#pragma once

// Lwm2mTreeNode: the one node type of every value tree of the core (payloads
// going in and out of the serializers, read-outs of the objects, backups of
// replacing writes, default values) and of the object tree, the core's
// record of which paths exist. Children are kept in ascending id order.

#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

enum Lwm2mTreeNodeType : uint8_t {
    Lwm2mTreeNodeType_ResourceInstance = 0,
    Lwm2mTreeNodeType_Resource = 1,
    Lwm2mTreeNodeType_ObjectInstance = 2,
    Lwm2mTreeNodeType_Object = 3,
    Lwm2mTreeNodeType_Root = 4,
    Lwm2mTreeNodeType_Unset = 5,
};

struct Lwm2mTreeNode {
    Lwm2mTreeNode *parent;
    Lwm2mList sibling;
    Lwm2mList children;
    uint8_t kind;
    void *definition;
    int32_t id;
    uint8_t *value;
    uint16_t length;
    uint8_t create;
    uint8_t replace;
    uint8_t value_inline;  // the value lives in the node's own block
};

Lwm2mTreeNode *Lwm2mTreeNode_Create(void);
int Lwm2mTreeNode_Delete(Lwm2mTreeNode *node);
int Lwm2mTreeNode_DeleteSingle(Lwm2mTreeNode *node);
int Lwm2mTreeNode_AddChild(Lwm2mTreeNode *parent, Lwm2mTreeNode *child);
Lwm2mTreeNode *Lwm2mTreeNode_GetFirstChild(Lwm2mTreeNode *node);
Lwm2mTreeNode *Lwm2mTreeNode_GetNextChild(Lwm2mTreeNode *parent, Lwm2mTreeNode *child);
Lwm2mTreeNode *Lwm2mTreeNode_FindChild(Lwm2mTreeNode *parent, uint16_t id);
int Lwm2mTreeNode_GetChildCount(Lwm2mTreeNode *node);
int Lwm2mTreeNode_HasChildren(Lwm2mTreeNode *node);
int Lwm2mTreeNode_GetID(Lwm2mTreeNode *node, int *id);
int Lwm2mTreeNode_SetID(Lwm2mTreeNode *node, int id);
int Lwm2mTreeNode_GetType(Lwm2mTreeNode *node);
int Lwm2mTreeNode_SetType(Lwm2mTreeNode *node, int kind);
void *Lwm2mTreeNode_GetDefinition(Lwm2mTreeNode *node);
int Lwm2mTreeNode_SetDefinition(Lwm2mTreeNode *node, void *definition);
const uint8_t *Lwm2mTreeNode_GetValue(Lwm2mTreeNode *node, uint16_t *length);
// A stored value as the serializers read it: a signed integer of 1, 2, 4 or
// 8 bytes, a float of 4 or 8 bytes (host order); false for another length.
bool Lwm2mCore_StoredInt(const uint8_t *value, int length, int64_t *out);
bool Lwm2mCore_StoredFloat(const uint8_t *value, int length, double *out);
int Lwm2mTreeNode_SetValue(Lwm2mTreeNode *node, const uint8_t *value, uint16_t length);
int Lwm2mTreeNode_IsCreate(Lwm2mTreeNode *node);
int Lwm2mTreeNode_IsReplace(Lwm2mTreeNode *node);
int Lwm2mTreeNode_SetCreate(Lwm2mTreeNode *node, int mark);
int Lwm2mTreeNode_SetReplace(Lwm2mTreeNode *node, int mark);
Lwm2mTreeNode *Lwm2mTreeNode_CopyDeep(Lwm2mTreeNode *node);

// A new node of a kind and id (NULL when memory is short).
Lwm2mTreeNode *Lwm2mTreeNode_New(int kind, int id);
// The same with its value, in one block (the decoders' many small values).
Lwm2mTreeNode *Lwm2mTreeNode_NewWithValue(int kind, int id, const uint8_t *value, uint16_t length);

// The object tree: a root node with object, instance, resource and
// resource-instance nodes below it, ids only. -1 stands for an absent level.
struct Lwm2mObjectTree {
    Lwm2mTreeNode *root;
};
struct Lwm2mObjectTreeCursor {
    int object, instance, resource, resource_instance;
};

int Lwm2mObjectTree_Create(Lwm2mObjectTree *tree);
void Lwm2mObjectTree_Destroy(Lwm2mObjectTree *tree);
int Lwm2mObjectTree_AddResourceInstance(Lwm2mObjectTree *tree, int o, int i, int r, int ri);
int Lwm2mObjectTree_AddObject(Lwm2mObjectTree *tree, int o);
int Lwm2mObjectTree_AddInstance(Lwm2mObjectTree *tree, int o, int i);
int Lwm2mObjectTree_AddResource(Lwm2mObjectTree *tree, int o, int i, int r);
int Lwm2mObjectTree_Exists(Lwm2mObjectTree *tree, int o, int i, int r, int ri);
int Lwm2mObjectTree_Delete(Lwm2mObjectTree *tree, int o, int i, int r, int ri);
// Advance the cursor's level to the next existing id; -1 at the end.
int Lwm2mObjectTree_GetNextObjectID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *cursor);
int Lwm2mObjectTree_GetNextObjectInstanceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *cursor);
int Lwm2mObjectTree_GetNextResourceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *cursor);
int Lwm2mObjectTree_GetNextResourceInstanceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *cursor);
int Lwm2mObjectTree_GetNumObjectInstances(Lwm2mObjectTree *tree, int o);
int Lwm2mObjectTree_GetNumResources(Lwm2mObjectTree *tree, int o, int i);
int Lwm2mObjectTree_GetNumResourceInstances(Lwm2mObjectTree *tree, int o, int i, int r);
// The node of a path (levels after the first -1 are ignored), or NULL.
Lwm2mTreeNode *Lwm2mObjectTree_Find(Lwm2mObjectTree *tree, int o, int i, int r, int ri);
