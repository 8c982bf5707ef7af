#pragma once

// The AT Command object (33206): a server stores one AT command line, runs
// it on the agent's application AT instance (never a host port) and reads
// the answer back in up to 24 pieces of 255 bytes. The instance is opened for
// a run and closed when the answer is complete or the run times out. The
// answer bytes are never logged.
//
// Owner: lwm2m/objects/atcmd_appdata (the run in progress and its time-out
// timer). Callers: system/ (module table, the agent's AT interface), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_ati.h"

extern const Lwm2mObjectModule zavel_at_command_object;

#define ZAVEL_ATCMD_PIECES 24
#define ZAVEL_ATCMD_PIECE_SIZE 255
// The application AT instance's own time-out event.
#define ZAVEL_ATCMD_EV_TIMEOUT 4
// A run without a complete answer in this much kernel time times out.
#define ZAVEL_ATCMD_TIMEOUT_MS 60000u

enum ZavelAtCommandStatus { ZAVEL_ATCMD_IDLE = 0, ZAVEL_ATCMD_RUNNING = 1, ZAVEL_ATCMD_TIMEOUT = 2 };

// The answer callback of the AT interface (events 1 answer bytes, 2 answer
// complete, 4 time-out); it serves the run in progress only.
void Zavel_AtCommandObject_AtiCallback(OVRA_ATI_HANDLE handle, uint32_t event, uint32_t size, void *data,
                                       void *user_data);

// Tests: the run time-out (0 restores ZAVEL_ATCMD_TIMEOUT_MS).
void zavel_at_command_set_timeout_ms(uint32_t ms);
