// libFuzzer target: both block-codec decoders over a layout header and a
// partition taken from the input (variants 1 and 4 read the partition through
// a reader, variant 2 its piece area and index). Links only the codec's
// sources in fota/clade/.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fota/clade/clade_codec.h"
#include "fota/clade/clade_v2.h"

namespace {

constexpr size_t kOut = 1 << 20;

struct Partition {
    const uint8_t *data;
    size_t size;
};

bool _read(void *ctx, uint64_t at, void *dst, uint32_t n) {
    const Partition &p = *static_cast<const Partition *>(ctx);
    if (at > p.size || n > p.size - at) return false;
    if (n) std::memcpy(dst, p.data + at, n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + CLADE_LONG_HEADER) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t *header = data + 1;
    Partition p{data + 1 + CLADE_LONG_HEADER, size - 1 - CLADE_LONG_HEADER};
    static std::vector<uint8_t> out(kOut);
    if (mode < 2) {
        clade_layout l;
        clade_layout_parse(header, mode == 1, l);
        clade_decode(l, _read, &p, p.size, out.data(), out.size(), clade_heap_alloc());
        return 0;
    }
    clade_v2_layout l;
    clade_v2_layout_parse(header, l);
    if (uint64_t(l.piece_pos) + l.piece_len > p.size || uint64_t(l.index_pos) + l.index_len > p.size)
        return 0;
    clade_v2_engine e;
    clade_v2_decode(e, l, p.data + l.piece_pos, p.data + l.index_pos, out.data(), out.size());
    return 0;
}
