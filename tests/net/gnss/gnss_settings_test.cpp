// GNSS settings: storage on set, the cache only at the next load, the location
// stack's files, XTRA enable and injection, the device setting, engine reset.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gnss_fixture.h"
#include "net/gnss/gnss_settings.h"
#include "ovra/ovra_fs.h"

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does; a test that must
// tell them apart has to ask for the file's existence.
std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GnssSettings : public GnssTest {
   protected:
    std::string file(const char *fs_path) { return read_host(fw.host_path(fs_path)); }
    // An NV item of the modem as its store keeps it.
    void put_nv(const std::string &name, std::vector<uint8_t> bytes) {
        // Writes the item behind the firmware's back, which lets a test build combinations that
        // the setters do not produce. The temporary stream is closed at the end of the statement,
        // so the bytes are in the file before the next request.
        std::ofstream(fw.root() + "/modem/nv/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(GnssSettings, AFreshRootHasTheFactoryFilesAndValues) {
    EXPECT_EQ(file("/GNSS/TBFcfg"), "1");
    EXPECT_EQ(file("/location/location.conf"), "XTRA_FILE_DURATION_HOURS=24");
    EXPECT_EQ(file("/location/xtra_urc.conf"), "0");
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(_ovra_gnss_load_settings(h), 1);
    // The outputs start at values that differ from the expected ones, here 9 against 0, so a
    // getter that reports success without writing is noticed.
    uint8_t b = 9;
    uint32_t w = 0;
    ASSERT_EQ(ovra_gnss_conf(h, 0, &b), 1);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(ovra_gnss_conf(h, 1, &w), 1);
    EXPECT_EQ(w, 1u);
    ASSERT_EQ(ovra_gnss_conf(h, 2, &b), 1);
    EXPECT_EQ(b, 0) << "all systems";
    ASSERT_EQ(ovra_gnss_get_dpo(h, &b), 1);
    EXPECT_EQ(b, 0);
    uint8_t start_up = 9, stored = 9;
    ASSERT_EQ(ovra_gnss_get_service(h, 0, &start_up, &stored), 1);
    EXPECT_EQ(start_up, 0);
    EXPECT_EQ(stored, 0);
    ASSERT_EQ(ovra_gnss_get_xtra_urc(h, &b), 1);
    EXPECT_EQ(b, 0);
}

TEST_F(GnssSettings, SettingsReachTheCacheOnlyAtTheNextLoad) {
    OVRA_GNSS_HANDLE h = open();
    ASSERT_EQ(_ovra_gnss_load_settings(h), 1);
    uint8_t one = 1, galileo = 2;
    // Seven digits, the longest text this setting is shown to accept: eight digits are refused in
    // CodingsAndRefusedValues.
    uint32_t seconds = 4294967;
    ASSERT_EQ(ovra_gnss_set_conf(h, 0, &one), 1);
    ASSERT_EQ(ovra_gnss_set_conf(h, 1, &seconds), 1);
    ASSERT_EQ(ovra_gnss_set_conf(h, 2, &galileo), 1);
    ASSERT_EQ(ovra_gnss_set_conf(h, 3, &one), 1);
    // The file already holds the new number while the getter below still answers 1, which shows
    // that a set goes to storage and leaves the cache alone.
    EXPECT_EQ(file("/GNSS/TBFcfg"), "4294967");
    uint8_t b = 9;
    uint32_t w = 0;
    ASSERT_EQ(ovra_gnss_conf(h, 1, &w), 1);
    EXPECT_EQ(w, 1u) << "read from the cache";
    ASSERT_EQ(ovra_gnss_conf(h, 2, &b), 1);
    EXPECT_EQ(b, 0);

    ASSERT_EQ(_ovra_gnss_load_settings(h), 1);
    ASSERT_EQ(ovra_gnss_conf(h, 0, &b), 1);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(ovra_gnss_conf(h, 1, &w), 1);
    EXPECT_EQ(w, 4294967u);
    ASSERT_EQ(ovra_gnss_conf(h, 2, &b), 1);
    EXPECT_EQ(b, 2);
    ASSERT_EQ(ovra_gnss_conf(h, 3, &b), 1);
    EXPECT_EQ(b, 1);
}

TEST_F(GnssSettings, CodingsAndRefusedValues) {
    OVRA_GNSS_HANDLE h = open();
    uint8_t b = 2;
    // The two failures differ: -1 means that an argument was refused, such as a value out of
    // range, an unknown item or a null pointer, and 0 means that the operation itself failed.
    EXPECT_EQ(ovra_gnss_set_conf(h, 0, &b), -1);
    EXPECT_EQ(ovra_gnss_set_conf(h, 4, &b), -1);
    EXPECT_EQ(ovra_gnss_set_conf(h, 0, nullptr), -1);
    EXPECT_EQ(ovra_gnss_conf(nullptr, 0, &b), -1);
    uint32_t eight_digits = 12345678;
    EXPECT_EQ(ovra_gnss_set_conf(h, 1, &eight_digits), 0);
    EXPECT_EQ(file("/GNSS/TBFcfg"), "1") << "nothing written";

    uint8_t unknown = 9;  // stored as mask 7, read back as 7
    ASSERT_EQ(ovra_gnss_set_conf(h, 2, &unknown), 1);
    // This loader hands back the stored value directly, so the coding can be checked without
    // reloading the whole cache.
    ASSERT_EQ(_ovra_gnss_conf_load(h, 2, &b), 1);
    EXPECT_EQ(b, 7);

    // Written past the setter, which would have refused it. The reader has its own length limit,
    // and an empty file is a failure too, not a value of 0.
    fw.put_file("/GNSS/TBFcfg", "12345678");
    uint32_t w = 0;
    EXPECT_EQ(_ovra_gnss_conf_load(h, 1, &w), 0) << "8 characters";
    fw.put_file("/GNSS/TBFcfg", "");
    EXPECT_EQ(_ovra_gnss_conf_load(h, 1, &w), 0);
}

TEST_F(GnssSettings, XtraEnableIsFourItemsThatMustAgree) {
    OVRA_GNSS_HANDLE h = open();
    // XTRA enable: (0,0,1,1) is 0, (1,1,1,1) is 1, any other combination fails.
    ASSERT_EQ(ovra_gnss_set_service(h, 0, 1), 1);
    uint8_t start_up = 9, stored = 9;
    ASSERT_EQ(ovra_gnss_get_service(h, 0, &start_up, &stored), 1);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(start_up, 0) << "the cache keeps the start-up value";
    EXPECT_EQ(ovra_gnss_set_service(h, 0, 2), -1);
    EXPECT_EQ(ovra_gnss_set_service(h, 1, 0), 1);
    // The set above left all four items at 1. Clearing the second one gives a combination with no
    // meaning, so the getter fails instead of picking a side, and loading the assistance settings
    // fails with it.
    put_nv("item_4927", {0});  // 0x133F: (1, 0, 1, 1)
    EXPECT_EQ(ovra_gnss_get_service(h, 0, &start_up, &stored), 0);
    EXPECT_EQ(_ovra_gnss_load_assistance(h), 0);
}

TEST_F(GnssSettings, LocationFilesKeepTheirOtherKeys) {
    OVRA_GNSS_HANDLE h = open();
    uint32_t hours = 0;
    // The key stands between two others, so the rewrite has to keep what comes before and after
    // it. The expected text also shows that the final line break is dropped.
    fw.put_file("/location/location.conf", "A=1\nXTRA_FILE_DURATION_HOURS=72\nB=2\n");
    ASSERT_EQ(_ovra_gnss_read_xtra_duration(h, &hours), 1);
    EXPECT_EQ(hours, 72u);
    ASSERT_EQ(ovra_gnss_set_xtra_duration(h, 168), 1);
    EXPECT_EQ(file("/location/location.conf"), "A=1\nXTRA_FILE_DURATION_HOURS=168\nB=2");
    // The setter accepts 24 and 168 and the reader 72, but 48 is turned down on both sides: here
    // as an argument, and further down as file content.
    EXPECT_EQ(ovra_gnss_set_xtra_duration(h, 48), -1);

    fw.put_file("/location/location.conf", "A=1\nB=2");
    EXPECT_EQ(_ovra_gnss_read_xtra_duration(h, &hours), 0) << "no key";
    ASSERT_EQ(ovra_gnss_set_xtra_duration(h, 24), 1);
    EXPECT_EQ(file("/location/location.conf"), "A=1\nB=2\nXTRA_FILE_DURATION_HOURS=24") << "appended";
    // A leftover file with the .new ending would mean that the rewrite was not completed.
    EXPECT_FALSE(fw.file_exists("/location/location.conf.new"));

    fw.put_file("/location/location.conf", "XTRA_FILE_DURATION_HOURS=48");
    EXPECT_EQ(_ovra_gnss_read_xtra_duration(h, &hours), 0);

    uint8_t flag = 9;
    // Text in the file, and whether reading it succeeds: "0" and "1" are values, while another
    // character or no text at all is a failure.
    const std::pair<const char *, int> urc[] = {{"1", 1}, {"0", 1}, {"x", 0}, {"", 0}};
    for (auto [text, ok] : urc) {
        fw.put_file("/location/xtra_urc.conf", text);
        EXPECT_EQ(_ovra_gnss_read_xtra_urc(h, &flag), ok) << '"' << text << '"';
    }
    // Puts a valid duration back, since the 48 written above would make the load fail by itself.
    // Now the empty xtra_urc.conf, left by the last round of the loop, is the one remaining
    // reason.
    fw.put_file("/location/location.conf", "XTRA_FILE_DURATION_HOURS=24");
    EXPECT_EQ(_ovra_gnss_load_assistance(h), 0) << "xtra_urc.conf is empty";
    ASSERT_EQ(ovra_gnss_set_xtra_urc(h, 1), 1);
    EXPECT_EQ(file("/location/xtra_urc.conf"), "1");
    ASSERT_EQ(ovra_gnss_get_xtra_urc(h, &flag), 1);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(_ovra_gnss_load_assistance(h), 1);
}

TEST_F(GnssSettings, PowerOptimisationAndTheDeviceSetting) {
    OVRA_GNSS_HANDLE h = open();
    uint8_t mode = 3;
    EXPECT_EQ(ovra_gnss_set_dpo(h, &mode), -1);
    mode = 2;
    ASSERT_EQ(ovra_gnss_set_dpo(h, &mode), 1);
    // The getter answers from the cache, so the stored mode shows up only after this load.
    ASSERT_EQ(_ovra_gnss_load_settings(h), 1);
    uint8_t got = 9;
    ASSERT_EQ(ovra_gnss_get_dpo(h, &got), 1);
    EXPECT_EQ(got, 2);

    uint32_t value = 0;
    EXPECT_EQ(ovra_gnss_set_setting(h, 5), 0) << "no device-information handle before an enable";
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_NMEA), 1);
    ASSERT_EQ(ovra_gnss_set_setting(h, 0x1234), 1);
    ASSERT_EQ(ovra_gnss_get_setting(h, &value), 1);
    EXPECT_EQ(value, 0x1234u);
}

