/*
 * FTP and FTPS client for applications and firmware modules: client handles
 * (at most two, shared with the #FTP commands), sessions on a PDP context,
 * login, file and directory commands, transfers between the server and a
 * local file or a memory buffer, ABOR from another task, explicit TLS.
 *
 * Results: 1 success; 0 refused or failed (server reply, socket, resource,
 * handle not connected); -1 bad handle or argument. Every call runs in the
 * caller's task; transfers return when they have ended. While any handle
 * exists the client holds a CPU latency vote.
 *
 * Owner: clients/ftp. Callers: firmware modules, customer applications
 * through family 36 of the request manager.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_ftpc_handle_s *OVRA_FTPC_HANDLE;

/* Events of the transfers (handle, event, size, data, user data). */
enum {
    OVRA_FTPC_EV_DOWNLOAD_START = 1,
    OVRA_FTPC_EV_DATA_RECEIVED = 2,
    OVRA_FTPC_EV_DOWNLOAD_END = 3,
    OVRA_FTPC_EV_UPLOAD_START = 4,
    OVRA_FTPC_EV_DATA_SENT = 5,
    OVRA_FTPC_EV_UPLOAD_END = 6,
};
typedef void (*ovra_ftpc_cb)(OVRA_FTPC_HANDLE handle, uint32_t event, uint16_t size, void *data,
                             void *user_data);

/* Replaces the built-in TCP window/scale set-up of new sockets; 1 success. */
typedef int (*ovra_ftpc_socket_cfg_cb)(int32_t socket, void *pdp_handle, int8_t cid, uint8_t pdp_type);

/* Options of ovra_ftpc_conf. */
enum {
    OVRA_FTPC_OPT_SET_CID = 0,    /* int8_t cid, refused while connected */
    OVRA_FTPC_OPT_GET_CID = 1,    /* uint8_t * */
    OVRA_FTPC_OPT_SSL = 2,        /* SSL configuration handle, SSL context handle */
    OVRA_FTPC_OPT_XFER_MODE = 3,  /* OVRA_FTPC_MODE_* */
    OVRA_FTPC_OPT_TIMEOUT = 4,    /* milliseconds 10000..500000 */
    OVRA_FTPC_OPT_IP_IGNORE = 5,  /* 0 or 1 */
    OVRA_FTPC_OPT_PORT = 6,       /* non-zero */
    OVRA_FTPC_OPT_PDP_TYPE = 7,   /* 0 IPv4, 1 IPv6, 2 IPv4v6 */
    OVRA_FTPC_OPT_PDP_HANDLE = 8, /* non-NULL */
    OVRA_FTPC_OPT_TCP_WINDOW = 9, /* 536..65535 */
    OVRA_FTPC_OPT_TCP_SCALE = 10, /* 0..8 */
};
enum {
    OVRA_FTPC_MODE_PASV = 1,
    OVRA_FTPC_MODE_PORT = 2,
    OVRA_FTPC_MODE_EPSV = 5,
    OVRA_FTPC_MODE_EPRT = 6,
};

/* Transfer descriptor. */
enum {
    OVRA_FTPC_XFER_FILE = 0,
    OVRA_FTPC_XFER_BUFFER = 1,
};
typedef struct {
    uint32_t type; /* OVRA_FTPC_XFER_* */
    union {
        struct {
            const char *path;  /* NULL: downloads go to the standard output stream */
            uint32_t expected; /* 0 unknown; an early end is resumed below it */
        } file;
        struct {
            uint8_t *buffer;
            uint32_t size;     /* bytes per read or write */
            uint32_t expected; /* downloads: 0 unknown or the total; uploads: the total */
        } buf;
    } u;
} OVRA_FTPC_XFER_T;

int32_t ovra_ftpc_init(OVRA_FTPC_HANDLE *handle, ovra_ftpc_cb callback, void *user_data);
int32_t ovra_ftpc_deinit(OVRA_FTPC_HANDLE handle);
/* One option per call; count is not examined. */
int32_t ovra_ftpc_conf(OVRA_FTPC_HANDLE handle, uint32_t count, uint32_t option, ...);
int32_t ovra_ftpc_configure_socket_cb(OVRA_FTPC_HANDLE handle, ovra_ftpc_socket_cfg_cb callback);
int32_t ovra_ftpc_connect(OVRA_FTPC_HANDLE handle, const char *host);
int32_t ovra_ftpc_auth_tls(OVRA_FTPC_HANDLE handle);
int32_t ovra_ftpc_send_pbsz_prot_pair(OVRA_FTPC_HANDLE handle);
int32_t ovra_ftpc_login(OVRA_FTPC_HANDLE handle, const char *user, const char *password);
int32_t ovra_ftpc_abort(OVRA_FTPC_HANDLE handle);
/* skip 1 closes without sending QUIT. */
int32_t ovra_ftpc_quit(OVRA_FTPC_HANDLE handle, uint8_t skip);

