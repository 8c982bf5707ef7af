#pragma once

// Small settings of the firmware held as records of the secure store's top
// layer (protected from applications): read one, and create or rewrite one.
// A record is the whole value; callers keep their own table of numbers.
//
// Owner: security/secure_store. Callers: the LwM2M core's PSK derivations,
// the LwM2M agent's PSK settings.

#include <stddef.h>
#include <stdint.h>

// The record's bytes into out (capacity bytes): 1 read (*length set), 0 no
// such record, -1 unreadable or longer than capacity.
int secure_setting_read(uint16_t record, uint8_t *out, size_t capacity, size_t *length);
// Creates the record (create set) or rewrites it: 0, or -1.
int secure_setting_write(uint16_t record, const uint8_t *bytes, size_t length, bool create);
