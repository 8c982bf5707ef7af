/*
 * Call gate and request manager: how a customer application reaches the
 * firmware, and how the firmware answers it.
 *
 * An application calls the gate with an operation, its reply context and a
 * request record. Operation 0 hands the record to ovra_rm_dispatcher_req_priv,
 * which routes it by its 16-bit family (0..36) to the family's dispatcher; the
 * dispatcher calls the ovra_ function named by the 16-bit sub id, on the
 * caller's thread. Results are written into the record's response.
 *
 * Each application owns a client handle: 37 family slots, each with the list
 * of the API handles that the application opened in that family ({application
 * id, firmware handle} pairs) and the family's reply context. A dispatcher
 * accepts only handles that the caller's own client holds. Events for an
 * application (timer expiries, driver callbacks) are queued with
 * ovra_rm_queue_request and run on the client's support task "Tsupp%d" (queue
 * "Qsupp%d"), which belongs to the application; the step function hands them
 * to the application with ovra_rm_post_msg (reply kind 2, indication).
 *
 * When an application stops, the resource manager releases every handle its
 * clients still hold, family by family (ovra_rm_dispatcher_deinitHandle_priv),
 * then the support task; the task "rmSuppDelete" deletes what cannot delete
 * itself.
 *
 * Adding a family: write its dispatcher and release function with the
 * signatures below, declare them in the family's own header and add one row
 * to the family table of the composition root (system/rm_family_table.cpp).
 *
 * Owner: runtime/rm. Callers: the gate (customer applications through the
 * ovra_app library), every family dispatcher, the application manager.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_RM_FAMILY_COUNT 37
#define OVRA_RM_MAX_PARAMS 8
#define OVRA_RM_MAX_OUT 6

/* API families (family 0 is the request manager's own: sub id 0 registers a
 * client, sub id 1 adds an id). */
typedef enum {
    OVRA_RM_FAM_RM = 0,
    OVRA_RM_FAM_FS = 1,
    OVRA_RM_FAM_SMS = 2,
    OVRA_RM_FAM_GNSS = 3,
    OVRA_RM_FAM_PDP = 4,
    OVRA_RM_FAM_SOCKET = 5,
    OVRA_RM_FAM_SSL = 6,
    OVRA_RM_FAM_OS = 7,
    OVRA_RM_FAM_SIM = 8,
    OVRA_RM_FAM_NET = 9,
    OVRA_RM_FAM_INFO = 10,
    OVRA_RM_FAM_HWTMR = 11,
    OVRA_RM_FAM_ATP = 12,
    OVRA_RM_FAM_IPRAW = 13,
    OVRA_RM_FAM_GPIO_DEV = 14,
    OVRA_RM_FAM_USB = 15,
    OVRA_RM_FAM_UART = 16,
    OVRA_RM_FAM_I2C = 17,
    OVRA_RM_FAM_SSL_IO = 18,
    OVRA_RM_FAM_RTC = 19,
    OVRA_RM_FAM_POWER = 20,
    OVRA_RM_FAM_APP_ATI = 21,
    OVRA_RM_FAM_TRACE = 22,
    OVRA_RM_FAM_FOTA = 23,
    OVRA_RM_FAM_BACKUP = 24,
    OVRA_RM_FAM_LWM2M = 25,
    OVRA_RM_FAM_CRYPTO = 26,
    OVRA_RM_FAM_SECSTORE = 27,
    OVRA_RM_FAM_SECSTORE_CRYPTO = 28,
    OVRA_RM_FAM_APPMNG = 29,
    OVRA_RM_FAM_MQTT = 30,
    OVRA_RM_FAM_SYS = 31,
    OVRA_RM_FAM_NTP = 32,
    OVRA_RM_FAM_MQTTSN = 33,
    OVRA_RM_FAM_AUTOSIM = 34,
    OVRA_RM_FAM_GPIO = 35,
    OVRA_RM_FAM_FTPC = 36,
} ovra_rm_family;

