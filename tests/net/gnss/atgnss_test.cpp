// The GNSS AT commands typed on the ports of the booted firmware, with NMEA
// pushed through the simulated positioning engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// "$" + body + "*" + checksum.
std::string nmea(const std::string &body) {
    // The checksum is the XOR of the characters between "$" and "*", so body must hold neither:
    // "AB" gives 0x41 ^ 0x42 = 0x03 and the result "$AB*03". The cast to uint8_t stops a negative
    // char from setting higher bits, which keeps x within two hex digits and inside cs.
    unsigned x = 0;
    for (char c : body) x ^= uint8_t(c);
    char cs[4];
    snprintf(cs, sizeof cs, "%02X", x);
    return "$" + body + "*" + cs;
}

// The same quantity differs from sentence to sentence: 0.9 here but 1.3 in kGsa, 084.4 in kRmc but
// 054.7 in kVtg. An expected answer therefore also pins down which sentence each field is taken
// from, so keep the values distinct when editing them.
const std::string kGga = "GPGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string kGsa = "GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1";
const std::string kRmc = "GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
const std::string kVtg = "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K";

// There is no SetUp: a test first fills files and blocks, then calls boot() itself, because boot()
// reads both.
class AtGnss : public ::testing::Test {
   protected:
    // The engine's own deliveries repeat `blocks` (sentences, one a line).
    void boot() {
        // Status files must be in place before fw.boot(), since the start-up tests check what the
        // firmware makes of them.
        for (auto &[path, text] : files) fw.put_file(path, text);
        std::string track = fw.root() + "/track.nmea", scenario = fw.root() + "/modem.ini";
        // Both streams are temporaries, closed and flushed at the end of their statements, so the
        // files are complete before the firmware boots.
        std::ofstream(track) << blocks << "\n";
        std::ofstream(scenario) << "[gnss]\nnmea_file=" << track << "\n";
        fw.set_modem_file(scenario);
        ASSERT_TRUE(at_terminals_bind_mem());
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        // With +CMEE=1 errors come as "+CME ERROR: n" with a number, which the expected answers
        // rely on. Both ports used by the tests get it.
        cmd(t1, "AT+CMEE=1\r", "OK\r\n");
        cmd(t3, "AT+CMEE=1\r", "OK\r\n");
    }
    void cmd(AtTerminal &t, const std::string &line, const std::string &answer,
             std::chrono::milliseconds to = 5s) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(t.send(line));
        EXPECT_TRUE(t.expect(answer, to)) << line << " got: " << t.pending();
        // Drains the rest of the output, so that a late line cannot satisfy the next expectation.
        t.read_all(30ms, 300ms);
    }
    // All bodies go out in one control line, separated by spaces, and so reach the firmware as one
    // delivery. A body must not contain a space itself.
    void push(std::initializer_list<std::string> bodies) {
        std::string line = "gnss nmea";
        for (auto &b : bodies) line += " " + nmea(b);
        std::string reply;
        modem_ctl_line(line, reply);
        ASSERT_EQ(reply, "ok");
    }
    // A file that does not exist reads as an empty string, so compare with the expected content
    // rather than testing for emptiness.
    std::string file(const std::string &path) {
        std::ifstream in(fw.host_path(path));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void start() { cmd(t1, "AT$GPSP=1\r", "OK\r\n", 10s); }

    std::vector<std::pair<std::string, std::string>> files;
    // The default track has only a text sentence, so no position or fix comes from the engine
    // unless a test sets blocks or calls push().
    std::string blocks = nmea("GPTXT,01,01,02,idle");
    FirmwareBench fw{FirmwareBench::Options{10.0}};
    AtTerminal t1{1}, t3{3};
};

// One slot record of GPSNMUN_status, 22 characters long, as it stands while no port has taken the
// slot. A slot taken by port 1 begins with "+0" instead.
const std::string kFree = "-200000000000000000000";

