/*
 * SSL API: TLS 1.0-1.3 and DTLS 1.0/1.2 client sessions over wolfSSL for the
 * firmware's clients and customer applications (family 6 of the request
 * manager).
 *
 * Objects: a context (one wolfSSL context, made at the first connection), a
 * configuration (version, verification, ciphers, SNI, domain check, ALPN,
 * time-out, minimum version, maximum fragment length, DTLS peer), a
 * connection (a wolfSSL session on a connected socket, or a DTLS session on
 * the caller's own callbacks) and the in-memory certificate store.
 *
 * Results: 0 success or a byte count, else one of OVRA_SSL_E*. Every call
 * runs on the caller's task; a context, a configuration and a connection are
 * used by one task at a time (reads and pending-byte queries may meet).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_SSL_OK 0
#define OVRA_SSL_ERROR (-1)
#define OVRA_SSL_EINVAL (-6)
#define OVRA_SSL_ENOMEM (-8)
#define OVRA_SSL_EWOULDBLOCK (-13) /* time-out, or the operation would block */
#define OVRA_SSL_ECLOSED (-18)     /* peer closed the connection */
#define OVRA_SSL_EFATAL (-54)      /* fatal TLS error */
#define OVRA_SSL_ENOITEM (-55)     /* certificate store item not found */

/* Protocol versions of a configuration. */
#define OVRA_SSL_TLS_1_0 0
#define OVRA_SSL_TLS_1_1 1
#define OVRA_SSL_TLS_1_2 2
#define OVRA_SSL_TLS_1_3 3
#define OVRA_SSL_DTLS_1_0 4
#define OVRA_SSL_DTLS_1_2 5

typedef struct ovra_ssl_context_s *sslContextHndl;
typedef struct ovra_ssl_config_s *sslConfigHndl;
typedef void *sslConnHndl; /* the session; its I/O context: ovra_ssl_conn_get_ctx */

/* Creation parameters of a configuration. cipher_list holds ovra cipher ids
 * (2..56) in order of preference; the configuration keeps its own copy. */
typedef struct {
    uint32_t version;
    uint8_t verify; /* 0 no peer verification */
    const uint8_t *cipher_list;
    uint8_t cipher_count; /* 1..255 */
} OVRA_SSL_CONFIG_PARAMS;

/* Selectors of ovra_ssl_config. */
#define OVRA_SSL_CFG_DOMAIN_NAME 0  /* const char *, set once */
#define OVRA_SSL_CFG_SERVER_NAME 1  /* const char *, SNI, set once */
#define OVRA_SSL_CFG_DTLS_PEER 2    /* ovra_sockaddr_in or _in6 (by selector 5) */
#define OVRA_SSL_CFG_TIMEOUT 3      /* uint32_t ms, 0 = 30000 */
#define OVRA_SSL_CFG_MIN_VERSION 4  /* int32_t 0..3 */
#define OVRA_SSL_CFG_PEER_FAMILY 5  /* uint32_t, 1 IPv6 (DTLS only) */
#define OVRA_SSL_CFG_ALPN 6         /* "list|option", option 2 continue or 4 fail on mismatch */
#define OVRA_SSL_CFG_MAX_FRAGMENT 7 /* uint32_t 1..4 (512..4096 bytes) */

sslContextHndl ovra_ssl_create_ctxt(void);
void ovra_ssl_delete_ctxt(sslContextHndl ctx);
sslConfigHndl ovra_ssl_create_config(OVRA_SSL_CONFIG_PARAMS params, int32_t *error);
int ovra_ssl_config(sslConfigHndl cfg, uint32_t selector, const void *argp);
int ovra_ssl_delete_config(sslConfigHndl cfg);

/* Secure sockets on a connected socket of the IP stack. */
sslConnHndl ovra_ssl_secure_socket(sslConfigHndl cfg, sslContextHndl ctx, int32_t socket_fd, int32_t *error);
int ovra_ssl_connect(sslConnHndl conn);
int ovra_ssl_write(sslConnHndl conn, const void *buf, int32_t len);
/* > 0 bytes, 0 end of stream (the peer closed cleanly), < 0 an error. */
int ovra_ssl_read(sslConnHndl conn, void *buf, int32_t len);
/* Decrypted bytes a read returns now, at most 32768. */
int ovra_ssl_get_pending_bytes(int32_t socket_fd, sslConnHndl conn);
/* Closes the session and frees the connection; the socket stays open. */
int ovra_ssl_shutdown(sslConnHndl conn);
int ovra_ssl_conf_read_timeout(sslConnHndl conn, uint32_t timeout_ms); /* not supported: -6 */
int ovra_ssl_translate_return_code(int wolfssl_result);
void *ovra_ssl_conn_get_ctx(sslConnHndl conn);
int ovra_ssl_set_max_fragment(sslContextHndl ctx, uint8_t code);
int ovra_ssl_set_min_version(sslContextHndl ctx, int32_t version);
int ovra_ssl_set_ALPN_ext(sslConnHndl conn, const char *list, uint32_t length, uint32_t option);

/* ---- certificate store ---- */
#define OVRA_SSL_CERT_CA 0     /* CA certificate list, PEM or DER */
#define OVRA_SSL_CERT_CLIENT 1 /* client certificate and key, PEM */
#define OVRA_SSL_CERT_PSK 2    /* "identity:hexkey" or "hexkey" */
#define OVRA_SSL_CERT_NAME_MAX 40
#define OVRA_SSL_CA_MAX 10