/* Dispatcher results (response status and gate result). */
enum {
    OVRA_RM_OK = 0,
    OVRA_RM_UNKNOWN = 2,    /* unknown family, family not in this build, unknown sub id */
    OVRA_RM_NO_REPLY = 3,   /* reply: the client has no reply context for the family */
    OVRA_RM_INVALID = 0x0B, /* NULL record, NULL or foreign handle, bad argument */
    OVRA_RM_WRONG_KIND = 0x0F,
    OVRA_RM_FAILED = 0x10, /* a release that did not succeed */
};

/* The value that stands for "no client handle" (0 is treated the same). */
#define OVRA_RM_NO_CLIENT ((struct ovra_rm_client *)(uintptr_t)1)

/* Response of a request: the dispatcher's status, the operation's own result,
 * and further out values (new handle ids, sizes...). */
typedef struct {
    uint32_t status;
    uint32_t reserved;
    intptr_t result;
    uintptr_t out[OVRA_RM_MAX_OUT];
} ovra_rm_response;

/* The request record of a customer-application call. */
typedef struct ovra_rm_request {
    struct ovra_rm_client *client; /* the caller's client handle, or OVRA_RM_NO_CLIENT */
    void *reply_ctx;               /* stored in the client's slot of the family */
    uint16_t family;               /* ovra_rm_family */
    uint16_t sub_id;
    uint32_t param_count;
    uintptr_t params[OVRA_RM_MAX_PARAMS];
    ovra_rm_response *response;
    intptr_t result; /* the finished record's result word (ovra_rm_record_set_reply) */
} ovra_rm_request;

/* One family slot of a client handle. */
typedef struct {
    OVRA_LIST_HANDLE handles; /* ovra_rm_handle_pair items */
    uintptr_t reserved;
    void *reply_ctx;
} ovra_rm_slot;

/* An application's client handle (in-process: pointer-width words). */
typedef struct ovra_rm_client {
    uintptr_t header; /* OVRA_RM_CLIENT_MAGIC while live */
    ovra_rm_slot slot[OVRA_RM_FAMILY_COUNT];
} ovra_rm_client;
#define OVRA_RM_CLIENT_MAGIC 0x4C434D52u /* "RMCL" */

/* Item of a slot's handle list: what the application sees, what the firmware holds. */
typedef struct {
    uintptr_t app_id;
    void *handle;
} ovra_rm_handle_pair;

/* ---- reply contexts (the application's side of the gate) ----
 * Kind 1 response: body is the finished request record. Kind 2 indication:
 * body is the family's message (its first 16 bits hold the body size). */
#define OVRA_RM_REPLY_RESPONSE 1
#define OVRA_RM_REPLY_INDICATION 2
typedef struct {
    uint32_t kind;
    uint16_t family;
    uint16_t reserved;
    uint32_t msg_id;
    uint32_t size;
    const void *body;
    void *user_data;
} ovra_rm_reply_record;
typedef int (*ovra_rm_reply_fn)(void *user, const ovra_rm_reply_record *record);
typedef struct {
    uint32_t magic; /* OVRA_RM_REPLY_MAGIC */
    ovra_rm_reply_fn deliver;
    void *user;
} ovra_rm_reply_ctx;
#define OVRA_RM_REPLY_MAGIC 0x50455252u /* "RREP" */

/* ---- the gate ---- */
#define OVRA_GATE_OP_REQUEST 0
/* Operation 0: ovra_rm_dispatcher_req_priv. The dispatcher's status; 0x0B for
 * a NULL record, 2 for an unknown operation. */
typedef uint32_t (*ovra_call_gate_fn)(uint32_t operation, void *reply_ctx, ovra_rm_request *request);
uint32_t ovra_kernel_call_gate(uint32_t operation, void *reply_ctx, ovra_rm_request *request);

/* ---- family dispatchers ----
 * A dispatcher gets the record and its response (never NULL when called by
 * the router), fills response->result/out and returns the status: 0 done,
 * 2 unknown sub id, 0x0B bad argument or handle, 0x0F handle of the wrong kind.
 * A release function frees one handle that an application still holds:
 * 0 released, 0x0B NULL handle, 0x10 the family's deinit failed. */
