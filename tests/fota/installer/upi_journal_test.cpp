// The relocation-journal update of one file in place, driven directly: the
// checks that decide between a fresh run, a resume and a file already at its
// target, the closed journal's write-back, and the codes of a bad record.
#include <gtest/gtest.h>

#include <cstring>

#include "fota/installer/upi_fs.h"
#include "fota/installer/upi_journal.h"
#include "tools/fota_delta/fota_fs.h"
#include "upi_test_port.h"

namespace fdl = fota_delta;

namespace {

fdl::bytes noise(size_t n, uint32_t seed) {
    fdl::bytes s(n);
    for (auto &b : s) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return s;
}

class JournalTest : public ::testing::Test {
   public:
    upi_test_port port;
    std::vector<uint8_t> ram = std::vector<uint8_t>(4 << 20);
    fdl::bytes old_f = noise(40000, 1), new_f;
    fdl::file_delta fd;
    uint32_t src_sig = 0, tgt_sig = 0;

    void SetUp() override {
        port.make_folder();
        port.install();
        new_f = old_f;
        // A shift across the file: old units are read after they are overwritten.
        fdl::bytes ins = noise(6000, 2);
        new_f.insert(new_f.begin() + 9000, ins.begin(), ins.end());
        new_f[30] ^= 1;
        fd = fdl::make_file_delta(old_f, new_f);
        src_sig = fdl::crc32(old_f.data(), old_f.size());
        tgt_sig = fdl::crc32(new_f.data(), new_f.size());
        port.delta = fd.data;
        port.put_file("f", old_f);
    }
    std::string path(const char *name) const { return port.folder + "/" + name; }
    // `cut`: the change (counted from the first after the opens) that fails.
    uint32_t run(uint32_t op, uint32_t buffers = ~0u, uint32_t source_sig = 0, uint32_t cut = 0) {
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        int64_t f = -1, w = -1;
        EXPECT_EQ(fs_open(path("f").c_str(), 2, &f), 0u);
        EXPECT_EQ(fs_open(path("w").c_str(), 2, &w), 0u);
        port.changes = 0;
        port.fail_change = cut;
        const uint8_t *r = fd.data.data();
        upi_journal_params p{le32(r) | uint64_t(le32(r + 4)) << 32, le32(r + 8) & 0xFFFFFF,
                             buffers == ~0u ? uint32_t(r[14] | r[15] << 8) : buffers, 4096, 0};
        uint32_t rc = upi_journal_file_update(p, {f, f, w}, 16, op, source_sig ? source_sig : src_sig,
                                              old_f.size(), tgt_sig, new_f.size());
        // The caller cuts the file to its new size.
        if (rc == 0) EXPECT_EQ(ftruncate(int(port.files[f]), off_t(new_f.size())), 0);
        port.fail_change = 0;
        fs_close(&f);
        fs_close(&w);
        return rc;
    }
    fdl::bytes file() const { return port.file("f"); }
};

TEST_F(JournalTest, InPlaceUpdateKeepsTheUnitsItOverwrites) {
    ASSERT_GT(fd.buffers, 2u);
    ASSERT_EQ(run(3), 0u) << port.trace;
    EXPECT_EQ(file(), new_f);
    // One unit fewer than the delta asks for is refused.
    port.put_file("f", old_f);
    EXPECT_EQ(run(3, fd.buffers - 1), UPI_ERR_FEW_BUFFERS);
}

TEST_F(JournalTest, FileAlreadyAtItsTargetIsLeftAlone) {
    port.put_file("f", new_f);
    uint32_t writes = port.file_writes;
    ASSERT_EQ(run(0), 0u) << port.trace;
    EXPECT_EQ(port.file_writes, writes);
    EXPECT_EQ(file(), new_f);
}

TEST_F(JournalTest, OperationThreeSkipsTheChecks) {
    // A source signature that does not match: operation 0 stops (no journal
    // to resume from), operation 3 goes ahead.
    EXPECT_EQ(run(0, ~0u, src_sig ^ 1), UPI_ERR_NOT_SOURCE);
    EXPECT_EQ(file(), old_f);
    ASSERT_EQ(run(3, ~0u, src_sig ^ 1), 0u) << port.trace;
    EXPECT_EQ(file(), new_f);
}

TEST_F(JournalTest, ResumesFromEveryCutAndWritesAClosedJournalBack) {
    ASSERT_EQ(run(3), 0u);
    uint32_t total = port.changes;
    for (uint32_t k = 1; k <= total; k++) {
        SCOPED_TRACE("cut at change " + std::to_string(k));
        port.put_file("f", old_f);
        ::unlink(path("w").c_str());
        EXPECT_NE(run(3, ~0u, 0, k), 0u);
        // The last change is the write-back after the journal was closed.
        if (k == total) {
            fdl::bytes w = port.file("w");
            ASSERT_GE(w.size(), 8u);
            EXPECT_EQ(le32(w.data() + 4), 0xFFFFFFFFu);
        }
        ASSERT_EQ(run(0), 0u) << port.trace;
        ASSERT_EQ(file(), new_f);
    }
}

TEST_F(JournalTest, RecordWithoutItsMarkerIsRefused) {
    EXPECT_NE(run(3, ~0u, 0, 12), 0u);
    fdl::bytes w = port.file("w");
    ASSERT_GE(w.size(), 50u);
    w[8] = 'X';
    port.put_file("w", w);
    EXPECT_EQ(run(0), UPI_ERR_NOT_SOURCE);
}

// A scout range with the source bit is left out of the source check: bytes
// that differ from device to device there do not stop the update.
TEST_F(JournalTest, ScoutRangeIsLeftOutOfTheSourceCheck) {
    fdl::bytes damaged = old_f;
    for (size_t i = 30000; i < 30050; i++) damaged[i] ^= 0xFF;
    port.put_file("f", damaged);
    EXPECT_EQ(run(0), UPI_ERR_NOT_SOURCE);
    // Scouts: start 30000 from 0, length 50 with kind bit 0, then the end.
    fdl::bytes scouts;
    fdl::put_long(scouts, 30000);
    fdl::put_long(scouts, 50 << 2 | 1);
    fd.data.insert(fd.data.begin() + 16, scouts.begin(), scouts.end());
    uint64_t len = le32(fd.data.data()) + scouts.size();
    for (int b = 0; b < 4; b++) fd.data[b] = uint8_t(len >> (8 * b));
    port.delta = fd.data;
    // The source signature leaves the range out too.
    src_sig = fdl::crc32(old_f.data() + 30050, old_f.size() - 30050, fdl::crc32(old_f.data(), 30000));
    port.put_file("f", damaged);
    ::unlink(path("w").c_str());
    EXPECT_EQ(run(0), 0u) << port.trace;
    EXPECT_EQ(file().size(), new_f.size());
}

TEST(StreamPatch, EntriesCopyAddAndFailOutsideTheirData) {
    vcmG.error = 0;
    const uint8_t old_data[] = {10, 20, 30, 40, 50, 60};
    uint8_t out[16] = {}, buf[4];
    struct ctx_t {
        const uint8_t *in;
        const uint8_t *old_data;
        uint8_t *out;
    } ctx{(const uint8_t *)"NN", old_data, out};
    upi_patch_io io{&ctx,
                    [](void *c, uint8_t *b, uint32_t n) {
                        auto *x = static_cast<ctx_t *>(c);
                        std::memcpy(b, x->in, n);
                        x->in += n;
                        return 0u;
                    },
                    [](void *c, uint64_t pos, uint8_t *b, uint32_t n) {
                        std::memcpy(b, static_cast<ctx_t *>(c)->old_data + pos, n);
                        return 0u;
                    },
                    [](void *c, uint64_t pos, const uint8_t *b, uint32_t n) {
                        std::memcpy(static_cast<ctx_t *>(c)->out + pos, b, n);
                        return 0u;
                    },
                    6,
                    7,
                    buf,
                    sizeof buf};
    // Two new bytes; old position +1; copy 5 (2 + 3); skip 1, add 2, skip 2.
    const uint8_t entries[] = {2, 2, 2, 3, 0, 1, 2, 2, 0};
    std::vector<uint8_t> block = {sizeof entries, 0, 0, 0, 2, 0, 0, 0};
    block.insert(block.end(), entries, entries + sizeof entries);
    block.push_back(1);
    block.push_back(0xFF);
    ASSERT_EQ(upi_stream_patch(block.data(), uint32_t(block.size()), io), 0u);
    const uint8_t want[] = {'N', 'N', 20, 31, 39, 50, 60};
    EXPECT_EQ(0, std::memcmp(out, want, 7));
    // A copy past the old data, or an output that falls short, is -1.
    io.new_length = 9;
    ctx.in = (const uint8_t *)"NN";
    vcmG.error = 0;
    EXPECT_EQ(upi_stream_patch(block.data(), uint32_t(block.size()), io), UPI_ERR_DECODE);
    io.new_length = 7;
    io.old_length = 5;
    ctx.in = (const uint8_t *)"NN";
    vcmG.error = 0;
    EXPECT_EQ(upi_stream_patch(block.data(), uint32_t(block.size()), io), UPI_ERR_DECODE);
    vcmG.error = 0;
}

}  // namespace
