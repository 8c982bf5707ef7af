// In-place image update through the test port: deltas from the delta tool
// applied to in-memory flash, already-new and foreign images, the geometry
// checks, and power cuts at every block write followed by a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fota/installer/upi_code_filter.h"
#include "fota/installer/upi_engine.h"
#include "fota/installer/upi_image.h"
#include "fota/installer/upi_plan.h"
#include "tools/fota_delta/fota_delta.h"
#include "upi_device_fixture.h"
#include "upi_test_port.h"

namespace fd = fota_delta;

namespace {
constexpr uint32_t kSector = ImageDevice::kSector, kBlock = ImageDevice::kBlock;

fd::bytes noise(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    fd::bytes b(n);
    for (auto &x : b) x = uint8_t(r() % 7 == 0 ? r() : r() % 4);  // compressible, but not trivially
    return b;
}

void put32(fd::bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Code with a call every few words, and the same code with a block inserted
// at `gap` and every call relinked, as a linker would leave it.
struct code_pair {
    fd::bytes old_img, new_img;
};
code_pair linked_code(bool thumb, size_t words, size_t gap_words, size_t inserted_words, uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<size_t> calls(words, SIZE_MAX);
    for (size_t i = 0; i < words; i += 5) calls[i] = r() % words;
    auto moved = [&](size_t w) { return w >= gap_words ? w + inserted_words : w; };
    auto emit = [&](fd::bytes &img, size_t at, size_t target) {
        int32_t off = int32_t(4 * target) - int32_t(4 * at) - (thumb ? 4 : 8);
        if (!thumb) return put32(img, 4 * at, 0xEB000000u | (uint32_t(off >> 2) & 0xFFFFFF));
        uint32_t s = (off >> 24) & 1, i1 = (off >> 23) & 1, i2 = (off >> 22) & 1;
        uint32_t j1 = (!i1) ^ s, j2 = (!i2) ^ s;
        uint32_t hw1 = 0xF000 | s << 10 | ((off >> 12) & 0x3FF);
        uint32_t hw2 = 0xD000 | j1 << 13 | j2 << 11 | ((off >> 1) & 0x7FF);
        put32(img, 4 * at, hw1 | hw2 << 16);
    };
    code_pair c;
    c.old_img.resize(4 * words);
    c.new_img.resize(4 * (words + inserted_words));
    std::vector<uint32_t> data(words + inserted_words);
    for (auto &d : data) d = thumb ? (0x4600u | (r() & 0xFF)) * 0x10001u : 0xE1A00000u | (r() & 0xFFFF);
    for (size_t i = 0; i < words; i++) {
        if (calls[i] != SIZE_MAX) {
            emit(c.old_img, i, calls[i]);
            emit(c.new_img, moved(i), moved(calls[i]));
        } else {
            put32(c.old_img, 4 * i, data[i]);
            put32(c.new_img, 4 * moved(i), data[i]);
        }
    }
    for (size_t k = 0; k < inserted_words; k++) put32(c.new_img, 4 * (gap_words + k), data[words + k]);
    return c;
}

struct pair_case {
    const char *name;
    fd::bytes old_img, new_img;
    fd::image_options opt;
    fd::bytes device, expected;  // when the device's bytes differ from old_img (exclusions)
    const fd::bytes &dev() const { return device.empty() ? old_img : device; }
    const fd::bytes &want() const { return expected.empty() ? new_img : expected; }
};

std::vector<pair_case> pairs() {
    std::vector<pair_case> v;
    auto add = [&v](const char *name, fd::bytes o, fd::bytes n, const fd::image_options &opt) {
        pair_case c;
        c.name = name;
        c.old_img = std::move(o);
        c.new_img = std::move(n);
        c.opt = opt;
        v.push_back(std::move(c));
    };
    fd::bytes a = noise(5 * kSector + 300, 1);
    fd::image_options base;
    base.sector_size = kSector;
    add("identical", a, a, base);
    fd::bytes app = a;
    fd::bytes tail = noise(2 * kSector + 17, 2);
    app.insert(app.end(), tail.begin(), tail.end());
    add("appended", a, app, base);
    add("shrunk", a, fd::bytes(a.begin(), a.begin() + 3 * kSector - 5), base);
    // A block of the end moves to the front: later sectors are written
    // before their source... and earlier ones need their moved bytes saved.
    fd::bytes moved(a.begin() + 4 * kSector, a.end());
    moved.insert(moved.end(), a.begin(), a.begin() + 4 * kSector);
    fd::image_options two = base;
    two.buffers = 2;
    add("block moved backwards", a, moved, two);
    fd::bytes fwd(a.begin() + kSector, a.end());
    fwd.insert(fwd.begin(), a.begin(), a.begin() + 2 * kSector);
    add("block moved forwards", a, fwd, base);
    fd::bytes edits = a;
    for (size_t i = 100; i < edits.size(); i += 1777) edits[i] ^= 0x5A;
    add("scattered edits", a, edits, base);
    fd::image_options sec = base;
    sec.sections = 3;
    add("several sections", a, edits, sec);
    fd::image_options inner = base;
    inner.inner = 1;
    add("inner buffer", a, moved, inner);
    // Excluded ranges hold the device's own bytes: one stays, one moves.
    fd::image_options ex = base;
    ex.excludes = {{2 * kSector + 100, 2 * kSector + 100, 200}, {300, 4 * kSector + 10, 50}};
    add("exclusions", a, edits, ex);
    pair_case &excl = v.back();
    excl.device = a;
    excl.expected = edits;
    for (const upi_exclude &e : ex.excludes) {
        std::fill_n(excl.device.begin() + e.old_off, e.len, 0xC3);
        std::fill_n(excl.expected.begin() + e.new_off, e.len, 0xC3);
    }
    fd::image_options plain = base;
    plain.lzma = false;
    add("plain streams", a, edits, plain);
    for (bool thumb : {false, true}) {
        code_pair c = linked_code(thumb, 4 * kSector / 4, 1000, 300, 7);
        fd::image_options f = base;
        f.buffers = 2;
        f.filter = thumb ? UPI_FILTER_THUMB2 : UPI_FILTER_ARM;
        add(thumb ? "Thumb-2 code moved, filtered" : "ARM code moved, filtered", c.old_img, c.new_img, f);
    }
    // Instant fail-safe: the backups go out once, a sector cut mid-write comes back from the parity.
    fd::image_options ifs = base;
    ifs.buffers = 2;
    ifs.ifs = true;
    add("instant fail-safe, scattered edits", a, edits, ifs);
    fd::image_options ifs_moved = ifs;
    ifs_moved.buffers = 8;
    add("instant fail-safe, block moved backwards", a, moved, ifs_moved);
    code_pair arm = linked_code(false, 4 * kSector / 4, 1000, 300, 7);
    fd::image_options ifs_arm = ifs_moved;
    ifs_arm.filter = UPI_FILTER_ARM;
    add("instant fail-safe, ARM code moved, filtered", arm.old_img, arm.new_img, ifs_arm);
    return v;
}

class ImageUpdate : public ImageDevice {
   public:
    fd::image_delta delta;
    using ImageDevice::prepare;
    void prepare(const pair_case &c, const fd::bytes &image) {
        delta = fd::make_image_delta(c.old_img, c.new_img, c.opt);
        prepare(image, delta.record, delta.ram_size, c.opt.buffers);
    }
};

TEST_F(ImageUpdate, EveryPairInstallsAndASecondRunChangesNothing) {
    for (const pair_case &c : pairs()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(prepare(c, c.dev()));
        EXPECT_EQ(run(2), 0u) << port.trace;  // dry run: the data checks out, nothing written
        EXPECT_EQ(port.block_writes, 0u);
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_TRUE(holds(c.want()));
        // Past the images (inner buffers included) the partition ends blank.
        size_t end = std::max(c.old_img.size(), c.new_img.size());
        EXPECT_TRUE(std::all_of(port.target.begin() + ptrdiff_t(end), port.target.end(),
                                [](uint8_t x) { return x == 0xFF; }));
        uint32_t writes = port.block_writes;
        fd::bytes after = port.target;
        EXPECT_EQ(run(), 0u) << port.trace;
        EXPECT_EQ(port.block_writes, writes);
        EXPECT_EQ(port.target, after);
        // The verify run knows the old image by its bytes: a new image that
        // only appends to the old one still holds it.
        if (!holds(c.dev())) {
            EXPECT_EQ(run(1), UPI_ERR_NOT_SOURCE);
            EXPECT_NE(port.trace.find("Delta: Image is not A, delta section 0\n"), std::string::npos)
                << port.trace;
        }
    }
}

TEST_F(ImageUpdate, MovedBlocksUseTheBackupBuffers) {
    pair_case c = pairs()[3];
    prepare(c, c.dev());
    EXPECT_GT(delta.backup_bytes, 0u);
    ASSERT_EQ(run(), 0u) << port.trace;
    EXPECT_TRUE(holds(c.want()));
    // The marker closes the last backup buffer and names section 0.
    const uint8_t *m = port.backup.data() + port.backup.size() - 6;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m), 4), "DILT");
    EXPECT_EQ(m[4] | m[5] << 8, 0);
}

