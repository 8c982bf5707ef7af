/*
 * Records of the configuration-items partition ("ico", index 5): field
 * lookup by record kind and id, the value rules of ico_field_is_valid, and the
 * operator-items record that the secure store restores its files from.
 * Owner: fota/agent. Callers: the package check, the install agents, the
 * secure store (through its backup-reader hook).
 */
#pragma once

#include <stdint.h>

// 0 and the field's address; 1 bad kind or NULL argument; 2 header does not
// match the kind; 4 no such field; 6 field empty (slot kinds with a zero
// second word).
int fota_record_get_field(uint8_t *record, uint8_t kind, uint16_t id, uint8_t **field);
// Stores a field: 0 done; 2 header not valid and id not a header field; 3
// NULL argument or a kind other than 0, 1, 2, 3, 5, 7; 4 no such field; 5
// value refused; 6 second header field refused. A slot's data is its 30,708
// bytes set to 0xFF, then as many bytes as the slot's length field gives.
int fota_record_set_field(uint8_t *record, uint8_t kind, uint16_t id, const void *value);
// 0 the value is acceptable, 1 otherwise (also an unknown kind or id).
int ico_field_is_valid(uint8_t kind, uint16_t id, const void *value);
// Reads size bytes at 0x100000 of "ico" and checks the operator-items
// header: 0 with the item count and the first item's offset (512); -1 NULL
// buffer, -2 geometry, -3 read, -4 header, -5 NULL count.
int fota_oe_items_record_read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t *first);
