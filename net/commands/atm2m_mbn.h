#pragma once

// The #MBNMCFG commands of the #M2M module: listing and selecting the modem's
// configurations (MBN) over the PDC family.
//
// Owns: one PDC handle and its event group, made on first use and kept for
// the module's life; one mutex that lets a single refresh or selection run at
// a time. Registered by the AT module start-up list into the #M2M module's
// command group.

#include "at/engine/atptask.h"
#include "ovra/ovra_atp.h"

// Registers #MBNMCFG and #MBNMCFGLIST in the group. 1 done.
int atm2m_mbn_register(OVRA_ATP_HANDLE handle, AtpTaskGroup *group);

// Refreshes the modem's configuration list: 1 when it holds an active
// configuration, 0 otherwise (also when the refresh fails). Blocks for the
// modem's answers; not for the QMI callback thread.
extern "C" int atm2m_is_mbn_active(void);
