/*
 * The install agents of the boot-time update: each writes one package entry
 * (256 bytes, read by the boot procedure) into its target and returns 0 or a
 * negative code. Agents read only inside the entry's payload in the package
 * area; a read past it is the agent's read failure. Owner: fota/boot.
 * Callers: the boot procedure's dispatch table, the tests.
 */
#pragma once

#include <stdint.h>

#include "fota/agent/fota_pkg_layout.h"

using fota_agent_fn = int (*)(uint8_t **entry);

int fota_agent_raw(uint8_t **entry);
int fota_agent_compressor(uint8_t **entry);
int fota_agent_di(uint8_t **entry);
int fota_agent_xqcn(uint8_t **entry);
int fota_agent_filesystem(uint8_t **entry);
int fota_agent_special_cases(uint8_t **entry);

// Entry fields beyond the package layout's.
constexpr uint32_t FOTA_ENTRY_DISABLE = 236, FOTA_ENTRY_FIRST_SLOT = 240;

// The entry's payload: length and offset in the package area.
struct fota_payload {
    uint32_t offset = 0, length = 0;
    // Reads length bytes at position pos of the payload; false past its end
    // or when the flash read fails.
    bool read(uint64_t pos, void *destination, uint32_t count) const;
};
fota_payload fota_entry_payload(const uint8_t *entry);
uint16_t fota_entry_u16(const uint8_t *entry, uint32_t offset);
inline uint32_t fota_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Agent-visible prints ("Prctg", block lines, phases): the boot print.
#define FOTA_AGENT_PRINT(level, ...) fota_boot_urc_printf(level, 0, __VA_ARGS__)

// The "FOTA_POOL" memory the items agents take their image copies from:
// nullptr when it cannot be had. Released by fota_pool_release.
struct fota_pool {
    void *region = nullptr;
    uint8_t *data = nullptr;
};
bool fota_pool_take(fota_pool &pool, uint32_t size);
void fota_pool_release(fota_pool &pool);
