// Single-stream images behind data streams: the seekable reader (decoder
// windows over ring buffers, decoder snapshots per window and checkpoints
// every interval, so a backward seek re-decodes at most one interval) and the
// streaming writer (deflate in 4096-byte pieces through the write-through).
#include <cstring>

#include "fota/installer/upi_dstream.h"

namespace {
constexpr uint32_t k_fail = 0xFFFFFFFFu;
constexpr uint32_t k_free = 0xFFFFFFFFu;

struct window {
    uint8_t *ring, *in, *snap;
    uint32_t saved_plain, saved_c;
    bool active;
    uint32_t fill, woff, oldest, cpos, stamp;
    uint32_t end() const { return oldest + fill; }
};
struct checkpoint {
    uint8_t *snap;
    uint32_t plain, cpos;
};
}  // namespace

struct upi_single_stream {
    upi_reader_shape shape;
    upi_inflater *dec;
    window *win;
    checkpoint *cp;
    uint32_t in_size;
    uint32_t uses;
    upi_reader_stats stats;
    // writer
    upi_encoder *enc;
    uint8_t *out;
    uint32_t out_size;
};

namespace {
void *start_alloc(uint32_t n) {
    return mal_allocate(n);
}
void start_release(void *mark) {
    mal_set_free_start(mark);
}

upi_single_stream *st(upi_data_stream *s) {
    return s->single;
}

// Ring offset of plain position q inside window w.
uint32_t ring_at(const upi_single_stream &r, const window &w, uint32_t q) {
    uint64_t base = w.fill == r.shape.window ? w.woff : 0;
    return uint32_t((base + (q - w.oldest)) % r.shape.window);
}

// Copies [a, b) of window w to dst (whose first byte is plain position o).
void copy_out(upi_single_stream &r, window &w, uint8_t *dst, uint32_t o, uint32_t a, uint32_t b) {
    uint32_t W = r.shape.window;
    for (uint32_t q = a; q < b;) {
        uint32_t at = ring_at(r, w, q), k = W - at < b - q ? W - at : b - q;
        std::memcpy(dst + (q - o), w.ring + at, k);
        q += k;
    }
    w.stamp = ++r.uses;
}

// Step 1 of a read: what the windows already hold, from either end.
void take_cached(upi_single_stream &r, uint8_t *&dst, uint32_t &o, uint32_t &n) {
    for (bool moved = true; moved && n;) {
        moved = false;
        for (uint32_t i = 0; i < r.shape.windows && n; i++) {
            window &w = r.win[i];
            uint32_t a = w.oldest > o ? w.oldest : o, b = w.end() < o + n ? w.end() : o + n;
            if (a >= b || (w.oldest > o && w.end() < o + n)) continue;
            copy_out(r, w, dst, o, a, b);
            moved = true;
            if (a == o) {
                dst += b - o;
                n -= b - o;
                o = b;
            } else {
                n -= b - a;
            }
        }
    }
}

bool covered(const upi_single_stream &r, uint32_t p) {
    for (uint32_t k = 0; k < r.shape.checkpoints && r.cp[k].plain != k_free; k++)
        if (uint64_t(r.cp[k].plain) + r.shape.interval > p) return true;
    return false;
}

uint32_t decode_forward(upi_data_stream *s, window &w, uint32_t n) {
    upi_single_stream &r = *st(s);
    uint32_t W = r.shape.window, wp = n == W ? 0 : w.woff, made = 0;
    while (made < n) {
        uint32_t room = W - wp < n - made ? W - wp : n - made;
        int32_t k = upi_inflater_produce(r.dec, w.ring + wp, room);
        if (k < 0 || (k == 0 && upi_inflater_ended(r.dec))) {
            upi_trace("read_c_data_and_decompress error reading 0x%x bytes\n", n);
            return k_fail;
        }
        if (k > 0) {
            wp = (wp + uint32_t(k)) % W;
            made += uint32_t(k);
            continue;
        }
        uint32_t p = w.end() + made;
        if (r.shape.checkpoints && p >= r.shape.interval && !covered(r, p)) {
            for (uint32_t c = 0; c < r.shape.checkpoints; c++) {
                if (r.cp[c].plain != k_free) continue;
                if (upi_inflater_save(r.dec, r.cp[c].snap) == 0) {
                    r.cp[c].plain = p;
                    r.cp[c].cpos = w.cpos;
                    r.stats.checkpoints++;
                }
                break;
            }
        }
        uint32_t left = s->desc.compressed_size - w.cpos, piece = left < r.in_size ? left : r.in_size;
        if (!piece) {
            upi_trace("read_c_data_and_decompress error reading 0x%x bytes\n", n);
            return k_fail;
        }
        uint32_t e = s->io.read(s->io.ctx, w.cpos, w.in, piece);
        if (e) return e;
        upi_inflater_feed(r.dec, w.in, piece);
        w.cpos += piece;
        r.stats.fed += piece;
    }
    uint64_t fill = uint64_t(w.fill) + n;
    if (n == W)
        w.oldest = w.end() + n - W, w.fill = W;
    else if (fill > W)
        w.oldest += uint32_t(fill - W), w.fill = W;
    else
        w.fill = uint32_t(fill);
    w.woff = wp;
    return 0;
}

// The window to serve a read at o: the one starting closest below o, unless
// it would have to move anyway; then the least recently used one.
uint32_t choose(upi_single_stream &r, uint32_t o) {
    if (r.shape.windows == 1) return 0;
    uint32_t pick = 0;
    bool found = false;
    for (uint32_t i = 0; i < r.shape.windows; i++)
        if (r.win[i].oldest <= o && (!found || r.win[i].oldest > r.win[pick].oldest)) pick = i, found = true;
    const window &c = r.win[pick];
    bool far = (o < r.shape.interval || covered(r, o)) && uint64_t(c.end()) + r.shape.window < o;
    if (c.oldest > o || far) {
        pick = 0;
        for (uint32_t i = 1; i < r.shape.windows; i++)
            if (r.win[i].stamp < r.win[pick].stamp) pick = i;
    }
    return pick;
}

uint32_t activate(upi_single_stream &r, uint32_t pick) {
    uint32_t cur = 0;
    while (cur < r.shape.windows && !r.win[cur].active) cur++;
    if (cur == pick) return 0;
    if (cur < r.shape.windows) {
        window &a = r.win[cur];
        if (upi_inflater_save(r.dec, a.snap)) return k_fail;
        a.saved_plain = a.end();
        a.saved_c = a.cpos;
        a.active = false;
    }
    r.win[pick].active = true;
    return upi_inflater_restore(r.dec, r.win[pick].snap) ? k_fail : 0;
}

// Moves window w back to a checkpoint, or to the stream's start.
uint32_t reposition(upi_single_stream &r, window &w, uint32_t o) {
    if (o < w.end() + uint64_t(r.shape.window) && o >= w.oldest) return 0;
    const checkpoint *best = nullptr;
    for (uint32_t k = 0; k < r.shape.checkpoints && r.cp[k].plain != k_free; k++)
        if (r.cp[k].plain <= o && (!best || r.cp[k].plain > best->plain)) best = &r.cp[k];
    if (best) {
        bool inside = best->plain > w.oldest && best->plain < uint64_t(w.oldest) + r.shape.window;
        bool between = w.oldest >= best->plain && w.oldest <= o;
        if (inside || between) return 0;
        if (upi_inflater_restore(r.dec, best->snap)) return k_fail;
        w.oldest = w.saved_plain = best->plain;
        w.cpos = w.saved_c = best->cpos;
        w.fill = w.woff = 0;
        r.stats.resumes++;
        return 0;
    }
    if (o >= w.oldest) return 0;
    w.oldest = w.saved_plain = w.cpos = w.saved_c = w.fill = w.woff = 0;
    if (!upi_inflater_open(r.dec, nullptr, nullptr)) return k_fail;
    upi_inflater_feed(r.dec, nullptr, 0);
    r.stats.restarts++;
    return 0;
}

uint32_t open_reader(upi_data_stream *s) {
    upi_reader_shape sh = upi_reader_shape_for(s->desc.size);
    auto *r = static_cast<upi_single_stream *>(mal_allocate(sizeof(upi_single_stream)));
    if (!r) return k_fail;
    std::memset(r, 0, sizeof *r);
    s->single = r;
    r->shape = sh;
    r->in_size = s->desc.compressed_size < UPI_IO_PIECE ? s->desc.compressed_size : UPI_IO_PIECE;
    r->dec = upi_inflater_open(nullptr, start_alloc, start_release);
    r->win = static_cast<window *>(mal_allocate(sh.windows * uint32_t(sizeof(window))));
    r->cp = sh.checkpoints
                ? static_cast<checkpoint *>(mal_allocate(sh.checkpoints * uint32_t(sizeof(checkpoint))))
                : nullptr;
    if (!r->dec || !r->win || (sh.checkpoints && !r->cp)) return k_fail;
    for (uint32_t i = 0; i < sh.windows; i++) {
        window &w = r->win[i];
        std::memset(&w, 0, sizeof w);
        w.ring = static_cast<uint8_t *>(mal_allocate(sh.window ? sh.window : 1));
        w.in = static_cast<uint8_t *>(mal_allocate(r->in_size ? r->in_size : 1));
        w.snap = sh.windows > 1 ? static_cast<uint8_t *>(mal_allocate(UPI_SNAPSHOT_SIZE)) : nullptr;
        if (!w.ring || !w.in || (sh.windows > 1 && (!w.snap || upi_inflater_save(r->dec, w.snap))))
            return k_fail;
    }
    r->win[0].active = true;
    for (uint32_t k = 0; k < sh.checkpoints; k++) {
        r->cp[k] = {static_cast<uint8_t *>(mal_allocate(UPI_SNAPSHOT_SIZE)), k_free, k_free};
        if (!r->cp[k].snap) return k_fail;
    }
    return 0;
}
}  // namespace

