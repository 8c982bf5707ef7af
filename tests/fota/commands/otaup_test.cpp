// #OTAUPW, #OTAUP and #M2MBACKUP on an AT port of the booted firmware, with
// packages of the package tool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "platform/flash/flash.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Boots the firmware on the bench, talks to it through an AT terminal and compares the replies
// with what ends up in flash. A test usually pushes a package through transfer(), which waits for
// the prompt before it sends data, then sends command lines with run() or final_of(). The state
// record is read back beside the terminal, through the library, so a reply of OK is not the only
// evidence of a start. SetUp has to bind the terminals before the boot and wait for the main loop
// before the first line is sent.
class Otaup : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw_.boot());
        ASSERT_TRUE(fw_.wait_for_main_loop());
        // An OK to the test form shows that the command is registered and the port answers, so a
        // later failure belongs to the test's own line.
        ASSERT_TRUE(final_of("AT#OTAUP=?").find("OK") != std::string::npos);
    }
    void TearDown() override { flash_ctl_reset(); }
    // Sends a line and collects the output up to its final result, and the
    // events queued behind it.
    std::string run(const std::string &line, std::chrono::seconds limit = 30s) {
        uart_.send(line + "\r");
        std::string out;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            out += uart_.read_all(20ms, 500ms);
            // The search covers all output collected so far, so a final result split over two
            // reads is still found. When the limit passes without one, the partial text is
            // returned and the caller's check fails on it.
            if (out.find("\r\nOK\r\n") != std::string::npos || out.find("ERROR\r\n") != std::string::npos)
                break;
        }
        // Reading on after the result also empties the port, so late events of this command do not
        // show up in the output of the next one.
        return out + uart_.read_all(300ms, 2s);
    }
    std::string final_of(const std::string &line) {
        std::string out = run(line);
        // OK is looked for first, so output holding both words counts as OK. With neither, the raw
        // text comes back and a failed comparison prints it.
        return out.find("\r\nOK\r\n") != std::string::npos ? "OK"
               : out.find("ERROR") != std::string::npos    ? "ERROR"
                                                           : out;
    }
    // Writes bytes with AT#OTAUPW (or another transfer command); its final result.
    std::string transfer(const std::string &line, const Bytes &data) {
        uart_.send(line + "\r");
        // A command refused before the prompt returns this text, which never equals "OK" and shows
        // what the port said instead.
        if (!uart_.expect(">>>", 10s)) return "no prompt: " + uart_.pending();
        // The last piece is the remainder: 300000 bytes go out as 73 pieces of 4096 and one of
        // 992.
        for (size_t off = 0; off < data.size(); off += 4096)
            uart_.send(std::string_view(reinterpret_cast<const char *>(data.data()) + off,
                                        std::min<size_t>(4096, data.size() - off)));
        std::string out;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until && out.find("OK\r\n") == std::string::npos &&
               out.find("ERROR") == std::string::npos)
            out += uart_.read_all(20ms, 500ms);
        return out.find("OK\r\n") != std::string::npos ? "OK" : out;
    }
    // The first two bytes of the record, low byte first. The tests expect 0xFFFF as long as no
    // start was recorded.
    static uint16_t state() {
        uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
        EXPECT_EQ(ovra_fota_state_get(r), 1);
        return uint16_t(r[0] | r[1] << 8);
    }
    // Reads two bytes, low byte first, so the offset may be at most the record size minus 2.
    static uint16_t field(size_t at) {
        uint8_t r[OVRA_FOTA_STATE_RECORD_SIZE];
        EXPECT_EQ(ovra_fota_state_get(r), 1);
        return uint16_t(r[at] | r[at + 1] << 8);
    }
    // Declared before the terminal, so the firmware is constructed first and destroyed last, and
    // the terminal never outlives it.
    FirmwareBench fw_{FirmwareBench::Options{10.0}};
    AtTerminal uart_{1};
};

