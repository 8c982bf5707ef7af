// The boot-time install on the real program: a package written with
// AT#OTAUPW and started with AT#OTAUP=0 is installed over the next lives
// (--no-restart: each reboot ends the program with 3 and the test starts it
// again), through the finishing states to "FOTA_SUCCESS" and the URC; a power
// cut anywhere in the install still ends in the targets; a failing entry
// halts (exit 4) every time, with nothing written after it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/fota/fota_install_fixture.h"
#include "tools/fota_delta/fota_delta.h"

using namespace std::chrono_literals;

namespace {

using fota_e2e::Bytes;
using fota_e2e::partition;

const std::string kUrc = "#OTAEV: Module Upgraded To New Fw";

// The package of the full walk: a raw image whose length is not a block
// multiple, an LZO image with the reboot-after flag, an entry not to install,
// a type-1000 entry and a file item.
struct FullPackage {
    Bytes raw = fota_e2e::pattern(300000, 1), lzo = fota_e2e::text_image(200000);
    std::vector<uint8_t> package;
    FullPackage() {
        fota_pkg_tool::Entry r;
        r.partition = 12;  // "tz"
        r.payload = raw;
        r.check_target = true;
        r.target = raw;
        fota_pkg_tool::Entry l;
        l.partition = 15;  // "rpm"
        l.agent_type = 1;
        l.payload = fota_pkg_tool::lzo_payload(lzo, fota_e2e::kBlock);
        l.reboot_after = 1;
        l.check_target = true;
        l.target = lzo;
        fota_pkg_tool::Entry skipped;
        skipped.partition = 33;  // "tz_devcfg"
        skipped.install = 0;
        skipped.payload.assign(5000, 0x77);
        fota_pkg_tool::Entry none;
        none.partition = 10;
        none.agent_type = 1000;
        none.payload.assign(16, 0x11);
        fota_pkg_tool::Entry files;
        files.agent_type = 4;
        files.payload = fota_pkg_tool::fs_payload({{1, 1, "/data/fota/", "new.txt", Bytes{'h', 'i', '\n'}}});
        package = fota_pkg_tool::build({r, l, skipped, none, files});
    }
};

TEST(FotaInstall, AFullPackageWalksToTheUrcAndTheMarkerAndEachPartitionProvesItsTarget) {
    fota_e2e::Root root;
    FullPackage p;
    fota_e2e::write_and_start(root.path, p.package);
    std::string out;
    const int lives = fota_e2e::walk(root.path, &out, kUrc);
    ASSERT_GT(lives, 3) << out;
    EXPECT_NE(out.find(kUrc), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(root.path + "/efs/FOTA_SUCCESS"));
    EXPECT_EQ(fota_e2e::state(root.path), 0xFFFF);
    EXPECT_EQ(FirmwareProcess::read_file(root.path + "/efs/data/fota/new.txt"), "hi\n");

    // The package area was cleaned: a check finds no tag. A package whose
    // sources are what the install should have left then checks clean.
    const int port = tcp_free_port();
    FirmwareProcess fw({"--root", root.path, "--uart1", "tcp:127.0.0.1:" + std::to_string(port),
                        "--time-scale", fota_e2e::kScale, "--no-restart"});
    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 30s)) << fw.err();
    ASSERT_NE(host.ask("AT", "\r\nOK\r\n", 60s).find("OK"), std::string::npos) << fw.log();
    EXPECT_NE(host.ask("AT#OTAUP=1", "ERROR", 60s).find("#OTAUP: error 10"), std::string::npos) << fw.log();
    Bytes raw_padded = p.raw, lzo_padded = p.lzo;
    raw_padded.resize(3 * fota_e2e::kBlock, 0xFF);
    lzo_padded.resize(2 * fota_e2e::kBlock, 0xFF);
    std::vector<fota_pkg_tool::Entry> proofs;
    for (auto [index, source] : {std::pair{uint16_t(12), raw_padded}, std::pair{uint16_t(15), lzo_padded},
                                 std::pair{uint16_t(33), Bytes(256 * 1024, 0xFF)}}) {
        fota_pkg_tool::Entry e;
        e.partition = index;
        e.check_source = true;
        e.source = source;
        e.payload.assign(4, 0);
        proofs.push_back(e);
    }
    const std::vector<uint8_t> proof = fota_pkg_tool::build(proofs);
    ASSERT_NE(host.ask("AT#OTAUPW=" + std::to_string(proof.size()), ">>>", 30s).find(">>>"),
              std::string::npos);
    host.type(std::string(proof.begin(), proof.end()));
    ASSERT_NE(host.ask("", "\r\nOK\r\n", 60s).find("OK"), std::string::npos) << fw.log();
    const std::string answer = host.ask("AT#OTAUP=1,1", "\r\nOK\r\n", 60s);
    EXPECT_NE(answer.find("\r\nOK\r\n"), std::string::npos) << answer << fw.log();
    EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
}

// A power cut at the k-th flash write or erase of the first install life,
// then plain lives: the update ends all the same, every target in place.
class FotaInstallCut : public ::testing::TestWithParam<int> {};

