// Block-codec images and entry payloads on the host, over the firmware's codec.
#include "tools/fota_clade/fota_clade.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "fota/clade/clade_bits.h"
#include "fota/clade/clade_codec.h"
#include "fota/clade/clade_v2.h"

namespace fota_clade_tool {

namespace {

constexpr uint32_t _filler = 0xFFFFFFFF;  // wider than any key: never matches

bool _read(void *ctx, uint64_t position, void *destination, uint32_t n) {
    const bytes &b = *static_cast<const bytes *>(ctx);
    if (position > b.size() || n > b.size() - position) return false;
    std::copy_n(b.begin() + std::ptrdiff_t(position), n, static_cast<uint8_t *>(destination));
    return true;
}

void _words(const bytes &b, std::vector<uint32_t> &out) {
    for (size_t i = 0; i < b.size(); i += 4) {
        uint8_t w[4] = {};
        std::copy_n(b.begin() + std::ptrdiff_t(i), std::min<size_t>(4, b.size() - i), w);
        out.push_back(clade_get32(w));
    }
}

void _put32(bytes &b, size_t at, uint32_t v) {
    clade_put32(b.data() + at, v);
}

clade_layout _layout(const image &img, uint32_t at, uint32_t steps, uint32_t ov1, uint32_t ov2,
                     uint32_t raw) {
    clade_layout l{};
    l.stream_pos = at;
    l.stream_len = steps * CLADE_STEP;
    l.ov1_pos = at + l.stream_len;
    l.ov1_len = ov1;
    l.ov2_pos = l.ov1_pos + ov1;
    l.ov2_len = ov2;
    l.raw_pos = l.ov2_pos + ov2;
    l.raw_len = raw;
    l.unc_pos = l.raw_pos + raw;
    l.unc_len = uint32_t(img.uncompressed.size());
    l.end_pos = l.unc_pos;
    l.end_len = l.unc_len;
    l.first_len = uint32_t(img.first.size());
    l.second_len = uint32_t(img.second.size());
    return l;
}

}  // namespace

bytes image::joined() const {
    bytes out = uncompressed;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

bytes dictionaries(const bytes &first, const bytes &second) {
    std::vector<uint32_t> words;
    _words(first, words);
    _words(second, words);
    bytes out(CLADE_DICT_BYTES);
    std::vector<bool> covered(words.size());
    for (int d = 0; d < 3; d++) {
        std::unordered_map<uint32_t, uint32_t> count;
        for (size_t i = 0; i < words.size(); i++) {
            if (covered[i]) continue;
            uint32_t key = 0, data = 0;
            clade_split(words[i], d, key, data);
            count[key]++;
        }
        std::vector<std::pair<uint32_t, uint32_t>> ranked(count.begin(), count.end());
        std::sort(ranked.begin(), ranked.end(), [](auto &x, auto &y) {
            return x.second != y.second ? x.second > y.second : x.first < y.first;
        });
        ranked.resize(std::min<size_t>(ranked.size(), CLADE_DICT_WORDS));
        std::unordered_map<uint32_t, bool> chosen;
        for (uint32_t i = 0; i < CLADE_DICT_WORDS; i++) {
            const uint32_t key = i < ranked.size() ? ranked[i].first : _filler;
            _put32(out, 4 * (d * CLADE_DICT_WORDS + i), key);
            if (i < ranked.size()) chosen[key] = true;
        }
        for (size_t i = 0; i < words.size(); i++) {
            uint32_t key = 0, data = 0;
            clade_split(words[i], d, key, data);
            if (!covered[i] && chosen.count(key)) covered[i] = true;
        }
    }
    return out;
}

encoded encode(const image &img, bool short_header, uint32_t at) {
    if (img.uncompressed.size() < CLADE_DICT_BYTES) throw std::runtime_error("uncompressed part too short");
    const uint64_t need = std::max<uint64_t>((img.first.size() + 127) / 128, (img.second.size() + 63) / 64);
    const uint32_t steps = uint32_t(std::max<uint64_t>(need, 1));
    // A first run with room for everything sizes the regions; the second
    // writes the image with them (the placement does not depend on them).
    clade_layout l = _layout(img, at, steps, steps * 64, steps * 32, 4096 * 4);
    clade_encode_stats stats;
    for (int pass = 0; pass < 2; pass++) {
        bytes out(clade_output_length(l));
        const int rc = clade_encode(&l, img.uncompressed.data(), img.first.data(), img.second.data(),
                                    out.data(), out.size(), clade_heap_alloc(), &stats);
        if (rc != 0) throw std::runtime_error("clade encode failed: " + std::to_string(rc));
        if (pass == 1) {
            encoded e;
            e.data = std::move(out);
            e.layout.resize(short_header ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER);
            clade_layout_write(l, short_header, e.layout.data());
            return e;
        }
        const uint32_t ov1 = stats.overflow.slots512 * 64;
        l = _layout(img, at, steps, ov1, std::max(stats.overflow.end, ov1) - ov1, stats.raw_blocks * 4);
    }
    return {};
}

image decode(const bytes &partition, const bytes &layout, bool short_header) {
    if (layout.size() < (short_header ? CLADE_SHORT_HEADER : CLADE_LONG_HEADER))
        throw std::runtime_error("layout header too short");
    clade_layout l;
    clade_layout_parse(layout.data(), short_header, l);
    bytes out(uint64_t(l.unc_len) + l.first_len + l.second_len);
    const int rc = clade_decode(l, _read, const_cast<bytes *>(&partition), partition.size(), out.data(),
                                out.size(), clade_heap_alloc());
    if (rc != 0) throw std::runtime_error("clade decode failed: " + std::to_string(rc));
    image img;
    img.uncompressed.assign(out.begin(), out.begin() + l.unc_len);
    img.first.assign(out.begin() + l.unc_len, out.begin() + l.unc_len + l.first_len);
    img.second.assign(out.begin() + l.unc_len + l.first_len, out.end());
    return img;
}

encoded encode_v2(const bytes &img, const uint32_t seeds[4], uint32_t at, uint32_t gap) {
    if (img.empty() || img.size() % CLADE_BLOCK) throw std::runtime_error("image not a multiple of 64 bytes");
    clade_v2_layout l{};
    uint32_t count[4] = {};
    for (size_t i = 0; i < img.size(); i += CLADE_BLOCK) {
        uint32_t words[16], code[16];
        std::copy_n(img.begin() + std::ptrdiff_t(i), CLADE_BLOCK, reinterpret_cast<uint8_t *>(words));
        const uint32_t n = clade_v2_code_block(seeds, words, code);
        if (n) count[n == 16 ? 3 : (n * 4 + 15) / 16 - 1]++;
    }
    for (int k = 0; k < 4; k++) {
        l.seeds[k] = seeds[k];
        l.places[k] = std::max<uint32_t>(count[k], 1);
        l.free_entries[k] = std::max<uint32_t>(l.places[k] - count[k], 1);
    }
    l.piece_pos = at;
    l.piece_len = uint32_t(clade_v2_area_size(l.places));
    l.index_pos = at + l.piece_len + gap;
    l.index_len = uint32_t(img.size() / CLADE_BLOCK * 3 + 3) / 4 * 4;
    l.image_len = uint32_t(img.size());
    encoded e;
    e.data.resize(clade_v2_output_length(l));
    clade_v2_engine engine;
    const int rc = clade_v2_encode(engine, l, img.data(), e.data.data(), e.data.size(), clade_heap_alloc());
    if (rc != 0) throw std::runtime_error("clade variant-2 encode failed: " + std::to_string(rc));
    e.layout.resize(CLADE_V2_HEADER);
    clade_v2_layout_write(l, e.layout.data());
    return e;
}

bytes decode_v2(const bytes &partition, const bytes &layout) {
    if (layout.size() < CLADE_V2_HEADER) throw std::runtime_error("layout header too short");
    clade_v2_layout l;
    clade_v2_layout_parse(layout.data(), l);
    if (uint64_t(l.piece_pos) + l.piece_len > partition.size() ||
        uint64_t(l.index_pos) + l.index_len > partition.size())
        throw std::runtime_error("layout outside the partition");
    bytes out(l.image_len);
    clade_v2_engine engine;
    const int rc = clade_v2_decode(engine, l, partition.data() + l.piece_pos, partition.data() + l.index_pos,
                                   out.data(), out.size());
    if (rc != 0)
        throw std::runtime_error("clade variant-2 decode failed: " + std::to_string(rc) + ", engine error " +
                                 std::to_string(engine.error));
    return out;
}

bytes configure_payload(const configure_fields &f, const bytes &old_layout, const bytes &new_layout,
                        const bytes &di_payload) {
    bytes out(0x4C);
    const size_t length_at = f.variant == 2 ? 0x08 : 0x00;
    _put32(out, length_at, f.staged_length);
    _put32(out, length_at + 4, f.target_offset);
    _put32(out, 0x1C, f.image_area);
    _put32(out, 0x20, f.second_area);
    _put32(out, 0x38, f.first_offset);
    _put32(out, 0x3C, f.first_length);
    _put32(out, 0x44, uint32_t(old_layout.size()));
    _put32(out, 0x48, uint32_t(new_layout.size()));
    out.insert(out.end(), old_layout.begin(), old_layout.end());
    out.insert(out.end(), new_layout.begin(), new_layout.end());
    out.insert(out.end(), di_payload.begin(), di_payload.end());
    return out;
}

bytes update_payload(const update_fields &f) {
    bytes out(44);
    if (f.variant == 3) {
        _put32(out, 0x10, f.length);
        _put32(out, 0x14, f.source_offset);
        _put32(out, 0x18, f.target_offset);
    } else {
        const size_t at = f.variant == 2 ? 0x08 : 0x00;
        _put32(out, at, f.length);
        _put32(out, at + 4, f.target_offset);
    }
    _put32(out, 0x28, f.copy_buffer);
    return out;
}

bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fota_clade_tool
