/*
 * The update state record: 248 bytes, little-endian, kept twice in
 * "t_fota_stat" (block 1 written first, then block 0), so that a power cut
 * inside a record write leaves the old record or the new one. A reader that
 * finds block 0 unusable and block 1 valid takes block 1 and restores block 0.
 *
 * Every read-modify-write runs under the state mutex (fota_state_edit).
 * Owner: the update agent. Callers: the agent API, the package check, the
 * boot check.
 */
#pragma once

#include <stdint.h>

#include <array>

#include "ovra/ovra_fota.h"

namespace fota_state {

using Record = std::array<uint8_t, OVRA_FOTA_STATE_RECORD_SIZE>;

// Field offsets.
constexpr uint32_t kState = 0x00, kCheck = 0x02, kVerbose = 0x04, kSpeed = 0x06, kItems = 0x08, kApps = 0x0A,
                   kFs = 0x0C, kSpare = 0x0E, kSkip = 0x10, kCodec = 0x12, kCopies = 0x14, kEntryCheck = 0x24,
                   kBackup = 0x26, kSuppress = 0x2A, kReserved = 0x2C, kReservedLen = 200, kMagic = 0xF4;
constexpr uint32_t kMagicValue = 0x69676968;

uint16_t u16(const Record &r, uint32_t off);
uint32_t u32(const Record &r, uint32_t off);
void put16(Record &r, uint32_t off, uint16_t v);
void put32(Record &r, uint32_t off, uint32_t v);

bool valid(const Record &r);
// The defaults of an invalid record; the backup offset keeps its bytes.
void apply_defaults(Record &r);
// A state change: state and check, progress counters and reserved bytes reset.
void set_state(Record &r, uint16_t state);

}  // namespace fota_state

void fota_state_mutex_init(void);
// Reads the record (defaults when invalid) into r; false when unreadable.
bool fota_state_read(fota_state::Record &r);
// Writes r to both copies; 0, -1 an erase failed, -2 a write failed.
int fota_state_write(const fota_state::Record &r);
// Read, edit, write under the state mutex: 1 done, 3 read failed, 4 write
// failed, or what edit returned when it refused (non-zero).
template <typename Edit>
int fota_state_edit(Edit edit);

// One u16 field of the record: 1 done, 0 unreadable (NULL) or unwritable.
int fota_state_field_get(uint32_t offset, uint16_t *out);
int fota_state_field_set(uint32_t offset, uint16_t value);

// Lock of the state mutex for the template above.
void fota_state_lock(void);
void fota_state_unlock(void);

template <typename Edit>
int fota_state_edit(Edit edit) {
    fota_state_lock();
    fota_state::Record r{};
    int rc = 1;
    if (!fota_state_read(r))
        rc = 3;
    else if (int refused = edit(r); refused != 0)
        rc = refused;
    else if (fota_state_write(r) != 0)
        rc = 4;
    fota_state_unlock();
    return rc;
}
