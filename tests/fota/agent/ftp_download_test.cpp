// The agent's FTP download (type 2) against pyftpdlib, vsftpd and the scripted
// server on loopback: what lands in the package area, the results and update
// events of each failure, the PDP context it brings up and takes down.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fota/agent/fota_ftp_download.h"
#include "ftp_download_fixture.h"
#include "ovra/ovra_socket.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using namespace fota_ftp_test;
using ftp_peers::FakeFtp;
using ftp_peers::PyFtpd;
using ftp_peers::Vsftpd;

class FtpDownload : public Module {
   protected:
    void SetUp() override {
        Module::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ovra_fota_init(&agent, &AgentEvents::cb, &ev), 1);
    }
    void TearDown() override {
        if (agent) ovra_fota_deinit(agent);
        Module::TearDown();
    }
    // Starts a download; the request record is cleared at once, as a caller
    // may do.
    int start(const std::string &url, const std::string &user = "anonymous", const std::string &pass = "x@",
              bool passive = true, uint8_t cid = 1, uint8_t context_active = 0) {
        fota_ftp_request r{};
        snprintf(r.url, sizeof r.url, "%s", url.c_str());
        snprintf(r.user, sizeof r.user, "%s", user.c_str());
        snprintf(r.password, sizeof r.password, "%s", pass.c_str());
        r.passive = passive;
        r.cid = cid;
        r.context_active = context_active;
        const int rc = ovra_fota_get_delta(agent, 2, &r);
        memset(&r, 0, sizeof r);
        return rc;
    }
    int download(const std::string &url, const std::string &user = "anonymous",
                 const std::string &pass = "x@", bool passive = true, uint8_t cid = 1,
                 uint8_t context_active = 0) {
        if (start(url, user, pass, passive, cid, context_active) != 1) return -2;
        return ev.next_result();
    }
    OVRA_FOTA_HANDLE agent = nullptr;
    AgentEvents ev;
};

TEST_F(FtpDownload, FilesLandInThePackageAreaByteForByte) {
    ftp_peers::make_cert(dir);
    PyFtpd py("127.0.0.1", home);
    Vsftpd vs("127.0.0.1", dir, home);
    ASSERT_TRUE(py.ready() && vs.ready());
    struct Case {
        const char *server;
        const char *path;  // on the server
        size_t size;
        bool passive;
        bool prefix;  // "ftp://" in front
    };
    const Case cases[] = {
        {"py", "d/e/pkg.bin", 100001, true, true},  // CWD d/e, chunks and a partial last one
        {"py", "one.bin", 1, false, false},         // active, no directory
        {"vs", "x/exact.bin", 32768, false, true},  // one whole chunk, written at the end
        {"vs", "big.bin", 300000, true, true},      // across a 128 KB block
        {"vs", "empty.bin", 0, true, true},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.path);
        const std::string content = pattern(c.size, seed++);
        serve(c.path, content);
        const std::string address = std::string(c.server) == "py" ? py.address() : vs.address();
        const std::string url = (c.prefix ? "ftp://" : "") + address + "/" + c.path;
        const bool anonymous = std::string(c.server) == "vs";
        EXPECT_EQ(download(url, anonymous ? "anonymous" : "user", anonymous ? "x@" : "secret", c.passive), 0);
        EXPECT_TRUE(area(c.size) == content) << "package area differs";
        if (c.size % 32768) {
            // The rest of the last chunk stays erased.
            const std::string tail = area((c.size / 32768 + 1) * 32768).substr(c.size);
            EXPECT_EQ(tail, std::string(tail.size(), '\xFF'));
        }
        EXPECT_EQ(events(), (std::vector<std::string>{"DOWNLOAD STARTED", "DOWNLOAD COMPLETED"}));
        seen.clear();
        // The task brought cid 1 up for the download and took it down again.
        EXPECT_FALSE(cid_active(1));
    }
}

