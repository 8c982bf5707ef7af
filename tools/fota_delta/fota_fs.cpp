// Per-file journal deltas: the new file as extents of new data, copies and
// patch blocks against the old file, in the order that keeps the fewest old
// units in the in-place run's work file.
#include <lzma.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "tools/fota_delta/fota_fs.h"

namespace fota_delta {
namespace {
// Cuts the new file into unit-sized chunks, finds the old bytes that fit each chunk best, and
// joins neighbouring chunks into extents. make_file_delta then replays an ascending and a
// descending order to see how many old units each would have to keep, and takes the cheaper one.
// The journal input holds the extent table, the position of each extent in the order, and the
// payloads. The payloads are written in that same order, so positions and payloads must come from
// one order vector. The input goes out plain or as LZMA behind a short body head and a 16-byte
// record.
constexpr uint32_t kNew = 0, kCopy = 1, kPatch = 2;
// Merging stops at 1 MiB. The length shares a word with the kind in its top two bits, so it has to
// stay below 1 << 30.
constexpr uint32_t kMaxExtent = 1u << 20;
// Old windows are indexed at multiples of 64, while match probes 64 consecutive new offsets per
// chunk. An unchanged stretch of 95 bytes (64 + 32 - 1) therefore contains an indexed window,
// whatever its shift.
constexpr uint32_t kWindow = 32, kStep = 64;

// Old range and new range of one extent. src_len is 0 for new data and equal to len otherwise;
// units_kept relies on the zero to skip extents that read nothing old.
struct extent {
    uint64_t src = 0, tgt = 0;
    uint32_t len = 0, kind = 0, src_len = 0;
};

// Reads exactly kWindow bytes, so callers check the bounds first. A collision costs only time,
// because match counts the equal bytes of a candidate before it uses it.
uint64_t window_hash(const uint8_t *p) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < kWindow; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

size_t equal_bytes(const bytes &a, size_t at, const bytes &b, size_t bt, size_t n) {
    size_t e = 0;
    for (size_t i = 0; i < n; i++) e += a[at + i] == b[bt + i];
    return e;
}

// Extents chunk by chunk: each chunk takes the old position that matches it
// best (same offset, the previous chunk's continuation, or a hashed window).
std::vector<extent> match(const bytes &o, const bytes &n, uint32_t chunk) {
    // emplace keeps the first entry, so a window that repeats in the old file stands for its
    // lowest position.
    std::unordered_map<uint64_t, uint32_t> index;
    for (size_t p = 0; p + kWindow <= o.size(); p += kStep) index.emplace(window_hash(&o[p]), uint32_t(p));
    std::vector<extent> out;
    int64_t prev_shift = 0;
    for (size_t t = 0; t < n.size(); t += chunk) {
        size_t len = std::min<size_t>(chunk, n.size() - t);
        // The unshifted position comes first and only a strictly better count replaces it, so ties
        // go to a copy in place, which needs no kept unit.
        std::vector<int64_t> cand = {int64_t(t), int64_t(t) + prev_shift};
        // A hit k bytes into the chunk is moved back by k to line up with the chunk's start: a
        // window at t + 5 found at old 640 gives 635. The result can be negative, and the loop
        // below drops it.
        for (size_t k = 0; k < kStep && t + k + kWindow <= n.size() && k < len; k++) {
            auto it = index.find(window_hash(&n[t + k]));
            if (it != index.end()) cand.push_back(int64_t(it->second) - int64_t(k));
        }
        int64_t best = -1;
        size_t best_eq = 0;
        for (int64_t s : cand) {
            // A candidate must have old bytes for the whole chunk, since src_len is set equal to
            // len.
            if (s < 0 || uint64_t(s) + len > o.size()) continue;
            size_t eq = equal_bytes(o, size_t(s), n, t, len);
            if (eq > best_eq) best_eq = eq, best = s;
        }
        extent e;
        e.tgt = t;
        e.len = uint32_t(len);
        // All bytes equal makes a copy, at least a quarter makes a patch, and less becomes new
        // data. A 4096-byte chunk needs 1024 equal bytes to be patched.
        if (best >= 0 && best_eq == len) {
            e.kind = kCopy;
        } else if (best >= 0 && best_eq * 4 >= len) {
            e.kind = kPatch;
        } else {
            e.kind = kNew;
        }
        // New data leaves prev_shift alone, so a shifted region is found again after an inserted
        // stretch.
        if (e.kind != kNew) {
            e.src = uint64_t(best);
            e.src_len = e.len;
            prev_shift = best - int64_t(t);
        }
        extent *last = out.empty() ? nullptr : &out.back();
        // Chunks adjoin in the new file by construction, so only the old side has to be checked
        // for continuity. New data has no old side.
        if (last && last->kind == e.kind && last->len + e.len <= kMaxExtent &&
            (e.kind == kNew || last->src + last->src_len == e.src)) {
            last->len += e.len;
            last->src_len += e.src_len;
        } else {
            out.push_back(e);
        }
    }
    return out;
}

// The engine's relocation rules replayed: the units an order keeps.
uint32_t units_kept(const std::vector<extent> &ext, const std::vector<uint32_t> &order, uint64_t old_size,
                    uint32_t unit) {
    // One flag per old unit, with room for a partial last one.
    std::vector<bool> moved(old_size / unit + 2, false);
    uint32_t kept = 0;
    auto keep = [&](uint64_t s) {
        if (s * unit < old_size && !moved[s]) moved[s] = true, kept++;
    };
    // Unit 0 counts before any extent is looked at, so a non-empty old file keeps at least one
    // unit.
    keep(0);
    for (size_t i = 0; i < order.size(); i++) {
        const extent &x = ext[order[i]];
        uint64_t a = x.tgt, b = x.tgt + x.len;
        // Writing extent i destroys old bytes that it or a later extent still has to read, so the
        // scan starts at i itself. The exception is a copy onto its own place, which changes
        // nothing.
        for (size_t k = i; k < order.size(); k++) {
            const extent &e = ext[order[k]];
            if (!e.src_len || (k == i && e.kind == kCopy && e.src == e.tgt)) continue;
            // Overlap of the write with a pending read, in bytes. With 4096-byte units, a write of
            // [4096, 8192) against a read of [6000, 10096) gives [6000, 8192), so unit 1 is kept.
            uint64_t lo = std::max(e.src, a), hi = std::min(e.src + e.src_len, b);
            for (uint64_t s = lo / unit; lo < hi && s * unit < hi; s++) keep(s);
        }
    }
    return kept;
}

void put_var32(bytes &out, uint32_t v) {
    put_var(out, v);
}

// One patch block: per chunk the leading changed bytes as new data, then a
// copy of the rest with skip and add runs over it.
bytes patch_data(const bytes &o, const bytes &n, const extent &e, uint32_t chunk) {
    // The three parts grow side by side and are joined at the end: run lengths in entries, byte
    // differences in diff, literal bytes in fresh.
    bytes entries, diff, fresh;
    uint64_t old_end = 0;
    for (uint64_t a = 0; a < e.len; a += chunk) {
        uint64_t c = std::min<uint64_t>(chunk, e.len - a);
        // Difference modulo 256, zero exactly when the two bytes are equal.
        auto d = [&](uint64_t i) { return uint8_t(n[e.tgt + a + i] - o[e.src + a + i]); };
        uint64_t lead = 0;
        while (lead < c && d(lead)) lead++;
        put_var32(entries, uint32_t(lead));
        fresh.insert(fresh.end(), n.begin() + int64_t(e.tgt + a), n.begin() + int64_t(e.tgt + a + lead));
        // Distance from the end of the previous chunk's copy, with the sign in the low bit.
        // old_end is set to each chunk's end, so the distance equals lead: 3 leading bytes are
        // written as 6.
        int64_t move = int64_t(a + lead) - int64_t(old_end);
        put_var32(entries, uint32_t(move < 0 ? uint64_t(-move) << 1 | 1 : uint64_t(move) << 1));
        if (c > lead) put_var32(entries, uint32_t(c - lead));
        put_u8(entries, 0);
        // The byte at lead is equal, so the runs start with a skip and then alternate with adds.
        // Differences 0, 0, 5, 0 give runs 2, 1, 1 and one diff byte. No run is empty, which
        // leaves 0 free to end the list.
        for (uint64_t i = lead; i < c;) {
            uint64_t j = i;
            bool add = d(i) != 0;
            while (j < c && (d(j) != 0) == add) j++;
            put_var32(entries, uint32_t(j - i));
            if (add)
                for (uint64_t k = i; k < j; k++) diff.push_back(d(k));
            i = j;
        }
        put_u8(entries, 0);
        old_end = a + c;
    }
    bytes out;
    // The fixed head takes 13 bytes, with the entries size at offset 5 and the diff size at offset
    // 9. make_file_delta reads both back from there, so the layout cannot change here alone.
    put_u8(out, 0);  // chunk byte: the old data is the plain file
    put_u32(out, 0);
    put_u32(out, uint32_t(entries.size()));
    put_u32(out, uint32_t(diff.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    out.insert(out.end(), diff.begin(), diff.end());
    out.insert(out.end(), fresh.begin(), fresh.end());
    return out;
}

// Raw LZMA1 behind its five property bytes, with neither the decoded size nor an end of its own
// recorded here. The decoder's memory need goes to decoder_ram for the RAM estimate.
bytes raw_lzma(const bytes &data, uint64_t *decoder_ram) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // Smallest power of two that covers the data, between 4 KiB and 8 MiB: 5000 bytes get 8192. A
    // smaller dictionary also lowers the decoder's memory.
    uint32_t dict = 4096;
    while (dict < data.size() && dict < (8u << 20)) dict <<= 1;
    opt.dict_size = dict;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5];
    if (lzma_properties_encode(&f[0], props) != LZMA_OK) throw std::runtime_error("lzma properties");
    *decoder_ram = lzma_raw_decoder_memusage(f);
    bytes out(props, props + 5);
    size_t at = out.size();
    // The whole stream is coded by one call, so the buffer needs slack for data that does not
    // shrink. If it still ran out, lzma_code would not report the stream end and the function
    // would throw.
    out.resize(at + data.size() + data.size() / 2 + 1024);
    ::lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, f) != LZMA_OK) throw std::runtime_error("lzma encoder");
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = out.data() + at;
    z.avail_out = out.size() - at;
    lzma_ret r = lzma_code(&z, LZMA_FINISH);
    // Taken before the cleanup, while the error check waits until after it, so a failed encode
    // frees the encoder too.
    size_t produced = out.size() - at - z.avail_out;
    lzma_end(&z);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    out.resize(at + produced);
    return out;
}
}  // namespace

