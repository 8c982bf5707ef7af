// An application on the real program gets positions and NMEA from the
// scenario's track through its GNSS handle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/firmware_process.h"

using namespace std::chrono_literals;

namespace {

// Reads the built application from the path set at build time, or else from the sdk folder beside
// the firmware binary. A missing file gives "", which the test reports as not built.
std::string gnss_app_bytes() {
#ifdef GNSS_APP_SO
    std::ifstream in(GNSS_APP_SO, std::ios::binary);
#else
    std::ifstream in((std::filesystem::path(FIRMWARE_BIN).parent_path() / "sdk" / "gnss_app.so").string(),
                     std::ios::binary);
#endif
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GnssApp, GetsPositionsAndNmeaFromTheScenarioTrack) {
    std::string app = gnss_app_bytes();
    ASSERT_FALSE(app.empty()) << "GNSS application not built";
    // The process id keeps test processes running at the same time out of each other's folder.
    std::string dir = std::filesystem::temp_directory_path() / ("gnss-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the track is complete before the
    // firmware starts. The blank line splits it into two blocks.
    std::ofstream(dir + "/track.nmea")
        << "$GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
           "$GPRMC,120000.00,A,4807.0380,N,01131.0000,E,0.0,0.0,010126,,,A*6C\r\n"
           "\r\n"
           "$GPGGA,120001.00,4807.0390,N,01131.0010,E,1,08,0.9,545.5,M,46.9,M,,*4F\r\n";
    std::ofstream(dir + "/scenario.ini")
        << "[gnss]\nnmea_file=" << dir << "/track.nmea\nlat=48.1173\nlon=11.5167\nalt=545\n";

    FirmwareProcess fw({"--root", "@ROOT", "--time-scale", "10", "--modem", dir + "/scenario.ini"});
    // The root is asked from the running process, so the application is installed after the first
    // start and needs the reboot below.
    std::filesystem::create_directories(fw.root() + "/efs/mod");
    { std::ofstream(fw.root() + "/efs/mod/gnss.bin", std::ios::binary) << app; }
    { std::ofstream(fw.root() + "/efs/mod/appcfg.ini") << "[gnss.bin]\nrun=1\ndelay=0\n"; }
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log();
    // The configuration written after the start takes effect at the next boot.
    ASSERT_EQ(kill(fw.pid(), SIGHUP), 0);
    ASSERT_TRUE(fw.wait_log_count("gnss_app: running", 1, 30s)) << fw.log();
    // These are the lat, lon and alt of scenario.ini. The track's own figures would differ:
    // 01131.0000 is 11.516667 degrees, and its altitude is 545.4.
    EXPECT_TRUE(fw.wait_log_count("gnss_app: position 48.117300 11.516700 545.0", 1, 20s)) << fw.log();
    EXPECT_TRUE(fw.wait_log_count("gnss_app: nmea", 2, 20s)) << fw.log();
    std::string log = fw.log();
    EXPECT_NE(log.find("first $GPGGA,120000.00"), std::string::npos) << log;
    EXPECT_NE(log.find("first $GPGGA,120001.00"), std::string::npos) << "the blocks follow one another";
    std::filesystem::remove_all(dir);
}

}  // namespace
