// The streaming inflater of single-stream images and its snapshots. The live
// decoder allocates zlib's state and window from a fixed region of its own;
// a snapshot is zlib's copy of that state built inside the caller's 45056-byte
// buffer, and a restore copies it back into the emptied region, so a decoder
// can be parked and resumed any number of times without arena growth.
#include <zlib.h>

#include <cstddef>
#include <cstring>

#include "fota/installer/upi_dstream.h"

namespace {
constexpr uintptr_t k_align = 16;

uint8_t *align_up(uint8_t *p) {
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + k_align - 1) & ~(k_align - 1));
}

struct snapshot_head {
    z_stream z;
    uint8_t ended;
};
}  // namespace

struct upi_inflater {
    z_stream z;
    bool ended;
    uint8_t *target, *target_end;  // where zlib's next allocation goes
    uint8_t region[UPI_SNAPSHOT_SIZE];
};

namespace {
voidpf z_take(voidpf opaque, uInt items, uInt size) {
    auto *d = static_cast<upi_inflater *>(opaque);
    uint64_t n = uint64_t(items) * size;
    uint8_t *p = align_up(d->target);
    if (n > uint64_t(d->target_end - p)) return Z_NULL;
    d->target = p + n;
    return p;
}
void z_give(voidpf, voidpf) {}

void aim_live(upi_inflater *d) {
    d->target = d->region;
    d->target_end = d->region + sizeof d->region;
}
snapshot_head *head_of(const uint8_t *buf) {
    return reinterpret_cast<snapshot_head *>(align_up(const_cast<uint8_t *>(buf)));
}
}  // namespace

upi_inflater *upi_inflater_open(upi_inflater *d, upi_alloc_fn alloc, upi_release_fn) {
    if (!d) {
        if (!alloc) return nullptr;
        d = static_cast<upi_inflater *>(alloc(uint32_t(sizeof(upi_inflater) + k_align)));
        if (!d) return nullptr;
        d = reinterpret_cast<upi_inflater *>(align_up(reinterpret_cast<uint8_t *>(d)));
    }
    // zlib frees nothing here: the region is simply reused from its start.
    std::memset(&d->z, 0, sizeof d->z);
    d->ended = false;
    aim_live(d);
    d->z.zalloc = z_take;
    d->z.zfree = z_give;
    d->z.opaque = d;
    if (inflateInit2(&d->z, -15) != Z_OK) return nullptr;
    return d;
}

void upi_inflater_feed(upi_inflater *d, const uint8_t *buf, uint32_t n) {
    d->z.next_in = const_cast<uint8_t *>(buf);
    d->z.avail_in = n;
}

int32_t upi_inflater_produce(upi_inflater *d, uint8_t *dst, uint32_t n) {
    if (d->ended || !n) return 0;
    d->z.next_out = dst;
    d->z.avail_out = n;
    int ret = inflate(&d->z, Z_NO_FLUSH);
    if (ret == Z_STREAM_END)
        d->ended = true;
    else if (ret != Z_OK && ret != Z_BUF_ERROR)
        return -2;
    return int32_t(n - d->z.avail_out);
}

bool upi_inflater_ended(const upi_inflater *d) {
    return d->ended;
}

int32_t upi_inflater_save(upi_inflater *d, uint8_t *buf) {
    snapshot_head *h = head_of(buf);
    d->target = reinterpret_cast<uint8_t *>(h + 1);
    d->target_end = buf + UPI_SNAPSHOT_SIZE;
    int ret = inflateCopy(&h->z, &d->z);
    h->ended = d->ended;
    return ret == Z_OK ? 0 : -1;
}

int32_t upi_inflater_restore(upi_inflater *d, const uint8_t *buf) {
    snapshot_head *h = head_of(buf);
    // The snapshot's allocator is the decoder's own: aim it at the region.
    h->z.opaque = d;
    aim_live(d);
    if (inflateCopy(&d->z, &h->z) != Z_OK) return -1;
    d->ended = h->ended != 0;
    return 0;
}