typedef uint32_t (*ovra_rm_dispatch_fn)(ovra_rm_request *request, ovra_rm_response *response);
typedef uint32_t (*ovra_rm_release_fn)(void *handle, void *argument);

uint32_t ovra_rm_dispatcher_req_priv(ovra_rm_request *request);
/* The family's release function with (handle, argument); families 0, 7 and
 * values of 37 or more give 1 (family 7 has its own release, see below). */
uint32_t ovra_rm_dispatcher_deinitHandle_priv(uint32_t family, void *handle, void *argument);

/* ---- client handles ---- */
/* A zero-filled client handle, OVRA_RM_NO_CLIENT when memory is exhausted. */
ovra_rm_client *ovra_rm_handle_alloc(void);
/* A new client (with its support task) when current is OVRA_RM_NO_CLIENT (or
 * NULL) and reply_word is 3; otherwise OVRA_RM_NO_CLIENT. */
ovra_rm_client *ovra_rm_register_client(ovra_rm_client *current, uintptr_t reply_word);
int ovra_rm_client_list_add(ovra_rm_client *client);
/* 1 when the client is live (in the client list). */
int ovra_rm_client_valid(const ovra_rm_client *client);
/* Reply context of the client's slot, NULL for an unknown client. */
void *ovra_rm_get_reply_ctx(ovra_rm_client *client, uint32_t family);
/* The reply context for the family, falling back to the client's family-0
 * context; for kind 1 waits 500 ms once while the slot is empty. */
void *ovra_rm_send_to_client(ovra_rm_client *client, uint32_t family, uint32_t kind, void *handle,
                             uint32_t reserved);

/* Records a firmware handle in the client's family slot; *app_id receives the
 * id the application uses. 1 done, 0 failure (unknown client, no memory). */
int ovra_rm_client_add_handle(ovra_rm_client *client, uint32_t family, void *handle, uintptr_t *app_id);
/* The firmware handle the client holds under app_id in the family, NULL when it holds none. */
void *ovra_rm_client_find_handle(ovra_rm_client *client, uint32_t family, uintptr_t app_id);
/* Removes the handle from the slot (after a successful deinit). 1 removed, 0 not held. */
int ovra_rm_client_remove_handle(ovra_rm_client *client, uint32_t family, void *handle);
/* The application id of a firmware handle held in the family; 0 when none holds it. */
uintptr_t ovra_rm_get_handle_id(void *handle, uint32_t family);
/* Number of handles the client holds in the family (0 for an unknown client). */
int ovra_rm_client_handle_count(ovra_rm_client *client, uint32_t family);
/* Number of live clients. */
int ovra_rm_client_count(void);

/* ---- ids (family 0 sub id 1): which clients belong to one application ---- */
int ovra_rm_id_add(uint16_t id, ovra_rm_client *client);
/* Releases every client registered under the id through the release callback;
 * the number of clients drained. */
int ovra_rm_id_release_list(uint16_t id);
typedef void (*ovra_rm_client_release_cb)(ovra_rm_client *client);
void ovra_rm_set_release_cb(ovra_rm_client_release_cb callback);
/* Releases every handle of the client family by family, then the client and
 * its support task. */
void ovra_rm_client_release(ovra_rm_client *client);

/* ---- list callbacks (0 equal, -1 otherwise) ---- */
int ovra_rm_cmp_pair(const void *a, const void *b);
int ovra_rm_cmp_first(const void *a, const void *b);
int ovra_rm_cmp_second(const void *a, const void *b);
int ovra_rm_cmp_id16(const void *a, const void *b);
void ovra_rm_item_free(void *item);
int ovra_rm_add_item(OVRA_LIST_HANDLE *list, void *item);

/* ---- events for applications ---- */
typedef void (*ovra_rm_step_fn)(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);
typedef struct {
    void *handle; /* firmware handle held by an application */
    uint32_t event;
    uint16_t size;
    void *data; /* owned by the step function */
    void *user_data;
    ovra_rm_step_fn step;
} ovra_rm_queued_request;
/* Copies the record and runs step(handle, event, size, data, user_data) later
 * on the support task of the client that holds the handle. A NULL record or a
 * handle that no client holds is ignored. */