TEST_F(ImageUpdate, AForeignImageIsRefusedBeforeAnyWrite) {
    pair_case c = pairs()[3];
    fd::bytes other = noise(c.old_img.size(), 99);
    prepare(c, other);
    fd::bytes before = port.target;
    EXPECT_EQ(run(), UPI_ERR_FLASH_SIG) << port.trace;
    EXPECT_EQ(port.block_writes, 0u);
    EXPECT_EQ(port.target, before);
    EXPECT_EQ(run(1), UPI_ERR_NOT_SOURCE);
    EXPECT_NE(port.trace.find("Image is not A"), std::string::npos);
}

// A record whose header word w is v (re-signed), applied to the old image.
struct bad_case {
    const char *name;
    std::function<void(ImageUpdate &)> damage;
    uint32_t code;
};

TEST_F(ImageUpdate, BadGeometryAndTablesFailBeforeAnyWrite) {
    pair_case c = pairs()[3];
    fd::image_delta good = fd::make_image_delta(c.old_img, c.new_img, c.opt);
    auto set_word = [&](int w, uint32_t v) {
        return [w, v](ImageUpdate &t) {
            for (int i = 0; i < 4; i++) t.port.delta[4 * w + i] = uint8_t(v >> (8 * i));
            fd::sign_record(t.port.delta);
        };
    };
    const std::vector<bad_case> cases = {
        {"backup blocks below numBuffers", [](ImageUpdate &t) { t.dd.backup_count = 1; },
         UPI_ERR_NUM_BUFFERS},
        {"backup not block aligned", [](ImageUpdate &t) { t.backups[1] = 17; }, UPI_ERR_BACKUP_ALIGN},
        {"start address off the block", [](ImageUpdate &t) { t.part.start_address = 100; },
         UPI_ERR_START_ALIGN},
        {"start address off the sector", [](ImageUpdate &t) { t.part.start_address = kBlock; },
         UPI_ERR_PARAM},
        {"sector size not a block multiple", set_word(fd::SECTOR_SIZE, kSector + 512), UPI_ERR_SECTOR_SIZE},
        {"too little backup space", [](ImageUpdate &t) { t.port.block_size = 512; }, UPI_ERR_BACKUP_SPACE},
        {"more than one fragment per section", set_word(fd::NUM_FRAGS, 2), UPI_ERR_FRAGMENTS},
        {"copies beyond the old image", set_word(25, 100), UPI_ERR_PARAM},
    };
    for (const bad_case &b : cases) {
        SCOPED_TRACE(b.name);
        part.start_address = 0;
        prepare(c.old_img, good.record, good.ram_size, c.opt.buffers);
        b.damage(*this);
        fd::bytes before = port.target;
        EXPECT_EQ(run(), b.code) << port.trace;
        EXPECT_EQ(port.block_writes, 0u);
        EXPECT_EQ(port.target, before);
    }
    part.start_address = 0;
}

