#pragma once
// Block-codec images for the "qdsp" partitions: encodes and decodes variant
// 1, 2 and 4 images with the firmware's own codec and builds the payloads of
// the configure and update entries that rewrite them on the module.

#include <cstdint>
#include <string>
#include <vector>

namespace fota_clade_tool {

using bytes = std::vector<uint8_t>;

// A decoded image of variants 1 and 4: the uncompressed part (its first
// 3 x 8192 bytes are the dictionaries), then the two streams.
struct image {
    bytes uncompressed, first, second;
    bytes joined() const;
};
// The three dictionaries for an image's streams: the most frequent keys of
// each dictionary's split, filled up with keys that never match.
bytes dictionaries(const bytes &first, const bytes &second);

// An encoded image as it lies in its partition from position `at` on, and
// the layout header that describes it.
struct encoded {
    bytes data;
    bytes layout;
};
// Variant 1 (long header) or 4 (short): throws std::runtime_error when the
// codec refuses.
encoded encode(const image &img, bool short_header, uint32_t at = 0);
// Decodes a partition (the bytes from position 0) with a layout header.
image decode(const bytes &partition, const bytes &layout, bool short_header);

// Variant 2: the decoded image is a multiple of 64 bytes.
encoded encode_v2(const bytes &img, const uint32_t seeds[4], uint32_t at = 0, uint32_t gap = 0);
bytes decode_v2(const bytes &partition, const bytes &layout);

// Entry payloads. The configure entry carries both layout headers and the
// delta agent's payload (its 12-byte parameter block and the delta) that
// turns the decoded old image into the decoded new one.
struct configure_fields {
    int variant = 1;  // 1, 2 or 4
    uint32_t staged_length = 0, target_offset = 0;
    uint32_t image_area = 0, second_area = 0;
    uint32_t first_offset = 0, first_length = 0;  // in the decoded new image (variants 1 and 4)
};
bytes configure_payload(const configure_fields &f, const bytes &old_layout, const bytes &new_layout,
                        const bytes &di_payload);
struct update_fields {
    int variant = 1;  // 1..4
    uint32_t length = 0, source_offset = 0, target_offset = 0;
    uint32_t copy_buffer = 0;
};
bytes update_payload(const update_fields &f);

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);

}  // namespace fota_clade_tool
