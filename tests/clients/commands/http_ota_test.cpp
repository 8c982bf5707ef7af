// #HTTPRCVOTA: the response body into the update partition.
#include "http_fixture.h"
#include "fota/partition/fota_base.h"
#include "platform/flash/flash.h"

namespace {

using namespace std::chrono_literals;
using http_test::HttpAt;

// Repeats a to z, the same series the peer's /bytes resource sends, so a body of n bytes can be
// compared with letters(n).
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += char('a' + i % 26);
    return s;
}

// The package area, written in 32 KB chunks.
constexpr size_t kChunk = 32768;
int read_area(std::string &v, uint32_t n) {
    return ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, v.data(), n);
}
// The tests count on the area reading as 0xFF after this call; whatever differs later was written
// by the download.
void erase_area() {
    ASSERT_EQ(flash_ctl_set_geometry("scrub", 4, 128, 128), 0);
}

// Uses EXPECT because ASSERT cannot return from a function with a value; v is sized first, as
// read_area writes n bytes into it.
std::string partition(uint32_t n) {
    std::string v(n, '\0');
    EXPECT_EQ(read_area(v, n), 1);
    return v;
}

class HttpOta : public HttpAt {
   public:
    // Switches the write failure off again, even when a test stopped early, so that it does not
    // reach the next one.
    void TearDown() override { flash_ctl_fail_write_after(-1); }
    // The line end after the ring matters: without it a length of 100 would also match 1000.
    void query(const std::string &resource, const std::string &ring) {
        cmd("AT#HTTPQRY=0,0,\"" + resource + "\"\r", "\r\nOK\r\n");
        cmd("", ring + "\r\n");
    }
};

TEST_F(HttpOta, BodiesOfAWholeAndAnOddNumberOfBlocksLandWhole) {
    boot();
    peer_up();
    profile(0, ",0,\"\",\"\",0,120,1,1500");
    // 65536 bytes are two whole chunks; 67344 leave a rest of 1808. Both give 16 marks, because
    // the last 1808 bytes do not fill a block of 4096.
    for (size_t size : {2 * kChunk, 2 * kChunk + 1808}) {
        SCOPED_TRACE(size);
        erase_area();
        query("/bytes?n=" + std::to_string(size), "#HTTPRING: 0,200,\"text/plain\"," + std::to_string(size));
        std::string final;
        EXPECT_EQ(receive("AT#HTTPRCVOTA=0,1\r", final, "AT#HTTPRCVOTA=0,1\r", 20s),
                  std::string(size / 4096, '#'));  // one mark per 4096 bytes
        EXPECT_EQ(final, "OK");
        // Reads 131072 bytes, so at least 63728 bytes behind the body are checked to be untouched.
        std::string got = partition(4 * kChunk);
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
    erase_area();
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

    // Writes work again, so this 562 comes from the body alone, which ends before its announced
    // 100 bytes.
    flash_ctl_fail_write_after(-1);
    query("/truncated", "#HTTPRING: 0,200,\"\",100");
    receive("AT#HTTPRCVOTA=0\r", final, "", 20s);
    EXPECT_EQ(final, "+CME ERROR: 562");
    // The area was erased once, at the top, so this covers all three failed downloads.
    EXPECT_EQ(partition(4096), std::string(4096, '\xFF'));
}

}  // namespace