TEST_F(ImageUpdate, ShortBackupSpaceFailsBeforeAnyWrite) {
    // The plan needs more than the one buffer the delta claims: no write at all.
    pair_case c = pairs()[3];
    fd::image_options one = c.opt;
    one.buffers = 1;
    one.check_space = false;
    fd::image_delta d = fd::make_image_delta(c.old_img, c.new_img, one);
    prepare(c.old_img, d.record, d.ram_size, 1);
    EXPECT_EQ(run(), UPI_ERR_BACKUP_SPACE) << port.trace;
    EXPECT_NE(port.trace.find("Delta: Not enough backup space"), std::string::npos);
    EXPECT_EQ(port.block_writes, 0u);
    one.check_space = true;
    EXPECT_THROW(fd::make_image_delta(c.old_img, c.new_img, one), std::runtime_error);
}

TEST_F(ImageUpdate, ReverseOperationIsRefused) {
    pair_case c = pairs()[1];
    prepare(c, c.dev());
    EXPECT_EQ(upi_image_update(nullptr, 0, ram.data(), uint32_t(ram.size()), backups.data(),
                               uint32_t(backups.size()), 4, 0),
              UPI_ERR_REVERSE);
    EXPECT_EQ(port.block_writes, 0u);
}

// Every power cut, at every block write of the run, then a restart: the image ends new.
TEST_F(ImageUpdate, PowerCutAtEveryWriteResumesToTheTarget) {
    for (const pair_case &c : pairs()) {
        SCOPED_TRACE(c.name);
        prepare(c, c.dev());
        ASSERT_EQ(run(), 0u) << port.trace;
        uint32_t total = port.block_writes;
        for (uint32_t k = 1; k <= total; k++) {
            SCOPED_TRACE(k);
            prepare(c, c.dev());
            port.fail_write = k;
            EXPECT_NE(run(), 0u);
            port.fail_write = 0;
            ASSERT_EQ(run(), 0u) << port.trace;
            ASSERT_TRUE(holds(c.want()));
        }
    }
}

