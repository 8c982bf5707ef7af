/*
 * The platform HTTP client that the update download uses: sessions with an
 * optional TLS object, connect to a dotted IPv4 address, one GET per
 * session, and the response handed to the session's callback in body pieces
 * on the session's own receive thread. Response parsing is http_wire.
 *
 * TLS goes through a table that an upper layer installs at start-up
 * (http_tls_install), so that this layer needs no TLS library of its own.
 *
 * Owns: one receive thread per session while its request runs, and a thread
 * for each TLS handshake (the caller waits for it). Callers: the
 * update agent's HTTP download (fota_http_download.cpp), the start-up hooks
 * (the TLS table), tests and benchmarks.
 *
 * Host behaviour worth knowing:
 * - The session time-out is in seconds (0: 60) and bounds the connect and
 *   every wait for response bytes.
 * - Callback states: 1 body bytes follow (the piece is in the response), 0
 *   the response ended (no data), negative an error (HTTP_CLIENT_E*); the
 *   callback is called no more after 0 or an error. Body pieces are at most
 *   the session's maximum body length; the header maximum only bounds the
 *   head size that is accepted (at least 1000 bytes per line is kept).
 * - A server name set on the session goes into the Host header, the TLS
 *   name indication and, with CA verification on, the certificate's host
 *   check; without one the dotted address serves.
 * - The socket binds to the source address that the IP stack's route table
 *   gives for the server (net_route_get), if any.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTTP_CLIENT_E_ERROR (-1)    /* socket error, refused or reset connection */
#define HTTP_CLIENT_E_CLOSED (-2)   /* the peer closed before the response ended */
#define HTTP_CLIENT_E_NOMEM (-3)    /* no memory for a buffer */
#define HTTP_CLIENT_E_TIMEOUT (-4)  /* no bytes within the session time-out */
#define HTTP_CLIENT_E_PROTOCOL (-5) /* no valid HTTP/1.x response */
#define HTTP_CLIENT_E_STATE (-6)    /* call out of order, or invalid argument */
#define HTTP_CLIENT_E_TLS (-8)      /* TLS handshake, read or write failed */

#define HTTP_CLIENT_GET 1

typedef struct http_client_session_s *http_client_session;

typedef struct {
    uint32_t length;    /* body bytes in data */
    uint32_t resp_code; /* HTTP status code */
    const uint8_t *data;
} http_client_response;

typedef void (*http_client_cb)(void *arg, int32_t state, const http_client_response *response);

/* TLS configuration of a session. */
#define HTTP_TLS_CIPHERS_MAX 32
typedef struct {
    uint16_t protocol;                     /* 0x33: TLS 1.2 (major 3, minor 3) */
    uint8_t cipher_count;                  /* 0: the TLS layer's defaults */
    uint8_t ciphers[HTTP_TLS_CIPHERS_MAX]; /* the SSL API's cipher ids, in order */
    uint16_t max_fragment;                 /* largest record accepted; 65000 asks for none */
    uint16_t flags;                        /* kept for the layout, 1 */
    uint8_t verify;                        /* 1: check the server's chain and host name */
} http_client_tls_config;

/* 0 started now, 1 started already. */
int http_client_start(void);
/* NULL when no memory or max_body is 0. */
http_client_session http_client_new_session(uint32_t timeout_s, void *tls_object, http_client_cb cb,
                                            void *arg, uint32_t max_body, uint32_t max_header);
int http_client_ssl_config(http_client_session s, const http_client_tls_config *config);
int http_client_set_server_name(http_client_session s, const char *name);
/* Connects (and hands TLS its handshake); 0 or a negative HTTP_CLIENT_E*. */
int http_client_connect(http_client_session s, const char *ipv4, uint16_t port);
/* Sends the request and starts the receive thread; 0 or negative. */
int http_client_request(http_client_session s, uint32_t method, const char *path);
/* Stops the receive thread (the callback has returned when this returns),
 * closes the connection and frees the session. */
int http_client_free_session(http_client_session s);

/* ---- TLS through an upper layer ---- */
typedef struct {
    void *(*object_new)(void);
    void (*object_free)(void *object);
    /* Selects a stored CA list for the object: 0 or negative. */
    int (*ca_load)(void *object, const char *name);
    /* TLS on the connected socket, handshake done: the connection or NULL. */
    void *(*open)(void *object, const http_client_tls_config *config, const char *server_name, int socket);
    /* > 0 bytes, 0 end of stream, -13 nothing within the socket's receive
     * time-out, other negative values errors. */
    int (*read)(void *conn, void *buf, int len);
    int (*write)(void *conn, const void *buf, int len);
    void (*close)(void *conn);
} http_tls_api;

/* NULL removes the table; the table must outlive its use. */
void http_tls_install(const http_tls_api *api);
/* Through the table: NULL, or -1, when none is installed. */
void *http_tls_object_new(void);
void http_tls_object_free(void *object);
int http_tls_ca_load(void *object, const char *name);

#ifdef __cplusplus
}
#endif
