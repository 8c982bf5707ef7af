/*
 * #FTP commands: one FTP (or FTPS) session shared by every AT instance, its
 * file commands and the online transfers between the data connection and
 * the AT port, a "/mod/" file or the update partition, the packet reads and
 * the raw commands.
 *
 * Owns the session record and the per-instance transfer slots. Callers: the
 * AT module list (app_init_FTP); the PDP family's events close the session;
 * the composition root installs the update partition's writer.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_fota.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The owner id under which #FTP holds its SSL ID in the SSL profile store. */
#define ATFTP_SSL_OWNER 2

/* The AT module's registration; 1 when every command is registered. */
int app_init_FTP(OVRA_ATP_HANDLE handle);

/* The update agent's calls that #FTPGETOTA uses (installed at start-up);
 * the calls and results of ovra_fota.h. */
typedef struct {
    int (*info)(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2);
    int (*write)(ovra_fota_write_ctx *ctx, const void *data, uint32_t length);
    int (*write_last_block)(ovra_fota_write_ctx *ctx);
    int (*restart_get)(uint32_t *offset);
    int (*restart_set)(uint32_t offset, uint32_t action);
} AtftpPartitionWriter;
/* NULL removes it; #FTPGETOTA then answers +CME ERROR: 23. */
void atftp_set_partition_writer(const AtftpPartitionWriter *writer);

#ifdef __cplusplus
}
#endif
