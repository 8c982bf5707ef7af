// Chunked compressed images through the firmware's codec layer (one codec,
// two users: the installer re-encodes with the same code).
#include "tools/fota_delta/fota_cimage.h"

#include <stdexcept>
#include <vector>

#include "fota/installer/upi_codec.h"

namespace fota_delta {

compressed_image compress_image(const bytes &plain, image_codec codec, uint32_t chunk) {
    bool two = codec == image_codec::two_stage;
    if (chunk == 0 || chunk > UPI_LARGEST_CHUNK || (two && chunk < 8))
        throw std::runtime_error("chunk size out of range");
    std::vector<uint8_t> ram(size_t(chunk) * 8 + 0x100000);
    vcmG.error = 0;
    mal_create(ram.data(), uint32_t(ram.size()));
    upi_codec_reset();
    upi_set_compression(two ? 6 : 4, nullptr, 0);
    uint16_t kind = two ? kTwoStageKind : kDeflateKind;
    const uint8_t inner[2] = {uint8_t(kInnerKind), uint8_t(kInnerKind >> 8)};
    upi_image_desc d = {kind, UPI_SINGLE_CHUNK, 0, 0, 0, 0, nullptr, 0};
    compressed_image out;
    bytes sizes, fixups;
    std::vector<uint8_t> buf(size_t(chunk) * 2 + 256);
    for (size_t at = 0; at < plain.size(); at += chunk) {
        uint32_t n = uint32_t(std::min<size_t>(chunk, plain.size() - at));
        if (two) upi_set_encoder_fixups(inner, 2);
        int32_t got = n >= 8 || !two ? upi_codec_encode_chunk(&d, -1, buf.data(), plain.data() + at,
                                                              uint32_t(buf.size()), n)
                                     : -1;
        bool last = at + n == plain.size();
        // A coded chunk as long as a stored one would read back as stored.
        bool store = got < 0 || uint32_t(got) >= n;
        const uint8_t *src = store ? plain.data() + at : buf.data();
        uint32_t len = store ? n : uint32_t(got);
        out.image.insert(out.image.end(), src, src + len);
        if (!last) put_u16_or_u32(sizes, len);
        if (!store && two) fixups.insert(fixups.end(), inner, inner + 2);
        out.chunks++;
        out.stored += store;
    }
    mal_free_all();
    upi_codec_reset();
    put_u16(out.map, 1);
    put_u32(out.map, chunk);
    put_u16(out.map, kind);
    put_u32(out.map, 0);
    put_u32(out.map, uint32_t(plain.size()));
    put_u32(out.map, uint32_t(out.image.size()));
    out.map.insert(out.map.end(), sizes.begin(), sizes.end());
    if (out.chunks) put_var(out.map, out.chunks);  // no chunk marked changed
    put_u32(out.map, uint32_t(fixups.size()));
    out.map.insert(out.map.end(), fixups.begin(), fixups.end());
    return out;
}

}  // namespace fota_delta
