// #HTTPCFG and the parameter rules of the #HTTP commands; the profile files
// and the password kept at rest.
#include <sys/stat.h>

#include "http_fixture.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;
using http_test::slurp;

const std::string kFile0 = "nv/item_files/zavel/http_conf/httpcfg_00";
const std::string kFile1 = "nv/item_files/zavel/http_conf/httpcfg_01";

// One typed command and the text its answer must contain.
struct Row {
    std::string line;
    std::string answer;
};

// Declared here because the tests come before the definition at the end.
void run(HttpAt &t, const std::vector<Row> &rows);

TEST_F(HttpAt, FreshModuleHasDefaultProfilesInFilesOfTheirSize) {
    boot(false);
    cmd("AT#HTTPCFG?\r",
        "#HTTPCFG: 0,\"\",80,0,\"\",\"******\",0,120,1,300,0,0\r\n"
        "#HTTPCFG: 1,\"\",80,0,\"\",\"******\",0,120,1,300,0,0\r\n"
        "#HTTPCFG: 2,\"locsrv.example.com\",9978,0,\"\",\"******\",0,120,1,300,0,0\r\n\r\nOK\r\n");
    // The port is stored low byte first at offset 64: 9978 is 0x26FA, kept as FA 26. The packet
    // size follows the same order at 376, where 300 is 2C 01. The casts keep bytes above 0x7F from
    // turning negative where char is signed.
    for (int id = 0; id < 3; id++) {
        std::string rec = slurp(fw.host_path("nv/item_files/zavel/http_conf/httpcfg_0" + std::to_string(id)));
        ASSERT_EQ(rec.size(), 378u);
        EXPECT_EQ(uint8_t(rec[64]) | uint8_t(rec[65]) << 8, id == 2 ? 9978 : 80);
        EXPECT_EQ(uint8_t(rec[376]) | uint8_t(rec[377]) << 8, 300);
    }
}

// Both profile files are written before boot(), so the module starts with them: profile 0 as a
// full record with a readable password, profile 1 as a file of the wrong size.
TEST_F(HttpAt, ShortFileIsReplacedAndAPlainTextPasswordIsReadThenSealed) {
    uint16_t p = net_test::free_port();
    // Builds the 378-byte record by offset: server at 0, port at 64, authentication at 66, user at
    // 68, password at 119, timeout at 372, cid at 374, packet size at 376. The user field is 51
    // bytes, 50 characters and a terminator, which is why the password begins at 119. The zero
    // fill terminates the strings.
    std::string rec(378, '\0');
    rec.replace(0, 9, "127.0.0.1");
    rec[64] = char(p & 0xFF), rec[65] = char(p >> 8);
    rec[66] = 1;
    rec.replace(68, 3, "old");
    rec.replace(119, 6, "legacy");
    rec[372] = 120;
    rec[374] = 1;
    rec[376] = 0x2c, rec[377] = 1;
    fw.put_file("nv/item_files/zavel/http_conf/httpcfg_00", rec);
    // 100 bytes is not a record, so the profile must come up with the defaults and its file must
    // be rewritten at full size.
    fw.put_file("nv/item_files/zavel/http_conf/httpcfg_01", std::string(100, 'z'));
    boot();
    // The peer is started by hand on the port already written into the record; a newly chosen one
    // would not match the stored profile.
    port = p;
    log_dir = fw.root() + "/peer";
    peer = std::make_unique<net_test::Peer>(
        std::vector<std::string>{"/usr/bin/python3", SOURCE_ROOT "/tests/e2e/peers/http_peer.py", "--port",
                                 std::to_string(port), "--log", log_dir});
    ASSERT_TRUE(net_test::wait_tcp(port, 10s));

    cmd("AT#HTTPCFG?\r", "#HTTPCFG: 0,\"127.0.0.1\"," + std::to_string(port) +
                             ",1,\"old\",\"******\",0,120,1,300,0,0\r\n"
                             "#HTTPCFG: 1,\"\",80,0,\"\",\"******\",0,120,1,300,0,0\r\n");
    EXPECT_EQ(slurp(fw.host_path(kFile1)).size(), 378u);
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
    // The Base64 text is "old:legacy", which proves that the plain-text password was read
    // correctly before it was sealed.
    EXPECT_NE(request(1).find("Authorization: Basic b2xkOmxlZ2FjeQ==\r\n"), std::string::npos) << request(1);

    // At rest the password is no longer in the profile file, and its sealed
    // copy and key are the owner's alone.
    std::string now = slurp(fw.host_path(kFile0));
    // The record keeps its size after sealing; only its content no longer shows the password.
    ASSERT_EQ(now.size(), 378u);
    EXPECT_EQ(now.find("legacy"), std::string::npos);
    for (const char *f : {"/modem/tz/seal.key", "/modem/tz/httpcfg_00.seal"}) {
        struct stat st {};
        ASSERT_EQ(stat((fw.root() + f).c_str(), &st), 0) << f;
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        EXPECT_EQ(slurp(fw.root() + f).find("legacy"), std::string::npos) << f;
    }
    // A password set now is sealed as well, and travels as set.
    cmd("AT#HTTPCFG=0,,,,\"new\",\"s3cret\"\r", "OK\r\n");
    EXPECT_EQ(slurp(fw.host_path(kFile0)).find("s3cret"), std::string::npos);
    // The command left server, port and authentication empty, and the request still reaches the
    // peer with credentials: skipped parameters keep their stored values. The Base64 text below is
    // "new:s3cret".
    cmd("AT#HTTPQRY=0,0,\"/bytes?n=1\"\r", "\r\nOK\r\n");
    cmd("", "#HTTPRING: 0,200,");
    EXPECT_NE(request(2).find("Authorization: Basic bmV3OnMzY3JldA==\r\n"), std::string::npos) << request(2);
    EXPECT_EQ(fw.log_count("s3cret"), 0);
}