TEST_F(GnssSettings, XtraGoesInPartsOf1024Bytes) {
    OVRA_GNSS_HANDLE h = open();
    // File size and the parts it must be cut into: 1025 leaves a last part of one byte, 2048
    // divides evenly and must not add an empty third part, and 10 fits in a single part.
    const std::pair<size_t, std::vector<size_t>> table[] = {
        {1025, {1024, 1}},
        {2048, {1024, 1024}},
        {10, {10}},
    };
    for (auto &[size, parts] : table) {
        std::string data(size, '\0');
        // The size is part of the pattern, so the content changes from round to round (the first
        // byte is 1, then 0, then 10) and data left from an earlier round would not match.
        for (size_t i = 0; i < size; ++i) data[i] = char(i * 7 + size);
        fw.put_file("/GNSS/xtra.bin", data);
        // The simulated modem keeps adding to its record of parts, so each round looks at those
        // after this count.
        size_t before = modem_loc_ctl_xtra_parts().size();
        ASSERT_EQ(ovra_gnss_inject_xtra_file(h), 1) << size;
        auto got = modem_loc_ctl_xtra_parts();
        ASSERT_EQ(got.size() - before, parts.size()) << size;
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) {
            auto &p = got[before + i];
            EXPECT_EQ(p.data.size(), parts[i]);
            // Part numbers start at 1, and each part repeats the number of parts and the size of
            // the whole file.
            EXPECT_EQ(p.part, i + 1);
            EXPECT_EQ(p.total_parts, parts.size());
            EXPECT_EQ(p.total_size, size);
            joined.append(p.data.begin(), p.data.end());
        }
        EXPECT_EQ(joined, data);
    }
    fw.put_file("/GNSS/xtra.bin", "");
    EXPECT_EQ(ovra_gnss_inject_xtra_file(h), 0) << "empty file";
    std::filesystem::remove(fw.host_path("/GNSS/xtra.bin"));
    EXPECT_EQ(ovra_gnss_inject_xtra_file(h), 0) << "no file";
}

