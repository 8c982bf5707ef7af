// Chunked compressed images through the firmware's codec layer (one codec,
// two users: the installer re-encodes with the same code).
#include "tools/fota_delta/fota_cimage.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "fota/installer/upi_codec.h"

namespace fota_delta {

namespace {
// Fix-up records are found by the chunk's compressed length L: a padded
// chunk may share L only with chunks padded alike, never with one that ends
// naturally at L.
struct pad_plan {
    std::map<uint32_t, uint32_t> records;  // L -> pad
    std::map<uint32_t, bool> natural;
    // The pad for a chunk that codes to `got` bytes, kept only when the
    // padded chunk stays shorter than `limit`; else UINT32_MAX.
    uint32_t pad_for(uint32_t got, uint32_t align, uint32_t limit) {
        for (uint32_t pad = (align - got % align) % align;; pad += align) {
            uint32_t L = got + pad;
            auto r = records.find(L);
            bool ok =
                pad == 0 ? r == records.end() : (r != records.end() ? r->second == pad : !natural.count(L));
            if (!ok) continue;
            if (L >= limit) return UINT32_MAX;
            if (pad)
                records[L] = pad;
            else
                natural[L] = true;
            return pad;
        }
    }
};
}  // namespace

compressed_image compress_image(const bytes &plain, image_codec codec, uint32_t chunk, uint32_t align) {
    bool two = codec == image_codec::two_stage;
    if (chunk == 0 || chunk > UPI_LARGEST_CHUNK || (two && chunk < 8))
        throw std::runtime_error("chunk size out of range");
    if (align == 0 || (two && align > 1)) throw std::runtime_error("padding is for deflate images");
    std::vector<uint8_t> ram(size_t(chunk) * 8 + 0x100000);
    vcmG.error = 0;
    mal_create(ram.data(), uint32_t(ram.size()));
    upi_codec_reset();
    upi_set_compression(two ? 6 : 4, nullptr, 0);
    uint16_t kind = two ? kTwoStageKind : kDeflateKind;
    const uint8_t inner[2] = {uint8_t(kInnerKind), uint8_t(kInnerKind >> 8)};
    upi_image_desc d = {kind, UPI_SINGLE_CHUNK, 0, 0, 0, 0, nullptr, 0};
    compressed_image out;
    out.kind = kind;
    out.chunk = chunk;
    out.plain_size = uint32_t(plain.size());
    pad_plan pads;
    std::vector<uint8_t> buf(size_t(chunk) * 2 + 256);
    for (size_t at = 0; at < plain.size(); at += chunk) {
        uint32_t n = uint32_t(std::min<size_t>(chunk, plain.size() - at));
        if (two) upi_set_encoder_fixups(inner, 2);
        int32_t got = n >= 8 || !two ? upi_codec_encode_chunk(&d, -1, buf.data(), plain.data() + at,
                                                              uint32_t(buf.size()), n)
                                     : -1;
        bool last = at + n == plain.size();
        // A coded chunk as long as a stored one would read back as stored.
        uint32_t pad = got < 0 || uint32_t(got) >= n ? UINT32_MAX
                       : align > 1                   ? pads.pad_for(uint32_t(got), align, n)
                                                     : 0;
        bool store = pad == UINT32_MAX;
        if (store) pad = 0;
        const uint8_t *src = store ? plain.data() + at : buf.data();
        uint32_t len = store ? n : uint32_t(got);
        out.image.insert(out.image.end(), src, src + len);
        out.image.insert(out.image.end(), pad, 0);
        len += pad;
        out.ends.push_back(uint32_t(out.image.size()));
        if (!last) put_u16_or_u32(out.sizes, len);
        if (!store && two) out.fixups.insert(out.fixups.end(), inner, inner + 2);
        out.chunks++;
        out.stored += store;
        out.padded += pad > 0;
    }
    for (const auto &[L, pad] : pads.records) {
        put_u32(out.fixups, L);
        put_u16(out.fixups, pad);
        out.fixups.insert(out.fixups.end(), pad, 0);
    }
    mal_free_all();
    upi_codec_reset();
    out.map = image_map(out, {});
    return out;
}

namespace {
// One raw-deflate chunk at `at`: its plain bytes and compressed length, or
// false when no stream of at most `chunk` bytes ends inside the image.
bool inflate_chunk(const bytes &image, size_t at, uint32_t chunk, bytes *plain, size_t *used) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    bytes out(chunk);
    z.next_in = const_cast<uint8_t *>(image.data() + at);
    z.avail_in = uInt(image.size() - at);
    z.next_out = out.data();
    z.avail_out = chunk;
    int r = inflate(&z, Z_FINISH);
    size_t produced = chunk - z.avail_out;
    *used = image.size() - at - z.avail_in;
    inflateEnd(&z);
    if (r != Z_STREAM_END || produced == 0) return false;
    plain->insert(plain->end(), out.begin(), out.begin() + int64_t(produced));
    return true;
}
}  // namespace

bool decode_image(const bytes &image, uint32_t chunk, bytes *plain) {
    plain->clear();
    if (chunk == 0 || chunk > UPI_LARGEST_CHUNK || image.empty()) return false;
    for (size_t at = 0; at < image.size();) {
        size_t used = 0;
        if (!inflate_chunk(image, at, chunk, plain, &used)) {
            // A chunk that coding did not shrink is stored.
            used = std::min<size_t>(chunk, image.size() - at);
            plain->insert(plain->end(), image.begin() + int64_t(at), image.begin() + int64_t(at + used));
        }
        at += used;
    }
    return compress_image(*plain, image_codec::deflate, chunk).image == image;
}

bytes image_map(const compressed_image &c, const std::vector<bool> &changed) {
    bytes map;
    put_u16(map, 1);
    put_u32(map, c.chunk);
    put_u16(map, c.kind);
    put_u32(map, 0);
    put_u32(map, c.plain_size);
    put_u32(map, uint32_t(c.image.size()));
    map.insert(map.end(), c.sizes.begin(), c.sizes.end());
    // Changed-chunk runs: skip, mark, skip ... over the chunk list.
    uint32_t at = 0;
    for (bool mark = false; at < c.chunks; mark = !mark) {
        uint32_t run = 0;
        while (at + run < c.chunks && (at + run < changed.size() && changed[at + run]) == mark) run++;
        put_var(map, run);
        at += run;
    }
    put_u32(map, uint32_t(c.fixups.size()));
    map.insert(map.end(), c.fixups.begin(), c.fixups.end());
    return map;
}

}  // namespace fota_delta
