#include "lwm2m/core/model/lwm2m_tree_node.h"

#include <stddef.h>
#include <string.h>

#include "ovra/ovra_os.h"

namespace {

Lwm2mTreeNode *of_sibling(Lwm2mList *link) {
    return reinterpret_cast<Lwm2mTreeNode *>(reinterpret_cast<char *>(link) -
                                             offsetof(Lwm2mTreeNode, sibling));
}

void unlink(Lwm2mTreeNode *node) {
    Lwm2mList_Remove(&node->sibling);
    node->parent = nullptr;
}

void free_value(Lwm2mTreeNode *node) {
    if (!node->value_inline) ovra_os_free(node->value);
}

void init(Lwm2mTreeNode *node) {
    Lwm2mList_Init(&node->sibling);
    Lwm2mList_Init(&node->children);
    node->kind = Lwm2mTreeNodeType_Unset;
    node->id = -1;
}

}  // namespace

Lwm2mTreeNode *Lwm2mTreeNode_Create(void) {
    auto *node = static_cast<Lwm2mTreeNode *>(ovra_os_calloc(sizeof(Lwm2mTreeNode)));
    if (node == nullptr) return nullptr;
    init(node);
    return node;
}

Lwm2mTreeNode *Lwm2mTreeNode_New(int kind, int id) {
    Lwm2mTreeNode *node = Lwm2mTreeNode_Create();
    if (node == nullptr) return nullptr;
    node->kind = uint8_t(kind);
    node->id = id;
    return node;
}

Lwm2mTreeNode *Lwm2mTreeNode_NewWithValue(int kind, int id, const uint8_t *value, uint16_t length) {
    if (value == nullptr && length > 0) return nullptr;
    // The value and its spare terminating byte follow the node.
    auto *node = static_cast<Lwm2mTreeNode *>(ovra_os_malloc(sizeof(Lwm2mTreeNode) + length + 1u));
    if (node == nullptr) return nullptr;
    memset(node, 0, sizeof *node);
    init(node);
    node->kind = uint8_t(kind);
    node->id = id;
    node->value = reinterpret_cast<uint8_t *>(node + 1);
    node->value_inline = 1;
    node->length = length;
    if (length) memcpy(node->value, value, length);
    node->value[length] = 0;
    return node;
}

int Lwm2mTreeNode_Delete(Lwm2mTreeNode *node) {
    if (node == nullptr) return 0;
    unlink(node);
    // Iterative over the subtree: deep payload trees need no deep stack.
    Lwm2mTreeNode *cur = node;
    while (cur != nullptr) {
        if (!Lwm2mList_IsEmpty(&cur->children)) {
            cur = of_sibling(cur->children.next);
            continue;
        }
        Lwm2mTreeNode *up = cur->parent;
        if (cur != node) Lwm2mList_Remove(&cur->sibling);
        free_value(cur);
        ovra_os_free(cur);
        cur = (cur == node) ? nullptr : up;
    }
    return 0;
}

int Lwm2mTreeNode_DeleteSingle(Lwm2mTreeNode *node) {
    if (node == nullptr) return -1;
    unlink(node);
    free_value(node);
    ovra_os_free(node);
    return 0;
}

int Lwm2mTreeNode_AddChild(Lwm2mTreeNode *parent, Lwm2mTreeNode *child) {
    if (parent == nullptr || child == nullptr) return -1;
    child->parent = parent;
    Lwm2mList *head = &parent->children;
    // Decoders add children in ascending order: the last child decides first.
    if (Lwm2mList_IsEmpty(head) || of_sibling(head->previous)->id <= child->id) {
        Lwm2mList_Append(head, &child->sibling);
        return 0;
    }
    for (Lwm2mList *p = head->next; p != head; p = p->next) {
        if (of_sibling(p)->id > child->id) {
            Lwm2mList_InsertBefore(&child->sibling, p);
            return 0;
        }
    }
    Lwm2mList_Append(head, &child->sibling);
    return 0;
}

Lwm2mTreeNode *Lwm2mTreeNode_GetFirstChild(Lwm2mTreeNode *node) {
    if (node == nullptr || Lwm2mList_IsEmpty(&node->children)) return nullptr;
    return of_sibling(node->children.next);
}