TEST_F(AtGnss, FactoryFreshModuleAnswersTheForms) {
    boot();
    struct Row {
        const char *line, *answer;
    };
    // The rows share one boot and run in order, so a read form shows what earlier rows stored.
    // Eight ones for GPSNMUNEX are accepted, yet the eighth reads back as 0, and fourteen values
    // are refused. GPSCFG accepts 4294967, whose thousandfold 4294967000 still fits 32 bits, and
    // refuses 4294968, whose thousandfold does not.
    const Row rows[] = {
        {"AT$GPSP?\r", "$GPSP: 0\r\n\r\nOK\r\n"},
        {"AT$GPSP=?\r", "$GPSP: (0,1)\r\n\r\nOK\r\n"},
        {"AT$GPSP=2\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSP=x\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSP=\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSR=4\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSR=?\r", "$GPSR: (0-3)\r\n\r\nOK\r\n"},
        {"AT$GPSSW\r", "$GPSSW: 1:0:0\r\n\r\nOK\r\n"},
        {"AT$GPSCFG=1,4294967\r", "OK\r\n"},
        {"AT$GPSCFG=1,4294968\r", "+CME ERROR: 3\r\n"},
        {"AT$GPSCFG=1\r", "+CME ERROR: 3\r\n"},
        {"AT$GPSCFG=+1,2\r", "+CME ERROR: 3\r\n"},
        {"AT$GPSDPO=3\r", "+CME ERROR: 3\r\n"},
        {"AT$GPSDPO=?\r", "$GPSDPO: (0-2)\r\n\r\nOK\r\n"},
        {"AT$GPSNMUN?\r", "$GPSNMUN: 0,0,0,0,0,0,0\r\n\r\nOK\r\n"},
        {"AT$GPSNMUN=4\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSNMUN=1,1,1\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSNMUN=0,1,0,0,0,2,0\r", "+CME ERROR: 4\r\n"},
        {"AT$GPSNMUNEX=1,1,1,1,1,1,1,1\r", "OK\r\n"},
        {"AT$GPSNMUNEX?\r", "$GPSNMUNEX: 1,1,1,1,1,1,1,0,0,0,0,0,0\r\n\r\nOK\r\n"},
        {"AT$GPSNMUNEX=1,1,1,1,1,1,1,1,1,1,1,1,1,1\r", "+CME ERROR: 4\r\n"},
        {"AT$GNSSNMEA?\r", "$GNSSNMEA: 0,0\r\n\r\nOK\r\n"},
        {"AT$GNSSNMEA=0,3\r", "OK\r\n"},
        // a mask beyond the nine type bits is refused and changes nothing
        {"AT$GNSSNMEA=0,3FF\r", "+CME ERROR: 4\r\n"},
        {"AT$GNSSNMEA=1,200\r", "+CME ERROR: 4\r\n"},
        {"AT$GNSSNMEA=1,100000003\r", "+CME ERROR: 4\r\n"},
        {"AT$GNSSNMEA?\r", "$GNSSNMEA: 0,3\r\n\r\nOK\r\n"},
        {"AT$GNSSNMEA=3\r", "+CME ERROR: 4\r\n"},
        {"AT$GNSSNMEA=0,xz\r", "+CME ERROR: 4\r\n"},
        {"AT$AGNSS=1,1\r", "+CME ERROR: 3\r\n"},
        {"AT$AGNSS=0,2\r", "+CME ERROR: 4\r\n"},
        {"AT$AGNSS=?\r", "$AGNSS: (0),(0,1)\r\n\r\nOK\r\n"},
        {"AT$AGNSSCFG=0,2,0\r", "+CME ERROR: 3\r\n"},
        {"AT$AGNSSCFG=0,0,3\r", "+CME ERROR: 4\r\n"},
        {"AT$AGNSSCFG=0,1,1\r", "OK\r\n"},
        {"AT$AGNSSFDL=0,\"ftp://\"\r", "+CME ERROR: 100\r\n"},
        {"AT$AGNSSFDL=0\r", "+CME ERROR: 3\r\n"},
        {"AT$AGNSSFINJ=1\r", "+CME ERROR: 4\r\n"},
        {"AT$AGNSSFINJ=?\r", "$AGNSSFINJ: (0)\r\n\r\nOK\r\n"},
        {"AT$GPSACP\r", "$GPSACP: ,,,,,0,,,,,\r\n\r\nOK\r\n"},
    };
    for (auto &r : rows) cmd(t1, r.line, r.answer);
    EXPECT_EQ(file("/GNSS/GPSP_status"), "0");
    // Five slot records of 22 characters each.
    EXPECT_EQ(file("/GNSS/GPSNMUN_status").size(), 110u);
}

