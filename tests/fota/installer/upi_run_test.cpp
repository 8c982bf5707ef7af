// The installer entry and record driver over deltas from the delta tool:
// checks that refuse a delta before anything is written, the dump mode, and
// the marker file and scout of multi-partition packages.
#include <cstring>

#include "upi_fixture.h"

namespace {

enum damage {
    NONE,
    VER,
    SCOUT,
    REVERSE,
    FLIP,
    ZERO_LEN,
    SECTORS,
    FSIMAGE,
    NO_TABLE,
    RAM_10003,
    RAM_LOW,
    ENDIAN_OFF
};

TEST_F(InstallerTest, DamagedDeltasHaltBeforeAnyWrite) {
    struct {
        const char *name;
        damage d;
        uint32_t code;
        const char *line;
    } cases[] = {
        {"good", NONE, 0, nullptr},
        {"protocol version", VER, UPI_ERR_VERSION,
         "Delta: UPI version 106101 does not match delta version 106102\n"},
        {"scout version", SCOUT, UPI_ERR_SCOUT_VERSION,
         "Delta: Delta scout version 0 and UPI scout version 104000 do not match\n"},
        {"reverse", REVERSE, UPI_ERR_REVERSE, "Delta: The UPI was not compiled to support reverse delta.\n"},
        {"flipped byte", FLIP, UPI_ERR_CORRUPT, "Delta: Delta is corrupted!\n"},
        {"length 0", ZERO_LEN, UPI_ERR_CORRUPT, "Delta: Delta size is 0\n"},
        {"10001 buffer sectors", SECTORS, UPI_ERR_BUFFER_SECTORS, nullptr},
        {"PT_FSIMAGE", FSIMAGE, UPI_ERR_FSIMAGE, "Delta: Error - Partition type PT_FSIMAGE not supported\n"},
        {"no name table", NO_TABLE, UPI_ERR_GENERAL, nullptr},
        {"RAM 0x10003", RAM_10003, UPI_ERR_CORRUPT,
         "Delta: Device data parameter ui32RamSize cannot be less than 0x10004\n"},
        {"RAM below ram_size", RAM_LOW, UPI_ERR_NO_RAM,
         "Delta: Not enough RAM, minimum required 0x00020000\n"},
        {"big-endian delta", ENDIAN_OFF, UPI_ERR_ENDIAN,
         "Delta: Inconsistent endinanness between this computer, client and delta.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::header h = fd::image_header();
        if (c.d == VER) h[fd::VER] = 0x106102;
        if (c.d == SCOUT) h[fd::SCOUT_VER] = 0;
        if (c.d == REVERSE) h[fd::RUNTYPE_FLAGS] |= 1;
        if (c.d == SECTORS) h[fd::NUM_BUFFER_SECTORS] = 10001;
        if (c.d == FSIMAGE) h[fd::RUNTYPE_FLAGS] |= 0x80000;
        if (c.d == ENDIAN_OFF) h[fd::FLAGS] = 0;
        fd::bytes d = good_delta(h);
        if (c.d == FLIP) d[150] ^= 0x20;
        if (c.d == ZERO_LEN) {
            // Length 0, signed as such (the signature of nothing is 0).
            std::memset(&d[0], 0, 8);
        }
        if (c.d == NO_TABLE) d.resize(400);
        port.delta = d;
        port.trace.clear();
        g_applied = applier_log{};
        dd.ui32RamSize = c.d == RAM_10003 ? 0x10003 : c.d == RAM_LOW ? 0x10100 : uint32_t(ram.size());
        std::vector<uint8_t> before = port.target;
        EXPECT_EQ(run(), c.code) << port.trace;
        if (c.line) {
            EXPECT_NE(port.trace.find(c.line), std::string::npos) << port.trace;
        }
        if (c.code) {
            EXPECT_TRUE(g_applied.ops.empty());
            EXPECT_TRUE(port.progress.empty());
        } else {
            EXPECT_EQ(g_applied.ops, std::vector<uint32_t>{0});
            ASSERT_FALSE(port.progress.empty());
            EXPECT_EQ(port.progress.back(), 100u);
        }
        EXPECT_EQ(port.block_writes, 0u);
        EXPECT_EQ(port.target, before);
        port.progress.clear();
    }
}

TEST_F(InstallerTest, StartCheckEdges) {
    // A record with nothing after its signature has the CRC 0.
    fd::header h = fd::image_header();
    uint8_t raw[100];
    for (int i = 0; i < 25; i++) std::memcpy(raw + 4 * i, &h[i], 4);
    port.delta.assign(raw, raw + 100);
    std::memset(&vcmG, 0, sizeof vcmG);
    mal_create(ram.data(), uint32_t(ram.size()));
    uint32_t w[25] = {};
    std::memcpy(w, h.data(), sizeof w);
    w[fd::DELTA_SIZE] = 4;
    w[fd::DELTA_SIG] = 0;
    EXPECT_EQ(upi_delta_start_check(w, 1, 0), 0u);
    vcmG.error = 0;
    w[fd::DELTA_SIG] = 1;
    EXPECT_EQ(upi_delta_start_check(w, 1, 0), UPI_ERR_CORRUPT);

    // Operation 1 skips the protocol version but not the scout version.
    w[fd::DELTA_SIG] = 0;
    w[fd::VER] = 0x999;
    vcmG.error = 0;
    EXPECT_EQ(upi_delta_start_check(w, 0, 1), 0u);
    w[fd::SCOUT_VER] = 0x999;
    EXPECT_EQ(upi_delta_start_check(w, 0, 1), UPI_ERR_SCOUT_VERSION);

    // The RAM test runs with an option bit set and serves the keep-alive;
    // a failing keep-alive ends it with its code.
    w[fd::VER] = UPI_PROTOCOL_VERSION;
    w[fd::SCOUT_VER] = UPI_SCOUT_VERSION;
    w[fd::FLAGS] = F_LITTLE_ENDIAN | F_VERBOSE;
    w[fd::RUNTYPE_FLAGS] = RT_WATCHDOG;
    port.trace.clear();
    vcmG.error = 0;
    EXPECT_EQ(upi_delta_start_check(w, 1, 0), 0u);
    EXPECT_NE(port.trace.find("Delta: End of check_memory with succsess\n"), std::string::npos);
    EXPECT_NE(port.trace.find("Delta: End of _dalta_calc_sig\n"), std::string::npos);
    port.keep_alive_ok = false;
    vcmG.error = 0;
    EXPECT_EQ(upi_delta_start_check(w, 1, 0), UPI_ERR_GENERAL);
}

TEST_F(InstallerTest, DumpModePrintsWhatTheToolPrints) {
    fd::header h = fd::image_header();
    h[fd::OLD_SIZE] = 0x30000;
    h[fd::NEW_SIZE] = 0x31000;
    h[fd::DEL_SIG] = 0xABCDEF01;
    fd::bytes d = fd::make_record(h, fd::bytes(64, 1));
    h[fd::NEW_OFFSET] = 7;
    fd::bytes second = fd::make_record(h, fd::bytes(8, 2));
    fd::bytes t = fd::name_table({"fw"});
    d.insert(d.end(), second.begin(), second.end());
    d.insert(d.end(), t.begin(), t.end());
    port.delta = d;
    dd.mode = 300;
    EXPECT_EQ(run(), 0u) << port.trace;
    EXPECT_TRUE(g_applied.ops.empty());
    std::string dump = fd::dump(d);
    EXPECT_EQ(port.trace, dump);
    EXPECT_NE(dump.find("Delta: Delta Info: del_sig - 0xabcdef01\n"), std::string::npos);
    EXPECT_NE(dump.find("Delta: Delta Info: newSize - 200704\n"), std::string::npos);
    EXPECT_NE(dump.find("Delta: Delta Info: delta_size - 164\n"), std::string::npos);
    EXPECT_NE(dump.find("Delta: Delta Info: newOffset - 7\n"), std::string::npos);

    // The RAM figure is the largest record's need.
    dd.mode = 0;
    uint32_t figure = 1;
    EXPECT_EQ(upi_get_required_ram(&figure, &dd), 0u);
    EXPECT_EQ(figure, 0x20000u);
    uint32_t v = upi_get_delta_version(nullptr, nullptr, 0);
    EXPECT_EQ(v, UPI_PROTOCOL_VERSION);
    uint32_t old_size = 0;
    EXPECT_EQ(upi_get_old_size(&dd, &old_size), 0u);
    EXPECT_EQ(old_size, 0x30000u);
}

// A two-partition package: an image record and a name table listing one more.
fd::bytes multi_delta(const std::vector<std::string> &names) {
    fd::header h = fd::image_header();
    h[fd::RUNTYPE_FLAGS] = fd::kRunMulti;
    fd::bytes d = fd::make_record(h, fd::bytes(100, 3));
    fd::bytes t = fd::name_table(names, fd::kRunMulti);
    d.insert(d.end(), t.begin(), t.end());
    return d;
}

TEST_F(InstallerTest, MultiPartitionScoutAndMarker) {
    port.make_folder();
    ASSERT_FALSE(port.folder.empty());
    dd.temp_path = port.folder.c_str();
    dd.partition_count = 2;
    fd::bytes d = multi_delta({"modem"});
    uint32_t sig = le32(d.data());
    std::vector<uint8_t> sig_bytes(d.begin(), d.begin() + 4);
    port.delta = d;

    struct {
        const char *name;
        bool marker;
        uint32_t r101, r6;
        std::vector<uint32_t> ops;
        uint32_t code;
        const char *line;
    } cases[] = {
        {"scout then update", false, 0, 0, {101, 3}, 0, nullptr},
        {"resume by the marker", true, 0, 0, {0}, 0, nullptr},
        {"already target", false, UPI_ERR_NOT_SOURCE, 0, {101, 6}, 0, "Delta: Input is already target\n"},
        {"neither",
         false,
         UPI_ERR_NOT_SOURCE,
         UPI_ERR_NOT_TARGET,
         {101, 6},
         UPI_ERR_NOT_SOURCE,
         "Delta: Input is neither source nor target\n"},
        {"scout fails otherwise",
         false,
         UPI_ERR_FLASH_SIG,
         0,
         {101},
         UPI_ERR_FLASH_SIG,
         "Delta: Unknown error in scout\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_applied = applier_log{};
        g_applied.result_101 = c.r101;
        g_applied.result_6 = c.r6;
        bool marker_during_update = false;
        g_applied.on_run = [&](uint32_t op) {
            if (op == 3) marker_during_update = port.file("update_started") == sig_bytes;
        };
        if (c.marker) port.put_file("update_started", sig_bytes);
        port.trace.clear();
        EXPECT_EQ(run(), c.code) << port.trace;
        EXPECT_EQ(g_applied.ops, c.ops);
        if (c.line) {
            EXPECT_NE(port.trace.find(c.line), std::string::npos) << port.trace;
        }
        if (c.ops.size() == 2 && c.ops[1] == 3) {
            EXPECT_TRUE(marker_during_update);
        }
        if (c.code == 0 && !c.marker && c.r101 == 0) {
            EXPECT_FALSE(port.file_exists("update_started"));
        }
        if (c.marker) std::remove((port.folder + "/update_started").c_str());
    }
    // A marker of another package does not resume it.
    port.put_file("update_started", {1, 2, 3, 4});
    g_applied = applier_log{};
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(g_applied.ops, (std::vector<uint32_t>{101, 3}));
    (void)sig;
    EXPECT_EQ(port.refused_paths, 0u);
}

TEST_F(InstallerTest, MultiPartitionNamesMustMatchAPartition) {
    dd.partition_count = 2;
    port.delta = multi_delta({"dsp"});
    EXPECT_EQ(run(), UPI_ERR_NO_PARTITION);
    EXPECT_NE(port.trace.find("Delta: Error - Partition Number 0 (dsp) not found in the device data\n"),
              std::string::npos);
    EXPECT_TRUE(g_applied.ops.empty());
    // A name matches the entry whose name begins with it.
    port.make_folder();
    dd.temp_path = port.folder.c_str();
    port.delta = multi_delta({"mod"});
    EXPECT_EQ(run(), 0u);
}

}  // namespace
