#pragma once

// Start-up check of the operator items backed up in the update agent's
// backup area: "/SDA/oe_perso_data.ini" and "/SDA/TSD/1".."/SDA/TSD/3" (and
// "/SDA/TSD/4"). When a file differs from its backup, all listed items are
// rewritten from the backup.
//
// Backup image: items one after another from the first-item offset; an item
// is four 32-bit little-endian words {16, data length, name length, 0}, the
// data, then the name (NUL-terminated, counted in the name length). The next
// item starts after the sum of the first three words.
//
// Owner: security/secure_store. The reader is the backup area's, installed
// at start-up (fota_oe_items_record_read); tests may put another in its
// place. Without one,
// or when it reports the area unreadable, the check passes.

#include <stdint.h>

// (buffer, buffer size, out item count, out offset of the first item):
// negative when the area cannot be read or is not valid.
using secure_ms_backup_reader = int (*)(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t *offset);
void secure_ms_set_backup_reader(secure_ms_backup_reader reader);

inline constexpr uint32_t SECURE_MS_BACKUP_SIZE = 131072;

// 1 when the store may start.
int secure_ms_backup_check(void);
