#pragma once
// A configure and update pair of the block codec: an old and a new image of
// one format, both encoded, and the package entries (with the delta between
// the decoded images) that turn the first into the second.
#include "clade_fixture.h"
#include "tools/fota_delta/fota_delta.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace clade_test {

namespace fd = fota_delta;

constexpr uint32_t kBlock = 128 * 1024, kPart = 1024 * 1024;
constexpr uint32_t kImageArea = 0x400000, kSecondArea = 0x100000;

inline void put32(bytes &b, size_t at, uint32_t v) {
    clade_put32(b.data() + at, v);
}

// The delta agent's payload turning one decoded image into another.
inline bytes di_payload(const bytes &from, const bytes &to) {
    fd::image_options o;
    o.sector_size = kBlock;
    o.buffers = 1;
    const fd::image_delta d = fd::make_image_delta(from, to, o);
    bytes p(12);
    put32(p, 0, d.ram_size);
    put32(p, 4, kBlock);
    put32(p, 8, 1);
    p.insert(p.end(), d.record.begin(), d.record.end());
    const bytes t = fd::name_table({"qdsp"});
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

// An old and a new image of a variant, encoded, with the entries that turn
// the first into the second.
struct Pair {
    int variant;  // index 0, 1 or 3
    uint16_t partition;
    tool::encoded old_enc, new_enc;
    bytes new_decoded;
    tool::configure_fields cfg;
    Pair(int v, uint32_t seed) : variant(v), partition(v == 3 ? 30 : 16) {
        bytes old_dec;
        if (v == 1) {
            const uint32_t seeds[4] = {seed, 2, 3, 4};
            old_dec = sample(64 * 3000, seed);
            new_decoded = old_dec;
            for (size_t i = 1000; i < 9000; i++) new_decoded[i] ^= uint8_t(i);
            old_enc = tool::encode_v2(old_dec, seeds);
            new_enc = tool::encode_v2(new_decoded, seeds);
        } else {
            tool::image a = sample_image(120000, 50000, seed), b = a;
            for (size_t i = 5000; i < 7000; i++) b.first[i] ^= 0x5A;
            for (size_t i = 100; i < 900; i++) b.second[i] = uint8_t(i * 7);
            b.first.resize(b.first.size() + 300, 0x11);
            old_dec = a.joined();
            new_decoded = b.joined();
            old_enc = tool::encode(a, v == 3);
            new_enc = tool::encode(b, v == 3);
            cfg.first_offset = uint32_t(b.uncompressed.size());
            cfg.first_length = uint32_t(b.first.size());
        }
        cfg.variant = v == 3 ? 4 : v + 1;
        cfg.staged_length = uint32_t(new_enc.data.size());
        cfg.image_area = kImageArea;
        cfg.second_area = kSecondArea;
        di = di_payload(old_dec, new_decoded);
    }
    bytes di;
    fota_pkg_tool::Entry configure() const {
        fota_pkg_tool::Entry e;
        e.partition = partition;
        e.agent_type = uint16_t(variant == 0 ? 8 : variant == 1 ? 10 : 13);
        e.payload = tool::configure_payload(cfg, old_enc.layout, new_enc.layout, di);
        return e;
    }
    fota_pkg_tool::Entry update() const {
        fota_pkg_tool::Entry e;
        e.partition = partition;
        e.agent_type = uint16_t(variant == 0 ? 9 : variant == 1 ? 11 : 14);
        tool::update_fields u;
        u.variant = cfg.variant;
        u.length = cfg.staged_length;
        u.copy_buffer = kBlock;
        e.payload = tool::update_payload(u);
        return e;
    }
};

}  // namespace clade_test
