/*
 * Inside of the network family: the handle record, the handle list and the
 * helpers that the request files (ovra_net_info.cpp, ovra_net_radio.cpp)
 * share with the core (ovra_net.cpp). Not for other modules.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_net.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi.h"

#define NET_LOG(...) ovra_trace_emit("ovra_net", __LINE__, TC_NET, TL_ERROR, __VA_ARGS__)

/* flags */
#define NET_FLAG_REG_DELIVERING 0x1u
#define NET_FLAG_REG_ENABLED 0x2u
#define NET_FLAG_MODE_DELIVERING 0x4u
#define NET_FLAG_MODE_ENABLED 0x8u

struct ovra_net_handle_s {
    qmi_client_type client;
    ovra_api_callback callback;
    void *user_context;
    uint8_t pending;
    uint32_t enable_request; /* bit 0/1 registration asked/value, bit 2/3 mode preference */
    /* retained records, events 1, 2, 3, 5, 4, 6, 8, 9, 10, 11, 12 */
    OVRA_NET_SIGNAL_INFO *signal;
    OVRA_NET_BER *ber;
    OVRA_NET_OPERATOR_INFO *op;
    OVRA_NET_NW_LIST *nw;
    OVRA_NET_CELL_LIST *cells;
    OVRA_NET_REG_STATUS *reg;
    OVRA_NET_EDRX_INFO *edrx;
    OVRA_NET_SET_RESULT *edrx_set;
    OVRA_NET_SET_RESULT *enable_set;
    OVRA_NET_MODE_PREFERENCE *mode_pref;
    OVRA_NET_SET_RESULT *mode_set;
    uint32_t flags;
    OVRA_NET_REG_STATUS *reg_ind;
    OVRA_NET_MODE_PREFERENCE *mode_ind;
    uint8_t async_enable;
};

/* 1 when the handle is a live network handle (in the handle list). */
int net_handle_live(OVRA_NET_HANDLE handle);

/* Sends one asynchronous request with a zero-filled response buffer of
 * resp_len bytes (not cleared when clear is 0): 1 queued, 0 failed. */
int net_send_async(OVRA_NET_HANDLE handle, unsigned int msg_id, const void *req, unsigned int req_len,
                   unsigned int resp_len, qmi_client_recv_msg_async_cb resp_cb, const char *caller,
                   int clear);

/* The common start of a response callback: false when the answer is not
 * usable (the handle got event 0, or there is no handle); the response is then
 * freed and the pending count lowered already. */
bool net_resp_usable(OVRA_NET_HANDLE handle, unsigned int msg_id, unsigned int expected, void *resp,
                     qmi_client_error_type transp_err, const char *caller);
/* The common end: one event to the user, pending lowered, response freed. */
void net_resp_deliver(OVRA_NET_HANDLE handle, uint32_t event, uint16_t size, void *record, void *resp);
/* The pending count lowered and the response freed, without an event. */
void net_resp_done(OVRA_NET_HANDLE handle, void *resp);

/* Indications of the NAS service (registered with the shared client). */
void ovra_net_ind_cb(qmi_client_type client, unsigned int msg_id, void *ind_buf, unsigned int ind_buf_len,
                     void *ind_cb_data);
/* Walks the handle list with ovra_net_sendInd(handle, ind_class, record). */
void net_broadcast_ind(int ind_class, const void *record);

/* Decoders shared by the answer and the indication. */
void net_mode_pref_ind(const void *ind_buf, unsigned int ind_len);

/* The retained records' release (all of them, for deinit). */
void net_free_records(OVRA_NET_HANDLE handle);
void net_free_cell_list(OVRA_NET_CELL_LIST *cells);
void net_free_nw_list(OVRA_NET_NW_LIST *nw);

/* Appends item at the tail of a chain whose next pointer sits at next_offset. */
void *net_list_append(void **start, size_t item_size, size_t next_offset);

/* Module mutex of the configuration operations; 0 when taken. */
int net_module_lock(void);
void net_module_unlock(void);
/* Makes sure the QMI AT client is set up (the bridge needs it); 1 ready. */
int net_at_client_ready(void);

/* Request family 9. */
uint32_t ovra_net_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_net_rm_release(void *handle, void *argument);