int32_t ovra_ftpc_chdir(OVRA_FTPC_HANDLE handle, const char *path);
int32_t ovra_ftpc_cdup(OVRA_FTPC_HANDLE handle);
int32_t ovra_ftpc_dele(OVRA_FTPC_HANDLE handle, const char *path);
int32_t ovra_ftpc_mkdir(OVRA_FTPC_HANDLE handle, const char *path);
int32_t ovra_ftpc_rmdir(OVRA_FTPC_HANDLE handle, const char *path);
int32_t ovra_ftpc_rename(OVRA_FTPC_HANDLE handle, const char *old_path, const char *new_path);
int32_t ovra_ftpc_pwd(OVRA_FTPC_HANDLE handle, char *buffer, uint32_t size);
/* buffer: at least 1000 bytes. */
int32_t ovra_ftpc_pwd_verbose(OVRA_FTPC_HANDLE handle, char *buffer);
int32_t ovra_ftpc_size(OVRA_FTPC_HANDLE handle, const char *path, uint32_t *size, char type);
int32_t ovra_ftpc_mod_date(OVRA_FTPC_HANDLE handle, const char *path, char *buffer, uint32_t size);
/* The last reply line; valid until the next command. NULL when not connected. */
const char *ovra_ftpc_last_response(OVRA_FTPC_HANDLE handle);

int32_t ovra_ftpc_get(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type);
int32_t ovra_ftpc_put(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type);
int32_t ovra_ftpc_append(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type);
int32_t ovra_ftpc_list(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path, char type);
int32_t ovra_ftpc_nlst(OVRA_FTPC_HANDLE handle, OVRA_FTPC_XFER_T *xfer, const char *path);

/* Low-power vote, taken by the first handle and released by the last. */
void ovra_ftpc_DisableLPM(void *list);
void ovra_ftpc_EnableLPM(void *list);

/* ---- family 36 of the request manager ----
 * params[0] is the application id of the handle (except init); the
 * operation's arguments follow in order. The result byte is response->result;
 * init gives the new id in out[0]; last_response gives the text's address in
 * out[0] and its length with the terminator in out[1]. Events reach the
 * application as indications of family 36 whose msg_id is the event, with an
 * ovra_ftpc_rm_msg body. */
enum {
    OVRA_FTPC_SUB_INIT = 0, /* (user data) */
    OVRA_FTPC_SUB_DEINIT = 1,
    OVRA_FTPC_SUB_CONF = 2, /* (option, value[, value]); option 2 takes family-6 ids */
    OVRA_FTPC_SUB_CONNECT = 3,
    OVRA_FTPC_SUB_AUTH_TLS = 4,
    OVRA_FTPC_SUB_PBSZ_PROT = 5,
    OVRA_FTPC_SUB_LOGIN = 6,
    OVRA_FTPC_SUB_ABORT = 7,
    OVRA_FTPC_SUB_QUIT = 8,
    OVRA_FTPC_SUB_SIZE = 9,
    OVRA_FTPC_SUB_MOD_DATE = 10,
    OVRA_FTPC_SUB_GET = 11,
    OVRA_FTPC_SUB_PUT = 12,
    OVRA_FTPC_SUB_APPEND = 13,
    OVRA_FTPC_SUB_CDUP = 14,
    OVRA_FTPC_SUB_CHDIR = 15,
    OVRA_FTPC_SUB_LAST_RESPONSE = 16,
    OVRA_FTPC_SUB_MKDIR = 17,
    OVRA_FTPC_SUB_NLST = 18,
    OVRA_FTPC_SUB_LIST = 19,
    OVRA_FTPC_SUB_PWD = 20,
    OVRA_FTPC_SUB_PWD_VERBOSE = 21,
    OVRA_FTPC_SUB_RENAME = 22,
    OVRA_FTPC_SUB_RMDIR = 23,
    OVRA_FTPC_SUB_DELE = 24,
    OVRA_FTPC_SUB_COUNT
};
typedef struct {
    uint16_t body_size; /* written by the request manager */
    uint16_t size;      /* the event's size */
    uint32_t event;
    uintptr_t app_id; /* the handle's application id */
    void *data;       /* the event's data pointer */
    void *user_data;  /* given at init */
} ovra_ftpc_rm_msg;

#ifdef __cplusplus
}
#endif