void ovra_rm_queue_request(const ovra_rm_queued_request *request);
/* Writes size into the first 16 bits of body and delivers it to the client
 * (user_data) as an indication of the family with msg_id. 0 delivered, 3 no
 * reply context, 0x0B bad client or body, else the reply's result. */
uint32_t ovra_rm_post_msg(uint32_t family, uint32_t msg_id, void *body, uint32_t size, uint32_t reserved1,
                          uint32_t reserved2, void *user_data);

/* ---- replies ---- */
void ovra_rm_record_set_reply(ovra_rm_request *record, intptr_t word, ovra_rm_client *client);
/* The reply context's result for the record; 0xFF for results of 0xFE and up
 * or negative ones, also for a context without the magic. */
uint32_t ovra_record_kind_dispatch(void *reply_ctx, const ovra_rm_reply_record *record);
uint32_t ovra_rm_reply_dispatch(void *reply_ctx, const ovra_rm_reply_record *record);
/* Sends the finished record back as a kind 1 response; 3 without a reply context. */
uint32_t ovra_rm_reply_send(ovra_rm_request *record);

/* ---- support task ---- */
/* Lock over the client list and the queued items. */
int ovra_rm_lock(void);
int ovra_rm_unlock(void);
/* Creates "rmSuppDelete" (priority ovra_rm_supp_task_prio(), 2048-byte stack). 1 done. */
int ovra_rm_supp_init(void);
/* Start-up step "request manager support task": ovra_rm_supp_init; 1 always. */
int ovra_rm_supp_start(void);
uint32_t ovra_rm_supp_task_prio(void);

#ifdef __cplusplus
}
#endif

/* ---- sub ids of the runtime's families ----
 * Parameters are params[0..] in the order given; new handles come back as
 * application ids in response->out[0]; response->result is the operation's
 * own result. */
