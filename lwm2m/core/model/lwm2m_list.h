#pragma once

// Lwm2mList: the circular doubly linked list that every core list is built
// on. A head and every node begin with {previous, next}; an empty head points
// to itself. head.previous always names the last node, so appending is one
// step however long the list is.

struct Lwm2mList {
    Lwm2mList *previous;
    Lwm2mList *next;
};

void Lwm2mList_Init(Lwm2mList *list);
// A heap head, initialised; NULL when memory is short.
Lwm2mList *Lwm2mList_New(void);
void Lwm2mList_Append(Lwm2mList *head, Lwm2mList *node);
// Links node after given. A given node that is a lone head (both links equal)
// takes node at the end of the list its next link leads to.
void Lwm2mList_InsertAfter(Lwm2mList *node, Lwm2mList *given);
// Links node in front of given.
void Lwm2mList_InsertBefore(Lwm2mList *node, Lwm2mList *given);
void Lwm2mList_Remove(Lwm2mList *node);
int Lwm2mList_Count(const Lwm2mList *head);
inline bool Lwm2mList_IsEmpty(const Lwm2mList *head) {
    return head->next == head;
}

// Record of a list node: T must begin with its Lwm2mList link.
template <typename T>
inline T *Lwm2mList_As(Lwm2mList *node) {
    return reinterpret_cast<T *>(node);
}
