#pragma once

// The record header's words as both ends of a delta name and dump them: the
// installer engine and the generator (tools/fota_delta) share this table, so
// that a dump reads the same from either.

#include <cstdint>

constexpr uint32_t UPI_HEADER_WORDS = 25;
extern const char *const upi_header_names[UPI_HEADER_WORDS];

// The mode-300 dump of one record header, a line at a time ("Delta: Delta
// Info: <name> - <value>\n", hexadecimal words first), after its title line.
void upi_dump_header(const uint32_t *words, void (*line)(void *ctx, const char *text), void *ctx);
