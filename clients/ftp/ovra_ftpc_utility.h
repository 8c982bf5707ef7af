#pragma once

// The FTP client's internal layer: the client record, the connection record
// shared by control and data connections, the command/reply machinery, data
// connections, TLS on both, the single-reply commands and the two transfer
// engines. The ovra_ftpc_ API and the #FTP commands both drive it; the #FTP
// layer keeps its own client record of the same layout in the same list.
// Its files: ftpc_control (the pure command/reply machine), ftpc_channel
// (that machine and the reads and writes on the sockets), ftpc_data,
// ftpc_tls, ovra_ftpc_utility (list, sessions, single-reply commands) and
// ovra_ftpc_xfer (the transfer engines).
//
// Owns the one handle list of the client (two handles at most) and the
// hooks of the SSL API. A record is used by one task at a time, with one
// exception: ABOR from another task during a transfer. So that its reply and
// the transfer's final reply are each read by the one that waits for it, a
// control connection's command/reply exchanges are serialised.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_socket.h"

constexpr size_t FTPC_LINE_BUFFER = 8192;
constexpr size_t FTPC_REPLY_TEXT = 1024;
constexpr size_t FTPC_CHUNK = 8192;
constexpr int FTPC_MAX_HANDLES = 2;
constexpr int FTPC_RETRY_LIMIT = 300;
constexpr uint32_t FTPC_RETRY_PAUSE_MS = 200;
constexpr uint32_t FTPC_ACCEPT_WAIT_MS = 30000;

// Directions of a connection record.
enum ftpc_direction : int32_t {
    FTPC_DIR_CONTROL = 0,
    FTPC_DIR_READ_BIN = 1,
    FTPC_DIR_WRITE_BIN = 2,
    FTPC_DIR_APPEND_BIN = 3,
    FTPC_DIR_READ_ASCII = 4,
    FTPC_DIR_WRITE_ASCII = 5,
    FTPC_DIR_APPEND_ASCII = 6,
};
// Transfer kinds of ftpc_access.
enum ftpc_kind : uint8_t {
    FTPC_KIND_NLST = 1,
    FTPC_KIND_LIST = 2,
    FTPC_KIND_RETR = 3,
    FTPC_KIND_STOR = 4,
    FTPC_KIND_APPE = 5,
};

struct FTPC_CONN;
using ftpc_idle_cb = int (*)(FTPC_CONN *conn, uint32_t transferred, void *arg);

// The six hooks of an external TLS back-end (the #FTP layer's).
using ftpc_ext_config_fn = int (*)(const uint32_t params[5], void **ext_handle);
using ftpc_ext_connect_fn = int (*)(void *ext_handle);
using ftpc_ext_write_fn = int (*)(void *ext_handle, const void *buf, int32_t len);
using ftpc_ext_read_fn = int (*)(void *ext_handle, void *buf, int32_t len);
using ftpc_ext_shutdown_fn = int (*)(void *ext_handle);
using ftpc_ext_pending_fn = int (*)(void *ext_handle);
enum ftpc_ssl_selector : uint32_t {
    FTPC_SSL_CB_CONFIG = 0,
    FTPC_SSL_CB_CONNECT = 1,
    FTPC_SSL_CB_WRITE = 2,
    FTPC_SSL_CB_READ = 3,
    FTPC_SSL_CB_SHUTDOWN = 4,
    FTPC_SSL_CB_PENDING = 5,
};
// The parameter record of the external back-end: five words, the second is
// the socket. The external handle points at an object that begins with it.
constexpr size_t FTPC_EXT_SOCKET_WORD = 1;