// Builds two entries, one with a payload and one without. The payload pattern starts 7, 38, 69 and
// repeats after 256 bytes.
Bytes package(size_t payload, bool bad_digest = false) {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;  // "tz" is erased: its first 0 bytes match
    e.payload.resize(payload);
    for (size_t i = 0; i < payload; i++) e.payload[i] = uint8_t(i * 31 + 7);
    fota_pkg_tool::Entry items;  // type 3: reported as "ico", index 5
    items.partition = 1;
    items.agent_type = 3;
    items.check_source = true;
    Bytes p = fota_pkg_tool::build({e, items});
    // The flip comes after build(), so the header keeps the digest of the unflipped bytes while
    // all sizes stay right. That leaves the digest comparison as the check that fails.
    if (bad_digest) p.back() ^= 1;
    return p;
}

TEST_F(Otaup, AWrittenPackageChecksAtEveryVerboseLevel) {
    const Bytes good = package(300000);
    ASSERT_EQ(transfer("AT#OTAUPW=" + std::to_string(good.size()), good), "OK");
    Bytes area(good.size());
    // Reads the package partition from offset 0, which shows that the bytes landed at its start
    // and in order, not just that the command said OK.
    ASSERT_EQ(ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, area.data(), uint32_t(area.size())),
              1);
    EXPECT_EQ(area, good);
    const std::string digest =
        "#OTAUP: [0x03] " + fota_pkg_tool::hex(fota_pkg::decode_header(good.data()).digest) + "\r\n";
    // Both entries check a source of zero bytes, so the digest printed for them is the SHA-256 of
    // empty input.
    const std::string empty = fota_pkg_tool::hex(fota_pkg_tool::sha256(nullptr, 0));
    const std::string entry = "#OTAUP: [0x0C] " + empty, items = "#OTAUP: [0x05] " + empty;
    for (int v = 0; v <= 3; v++) {
        SCOPED_TRACE(v);
        std::string out = run("AT#OTAUP=1," + std::to_string(v));
        EXPECT_NE(out.find("\r\nOK\r\n"), std::string::npos) << out;
        // Comparing the search result with v == 3 tests both directions: the line must appear at
        // level 3 and must be missing at 0, 1 and 2.
        EXPECT_EQ(out.find(digest) != std::string::npos, v == 3) << out;
        EXPECT_EQ(out.find(entry) != std::string::npos, v == 3) << out;
        EXPECT_EQ(out.find(items) != std::string::npos, v == 3) << out;
        EXPECT_EQ(out.find("#OTAEV"), std::string::npos) << out;  // a check without copies
    }

    // A digest that differs: the error always, the partition line from 2, the
    // forced event whatever the switch says.
    const Bytes bad = package(1000, true);
    ASSERT_EQ(transfer("AT#OTAUPW=" + std::to_string(bad.size()), bad), "OK");
    for (int v = 0; v <= 3; v++) {
        SCOPED_TRACE(v);
        std::string out = run("AT#OTAUP=1," + std::to_string(v));
        EXPECT_NE(out.find("#OTAUP: error 21\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("ERROR\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("#OTAUP: partition [0x03], ret 21") != std::string::npos, v >= 2) << out;
        // The partition line above cannot satisfy this search, because there the word "partition"
        // stands between the prefix and the bracket.
        EXPECT_EQ(out.find("#OTAUP: [0x03] ") != std::string::npos, v == 3) << out;
        EXPECT_NE(out.find("#OTAEV: \"INTEGRITY CHECK FAIL\",21"), std::string::npos) << out;
    }
    // Start unchecked: the check fails first, no state is written.
    EXPECT_EQ(final_of("AT#OTAUP=0"), "ERROR");
    EXPECT_EQ(state(), 0xFFFF);
}

