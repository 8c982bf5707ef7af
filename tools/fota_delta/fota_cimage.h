#pragma once
// Compressed partition images for tests and the delta tool: a plain image cut
// into chunks and encoded with the firmware's own codec layer, so that the
// device re-encodes every chunk to the same bytes; with the image map that
// describes it (one chunked area, the changed chunks, the fix-up list), and
// the compressed-image delta that turns one such image into another in place.

#include <cstdint>

#include "tools/fota_delta/fota_delta.h"

namespace fota_delta {

enum class image_codec { deflate, two_stage };
constexpr uint16_t kDeflateKind = 0x0606;   // level 6, raw deflate, slot 6
constexpr uint16_t kTwoStageKind = 0x060A;  // level 6 outer stream, slot 10
constexpr uint16_t kInnerKind = 0x1600;     // level 6 with zlib framing

struct compressed_image {
    bytes image;
    bytes map;  // no chunk marked changed
    uint32_t chunks = 0;
    uint32_t stored = 0;  // chunks kept plain because coding did not shrink them
    uint32_t padded = 0;  // chunks lengthened by a fix-up record
    // What the map is made of, so that a delta can mark changed chunks.
    uint16_t kind = 0;
    uint32_t chunk = 0, plain_size = 0;
    std::vector<uint32_t> ends;  // end of each chunk's compressed bytes
    bytes sizes, fixups;
};

// Throws for a chunk size outside 1..32768 (8..32768 for two-stage). With
// `align` above 1 (deflate only) every coded chunk is padded with zeros to a
// multiple of it, and fix-up records make the device's encoder end each one
// exactly there.
compressed_image compress_image(const bytes &plain, image_codec codec, uint32_t chunk, uint32_t align = 1);
// The plain bytes of a deflate image of `chunk`-byte chunks; false unless
// compress_image makes exactly `image` of them again (what the device's
// encoder must do with a new image).
bool decode_image(const bytes &image, uint32_t chunk, bytes *plain);
// The image map with chunk j marked changed where changed[j] is set.
bytes image_map(const compressed_image &c, const std::vector<bool> &changed);

// The compressed-image delta: OUT.old and OUT.new and one image record whose
// single section decodes the old chunks, applies the commands and re-encodes.
struct compressed_delta {
    compressed_image old_c, new_c;
    image_delta delta;
    uint32_t changed = 0;  // new chunks the device rebuilds
};
// opt: sector size, backup buffers, LZMA streams and the space check;
// throws when the buffers cannot hold the chunk records the update needs.
compressed_delta make_compressed_delta(const bytes &old_plain, const bytes &new_plain, image_codec codec,
                                       uint32_t chunk, const image_options &opt, uint32_t align = 1);

}  // namespace fota_delta