TEST_P(FotaInstallCut, TheUpdateCompletesAndEveryPartitionHoldsItsTarget) {
    fota_e2e::Root root;
    fota_e2e::seed_items(root.path);
    const Bytes raw = fota_e2e::pattern(300000, 2), lzo = fota_e2e::text_image(270000);
    const Bytes slot = fota_e2e::pattern(1000, 3);
    fota_pkg_tool::Entry r;
    r.partition = 12;
    r.payload = raw;
    fota_pkg_tool::Entry l;
    l.partition = 1;  // "apps"
    l.agent_type = 1;
    l.payload = fota_pkg_tool::lzo_payload(lzo, fota_e2e::kBlock);
    fota_pkg_tool::Entry items;
    items.partition = 2;  // the slot
    items.agent_type = 3;
    items.payload = slot;
    fota_pkg_tool::Entry files;
    files.agent_type = 4;
    files.payload = fota_pkg_tool::fs_payload({{1, 1, "/data/a/", "one", Bytes(20000, 'x')},
                                               {1, 1, "/data/b/c/", "two", Bytes(9000, 'y')},
                                               {1, 0, "/data/a/", "gone", {}}});
    fota_e2e::write_and_start(root.path, fota_pkg_tool::build({r, l, items, files}));
    std::string out;
    EXPECT_EQ(fota_e2e::cut_life(root.path, GetParam(), &out), -1) << "no cut at " << GetParam() << "\n"
                                                                   << out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_TRUE(std::filesystem::exists(root.path + "/efs/FOTA_SUCCESS"));
    Bytes want = raw;
    want.resize(3 * fota_e2e::kBlock, 0xFF);
    EXPECT_TRUE(partition(root.path, "tz", want.size()) == want);
    want = lzo;
    want.resize(3 * fota_e2e::kBlock, 0xFF);
    EXPECT_TRUE(partition(root.path, "apps", want.size()) == want);
    const Bytes ico = partition(root.path, "ico", 0x40200);
    const size_t at = 0x400 + 8 + 2 * 0x7800;
    EXPECT_EQ(fota_e2e::le32(ico.data() + at), 0xC5C5BEEFu);
    EXPECT_EQ(fota_e2e::le32(ico.data() + at + 4), slot.size());
    EXPECT_TRUE(Bytes(ico.begin() + long(at + 12), ico.begin() + long(at + 12 + slot.size())) == slot);
    EXPECT_EQ(FirmwareProcess::read_file(root.path + "/efs/data/a/one"), std::string(20000, 'x'));
    EXPECT_EQ(FirmwareProcess::read_file(root.path + "/efs/data/b/c/two"), std::string(9000, 'y'));
}

// Spread over the raw blocks (2-15), the state write after them (18), the LZO
// blocks (24), the items phases (60 backup, 140 merge, 170 clear, 182), the
// progress writes of the file items (190, 195) and the copy-area erase.
INSTANTIATE_TEST_SUITE_P(Spread, FotaInstallCut,
                         ::testing::Values(2, 9, 15, 18, 24, 60, 140, 170, 182, 190, 195, 300, 600));

