/*
 * Secure store: small secrets kept as numbered records in folders of the
 * flash file system ("SDA/<folder>/<number>"), each record signed and, unless
 * it was created in clear, encrypted by the trusted side. The application
 * processor never holds the store key in clear.
 *
 * Folders: -1 the topmost unsealed personalisation layer (TSD, CSD, OSD),
 * 0 a folder in memory only, 1..11 user folders. Record numbers 1 and 2 of the
 * layers are the store's own (key blob, layer seal).
 *
 * Results: 1 success, 0 failure with the code below in the object's status
 * (or in the store's last error when no object is involved).
 *
 * Owner: security/secure_store. Callers: customer applications (family 27 of
 * the request manager), the operator credentials, the #SEC commands and the
 * secure-storage crypto operations (family 28).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_secure_ms_object *OVRA_SECURE_MS_HANDLE;

/* Status codes. */
enum {
    OVRA_SECURE_MS_OK = 0,
    OVRA_SECURE_MS_BUSY = 1,      /* erase or layer change while an object is open */
    OVRA_SECURE_MS_DENIED = 2,    /* in use, deletion pending, protected, fixed, secret, not comparable */
    OVRA_SECURE_MS_EXISTS = 3,    /* create of an existing number */
    OVRA_SECURE_MS_NOT_FOUND = 4, /* open without create of an absent record */
    OVRA_SECURE_MS_BAD_ARG = 5,
    OVRA_SECURE_MS_NO_MEMORY = 6, /* also: a write that changes the 16-byte size class */
    OVRA_SECURE_MS_NULL_OBJECT = 7,
    OVRA_SECURE_MS_NO_OBJECT_MEM = 8,
    OVRA_SECURE_MS_CORRUPT = 9,      /* file under 56 bytes, or a signature that does not verify */
    OVRA_SECURE_MS_CRYPTO = 10,      /* store not ready, or a trusted-side failure */
    OVRA_SECURE_MS_FS = 11,          /* file-system failure */
    OVRA_SECURE_MS_NOT_INIT = 13,    /* set while the start-up runs */
    OVRA_SECURE_MS_SEALED = 14,      /* record of a sealed layer, not deletable through -1 */
    OVRA_SECURE_MS_LAYER_STATE = 15, /* layer operation not allowed now */
};

/* Open flags. */
#define OVRA_SECURE_MS_O_WRITE 0x01
#define OVRA_SECURE_MS_O_CREATE 0x02 /* implies write */
#define OVRA_SECURE_MS_O_PRIVILEGED 0x04
#define OVRA_SECURE_MS_O_FIXED 0x08
#define OVRA_SECURE_MS_O_SECRET 0x10
#define OVRA_SECURE_MS_O_COMPARABLE 0x20
#define OVRA_SECURE_MS_O_CLEAR 0x80

/* Record flags. */
#define OVRA_SECURE_MS_R_PROTECTED 0x01
#define OVRA_SECURE_MS_R_FIXED 0x02
#define OVRA_SECURE_MS_R_SECRET 0x04
#define OVRA_SECURE_MS_R_COMPARABLE 0x08
#define OVRA_SECURE_MS_R_ENCRYPTED 0x20
#define OVRA_SECURE_MS_R_SEALED_LAYER 0x40

#define OVRA_SECURE_MS_FOLDER_TOP (-1)
#define OVRA_SECURE_MS_FOLDER_MAX 11

/* Layer operations of ovra_secure_ms_layer_op. */
enum {
    OVRA_SECURE_MS_LAYER_QUERY = 0,
    OVRA_SECURE_MS_LAYER_SEAL_TSD = 1,
    OVRA_SECURE_MS_LAYER_DISCARD_CSD = 2,
    OVRA_SECURE_MS_LAYER_SEAL_CSD = 3,
    OVRA_SECURE_MS_LAYER_DISCARD_OSD = 4,
};

/* internal: the firmware's own callers may open records 1 and 2. */
int ovra_secure_ms_open(OVRA_SECURE_MS_HANDLE *out, int8_t folder, uint16_t number, uint16_t flags,
                        uint8_t internal);
/* With a NULL buffer only *length is set (the data length). The buffer must
 * hold the length rounded up to 16. */
int ovra_secure_ms_read(OVRA_SECURE_MS_HANDLE h, uint32_t size, void *buffer, uint32_t *length);
/* The record reaches the file at the close. */
int ovra_secure_ms_write(OVRA_SECURE_MS_HANDLE h, const void *data, uint32_t length);
/* 1 equal; 0 different or refused. Four failures in a row lock the record. */
int ovra_secure_ms_compare(OVRA_SECURE_MS_HANDLE h, const void *data, uint32_t length);
/* The same operation under the name the runtime's callers use. */
int ovra_secure_ms_crypto_compare(OVRA_SECURE_MS_HANDLE h, const void *data, uint32_t length);
/* The file goes at the close. */
int ovra_secure_ms_delete(OVRA_SECURE_MS_HANDLE h);
int ovra_secure_ms_close(OVRA_SECURE_MS_HANDLE h);
/* The object's status; with NULL the store's last error, which is cleared. */
int32_t ovra_secure_ms_get_last_error(OVRA_SECURE_MS_HANDLE h);
/* *state: the count of sealed layers after the operation. -1 for an unknown
 * operation. */
int ovra_secure_ms_layer_op(uint8_t operation, uint8_t *state);
int ovra_secure_ms_erase(int8_t folder);
/* 1 when the store is ready; also run by every open. */
int ovra_secure_ms_module_init(void);

/* Family 27 sub ids. Parameters are params[0..] in the order of the calls
 * above; a handle is the application's id (out[0] after an open). */
enum {
    OVRA_SECURE_MS_SUB_OPEN = 0, /* (folder, number, flags) */
    OVRA_SECURE_MS_SUB_READ = 1, /* (id, size, buffer, uint32_t *length) */
    OVRA_SECURE_MS_SUB_WRITE = 2,
    OVRA_SECURE_MS_SUB_COMPARE = 3,
    OVRA_SECURE_MS_SUB_DELETE = 4,
    OVRA_SECURE_MS_SUB_CLOSE = 5,
    OVRA_SECURE_MS_SUB_LAST_ERROR = 6, /* (id or 0) */
    OVRA_SECURE_MS_SUB_LAYER_OP = 7,   /* (operation, uint8_t *state) */
    OVRA_SECURE_MS_SUB_ERASE = 8,      /* (folder) */
    OVRA_SECURE_MS_SUB_INIT = 9,
    OVRA_SECURE_MS_SUB_OPEN_PLAIN = 10,
    OVRA_SECURE_MS_SUB_ERASE2 = 11,
    OVRA_SECURE_MS_SUB_COUNT
};

#ifdef __cplusplus
}
#endif
