#pragma once

// The host identity texts the identity objects publish: NV item 50155 holds
// one identity text per host (texts 0..2), NV item 50200 six texts, the
// manufacturer, model and software version of hosts 0 and 1 (texts n, n + 2
// and n + 4). A text is at most 64 characters in a 65-byte slot. Each call
// reads (and writes back) the whole item and waits for the NV service.
//
// Owner: lwm2m/objects/identity. Callers: the Portfolio and host device
// information objects, tests.

#include <stddef.h>
#include <stdint.h>

#define ZAVEL_NV_IDENTITY_ITEM 50155u
#define ZAVEL_NV_HOST_ITEM 50200u
#define ZAVEL_NV_TEXT_SIZE 65
#define ZAVEL_NV_TEXT_MAX (ZAVEL_NV_TEXT_SIZE - 1)

// Text `index` of the item into out (at least ZAVEL_NV_TEXT_SIZE bytes): 0,
// -1 when the item cannot be read or has no such text.
int zavel_identity_text_read(uint32_t item, int index, char *out);
// Replaces text `index` with the first length bytes of text: 0; -2 for a
// text longer than ZAVEL_NV_TEXT_MAX (nothing written), -1 on a failure.
int zavel_identity_text_write(uint32_t item, int index, const char *text, size_t length);
