// A relocation-journal patch extent over compressed file images: both
// descriptors from the delta input, the old image read and the new one
// written through data streams, the patch block run between them.
#include <cstring>

#include "fota/installer/upi_dstream.h"
#include "fota/installer/upi_journal.h"

namespace {
constexpr uint32_t k_fail = 0xFFFFFFFFu;

uint32_t in_bytes(const upi_dstream_patch_io &io, void *buf, uint32_t n) {
    return io.input(io.ctx, static_cast<uint8_t *>(buf), n);
}
uint32_t in_u32(const upi_dstream_patch_io &io, uint32_t *v) {
    uint8_t b[4];
    uint32_t r = in_bytes(io, b, 4);
    *v = r ? 0 : le32(b);
    return r;
}

// Chunk byte b: 1 a single stream, else chunks of 2^(b - 1) bytes.
uint32_t read_desc(const upi_dstream_patch_io &io, uint8_t b, uint32_t compressed, upi_image_desc *d) {
    std::memset(d, 0, sizeof *d);
    if (b == 0 || b > 32) return k_fail;
    uint8_t k[2];
    uint32_t r = in_bytes(io, k, 2);
    if (!r) r = in_u32(io, &d->size);
    if (r) return r;
    d->kind = uint16_t(k[0] | k[1] << 8);
    d->compressed_size = compressed;
    d->chunk_size = b == 1 ? UPI_SINGLE_CHUNK : 1u << (b - 1);
    if (b == 1) return 0;
    uint32_t count = 0;
    if ((r = in_u32(io, &d->compressed_start)) || (r = in_u32(io, &count))) return r;
    if (count != upi_desc_chunks(d) || count > 0x3FFFFFFFu) return k_fail;
    auto *table = static_cast<uint32_t *>(mal_allocate(count * 4));
    if (!table) return vcmG.error ? vcmG.error : k_fail;
    for (uint32_t i = 0; i < count && !r; i++) r = in_u32(io, &table[i]);
    d->chunk_table = table;
    d->chunk_count = count;
    return r;
}

struct patch_ctx {
    const upi_dstream_patch_io *io;
    upi_data_stream *old_s, *new_s;
    uint64_t written;
};
uint32_t p_input(void *c, uint8_t *buf, uint32_t n) {
    const auto *io = static_cast<patch_ctx *>(c)->io;
    return io->input(io->ctx, buf, n);
}
uint32_t p_read(void *c, uint64_t pos, uint8_t *buf, uint32_t n) {
    auto *p = static_cast<patch_ctx *>(c);
    return pos > 0xFFFFFFFFu ? k_fail : upi_data_stream_read(p->old_s, buf, uint32_t(pos), n);
}
// The new image is written front to back, as the patch produces it.
uint32_t p_write(void *c, uint64_t pos, const uint8_t *buf, uint32_t n) {
    auto *p = static_cast<patch_ctx *>(c);
    if (pos != p->written) return k_fail;
    uint32_t done = 0, r = upi_data_stream_write(p->new_s, buf, n, &done);
    p->written += done;
    return r;
}

uint32_t run_block(const upi_dstream_patch_io &io, patch_ctx &pc) {
    uint32_t hdr[3], r = 0;
    for (uint32_t &w : hdr)
        if ((r = in_u32(io, &w))) return r;
    // A code filter over a file is not offered.
    if (hdr[0] != 0) return k_fail;
    uint64_t size = uint64_t(hdr[1]) + hdr[2] + 8;
    if (size > 0xFFFFFFF0u) return UPI_ERR_NO_RAM;
    auto *block = static_cast<uint8_t *>(mal_allocate(uint32_t(size)));
    if (!block) return vcmG.error ? vcmG.error : UPI_ERR_NO_RAM;
    std::memcpy(block, &hdr[1], 8);
    if ((r = in_bytes(io, block + 8, uint32_t(size - 8)))) return r;
    upi_patch_io pio{&pc,       p_input,       p_read, p_write, pc.old_s->desc.size, pc.new_s->desc.size,
                     io.buffer, io.buffer_size};
    return upi_stream_patch(block, uint32_t(size), pio);
}
}  // namespace

uint32_t upi_dstream_patch(uint8_t old_chunk_byte, const upi_dstream_patch_io &io) {
    upi_install_stream_decode();
    void *start = mal_allocate(0), *finish = mal_allocate_from_end(0);
    upi_image_desc od, nd;
    uint8_t nb = 0;
    uint32_t r = read_desc(io, old_chunk_byte, io.old_compressed, &od);
    if (!r) r = in_bytes(io, &nb, 1);
    if (!r) r = read_desc(io, nb, io.new_compressed, &nd);
    patch_ctx pc{&io, nullptr, nullptr, 0};
    if (!r) pc.old_s = data_stream_open(&od, UPI_STREAM_READ, io.old_io);
    if (!r && pc.old_s) pc.new_s = data_stream_open(&nd, UPI_STREAM_WRITE, io.new_io);
    if (!r && !pc.new_s) r = k_fail;
    if (!r) r = run_block(io, pc);
    // The writer's encoder sits above the reader at the arena's start: the
    // new stream closes first so that nothing it still uses is given back.
    if (pc.new_s && stream_close(pc.new_s) != 0 && !r) r = k_fail;
    if (pc.old_s) stream_close(pc.old_s);
    mal_set_free_start(start);
    mal_set_free_finish(finish);
    return r ? upi_fail(r) : 0;
}
