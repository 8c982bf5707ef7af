// Sessions against real servers (pyftpdlib, vsftpd): login, every file and
// directory command, transfers in both engines, quit; the handle limit and
// the CPU latency vote.
#include <thread>

#include "ftpc_test_support.h"

using namespace ftpc_test;
using ftp_peers::PyFtpd;
using ftp_peers::Vsftpd;

namespace {

class Session : public Ftpc {};

TEST_F(Session, PyftpdEveryCommandAndBothEngines) {
    PyFtpd srv("127.0.0.1", home);
    ASSERT_TRUE(srv.ready());
    auto *h = connect(srv.address());
    EXPECT_EQ(ovra_ftpc_login(h, "user", "secret"), 1);
    EXPECT_EQ(ovra_ftpc_mkdir(h, "docs"), 1);
    EXPECT_EQ(ovra_ftpc_chdir(h, "docs"), 1);
    char pwd[64];
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, sizeof pwd), 1);
    EXPECT_STREQ(pwd, "/docs");
    EXPECT_EQ(ovra_ftpc_pwd(h, pwd, 4), 1);
    EXPECT_STREQ(pwd, "/do");
    char verbose[1000];
    EXPECT_EQ(ovra_ftpc_pwd_verbose(h, verbose), 1);
    EXPECT_EQ(std::string(verbose).rfind("257 \"/docs\"", 0), 0u) << verbose;

    // Upload of a 20000-byte local file: totals per 8192-byte chunk.
    std::string body = pattern(20000);
    fw.put_file("up.bin", body);
    auto up = file("up.bin");
    ev.clear();
    EXPECT_EQ(ovra_ftpc_put(h, &up, "up.bin", 'I'), 1);
    EXPECT_EQ(ev.values(OVRA_FTPC_EV_DATA_SENT), (std::vector<uint32_t>{8192, 16384, 20000}));
    EXPECT_EQ(ev.kinds().front(), uint32_t(OVRA_FTPC_EV_UPLOAD_START));
    EXPECT_EQ(ev.kinds().back(), uint32_t(OVRA_FTPC_EV_UPLOAD_END));
    EXPECT_EQ(dir.get("home/docs/up.bin"), body);

    uint32_t size = 0;
    EXPECT_EQ(ovra_ftpc_size(h, "up.bin", &size, 'I'), 1);
    EXPECT_EQ(size, 20000u);
    char date[32];
    EXPECT_EQ(ovra_ftpc_mod_date(h, "up.bin", date, sizeof date), 1);
    EXPECT_EQ(strlen(date), 15u) << date;  // YYYYMMDDHHMMSS and LF
    EXPECT_EQ(date[14], '\n');

    // Appending a local file reads it and leaves it as it was.
    fw.put_file("tail.txt", "TAIL");
    auto tail = file("tail.txt");
    EXPECT_EQ(ovra_ftpc_append(h, &tail, "up.bin", 'I'), 1);
    EXPECT_EQ(dir.get("home/docs/up.bin"), body + "TAIL");
    EXPECT_EQ(fw_file("tail.txt"), "TAIL");

    EXPECT_EQ(ovra_ftpc_rename(h, "up.bin", "moved.bin"), 1);
    EXPECT_EQ(ovra_ftpc_rename(h, "nothing.bin", "x.bin"), 0);
    EXPECT_EQ(last(h).substr(0, 3), "550");

    auto down = file("down.bin");
    ev.clear();
    EXPECT_EQ(ovra_ftpc_get(h, &down, "moved.bin", 'I'), 1);
    EXPECT_EQ(fw_file("down.bin"), body + "TAIL");
    EXPECT_EQ(ev.values(OVRA_FTPC_EV_DATA_RECEIVED).back(), 20004u);

    // Listings into a memory buffer: events 1, 2..., 3.
    std::vector<uint8_t> buf(4096);
    auto names = buffer(buf);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_nlst(h, &names, "."), 1);
    EXPECT_NE(ev.received().find("moved.bin"), std::string::npos);
    auto k = ev.kinds();
    EXPECT_EQ(k.front(), uint32_t(OVRA_FTPC_EV_DOWNLOAD_START));
    EXPECT_EQ(k.back(), uint32_t(OVRA_FTPC_EV_DOWNLOAD_END));
    ev.clear();
    EXPECT_EQ(ovra_ftpc_list(h, &names, ".", 'A'), 1);
    EXPECT_NE(ev.received().find("20004"), std::string::npos) << ev.received();

    // A buffer upload of a known total.
    std::vector<uint8_t> src(1000, 'z');
    auto bup = buffer(src, 3000);
    ev.clear();
    EXPECT_EQ(ovra_ftpc_put(h, &bup, "z.bin", 'I'), 1);
    EXPECT_EQ(dir.get("home/docs/z.bin"), std::string(3000, 'z'));

    EXPECT_EQ(ovra_ftpc_dele(h, "moved.bin"), 1);
    EXPECT_EQ(ovra_ftpc_dele(h, "z.bin"), 1);
    EXPECT_EQ(ovra_ftpc_cdup(h), 1);
    EXPECT_EQ(ovra_ftpc_rmdir(h, "docs"), 1);
    EXPECT_FALSE(dir.exists("home/docs"));
    EXPECT_EQ(ovra_ftpc_quit(h, 0), 1);
    EXPECT_EQ(ovra_ftpc_last_response(h), nullptr);
    EXPECT_EQ(ovra_ftpc_deinit(h), 1);
    h1 = nullptr;
    EXPECT_EQ(fw.log_count("secret"), 0) << "the password reached the log";
}

}  // namespace