upi_reader_shape upi_reader_shape_for(uint32_t size) {
    if (size <= UPI_WINDOW_LIMIT) return {size, size, 1, 0};
    uint32_t W = UPI_WINDOW_LARGE, I = size / UPI_CHECKPOINTS_MAX > W ? size / UPI_CHECKPOINTS_MAX : W;
    uint32_t q = size / I;
    return {W, I, UPI_WINDOWS_LARGE, q < UPI_CHECKPOINTS_MAX ? q + 1 : UPI_CHECKPOINTS_MAX};
}

upi_reader_stats upi_single_stream_stats(const upi_data_stream *s) {
    return s && s->single && s->side == UPI_STREAM_READ ? s->single->stats : upi_reader_stats{};
}

uint32_t upi_single_stream_open(upi_data_stream *s) {
    if (s->side == UPI_STREAM_READ) return open_reader(s);
    auto *r = static_cast<upi_single_stream *>(mal_allocate_from_end(sizeof(upi_single_stream)));
    if (!r) return k_fail;
    std::memset(r, 0, sizeof *r);
    s->single = r;
    r->out_size = s->desc.compressed_size < UPI_IO_PIECE ? s->desc.compressed_size : UPI_IO_PIECE;
    if (!r->out_size) r->out_size = UPI_IO_PIECE;
    r->out = static_cast<uint8_t *>(mal_allocate_from_end(r->out_size));
    auto open = upi_codec_encoders.open[UPI_SLOT_DEFLATE];
    r->enc = r->out && open ? open(s->desc.kind) : nullptr;
    return r->enc ? 0 : k_fail;
}

