#pragma once

// The update commands: AT#OTAUP=<mode>[,<verbose>] (0 check, start and
// reboot; 1 check only; 2 report the versions at the next boot and reboot)
// and AT#OTAUPW=<size> (the package written into the package area in an
// online transfer). One update agent handle, opened on first use.
// Called by the AT module start-up list.

#include "ovra/ovra_atp.h"

int app_init_OTAUP(OVRA_ATP_HANDLE handle);
