/*
 * The #NTP AT context and its settings file "/settings/sntp/ntp.cfg" (one
 * line: cid, authentication type, key id and the quoted keys-file name), the
 * NTP AT module's AT handle and the one-slot context table of the NTP API.
 *
 * Owns: the context record, the file's format, the slot table. Callers: the
 * #NTP/#NTPCFG module (save after a set, load at start-up, the context values
 * for its queries) and the NTP API (its context slot).
 */
#pragma once

#include <stdint.h>

#include "at/easyat/easy_at_utils.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NTP_AT_SETTINGS_FILE "/settings/sntp/ntp.cfg"
/* Longest keys-file name kept (the terminator comes on top). */
#define NTP_AT_KEYS_FILE_MAX 128
#define NTP_AT_SERVER_MAX 128

typedef struct {
    uint8_t cid;
    uint8_t update_clock;
    uint32_t timeout;
    int8_t timezone;
    uint16_t auth_type;
    uint16_t port;
    char server[NTP_AT_SERVER_MAX + 1];
    ovra_os_sem sem;
    int32_t key_id;
    char keys_file[NTP_AT_KEYS_FILE_MAX + 1];
} ntp_at_ctx;

/* The one context of the #NTP AT module. */
ntp_at_ctx *ntp_at_get_ctx(void);

/* Getters: 0 (or NULL) for a NULL record. */
uint8_t ntp_at_get_cid(const ntp_at_ctx *ctx);
uint8_t ntp_at_get_flag(const ntp_at_ctx *ctx);
uint32_t ntp_at_get_timeout(const ntp_at_ctx *ctx);
uint16_t ntp_at_get_auth_type(const ntp_at_ctx *ctx);
uint16_t ntp_at_get_port(const ntp_at_ctx *ctx);
const char *ntp_at_get_server(const ntp_at_ctx *ctx);
int32_t ntp_at_get_key_id(const ntp_at_ctx *ctx);
const char *ntp_at_get_keys_file(const ntp_at_ctx *ctx);
ovra_os_sem ntp_at_get_sem(const ntp_at_ctx *ctx);

/* Setters; a NULL record is ignored. Texts are cut to their field. */
void ntp_at_set_cid(ntp_at_ctx *ctx, uint8_t cid);
void ntp_at_set_auth_type(ntp_at_ctx *ctx, uint16_t type);
void ntp_at_set_key_id(ntp_at_ctx *ctx, int32_t key_id);
void ntp_at_set_keys_file(ntp_at_ctx *ctx, const char *name);

/* The NTP AT module's easy-AT context (its AT handle and trace prefix), kept
 * at the module's start-up. */
void ntp_at_set_module(EasyAtContext *module);
OVRA_ATP_HANDLE ntp_at_get_atp_handle(void);

/* Writes the line: 1 written; 0 when a directory cannot be made, the file
 * cannot be opened or written, or the keys-file name holds a quote or a
 * line end (it would not parse back). */
int ntp_at_save_settings(void);
/* Reads the line into the context: 1 (also for a missing file, and for a cid
 * outside 1..6, which applies nothing); 0 for content that does not parse. */
int ntp_at_load_settings(void);

/* The NTP API's context slot. A context starts with its owner's id. */
typedef struct {
    uint32_t owner;
} ntp_slot_ctx;
/* Puts a heap context (ovra_os_malloc) into the free slot: 1, 0 when taken. */
int ntp_store_handle(ntp_slot_ctx *ctx);
ntp_slot_ctx *ntp_get_handle(uint32_t owner);
/* Frees the context and frees its slot; a context not in the table is left. */
void ntp_release_handle(ntp_slot_ctx *ctx);

#ifdef __cplusplus
}
#endif
