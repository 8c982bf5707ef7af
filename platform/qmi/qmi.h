/*
 * QMI client framework of the host platform: service objects, notifiers and
 * their wait, clients with indication callbacks, synchronous and asynchronous
 * requests, message decoding.
 *
 * The modem's services live in the same process (platform/modem registers them
 * through qmi_service.h); a request is handed to the service in the caller's
 * thread and its answer comes back either at once or later. Messages travel as
 * the fixed layouts of the service definitions (qmi_vendor_at.h, ...): "encoding"
 * is a plain byte copy, so qmi_client_message_decode only checks and copies.
 *
 * Threads: every asynchronous response callback and every indication callback
 * runs on the framework's one callback thread ("QMI_CB"), started on first use,
 * never in the caller's task. A synchronous send blocks the caller until the
 * answer arrives or the time-out (in kernel milliseconds, so --time-scale
 * applies) ends; QMI_WAIT_FOREVER waits without limit.
 *
 * A released client gets no more callbacks; answers still on their way to it
 * are dropped. Callers: the QMI client wrapper, the QMI AT client set-up, the
 * NV API and the modem families.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the framework calls. */
typedef int qmi_client_error_type;
enum {
    QMI_NO_ERR = 0,
    QMI_INTERNAL_ERR = -1,
    QMI_SERVICE_ERR = -2, /* no such service or instance */
    QMI_TIMEOUT_ERR = -3, /* no answer within the time-out */
    QMI_EXTENDED_ERR = -4,
    QMI_PORT_NOT_OPEN_ERR = -5,
    QMI_MEMCOPY_ERROR = -13, /* a message does not fit the decode buffer */
    QMI_INVALID_TXN = -14,
    QMI_CLIENT_ALLOC_FAILURE = -15,
    QMI_CLIENT_TRANSPORT_ERR = -16,
    QMI_CLIENT_PARAM_ERR = -17, /* NULL or unknown handle, bad argument */
    QMI_CLIENT_INVALID_CLNT = -18,
    QMI_CLIENT_FW_NOT_UP = -19,
    QMI_CLIENT_INVALID_SIG = -20,
};

#define QMI_WAIT_FOREVER 0xFFFFFFFFu
#define QMI_ANY_INSTANCE 0xFFFFu
#define QMI_IDL_TOOL_VERSION 6u

/* Service ids of the modem. */
enum {
    QMI_SVC_WDS = 0x01,
    QMI_SVC_DMS = 0x02,
    QMI_SVC_NAS = 0x03,
    QMI_SVC_WMS = 0x05,
    QMI_SVC_UIM = 0x0B,
    QMI_SVC_PDC = 0x24,
    QMI_SVC_RSIM = 0x32, /* remote SIM */
    QMI_SVC_LOC = 0x50,
    QMI_SVC_VENDOR_AT = 0xEB,
};

/* Message kinds for qmi_client_message_decode. */
typedef enum {
    QMI_IDL_REQUEST = 0,
    QMI_IDL_RESPONSE = 1,
    QMI_IDL_INDICATION = 2,
} qmi_idl_type_of_message_type;

/* A service object: the interface description of one service at one version. */
typedef const struct qmi_idl_service_object *qmi_idl_service_object_type;
typedef struct qmi_client_struct *qmi_client_type;
typedef uintptr_t qmi_txn_handle;

/* Where one instance of a service can be reached; filled by the look-ups. */
typedef struct {
    uint32_t service_id;
    uint32_t instance;
    uint32_t reserved[6];
} qmi_service_info;

/* OS parameters of the waits (zero-filled by the caller). sig and timer_sig are
 * the signal bits the caller chooses; the notifier raises sig when the service
 * appears, the timed wait raises timer_sig and sets timed_out when it expires.
 * Fixed at 160 bytes so that callers can embed it in their records. */
typedef struct {
    uint32_t sig;
    uint32_t timer_sig;
    uint32_t timed_out;
    uint32_t raised;                              /* signals raised and not yet cleared */
    const struct qmi_idl_service_object *watched; /* set by the notifier */
    uint8_t reserved[136];
} qmi_client_os_params;

/* Indication: (client, message id, encoded indication, its length, callback data). */
typedef void (*qmi_client_ind_cb)(qmi_client_type user_handle, unsigned int msg_id, void *ind_buf,
                                  unsigned int ind_buf_len, void *ind_cb_data);
/* Asynchronous response: (client, message id, the caller's response buffer, its
 * length, callback data, transport error (QMI_NO_ERR when an answer arrived)). */
typedef void (*qmi_client_recv_msg_async_cb)(qmi_client_type user_handle, unsigned int msg_id,
                                             void *resp_c_struct, unsigned int resp_c_struct_len,
                                             void *resp_cb_data, qmi_client_error_type transp_err);

/* The service object of a service id, or NULL when the id is unknown or the
 * version asked for does not match (major equal, minor at most the known one,
 * tool version QMI_IDL_TOOL_VERSION). */
qmi_idl_service_object_type qmi_idl_get_service_object(uint32_t service_id, uint32_t major, uint32_t minor,
                                                       uint32_t tool_version);
uint32_t qmi_idl_service_id(qmi_idl_service_object_type service_obj);

/* A notifier of the service: os_params->sig is raised as soon as an instance of
 * the service exists (at once when it does already). */
qmi_client_error_type qmi_client_notifier_init(qmi_idl_service_object_type service_obj,
                                               qmi_client_os_params *os_params, qmi_client_type *user_handle);
/* Waits until a signal of os_params is raised or timeout_ms (kernel time) pass;
 * sets timed_out (and raises timer_sig) when the time ran out. */
void qmi_client_os_signal_wait(qmi_client_os_params *os_params, uint32_t timeout_ms);
int qmi_client_os_signal_timed_out(const qmi_client_os_params *os_params);
void qmi_client_os_signal_clear(qmi_client_os_params *os_params);

/* Service information of one instance (QMI_ANY_INSTANCE: the first one). */
qmi_client_error_type qmi_client_get_any_service(qmi_idl_service_object_type service_obj, uint32_t instance,
                                                 qmi_service_info *service_info);
/* Lists up to *num_entries instances; *num_entries becomes the number written,
 * *num_services the number that exist. */
qmi_client_error_type qmi_client_get_service_list(qmi_idl_service_object_type service_obj,
                                                  qmi_service_info *service_info_array, uint32_t *num_entries,
                                                  uint32_t *num_services);

qmi_client_error_type qmi_client_init(qmi_service_info *service_info, qmi_idl_service_object_type service_obj,
                                      qmi_client_ind_cb ind_cb, void *ind_cb_data,
                                      qmi_client_os_params *os_params, qmi_client_type *user_handle);
/* Releases a client or a notifier. */
qmi_client_error_type qmi_client_release(qmi_client_type user_handle);

/* Queued: QMI_NO_ERR; the callback follows on the callback thread. The response
 * buffer must stay valid until then (or until the client is released). */
qmi_client_error_type qmi_client_send_msg_async(qmi_client_type user_handle, unsigned int msg_id,
                                                void *req_c_struct, unsigned int req_c_struct_len,
                                                void *resp_c_struct, unsigned int resp_c_struct_len,
                                                qmi_client_recv_msg_async_cb resp_cb, void *resp_cb_data,
                                                qmi_txn_handle *txn_handle);
/* QMI_NO_ERR when the answer arrived within timeout_ms; it is copied into the
 * response (cut to its length, the rest left as it was). */
qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id,
                                               void *req_c_struct, unsigned int req_c_struct_len,
                                               void *resp_c_struct, unsigned int resp_c_struct_len,
                                               unsigned int timeout_msecs);
/* Lets indications msg_id of this client run on the thread that raises them
 * instead of on the callback thread: one raised while a sync request is in
 * its service handler runs on the requesting thread once that request has its
 * answer; any other runs at once on the raising thread. Only when no earlier
 * indication of the client still waits on the callback thread, so that their
 * order holds. For callbacks that take no lock a raiser or requester may hold
 * and for indications raised with no service lock held. */
qmi_client_error_type qmi_client_inline_indication(qmi_client_type user_handle, unsigned int msg_id);
/* Copies an encoded message into its structure (the tail is zero-filled);
 * QMI_MEMCOPY_ERROR when the message is longer than the structure. */
qmi_client_error_type qmi_client_message_decode(qmi_client_type user_handle,
                                                qmi_idl_type_of_message_type req_resp_ind,
                                                unsigned int message_id, const void *p_src,
                                                unsigned int src_len, void *p_dst, unsigned int dst_len);

#ifdef __cplusplus
}
#endif
