/*
 * AT-side SSL utilities.
 *
 * Profile store: one profile record per SSL ID 1..10 in a static table,
 * mirrored in fixed-length files under "/nv/item_files/zavel/ssl_conf"
 * (sslseccfg, sslseccfg2, sslsecdata, sslcfg, sslen, sslsecCA), loaded once
 * at start-up (atssl_utils_var_init), with an owner lock per SSL ID that also
 * switches the modem's own SSL service.
 *
 * Security data files: client certificates, client keys (sealed at rest under
 * the device key) and customer CA certificates in slots 1..4, preloaded CA
 * certificates in slots 1..3; their loaders into the SSL API's store.
 *
 * Secure connections for AT clients: a TLS connection, or a configuration and
 * context, built from the profile of an SSL ID.
 *
 * Results: 1 success, 0 failure, -1 invalid argument (unless a function says
 * otherwise). Everything runs on the caller's task. Callers: the #SSL
 * commands, the SSL socket service, the #FTP, #HTTP and #MQ clients, the
 * common SSL layer, the application-settings reset.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"

/* The log route of the store and of the AT SSL utilities built on it. */
#define ATSSL_LOG(level, ...) ovra_trace_emit("atssl_utils", __LINE__, TC_SOCKET, (level), __VA_ARGS__)

#ifdef __cplusplus
extern "C" {
#endif

#define ATSSL_ID_MAX 10
#define ATSSL_SECDATA_SLOTS 4
#define ATSSL_PRELOAD_SLOTS 3
#define ATSSL_CONF_DIR "/nv/item_files/zavel/ssl_conf"
#define ATSSL_PRELOAD_DIR "/nv/item_files/zavel/ssl_cert/preloaded"
#define ATSSL_OLD_CONF_DIR "/nv/item_files/ssl_conf"

/* Owners of the lock: none, and the #SSL commands' own. Every other holder
 * brings its own id, given in its subsystem record (system/). */
enum {
    ATSSL_OWNER_NONE = 0,
    ATSSL_OWNER_SSL = 1,
};

/* Kinds of profile file. */
enum {
    ATSSL_CONF_SECCFG = 0,  /* 6 bytes */
    ATSSL_CONF_SECCFG2 = 1, /* 12 bytes */
    ATSSL_CONF_SECDATA = 2, /* 6 bytes, slots 1..4 */
    ATSSL_CONF_SSLCFG = 3,  /* 22 bytes */
    ATSSL_CONF_SSLEN = 4,   /* 4 bytes */
    ATSSL_CONF_SECCA = 5,   /* 6 bytes, slots 1..3 */
    ATSSL_CONF_KINDS = 6,
};

/* Security data types. */
enum {
    ATSSL_DATA_CLIENT_CERT = 0,
    ATSSL_DATA_CA_CERT = 1,
    ATSSL_DATA_CLIENT_KEY = 2,
    ATSSL_DATA_PRELOAD_CA = 3,
};

typedef struct {
    uint8_t enabled;
    uint8_t owner;
    uint16_t auth_mode;
    uint16_t cipher_suite;
    uint16_t SNI;
    uint16_t SkipHostMismatch;
    uint16_t equalizeTx;
    uint16_t defTo;
    uint16_t pkt_size;
    uint16_t maxTo;
    uint16_t txTo;
    uint8_t SSLSRingMode;
    uint16_t NoCarrierMode;
    uint16_t version;
    uint8_t CID;
    uint8_t send_pending;
    uint16_t CA_spare;
    uint16_t cipher_is_iana;
    uint16_t cust_CA;
    uint16_t preloaded_CA;
    uint16_t connTo;
    uint16_t MinVersion;
} atssl_profile;

typedef struct {
    uint16_t flags; /* bit 0 client certificate, bit 1 CA certificate, bit 2 client key */
    uint16_t digest;
} atssl_secdata_flags;

typedef struct {
    uint16_t flags; /* bit 1 preloaded CA stored */
    uint16_t spare;
} atssl_preload_flags;

/* ---- profile store ---- */
int atssl_utils_var_init(uint8_t shared);
/* Selectors: 0 record, 1 cipher_suite, 2 auth_mode, 3 SNI, 4 ssl_shared byte,
 * 5 security-data flags (slot 1..4), 6 preloaded-CA flags (slot 1..3), 7 version. */
int atssl_utils_get_var(uint8_t selector, uint8_t ssl_id, void **out);
int atssl_utils_get_config_path(uint8_t ssl_id, uint8_t kind, char *path, uint32_t size, uint8_t *length);
int atssl_utils_get_default_config(uint8_t ssl_id, uint8_t kind, uint8_t *buffer);
int atssl_utils_set_default_config(uint8_t ssl_id, uint8_t kind);
int atssl_utils_fs_write_default_config(uint8_t ssl_id, uint8_t kind);
int atssl_utils_fs_read_config(uint8_t kind);
int atssl_utils_fs_write_config(uint8_t ssl_id, uint8_t kind, const uint8_t *record, uint32_t length);
int atssl_utils_fs_delete_config(uint8_t ssl_id, uint8_t kind);
int atssl_utils_delete_all_config(void);
/* The SSL row of the application-settings reset (who: the reset's name). */
int atssl_nvfiles_remove(const char *who);
int atssl_utils_delete_old_config(void);
int atssl_utils_delete_file(const char *path);
int atssl_utils_check_file_status(const char *path, uint8_t *exists, uint32_t *size);
int atssl_utils_lock_instance(uint8_t ssl_id, uint8_t owner);
int atssl_utils_unlock_instance(uint8_t ssl_id, uint8_t owner);
/* Whether the modem runs an active configuration (MBN), asked by
 * atssl_customization_valid; installed at start-up. Until then no
 * customization is valid. */
typedef int (*atssl_mbn_check_fn)(void);
void atssl_set_mbn_check(atssl_mbn_check_fn check);
int atssl_customization_valid(void);
/* Not empty, and every character a decimal digit, '+' or '-'. */
int util_is_numeric_string(const char *text);

/* ---- security data files ---- */
/* The RAM CA certificate of the SSL socket service; consumed by one attempt. */
typedef struct {
    uint8_t *present;
    uint8_t *data; /* heap, one spare byte after the data */
    uint32_t length;
} atssl_ram_ca;

struct atsslhdl_s;
typedef struct atsslhdl_s *atsslhdl;

int atssl_utils_get_sec_data_path(uint8_t slot, uint8_t type, char *path, uint32_t size);
int atssl_utils_fs_read_sec_file(uint8_t **buffer, const char *path, uint16_t *length);
int atssl_utils_fs_write_sec_data(const uint8_t *data, uint16_t length, const char *path);
/* Writes a security data item of a type to its slot's file (a client key is
 * sealed) and sets its flag: 1, 0 or -1. */
int atssl_utils_store_sec_data(uint8_t slot, uint8_t type, const uint8_t *data, uint16_t length);
int atssl_utils_update_sec_data_flags(uint8_t slot, uint8_t type, uint8_t stored);
int atssl_utils_delete_sec_data(uint8_t slot, uint8_t type);
int atssl_utils_print_sec_data(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t slot, uint8_t type);
int atssl_utils_calc_MD5(const uint8_t *data, uint32_t length, uint8_t out[16]);
int atssl_ClientAuth_LoadSecData(atsslhdl handle, uint8_t ssl_id);
int atssl_ClientAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id);
int atssl_ServerAuth_LoadSecData(atsslhdl handle, uint8_t ssl_id, uint16_t cust_mask, uint16_t preload_mask);
int atssl_ServerAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id, uint16_t cust_mask,
                                      uint16_t preload_mask);