TEST_F(AtGnss, PositionResponsesFromTheEnginesBlock) {
    blocks = nmea(kGga) + "\n" + nmea(kGsa) + "\n" + nmea(kRmc) + "\n" + nmea(kVtg);
    boot();
    cmd(t1, "AT$GPSACP\r", "$GPSACP: ,,,,,0,,,,,\r\n\r\nOK\r\n");
    start();
    // Times gain a third decimal (123519.00 becomes 123519.000) and the hemisphere letter joins
    // its number without a comma. Course comes from kRmc, both speeds from kVtg, and the 3 from
    // kGsa.
    std::string want = "$GPSACP: 123519.000,4807.038N,01131.000E,0.9,545.4,3,084.4,010.2,005.5,230394,08\r\n";
    bool seen = false;
    // The engine delivers the block in its own time after the start, so the question is repeated
    // until the full answer comes; each wrong answer is drained before the next try.
    for (int k = 0; k < 100 && !seen; ++k) {
        t1.send("AT$GPSACP\r");
        seen = t1.expect(want, 300ms);
        t1.read_all(30ms, 300ms);
    }
    EXPECT_TRUE(seen);
    // The same stored block in another order: the date comes second, altitude goes before 0.9, 2.1
    // from kGsa is added, and the last two fields stay empty.
    cmd(t1, "AT$GNSSACP\r",
        "$GNSSACP: 123519.000,230394,4807.038N,01131.000E,545.4,0.9,2.1,3,084.4,010.2,005.5,,\r\n\r\nOK\r\n");
}

TEST_F(AtGnss, NoFixEmptiesAllButTheFixField) {
    boot();
    start();
    // GGA and RMC still carry a full position here; the 1 in the GSA fix field alone must blank
    // the other fields.
    push({kGga, kRmc, "GPGSA,A,1,,,,,,,,,,,,,,,"});
    bool seen = false;
    for (int k = 0; k < 100 && !seen; ++k) {
        t1.send("AT$GPSACP\r");
        seen = t1.expect("$GPSACP: ,,,,,1,,,,,\r\n", 300ms);
        t1.read_all(30ms, 300ms);
    }
    EXPECT_TRUE(seen);
}

TEST_F(AtGnss, FlagRegimeRelaysPerInstanceAndRewritesGlrmc) {
    boot();
    start();
    // The first value picks the form: 2 sends the bare sentence, 1 puts "$GPSNMUN: " before it.
    // The next flags pick the types, here GGA for port 1 and RMC for port 3.
    cmd(t1, "AT$GPSNMUN=2,1,0,0,0,0,0\r", "OK\r\n");
    cmd(t3, "AT$GPSNMUN=1,0,0,0,0,1,0\r", "OK\r\n");
    cmd(t3, "AT$GPSNMUNEX=0,0,0,0,0,0,0,0,0,0,0,1\r", "OK\r\n");
    push({kGga, kRmc, "GLRMC,1,A,2,N,3,E,4,5,230394,,"});
    EXPECT_TRUE(t1.expect(nmea(kGga) + "\r\n", 10s)) << t1.pending();
    EXPECT_TRUE(t3.expect("$GPSNMUN: " + nmea(kRmc) + "\r\n", 10s)) << t3.pending();
    // The checksum is computed over the rewritten body, so relaying the old one with the new
    // talker would fail here.
    EXPECT_TRUE(t3.expect("$GPSNMUN: " + nmea("GNRMC,1,A,2,N,3,E,4,5,230394,,") + "\r\n", 10s))
        << t3.pending();
    EXPECT_EQ(t1.read_all(200ms, 1s).find("RMC"), std::string::npos);
    EXPECT_EQ(t3.read_all(200ms, 1s).find("GGA"), std::string::npos);
}

TEST_F(AtGnss, TypeMaskRegimeKeepsGgaAndRewritesRmc) {
    boot();
    start();
    // Mask 3 sets the two lowest type bits, which let GGA and RMC through but not VTG.
    cmd(t1, "AT$GNSSNMEA=1,3\r", "OK\r\n");
    push({kGga, kRmc, kVtg});
    EXPECT_TRUE(t1.expect(nmea(kGga) + "\r\n", 10s)) << t1.pending();
    // substr(5) cuts off "GPRMC" and keeps the comma after it.
    EXPECT_TRUE(t1.expect(nmea("GNRMC" + kRmc.substr(5)) + "\r\n", 10s)) << t1.pending();
    EXPECT_EQ(t1.read_all(200ms, 1s).find("VTG"), std::string::npos);
}