typedef struct {
    const uint8_t *data;
    uint32_t length;
} OVRA_SSL_CERT_DESC;

typedef struct {
    union {
        struct {
            uint32_t count; /* 1..10 */
            const OVRA_SSL_CERT_DESC *certs[OVRA_SSL_CA_MAX];
        } ca;
        struct {
            const uint8_t *cert;
            uint32_t cert_len;
            const uint8_t *key;
            uint32_t key_len;
        } client;
        struct {
            uint32_t length;
            const uint8_t *text;
        } psk;
    } u;
} OVRA_SSL_CERT_DATA;

int ovra_ssl_cert_store(uint8_t kind, OVRA_SSL_CERT_DATA data, const char *name);
/* Selects the item for the context; loaded now when the context is realised. */
int ovra_ssl_cert_load(sslContextHndl ctx, uint8_t kind, const char *name);
int ovra_ssl_cert_item_delete(uint8_t kind, const char *name);

/* ---- DTLS connections on the caller's own I/O ---- */
/* (connection, buffer, size, context) -> bytes, or a negative wolfSSL I/O
 * callback code (-2 want read/write). */
typedef int (*ovra_ssl_io_cb)(sslConnHndl conn, char *buf, int size, void *ctx);
/* (connection, hint, identity buffer, identity size, key buffer, key size) -> key length. */
typedef unsigned int (*ovra_ssl_psk_cb)(sslConnHndl conn, const char *hint, char *identity,
                                        unsigned int identity_size, unsigned char *key,
                                        unsigned int key_size);

#define OVRA_SSL_DTLS_SESSION_TIMEOUT 0 /* uint32_t * seconds, 0 = 500 */
#define OVRA_SSL_DTLS_READ_CB 1         /* ovra_ssl_io_cb */
#define OVRA_SSL_DTLS_READ_CTX 2
#define OVRA_SSL_DTLS_SEND_CB 3 /* ovra_ssl_io_cb */
#define OVRA_SSL_DTLS_SEND_CTX 4
#define OVRA_SSL_DTLS_KEEP_KEYS 5 /* uint32_t *, non-zero keeps the keys for export */
#define OVRA_SSL_DTLS_PSK_CB 6    /* ovra_ssl_psk_cb */

#define OVRA_SSL_DTLS_INFO_ALERTS 0  /* alerts received */
#define OVRA_SSL_DTLS_INFO_TIMEOUT 1 /* current retransmission time-out, seconds */
#define OVRA_SSL_DTLS_INFO_STATE 2   /* client connect progress, 0 at the start */

/* Session information, 172 bytes. */
typedef struct {
    uint8_t session_id[32];
    uint8_t client_random[32];
    uint8_t server_random[32];
    uint8_t master_secret[48];
    uint32_t session_id_len;
    uint32_t master_secret_len; /* written by the caller, normally 48 */
    uint32_t cipher_suite0;
    uint32_t option_flag; /* 1 when the session used the extended master secret */
    uint32_t cipher_suite;
    uint32_t born_on; /* seconds */
    uint32_t timeout; /* seconds */
} OVRA_SSL_DTLS_SESSION_INFO;

typedef void *ovra_ssl_session;

sslConnHndl ovra_ssl_dtls_create_conn(sslConfigHndl cfg, sslContextHndl ctx, int32_t *error);
int ovra_ssl_dtls_set_conn_param(sslConnHndl conn, uint32_t selector, const void *argp);
int ovra_ssl_dtls_get_info(sslConnHndl conn, uint32_t selector, uint32_t *value);
int ovra_ssl_dtls_resend_flight(sslConnHndl conn);
int ovra_ssl_dtls_delete_conn(sslConnHndl conn);
ovra_ssl_session ovra_ssl_dtls_session_copy(sslConnHndl conn);
int ovra_ssl_dtls_session_free(ovra_ssl_session session);
int ovra_ssl_dtls_session_export(sslConnHndl conn, OVRA_SSL_DTLS_SESSION_INFO *info);
ovra_ssl_session ovra_ssl_dtls_create_session_from_info(const OVRA_SSL_DTLS_SESSION_INFO *info);
int ovra_ssl_dtls_set_session(sslConnHndl conn, ovra_ssl_session session);

/* Sub ids of request family 6. */
enum {
    OVRA_SSL_SUB_CREATE_CTXT = 0,
    OVRA_SSL_SUB_CREATE_CONFIG = 1,
    OVRA_SSL_SUB_SECURE_SOCKET = 2,
    OVRA_SSL_SUB_CONNECT = 3,
    OVRA_SSL_SUB_WRITE = 4,
    OVRA_SSL_SUB_READ = 5,
    OVRA_SSL_SUB_SHUTDOWN = 6,
    OVRA_SSL_SUB_DELETE_CTXT = 7,
    OVRA_SSL_SUB_DELETE_CONFIG = 8,
    OVRA_SSL_SUB_CERT_STORE = 9,
    OVRA_SSL_SUB_CERT_LOAD = 10,
    OVRA_SSL_SUB_CERT_DELETE = 11,
    OVRA_SSL_SUB_CONFIG = 13,
    OVRA_SSL_SUB_PENDING = 14,
    OVRA_SSL_SUB_COUNT = 15,
};

#ifdef __cplusplus
}
#endif
