#pragma once

// Raw transfers from an AT port into flash: the online transfer of #M2MWRITE
// (">>>", then exactly <size> bytes; 10 s of silence ends it), and
// #M2MBACKUP=<index>,<size>, which writes them from offset 0 into the
// partition that the backup index names, block by block (each block erased
// before it is programmed).
//
// Owns the transfer record of the partition-write commands (one at a time)
// with its block buffer; atp_partitionw_buffer_free releases it. Callers: the
// #M2M module (#M2MBACKUP), the update commands (#OTAUPW).

#include <stdint.h>

#include "at/engine/at_kit.h"
#include "ovra/ovra_atp.h"

// Takes n bytes of a transfer; false stops it.
typedef bool (*at_transfer_sink)(void *context, const uint8_t *data, uint32_t n);
// Online mode, ">>>", size bytes to the sink in pieces, command mode again.
// true when every byte reached the sink.
bool at_online_transfer(OVRA_ATP_HANDLE h, uint16_t instance, uint32_t size, at_transfer_sink sink,
                        void *context);

void atm2m_backup_cmd(at_cmd &cmd);
// Releases the transfer record and its buffer; nothing when none exists.
void atp_partitionw_buffer_free(void);
