#pragma once

// Operator credentials for the LwM2M bootstrap: the DTLS PSK identity, the
// DTLS PSK and the SMS PSK, read from the enciphered personalisation file
// "/SDA/oe_perso_data.ini". Its key is record 3 of the secure store's top
// layer and only ever lives in a trusted-side context.
//
// Deciphered file: INI text, a 32-byte SHA-256 of the text, then 1..16 pad
// bytes that each hold their count; at most 1024 bytes in all.
//
// Owner: security/secure_store. Callers: the LwM2M agent (bootstrap PSK,
// SMS wake-up deciphering, the SMS key's cache).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OE_PERSO_DATA_FILE "/SDA/oe_perso_data.ini"
#define OE_PERSO_KEY_RECORD 3
#define OE_PERSO_MAX 1024
#define OE_LWM2M_VALUE 32

typedef struct {
    char dtls_identity[OE_LWM2M_VALUE + 1];
    char dtls_psk[OE_LWM2M_VALUE + 1];
    char sms_psk[OE_LWM2M_VALUE + 1];
} OE_LWM2M_KEYS;

/* 1 success; otherwise the failing step's status (0 or a crypto status). */
int oe_perso_zvl_lwm2m_keys(OE_LWM2M_KEYS *keys);
/* The same into a 99-byte record (three 33-byte fields). 1 success. */
int oe_lwm2m_bs_credentials_read(char *record);

/* What the personalisation file and its key are at this moment: two equal
 * stamps (memcmp) mean that neither the file (replaced, rewritten or removed)
 * nor a record of the secure store changed in between, so what was read from
 * them after the first may be kept. 1 with the stamp, 0 without the file. */
typedef struct {
    uint64_t ino;
    int64_t size;
    int64_t mtime_ns;
    int64_t ctime_ns;
    uint32_t dev;
    uint32_t store;
} OE_PERSO_STAMP;
int oe_perso_data_stamp(OE_PERSO_STAMP *stamp);

/* Deciphers one file (at most 1024 bytes, zero-filled to 16) with the key in
 * record `number` of `folder` into out (1024 bytes); *length the bytes read.
 * 1 success. */
int oe_file_decrypt(const char *path, int8_t folder, uint16_t number, uint32_t *length, uint8_t *out);
/* The checked text of the personalisation file into out (1024 bytes, NUL-
 * terminated); *length its length. 1 success. */
int oe_perso_data_decrypt(char *out, uint32_t *length);

/* The LwM2M log call, as the agent's: here it forwards to the trace. */
int zavel_lwm2m_utils_log(const char *file, int line, int trace_class, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif
