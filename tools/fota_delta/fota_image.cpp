// Image deltas: a block-matching differ that turns an old and a new image into
// fragments with control, diff and literal runs, the sector order and
// signatures of an in-place update, and the record the installer applies.
#include <lzma.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "fota/installer/upi_code_filter.h"
#include "fota/installer/upi_plan.h"
#include "tools/fota_delta/fota_delta.h"

namespace fota_delta {
namespace {
// Finds stretches of the old image that resemble the new one and writes the new image as those
// fragments plus byte differences, with literals for the gaps. build_section does this for one
// section, picks the sector order that needs the least backup space, and packs four streams;
// make_image_delta runs it over the sections and adds the header. Within a section the steps
// depend on each other: the filtered source bytes must exist before the runs are computed, and the
// runs and signatures before an order is planned. diff_commands and pack_section offer the first
// and the last step separately.
constexpr uint32_t kImageHeader = 116;
constexpr uint32_t kDilt = 0x80, kSections = 0x40, kInstantFailSafe = 0x20000000;
// Seeds are looked up by 8 bytes, but a position is accepted only from 12 equal ones.
constexpr uint32_t kMinMatch = 12;
constexpr uint32_t kHashBits = 20;

// Keeps the top bits of the product, which depend on all eight input bytes. The caller must have 8
// bytes to read at p.
uint32_t hash8(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(p[i]) << (8 * i);
    return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// New bytes [tgt, tgt + len) made from old bytes starting at src.
struct fragment {
    uint32_t src, tgt, len;
    bool kept = false;  // an excluded range carried over unchanged
};

// Signature of image bytes [at, at + len) without the excluded ranges.
uint32_t sig(const image_options &opt, const uint8_t *p, uint32_t at, uint32_t len, bool new_side) {
    return upi_crc_skipping([](const uint8_t *d, uint32_t k, uint32_t prev) { return crc32(d, k, prev); },
                            opt.excludes.data(), uint32_t(opt.excludes.size()), p, at, len, new_side, 0);
}

// Greedy matcher: exact seeds of kMinMatch bytes, extended forward while
// matches outweigh mismatches, so small edits stay inside one fragment.
std::vector<fragment> match(const uint8_t *o, uint32_t on, const uint8_t *n, uint32_t nn) {
    std::vector<fragment> out;
    // Fewer than 8 bytes cannot be hashed. Without fragments the whole new image becomes literals.
    if (on < 8 || nn < 8) return out;
    std::vector<uint32_t> head(1u << kHashBits, UINT32_MAX), next(on, UINT32_MAX);
    // Starts at the last full 8-byte window and walks down, so each chain lists its lowest old
    // position first.
    for (uint32_t j = on - 8 + 1; j-- > 0;) {
        uint32_t h = hash8(o + j);
        next[j] = head[h];
        head[h] = j;
    }
    // Old minus new position of the latest fragment. It is tried first, so that matching resumes
    // at the same shift after an edit.
    int64_t disp = 0;
    uint32_t i = 0;
    auto exact = [&](uint32_t j, uint32_t at) {
        uint32_t l = 0, lim = std::min(on - j, nn - at);
        // Bounds the time spent per candidate in long equal runs; the extension below is free to
        // go further.
        lim = std::min(lim, 4096u);
        while (l < lim && o[j + l] == n[at + l]) l++;
        return l;
    };
    while (i + 8 <= nn) {
        uint32_t best = 0, bj = 0;
        int64_t cj = int64_t(i) + disp;
        if (cj >= 0 && cj < on) {
            best = exact(uint32_t(cj), i);
            bj = uint32_t(cj);
        }
        uint32_t steps = 0;
        // At most 32 chain entries are tried, and only a longer match replaces the current one.
        // The running displacement therefore wins ties, which keeps fragments few.
        for (uint32_t j = head[hash8(n + i)]; j != UINT32_MAX && steps < 32 && best < 4096;
             j = next[j], steps++) {
            uint32_t l = exact(j, i);
            if (l > best) best = l, bj = j;
        }
        // This byte stays outside a fragment and ends up as a literal.
        if (best < kMinMatch) {
            i++;
            continue;
        }
        // Forward extension: keep the length with the best matches-minus-mismatches.
        int64_t score = 0, top = 0;
        // With 20 equal bytes, 3 different and 10 equal, the score peaks at 20, falls to 17 and
        // climbs to 27, so len becomes 33. The seed makes len at least kMinMatch, so the outer
        // loop advances.
        uint32_t len = 0, lim = std::min(on - bj, nn - i);
        for (uint32_t l = 1; l <= lim; l++) {
            score += o[bj + l - 1] == n[i + l - 1] ? 1 : -1;
            if (score > top) top = score, len = l;
            // Gives up after more than 256 bytes without a new best score.
            if (l - len > 256) break;
        }
        if (!out.empty()) {
            fragment &p = out.back();
            // Glue a fragment onto the previous one when both continue each other.
            if (p.tgt + p.len == i && p.src + p.len == bj) {
                p.len += len;
                i += len;
                // i has already moved past the fragment, so len is added back to get the
                // displacement at its start.
                disp = int64_t(bj) - i + len;
                continue;
            }
        }
        out.push_back({bj, i, len});
        disp = int64_t(bj) - int64_t(i);
        i += len;
    }
    return out;
}

// No fragment may write into an excluded range of the new image or copy from
// one of the old: those bytes differ from device to device. Each excluded
// range becomes a fragment of its own that keeps the device's bytes.
std::vector<fragment> carve_excludes(std::vector<fragment> fr, const std::vector<upi_exclude> &ex) {
    if (ex.empty()) return fr;
    std::vector<fragment> out;
    for (const fragment &f : fr) {
        std::vector<std::pair<uint64_t, uint64_t>> cut;  // target ranges to leave out
        for (const upi_exclude &e : ex) {
            cut.push_back({e.new_off, uint64_t(e.new_off) + e.len});
            // Old ranges are moved into target coordinates by the fragment's own shift. With src
            // 1000 and tgt 1200, an exclusion at old 1100 of 16 bytes cuts [1300, 1316). A range
            // that would start below zero is clamped.
            int64_t shift = int64_t(f.tgt) - int64_t(f.src);
            cut.push_back({uint64_t(std::max<int64_t>(0, int64_t(e.old_off) + shift)),
                           uint64_t(std::max<int64_t>(0, int64_t(e.old_off) + e.len + shift))});
        }
        std::sort(cut.begin(), cut.end());
        uint64_t a = f.tgt, end = uint64_t(f.tgt) + f.len;
        // a is the first target byte not yet handled. The part before each cut becomes a fragment
        // with the same shift, and taking the maximum lets cuts overlap. Bytes cut for the old
        // side alone turn into literals later.
        for (const auto &[lo, hi] : cut) {
            if (hi <= a || lo >= end) continue;
            if (lo > a) out.push_back({uint32_t(f.src + (a - f.tgt)), uint32_t(a), uint32_t(lo - a)});
            a = std::max(a, hi);
        }
        if (a < end) out.push_back({uint32_t(f.src + (a - f.tgt)), uint32_t(a), uint32_t(end - a)});
    }
    for (const upi_exclude &e : ex)
        if (e.len) out.push_back({e.old_off, e.new_off, e.len, true});
    // encode_fragments takes the gaps between neighbours as literals, so it needs ascending
    // targets.
    std::sort(out.begin(), out.end(), [](const fragment &x, const fragment &y) { return x.tgt < y.tgt; });
    return out;
}

// What one section collects: the four streams, the fragment list that the map is written from, and
// the sector signatures that the plan and the map both use.
struct section_out {
    bytes lit, diff, ctrl, map;
    std::vector<upi_frag> frags;
    std::vector<uint32_t> old_sigs, new_sigs;
    bool filtered = false;
};

// Control runs of one fragment: changing (diff bytes) and unchanged runs,
// short unchanged runs folded into the changing ones around them.
void runs(const uint8_t *o, const uint8_t *n, uint32_t len, section_out &s, uint32_t *changing) {
    std::vector<uint32_t> r;  // c, u, c, u, ..., c
    uint32_t k = 0;
    while (k < len) {
        uint32_t c0 = k;
        // An unchanged run shorter than 8 bytes with a change after it is absorbed: 4 changed, 3
        // equal and 5 changed bytes form one run of 12 with three zero diff bytes. A run that
        // reaches the end of the fragment stays separate however short it is.
        for (;;) {
            while (k < len && o[k] != n[k]) k++;
            uint32_t u = k;
            while (u < len && o[u] == n[u]) u++;
            if (u - k >= 8 || u == len) break;
            k = u;
        }
        uint32_t c = k - c0;
        for (uint32_t x = c0; x < k; x++) s.diff.push_back(uint8_t(n[x] - o[x]));
        uint32_t u0 = k;
        while (k < len && o[k] == n[k]) k++;
        r.push_back(c);
        if (k < len || k > u0) r.push_back(k - u0);
    }
    // The list has to end with a changing run, so an empty one is added after an unchanged ending.
    // Ten equal bytes give 0, 10, 0, which counts as two changing runs.
    if (r.empty() || r.size() % 2 == 0) r.push_back(0);
    for (uint32_t v : r) put_var(s.ctrl, v);
    *changing = uint32_t(r.size() / 2 + 1);
}

// Length of sector s within an image of the given size, 0 past the end. For 10000 bytes and
// 4096-byte sectors, sector 2 has 1808 bytes. The product is 64-bit so that it cannot wrap.
uint32_t sector_len(uint32_t s, uint32_t size, uint32_t ss) {
    uint64_t o = uint64_t(s) * ss;
    return o >= size ? 0 : uint32_t(std::min<uint64_t>(ss, size - o));
}

// The plan the installer will make for this order; UINT32_MAX when it does not fit.
uint32_t plan_high(const section_out &s, const std::vector<uint16_t> &order, uint32_t ss, uint32_t old_size,
                   uint32_t new_size, uint32_t limit, bool parity, uint32_t *pieces) {
    uint32_t count = uint32_t(order.size());
    uint32_t old_sectors = (old_size + ss - 1) / ss;
    // Inverse of order: the step at which each sector is written.
    std::vector<uint16_t> pos(count);
    for (uint32_t p = 0; p < count; p++) pos[order[p]] = uint16_t(p);
    // A sector with equal signature and equal length on both sides is left alone, so its old bytes
    // stay readable throughout. Sectors past the new image are not written either.
    auto rewritten = [&](uint32_t u) {
        if (u >= count) return false;
        bool same = u < old_sectors && s.old_sigs[u] == s.new_sigs[u] &&
                    sector_len(u, old_size, ss) == sector_len(u, new_size, ss);
        return !same;
    };
    // The span walker takes a plain function pointer and a context pointer, so the callback cannot
    // capture and its state travels in this struct.
    struct ctx_t {
        std::vector<upi_piece> deps;
        uint32_t p;
        const std::vector<uint16_t> *pos;
        std::function<bool(uint32_t)> rewritten;
        uint32_t ss;
        bool parity;
    } ctx{{}, 0, &pos, rewritten, ss, parity};
    for (uint32_t p = 0; p < count; p++) {
        uint32_t t = order[p];
        ctx.p = p;
        uint32_t a = t * ss, b = a + sector_len(t, new_size, ss);
        // Lists the old bytes that each step's sector reads. Under a code filter the runs are
        // withheld: they compare against filtered source bytes, so an unchanged run would not mean
        // that the raw old bytes can stay.
        upi_for_each_span(
            s.frags.data(), uint32_t(s.frags.size()),
            upi_first_frag(s.frags.data(), uint32_t(s.frags.size()), a),
            s.filtered ? upi_runs{nullptr, 0} : upi_runs{s.ctrl.data(), uint32_t(s.ctrl.size())}, ss, a, b,
            [](void *c, uint32_t, uint32_t src, uint32_t len, bool intact) {
                auto *x = static_cast<ctx_t *>(c);
                uint32_t u = src / x->ss;
                uint32_t at = (*x->pos)[u];
                // A piece needs backup only if its bytes must be read, its sector is rewritten,
                // and the order puts that rewrite too early for this step.
                if (intact || !x->rewritten(u) || !upi_needs_backup(at, x->p, x->parity)) return;
                x->deps.push_back({x->p, upi_saved_at(at, x->parity), src, len, 0});
            },
            &ctx);
    }
    *pieces = 0;
    if (limit == UINT32_MAX) return UINT32_MAX;
    if (ctx.deps.empty()) return 0;
    upi_sort_pieces(ctx.deps.data(), uint32_t(ctx.deps.size()));
    // The RAM estimate in build_section counts this same capacity, 4 * pieces + 64, so the two
    // must change together.
    std::vector<upi_piece> out(4 * ctx.deps.size() + 64);
    uint32_t high = 0;
    uint32_t n = upi_place_backups(ctx.deps.data(), uint32_t(ctx.deps.size()), limit, out.data(),
                                   uint32_t(out.size()), &high);
    if (n == UINT32_MAX) return UINT32_MAX;
    *pieces = uint32_t(ctx.deps.size());
    return high;
}

// One filter of the given type over the whole new image, in 4 KB buckets.
bytes filter_table(uint8_t type, uint32_t new_size) {
    bytes t;
    put_u8(t, uint32_t(type) << 4 | 1);
    put_u8(t, 0);
    put_u32(t, 12);
    uint32_t buckets = (new_size + 4095) / 4096;
    // The bucket count is stored in 16 bits.
    if (buckets > 0xFFFF) throw std::runtime_error("image too large for the code filter");
    put_u16(t, 0);
    put_u16(t, buckets);
    for (int i = 0; i < 3; i++) put_u32(t, 0);
    return t;
}

bytes pack(const bytes &data, bool lzma) {
    // Short input stays raw, and compressed output is padded to 20 bytes at least. The stored
    // length alone thus tells the two apart, and pack_streams applies the same test.
    if (!lzma || data.size() < 20) return data;
    bytes z = lzma_stream(data);
    // Streams of 20 bytes and more are read as LZMA; the decoder stops at
    // the decoded size, so padding is harmless.
    if (z.size() < 20) z.resize(20, 0);
    return z;
}

// liblzma reports UINT64_MAX for a filter chain it cannot handle; the dictionary plus 64 KiB
// stands in for that case.
uint64_t lzma_decoder_ram(uint32_t dict) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = dict < 4096 ? 4096 : dict;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint64_t m = lzma_raw_decoder_memusage(f);
    return m == UINT64_MAX ? uint64_t(dict) + 0x10000 : m;
}

// opt.sections has to be the number of sections really made, since it sets the kSections flag.
// Callers pass the adjusted copy of the options for that reason.
header section_header(const image_options &opt, uint32_t off, uint32_t old_size, uint32_t new_size) {
    header h = image_header();
    h[FLAGS] |= kDilt | (opt.sections > 1 ? kSections : 0) | (opt.ifs ? kInstantFailSafe : 0);
    h[NUM_BUFFER_SECTORS] = opt.buffers;
    h[NUM_INNER_BUFFER_SECTORS] = opt.inner;
    h[NUM_EXCLUDES] = uint32_t(opt.excludes.size());
    h[SECTOR_SIZE] = opt.sector_size;
    h[OLD_OFFSET] = h[NEW_OFFSET] = off;
    h[OLD_SIZE] = old_size;
    h[NEW_SIZE] = new_size;
    return h;
}
void check_inputs(const bytes &old_img, const bytes &new_img, const image_options &opt) {
    uint32_t ss = opt.sector_size;
    if (ss < 512 || ss % 512) throw std::runtime_error("sector size must be a multiple of 512");
    if (new_img.empty()) throw std::runtime_error("the new image is empty");
    // Below 2 GiB, sums of an offset and a length, and sizes rounded up to a sector, stay within
    // 32 bits.
    if (old_img.size() >= 0x80000000u || new_img.size() >= 0x80000000u)
        throw std::runtime_error("image too large");
    // Exclusion offsets count from the start of the image, while fragments count from the start of
    // their section. The two agree only when there is one section.
    if (!opt.excludes.empty() && (opt.sections > 1 || opt.filter))
        throw std::runtime_error("exclusions need one section and no code filter");
    for (size_t i = 0; i < opt.excludes.size(); i++) {
        const upi_exclude &e = opt.excludes[i];
        // Checked before the overlap test, whose 32-bit sums can then not wrap.
        if (uint64_t(e.old_off) + e.len > old_img.size() || uint64_t(e.new_off) + e.len > new_img.size())
            throw std::runtime_error("an exclusion lies outside the images");
        // Ranges are half-open, so touching ones are allowed. An overlap in either image is
        // refused, because each range becomes a fragment of its own.
        for (size_t k = 0; k < i; k++) {
            const upi_exclude &x = opt.excludes[k];
            if ((e.old_off < x.old_off + x.len && x.old_off < e.old_off + e.len) ||
                (e.new_off < x.new_off + x.len && x.new_off < e.new_off + e.len))
                throw std::runtime_error("exclusions overlap");
        }
    }
}

using span = std::array<uint32_t, 3>;  // start, old size, new size

// Sections of equal sector counts, none past the end of the new image.
std::vector<span> section_spans(size_t old_size, size_t new_size, uint32_t sections, uint32_t ss) {
    // The larger image sets the section size, so some sections may lie wholly past the new one.
    // For 10 old and 4 new sectors in 3 sections, per is 4 and only the first section remains.
    uint32_t total_sectors = uint32_t((std::max(old_size, new_size) + ss - 1) / ss);
    uint32_t new_sectors = uint32_t((new_size + ss - 1) / ss);
    uint32_t nsec = std::max(1u, std::min(sections, new_sectors));
    uint32_t per = (total_sectors + nsec - 1) / nsec;
    std::vector<span> spans;
    for (uint32_t i = 0; i < nsec; i++) {
        uint64_t start = uint64_t(i) * per * ss,
                 end = i + 1 == nsec ? UINT64_MAX : uint64_t(i + 1) * per * ss;
        // The part of an image of this size that falls into [start, end); 0 when the image ends
        // before the section.
        auto clip = [&](size_t size) {
            return uint32_t(size <= start ? 0 : std::min<uint64_t>(size, end) - start);
        };
        // Sections are contiguous, so the first without new bytes ends the list.
        if (clip(new_size) == 0) break;
        spans.push_back({uint32_t(start), clip(old_size), clip(new_size)});
    }
    return spans;
}

// The source bytes each fragment brings, at their target addresses, filtered
// sector by sector as the installer will filter them; the code-filter block
// opens the diff stream.
bytes fragment_sources(const std::vector<fragment> &fr, const uint8_t *o, uint32_t ns,
                       const image_options &opt, section_out &s) {
    uint32_t ss = opt.sector_size;
    // The filter works on installer-style fragments. Their run fields stay 0 because the runs are
    // computed later, from the filtered bytes.
    std::vector<upi_frag> bare;
    for (const fragment &f : fr) bare.push_back({f.src, f.tgt, f.len, 0, 0});
    bytes src_at(ns);
    for (const fragment &f : fr) std::copy(o + f.src, o + f.src + f.len, src_at.begin() + f.tgt);
    // The block goes in even without a filter, so it must be written before any diff bytes are
    // appended.
    if (!opt.filter) {
        put_u32(s.diff, 0);  // no code filter
        return src_at;
    }
    put_u32(s.diff, 1);
    put_u32(s.diff, 0);
    put_u32(s.diff, 0);
    bytes table = filter_table(opt.filter, ns);
    upi_code_filter cf;
    // Loading our own table checks it: the loader must consume it exactly.
    if (upi_code_filter_load(table.data(), uint32_t(table.size()), &cf) != table.size())
        throw std::runtime_error("bad code-filter table");
    s.diff.insert(s.diff.end(), table.begin(), table.end());
    std::vector<uint32_t> by_src(bare.size() + 1);
    upi_sort_by_source(bare.data(), uint32_t(bare.size()), by_src.data());
    const upi_translation t = {bare.data(), by_src.data(), uint32_t(bare.size())};
    // Filtering is cut at both sector and fragment boundaries. A pass over whole fragments could
    // treat code across a sector boundary differently, and the differences would then be taken
    // against the wrong bytes.
    for (uint32_t a = 0; a < ns; a += ss) {
        uint32_t b = a + sector_len(a / ss, ns, ss);
        for (uint32_t i = upi_first_frag(bare.data(), uint32_t(bare.size()), a);
             i < bare.size() && bare[i].tgt < b; i++) {
            const upi_frag &f = bare[i];
            uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
            // The last argument is the fragment's shift, which wraps modulo 2^32 when the source
            // lies above the target.
            if (lo < hi) upi_code_filter_apply(cf, t, src_at.data() + lo, lo, hi - lo, f.tgt - f.src);
        }
    }
    return src_at;
}

// Literal bytes between fragments and the control runs of each fragment.
void encode_fragments(const std::vector<fragment> &fr, const bytes &src_at, const uint8_t *n, uint32_t ns,
                      section_out &s) {
    uint32_t tgt_end = 0;
    for (const fragment &f : fr) {
        // The gap since the previous fragment. Fragments must be ascending and free of overlap, or
        // this range would run backwards.
        s.lit.insert(s.lit.end(), n + tgt_end, n + f.tgt);
        // Remembers where this fragment's runs begin in the control stream, counted from the start
        // of the stream.
        uint32_t ctrl = uint32_t(s.ctrl.size()), count = 0;
        if (f.kept) {
            // An excluded range keeps the device's own bytes.
            for (uint32_t v : {0u, f.len, 0u}) put_var(s.ctrl, v);
            // The same count that runs would give for a fragment without changes.
            count = 2;
        } else {
            runs(src_at.data() + f.tgt, n + f.tgt, f.len, s, &count);
        }
        s.frags.push_back({f.src, f.tgt, f.len, ctrl, count});
        tgt_end = f.tgt + f.len;
    }
    s.lit.insert(s.lit.end(), n + tgt_end, n + ns);
}

// high is the backup space the plan uses, or UINT32_MAX when no plan fits; pieces is the number of
// saved pieces behind it.
struct order_choice {
    bool descending;
    uint32_t high, pieces;
};

// Sector order: ascending, or descending when that needs less backup space.
order_choice choose_order(const section_out &s, uint32_t count, uint32_t os, uint32_t ns,
                          const image_options &opt) {
    uint32_t ss = opt.sector_size, nbuf = opt.buffers + opt.inner;
    uint32_t space = nbuf * ss, limit = upi_piece_limit(space, ss, 6, opt.ifs);
    std::vector<uint16_t> up(count), down(count);
    // Only these two orders are tried, and write_map can express only these two.
    for (uint32_t k = 0; k < count; k++) up[k] = uint16_t(k), down[k] = uint16_t(count - 1 - k);
    uint32_t pu = 0, pd = 0;
    if (limit == UINT32_MAX && opt.ifs && opt.check_space)
        throw std::runtime_error("instant fail-safe needs backup buffers of at least " +
                                 std::to_string(ss + 6) + " bytes");
    uint32_t hu = plan_high(s, up, ss, os, ns, space ? limit : 0, opt.ifs, &pu);
    uint32_t hd = plan_high(s, down, ss, os, ns, space ? limit : 0, opt.ifs, &pd);
    // UINT32_MAX compares as the worst result, so an order that fits beats one that does not, and
    // a tie stays ascending.
    bool descending = hd < hu;
    uint32_t high = descending ? hd : hu, pieces = descending ? pd : pu;
    // Without buffers, any piece to save is already too much. With check_space off the result is
    // returned even when it does not fit.
    if ((high == UINT32_MAX || (space == 0 && pieces)) && opt.check_space) {
        uint32_t need_u = 0, need_d = 0, dummy;
        // Plans again with almost unlimited space, just to tell the caller how many buffers would
        // do.
        need_u = plan_high(s, up, ss, os, ns, UINT32_MAX - 6, opt.ifs, &dummy);
        need_d = plan_high(s, down, ss, os, ns, UINT32_MAX - 6, opt.ifs, &dummy);
        uint32_t need = std::min(need_u, need_d) + 6 + (opt.ifs ? ss : 0);
        throw std::runtime_error("not enough backup buffers: this delta needs " +
                                 std::to_string((need + ss - 1) / ss) + " of " + std::to_string(ss) +
                                 " bytes");
    }
    return {descending, high, pieces};
}

// Stream 3: the sector order, buffer steps and sector signatures (with backup
// buffers only), then the fragments.
void write_map(section_out &s, uint32_t count, uint32_t nbuf, bool descending) {
    // An ascending order is a lone 0. A descending one is the sector count, then steps of -1, then
    // 0: four sectors give 4, -1, -1, -1, 0. Without backup buffers the stream holds the fragments
    // alone.
    if (nbuf) {
        if (descending) {
            put_signed_var(s.map, int64_t(count));
            for (uint32_t k = 1; k < count; k++) put_signed_var(s.map, -1);
        }
        put_signed_var(s.map, 0);
        for (uint32_t b = 0; b < nbuf; b++) put_var(s.map, 0);  // no fail-safe steps
        for (uint32_t v : s.old_sigs) put_u32(s.map, v);
        for (uint32_t v : s.new_sigs) put_u32(s.map, v);
    }
    put_fragments(s.map, s.frags);
}

// Each field keeps the maximum over the sections, not the sum, which fits sections that are
// applied one after another.
struct ram_totals {
    uint64_t ram = 0, windows = 0, decoder = 0;
};

// The exclusion and inner-buffer tables and the stream flags of a section.
bytes section_tables(const image_options &opt, uint32_t first_inner) {
    bytes tables;
    for (const upi_exclude &e : opt.excludes) {
        put_u32(tables, e.old_off);
        put_u32(tables, e.new_off);
        put_u32(tables, e.len);
    }
    // Inner buffers: the sectors right after the whole image.
    for (uint32_t j = 0; j < opt.inner; j++) put_u16(tables, first_inner + j);
    put_u8(tables, opt.lzma ? 0x81 : 0);
    return tables;
}

// Packs the four streams, their lengths going into the tables; counts the
// RAM their decoding takes.
bytes pack_streams(const section_out &s, const image_options &opt, size_t fragments, bytes &tables,
                   ram_totals &tot) {
    // The lengths go into the tables in this order, and the streams are joined in it too, so a
    // reader finds each stream by adding up lengths.
    const bytes *plain[4] = {&s.lit, &s.diff, &s.ctrl, &s.map};
    bytes streams;
    uint64_t sec_windows = 0;
    for (const bytes *p : plain) {
        bytes z = pack(*p, opt.lzma);
        put_u32(tables, uint32_t(z.size()));
        streams.insert(streams.end(), z.begin(), z.end());
        uint32_t dec = uint32_t(p->size());
        // With LZMA on, 20 bytes or more means the stream was compressed, by the rule in pack. Raw
        // streams need no decoder.
        if (opt.lzma && z.size() >= 20) {
            sec_windows += std::max<uint32_t>(dec, 4096) + 0x2000 + 256;
            if (p == plain[2]) sec_windows += 4ull * (fragments + 1);  // fragments by source
            tot.decoder = std::max(tot.decoder, lzma_decoder_ram(dec));
        } else {
            sec_windows += dec + 0x2000 + 64;
        }
    }
    tot.windows = std::max(tot.windows, sec_windows);
    return streams;
}

// One section of the record: its header (in a record of several), tables and streams.
bytes build_section(const bytes &old_img, const bytes &new_img, const image_options &opt,
                    const image_options &eff, const span &sp, uint32_t total_sectors, bool multi,
                    ram_totals &tot, uint32_t *backup_bytes) {
    auto [start, os, ns] = sp;
    uint32_t ss = opt.sector_size, nbuf = opt.buffers + opt.inner;
    // A section can start past the end of a shorter old image. The pointer then stops at the end,
    // and os is 0.
    const uint8_t *o = old_img.data() + std::min<size_t>(start, old_img.size());
    const uint8_t *n = new_img.data() + start;
    section_out s;
    s.filtered = opt.filter != 0;
    std::vector<fragment> fr = carve_excludes(match(o, os, n, ns), opt.excludes);
    // These 10 bytes must go in before encode_fragments runs, because the run offsets it records
    // include them.
    put_u32(s.ctrl, uint32_t(fr.size()));
    put_u32(s.ctrl, 0);
    put_u16(s.ctrl, 0);
    bytes src_at = fragment_sources(fr, o, ns, opt, s);
    encode_fragments(fr, src_at, n, ns, s);
    uint32_t old_sectors = (os + ss - 1) / ss;
    uint32_t count = (ns + ss - 1) / ss;
    // Sector signatures come before choose_order, which compares them to find the sectors that
    // stay untouched.
    for (uint32_t k = 0; k < old_sectors; k++)
        s.old_sigs.push_back(sig(opt, o + k * ss, k * ss, sector_len(k, os, ss), false));
    for (uint32_t k = 0; k < count; k++)
        s.new_sigs.push_back(sig(opt, n + k * ss, k * ss, sector_len(k, ns, ss), true));
    order_choice order = choose_order(s, count, os, ns, opt);
    // Reports the largest need of all sections; a plan that did not fit is left out.
    if (order.high != UINT32_MAX) *backup_bytes = std::max(*backup_bytes, order.high);
    write_map(s, count, nbuf, order.descending);
    bytes tables = section_tables(opt, total_sectors - start / ss);
    bytes streams = pack_streams(s, opt, fr.size(), tables, tot);
    uint32_t pieces = order.pieces;
    uint64_t tables_ram = 8ull * (count + 2) + 4ull * (old_sectors + count + 2) + 24ull * (fr.size() + 1) +
                          48ull * (count + 1) + 24ull * (pieces + 1) + 24ull * (4ull * pieces + 64) + 4096;
    tot.ram = std::max(tot.ram, tables_ram);
    header sh = section_header(eff, start, os, ns);
    uint32_t sec_len = kImageHeader + uint32_t(tables.size() + streams.size());
    sh[DELTA_SIZE] = sec_len;
    bytes sec;
    // A lone section takes its header, sizes and signatures from the enclosing record. Several
    // sections each bring their own and are padded to a multiple of four bytes.
    if (multi) {
        for (uint32_t w : sh) put_u32(sec, w);
        put_u32(sec, os);
        put_u32(sec, ns);
        put_u32(sec, sig(opt, o, 0, os, false));
        put_u32(sec, sig(opt, n, 0, ns, true));
    }
    sec.insert(sec.end(), tables.begin(), tables.end());
    sec.insert(sec.end(), streams.begin(), streams.end());
    while (multi && sec.size() % 4) sec.push_back(0);
    return sec;
}
}  // namespace

// Treats the images as a single section, without filter, exclusions, sector order or packing. The
// three leading control fields match those in build_section.
plain_commands diff_commands(const bytes &old_img, const bytes &new_img) {
    section_out s;
    std::vector<fragment> fr =
        match(old_img.data(), uint32_t(old_img.size()), new_img.data(), uint32_t(new_img.size()));
    put_u32(s.ctrl, uint32_t(fr.size()));
    put_u32(s.ctrl, 0);
    put_u16(s.ctrl, 0);
    bytes src_at = fragment_sources(fr, old_img.data(), uint32_t(new_img.size()), image_options{}, s);
    encode_fragments(fr, src_at, new_img.data(), uint32_t(new_img.size()), s);
    return {std::move(s.lit), std::move(s.diff), std::move(s.ctrl), std::move(s.frags)};
}

void put_fragments(bytes &map, const std::vector<upi_frag> &frags) {
    uint32_t src_end = 0, tgt_end = 0;
    for (const upi_frag &f : frags) {
        // Sources are relative to the end of the previous source, and targets are given as the gap
        // before them, which is also the number of literals. After a fragment ending at 150 on
        // both sides, src 170 and tgt 160 give 20 and 10.
        put_signed_var(map, 0);
        put_signed_var(map, int64_t(f.src) - int64_t(src_end));
        put_var(map, f.tgt - tgt_end);
        put_var(map, f.runs);
        src_end = f.src + f.len;
        tgt_end = f.tgt + f.len;
    }
}

// Packs commands from diff_commands together with a map from the caller. Appends the flag byte and
// the four lengths to tables, as build_section does without exclusions or inner buffers.
bytes pack_section(const plain_commands &c, const bytes &map, bool lzma, bytes &tables, uint64_t *ram) {
    section_out s;
    s.lit = c.lit;
    s.diff = c.diff;
    s.ctrl = c.ctrl;
    s.map = map;
    image_options opt;
    opt.lzma = lzma;
    put_u8(tables, lzma ? 0x81 : 0);
    ram_totals tot;
    bytes streams = pack_streams(s, opt, c.frags.size(), tables, tot);
    *ram = tot.windows + tot.decoder;
    return streams;
}

image_delta make_image_delta(const bytes &old_img, const bytes &new_img, const image_options &opt) {
    check_inputs(old_img, new_img, opt);
    uint32_t ss = opt.sector_size;
    // Counted over the larger image, so the inner buffers placed after it overlap neither the old
    // nor the new one.
    uint32_t total_sectors = uint32_t((std::max(old_img.size(), new_img.size()) + ss - 1) / ss);
    std::vector<span> spans = section_spans(old_img.size(), new_img.size(), opt.sections, ss);
    uint32_t nsec = uint32_t(spans.size());
    uint32_t nbuf = opt.buffers + opt.inner;
    // Carries the number of sections really made, which can be lower than the number asked for.
    image_options eff = opt;
    eff.sections = nsec;
    image_delta result{};
    ram_totals tot;
    bytes body;
    for (const span &sp : spans) {
        bytes sec =
            build_section(old_img, new_img, opt, eff, sp, total_sectors, nsec > 1, tot, &result.backup_bytes);
        body.insert(body.end(), sec.begin(), sec.end());
    }
    // RAM: decoded streams, the largest decoder, the sector buffer and a
    // sector to read backup pieces from (and the parity's under instant
    // fail-safe), the backup cache and the tables, with room for the arena's
    // rounding.
    uint64_t need = tot.windows + tot.decoder + tot.ram + uint64_t(ss) * (nbuf + (opt.ifs ? 4 : 3)) + 0x10000;
    // Rounds up to 4 KiB: 0x21234 becomes 0x22000. The floor of 128 KiB and the limit of 64 MiB
    // apply to the rounded value.
    need = (need + 0xFFF) & ~uint64_t(0xFFF);
    if (need < 0x20000) need = 0x20000;
    if (need > 0x4000000) throw std::runtime_error("the delta would need more than 64 MB of RAM");
    header h = section_header(eff, 0, uint32_t(old_img.size()), uint32_t(new_img.size()));
    // At this level the field holds the number of sections, not of fragments.
    h[NUM_FRAGS] = nsec;
    h[RAM_SIZE] = uint32_t(need);
    bytes ext;
    // Sizes and signatures of the whole images come before the sections, in the same order that
    // build_section uses inside a record of several.
    put_u32(ext, uint32_t(old_img.size()));
    put_u32(ext, uint32_t(new_img.size()));
    put_u32(ext, sig(opt, old_img.data(), 0, uint32_t(old_img.size()), false));
    put_u32(ext, sig(opt, new_img.data(), 0, uint32_t(new_img.size()), true));
    ext.insert(ext.end(), body.begin(), body.end());
    result.record = make_record(h, ext);
    result.ram_size = uint32_t(need);
    return result;
}

}  // namespace fota_delta