int atssl_multi_ServerAuth_LoadSecData(atsslhdl handle, uint8_t ssl_id, atssl_ram_ca *ram_ca,
                                       uint16_t cust_mask, uint16_t preload_mask);
int atssl_multi_ServerAuth_LoadSecData_Conf(sslContextHndl ctx, uint8_t ssl_id, atssl_ram_ca *ram_ca,
                                            uint16_t cust_mask, uint16_t preload_mask);
int atssl_utils_store_sec_data_to_ovra(uint8_t slot, uint8_t type, sslContextHndl ctx);
/* 0 more input needed, 0x1A complete, 0x1B cancelled, 0xFF error. */
int atssl_utils_cmd_input_handler(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *buffer, uint32_t size,
                                  uint32_t *count, uint8_t mode);

/* ---- secure connections for AT clients ---- */
typedef struct {
    int32_t socket_fd; /* connected TCP socket; 0 is refused */
    int8_t ssl_id;     /* 1..10 */
    uint8_t ssl_app;   /* owner id of the caller */
    const char *host;  /* for SNI and the domain check */
    atssl_ram_ca *p_RAMCaCert;
    uint32_t timeout_ms; /* 0: the SSL API's default */
} DoConnParam;

/* A configuration and context for a client that opens its own secure socket;
 * release with atssl_utils_delete_ssl_config. 1, 0, or -1 (no context). */
int atssl_utils_do_ssl_config(const char *host, uint8_t ssl_id, sslConfigHndl *cfg, sslContextHndl *ctx);
/* Opens TLS on the connected socket: 1 with *out set; -1 bad argument or no
 * memory, 0 other failures, -54 the server refused the handshake fatally. */
int atssl_utils_do_ssl_conn(const DoConnParam *param, atsslhdl *out);
int atssl_utils_read(atsslhdl handle, void *buf, int32_t len);
int atssl_utils_write(atsslhdl handle, const void *buf, int32_t len);
int atssl_utils_get_pending_bytes(atsslhdl handle);
/* The SSL API's shutdown result (0 success); frees the handle. */
int atssl_utils_shutdown(atsslhdl handle);
int atssl_utils_delete_ssl_config(uint8_t ssl_id, sslConfigHndl cfg, sslContextHndl ctx);

/* What a protocol client holds for one SSL ID while it uses it. */
typedef struct {
    uint8_t ssl_id;    /* 1..10 */
    uint8_t data_mode; /* certificates loaded: 0 none, 1 CA, 2 CA and client */
    uint8_t shared;    /* 1: the store's single configuration is in use */
    sslConfigHndl sslConfig;
    sslContextHndl sslContext;
} atssl_sec_conn;

/* Frees a client's certificate items, configuration and context and clears
 * the handles: 1, or -1 for a null record. */
int atssl_utils_release_sec_data(atssl_sec_conn *conn);
int atssl_utils_convert_ciphers_to_ovra(uint16_t cipher_suite, uint8_t *id);
uint8_t atssl_cipher_tls_version(uint16_t cipher_suite);
uint32_t atssl_tls_version_map(uint16_t version);
int32_t atssl_min_version_map(uint16_t min_version);
uint8_t atssl_verify_flag_map(uint16_t auth_mode);

/* "#SSL" entry of the AT module list: the store's start-up (1). */
int app_init_atssl(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