TEST_F(AtGnss, RawModeSendsSentencesAndDropsTypedInput) {
    boot();
    start();
    // Form 3 turns the port into a data stream: the answer is CONNECT instead of OK, and commands
    // work again only after the escape below.
    ASSERT_TRUE(t1.send("AT$GPSNMUN=3,1,0,0,0,0,0\r"));
    ASSERT_TRUE(t1.expect("CONNECT\r\n", 5s)) << t1.pending();
    t1.send("typed text\r");
    push({kGga});
    ASSERT_TRUE(t1.expect(nmea(kGga) + "\r\n", 10s)) << t1.pending();
    std::this_thread::sleep_for(1200ms);  // escape guard time
    t1.send("+++");
    EXPECT_TRUE(t1.expect("OK\r\n", 5s)) << t1.pending();
    t1.read_all(50ms, 300ms);
    // Leaving raw mode sets the first value back to 0 but keeps the chosen GGA flag.
    cmd(t1, "AT$GPSNMUN?\r", "$GPSNMUN: 0,1,0,0,0,0,0\r\n\r\nOK\r\n");
}

TEST_F(AtGnss, SaveAndResetWriteTheStatusFiles) {
    boot();
    start();
    cmd(t1, "AT$GPSNMUN=2,1,0,0,0,0,0\r", "OK\r\n");
    cmd(t1, "AT$GNSSNMEA=0,1FF\r", "OK\r\n");
    cmd(t1, "AT$GPSSAV\r", "OK\r\n");
    EXPECT_EQ(file("/GNSS/GPSP_status"), "1");
    std::string nmun = file("/GNSS/GPSNMUN_status");
    EXPECT_EQ(nmun.substr(0, 22), "+021000000000000100000");
    EXPECT_EQ(nmun.substr(22), kFree + kFree + kFree + kFree);
    // After the "+0" come the first value, 0, and nine ones for the nine bits of 1FF.
    EXPECT_EQ(file("/GNSS/GNSSNMEA_status").substr(0, 12), "+00111111111");

    cmd(t1, "AT$GPSRST\r", "OK\r\n");
    EXPECT_EQ(file("/GNSS/GPSP_status"), "0");
    // Reset clears the values of the slot but leaves it with its owner: "+0" stays and does not
    // turn into the free form "-2".
    EXPECT_EQ(file("/GNSS/GPSNMUN_status").substr(0, 22), "+0" + std::string(20, '0'));

    // A file that cannot be written rolls the others back.
    std::filesystem::remove(fw.host_path("/GNSS/GNSSNMEA_status"));
    // A directory under that name cannot be opened for writing, even by root, whom file
    // permissions would not stop.
    std::filesystem::create_directory(fw.host_path("/GNSS/GNSSNMEA_status"));
    cmd(t1, "AT$GPSSAV\r", "+CME ERROR: 100\r\n");
    EXPECT_EQ(file("/GNSS/GPSP_status"), "0");
    EXPECT_EQ(file("/GNSS/GPSNMUN_status").substr(0, 22), "+0" + std::string(20, '0'));
}

TEST_F(AtGnss, StartUpRestoresSavedSlotsAndStartsGnss) {
    files = {{"/GNSS/GPSP_status", "1"},
             {"/GNSS/GPSNMUN_status", "+021000000000000100000" + kFree + kFree + kFree + kFree},
             {"/GNSS/GNSSNMEA_status", "short"}};
    boot();
    cmd(t1, "AT$GPSP?\r", "$GPSP: 1\r\n\r\nOK\r\n");
    cmd(t1, "AT$GPSNMUN?\r", "$GPSNMUN: 2,1,0,0,0,0,0\r\n\r\nOK\r\n");
    // Five characters are not five records of 12, so the saved text is discarded and the file
    // rewritten with five free records, 60 characters.
    EXPECT_EQ(file("/GNSS/GNSSNMEA_status"),
              std::string(5 * 12 / 12, ' ').replace(0, 5, "") +
                  "-20000000000-20000000000-20000000000-20000000000-20000000000");
}

TEST_F(AtGnss, BadOwnerInAStatusFileLeavesCommandsWithoutHandle) {
    // The length is right, 110 characters; only the owner "-3" of the first slot is neither free
    // nor a port. That is enough to make even the read forms answer 100.
    files = {{"/GNSS/GPSNMUN_status", "-300000000000000000000" + kFree + kFree + kFree + kFree}};
    boot();
    cmd(t1, "AT$GPSP?\r", "+CME ERROR: 100\r\n");
    cmd(t1, "AT$GPSCFG?\r", "+CME ERROR: 100\r\n");
}

}  // namespace
