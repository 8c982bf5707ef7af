/*
 * Keeps the circular links consistent for insertion, removal and counting, without touching the
 * records that contain the nodes. An insertion fills in the new node's own links before its
 * neighbours are pointed at it. Nothing here frees a node, so whoever allocated the record still
 * owns it after removal.
 */
#include "lwm2m/core/model/lwm2m_list.h"

#include "ovra/ovra_os.h"

void Lwm2mList_Init(Lwm2mList *list) {
    if (list == nullptr) return;
    list->previous = list;
    list->next = list;
}

Lwm2mList *Lwm2mList_New(void) {
    Lwm2mList *list = static_cast<Lwm2mList *>(ovra_os_malloc(sizeof(Lwm2mList)));
    Lwm2mList_Init(list);
    return list;
}

void Lwm2mList_Append(Lwm2mList *head, Lwm2mList *node) {
    if (head == nullptr || node == nullptr) return;
    Lwm2mList *last = head->previous;
    node->next = head;
    node->previous = last;
    last->next = node;
    head->previous = node;
}

void Lwm2mList_InsertAfter(Lwm2mList *node, Lwm2mList *given) {
    if (node == nullptr || given == nullptr) return;
    // Equal links mean at most two members in the ring. Appending to given->next places node just
    // before that member, which in so small a ring is also just after given.
    if (given->previous == given->next) {
        Lwm2mList_Append(given->next, node);
        return;
    }
    Lwm2mList *after = given->next;
    node->next = after;
    node->previous = given;
    given->next = node;
    after->previous = node;
}

void Lwm2mList_InsertBefore(Lwm2mList *node, Lwm2mList *given) {
    if (node == nullptr || given == nullptr) return;
    Lwm2mList *before = given->previous;
    node->next = given;
    node->previous = before;
    before->next = node;
    given->previous = node;
}

void Lwm2mList_Remove(Lwm2mList *node) {
    if (node == nullptr) return;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    // Self-links make a second removal of the same node harmless.
    node->previous = node;
    node->next = node;
}

int Lwm2mList_Count(const Lwm2mList *head) {
    if (head == nullptr) return 0;
    int n = 0;
    for (const Lwm2mList *p = head->next; p != head; p = p->next) n++;
    return n;
}
