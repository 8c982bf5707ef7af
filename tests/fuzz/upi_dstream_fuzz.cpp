// libFuzzer target: data streams reading compressed file images. The input
// picks a descriptor (one stream, or chunks with a chunk table made from the
// input), the compressed bytes behind it and a list of reads at any offsets.
// Every read of a stream that decodes must give the same bytes as the same
// range of a front-to-back read; ASan catches any access the checks let
// through. Links the streams, the codec layer and the arena.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fota/installer/upi_dstream.h"
#include "tests/fota/installer/upi_test_port.h"

namespace {
std::vector<uint8_t> g_ram(0x1000000);

struct mem {
    const uint8_t *p;
    uint32_t n;
};
uint32_t rd(void *ctx, uint64_t pos, uint8_t *buf, uint32_t n) {
    auto *m = static_cast<mem *>(ctx);
    if (pos + n > m->n) return 0x80000011u;
    std::memcpy(buf, m->p + pos, n);
    return 0;
}
uint32_t wr(void *, uint64_t, const uint8_t *, uint32_t) {
    return 0x80000012u;
}
uint32_t u16(const uint8_t *p) {
    return p[0] | p[1] << 8;
}

void read_path(const uint8_t *data, size_t size) {
    if (size < 6) return;
    uint8_t b = data[0];
    uint32_t plain = (data[1] | data[2] << 8 | data[3] << 16) & 0x7FFFF;
    uint32_t reads = data[4] & 15, kind_bits = data[5];
    data += 6;
    size -= 6;
    if (size < reads * 5u) return;
    const uint8_t *ops = data + size - reads * 5u;
    size -= reads * 5u;
    upi_image_desc d = {
        uint16_t(UPI_SLOT_DEFLATE | (kind_bits & 0x20)), UPI_SINGLE_CHUNK, 0, 0, 0, plain, nullptr, 0};
    std::vector<uint32_t> table;
    if (b & 1) {
        d.chunk_size = 256u << (b >> 1 & 7);
        uint32_t count = upi_desc_chunks(&d), at = 0;
        if (count > 512 || size < count * 2u) return;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t v = u16(data + 2 * i);
            at += v & 0x7FFF;
            table.push_back(at | (v & 0x8000 ? UPI_CHUNK_STORED : 0));
        }
        data += count * 2u;
        size -= count * 2u;
        d.chunk_table = table.data();
        d.chunk_count = count;
    }
    mem m{data, uint32_t(size)};
    d.compressed_size = uint32_t(size);
    upi_data_stream *s = data_stream_open(&d, UPI_STREAM_READ, {&m, rd, wr});
    if (!s) return;
    std::vector<uint8_t> whole(plain + 1), part(plain + 1);
    bool ok = upi_data_stream_read(s, whole.data(), 0, plain) == 0;
    for (uint32_t i = 0; i < reads; i++) {
        const uint8_t *o = ops + 5 * i;
        uint32_t off = (o[0] | o[1] << 8 | o[2] << 16) % (plain + 1), len = u16(o + 3);
        if (len > plain - off) len = plain - off;
        uint32_t r = upi_data_stream_read(s, part.data(), off, len);
        if (ok && r == 0 && std::memcmp(part.data(), whole.data() + off, len) != 0) std::abort();
    }
    stream_close(s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static upi_test_port port;
    static bool once = (port.install(), true);
    (void)once;
    std::memset(&vcmG, 0, sizeof vcmG);
    mal_create(g_ram.data(), uint32_t(g_ram.size()));
    upi_codec_reset();
    upi_install_stream_decode();
    read_path(data, size);
    return 0;
}