// A failing entry: its text, exit 4, and again on the next life; the record
// keeps the entry and nothing is written after the failure.
TEST(FotaInstall, AFailingEntryHaltsEveryLifeAndWritesNothingAfterIt) {
    struct Case {
        const char *name;
        std::function<void(fota_pkg_tool::Entry &)> make;
        const char *text;
    };
    const Case cases[] = {
        {"LZO header",
         [](fota_pkg_tool::Entry &e) {
             e.agent_type = 1;
             e.payload = fota_pkg_tool::lzo_payload(Bytes(1000, 1), fota_e2e::kBlock);
             e.payload[5] ^= 1;
         },
         "Agent Compressor Error -3"},
        {"type 7", [](fota_pkg_tool::Entry &e) { e.agent_type = 7; }, "Unsupported agent 0x07"},
        {"path with ..",
         [](fota_pkg_tool::Entry &e) {
             e.agent_type = 4;
             e.payload = fota_pkg_tool::fs_payload({{1, 1, "/data/../../x/", "f", Bytes(10, 1)}});
         },
         "Agent filesystem Error -4"},
        {"slot 5",
         [](fota_pkg_tool::Entry &e) {
             e.agent_type = 3;
             e.partition = 5;
         },
         "Agent XQCN Error -7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fota_e2e::Root root;
        fota_e2e::seed_items(root.path);
        fota_pkg_tool::Entry first;
        first.partition = 12;
        first.payload = fota_e2e::pattern(1000, 4);
        fota_pkg_tool::Entry bad;
        bad.partition = 15;
        bad.payload.assign(100, 0x42);
        c.make(bad);
        fota_pkg_tool::Entry after;
        after.partition = 33;
        after.payload = fota_e2e::pattern(1000, 5);
        fota_e2e::write_and_start(root.path, fota_pkg_tool::build({first, bad, after}));
        const Bytes rpm = partition(root.path, "rpm", 256 * 1024), ico = partition(root.path, "ico", 0x40200);
        for (int life = 0; life < 2; life++) {
            FirmwareProcess fw(
                {"--root", root.path, "--uart1", "none", "--time-scale", fota_e2e::kScale, "--no-restart"});
            EXPECT_EQ(fw.wait_exit(120s), 4) << fw.log();
            EXPECT_NE(fw.log().find(c.text), std::string::npos) << fw.log();
            EXPECT_EQ(fota_e2e::state(root.path), 1);
        }
        EXPECT_TRUE(partition(root.path, "rpm", 256 * 1024) == rpm);
        EXPECT_TRUE(partition(root.path, "ico", 0x40200) == ico);
        EXPECT_TRUE(partition(root.path, "tz_devcfg", 1000) == Bytes(1000, 0xFF));
    }
}

// A delta entry that the installer refuses at its start check or its
// parameter block: "Agent RB Error", exit 4 in every life, the target as it was.
TEST(FotaInstall, ARefusedDeltaHaltsEveryLifeAndLeavesItsTargetAlone) {
    namespace fd = fota_delta;
    auto delta = [](fd::header h) {
        fd::bytes d = fd::make_record(h, fd::bytes(300, 0x11));
        const fd::bytes t = fd::name_table({"tz"});
        d.insert(d.end(), t.begin(), t.end());
        return d;
    };
    struct Case {
        const char *name;
        uint32_t ram, block, backups;
        uint32_t version;  // 0: the current one
        bool flip;         // a byte of the signed record changed
        const char *text;
    };
    const Case cases[] = {
        {"flipped byte", 0x40000, fota_e2e::kBlock, 2, 0, true, "installer result 0x8000013C"},
        {"other version", 0x40000, fota_e2e::kBlock, 2, 0x106102, false, "installer result 0x80000141"},
        {"too little RAM", 0x10100, fota_e2e::kBlock, 2, 0, false, "installer result 0x8000001E"},
        {"21 backups", 0x40000, fota_e2e::kBlock, 21, 0, false, "Agent RB Error -2"},
        {"block size off", 0x40000, 0x10000, 2, 0, false, "Agent RB Error -4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fota_e2e::Root root;
        fd::header h = fd::image_header();
        if (c.version) h[fd::VER] = c.version;
        fd::bytes body = delta(h);
        if (c.flip) body[150] ^= 0x20;
        fota_pkg_tool::Entry e;
        e.partition = 12;
        e.agent_type = 2;
        for (uint32_t v : {c.ram, c.block, c.backups})
            for (int i = 0; i < 4; i++) e.payload.push_back(uint8_t(v >> (8 * i)));
        e.payload.insert(e.payload.end(), body.begin(), body.end());
        fota_e2e::write_and_start(root.path, fota_pkg_tool::build({e}));
        const Bytes tz = partition(root.path, "tz", 1024 * 1024);
        for (int life = 0; life < 2; life++) {
            FirmwareProcess fw(
                {"--root", root.path, "--uart1", "none", "--time-scale", fota_e2e::kScale, "--no-restart"});
            EXPECT_EQ(fw.wait_exit(120s), 4) << fw.log();
            EXPECT_NE(fw.log().find(c.text), std::string::npos) << fw.log();
            EXPECT_NE(fw.log().find("Agent RB Error"), std::string::npos);
            EXPECT_EQ(fota_e2e::state(root.path), 0);
        }
        EXPECT_TRUE(partition(root.path, "tz", 1024 * 1024) == tz);
    }
}

// A delta entry made by the delta tool from the partition's image to a new
// one installs in place across the boot walk.
TEST(FotaInstall, ADeltaEntryTurnsItsPartitionIntoTheNewImage) {
    namespace fd = fota_delta;
    fota_e2e::Root root;
    const Bytes old_image = fota_e2e::text_image(600000);
    Bytes new_image = old_image;
    for (size_t i = 100000; i < 130000; i++) new_image[i] = uint8_t(i * 7);
    new_image.resize(700000, 0x3C);
    std::filesystem::create_directories(root.path + "/partitions");
    std::ofstream(root.path + "/partitions/tz.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(old_image.data()), long(old_image.size()));
    fd::image_options opt;
    opt.sector_size = fota_e2e::kBlock;
    opt.buffers = 2;
    const fd::image_delta d = fd::make_image_delta(old_image, new_image, opt);
    fd::bytes delta = d.record;
    const fd::bytes names = fd::name_table({"tz"});
    delta.insert(delta.end(), names.begin(), names.end());
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.agent_type = 2;
    for (uint32_t v : {d.ram_size, fota_e2e::kBlock, opt.buffers})
        for (int i = 0; i < 4; i++) e.payload.push_back(uint8_t(v >> (8 * i)));
    e.payload.insert(e.payload.end(), delta.begin(), delta.end());
    e.check_target = true;
    e.target = new_image;
    fota_e2e::write_and_start(root.path, fota_pkg_tool::build({e}));
    std::string out;
    ASSERT_GT(fota_e2e::walk(root.path, &out), 0) << out;
    EXPECT_TRUE(partition(root.path, "tz", new_image.size()) == new_image);
}

}  // namespace