// Two cuts in one run's life: the resumed run is cut again.
TEST_F(ImageUpdate, ACutResumedRunCanBeCutAgain) {
    pair_case c = pairs()[3];
    prepare(c, c.dev());
    ASSERT_EQ(run(), 0u);
    uint32_t total = port.block_writes;
    for (uint32_t k = 1; k + 2 <= total; k += 3) {
        SCOPED_TRACE(k);
        prepare(c, c.dev());
        port.fail_write = k;
        run();
        port.fail_write = port.block_writes + 2;
        run();
        port.fail_write = 0;
        ASSERT_EQ(run(), 0u) << port.trace;
        ASSERT_TRUE(holds(c.want()));
    }
}

// Instant fail-safe: the backup buffers are written once, before the first
// sector, and a sector torn by the cut (neither old nor new) is rebuilt from
// the parity, whichever of its blocks the cut hit.
TEST_F(ImageUpdate, InstantFailSafeRebuildsATornSectorFromParity) {
    for (const pair_case &c : pairs()) {
        if (!c.opt.ifs) continue;
        SCOPED_TRACE(c.name);
        prepare(c, c.dev());
        ASSERT_EQ(run(), 0u) << port.trace;
        EXPECT_EQ(port.backup_writes, c.opt.buffers * (kSector / kBlock));
        uint32_t total = port.block_writes, resumed = 0;
        for (uint32_t k = port.backup_writes + 1; k <= total; k++) {
            SCOPED_TRACE(k);
            prepare(c, c.dev());
            port.fail_write = k;
            port.tear = true;
            EXPECT_NE(run(), 0u);
            port.fail_write = 0;
            port.tear = false;
            port.backup_writes = 0;
            ASSERT_EQ(run(), 0u) << port.trace;
            ASSERT_TRUE(holds(c.want()));
            // Resumed past the first write, not started over (a sector past
            // the old image held nothing to lose: the run starts over).
            if (port.backup_writes == 0) resumed++;
        }
        EXPECT_GT(resumed, (total - c.opt.buffers * (kSector / kBlock)) / 2);
    }
}

