/*
 * #HTTP commands: #HTTPCFG keeps three HTTP profiles in files, #HTTPQRY and
 * #HTTPSND send requests (the body typed in data mode), #HTTPRCV and
 * #HTTPRCVOTA read the response body to the port or into the update
 * partition; every response is announced by "#HTTPRING".
 *
 * Owns the profile records and their files nv/item_files/zavel/http_conf/
 * httpcfg_00..02 (378 bytes each; the password sealed by the trusted side,
 * the field holding only a reference), and the sync record of the request in
 * progress. Callers: the AT module list (app_init_HTTP), the start-up reset
 * of the settings files (athttp_remove_config), the engine's hooks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "clients/http/iphttp.h"
#include "ovra/ovra_atp.h"

#define ATHTTP_DIR "nv/item_files/zavel/http_conf"
#define ATHTTP_RECORD_SIZE 378
#define ATHTTP_PASSWORD_FIELD 251
/* Profile 2's default server. */
#define ATHTTP_LOCATION_SERVER "locsrv.example.com"
#define ATHTTP_LOCATION_PORT 9978

#ifdef __cplusplus
extern "C" {
#endif

/* The AT module's registration; 1 when every command is registered. */
int app_init_HTTP(OVRA_ATP_HANDLE handle);
/* Deletes the three profile files and their sealed passwords; 1 when none is
 * left. */
int athttp_remove_config(void);

/* ---- profile files (athttp_utils.cpp) ---- */
/* "nv/item_files/zavel/http_conf/httpcfg_%02d"; 1 when it fits. */
int athttp_utils_generate_path(int id, char *out, size_t size);
void athttps_utils_get_default_config(int id, uint8_t default_cid, IphttpProfile *out);
/* 1 read, 2 read with a password in clear; 0 absent or of the wrong size (deleted); -1 unreadable. */
int athttp_utils_fs_read_config(int id, IphttpProfile *out);
/* 1 written whole. */
int athttp_utils_fs_write_config(int id, const IphttpProfile *profile);
int athttp_utils_fs_delete_config(int id);
/* The 378-byte record, the password field as given. */
void athttp_utils_encode(const IphttpProfile *p, const uint8_t field[ATHTTP_PASSWORD_FIELD],
                         uint8_t out[ATHTTP_RECORD_SIZE]);

#ifdef __cplusplus
}
#endif