Lwm2mTreeNode *Lwm2mTreeNode_GetNextChild(Lwm2mTreeNode *parent, Lwm2mTreeNode *child) {
    if (parent == nullptr || child == nullptr || child->sibling.next == &parent->children) return nullptr;
    if (child->sibling.next == &child->sibling) return nullptr;
    return of_sibling(child->sibling.next);
}

Lwm2mTreeNode *Lwm2mTreeNode_FindChild(Lwm2mTreeNode *parent, uint16_t id) {
    if (parent == nullptr) return nullptr;
    // Decoders look up the child they added last: it is tried first.
    if (!Lwm2mList_IsEmpty(&parent->children)) {
        Lwm2mTreeNode *last = of_sibling(parent->children.previous);
        Lwm2mList *before = last->sibling.previous;
        if (uint16_t(last->id) == id && last->id >= 0 &&
            (before == &parent->children || of_sibling(before)->id < last->id))
            return last;
    }
    for (Lwm2mList *p = parent->children.next; p != &parent->children; p = p->next) {
        Lwm2mTreeNode *c = of_sibling(p);
        if (uint16_t(c->id) == id && c->id >= 0) return c;
    }
    return nullptr;
}

int Lwm2mTreeNode_GetChildCount(Lwm2mTreeNode *node) {
    if (node == nullptr) return -1;
    return Lwm2mList_Count(&node->children);
}

int Lwm2mTreeNode_HasChildren(Lwm2mTreeNode *node) {
    return node != nullptr && !Lwm2mList_IsEmpty(&node->children) ? 1 : 0;
}

int Lwm2mTreeNode_GetID(Lwm2mTreeNode *node, int *id) {
    if (node == nullptr || id == nullptr) return -1;
    *id = node->id;
    return 0;
}

int Lwm2mTreeNode_SetID(Lwm2mTreeNode *node, int id) {
    if (node == nullptr) return -1;
    node->id = id;
    return 0;
}

int Lwm2mTreeNode_GetType(Lwm2mTreeNode *node) {
    return node == nullptr ? int(Lwm2mTreeNodeType_Unset) : int(node->kind);
}

int Lwm2mTreeNode_SetType(Lwm2mTreeNode *node, int kind) {
    if (node == nullptr || kind < 0 || kind > Lwm2mTreeNodeType_Unset) return -1;
    node->kind = uint8_t(kind);
    return 0;
}

void *Lwm2mTreeNode_GetDefinition(Lwm2mTreeNode *node) {
    return node == nullptr ? nullptr : node->definition;
}

int Lwm2mTreeNode_SetDefinition(Lwm2mTreeNode *node, void *definition) {
    if (node == nullptr || definition == nullptr) return -1;
    node->definition = definition;
    return 0;
}

const uint8_t *Lwm2mTreeNode_GetValue(Lwm2mTreeNode *node, uint16_t *length) {
    if (node == nullptr) {
        if (length) *length = 0;
        return nullptr;
    }
    if (length) *length = node->length;
    return node->value;
}

int Lwm2mTreeNode_SetValue(Lwm2mTreeNode *node, const uint8_t *value, uint16_t length) {
    if (node == nullptr || (value == nullptr && length > 0)) return -1;
    if (node->value == nullptr || node->length != length) {
        // One spare byte keeps a text value terminated for whoever prints it.
        auto *block = static_cast<uint8_t *>(ovra_os_malloc(size_t(length) + 1));
        if (block == nullptr) return -1;
        free_value(node);
        node->value = block;
        node->value_inline = 0;
        node->length = length;
    }
    if (length) memmove(node->value, value, length);
    node->value[length] = 0;
    return 0;
}

int Lwm2mTreeNode_IsCreate(Lwm2mTreeNode *node) {
    return node ? node->create : 0;
}
int Lwm2mTreeNode_IsReplace(Lwm2mTreeNode *node) {
    return node ? node->replace : 0;
}

int Lwm2mTreeNode_SetCreate(Lwm2mTreeNode *node, int mark) {
    if (node == nullptr) return -1;
    node->create = mark ? 1 : 0;
    return 0;
}

int Lwm2mTreeNode_SetReplace(Lwm2mTreeNode *node, int mark) {
    if (node == nullptr) return -1;
    node->replace = mark ? 1 : 0;
    return 0;
}