TEST_F(ImageUpdate, TwoCorruptedSectorsAreRefused) {
    pair_case c = pairs()[5];
    prepare(c, c.dev());
    port.target[10] ^= 1;
    port.target[3 * kSector + 10] ^= 1;
    fd::bytes before = port.target;
    EXPECT_EQ(run(), UPI_ERR_FLASH_SIG) << port.trace;
    EXPECT_EQ(port.target, before);
}

// Relinked calls cost diff bytes unless the filter re-aims them first.
TEST(ImagePieces, CodeFilterLeavesRelinkedCallsWithoutDiffBytes) {
    for (uint8_t type : {UPI_FILTER_ARM, UPI_FILTER_THUMB2}) {
        SCOPED_TRACE(int(type));
        code_pair c = linked_code(type == UPI_FILTER_THUMB2, 4096, 1500, 200, 3);
        fd::image_options o;
        o.sector_size = kSector;
        o.buffers = 3;
        o.lzma = false;
        size_t raw = fd::make_image_delta(c.old_img, c.new_img, o).record.size();
        o.filter = type;
        size_t filtered = fd::make_image_delta(c.old_img, c.new_img, o).record.size();
        EXPECT_LT(filtered * 2, raw) << filtered << " vs " << raw;
    }
}

TEST(ImagePieces, CrcExcludingLeavesOutTheExcludedBytes) {
    fd::bytes b = noise(100, 5);
    const upi_exclude ex[2] = {{10, 50, 5}, {0, 95, 5}};
    fd::bytes kept(b.begin() + 15, b.end());
    kept.insert(kept.begin(), b.begin(), b.begin() + 10);
    kept.erase(kept.begin(), kept.begin() + 0);
    fd::bytes old_kept(b.begin() + 5, b.begin() + 10);
    old_kept.insert(old_kept.end(), b.begin() + 15, b.end());
    EXPECT_EQ(upi_crc_excluding(ex, 2, b.data(), 0, 100, false, 0),
              fd::crc32(old_kept.data(), old_kept.size()));
    fd::bytes new_kept(b.begin(), b.begin() + 50);
    new_kept.insert(new_kept.end(), b.begin() + 55, b.begin() + 95);
    EXPECT_EQ(upi_crc_excluding(ex, 2, b.data(), 0, 100, true, 0),
              fd::crc32(new_kept.data(), new_kept.size()));
    // A range wholly excluded leaves the previous value as it was.
    EXPECT_EQ(upi_crc_excluding(ex, 2, b.data() + 50, 50, 5, true, 0x1234), 0x1234u);
}

TEST(ImagePieces, BackupPlacementReusesFreedSpaceAndSplits) {
    // consumer, source, src, len
    const upi_piece in[] = {
        {1, 0, 0, 60, 0},    // needed until position 1
        {3, 0, 100, 30, 0},  // needed until position 3
        {4, 2, 200, 80, 0},  // placed at step 2: the first piece's room is free again
    };
    upi_piece out[16];
    uint32_t high = 0;
    uint32_t n = upi_place_backups(in, 3, 120, out, 16, &high);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(out[0].backup_off, 0u);
    EXPECT_EQ(out[1].backup_off, 60u);
    EXPECT_EQ(out[2].backup_off, 0u);  // split: 60 bytes into the freed gap
    EXPECT_EQ(out[2].len, 60u);
    EXPECT_EQ(out[3].backup_off, 90u);
    EXPECT_EQ(out[3].len, 20u);
    EXPECT_EQ(high, 110u);
    EXPECT_EQ(upi_place_backups(in, 3, 100, out, 16, &high), UINT32_MAX);
}
}  // namespace
