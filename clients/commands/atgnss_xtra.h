#pragma once

// XTRA assistance download over FTP for $AGNSSFDL: one download at a time in
// its own task, its outcome as a URC to the instance that asked, then a short
// timer tears it down. Installed into the GNSS AT module at start-up.

#include <stdint.h>

#include "ovra/ovra_atp.h"

extern "C" {

// The $AGNSSFDL hook: 1 started, -1 one runs already, 0 not started.
int atgnss_xtra_download(OVRA_ATP_HANDLE handle, uint16_t instance, const char *url);

// Splits an ftp:// URL into its fields (host, user, password 100 bytes, path
// 200 bytes); port 21 unless given. 0 for no known form or a port outside
// 1..65535.
int ovra_gnss_parse_ftp_url(const char *url, char *host, char *user, char *password, uint16_t *port,
                            char *path);
}
