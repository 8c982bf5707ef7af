/*
 * LwM2M application API: handles through which applications, the #LWM2M AT
 * commands and the agents' own start-up steer the LwM2M agents. Every request
 * call checks its arguments, copies what the agent needs, posts one request
 * to an agent's queue without waiting and returns at once; the agent answers
 * with one event delivered to the handle's callback.
 *
 * Results: 1 posted, 0 not posted, -1 invalid argument (a handle that is not
 * open included), -2 agent not running (or, where noted, queue not ready).
 * Memory a request lends (read/get buffers, list pointers, the key record,
 * the status record, server ids) must stay valid until its answer.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OVRA_LWM2M_IND_CB)(void *handle, uint32_t event, uint16_t size, void *payload,
                                  void *user_data);

#define OVRA_LWM2M_ODIS_SLOTS 4
#define OVRA_LWM2M_ODIS_TEXT 66 /* 64 characters, terminator, spare */

typedef struct OVRA_LWM2M_HANDLE_S {
    uint32_t reserved;
    OVRA_LWM2M_IND_CB callback;
    uint32_t control_agent; /* always 0: control requests go to agent 0 */
    void *user_data;
    void *self;
    uint32_t agent; /* request agent, 0..4 */
    char *odis[OVRA_LWM2M_ODIS_SLOTS];
    uint8_t odis_instance;
} OVRA_LWM2M_HANDLE_S;
typedef OVRA_LWM2M_HANDLE_S *OVRA_LWM2M_HANDLE;

typedef struct {
    uint8_t kind; /* 2 object/instance, 3 with resource, 4 with resource instance */
    uint16_t object;
    uint16_t instance;
    uint16_t resource;
    uint16_t resource_instance;
} OVRA_LWM2M_URI;

typedef struct {
    uint8_t ack_mode;
    uint8_t cid;
    uint8_t timeout_a;
    uint8_t timeout_b;
    uint8_t query; /* 0 enable, 1 status query */
} OVRA_LWM2M_ENABLE_T;

typedef struct {
    uint16_t agent;
    uint32_t param;
    uint32_t action; /* 0 set, 1 get */
    uint32_t value;
} OVRA_LWM2M_CFG_T;

typedef struct {
    uint32_t action; /* 0 select, 1 delete */
    const char *name;
    uint8_t type; /* 2 text */
    uint32_t length;
} OVRA_LWM2M_CUST_T;

typedef struct {
    int32_t mode;           /* below 5 */
    int32_t timeout_action; /* below 2 */
} OVRA_LWM2M_FOTA_CFG_T;

/* An entry of ovra_lwm2m_fota_cfg_read's list: one per running agent. */
typedef struct {
    uint16_t agent;
    uint32_t mode;
    uint32_t timeout_action;
} OVRA_LWM2M_FOTA_CFG_ENTRY_T;

/* What ovra_lwm2m_fota_status fills: the State the firmware object last
 * reported, the agent's FOTA status (8 while FOTA is not allowed) and the
 * seconds left of a pending acknowledgement wait. */
typedef struct {
    uint32_t external_status;
    uint32_t internal_status;
    uint64_t seconds_left;
} OVRA_LWM2M_FOTA_STATUS_T;

typedef struct {
    uint8_t kind; /* 0 built-in server, 1 and 2 a URL, 5 clear */
    const char *url;
    uint32_t url_length;
    uint8_t bootstrap; /* 0 or 1 */
    uint32_t short_server_id;
} OVRA_LWM2M_STS_T;

#define OVRA_LWM2M_KEY_FIELD 65
typedef struct {
    char endpoint[OVRA_LWM2M_KEY_FIELD];
    char identity[OVRA_LWM2M_KEY_FIELD];
    char key[OVRA_LWM2M_KEY_FIELD];
} OVRA_LWM2M_KEYS_T;
enum {
    OVRA_LWM2M_KEY_CREATE = 0,
    OVRA_LWM2M_KEY_DELETE_EP_NAME = 1,
    OVRA_LWM2M_KEY_DELETE_ID_AND_SECRET = 2,
    OVRA_LWM2M_KEY_DELETE_ALL = 3,
};