namespace {
Lwm2mTreeNode *copy_one(const Lwm2mTreeNode *src) {
    Lwm2mTreeNode *n = Lwm2mTreeNode_New(src->kind, src->id);
    if (n == nullptr) return nullptr;
    n->definition = src->definition;
    if (src->value != nullptr && Lwm2mTreeNode_SetValue(n, src->value, src->length) != 0) {
        ovra_os_free(n);
        return nullptr;
    }
    return n;
}
}  // namespace

Lwm2mTreeNode *Lwm2mTreeNode_CopyDeep(Lwm2mTreeNode *node) {
    if (node == nullptr) return nullptr;
    Lwm2mTreeNode *copy = copy_one(node);
    if (copy == nullptr) return nullptr;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(node); c; c = Lwm2mTreeNode_GetNextChild(node, c)) {
        Lwm2mTreeNode *cc = Lwm2mTreeNode_CopyDeep(c);
        if (cc == nullptr) {
            Lwm2mTreeNode_Delete(copy);
            return nullptr;
        }
        Lwm2mTreeNode_AddChild(copy, cc);
    }
    return copy;
}

// Object tree.

namespace {

bool ids_in_range(int o, int i, int r, int ri) {
    return o >= 0 && o <= 65534 && i >= -1 && i <= 65535 && r >= -1 && r <= 65535 && ri >= -1 && ri <= 65535;
}

// Finds or (with make) creates the child of an id; created tells which.
Lwm2mTreeNode *child_of(Lwm2mTreeNode *parent, int id, int kind, bool make, bool *created) {
    Lwm2mTreeNode *c = Lwm2mTreeNode_FindChild(parent, uint16_t(id));
    if (c != nullptr || !make) return c;
    c = Lwm2mTreeNode_New(kind, id);
    if (c == nullptr) return nullptr;
    Lwm2mTreeNode_AddChild(parent, c);
    if (created) *created = true;
    return c;
}

// Adds the path down to `depth` levels (1 object .. 4 resource instance);
// 1 when the deepest node was created, 0 when it existed, -1 on failure.
int add_path(Lwm2mObjectTree *tree, int depth, int o, int i, int r, int ri) {
    if (tree == nullptr || tree->root == nullptr) return -1;
    const int ids[4] = {o, i, r, ri};
    for (int k = 0; k < depth; k++)
        if (ids[k] < 0) return -1;
    if (!ids_in_range(o, i, r, ri)) return -1;
    Lwm2mTreeNode *n = tree->root;
    bool created = false;
    for (int k = 0; k < depth; k++) {
        created = false;
        n = child_of(n, ids[k], Lwm2mTreeNodeType_Object - k, true, &created);
        if (n == nullptr) return -1;
    }
    return created ? 1 : 0;
}

}  // namespace

int Lwm2mObjectTree_Create(Lwm2mObjectTree *tree) {
    if (tree == nullptr) return -1;
    tree->root = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Root, -1);
    return tree->root ? 0 : -1;
}

void Lwm2mObjectTree_Destroy(Lwm2mObjectTree *tree) {
    if (tree == nullptr) return;
    Lwm2mTreeNode_Delete(tree->root);
    tree->root = nullptr;
}

int Lwm2mObjectTree_AddResourceInstance(Lwm2mObjectTree *tree, int o, int i, int r, int ri) {
    return add_path(tree, 4, o, i, r, ri) < 0 ? -1 : 0;
}
int Lwm2mObjectTree_AddObject(Lwm2mObjectTree *tree, int o) {
    return add_path(tree, 1, o, -1, -1, -1) == 1 ? 0 : -1;
}
int Lwm2mObjectTree_AddInstance(Lwm2mObjectTree *tree, int o, int i) {
    return add_path(tree, 2, o, i, -1, -1) == 1 ? 0 : -1;
}
int Lwm2mObjectTree_AddResource(Lwm2mObjectTree *tree, int o, int i, int r) {
    return add_path(tree, 3, o, i, r, -1) == 1 ? 0 : -1;
}

