#pragma once
// Compressed partition images for tests and the delta tool: a plain image cut
// into chunks and encoded with the firmware's own codec layer, so that the
// device re-encodes every chunk to the same bytes; with the image map that
// describes it (one chunked area, no changed chunks, the fix-up list).

#include <cstdint>

#include "tools/fota_delta/fota_delta.h"

namespace fota_delta {

enum class image_codec { deflate, two_stage };
constexpr uint16_t kDeflateKind = 0x0606;   // level 6, raw deflate, slot 6
constexpr uint16_t kTwoStageKind = 0x060A;  // level 6 outer stream, slot 10
constexpr uint16_t kInnerKind = 0x1600;     // level 6 with zlib framing

struct compressed_image {
    bytes image;
    bytes map;
    uint32_t chunks = 0;
    uint32_t stored = 0;  // chunks kept plain because coding did not shrink them
};

// Throws for a chunk size outside 1..32768 (8..32768 for two-stage).
compressed_image compress_image(const bytes &plain, image_codec codec, uint32_t chunk);

}  // namespace fota_delta