#ifdef __cplusplus
extern "C" {
#endif
enum {                           /* family 0 */
       OVRA_RM_SUB_REGISTER = 0, /* (reply word 3) → out[0] client handle */
       OVRA_RM_SUB_ADD_ID = 1,   /* (16-bit id) → out[0] 1 added / 0 */
};
enum {                         /* family 1: paths are checked with ovra_fs_path_access_allowed */
       OVRA_FS_SUB_OPEN = 0,   /* (path, flags, mode) → out[0] id; result fd or -1 */
       OVRA_FS_SUB_CLOSE = 1,  /* (id) */
       OVRA_FS_SUB_READ = 2,   /* (id, buffer, count) */
       OVRA_FS_SUB_WRITE = 3,  /* (id, data, count) */
       OVRA_FS_SUB_LSEEK = 4,  /* (id, offset, whence) */
       OVRA_FS_SUB_STAT = 5,   /* (path, OVRA_FS_STAT *) */
       OVRA_FS_SUB_UNLINK = 6, /* (path) */
       OVRA_FS_SUB_MKDIR = 7,  /* (path, mode) */
       OVRA_FS_SUB_COUNT
};
enum {                              /* family 7 */
       OVRA_OS_SUB_TASK_CREATE = 0, /* (name, stack size, priority, entry, argument, auto start) */
       OVRA_OS_SUB_TASK_DELETE = 1, /* (id): terminate and delete */
       OVRA_OS_SUB_TASK_SLEEP = 2,  /* (ticks) */
       OVRA_OS_SUB_Q_INIT = 3,      /* (name, message words, queue bytes) */
       OVRA_OS_SUB_Q_TX = 4,        /* (id, message, wait, to front) */
       OVRA_OS_SUB_Q_RX = 5,        /* (id, message out, wait) */
       OVRA_OS_SUB_Q_DEINIT = 6,    /* (id) */
       OVRA_OS_SUB_SEM_INIT = 7,    /* (name, kind, ceiling, initial count) */
       OVRA_OS_SUB_SEM_GET = 8,     /* (id, wait) */
       OVRA_OS_SUB_SEM_PUT = 9,     /* (id) */
       OVRA_OS_SUB_SEM_DEINIT = 10, /* (id) */
       OVRA_OS_SUB_MTX_INIT = 11,   /* (name) */
       OVRA_OS_SUB_MTX_GET = 12,    /* (id, wait) */
       OVRA_OS_SUB_MTX_PUT = 13,    /* (id) */
       OVRA_OS_SUB_MTX_DEINIT = 14, /* (id) */
       OVRA_OS_SUB_TMR_INIT = 15,   /* (name, callback, argument, ticks, periodic, auto start) */
       OVRA_OS_SUB_TMR_START = 16,  /* (id) */
       OVRA_OS_SUB_TMR_STOP = 17,   /* (id) */
       OVRA_OS_SUB_TMR_DEINIT = 18, /* (id) */
       OVRA_OS_SUB_COUNT
};
enum {                            /* family 11 */
       OVRA_HWTMR_SUB_INIT = 0,   /* (callback, argument, duration µs, periodic, auto start) */
       OVRA_HWTMR_SUB_DEINIT = 1, /* (id) */
       OVRA_HWTMR_SUB_START = 2,  /* (id) */
       OVRA_HWTMR_SUB_STOP = 3,   /* (id) */
       OVRA_HWTMR_SUB_COUNT
};
enum {                             /* family 22 */
       OVRA_TRACE_SUB_EMIT = 0,    /* (file, line, class, level, text) */
       OVRA_TRACE_SUB_ENABLE = 1,  /* (class) */
       OVRA_TRACE_SUB_DISABLE = 2, /* (class) */
       OVRA_TRACE_SUB_COUNT
};
enum {                               /* family 31 */
       OVRA_SYS_SUB_REBOOT = 0,      /* () */
       OVRA_SYS_SUB_WDOG_ADD = 1,    /* (key, countdown, warning, callback, argument, period ms) */
       OVRA_SYS_SUB_WDOG_REMOVE = 2, /* (key) */
       OVRA_SYS_SUB_WDOG_KICK = 3,   /* (key, countdown) */
       OVRA_SYS_SUB_COUNT
};

/* Families 4, 5 and 13: params[0] is the application id of the handle or
 * socket, unless a sub id below says otherwise; the operation's arguments
 * follow in order. New handles and sockets come back as
 * application ids in out[0]; response->result is the operation's result.
 * Events are indications with msg_id = the event id and these bodies. */
enum {                        /* family 4: (id, arguments of the ovra_pdp_ function after its handle) */
       OVRA_PDP_SUB_INIT = 0, /* (callback, user context) → out[0] id */
       OVRA_PDP_SUB_DEINIT = 1,
       OVRA_PDP_SUB_ACTIVATE = 2,
       OVRA_PDP_SUB_DEACTIVATE = 3,
       OVRA_PDP_SUB_STATUS_GET = 4,
       OVRA_PDP_SUB_GET_MY_IP = 5,
       OVRA_PDP_SUB_GET_DNS = 6,
       OVRA_PDP_SUB_APN_SET = 7,
       OVRA_PDP_SUB_APN_GET = 8,
       OVRA_PDP_SUB_CLASS_TO_CID = 9,
       OVRA_PDP_SUB_CREATE_PROFILE = 10,
       OVRA_PDP_SUB_ACTIVATE_PROFILE = 11,
       OVRA_PDP_SUB_CID2PROFILE = 12,
       OVRA_PDP_SUB_TYPE_GET = 13,
       OVRA_PDP_SUB_TYPE_SET = 14,
       OVRA_PDP_SUB_AUTH_TYPE_GET = 15,
       OVRA_PDP_SUB_AUTH_TYPE_SET = 16,
       OVRA_PDP_SUB_RESERVED_17 = 17, /* result 0 */
       OVRA_PDP_SUB_RESERVED_18 = 18, /* result 0 */
       OVRA_PDP_SUB_DATAVOL_GET = 19,
       OVRA_PDP_SUB_STATS = 20,
       OVRA_PDP_SUB_DEFAULT_CID_GET = 21,
       OVRA_PDP_SUB_GET_LINK_MTU = 22,
       OVRA_PDP_SUB_COUNT
};
enum { /* family 5: the ovra_socket_ functions in the order of ovra_socket.h; (id, arguments after the socket)
        */
       OVRA_SOCKET_SUB_SOCKET = 0, /* (family, type, protocol) → out[0] id */
       OVRA_SOCKET_SUB_BIND = 1,
       OVRA_SOCKET_SUB_CONNECT = 2,
       OVRA_SOCKET_SUB_LISTEN = 3,
       OVRA_SOCKET_SUB_ACCEPT = 4, /* → out[0] id of the new socket */
       OVRA_SOCKET_SUB_CLOSE = 5,
       OVRA_SOCKET_SUB_SHUTDOWN = 6,
       OVRA_SOCKET_SUB_SEND = 7,
       OVRA_SOCKET_SUB_SEND_TO = 8,
       OVRA_SOCKET_SUB_RECV = 9,
       OVRA_SOCKET_SUB_RECV_FROM = 10,
       OVRA_SOCKET_SUB_SET_SOCK_OPT = 11,
       OVRA_SOCKET_SUB_GET_SOCK_OPT = 12,
       OVRA_SOCKET_SUB_IOCTL = 13,
       OVRA_SOCKET_SUB_SELECT = 14, /* (count, sets of ids, timeout) */
       OVRA_SOCKET_SUB_FD_ZERO = 15,
       OVRA_SOCKET_SUB_FD_SET = 16,
       OVRA_SOCKET_SUB_FD_ISSET = 17,
       OVRA_SOCKET_SUB_GET_SOCK_NAME = 18,
       OVRA_SOCKET_SUB_GET_PEER_NAME = 19,
       OVRA_SOCKET_SUB_INET_PTON = 20,
       OVRA_SOCKET_SUB_INET_NTOP = 21,
       OVRA_SOCKET_SUB_SET_CID = 22,
       OVRA_SOCKET_SUB_LAST_ERROR = 23,
       OVRA_SOCKET_SUB_ERRNO = 24,
       OVRA_SOCKET_SUB_HTONL = 25,
       OVRA_SOCKET_SUB_NTOHL = 26,
       OVRA_SOCKET_SUB_HTONS = 27,
       OVRA_SOCKET_SUB_NTOHS = 28,
       OVRA_SOCKET_SUB_CHECK_IP_OR_DOMAIN = 29,
       OVRA_SOCKET_SUB_HOST_TO_SOCKADDR = 30,
       OVRA_SOCKET_SUB_PARSE_ADDR_AND_PORT = 31,
       OVRA_SOCKET_SUB_COUNT
};
enum {                          /* family 13: (id, arguments after the handle) */
       OVRA_IPRAW_SUB_INIT = 0, /* (callback, user context) → out[0] id */
       OVRA_IPRAW_SUB_DEINIT = 1,
       OVRA_IPRAW_SUB_PARAM_SET = 2,
       OVRA_IPRAW_SUB_PARAM_GET = 3,
       OVRA_IPRAW_SUB_WRITE = 4,
       OVRA_IPRAW_SUB_READ = 5,
       OVRA_IPRAW_SUB_COUNT
};
typedef struct { /* family 4 */
    uint16_t size;
    uint16_t reserved;
    uint8_t event; /* OVRA_PDP_EV_* */
    uint8_t cid;
    uint16_t pad;
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
} ovra_pdp_rm_msg;
typedef struct { /* family 13 */
    uint16_t size;
    uint16_t reserved;
    uint8_t event; /* OVRA_IPRAW_EV_DATA */
    uint8_t pad;
    uint16_t data_size; /* bytes waiting */
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
} ovra_ipraw_rm_msg;

/* Indications of these families (kind 2, msg_id 0): the body an application
 * receives when one of its timers expires or a watchdog item warns. */
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uint32_t event;
    uintptr_t app_id;
    void *callback; /* the application's own callback */
    void *argument;
} ovra_rm_callback_msg;

#ifdef __cplusplus
}
#endif