Lwm2mTreeNode *Lwm2mObjectTree_Find(Lwm2mObjectTree *tree, int o, int i, int r, int ri) {
    if (tree == nullptr || tree->root == nullptr) return nullptr;
    const int ids[4] = {o, i, r, ri};
    Lwm2mTreeNode *n = tree->root;
    for (int k = 0; k < 4 && ids[k] != -1; k++) {
        if (ids[k] < 0 || ids[k] > 65535) return nullptr;
        n = Lwm2mTreeNode_FindChild(n, uint16_t(ids[k]));
        if (n == nullptr) return nullptr;
    }
    return n;
}

int Lwm2mObjectTree_Exists(Lwm2mObjectTree *tree, int o, int i, int r, int ri) {
    if (o < 0) return 0;
    return Lwm2mObjectTree_Find(tree, o, i, r, ri) != nullptr ? 1 : 0;
}

int Lwm2mObjectTree_Delete(Lwm2mObjectTree *tree, int o, int i, int r, int ri) {
    if (o < 0) return -1;
    Lwm2mTreeNode *n = Lwm2mObjectTree_Find(tree, o, i, r, ri);
    if (n == nullptr) return -1;
    Lwm2mTreeNode_Delete(n);
    return 0;
}

namespace {
int next_id(Lwm2mTreeNode *parent, int *slot) {
    if (parent == nullptr) return -1;
    for (Lwm2mTreeNode *c = Lwm2mTreeNode_GetFirstChild(parent); c;
         c = Lwm2mTreeNode_GetNextChild(parent, c)) {
        if (*slot == -1 || c->id > *slot) {
            *slot = c->id;
            return c->id;
        }
    }
    *slot = -1;
    return -1;
}
}  // namespace

int Lwm2mObjectTree_GetNextObjectID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *c) {
    if (tree == nullptr || c == nullptr) return -1;
    return next_id(tree->root, &c->object);
}
int Lwm2mObjectTree_GetNextObjectInstanceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *c) {
    if (c == nullptr || c->object < 0) return -1;
    return next_id(Lwm2mObjectTree_Find(tree, c->object, -1, -1, -1), &c->instance);
}
int Lwm2mObjectTree_GetNextResourceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *c) {
    if (c == nullptr || c->object < 0 || c->instance < 0) return -1;
    return next_id(Lwm2mObjectTree_Find(tree, c->object, c->instance, -1, -1), &c->resource);
}
int Lwm2mObjectTree_GetNextResourceInstanceID(Lwm2mObjectTree *tree, Lwm2mObjectTreeCursor *c) {
    if (c == nullptr || c->object < 0 || c->instance < 0 || c->resource < 0) return -1;
    return next_id(Lwm2mObjectTree_Find(tree, c->object, c->instance, c->resource, -1),
                   &c->resource_instance);
}

namespace {
int count_at(Lwm2mObjectTree *tree, int o, int i, int r) {
    if (o < 0) return 0;
    Lwm2mTreeNode *n = Lwm2mObjectTree_Find(tree, o, i, r, -1);
    return n ? Lwm2mTreeNode_GetChildCount(n) : 0;
}
}  // namespace

int Lwm2mObjectTree_GetNumObjectInstances(Lwm2mObjectTree *tree, int o) {
    return count_at(tree, o, -1, -1);
}
int Lwm2mObjectTree_GetNumResources(Lwm2mObjectTree *tree, int o, int i) {
    return i < 0 ? 0 : count_at(tree, o, i, -1);
}
int Lwm2mObjectTree_GetNumResourceInstances(Lwm2mObjectTree *tree, int o, int i, int r) {
    return i < 0 || r < 0 ? 0 : count_at(tree, o, i, r);
}

bool Lwm2mCore_StoredInt(const uint8_t *v, int n, int64_t *out) {
    switch (n) {
        case 1:
            *out = int8_t(v[0]);
            return true;
        case 2: {
            int16_t x;
            memcpy(&x, v, 2);
            *out = x;
            return true;
        }
        case 4: {
            int32_t x;
            memcpy(&x, v, 4);
            *out = x;
            return true;
        }
        case 8:
            memcpy(out, v, 8);
            return true;
        default:
            return false;
    }
}

bool Lwm2mCore_StoredFloat(const uint8_t *v, int n, double *out) {
    if (n == 4) {
        float f;
        memcpy(&f, v, 4);
        *out = f;
        return true;
    }
    if (n == 8) {
        memcpy(out, v, 8);
        return true;
    }
    return false;
}