TEST_F(HttpAt, HttpcfgParameterRules) {
    boot(false);
    // Each string is one character over its limit: 51 for a user of 50, 251 for a password of 250,
    // 64 for a server of 63.
    const std::string s51(51, 'u'), s251(251, 'p'), s64(64, 'h');
    // In these rows 36 answers a number out of range, 3 a malformed number or an overlong string,
    // and 4 a thirteenth parameter. The order matters at the end: the row that stores "srv" gives
    // packet size 0, which is listed as 300; the next one changes the port and leaves the timeout
    // of 30 and cid 2 alone; the id on its own restores the defaults.
    const std::vector<Row> rows = {
        {"AT#HTTPCFG=?\r",
         "#HTTPCFG: (0-2),63,(1-65535),(0,1),50,250,(0,1),(1-65535),(1-6),(0-1500),(0),(0)\r\n\r\nOK"},
        {"AT#HTTPCFG=3\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=x\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,\"h\",0\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,\"h\",65536\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,8x\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,,,2\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,\"" + s64 + "\"\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,,,,\"" + s51 + "\"\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,,,,,\"" + s251 + "\"\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,,,,,,2\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,0\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,7\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,0\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,,1501\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,,,1\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,,,0,1\r", "+CME ERROR: 36"},
        {"AT#HTTPCFG=0,,,,,,,,,,0,0,0\r", "+CME ERROR: 4"},
        // The last parameter is looked at first.
        {"AT#HTTPCFG=5,\"h\",x\r", "+CME ERROR: 3"},
        {"AT#HTTPCFG=0,\"srv\",8080,0,\"\",\"\",0,30,2,0\r", "OK"},
        {"AT#HTTPCFG=0,\"\",9090\r", "OK"},  // an empty address keeps the stored one
        {"AT#HTTPCFG?\r", "#HTTPCFG: 0,\"srv\",9090,0,\"\",\"******\",0,30,2,300,0,0\r\n"},
        {"AT#HTTPCFG=0\r", "OK"},
        {"AT#HTTPCFG?\r", "#HTTPCFG: 0,\"\",80,0,\"\",\"******\",0,120,1,300,0,0\r\n"},
    };
    run(*this, rows);
}

