// The decoders of the current images on flash: layout headers from the
// entry's payload, image bytes from the target partition, memory from
// "MyPoolClade".
#include <cstring>

#include "fota/clade/clade_agent.h"
#include "fota/clade/clade_codec.h"
#include "fota/clade/clade_pool.h"
#include "fota/clade/clade_v2.h"
#include "fota/partition/fota_base.h"

namespace {

// Connects the codecs to the module: the layout header is read from the payload at this offset,
// the packed bytes come from a flash partition, and buffers come from the codec pool.
// clade_decode_image lets the decoder pull its data through _read_partition, while
// clade_v2_decode_image loads the pieces and the index whole before it decodes. The partition's
// size is the bound for the positions in the header.
constexpr uint32_t _layout_at = 0x4C;

bool _read_partition(void *ctx, uint64_t position, void *destination, uint32_t n) {
    const uint16_t index = *static_cast<const uint16_t *>(ctx);
    // A position past 32 bits is refused, since the cast below would wrap it to another place in
    // the partition.
    if (position > 0xFFFFFFFFu) return false;
    return n == 0 || ovra_fota_base_partition_data_read(index, uint32_t(position), destination, n) == 1;
}

bool _size(uint16_t index, uint32_t &size) {
    uint32_t block = 0;
    return ovra_fota_base_partition_info_get(index, &block, &size) == 1;
}

// A block of the pool, released with the object.
struct Pooled {
    uint8_t *p = nullptr;
    // An empty region still gets a byte, so a null p means that the pool is short.
    explicit Pooled(size_t n) : p(static_cast<uint8_t *>(fota_codec_pool_alloc(n ? n : 1))) {}
    ~Pooled() { fota_codec_pool_free(p); }
};

}  // namespace

int clade_decode_image(const fota_payload &payload, uint8_t *out, uint64_t out_cap, uint16_t partition,
                       bool short_header) {
    if (!out) return -1;
    const uint32_t n = short_header ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER;
    Pooled header(n);
    if (!header.p) return -2;
    std::memset(header.p, 0, n);
    uint32_t size = 0;
    if (!payload.read(_layout_at, header.p, n) || !_size(partition, size)) return -3;
    clade_layout l;
    clade_layout_parse(header.p, short_header, l);
    // The reader gets the address of the local partition number, which stays valid because the
    // decoder runs to its end within this call.
    return clade_decode(l, _read_partition, &partition, size, out, out_cap, clade_pool_alloc());
}

int clade_v2_decode_image(const fota_payload &payload, uint8_t *out, uint64_t out_cap) {
    uint8_t header[CLADE_V2_HEADER];
    uint16_t partition = 16;
    uint32_t size = 0;
    if (!payload.read(_layout_at, header, sizeof header) || !_size(partition, size)) return -1;
    clade_v2_layout l;
    clade_v2_layout_parse(header, l);
    // The sums are taken in 64 bits so that a large position cannot wrap past the test, and before
    // the header's lengths are used for allocation.
    if (uint64_t(l.piece_pos) + l.piece_len > size || uint64_t(l.index_pos) + l.index_len > size)
        return CLADE_D_LAYOUT;
    Pooled pieces(l.piece_len);
    if (!pieces.p) return -2;
    Pooled index(l.index_len);
    if (!index.p) return -3;
    // A zero seed is refused before the flash reads are spent on it.
    for (uint32_t seed : l.seeds)
        if (seed == 0) return -4;
    if (!_read_partition(&partition, l.piece_pos, pieces.p, l.piece_len)) return -5;
    if (!_read_partition(&partition, l.index_pos, index.p, l.index_len)) return -6;
    clade_v2_engine e;
    return clade_v2_decode(e, l, pieces.p, index.p, out, out_cap);
}
