// #HTTPRCVOTA: the response body into the update partition.
#include "http_fixture.h"
#include "platform/flash/flash.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;

std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += char('a' + i % 26);
    return s;
}

std::string partition(uint32_t n) {
    std::string v(n, '\0');
    EXPECT_EQ(flash_read(FLASH_UPDATE_PARTITION, 0, v.data(), n), 0);
    return v;
}

class HttpOta : public HttpAt {
   public:
    void TearDown() override { flash_ctl_fail_write_after(-1); }
    void query(const std::string &resource, const std::string &ring) {
        cmd("AT#HTTPQRY=0,0,\"" + resource + "\"\r", "\r\nOK\r\n");
        cmd("", ring + "\r\n");
    }
};

TEST_F(HttpOta, BodiesOfAWholeAndAnOddNumberOfBlocksLandWhole) {
    boot();
    peer_up();
    profile(0, ",0,\"\",\"\",0,120,1,1500");
    for (size_t size : {8192u, 10000u}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(flash_ctl_set_geometry(FLASH_UPDATE_PARTITION, 4096, 16), 0);
        query("/bytes?n=" + std::to_string(size), "#HTTPRING: 0,200,\"text/plain\"," + std::to_string(size));
        std::string final;
        EXPECT_EQ(receive("AT#HTTPRCVOTA=0,1\r", final, "AT#HTTPRCVOTA=0,1\r", 20s),
                  "##");  // one mark per 4096 bytes
        EXPECT_EQ(final, "OK");
        std::string got = partition(16 * 4096);
        EXPECT_EQ(got.substr(0, size), letters(size));
        EXPECT_EQ(got.find_first_not_of('\xFF', size), std::string::npos);
    }
    // Quiet without the progress flag.
    query("/bytes?n=5000", "#HTTPRING: 0,200,\"text/plain\",5000");
    std::string final;
    EXPECT_EQ(receive("AT#HTTPRCVOTA=0\r", final, "AT#HTTPRCVOTA=0\r", 20s), "");
    EXPECT_EQ(final, "OK");
}

TEST_F(HttpOta, FailedWriteOrCutBodyGives562AndCompletesNothing) {
    boot();
    peer_up();
    profile(0);
    ASSERT_EQ(flash_ctl_set_geometry(FLASH_UPDATE_PARTITION, 4096, 16), 0);
    flash_ctl_fail_write_after(0);
    query("/bytes?n=8192", "#HTTPRING: 0,200,\"text/plain\",8192");
    std::string final;
    receive("AT#HTTPRCVOTA=0\r", final, "", 20s);
    EXPECT_EQ(final, "+CME ERROR: 562");

    // The final block's write fails: the download is not complete either.
    flash_ctl_fail_write_after(0);
    query("/bytes?n=100", "#HTTPRING: 0,200,\"text/plain\",100");
    receive("AT#HTTPRCVOTA=0\r", final, "", 20s);
    EXPECT_EQ(final, "+CME ERROR: 562");

    flash_ctl_fail_write_after(-1);
    query("/truncated", "#HTTPRING: 0,200,\"\",100");
    receive("AT#HTTPRCVOTA=0\r", final, "", 20s);
    EXPECT_EQ(final, "+CME ERROR: 562");
    EXPECT_EQ(partition(4096), std::string(4096, '\xFF'));
}

}  // namespace