TEST_F(HttpAt, RequestCommandParameterRules) {
    boot(false);
    // One character over the limits of 200, 100 and 102 that the =? answers report.
    const std::string r201 = "/" + std::string(200, 'r'), e101(101, 'e'), p103(103, 'p');
    // No context is up, so 556 means that the parameters themselves were accepted. A length of
    // 4294967295 gets that far, while 4294967296 no longer fits 32 bits and gives 3. For #HTTPRCV
    // the range is checked before the session: 63 gives 36 although no request was made.
    const std::vector<Row> rows = {
        {"AT#HTTPQRY=?\r", "#HTTPQRY: (0-2),(0-2),200,100\r\n\r\nOK"},
        {"AT#HTTPSND=?\r", "#HTTPSND: (0-2),(0,1),200,(0-4294967295),102,100\r\n\r\nOK"},
        {"AT#HTTPRCV=?\r", "#HTTPRCV: (0-2),(0,64-1500)\r\n\r\nOK"},
        {"AT#HTTPRCVOTA=?\r", "#HTTPRCVOTA: (0-2),(0,1)\r\n\r\nOK"},
        {"AT#HTTPQRY?\r", "+CME ERROR: 4"},
        {"AT#HTTPQRY=0,0\r", "+CME ERROR: 4"},
        {"AT#HTTPQRY=0,0,\"/\",\"a\",\"b\"\r", "+CME ERROR: 4"},
        {"AT#HTTPQRY=3,0,\"/\"\r", "+CME ERROR: 36"},
        {"AT#HTTPQRY=0,3,\"/\"\r", "+CME ERROR: 36"},
        {"AT#HTTPQRY=0,x,\"/\"\r", "+CME ERROR: 3"},
        {"AT#HTTPQRY=0,0,\"" + r201 + "\"\r", "+CME ERROR: 3"},
        {"AT#HTTPQRY=0,0,\"/\",\"" + e101 + "\"\r", "+CME ERROR: 3"},
        // An empty resource or an open quote is refused before the context is looked at.
        {"AT#HTTPQRY=0,0,\"\"\r", "+CME ERROR: 3"},
        {"AT#HTTPQRY=0,0,\"/a\r", "+CME ERROR: 3"},
        {"AT#HTTPQRY=0,0,\"/a\",\"X: 1\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"\",1\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"/a\",1,\"1:x\r", "+CME ERROR: 3"},
        {"AT#HTTPQRY=0,0,\"/\"\r", "+CME ERROR: 556"},  // cid 1 is down
        {"AT#HTTPSND=0,0,\"/\"\r", "+CME ERROR: 4"},
        {"AT#HTTPSND=0,2,\"/\",1\r", "+CME ERROR: 36"},
        {"AT#HTTPSND=0,0,\"/\",1a\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"/\",12345678901\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"/\",4294967296\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"/\",1,\"" + p103 + "\"\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,1,\"/\",1,\"0\"\r", "+CME ERROR: 3"},
        {"AT#HTTPSND=0,0,\"/\",4294967295,\"1:x\"\r", "+CME ERROR: 556"},
        {"AT#HTTPRCV=0,63\r", "+CME ERROR: 36"},
        {"AT#HTTPRCV=0,1501\r", "+CME ERROR: 36"},
        {"AT#HTTPRCV=3\r", "+CME ERROR: 36"},
        {"AT#HTTPRCV=0\r", "+CME ERROR: 3"},  // no request yet
        {"AT#HTTPRCVOTA=0,2\r", "+CME ERROR: 36"},
        {"AT#HTTPRCVOTA=0\r", "+CME ERROR: 3"},
    };
    run(*this, rows);
}

// An open quote made the splitter take the rest of the line as the server.
TEST_F(HttpAt, HttpcfgWithAnOpenQuoteIsRefusedAndChangesNothing) {
    boot(false);
    // Taken before the refused commands, so the comparison at the end covers every byte of the
    // record, including fields that the listing masks.
    const std::string before = slurp(fw.host_path(kFile0));
    // Five quotes in all: the one before abc has no partner, although the later ones look paired.
    cmd("AT#HTTPCFG=0,\"abc,80,1,\"u\",\"secret\",0,120,1,300\r", "+CME ERROR: 3\r\n");
    cmd("AT#HTTPCFG=0,\"abc\r", "+CME ERROR: 3\r\n");
    cmd("AT#HTTPCFG?\r", "#HTTPCFG: 0,\"\",80,0,\"\",\"******\",0,120,1,300,0,0\r\n");
    EXPECT_EQ(slurp(fw.host_path(kFile0)), before);
}

// SSL ID 1 stays with #HTTP while any profile has TLS on; #FTPCFG's FTPS
// switch shows who holds it.
TEST_F(HttpAt, SslIdOneIsReleasedOnlyWhenNoProfileUsesTls) {
    boot(false);
    cmd("AT#HTTPCFG=0,,,,,,1\r", "OK\r\n");
    cmd("AT#HTTPCFG=1,,,,,,1\r", "OK\r\n");
    cmd("AT#HTTPCFG=0,,,,,,0\r", "OK\r\n");
    // Profile 0 has let go but profile 1 still has TLS on, so FTPS cannot have the ID yet.
    cmd("AT#FTPCFG=100,0,1\r", "+CME ERROR: 1003\r\n");
    cmd("AT#HTTPCFG=1\r", "OK\r\n");  // back to the defaults: TLS off
    cmd("AT#FTPCFG=100,0,1\r", "OK\r\n");
    // The rule holds the other way round: while FTPS has the ID, no TLS profile can be switched
    // on.
    cmd("AT#HTTPCFG=2,,,,,,1\r", "+CME ERROR: 1003\r\n");
    cmd("AT#FTPCFG=100,0,0\r", "OK\r\n");
}

void run(HttpAt &t, const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_TRUE(t.term.send(r.line));
        EXPECT_TRUE(t.term.expect(r.answer)) << t.term.pending();
        // Reads away what follows the matched text, such as the rest of a listing, so that it
        // cannot be taken for the answer to the next row.
        t.term.read_all(20ms, 300ms);
    }
}

}  // namespace