TEST_F(FtpDownload, BadUrlsEndBeforeAnyConnection) {
    FakeFtp srv;
    srv.start();
    struct Case {
        std::string url;
        int result;
    };
    const Case cases[] = {
        {"ftp:///F", 2},
        {"ftp://" + srv.address(), 1},            // no '/' after the host
        {"ftp://" + srv.address() + "/dir/", 1},  // no file name
        {"", 1},
        {"ftp://", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(download(c.url), c.result);
    }
    EXPECT_TRUE(srv.commands().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(FtpDownload, FailuresGiveTheirResultsAndNoCompletion) {
    PyFtpd py("127.0.0.1", home);
    ASSERT_TRUE(py.ready());
    serve("d/pkg.bin", pattern(5000));
    const std::string base = "ftp://" + py.address() + "/";
    struct Case {
        const char *what;
        std::string url;
        const char *password;
        uint8_t cid;
        int result;
        bool started;  // DOWNLOAD STARTED: the connection was made
    };
    const Case cases[] = {
        {"refused login", base + "d/pkg.bin", "wrong", 1, 5, true},
        {"missing directory", base + "nodir/pkg.bin", "secret", 1, 6, true},
        {"missing file (SIZE)", base + "d/none.bin", "secret", 1, 1, true},
        {"unresolvable host", "ftp://no-such-host.invalid/pkg.bin", "secret", 1, 5, false},
        {"nothing listening", "ftp://127.0.0.1:1/pkg.bin", "secret", 1, 5, false},
        {"context 0", base + "d/pkg.bin", "secret", 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(download(c.url, "user", c.password, true, c.cid), c.result);
        EXPECT_EQ(events(),
                  c.started ? std::vector<std::string>{"DOWNLOAD STARTED"} : std::vector<std::string>{});
        seen.clear();
        EXPECT_FALSE(cid_active(1));
    }
    // Five connection attempts each for the two hosts that cannot be reached.
    EXPECT_EQ(fw.log_count("ovra_ftpc_connect returns"), 2);
}

TEST_F(FtpDownload, ADataConnectionCutShortFailsTheTransferAndThePackageCheck) {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload.assign(150000, 0x3C);
    const std::vector<uint8_t> pkg = fota_pkg_tool::build({e});
    FakeFtp srv;
    srv.set([&](FakeFtp::Knobs &k) {
        k.file.assign(pkg.begin(), pkg.end());
        k.cut = 40000;
        k.replies["SIZE"] = "213 " + std::to_string(pkg.size()) + "\r\n";
        k.replies["REST"] = "502 no restarts here\r\n";
    });
    srv.start();
    EXPECT_EQ(download("ftp://" + srv.address() + "/pkg.bin"), 7);
    EXPECT_EQ(events(), std::vector<std::string>{"DOWNLOAD STARTED"});
    EXPECT_EQ(ovra_fota_update_package_check(agent, 0), 0);
    EXPECT_EQ(ovra_fota_start(agent), 0);
}

TEST_F(FtpDownload, APackageAreaWriteFaultFailsTheDownload) {
    PyFtpd py("127.0.0.1", home);
    ASSERT_TRUE(py.ready());
    serve("pkg.bin", pattern(200000));
    // The second chunk's first page write fails (eight 4 KB pages a chunk);
    // the transfer itself runs to its end.
    flash_ctl_fail_write_after(8);
    EXPECT_EQ(download("ftp://" + py.address() + "/pkg.bin", "user", "secret"), 7);
    EXPECT_EQ(events(), std::vector<std::string>{"DOWNLOAD STARTED"});
    EXPECT_EQ(fw.log_count("Package area write failed: -23"), 1);
    EXPECT_TRUE(area(32768) == pattern(200000).substr(0, 32768)) << "first chunk differs";
}

TEST_F(FtpDownload, AContextTheCallerKeepsUpIsLeftAlone) {
    PyFtpd py("127.0.0.1", home);
    ASSERT_TRUE(py.ready());
    serve("pkg.bin", pattern(1000));
    const std::string url = "ftp://" + py.address() + "/pkg.bin";
    // Down and "kept up" by the caller: the task does not bring it up.
    EXPECT_EQ(download(url, "user", "secret", true, 1, 1), 5);
    EXPECT_FALSE(cid_active(1));
    // Up through another handle: it stays up after either kind of download.
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    for (int i = 0; i < 200 && !cid_active(1); i++) usleep(10000);
    ASSERT_TRUE(cid_active(1));
    for (uint8_t kept : {1, 0}) {
        SCOPED_TRACE(int(kept));
        EXPECT_EQ(download(url, "user", "secret", true, 1, kept), 0);
        EXPECT_TRUE(cid_active(1));
    }
    ovra_pdp_deactivate(pdp, 1);
}

TEST_F(FtpDownload, ASecondDownloadWhileOneRunsIsRefused) {
    EXPECT_EQ(start("ftp://127.0.0.1:1/pkg.bin"), 1);
    EXPECT_EQ(start("ftp://127.0.0.1:1/pkg.bin"), 0);
    EXPECT_EQ(ev.next_result(), 5);
}

TEST(FtpUrlParse, SplitsHostDirectoryAndFile) {
    struct Case {
        const char *url;
        int parsed;
        const char *host, *dir, *file;
    };
    const Case cases[] = {
        {"ftp://H/F", 1, "H", "", "F"},
        {"H/D/E/F", 1, "H", "D/E", "F"},
        {"H//F", 1, "H", "", "F"},
        {"ftp:///F", 1, "", "", "F"},
        {"ftp://H", 0, "", "", ""},
        {"ftp://H/D/", 0, "", "", ""},
        {"ftp://", 0, "", "", ""},
        {"", 0, "", "", ""},
        {"xftp://H/F", 1, "xftp:", "/H", "F"},  // the prefix only counts at the start
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const char *h, *d, *f;
        uint32_t hl, dl, fl;
        ASSERT_EQ(fota_ftp_url_parse(c.url, &h, &hl, &d, &dl, &f, &fl), c.parsed);
        EXPECT_EQ(h ? std::string(h, hl) : "", c.host);
        EXPECT_EQ(d ? std::string(d, dl) : "", c.dir);
        EXPECT_EQ(f ? std::string(f, fl) : "", c.file);
    }
}

// The control socket's window scale follows the customization.
class FtpSocketSetup : public Module {
   protected:
    explicit FtpSocketSetup(const char *customization) : Module(10.0, customization) {}
    int32_t scale_after_setup() {
        int32_t s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 0);
        EXPECT_GE(s, 0);
        EXPECT_EQ(ovra_fota_ftp_socket_configuration_cb(s, nullptr, 1, 0), 1);
        int32_t scale = -1, length = 4;
        ovra_socket_bsd_get_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &scale, &length);
        ovra_socket_bsd_close(s);
        return scale;
    }
};
struct FtpSocketSetupAtt : FtpSocketSetup {
    FtpSocketSetupAtt() : FtpSocketSetup("ATT") {}
};
struct FtpSocketSetupOther : FtpSocketSetup {
    FtpSocketSetupOther() : FtpSocketSetup("ATTX") {}
};
TEST_F(FtpSocketSetupAtt, GetsWindowScaleSix) {
    EXPECT_EQ(scale_after_setup(), 6);
}
TEST_F(FtpSocketSetupOther, LeavesTheSocketAlone) {
    EXPECT_NE(scale_after_setup(), 6);
}

}  // namespace
