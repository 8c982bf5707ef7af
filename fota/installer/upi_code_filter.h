#pragma once
// Executable-code filter of image deltas, shared by the installer engine and
// the delta generator: before the diff bytes are added, the branch and
// PC-relative fields of source code copied by a fragment are re-aimed at
// where their targets went, so that moved code leaves few diff bytes. ARM
// (B/BL, PC-relative loads), Thumb-2 (32-bit BL/BLX pairs) and byte-coded
// branches (E8/E9 calls and jumps, 0F 8x conditional jumps). Pure functions.

#include <cstdint>

#include "fota/installer/upi_plan.h"

enum : uint8_t { UPI_FILTER_THUMB2 = 4, UPI_FILTER_ARM = 5, UPI_FILTER_BYTE = 6 };

constexpr uint32_t UPI_MAX_FILTERS = 4;
constexpr uint32_t UPI_MAX_FILTER_RANGES = 15;

struct upi_filter_range {
    uint8_t type;
    uint32_t start, end;  // new-image addresses
};

struct upi_code_filter {
    uint32_t count;
    upi_filter_range ranges[UPI_MAX_FILTERS * UPI_MAX_FILTER_RANGES];
};

// Parses a filter table (header bytes, then per filter a u32 bucket shift,
// its {u16 start bucket, u16 bucket count} ranges and three empty u32 lists).
// Returns the bytes used, 0 when the table is malformed.
uint32_t upi_code_filter_load(const uint8_t *data, uint32_t size, upi_code_filter *out);

// Old addresses translate through the fragments: an address inside a
// fragment's source moves with it, any other stays. `by_src` lists the
// fragment indexes sorted by source address (upi_sort_by_source).
struct upi_translation {
    const upi_frag *frags;
    const uint32_t *by_src;
    uint32_t count;
};
void upi_sort_by_source(const upi_frag *frags, uint32_t count, uint32_t *by_src);
uint32_t upi_translate(const upi_translation &t, uint32_t old_address);

// Filters buf, holding the new-image bytes [at, at + len) copied from source
// at distance dist (target - source), inside the filter's ranges.
void upi_code_filter_apply(const upi_code_filter &f, const upi_translation &t, uint8_t *buf, uint32_t at,
                           uint32_t len, uint32_t dist);
