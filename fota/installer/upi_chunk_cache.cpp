// The chunk cache behind chunked data streams: up to 50 decoded chunks, the
// least recently used one evicted on a miss, and the last partial chunk of a
// small image pinned at open so that reading it never goes back to flash.
#include <cstring>

#include "fota/installer/upi_dstream.h"

struct upi_chunk_cache {
    struct slot {
        int32_t index, age;
    } slots[UPI_CACHE_SLOTS];
    uint32_t used;    // slots that have room in the plain buffer
    uint32_t pinned;  // UPI_CACHE_SLOTS: none
};

namespace {
constexpr int32_t k_pinned = 0x7FFFFFFF;
constexpr uint32_t k_fail = 0xFFFFFFFFu;

// Reads and decodes chunk `c` into the plain buffer's slot `k`.
uint32_t load(upi_data_stream *s, uint32_t k, uint32_t c, bool at_open) {
    uint32_t b, e, plain;
    bool stored;
    if (!upi_chunk_span(&s->desc, c, &b, &e, &plain, &stored)) return k_fail;
    uint32_t n = e - b;
    if (n > s->desc.compressed_size || n > 2 * s->desc.chunk_size) return k_fail;
    uint32_t r = n ? s->io.read(s->io.ctx, uint64_t(s->desc.compressed_start) + b, s->packed, n) : 0;
    if (r) {
        if (at_open) upi_trace("data_stream_open failed to read %d bytes\n", int(n));
        return r;
    }
    uint8_t *dst = s->plain + uint64_t(k) * s->desc.chunk_size;
    if (upi_codec_call(&s->desc, int32_t(c), s->packed, dst) != int32_t(plain)) {
        if (at_open) upi_trace("data_stream_open failed to decompress %d bytes\n", int(n));
        return k_fail;
    }
    return 0;
}
}  // namespace

uint32_t upi_chunk_cache_open(upi_data_stream *s) {
    const upi_image_desc &d = s->desc;
    uint64_t two = 2ull * d.chunk_size;
    uint32_t packed = uint32_t(d.compressed_size < two ? d.compressed_size : two);
    uint32_t count = upi_desc_chunks(&d);
    if (s->side == UPI_STREAM_WRITE) {
        s->packed = static_cast<uint8_t *>(mal_allocate_from_end(packed ? packed : 1));
        s->plain =
            static_cast<uint8_t *>(mal_allocate_from_end(d.size < d.chunk_size ? d.size : d.chunk_size));
        return s->packed && s->plain ? 0 : k_fail;
    }
    // Whole slots only: a short last slot could not take a full chunk.
    uint32_t used = count < UPI_CACHE_SLOTS ? count : UPI_CACHE_SLOTS;
    uint64_t room = uint64_t(used) * d.chunk_size;
    s->cache = static_cast<upi_chunk_cache *>(mal_allocate(sizeof(upi_chunk_cache)));
    if (!s->cache || room > 0xFFFFFFF0u) return k_fail;
    std::memset(s->cache->slots, 0xFF, sizeof s->cache->slots);
    s->cache->used = used;
    s->cache->pinned = UPI_CACHE_SLOTS;
    s->plain = static_cast<uint8_t *>(mal_allocate(uint32_t(room ? room : 1)));
    s->packed = static_cast<uint8_t *>(mal_allocate(packed ? packed : 1));
    if (!s->plain || !s->packed) return k_fail;
    uint64_t q = d.size / d.chunk_size;
    if (d.size < uint64_t(UPI_CACHE_SLOTS) * d.chunk_size && d.size % d.chunk_size) {
        // A failed preload only leaves the chunk uncached.
        if (load(s, uint32_t(q), uint32_t(q), true) == 0) {
            s->cache->slots[q] = {int32_t(q), k_pinned};
            s->cache->pinned = uint32_t(q);
        }
    }
    return 0;
}

uint32_t upi_chunk_cache_read(upi_data_stream *s, uint8_t *dst, uint32_t offset, uint32_t length) {
    upi_chunk_cache &cc = *s->cache;
    uint32_t cs = s->desc.chunk_size, c = offset / cs, r = offset % cs;
    while (length) {
        uint32_t best = 0, hit = UPI_CACHE_SLOTS;
        for (uint32_t k = 0; k < cc.used; k++) {
            auto &sl = cc.slots[k];
            if (sl.age < cc.slots[best].age) best = k;
            if (k != cc.pinned && sl.age > INT32_MIN + 1) sl.age--;
            if (sl.index == int32_t(c)) hit = k;
        }
        if (hit == UPI_CACHE_SLOTS) {
            hit = best;
            cc.slots[hit] = {-1, -1};
            uint32_t e = load(s, hit, c, false);
            if (e) return e;
            cc.slots[hit].index = int32_t(c);
        }
        // The pinned chunk keeps its age: a hit must not make it evictable.
        if (hit != cc.pinned) cc.slots[hit].age = int32_t(UPI_CACHE_SLOTS);
        uint32_t k = cs - r < length ? cs - r : length;
        std::memcpy(dst, s->plain + uint64_t(hit) * cs + r, k);
        dst += k;
        length -= k;
        c++;
        r = 0;
    }
    return 0;
}

uint32_t upi_chunk_cache_close(upi_data_stream *s) {
    // The stream's own mark gives back the slots and both buffers.
    s->cache = nullptr;
    return 0;
}

bool upi_chunk_cache_slot(const upi_data_stream *s, uint32_t k, int32_t *index, int32_t *age) {
    if (!s || !s->cache || k >= UPI_CACHE_SLOTS) return false;
    *index = s->cache->slots[k].index;
    *age = s->cache->slots[k].age;
    return true;
}