struct FTPC_CONN {
    uint8_t *put;
    uint8_t *get;
    int32_t socket;
    int32_t available;
    int32_t space;
    uint8_t *line_buffer;
    int32_t direction;
    FTPC_CONN *control;
    FTPC_CONN *data;
    uint32_t mode;
    ovra_timeval idle_time;
    ftpc_idle_cb idle_cb;
    void *idle_arg;
    uint32_t transferred;
    uint32_t cb_interval;
    uint32_t since_cb;
    int8_t cid;
    uint8_t ip_ignore;
    uint8_t tls_on;
    uint32_t tcp_window;
    uint32_t tcp_scale;
    ovra_ftpc_socket_cfg_cb sock_cb;
    uint8_t pdp_type;
    void *pdp_handle;
    const ovra_socket_server_addr *server;
    ovra_timeval timeout;
    void *ssl_config;
    void *ssl_ctxt;
    void *tls_conn;
    void *ext_handle;
    ftpc_ext_config_fn ext_config;
    ftpc_ext_connect_fn ext_connect;
    ftpc_ext_write_fn ext_write;
    ftpc_ext_read_fn ext_read;
    ftpc_ext_shutdown_fn ext_shutdown;
    ftpc_ext_pending_fn ext_pending;
    uint8_t abort;
    uint8_t eof;                     // the last read found the end of the stream
    std::recursive_mutex *exchange;  // control connections: one command and reply at a time
    char reply[FTPC_REPLY_TEXT];
};

// The client record behind OVRA_FTPC_HANDLE (also the #FTP layer's).
struct ovra_ftpc_handle_s {
    ovra_ftpc_cb callback;
    void *user_data;
    FTPC_CONN *control;
    int8_t cid;
    uint8_t ip_ignore;
    uint8_t at_byte;
    uint16_t port;
    uint8_t connected;
    uint8_t pdp_type;
    void *pdp_handle;
    uint32_t transfer_mode;
    ovra_socket_server_addr server;
    ovra_timeval timeout;
    void *ssl_config;
    void *ssl_ctxt;
    uint32_t at_words[4];
    uint32_t tcp_window;
    uint32_t tcp_scale;
    ovra_ftpc_socket_cfg_cb sock_cb;
};

// Context of one transfer operation, built for the engines.
struct FTPC_XFER_CTX {
    OVRA_FTPC_HANDLE handle;
    FTPC_CONN *control;
    ovra_ftpc_cb callback;
    void *user_data;
    uint8_t kind;
    char type;
    uint32_t restart;
};

// ---- SSL API used by the wolfSSL back-end ----
// Filled by the SSL API at start-up (ftpc_ssl_api_install). Result codes are
// the SSL API's: 0 success, negative failure. The delete calls must look the
// handle up in the SSL API's own table, so that a handle deleted here is
// refused (not freed twice) when its application deletes it later.
struct ftpc_ssl_api {
    void *(*secure_socket)(void *config, void *ctxt, int32_t socket, int32_t *error);
    int32_t (*connect)(void *conn);
    int32_t (*read)(void *conn, void *buf, int32_t len);
    int32_t (*write)(void *conn, const void *buf, int32_t len);
    int32_t (*pending)(int32_t socket, void *conn);
    int32_t (*shutdown)(void *conn);
    int32_t (*delete_config)(void *config);
    int32_t (*delete_ctxt)(void *ctxt);
    // Family 6: the firmware's configuration / context behind an
    // application's id; NULL when the client holds none.
    void *(*app_config)(void *client, uintptr_t app_id);
    void *(*app_ctxt)(void *client, uintptr_t app_id);
};
// NULL removes the hooks; the table must outlive its use.
void ftpc_ssl_api_install(const ftpc_ssl_api *api);
const ftpc_ssl_api *ftpc_ssl_api_get(void);

// ---- handle list (shared with the #FTP layer) ----
int32_t ftpc_add_to_list(OVRA_FTPC_HANDLE handle);
int32_t ftpc_list_get(OVRA_LIST_HANDLE *out);
// 1 when the handle is in the shared list.
int ftpc_handle_valid(OVRA_FTPC_HANDLE handle);
// Removes a handle (and frees its record); the items left, or negative.
int ftpc_remove_from_list(OVRA_FTPC_HANDLE handle);

// ---- sessions ----
int32_t ftpc_login(FTPC_CONN *control, const char *user, const char *password);
int32_t ftpc_quit(FTPC_CONN *control, uint8_t skip);

