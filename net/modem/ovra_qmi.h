/*
 * QMI client wrapper (module "ovra_qmi"): every ovra_ family that talks to a
 * modem service opens, uses and closes its client here, by service index.
 *
 * Owns: one mutex (created on first use, never deleted) that serialises every
 * open, close and cache access; the one shared NAS client (index 4) and its
 * holder count; one cached client per index for synchronous users; the table
 * of asynchronous requests still waiting for their answer and the OS timer
 * "QMI_TMO" that watches their deadlines while any wait.
 *
 * Callers: the network, SIM, SMS, system, PSM, PDC, information, GNSS and NV
 * families, the PDP and non-IP data families (ovra_qmi_get_client).
 *
 * Asynchronous sends are bounded: a request that gets no answer within
 * OVRA_QMI_ASYNC_TIMEOUT_MS (kernel time) has its response callback run once
 * with transp_err QMI_TIMEOUT_ERR and the response buffer untouched, on the
 * OS timer thread instead of "QMI_CB"; an answer arriving later is dropped.
 * So a callback lowers the pending counter exactly once per accepted send,
 * whether the modem answered or not. The response buffer is written only
 * just before the callback runs.
 *
 * At process exit (atexit) the timer is deleted and no response callback runs
 * any more; requests still waiting then end without one.
 */
#pragma once

#include <stdint.h>

#include "platform/qmi/qmi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Service indexes (first argument of the open operations). */
typedef enum {
    OVRA_QMI_IDX_WDS = 0,       /* 0x01; ovra_qmi_get_client only */
    OVRA_QMI_IDX_DMS = 1,       /* 0x02; information, GNSS, external AT parser */
    OVRA_QMI_IDX_LOC = 2,       /* 0x50; GNSS, one per handle */
    OVRA_QMI_IDX_WMS = 3,       /* 0x05; SMS */
    OVRA_QMI_IDX_NAS = 4,       /* 0x03; the shared network client, init_client only */
    OVRA_QMI_IDX_RSIM = 5,      /* 0x32; SIM */
    OVRA_QMI_IDX_VENDOR_AT = 6, /* 0xEB; NV */
    OVRA_QMI_IDX_UIM = 7,       /* 0x0B; information */
    OVRA_QMI_IDX_DMS_SYS = 8,   /* 0x02; system */
    OVRA_QMI_IDX_DMS_PSM = 9,   /* 0x02; PSM */
    OVRA_QMI_IDX_PDC = 10,      /* 0x24; PDC */
    OVRA_QMI_IDX_COUNT = 11,
} ovra_qmi_service_index;

/* How long an open waits for its service to appear (kernel ms). */
#define OVRA_QMI_SERVICE_WAIT_MS 3000u
/* How long an asynchronous request waits for its answer (kernel ms). */
#define OVRA_QMI_ASYNC_TIMEOUT_MS 10000u
/* Bound for the families' own synchronous requests (kernel ms). */
#define OVRA_QMI_SYNC_TIMEOUT_MS 5000u

/* A new client of the service, or NULL. Index 4 returns the shared NAS client
 * (opened on first use with ind_cb and NULL callback data) and counts one more
 * holder. Index 0 and 11 or more: NULL. */
qmi_client_type ovra_qmi_init_client(uint32_t service_index, qmi_client_ind_cb ind_cb, void *ind_cb_data);
/* 1 when released (for the shared client: one holder dropped), 0 otherwise.
 * Answers still outstanding for the client are dropped with it. */
int ovra_qmi_deinit_client(qmi_client_type client);
/* The cached client of the index, opened on first use without indication
 * callback; NULL for index 4, 11 or more, or when it cannot be opened (the
 * next call tries again). Never released. */
qmi_client_type ovra_qmi_get_client(uint32_t service_index);

/* One client of an already fetched service object, or NULL. Called by the two
 * open operations with the module mutex held. */
qmi_client_type ovra_qmi_init(qmi_idl_service_object_type service_obj, qmi_client_ind_cb ind_cb,
                              void *ind_cb_data, uint32_t service_index);
/* The notifier, wait and init sequence: 0 on success (the handle is in the
 * scratch client), -1 on failure. Module mutex held by the caller. */
int ovra_qmi_open_service(qmi_idl_service_object_type service_obj, qmi_client_ind_cb ind_cb,
                          void *ind_cb_data);

/* Raises *pending, queues the request; lowers *pending again and returns the
 * framework's refusal when it is not queued (no callback then). pending may be
 * NULL. QMI_NO_ERR when queued. */
qmi_client_error_type ovra_qmi_send_msg_async(qmi_client_type client, unsigned int msg_id, void *req,
                                              unsigned int req_len, void *resp, unsigned int resp_len,
                                              qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                              qmi_txn_handle *txn_handle, uint8_t *pending);
/* The same operation for the network family. */
qmi_client_error_type ovra_net_send_msg_async(qmi_client_type client, unsigned int msg_id, void *req,
                                              unsigned int req_len, void *resp, unsigned int resp_len,
                                              qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                              qmi_txn_handle *txn_handle, uint8_t *pending);

/* Information API helpers: open index 1 / index 7 without indication callback;
 * 1 when a handle was stored in *out, else 0. */
int ovra_qmi_open_dms_client(qmi_client_type *out, void *cb_data);
int ovra_qmi_open_uim_client(qmi_client_type *out, void *cb_data);
/* ovra_qmi_deinit_client for a client, 0 for NULL. */
int ovra_qmi_release_client(qmi_client_type client);

#ifdef __cplusplus
}
#endif
