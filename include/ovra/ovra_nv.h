/*
 * NV item API: reads and writes the modem's NV items through its vendor AT
 * service, in chunks, answered asynchronously through the handle's callback on
 * the QMI callback thread.
 *
 * Items are addressed by number (classes 1 and 3) or by the item's file path
 * (class 4); items of class 0 are refused. ovra_nv_item_lookup gives an item's
 * size. A handle carries one request at a time.
 *
 * Callers: the start-up task (ovra_nv_service_init), the RTC, information,
 * GNSS, non-IP data and LwM2M families, customer applications.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_nv_s *OVRA_NV_HANDLE;

#define OVRA_NV_EVENT_READ 0u
#define OVRA_NV_EVENT_WRITE 1u

/* Event 0 data: the read finished (result 1) or failed (0); bytes read in
 * total into the caller's buffer. */
typedef struct {
    uint32_t item_id;
    uint32_t result;
    uint32_t bytes;
    void *buffer;
} OVRA_NV_READ_EVENT;

/* Event 1 data: the write finished (result 1) or failed (0). */
typedef struct {
    uint32_t item_id;
    uint32_t result;
} OVRA_NV_WRITE_EVENT;

/* (handle, event, size of the event record, event record, user data); the
 * record is valid during the call only. */
typedef void (*ovra_nv_callback)(OVRA_NV_HANDLE nv, uint32_t event, uint16_t size, void *data,
                                 void *user_data);

/* 1 with a new handle in *nv; 0 (nothing stored) for a NULL out pointer or
 * callback, no memory, no answer of the modem's service within 3 s. */
int ovra_nv_init(OVRA_NV_HANDLE *nv, ovra_nv_callback callback, void *user_data);
/* 1 when the handle was closed, 0 when it is not a live handle. A request in
 * progress is dropped without its event. */
int ovra_nv_deinit(OVRA_NV_HANDLE nv);

/* 1, 3 or 4 for the items the API addresses; 0 for every other item. */
int ovra_nv_item_class(uint32_t item_id);
/* The item's size in bytes, 0 when the item is not allowed. */
uint32_t ovra_nv_item_lookup(OVRA_NV_HANDLE nv, uint32_t item_id);

/* Starts reading size bytes of the item into buffer (which must stay valid
 * until event 0): 1 issued; 0 for a NULL or unknown handle, a handle with a
 * request in progress, no memory or a failed send; -1 for an item of class 0,
 * a size of 0 or larger than the item, a NULL buffer. */
int ovra_nv_read(OVRA_NV_HANDLE nv, uint32_t item_id, uint32_t size, void *buffer);
/* Starts writing size bytes of data (copied) to the item: 1 sent; 0 for a NULL
 * or unknown handle, a handle with a request in progress, an item whose size
 * reads 0, no memory or a failed send; -1 for an item of class 0 or a size
 * larger than the item (or 0, or NULL data). The result arrives as event 1. */
int ovra_nv_write_req(OVRA_NV_HANDLE nv, uint32_t item_id, uint32_t size, const void *data);
/* Each chunk of a read or write is bounded: when the modem does not answer it
 * within 10 s of kernel time, the request ends with its event 0 or 1 and
 * result 0 (on the timer thread) and the handle takes a new request. */

/* Puts every NV item of the modem back to its factory value and arms the
 * reboot timer: 1 when both happened, 0 otherwise. */
int ovra_nv_factory_restore(void);
/* 1 when a one-shot timer that restarts the module in 1000 ms was started. */
int ovra_nv_factory_restore_reboot_timer(void);

/* Start-up of the NV item service: offers the NV calls to the families that
 * take them as hooks (the RTC). */
void ovra_nv_service_init(void);

#ifdef __cplusplus
}
#endif
