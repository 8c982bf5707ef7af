// Compressed-image deltas: the commands between the decoded images, the two
// image maps with the chunks the device rebuilds, the compressed sectors'
// signatures, and the chunk-record plan checked against the backup space.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/fota_delta/fota_cimage.h"

namespace fota_delta {
namespace {
constexpr uint32_t kDilt = 0x80;
constexpr uint32_t kRecordTrailer = 24;
constexpr uint32_t kEncoderWorkspace = 0x522F0;

uint32_t chunk_start(const compressed_image &c, uint32_t j) {
    return j ? c.ends[j - 1] : 0;
}

struct geometry {
    const compressed_image &o, &n;
    uint32_t ss, old_sectors, count;
    std::vector<uint32_t> osig, nsig;
    uint32_t len(uint32_t s, size_t size) const {
        uint64_t a = uint64_t(s) * ss;
        return a >= size ? 0 : uint32_t(std::min<uint64_t>(ss, size - a));
    }
    bool rewritten(uint32_t u) const {
        if (u >= count) return false;
        return !(u < old_sectors && osig[u] == nsig[u] && len(u, o.image.size()) == len(u, n.image.size()));
    }
    // First rewritten sector holding a byte of old chunk i.
    uint32_t lost_at(uint32_t i) const {
        uint32_t cs = chunk_start(o, i), ce = o.ends[i];
        for (uint32_t u = cs / ss; ce > cs && u <= (ce - 1) / ss; u++)
            if (rewritten(u)) return u;
        return UINT32_MAX;
    }
};

// The largest set of chunk records any step keeps, as the device plans it.
uint32_t record_bytes(const geometry &g, const std::vector<bool> &changed, const plain_commands &cmd) {
    uint32_t chunks = g.n.chunks;
    std::vector<uint32_t> enter(chunks, UINT32_MAX), leave(chunks);
    for (uint32_t j = 0; j < chunks; j++) {
        if (!changed[j]) {
            enter[j] = g.lost_at(j);
        } else {
            uint32_t a = j * g.n.chunk, b = std::min(a + g.n.chunk, g.n.plain_size);
            for (const upi_frag &f : cmd.frags) {
                uint32_t lo = std::max(f.tgt, a), hi = std::min(f.tgt + f.len, b);
                if (lo >= hi) continue;
                uint32_t s0 = f.src + (lo - f.tgt), s1 = s0 + (hi - lo);
                for (uint32_t i = s0 / g.o.chunk; i <= (s1 - 1) / g.o.chunk; i++)
                    enter[j] = std::min(enter[j], g.lost_at(i));
            }
        }
        uint32_t cs = chunk_start(g.n, j), ce = g.n.ends[j];
        leave[j] = ce > cs ? (ce - 1) / g.ss : cs / g.ss;
    }
    uint32_t need = 0;
    for (uint32_t k = 0; k < g.count; k++) {
        uint32_t bytes = 0;
        for (uint32_t j = 0; j < chunks; j++)
            if (enter[j] <= k && k <= leave[j]) bytes += 6 + g.n.ends[j] - chunk_start(g.n, j);
        need = std::max(need, bytes);
    }
    return need ? need + 2 + kRecordTrailer : 0;
}
}  // namespace

compressed_delta make_compressed_delta(const bytes &old_plain, const bytes &new_plain, image_codec codec,
                                       uint32_t chunk, const image_options &opt, uint32_t align) {
    uint32_t ss = opt.sector_size;
    if (ss < 512 || ss % 512) throw std::runtime_error("sector size must be a multiple of 512");
    if (new_plain.empty()) throw std::runtime_error("the new image is empty");
    if (opt.inner || opt.sections > 1 || opt.filter || opt.ifs || !opt.excludes.empty())
        throw std::runtime_error(
            "compressed images take one section without inner buffers, filter, "
            "instant fail-safe or exclusions");
    compressed_delta out;
    out.old_c = compress_image(old_plain, codec, chunk, align);
    out.new_c = compress_image(new_plain, codec, chunk, align);
    const compressed_image &o = out.old_c, &n = out.new_c;
    // A chunk whose decoded and compressed bytes both stay is copied as it is.
    std::vector<bool> changed(n.chunks, true);
    for (uint32_t j = 0; j < n.chunks && j < o.chunks; j++) {
        uint32_t a = j * chunk, pl = std::min<uint32_t>(chunk, n.plain_size - a);
        uint32_t ol = std::min<uint32_t>(chunk, o.plain_size - a);
        uint32_t cl = n.ends[j] - chunk_start(n, j);
        bool same = pl == ol &&
                    std::equal(new_plain.begin() + a, new_plain.begin() + a + pl, old_plain.begin() + a) &&
                    cl == o.ends[j] - chunk_start(o, j) &&
                    std::equal(n.image.begin() + chunk_start(n, j), n.image.begin() + n.ends[j],
                               o.image.begin() + chunk_start(o, j));
        changed[j] = !same;
        out.changed += !same;
    }
    out.changed += n.chunks > o.chunks ? n.chunks - o.chunks : 0;
    plain_commands cmd = diff_commands(old_plain, new_plain);
    geometry g{o,  n, ss, uint32_t((o.image.size() + ss - 1) / ss), uint32_t((n.image.size() + ss - 1) / ss),
               {}, {}};
    for (uint32_t k = 0; k < g.old_sectors; k++)
        g.osig.push_back(crc32(o.image.data() + size_t(k) * ss, g.len(k, o.image.size())));
    for (uint32_t k = 0; k < g.count; k++)
        g.nsig.push_back(crc32(n.image.data() + size_t(k) * ss, g.len(k, n.image.size())));
    uint32_t need = record_bytes(g, changed, cmd);
    uint32_t slot = opt.buffers * ss / 2;
    if (need > slot && opt.check_space)
        throw std::runtime_error("not enough backup buffers: this delta needs " +
                                 std::to_string((2ull * need + ss - 1) / ss) + " of " + std::to_string(ss) +
                                 " bytes");
    // Stream 3: both maps, the two change lists (empty), the sector
    // signatures of both compressed images, the fragments.
    bytes map = image_map(o, {}), nm = image_map(n, changed);
    map.insert(map.end(), nm.begin(), nm.end());
    put_u16(map, 0xFFFF);
    put_u16(map, 0xFFFF);
    for (uint32_t v : g.osig) put_u32(map, v);
    for (uint32_t v : g.nsig) put_u32(map, v);
    put_fragments(map, cmd.frags);
    bytes tables;
    uint64_t stream_ram = 0;
    bytes streams = pack_section(cmd, map, opt.lzma, tables, &stream_ram);
    uint64_t ram = stream_ram + kEncoderWorkspace + 7ull * 32768 + uint64_t(ss) * (opt.buffers + 3) +
                   256ull * (o.chunks + n.chunks + 2) + 64ull * (cmd.frags.size() + g.count + g.old_sectors) +
                   0x10000;
    ram = std::max<uint64_t>((ram + 0xFFF) & ~uint64_t(0xFFF), 0x20000);
    if (ram > 0x4000000) throw std::runtime_error("the delta would need more than 64 MB of RAM");
    header h = image_header();
    h[FLAGS] |= kDilt | (codec == image_codec::deflate ? 4 : 6);
    h[NUM_BUFFER_SECTORS] = opt.buffers;
    h[SECTOR_SIZE] = ss;
    h[OLD_SIZE] = uint32_t(o.image.size());
    h[NEW_SIZE] = uint32_t(n.image.size());
    h[RAM_SIZE] = uint32_t(ram);
    bytes body;
    put_u32(body, uint32_t(o.image.size()));
    put_u32(body, uint32_t(n.image.size()));
    put_u32(body, crc32(o.image.data(), o.image.size()));
    put_u32(body, crc32(n.image.data(), n.image.size()));
    body.insert(body.end(), tables.begin(), tables.end());
    body.insert(body.end(), streams.begin(), streams.end());
    out.delta.record = make_record(h, body);
    out.delta.ram_size = uint32_t(ram);
    out.delta.backup_bytes = 2 * need;
    return out;
}

}  // namespace fota_delta