// ---- control channel ----
int32_t ftpc_socket_bsd_socket_global_cid(int32_t family, int32_t type, int32_t protocol, int8_t cid);
int32_t ftpc_configure_socket(int32_t socket, uint32_t window, uint32_t scale);
int32_t ftpc_socket_control_set(FTPC_CONN **slot, int32_t socket);
// expected: a class character ('1'..'5') or -XY accepting classes X and Y.
int32_t ftpc_send_cmd(const char *cmd, int32_t expected, FTPC_CONN *conn);
int32_t ftpc_read_resp(int32_t expected, FTPC_CONN *conn);
int32_t ftpc_read_line(char *buf, int32_t size, FTPC_CONN *conn);
void ftpc_flush(FTPC_CONN *conn);
int32_t ftpc_net_read(FTPC_CONN *conn, void *buf, int32_t len, uint8_t tls, int32_t flags);
int32_t ftpc_net_write(FTPC_CONN *conn, const void *buf, int32_t len, uint8_t tls);
int32_t ftpc_net_common_ssl_read(FTPC_CONN *conn, void *buf, int32_t len, uint8_t external, int32_t flags);
int32_t ftpc_net_common_ssl_write(FTPC_CONN *conn, const void *buf, int32_t len, uint8_t external);
int32_t ftpc_write_line(const char *buf, int32_t len, FTPC_CONN *conn);

// ---- data connections ----
int32_t ftpc_access(const char *path, uint8_t kind, char type, FTPC_CONN *control, FTPC_CONN **data,
                    uint32_t restart, uint8_t skip_type);
int32_t ftpc_open_port(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction);
int32_t ftpc_open_port_extended(FTPC_CONN *control, FTPC_CONN **data, char type, int32_t direction);
int32_t ftpc_accept_connection(FTPC_CONN *data, FTPC_CONN *control);
int32_t ftpc_socket_wait(FTPC_CONN *conn);
int32_t ftpc_read(void *buf, int32_t len, FTPC_CONN *data);
int32_t ftpc_write(const void *buf, int32_t len, FTPC_CONN *data);
int32_t ftpc_close(FTPC_CONN **slot);
int32_t ftpc_get_pending_data(FTPC_CONN *data);
int32_t ftpc_abort(FTPC_CONN *control);
// Waits at most ms for the data connection to become readable (pending TLS
// bytes count); 1 readable, 0 not yet. Stands in for the pause between reads.
int ftpc_wait_readable(FTPC_CONN *data, uint32_t ms);

// ---- TLS ----
// A failed secure socket or handshake closes the control connection (without
// QUIT, *closed set); every failure deletes the SSL configuration and context.
int32_t ftpc_auth_tls(FTPC_CONN *control);
int32_t ftpc_auth_tls_closing(FTPC_CONN *control, bool *closed);
int32_t ftpc_send_pbsz_and_prot(FTPC_CONN *control);
int32_t ftpc_ssl_config(FTPC_CONN *control, uint32_t selector, void *hook);
int32_t ftpc_ssl_connect(const uint32_t params[5], FTPC_CONN *control);
// Protects a new data connection of a control that runs TLS; 1 / 0.
int32_t ftpc_data_tls(FTPC_CONN *control, FTPC_CONN *data);

// ---- single-reply commands ----
int32_t ftpc_chdir(FTPC_CONN *control, const char *path);
int32_t ftpc_dele(FTPC_CONN *control, const char *path);
int32_t ftpc_size(FTPC_CONN *control, const char *path, uint32_t *size, char type);
int32_t ftpc_pwd_verbose(FTPC_CONN *control, char *buffer, uint32_t size);

// ---- transfer engines ----
uint32_t ftpc_xfer_file(OVRA_FTPC_XFER_T *xfer, const char *path, FTPC_XFER_CTX *ctx);
int32_t ftpc_xfer_buffer(OVRA_FTPC_XFER_T *xfer, const char *path, FTPC_XFER_CTX *ctx);

// Pauses the calling task (kernel time).
void ftpc_pause_ms(uint32_t ms);
