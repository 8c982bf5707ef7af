#pragma once

// GNSS AT commands ($GPS..., $GNSS..., $AGNSS...): owns one GNSS handle with
// the NMEA service, relays NMEA to the instances that asked for it, keeps the
// position store behind $GPSACP/$GNSSACP and the saved settings in the
// "/GNSS/*_status" files. Registered by the AT module start-up list.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_atp.h"

extern "C" {

int app_init_atgnss(OVRA_ATP_HANDLE handle);

// XTRA download started by $AGNSSFDL: (AT handle, instance, URL without its
// quotes). 1 when the download runs (its URC comes later), -1 when one runs
// already, 0 when it cannot be started. Installed by an upper layer; without
// it $AGNSSFDL answers +CME ERROR: 100.
typedef int (*atgnss_xtra_download_fn)(OVRA_ATP_HANDLE handle, uint16_t instance, const char *url);
void atgnss_set_xtra_download(atgnss_xtra_download_fn fn);

// Position store: with a NULL buffer stores `text` in `field` (0..15); with
// a buffer formats the $GPSACP (kind 0) or $GNSSACP (kind 1) response.
void acp_field_store(int field, const char *text, char *buffer, size_t size, int kind);
}
