// Compressed-image deltas through the test port: chunked and two-stage image
// pairs from the delta tool turned into each other in place (stored chunks,
// padded chunks that only fix-ups reproduce), power cuts at every write
// resumed from the chunk records, and the bad inputs of the compressed path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/installer/upi_imgmap.h"
#include "tools/fota_delta/fota_cimage.h"
#include "upi_device_fixture.h"
#include "upi_test_port.h"

namespace fd = fota_delta;

namespace {
constexpr uint32_t kSector = ImageDevice::kSector, kPartition = 128 * 1024;

// Text-like data that deflate shrinks to about a third.
fd::bytes firmware_like(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    static const char *words[] = {"init ", "radio ", "0x1F ", "state ", "timer ", "queue ", "\n", "flash "};
    fd::bytes b;
    while (b.size() < n) {
        const char *w = words[r() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
        if (r() % 5 == 0) b.push_back(uint8_t(r()));
    }
    b.resize(n);
    return b;
}
fd::bytes noise(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    fd::bytes b(n);
    for (auto &x : b) x = uint8_t(r());
    return b;
}

struct cpair {
    const char *name;
    fd::image_codec codec;
    uint32_t chunk;
    fd::bytes old_plain, new_plain;
    uint32_t buffers = 4;
    uint32_t align = 1;
};

std::vector<cpair> cpairs() {
    std::vector<cpair> v;
    fd::bytes a = firmware_like(40000, 1);
    fd::bytes edits = a;
    for (size_t i = 300; i < edits.size(); i += 5100) edits[i] ^= 0x41;
    // Noise early on: every later compressed chunk moves back, so the new
    // sectors overwrite old chunks that later new chunks still decode.
    fd::bytes grown = a;
    fd::bytes burst = noise(3000, 2);
    grown.insert(grown.begin() + 2000, burst.begin(), burst.end());
    fd::bytes shrunk(a.begin(), a.begin() + 21000);
    shrunk.erase(shrunk.begin() + 500, shrunk.begin() + 2500);
    // Noise chunks do not shrink: they are stored (bit 31).
    fd::bytes mixed = noise(6000, 3);
    mixed.insert(mixed.end(), a.begin(), a.begin() + 15000);
    fd::bytes mixed_new = mixed;
    for (size_t i = 100; i < 5000; i += 700) mixed_new[i] ^= 0x77;
    mixed_new[9000] ^= 1;
    for (auto codec : {fd::image_codec::deflate, fd::image_codec::two_stage}) {
        bool d = codec == fd::image_codec::deflate;
        v.push_back({d ? "deflate, identical" : "two-stage, identical", codec, 4096, a, a});
        v.push_back({d ? "deflate, scattered edits" : "two-stage, scattered edits", codec, 4096, a, edits});
        v.push_back({d ? "deflate, noise inserted" : "two-stage, noise inserted", codec, 4096, a, grown, 6});
        v.push_back({d ? "deflate, shrunk" : "two-stage, shrunk", codec, 2048, a, shrunk});
        v.push_back(
            {d ? "deflate, stored chunks" : "two-stage, stored chunks", codec, 2048, mixed, mixed_new});
    }
    v.push_back({"deflate, padded chunks", fd::image_codec::deflate, 4096, a, grown, 6, 4});
    return v;
}

class CompressedUpdate : public ImageDevice {
   public:
    fd::compressed_delta delta;
    CompressedUpdate() { partition_size = kPartition; }
    using ImageDevice::prepare;
    void prepare(const cpair &c) {
        fd::image_options opt;
        opt.sector_size = kSector;
        opt.buffers = c.buffers;
        delta = fd::make_compressed_delta(c.old_plain, c.new_plain, c.codec, c.chunk, opt, c.align);
        prepare(delta.old_c.image, delta.delta.record, delta.delta.ram_size, c.buffers);
    }
    const fd::bytes &want() const { return delta.new_c.image; }
};

TEST_F(CompressedUpdate, EveryPairInstallsAndASecondRunChangesNothing) {
    for (const cpair &c : cpairs()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(prepare(c));
        EXPECT_EQ(run(2), 0u) << port.trace;  // dry run: every sector checks out, nothing written
        EXPECT_EQ(port.block_writes, 0u);
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_TRUE(holds(want()));
        size_t end = std::max(delta.old_c.image.size(), want().size());
        EXPECT_TRUE(std::all_of(port.target.begin() + ptrdiff_t(end), port.target.end(),
                                [](uint8_t x) { return x == 0xFF; }));
        uint32_t writes = port.block_writes;
        EXPECT_EQ(run(), 0u) << port.trace;
        EXPECT_EQ(port.block_writes, writes);
        if (c.old_plain == c.new_plain) {
            EXPECT_EQ(delta.changed, 0u);
            EXPECT_EQ(writes, 0u);
        }
    }
}

// The fixtures exercise what they claim: stored chunks, padded chunks, and
// chunk records that the in-place order cannot do without.
TEST_F(CompressedUpdate, PairsCoverStoredPaddedAndRecordedChunks) {
    std::vector<cpair> v = cpairs();
    auto find = [&](const std::string &name) {
        return *std::find_if(v.begin(), v.end(), [&](const cpair &c) { return name == c.name; });
    };
    prepare(find("two-stage, stored chunks"));
    EXPECT_GT(delta.new_c.stored, 0u);
    prepare(find("deflate, padded chunks"));
    EXPECT_GT(delta.new_c.padded, 0u);
    for (const char *name : {"deflate, noise inserted", "two-stage, noise inserted"}) {
        SCOPED_TRACE(name);
        prepare(find(name));
        EXPECT_GT(delta.delta.backup_bytes, 0u);
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_GT(port.backup_writes, 0u);
        EXPECT_TRUE(holds(want()));
    }
    // Without its fix-up records the padded image cannot be rebuilt: the
    // first mismatching chunk stops the run before its sector is written.
    cpair p = find("deflate, padded chunks");
    fd::image_options opt;
    opt.sector_size = kSector;
    opt.buffers = p.buffers;
    fd::compressed_delta padded =
        fd::make_compressed_delta(p.old_plain, p.new_plain, p.codec, p.chunk, opt, 4);
    fd::compressed_delta bare = fd::make_compressed_delta(p.old_plain, p.new_plain, p.codec, p.chunk, opt, 1);
    ASSERT_NE(padded.new_c.image, bare.new_c.image);
    prepare(padded.old_c.image, bare.delta.record, bare.delta.ram_size, p.buffers);
    EXPECT_EQ(run(), UPI_ERR_FLASH_SIG) << port.trace;  // the padded old image is not the bare delta's source
}

// A cut at every block write, a torn block or a clean stop, then a restart:
// the image ends new byte for byte.
TEST_F(CompressedUpdate, PowerCutAtEveryWriteResumesFromTheChunkRecords) {
    for (const cpair &c : cpairs()) {
        if (c.old_plain == c.new_plain) continue;
        SCOPED_TRACE(c.name);
        prepare(c);
        ASSERT_EQ(run(), 0u) << port.trace;
        uint32_t total = port.block_writes;
        for (uint32_t k = 1; k <= total; k++) {
            for (bool tear : {false, true}) {
                SCOPED_TRACE(std::to_string(k) + (tear ? " torn" : ""));
                prepare(c);
                port.fail_write = k;
                port.tear = tear;
                EXPECT_NE(run(), 0u);
                port.fail_write = 0;
                port.tear = false;
                ASSERT_EQ(run(), 0u) << port.trace;
                ASSERT_TRUE(holds(want()));
            }
        }
    }
}

// Slots an earlier run of the same delta left behind are outnumbered by the
// next run's, so a cut in that run still resumes from its own records.
TEST_F(CompressedUpdate, ACutRunOverSlotsOfAnEarlierRunResumes) {
    cpair c = cpairs()[2];  // deflate, noise inserted
    prepare(c);
    ASSERT_EQ(run(), 0u);
    const fd::bytes left = port.backup;
    uint32_t total = port.block_writes;
    for (uint32_t k = 1; k <= total; k++) {
        SCOPED_TRACE(k);
        prepare(c);
        port.backup = left;
        port.fail_write = k;
        EXPECT_NE(run(), 0u);
        port.fail_write = 0;
        ASSERT_EQ(run(), 0u) << port.trace;
        ASSERT_TRUE(holds(want()));
    }
}

// Damaged chunk records are never used: a resume that needs them stops.
TEST_F(CompressedUpdate, DamagedChunkRecordsStopTheResume) {
    cpair c = cpairs()[2];  // deflate, noise inserted
    prepare(c);
    ASSERT_EQ(run(), 0u);
    uint32_t total = port.block_writes;
    uint32_t refused = 0;
    for (uint32_t k = 2; k <= total; k++) {
        prepare(c);
        port.fail_write = k;
        run();
        port.fail_write = 0;
        fd::bytes cut = port.target;
        for (auto &b : port.backup)
            if (b != 0xFF) b ^= 0x10;
        uint32_t r = run();
        if (r == 0) {
            ASSERT_TRUE(holds(want()));  // nothing needed the records at this point
            continue;
        }
        EXPECT_EQ(r, UPI_ERR_FLASH_SIG) << port.trace;
        EXPECT_EQ(port.target, cut);
        refused++;
    }
    EXPECT_GT(refused, 0u);
}

struct bad_case {
    const char *name;
    std::function<void(CompressedUpdate &)> damage;
    uint32_t code;
    uint32_t operation = 0;
};

void set_word(fd::bytes &d, int w, uint32_t v) {
    for (int i = 0; i < 4; i++) d[4 * w + i] = uint8_t(v >> (8 * i));
    fd::sign_record(d);
}

TEST_F(CompressedUpdate, BadInputFailsWithItsCodeAndFlashAsItWas) {
    cpair c = cpairs()[2];
    const std::vector<bad_case> cases = {
        {"compression type 5",
         [](CompressedUpdate &t) {
             uint32_t f = le32(t.port.delta.data() + 4 * fd::FLAGS);
             set_word(t.port.delta, fd::FLAGS, (f & ~0x1Fu) | 5);
         },
         UPI_ERR_COMPRESSION_TYPE},
        {"instant fail-safe on a compressed image",
         [](CompressedUpdate &t) {
             uint32_t f = le32(t.port.delta.data() + 4 * fd::FLAGS);
             set_word(t.port.delta, fd::FLAGS, f | 0x20000000u);
         },
         UPI_ERR_IFS_COMPRESSED},
        {"a foreign image", [](CompressedUpdate &t) { t.port.target[5000] ^= 0x21; }, UPI_ERR_FLASH_SIG},
    };
    for (const bad_case &b : cases) {
        SCOPED_TRACE(b.name);
        prepare(c);
        b.damage(*this);
        fd::bytes before = port.target;
        EXPECT_EQ(run(b.operation), b.code) << port.trace;
        EXPECT_EQ(port.block_writes, 0u);
        EXPECT_EQ(port.target, before);
    }
    // Backup buffers too small for the chunk records: refused before any
    // write, and the tool refuses to make such a delta unless told to.
    fd::image_options one;
    one.sector_size = kSector;
    one.buffers = 1;
    EXPECT_THROW(fd::make_compressed_delta(c.old_plain, c.new_plain, c.codec, c.chunk, one),
                 std::runtime_error);
    one.check_space = false;
    fd::compressed_delta short_space =
        fd::make_compressed_delta(c.old_plain, c.new_plain, c.codec, c.chunk, one);
    prepare(short_space.old_c.image, short_space.delta.record, short_space.delta.ram_size, 1);
    EXPECT_EQ(run(), UPI_ERR_BACKUP_SPACE) << port.trace;
    EXPECT_NE(port.trace.find("Delta: Not enough backup space"), std::string::npos);
    EXPECT_EQ(port.block_writes, 0u);
    // Operation 4 on a compressed delta without the reverse bit.
    prepare(c);
    EXPECT_EQ(upi_image_update(nullptr, 0, ram.data(), uint32_t(ram.size()), backups.data(),
                               uint32_t(backups.size()), 4, 0),
              UPI_ERR_REVERSE_DELTA);
    EXPECT_NE(port.trace.find("Cannot apply reverse update for delta not generated as reverse delta"),
              std::string::npos);
    EXPECT_EQ(port.block_writes, 0u);
}

// Map values outside their image fail the section before anything is used.
TEST_F(CompressedUpdate, DamagedImageMapsFailBeforeAnyWrite) {
    cpair c = cpairs()[2];
    fd::image_options opt;
    opt.sector_size = kSector;
    opt.buffers = c.buffers;
    opt.lzma = false;  // the map stream lies in the record as it is
    fd::compressed_delta good = fd::make_compressed_delta(c.old_plain, c.new_plain, c.codec, c.chunk, opt);
    const fd::bytes &rec = good.delta.record;
    uint32_t tables = fd::kHeaderSize + 16, map = tables + 17;
    for (int i = 0; i < 3; i++) map += le32(rec.data() + tables + 1 + 4 * i);
    // A map: u16 areas, u32 chunk size, then per area u16 kind, u32 gap, u32
    // plain length, u32 compressed length; the chunk sizes, the changed runs.
    uint32_t new_map = map + uint32_t(good.old_c.map.size());
    struct {
        const char *name;
        uint32_t at, value, width;
    } cases[] = {
        {"old area longer than the image", map + 16, 0x7FFF0000u, 4},
        {"new area longer than the image", new_map + 16, uint32_t(good.new_c.image.size() + 1), 4},
        {"engine variant kind", map + 6, 0x2606, 2},
        {"chunk size of 0", new_map + 2, 0, 4},
        {"more chunks marked than the map has", new_map + 20 + uint32_t(good.new_c.sizes.size()), 0xFE, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fd::bytes d = rec;
        for (uint32_t i = 0; i < k.width; i++) d[k.at + i] = uint8_t(k.value >> (8 * i));
        fd::sign_record(d);
        prepare(good.old_c.image, d, good.delta.ram_size, c.buffers);
        fd::bytes before = port.target;
        EXPECT_EQ(run(), UPI_ERR_CORRUPT) << port.trace;
        EXPECT_EQ(port.block_writes, 0u);
        EXPECT_EQ(port.target, before);
    }
}

// The record of a single-section delta rewritten as a record of sections
// holding that one section, whose header flags are `section_flags`.
fd::bytes as_sections(const fd::bytes &record, uint32_t section_flags) {
    fd::header h;
    for (int i = 0; i < 25; i++) h[i] = le32(record.data() + 4 * i);
    fd::bytes inner(record.begin() + fd::kHeaderSize, record.end());
    fd::header sh = h;
    sh[fd::FLAGS] = section_flags;
    sh[fd::DELTA_SIZE] = uint32_t(fd::kHeaderSize + inner.size());
    fd::bytes body(inner.begin(), inner.begin() + 16);
    for (uint32_t w : sh) fd::put_u32(body, w);
    body.insert(body.end(), inner.begin(), inner.end());
    while (body.size() % 4) body.push_back(0);
    h[fd::FLAGS] |= 0x40;
    return fd::make_record(h, body);
}

TEST_F(CompressedUpdate, ASectionOfSeveralInstallsAndRefusesInstantFailSafe) {
    cpair c = cpairs()[2];
    prepare(c);
    uint32_t flags = le32(delta.delta.record.data() + 4 * fd::FLAGS);
    prepare(delta.old_c.image, as_sections(delta.delta.record, flags), delta.delta.ram_size, c.buffers);
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_TRUE(holds(want()));
    prepare(delta.old_c.image, as_sections(delta.delta.record, flags | 0x20000000u), delta.delta.ram_size,
            c.buffers);
    fd::bytes before = port.target;
    EXPECT_EQ(run(), UPI_ERR_IFS_SECTION) << port.trace;
    EXPECT_NE(port.trace.find("Delta: Instant fail safe on compressed is not supported\n"),
              std::string::npos);
    EXPECT_EQ(port.block_writes, 0u);
    EXPECT_EQ(port.target, before);
}

// Operation 5 updates and keeps one snapshot per section.
TEST_F(CompressedUpdate, OperationFiveKeepsASnapshotPerSection) {
    cpair c = cpairs()[1];
    prepare(c);
    ASSERT_EQ(upi_image_update(nullptr, 0, ram.data(), uint32_t(ram.size()), backups.data(),
                               uint32_t(backups.size()), 5, 0),
              0u)
        << port.trace;
    EXPECT_TRUE(holds(want()));
    uint32_t n = 0;
    const upi_section_snap *s = upi_section_snapshots(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(s[0].compression, 4u);
    EXPECT_EQ(s[0].new_chunks, delta.new_c.chunks);
    EXPECT_EQ(s[0].old_chunks, delta.old_c.chunks);
    EXPECT_EQ(s[0].context.operation, 0u);
    EXPECT_EQ(s[0].state, 0u);
    // A plain delta of three sections: three snapshots, each done.
    fd::image_options o;
    o.sector_size = kSector;
    o.sections = 3;
    fd::image_delta p = fd::make_image_delta(c.old_plain, c.new_plain, o);
    prepare(c.old_plain, p.record, p.ram_size, o.buffers);
    ASSERT_EQ(upi_image_update(nullptr, 0, ram.data(), uint32_t(ram.size()), backups.data(),
                               uint32_t(backups.size()), 5, 0),
              0u)
        << port.trace;
    s = upi_section_snapshots(&n);
    ASSERT_EQ(n, 3u);
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(s[i].section, i);
        EXPECT_EQ(s[i].compression, 0u);
        EXPECT_EQ(s[i].state, 0u);  // each started afresh
    }
    // Another operation keeps none.
    prepare(c);
    run();
    upi_section_snapshots(&n);
    EXPECT_EQ(n, 0u);
}

}  // namespace
