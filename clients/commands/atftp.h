/*
 * #FTP commands: one FTP (or FTPS) session shared by every AT instance, its
 * file commands and the online transfers between the data connection and
 * the AT port (#FTPGET, #FTPLIST, #FTPPUT, #FTPAPP).
 *
 * Owns the session record and the per-instance transfer slots. Callers: the
 * AT module list (app_init_FTP); the PDP family's events close the session.
 */
#pragma once

#include "ovra/ovra_atp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The AT module's registration; 1 when every command is registered. */
int app_init_FTP(OVRA_ATP_HANDLE handle);

#ifdef __cplusplus
}
#endif