TEST_F(Otaup, TheExtendedSwitchIsARegularFileAndModeZeroStartsAndReboots) {
    const Bytes good = package(5000);
    ASSERT_EQ(transfer("AT#OTAUPW=" + std::to_string(good.size()), good), "OK");
    // A directory of the switch's name does not switch it on.
    fw_.put_file("/config/extUrcEn/x", "");
    std::string out = run("AT#OTAUP=0,2");
    EXPECT_NE(out.find("\r\nOK\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("INTEGRITY CHECK PASS"), std::string::npos) << out;
    // The reboot is requested some time after the OK, so the test polls for it. The bench counts
    // requests and the firmware keeps answering, which lets the test go on with the same boot.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (fw_.reboot_requests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fw_.reboot_requests(), 1);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(field(4), 2);  // verbose level
    EXPECT_EQ(field(6), 3);  // trace speed

    // The directory has to go first, since a regular file cannot take a name that a directory
    // holds.
    std::filesystem::remove_all(fw_.host_path("/config/extUrcEn"));
    fw_.put_file("/config/extUrcEn", "");
    out = run("AT#OTAUP=0");
    EXPECT_NE(out.find("#OTAEV: \"INTEGRITY CHECK PASS\"\r\n"), std::string::npos) << out;

    // Mode 2: versions at the next boot.
    EXPECT_EQ(final_of("AT#OTAUP=2"), "OK");
    // Low byte 0x00 and high byte 0xFF, different from both the unwritten 0xFFFF and the 0 of a
    // started update.
    EXPECT_EQ(state(), 0xFF00);
}

TEST_F(Otaup, BadInputAndACutTransferWriteNothingChecked) {
    // Modes run from 0 to 2 and levels from 0 to 3, so "=3" and "=0,4" are the first values past
    // each range. The other lines have missing, extra, zero, oversized or non-numeric arguments.
    for (const char *line : {"AT#OTAUP=3", "AT#OTAUP=0,4", "AT#OTAUP=a", "AT#OTAUP", "AT#OTAUP?",
                             "AT#OTAUP=1,1,1", "AT#OTAUPW=0", "AT#OTAUPW=x", "AT#OTAUPW=99999999",
                             "AT#OTAUPW", "AT#M2MBACKUP=9,10", "AT#M2MBACKUP=19,10", "AT#M2MBACKUP=1,0",
                             "AT#M2MBACKUP=1,x", "AT#M2MBACKUP=1", "AT#M2MBACKUP=1,5000000"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(final_of(line), "ERROR");
    }
    // A checked package, then a cut rewrite: unchecked again.
    const Bytes good = package(5000);
    ASSERT_EQ(transfer("AT#OTAUPW=" + std::to_string(good.size()), good), "OK");
    EXPECT_EQ(final_of("AT#OTAUP=1"), "OK");
    uart_.send("AT#OTAUPW=200000\r");
    ASSERT_TRUE(uart_.expect(">>>", 10s));
    // 60000 of the announced 200000 bytes never come, so the command has to give up by itself
    // within the 20 seconds allowed below.
    uart_.send(std::string(140000, 'x'));  // past the first block, then silence
    EXPECT_TRUE(uart_.expect("ERROR\r\n", 20s)) << uart_.pending();
    OVRA_FOTA_HANDLE h = nullptr;
    ASSERT_EQ(ovra_fota_init(&h, nullptr, nullptr), 1);
    // Asks the library directly: opening still works, but the start is refused because the rewrite
    // took away the result of the earlier check. The handle is released after the refusal too.
    EXPECT_EQ(ovra_fota_start(h), 0);
    ovra_fota_deinit(h);
    EXPECT_EQ(state(), 0xFFFF);
}

TEST_F(Otaup, BackupFillsThePartitionOfItsIndex) {
    Bytes data(300000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    // Old contents: the command erases what it writes over.
    Bytes zeros(data.size() + 4096, 0);
    // Programming flash cannot turn a 0 bit back into 1, so these zeros would spoil the data and
    // the bytes behind it if the command did not erase.
    ASSERT_EQ(ovra_fota_base_partition_data_write(1, 0, zeros.data(), uint32_t(zeros.size())), 1);
    // Set after the zeros are laid down, so strict mode covers the command's writes and not this
    // preparation.
    flash_ctl_strict(1);
    ASSERT_EQ(transfer("AT#M2MBACKUP=1," + std::to_string(data.size()), data), "OK");  // "0:APPS"
    Bytes got(data.size() + 100);
    ASSERT_EQ(ovra_fota_base_partition_data_read(1, 0, got.data(), uint32_t(got.size())), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    // The data ends 992 bytes into a 4096-byte stretch, so these 100 bytes lie in the same one.
    // They held zeros before and must now read as erased.
    for (size_t i = data.size(); i < got.size(); i++) ASSERT_EQ(got[i], 0xFF) << i;
}

}  // namespace
