/*
 * Handle lists: a mutex-guarded linked list per API family holding every live
 * handle, so that each call can check the handle it is given. Also the two
 * small chain helpers used beside them (ovra_chain_free, ovra_prio_list_insert).
 *
 * Every API family keeps its list in a variable of its own (NULL until first
 * use). A list handle is checked against the set of live lists before use, so
 * a freed or random handle is refused (-3 NULL, -5 not a live list) rather
 * than followed. The list's lock may be taken again by the task that holds it
 * (ovra_list_lock around find/delete calls works).
 *
 * Owning lists (flag OVRA_LIST_OWNS_ITEMS) release an item when it is deleted
 * or when the list is destroyed, through the release function of the list's
 * callback record or ovra_os_free without one; pulled items are never
 * released. A list without a compare function matches items by address.
 *
 * The callback record is the caller's: the list keeps its address, so the
 * record must outlive the list, and ovra_list_set_callbacks changes the record
 * itself (every list made with it sees the change).
 *
 * Result codes: -1 no lock (also: no such item or index), -2 mutex error,
 * -3 NULL list handle, -4 no memory or NULL item, -5 not a live list.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_list_s *OVRA_LIST_HANDLE;

/* 0 when key and item match, nonzero otherwise. */
typedef int (*ovra_list_cmp_fn)(const void *key, const void *item);
typedef void (*ovra_list_free_fn)(void *item);

typedef struct {
    ovra_list_cmp_fn compare;
    ovra_list_free_fn release;
} OVRA_LIST_CALLBACKS;

#define OVRA_LIST_OWNS_ITEMS 0x1u /* other flag bits are kept as given */

enum {
    OVRA_LIST_ERR_NO_LOCK = -1,
    OVRA_LIST_ERR_NOT_FOUND = -1,
    OVRA_LIST_ERR_MUTEX = -2,
    OVRA_LIST_ERR_NULL = -3,
    OVRA_LIST_ERR_NO_MEMORY = -4,
    OVRA_LIST_ERR_INVALID = -5,
};

/* Creates an owning list without a callback record when *list is NULL.
 * 1 when the list exists or was created; 0 for a NULL pointer, a stale
 * handle in *list or a failed creation. */
int ovra_initHandleList(OVRA_LIST_HANDLE *list);
/* The same with flags and a callback record (may be NULL). */
int ovra_CreateHandleList(OVRA_LIST_HANDLE *list, uint32_t flags, OVRA_LIST_CALLBACKS *callbacks);
/* Appends item, creating the list first when *list is NULL (flags 9, the given
 * record). 1 added, 0 failure (the caller keeps and frees its item). */
int ovra_AddHandleIntoList(OVRA_LIST_HANDLE *list, OVRA_LIST_CALLBACKS *callbacks, void *item);
/* Appends item; its index (0 or more) or a negative code. */
int ovra_AddItemIntoList(OVRA_LIST_HANDLE list, void *item);
/* Index of the first item the compare function matches with key, else negative. */
int ovra_FindItemInList(OVRA_LIST_HANDLE list, const void *key);
/* Item at index or NULL. */
void *ovra_GetItemFromList(OVRA_LIST_HANDLE list, int index);
/* Removes the item at index, releasing it when the list owns its items;
 * the number of items left, or negative (-1 no such index). */
int ovra_DeleteItemFromList(OVRA_LIST_HANDLE list, int index);
/* Takes the item at index off the list and returns it (never released); NULL
 * for an invalid list or index. */
void *ovra_PullItemFromList(OVRA_LIST_HANDLE list, int index);
/* Number of items; 0 for an invalid list. */
int ovra_list_item_count(OVRA_LIST_HANDLE list);

/* The list's own lock, without time-out; 0 or negative. */
int ovra_list_lock(OVRA_LIST_HANDLE list);
int ovra_list_unlock(OVRA_LIST_HANDLE list);

/* Releases the items (owning lists), frees the list and clears *list;
 * 0 or negative. */
int ovra_list_destroy(OVRA_LIST_HANDLE *list);
/* 0 when the list was empty and is destroyed (*list cleared), -1 when it still
 * holds items, -3 for a NULL pointer or list, -5 for a stale list. */
int ovra_list_remove_locked(OVRA_LIST_HANDLE *list);
/* Under the list's lock: finds item and deletes it. 1 deleted, 0 otherwise. */
int ovra_list_remove_item(OVRA_LIST_HANDLE *list, void *item);

/* 0 for an invalid list (nothing stored); else nonzero, with each non-NULL out
 * set from the record, or to NULL when the list has none. */
int ovra_list_get_callbacks(OVRA_LIST_HANDLE list, ovra_list_cmp_fn *compare, ovra_list_free_fn *release);
/* 0 for an invalid list; else nonzero, and the record's two functions are
 * replaced (nothing is stored when the list has no record). */
int ovra_list_set_callbacks(OVRA_LIST_HANDLE list, ovra_list_cmp_fn compare, ovra_list_free_fn release);

/* Compare of 8-byte items {word, word}: 0 when both words are equal, else -1. */
int ovra_list_cmp_pair(const void *a, const void *b);

/* Singly linked chain whose next pointer is each node's third word; nodes
 * start with this header. Frees every node from first on with ovra_os_free. */
typedef struct OVRA_CHAIN_NODE {
    uint32_t word0;
    uint32_t word1;
    struct OVRA_CHAIN_NODE *next;
} OVRA_CHAIN_NODE;
void ovra_chain_free(void *first);

/* Module-wide table of doubly linked lists kept in descending priority; nodes
 * start with this header. Equal priorities keep their arrival order. */
#define OVRA_PRIO_LIST_COUNT 8
typedef struct OVRA_PRIO_NODE {
    struct OVRA_PRIO_NODE *next;
    struct OVRA_PRIO_NODE *prev;
    uint16_t priority;
    uint16_t flags; /* the caller's */
} OVRA_PRIO_NODE;
/* An index outside the table or a NULL node is ignored. */
void ovra_prio_list_insert(uint32_t index, void *node);
/* First node of the list at index, NULL when empty or outside the table. */
OVRA_PRIO_NODE *ovra_prio_list_head(uint32_t index);

#ifdef __cplusplus
}
#endif