TEST_F(GnssSettings, AMutedLocationServiceFailsTheInjectionWithinItsBound) {
    OVRA_GNSS_HANDLE h = open();
    // 3000 bytes would need three parts; with the service muted, the injection has to give up
    // without an answer.
    fw.put_file("/GNSS/xtra.bin", std::string(3000, 'x'));
    ctl("mute 0x50");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_gnss_inject_xtra_file(h), 0);
    // 5 s for the answer and 10 s for the indication at most, in kernel time (ten times faster here).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    uint8_t b = 9;
    EXPECT_EQ(ovra_gnss_conf(h, 0, &b), 1) << "the module mutex was given back";
    // The same file goes through once the service answers again, so the failed attempt left
    // nothing behind that blocks a later one.
    ctl("unmute 0x50");
    EXPECT_EQ(ovra_gnss_inject_xtra_file(h), 1);
}

TEST_F(GnssSettings, EngineResetRestartsTracking) {
    OVRA_GNSS_HANDLE h = open();
    EXPECT_EQ(ovra_gnss_reset(h, 4), -1);
    // A valid type still fails with 0 while there is no tracking to restart; the bad type above
    // gives -1 regardless.
    EXPECT_EQ(ovra_gnss_reset(h, 0), 0) << "not tracking";
    ASSERT_EQ(ovra_gnss_enable(h, OVRA_GNSS_SERVICE_NMEA), 1);
    ASSERT_EQ(ovra_gnss_start(h), 1);
    // Reset type and the modem counter that must move: types 0 and 1 both count as kind 1, type 2
    // as kind 2, and type 3 succeeds without moving either counter.
    const std::pair<uint8_t, int> table[] = {{0, 1}, {1, 1}, {2, 2}, {3, 0}};
    for (auto [type, kind] : table) {
        int before1 = modem_loc_ctl_resets(1), before2 = modem_loc_ctl_resets(2);
        ASSERT_EQ(ovra_gnss_reset(h, type), 1) << int(type);
        EXPECT_EQ(modem_loc_ctl_resets(1) - before1, kind == 1 ? 1 : 0);
        EXPECT_EQ(modem_loc_ctl_resets(2) - before2, kind == 2 ? 1 : 0);
    }
    // Without this, NMEA text recorded before the last reset would satisfy the wait and prove
    // nothing.
    GnssEvents::get().clear();
    EXPECT_TRUE(GnssEvents::get().wait([&](const GnssEvent &e) { return is_nmea(e, h); }))
        << "tracking again";
}

}  // namespace
