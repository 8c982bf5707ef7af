// The real firmware program on its tcp port: #GTP answers the serving cell's
// position after #GTPEN restarted the module, $AGNSSFDL fetches an XTRA file
// from pyftpdlib over cid 1 and $AGNSSFINJ injects it, and $GPSACP reports the
// scenario's NMEA block once $GPSP=1 started the engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/firmware_process.h"
#include "bench/tcp_host.h"
#include "e2e/peers/ftp_peers.h"

using namespace std::chrono_literals;
using ftp_peers::PyFtpd;
using ftp_peers::TempDir;

namespace {

std::string nmea(const std::string &body) {
    unsigned x = 0;
    for (char c : body) x ^= uint8_t(c);
    char cs[4];
    snprintf(cs, sizeof cs, "%02X", x);
    return "$" + body + "*" + cs;
}

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

TEST(GnssProgram, CellFixXtraDownloadAndInjectionAndPositionFromTheScenario) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("home"));
    std::string body(64 * 1024, '\0');
    for (size_t k = 0; k < body.size(); ++k) body[k] = char((k * 131 + 7) & 0xFF);
    dir.put("home/xtra.bin", body);
    PyFtpd ftp("127.0.0.1", dir.file("home"));
    ASSERT_TRUE(ftp.ready());

    dir.put("track.nmea", nmea("GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\n" +
                              nmea("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1") + "\n" +
                              nmea("GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") +
                              "\n" + nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K") + "\n");
    dir.put("modem.ini", "[cell]\nlat = 45.5\nlon = 9.25\nalt = 120\naccuracy = 30\n[gnss]\nnmea_file = " +
                             dir.file("track.nmea") + "\n");

    const int port = tcp_free_port();
    ASSERT_GT(port, 0);
    FirmwareProcess fw({"--root", "@ROOT", "--modem", dir.file("modem.ini"), "--uart1",
                        "tcp:127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 1, 30s)) << fw.log() << fw.err();
    {
        TcpHost host;
        ASSERT_TRUE(host.connect_to(port, 10s));
        EXPECT_TRUE(has(host.ask("AT#GTPENA?", "\r\nOK\r\n"), "#GTPENA: 0\r\n"));
        EXPECT_TRUE(has(host.ask("AT#GTPEN=1", "\r\nOK\r\n"), "\r\nOK\r\n"));
    }
    // #GTPEN restarts the module.
    ASSERT_TRUE(fw.wait_log_count("Cnt M2M main [0]", 2, 30s)) << fw.log() << fw.err();

    TcpHost host;
    ASSERT_TRUE(host.connect_to(port, 10s));
    EXPECT_TRUE(has(host.ask("AT+CMEE=1", "\r\nOK\r\n"), "\r\nOK\r\n"));
    EXPECT_TRUE(has(host.ask("AT#GTPENA?", "\r\nOK\r\n"), "#GTPENA: 1\r\n"));
    std::string got = host.ask("AT#GTP", "30.00\r\n", 30s);
    EXPECT_TRUE(has(got, "#GTP: 45.500000, 9.250000, 120.00, 30.00\r\n")) << got;

    // The XTRA download over cid 1, then its injection.
    EXPECT_TRUE(has(host.ask("AT#SGACT=1,1", "\r\nOK\r\n", 20s), "\r\nOK\r\n"));
    std::string url = "ftp://user:secret@127.0.0.1:" + std::to_string(ftp.port()) + "/xtra.bin";
    got = host.ask("AT$AGNSSFDL=0,\"" + url + "\"", "FTP download successful", 60s);
    ASSERT_TRUE(has(got, "\r\nOK\r\n")) << got;
    EXPECT_TRUE(has(got, "FTP download successful")) << got;
    EXPECT_TRUE(FirmwareProcess::read_file(fw.root() + "/efs/GNSS/xtra.bin") == body);
    EXPECT_TRUE(has(host.ask("AT$AGNSSFINJ=0", "OK\r\n", 30s), "\r\nOK\r\n"));
    EXPECT_FALSE(has(fw.log(), "secret")) << "the password never reaches the log";

    // The engine's position from the scenario's block.
    EXPECT_TRUE(has(host.ask("AT$GPSP=1", "OK\r\n", 10s), "\r\nOK\r\n"));
    const std::string want =
        "$GPSACP: 123519.000,4807.038N,01131.000E,0.9,545.4,3,084.4,010.2,005.5,230394,08\r\n";
    // The engine delivers its block about once a second: poll until it did.
    std::string last;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !has(last, want) && std::chrono::steady_clock::now() < end;) {
        last = host.ask("AT$GPSACP", "\r\nOK\r\n");
        if (!has(last, want)) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(has(last, want)) << last;
    EXPECT_TRUE(has(host.ask("AT$GPSP=0", "\r\nOK\r\n", 10s), "\r\nOK\r\n"));
}

}  // namespace