typedef struct {
    uint16_t object;
    uint16_t instance;
    const char *value;
    uint32_t length;
} OVRA_LWM2M_OBJSET_T;

typedef struct {
    uint16_t agent; /* not read: the handle's agent decides */
    OVRA_LWM2M_URI uri;
} OVRA_LWM2M_OBJGET_T;

typedef struct {
    uint32_t ignored;
    uint16_t *server_id; /* NULL: no server given */
    uint32_t action;
} OVRA_LWM2M_REG_T;

typedef struct {
    uint32_t ignored;
    uint16_t *server_id;
} OVRA_LWM2M_NFYLIST_T;

typedef struct {
    uint16_t first;
    uint16_t server_id;
} OVRA_LWM2M_NFYCOUNT_T;

int ovra_lwm2m_init(OVRA_LWM2M_HANDLE *handle, OVRA_LWM2M_IND_CB callback, void *user_data);
int ovra_lwm2m_deinit(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_agent_config(OVRA_LWM2M_HANDLE handle, uint32_t agent);

int ovra_lwm2m_enable(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_ENABLE_T *enable);
int ovra_lwm2m_disable(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_ack(OVRA_LWM2M_HANDLE handle, const uint8_t *value);
int ovra_lwm2m_get_stat(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_nfyack_status(OVRA_LWM2M_HANDLE handle, uint8_t action, uint8_t enable);
int ovra_lwm2m_nfyack_uri(OVRA_LWM2M_HANDLE handle, uint8_t action, const OVRA_LWM2M_URI *uri);
int ovra_lwm2m_nfyack_list(OVRA_LWM2M_HANDLE handle, OVRA_LWM2M_URI *list, uint8_t capacity);
int ovra_lwm2m_fota_cfg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_FOTA_CFG_T *cfg);
int ovra_lwm2m_fota_cfg_read(OVRA_LWM2M_HANDLE handle, void *out, uint16_t count);
int ovra_lwm2m_fota_ack(OVRA_LWM2M_HANDLE handle, const uint8_t *value);
int ovra_lwm2m_fota_status(OVRA_LWM2M_HANDLE handle, void *status);
int ovra_lwm2m_injkeys(OVRA_LWM2M_HANDLE handle, uint8_t action, const OVRA_LWM2M_KEYS_T *keys);
int ovra_lwm2m_odis_set(OVRA_LWM2M_HANDLE handle, uint8_t instance);
int ovra_lwm2m_odis_config(OVRA_LWM2M_HANDLE handle, uint32_t index, const char *text);
int ovra_lwm2m_odis_reset(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_odis_manage(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_get_list_entries(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_list(OVRA_LWM2M_HANDLE handle, void *list, uint16_t size);
int ovra_lwm2m_cipher_cfg(OVRA_LWM2M_HANDLE handle, const int32_t *value);
int ovra_lwm2m_cipher_cfg_read(OVRA_LWM2M_HANDLE handle, void *out, uint16_t count);
int ovra_lwm2m_read(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length);
int ovra_lwm2m_write(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length);
int ovra_lwm2m_exec(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri);
int ovra_lwm2m_sts(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_STS_T *setting);
int ovra_lwm2m_set(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length);
int ovra_lwm2m_get(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length);
int ovra_lwm2m_mon(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint8_t *mode_enable);
int ovra_lwm2m_newinst(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint16_t *agent);
int ovra_lwm2m_get_res_type(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, void *out);
int ovra_lwm2m_exist(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri);
int ovra_lwm2m_cust(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_CUST_T *cust);
int ovra_lwm2m_cfg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_CFG_T *cfg);
int ovra_lwm2m_get_reg_entries(OVRA_LWM2M_HANDLE handle);
int ovra_lwm2m_reg(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_REG_T *reg, void *list, uint16_t size);
int ovra_lwm2m_objset(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_OBJSET_T *objset);
int ovra_lwm2m_objget(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_OBJGET_T *selector, void *out,
                      uint16_t size);
int ovra_lwm2m_delinst(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_URI *uri, const uint16_t *agent);
int ovra_lwm2m_get_nfylist_entries(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_NFYCOUNT_T *count);
int ovra_lwm2m_nfylist(OVRA_LWM2M_HANDLE handle, const OVRA_LWM2M_NFYLIST_T *record, void *list,
                       uint16_t size);

/* Delivers an event to one open handle, or (handle NULL) to every open
 * handle, the last opened first. Events for a handle no longer open are
 * dropped. */
void ovra_lwm2m_notify_event(void *handle, int event, const void *payload, size_t size);

/* Request family 25 (applications): an event of an application's handle, as
 * its task gets it; the message id is the event id. data is a copy that
 * lives until the callback returns. */
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uint32_t event;
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
    uint16_t data_size;
    void *data;
} ovra_lwm2m_rm_msg;

/* Family 25 sub ids; after the id of the handle, the call's arguments in order. */
enum {
    OVRA_LWM2M_SUB_INIT = 0, /* (callback, user data) -> out[0] id */
    OVRA_LWM2M_SUB_DEINIT,
    OVRA_LWM2M_SUB_ENABLE,
    OVRA_LWM2M_SUB_DISABLE,
    OVRA_LWM2M_SUB_ACK,
    OVRA_LWM2M_SUB_READ,
    OVRA_LWM2M_SUB_WRITE,
    OVRA_LWM2M_SUB_EXEC,
    OVRA_LWM2M_SUB_SET,
    OVRA_LWM2M_SUB_GET,
    OVRA_LWM2M_SUB_GET_STAT,
    OVRA_LWM2M_SUB_STS,
    OVRA_LWM2M_SUB_MON,
    OVRA_LWM2M_SUB_NEWINST,
    OVRA_LWM2M_SUB_NFYACK_STATUS,
    OVRA_LWM2M_SUB_NFYACK_URI,
    OVRA_LWM2M_SUB_NFYACK_LIST,
    OVRA_LWM2M_SUB_AGENT_CONFIG,
    OVRA_LWM2M_SUB_INJKEYS,
    OVRA_LWM2M_SUB_ODIS_RESET,
    OVRA_LWM2M_SUB_ODIS_CONFIG,
    OVRA_LWM2M_SUB_ODIS_MANAGE,
    OVRA_LWM2M_SUB_EXIST,
    OVRA_LWM2M_SUB_GET_LIST_ENTRIES,
    OVRA_LWM2M_SUB_LIST,
    OVRA_LWM2M_SUB_CUST,
    OVRA_LWM2M_SUB_FOTA_CFG,
    OVRA_LWM2M_SUB_FOTA_CFG_READ,
    OVRA_LWM2M_SUB_FOTA_ACK,
    OVRA_LWM2M_SUB_REG,
    OVRA_LWM2M_SUB_FOTA_STATUS,
    OVRA_LWM2M_SUB_CIPHER_CFG,
    OVRA_LWM2M_SUB_CIPHER_CFG_READ,
    OVRA_LWM2M_SUB_OBJSET,
    OVRA_LWM2M_SUB_CFG,
    OVRA_LWM2M_SUB_OBJGET,
    OVRA_LWM2M_SUB_ODIS_SET,
    OVRA_LWM2M_SUB_GET_REG_ENTRIES,
    OVRA_LWM2M_SUB_GET_RES_TYPE,
    OVRA_LWM2M_SUB_DELINST,
    OVRA_LWM2M_SUB_NFYLIST,
    OVRA_LWM2M_SUB_GET_NFYLIST_ENTRIES,
    OVRA_LWM2M_SUB_COUNT
};

#ifdef __cplusplus
}
#endif
