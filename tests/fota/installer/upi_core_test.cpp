// Arena, CRC tables, header codec and progress of the delta installer.
#include <cstring>

#include "upi_fixture.h"

namespace {

TEST(UpiArena, WatermarksAndExhaustion) {
    alignas(8) static uint8_t block[0x108];
    upi_test_port port;
    port.install();
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.flags = F_TRACE_ARENA;
    // A block 3 bytes past an 8-byte boundary loses 5 bytes below and 3 above.
    mal_create(block + 3, 0x100);
    uint8_t *lo = static_cast<uint8_t *>(mal_allocate(0));
    uint8_t *hi = static_cast<uint8_t *>(mal_allocate_from_end(0));
    EXPECT_EQ(lo, block + 8);
    EXPECT_EQ(hi, block + 0x100);
    EXPECT_EQ(hi - lo, 0xF8);

    // Exactly the rest fits; one byte more fails and moves nothing.
    vcmG.error = 0;
    mal_free_all();
    EXPECT_EQ(mal_allocate(0xF9), nullptr);
    EXPECT_EQ(vcmG.error, UPI_ERR_NO_RAM);
    EXPECT_EQ(mal_allocate(0), lo);
    EXPECT_EQ(mal_allocate_from_end(0), hi);
    vcmG.error = 0;
    EXPECT_EQ(mal_allocate(0xF8), lo);
    EXPECT_EQ(vcmG.error, 0u);
    EXPECT_EQ(mal_allocate(0), hi);
    EXPECT_EQ(mal_allocate_from_end(1), nullptr);
    EXPECT_EQ(vcmG.error, UPI_ERR_NO_RAM);

    // Marks: releasing to a mark above the finish changes nothing.
    vcmG.error = 0;
    mal_free_all();
    void *m = mal_allocate(0);
    mal_allocate(0x40);
    void *e = mal_allocate_from_end(0x40);
    EXPECT_EQ(mal_set_free_start(hi), 0u);
    EXPECT_EQ(mal_allocate(0), lo + 0x40);
    EXPECT_EQ(mal_set_free_start(m), 1u);
    EXPECT_EQ(mal_allocate(0), lo);
    mal_set_free_finish(hi);
    EXPECT_EQ(mal_allocate_from_end(0), hi);
    (void)e;

    EXPECT_NE(port.trace.find("Delta: mal_create size 0x100 memory_position"), std::string::npos);
    EXPECT_NE(port.trace.find("Delta: mal_allocate, Not enough memory, missing 8 [Error 0x8000001e]\n"),
              std::string::npos);
    EXPECT_NE(
        port.trace.find("Delta: mal_allocate_from_end, Not enough memory, missing 8 [Error 0x8000001e]\n"),
        std::string::npos);
    EXPECT_NE(port.trace.find("Delta: mal_set_free_finish curr_finish 0x0 curr_start 0x0\n"),
              std::string::npos);
    vcmG = {};
}

TEST(UpiCrc, BothTablesAndChaining) {
    std::memset(&vcmG, 0, sizeof vcmG);
    const char *check = "123456789";
    struct {
        uint32_t table;
        uint32_t expect;
    } cases[] = {{0, 0xCBF43926u}, {1, 0xE3069283u}};
    for (auto &c : cases) {
        upi_set_crc_table(c.table);
        EXPECT_EQ(upi_crc32(check, 9, 0), c.expect) << c.table;
        EXPECT_EQ(upi_crc32(check + 4, 5, upi_crc32(check, 4, 0)), c.expect) << c.table;
        EXPECT_EQ(upi_crc32(check, 0, 0x1234), 0x1234u);
    }
    {
        // 32 zero bytes under CRC-32C: every step of the eight-byte path.
        const uint8_t zeros[32] = {};
        upi_set_crc_table(1);
        EXPECT_EQ(upi_crc32(zeros, 32, 0), 0x8A9136AAu);
    }
    upi_set_crc_table(0);
    // The generator's signature is the engine's CRC.
    fd::bytes r = fd::make_record(fd::image_header(), fd::bytes(5000, 7));
    EXPECT_EQ(upi_crc32(r.data() + 4, uint32_t(r.size() - 4), 0), le32(r.data()));
}

TEST(UpiHeader, ShortHeaderTakesTheDefaults) {
    alignas(8) static uint8_t block[0x200];
    std::memset(&vcmG, 0, sizeof vcmG);
    mal_create(block, sizeof block);
    uint8_t raw[100] = {};
    raw[0] = 0x44;  // delta_sig
    raw[4] = 0xF0;  // delta_size, stored negated
    std::memset(raw + 5, 0xFF, 3);
    raw[16] = 0x77;  // a flags word the short form ignores
    uint32_t len = 0;
    uint32_t *h = upi_parse_header(raw, &len);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(len, 28u);
    EXPECT_EQ(h[H_DELTA_SIG], 0x44u);
    EXPECT_EQ(h[H_DELTA_SIZE], 0x10u);
    EXPECT_EQ(h[H_NUM_BUFFER_SECTORS], 1u);
    EXPECT_EQ(h[H_SECTOR_SIZE], 0x10000u);
    EXPECT_EQ(h[H_RAM_SIZE], 0x20000u);
    EXPECT_EQ(h[H_NUM_FRAGS], 1u);
    EXPECT_EQ(h[H_FLAGS], 0u);
    EXPECT_EQ(vcmG.error, 0u);
    char v[16];
    EXPECT_EQ(upi_version_string(v), 0u);
    EXPECT_STREQ(v, "10.6.2.1");
}

TEST(UpiProgress, PercentFromCounters) {
    upi_test_port port;
    port.install();
    struct {
        uint16_t op;
        uint8_t scout;
        uint32_t N, M;
        uint64_t T, W;
        uint32_t P, D;
        uint32_t expect;
    } cases[] = {
        {0, 0, 10, 5, 1000, 500, 1, 0, 50},     // 10 % checked + 40 % written
        {0, 0, 10, 20, 1000, 1000, 1, 0, 100},  // M clipped to N
        {3, 1, 10, 10, 1000, 500, 1, 0, 60},    // scout: writing is the last 80 %
        {101, 1, 10, 10, 0, 0, 1, 0, 20},       // scout: checking is the first 20 %
        {0, 0, 0, 0, 1000, 1000, 2, 1, 90},     // second of two partitions
    };
    for (auto &c : cases) {
        port.progress.clear();
        std::memset(&vcmG, 0, sizeof vcmG);
        upi_rs = {};
        vcmG.operation = c.op;
        upi_rs.scout = c.scout;
        upi_rs.N = c.N;
        upi_rs.M = c.M;
        upi_rs.T = c.T;
        upi_rs.W = c.W;
        upi_rs.P = c.P;
        upi_rs.D = c.D;
        upi_progress_update();
        ASSERT_EQ(port.progress.size(), 1u) << c.op;
        EXPECT_EQ(port.progress[0], c.expect) << c.op << " " << c.N << " " << c.W;
        upi_progress_update();  // no growth, no report
        EXPECT_EQ(port.progress.size(), 1u);
    }
    upi_rs = {};
}

}  // namespace