void put_long(bytes &out, int64_t v) {
    // 5 becomes 10 and -5 becomes 11. The bound stops at 0x7FFFFFFE because -0x7FFFFFFF would be
    // written as 0xFFFFFFFF, the mark of the long form.
    if (v >= 0 && v <= 0x7FFFFFFE) {
        put_u32(out, uint32_t(v) << 1);
    } else if (v < 0 && v >= -0x7FFFFFFE) {
        put_u32(out, uint32_t(-v) << 1 | 1);
    } else {
        put_u32(out, 0xFFFFFFFFu);
        put_u32(out, uint32_t(uint64_t(v)));
        put_u32(out, uint32_t(uint64_t(v) >> 32));
    }
}

uint32_t crc32c(const uint8_t *data, size_t n, uint32_t previous) {
    // Filled on first use. Entry 1 is nonzero once the table is built, so it doubles as the flag;
    // entry 0 is zero in either state.
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
            table[i] = c;
        }
    // Inverting on entry and on exit lets calls be chained: the CRC of A passed as previous for B
    // gives the CRC of A followed by B.
    uint32_t c = ~previous;
    for (size_t i = 0; i < n; i++) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// opt.unit serves both as the match chunk and as the work-file unit, so extents start on unit
// boundaries. An empty new file yields no extents, only the fixed parts.
file_delta make_file_delta(const bytes &o, const bytes &n, const fs_options &opt) {
    std::vector<extent> ext = match(o, n, opt.unit);
    std::vector<uint32_t> up(ext.size()), down(ext.size());
    for (size_t i = 0; i < ext.size(); i++) up[i] = uint32_t(i), down[i] = uint32_t(ext.size() - 1 - i);
    uint32_t kept_up = units_kept(ext, up, o.size(), opt.unit);
    uint32_t kept_down = units_kept(ext, down, o.size(), opt.unit);
    const std::vector<uint32_t> &order = kept_down < kept_up ? down : up;
    bytes in;
    uint64_t tgt = 0, src = 0;
    for (const extent &e : ext) {
        // Extents adjoin, so the target step is 0; the source step counts from the end of the last
        // extent that had a source. A 4096-byte copy packs length and kind as 0x40001000.
        put_long(in, int64_t(e.tgt - tgt));
        put_u32(in, e.len | e.kind << 30);
        if (e.kind == kPatch) put_u32(in, e.src_len);
        if (e.kind != kNew) put_long(in, int64_t(e.src) - int64_t(src));
        tgt = e.tgt + e.len;
        if (e.kind != kNew) src = e.src + e.src_len;
    }
    // Inverse of order: the table above stays in target order, and this list says when each extent
    // is applied.
    std::vector<uint32_t> position(ext.size());
    for (size_t k = 0; k < order.size(); k++) position[order[k]] = uint32_t(k);
    for (uint32_t p : position) {
        if (p < 0xFFFF) {
            put_u16(in, p);
        } else {
            put_u16(in, 0xFFFF);
            put_u32(in, p);
        }
    }
    put_u32(in, 0);
    uint64_t block_max = 0;
    // Payloads follow the order of application, not the table. Copies have none, new data goes in
    // bare because its length is in the table, and patches carry a length.
    for (uint32_t k : order) {
        const extent &e = ext[k];
        if (e.kind == kNew)
            in.insert(in.end(), n.begin() + int64_t(e.tgt), n.begin() + int64_t(e.tgt + e.len));
        if (e.kind != kPatch) continue;
        bytes p = patch_data(o, n, e, opt.unit);
        put_u32(in, uint32_t(p.size()));
        block_max =
            std::max<uint64_t>(block_max, uint64_t(p[5] | p[6] << 8 | p[7] << 16 | uint32_t(p[8]) << 24) +
                                              (p[9] | p[10] << 8 | p[11] << 16 | uint32_t(p[12]) << 24));
        in.insert(in.end(), p.begin(), p.end());
    }
    bytes body;
    put_u32(body, 0xFFFFFFFFu);  // no scout extents: the end value
    put_u32(body, 0xFFFFFFFFu);
    put_u32(body, 0x0FFFFFFF);
    uint64_t decoder = 0;
    if (opt.stored) {
        body.insert(body.end(), in.begin(), in.end());
    } else {
        bytes z = raw_lzma(in, &decoder);
        body.insert(body.end(), z.begin(), z.end());
    }
    file_delta fd;
    fd.extents = uint32_t(ext.size());
    fd.buffers = std::min(kept_up, kept_down);
    // The count is stored in 16 bits below.
    if (fd.buffers > 0xFFFF) throw std::runtime_error("file too large for its work file units");
    uint64_t big = std::max(o.size(), n.size());
    uint64_t ram = 3ull * opt.unit + 32 * ext.size() + 8 * (ext.size() + 1) + 4 * (big / opt.unit + 2) +
                   decoder + 0x2000 + block_max + 0x10000;
    // Capped so that adding 0xFFFF on the next line cannot wrap. That line counts 64 KiB steps
    // less one: 0x25000 bytes give 2.
    fd.ram = uint32_t(std::min<uint64_t>(ram, 0xFFFF0000u));
    uint32_t units = uint32_t((fd.ram + 0xFFFF) / 0x10000) - 1;
    put_u32(fd.data, uint32_t(body.size()));
    put_u32(fd.data, uint32_t(uint64_t(body.size()) >> 32));
    put_u32(fd.data, fd.extents);
    put_u16(fd.data, units);
    put_u16(fd.data, fd.buffers);
    fd.data.insert(fd.data.end(), body.begin(), body.end());
    return fd;
}

}  // namespace fota_delta