uint32_t upi_single_stream_read(upi_data_stream *s, uint8_t *dst, uint32_t o, uint32_t n) {
    upi_single_stream &r = *st(s);
    take_cached(r, dst, o, n);
    if (!n) return 0;
    uint32_t i = choose(r, o);
    if (activate(r, i)) return k_fail;
    window &w = r.win[i];
    if (reposition(r, w, o)) return k_fail;
    while (w.end() < o) {
        uint32_t gap = o - w.end();
        uint32_t e = decode_forward(s, w, gap < r.shape.window ? gap : r.shape.window);
        if (e) return e;
    }
    while (n) {
        uint32_t e = decode_forward(s, w, n < r.shape.window ? n : r.shape.window);
        if (e) return e;
        take_cached(r, dst, o, n);
    }
    return 0;
}

namespace {
// One encoder step into the output buffer and its bytes to the write-through.
uint32_t step_out(upi_data_stream *s, const uint8_t *data, uint32_t len, bool finish, uint32_t *used,
                  int32_t *status) {
    upi_single_stream &r = *st(s);
    uint32_t made = 0;
    *status =
        upi_codec_encoders.step[UPI_SLOT_DEFLATE](r.enc, data, r.out, r.out_size, len, &made, used, finish);
    if (*status != 0 && *status != 1) return uint32_t(*status);
    if (uint64_t(s->c_pos) + made > s->desc.compressed_size) {
        upi_trace("Delta: Error stream_flush c_pos > c_sz 0x%x 0x%x\n", s->c_pos + made,
                  s->desc.compressed_size);
        return k_fail;
    }
    uint32_t e = made ? s->io.write(s->io.ctx, s->c_pos, r.out, made) : 0;
    if (e) return e;
    s->c_pos += made;
    if (!made && !*used && !(finish && *status == 1)) return k_fail;  // no progress at all
    return 0;
}
}  // namespace

uint32_t upi_single_stream_write(upi_data_stream *s, const uint8_t *data, uint32_t length) {
    if (!st(s)->enc) return k_fail;
    while (length) {
        uint32_t used = 0;
        int32_t status = 0;
        uint32_t e = step_out(s, data, length, false, &used, &status);
        if (e) return e;
        data += used;
        length -= used;
    }
    return 0;
}

// Finishes the deflate stream; the stream must end at its compressed size,
// so output beyond it fails instead of being cut off.
uint32_t upi_single_stream_flush(upi_data_stream *s) {
    upi_single_stream &r = *st(s);
    if (!r.enc) return k_fail;
    uint32_t e = 0;
    for (int32_t status = 0; status != 1 && !e;) {
        uint32_t used = 0;
        e = step_out(s, nullptr, 0, true, &used, &status);
    }
    upi_codec_encoders.close[UPI_SLOT_DEFLATE](r.enc);
    r.enc = nullptr;
    return e;
}

uint32_t upi_single_stream_close(upi_data_stream *s) {
    upi_single_stream *r = st(s);
    if (r && r->enc) upi_codec_encoders.close[UPI_SLOT_DEFLATE](r->enc);
    s->single = nullptr;
    return 0;
}
