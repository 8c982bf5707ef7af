// Update package header and entries: decoding never reads past the bytes
// given, and what the bounds accept lies inside the area and the body.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fota/agent/fota_pkg_layout.h"

// Reads a little area size from the first four bytes, then treats the rest as a package: the
// header is decoded and judged first, and its entry count then drives the walk over the table.
// Whatever the soundness checks accept is tested again here with independent arithmetic, and a
// disagreement aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 + fota_pkg::kHeaderSize) return 0;
    uint32_t area = 0;
    memcpy(&area, data, 4);
    data += 4;
    size -= 4;
    // An exact-size heap copy, so that a sanitizer catches a decoder reading beyond the header.
    std::vector<uint8_t> header(data, data + fota_pkg::kHeaderSize);
    const fota_pkg::Header h = fota_pkg::decode_header(header.data());
    if (!fota_pkg::header_sound(h, area)) return 0;
    // Widened to 64 bits so that a large entry count cannot wrap the product and pass the
    // comparison.
    const uint64_t table_end = uint64_t(fota_pkg::kHeaderSize) + uint64_t(fota_pkg::kEntrySize) * h.entries;
    if (fota_pkg::body_end(h) > area || table_end > fota_pkg::body_end(h) ||
        h.entries > fota_pkg::kMaxEntries)
        abort();
    for (uint32_t i = 0; i < h.entries; i++) {
        const size_t at = fota_pkg::kHeaderSize + size_t(fota_pkg::kEntrySize) * i;
        // The count is bounded by the claimed area, not by the input, so the walk stops at the
        // first entry that is cut short.
        if (at + fota_pkg::kEntrySize > size) break;
        std::vector<uint8_t> entry(data + at, data + at + fota_pkg::kEntrySize);
        const fota_pkg::Entry e = fota_pkg::decode_entry(entry.data());
        if (fota_pkg::entry_sound(e, h) &&
            (e.payload_offset < fota_pkg::kBodyOffset ||
             uint64_t(e.payload_offset) + e.payload_length > fota_pkg::body_end(h)))
            abort();
        // What decodes encodes back to the same fields.
        std::vector<uint8_t> again(fota_pkg::kEntrySize, 0);
        fota_pkg::encode_entry(e, again.data());
        const fota_pkg::Entry f = fota_pkg::decode_entry(again.data());
        if (f.payload_offset != e.payload_offset || f.partition != e.partition ||
            f.source_sha != e.source_sha)
            abort();
    }
    return 0;
}
