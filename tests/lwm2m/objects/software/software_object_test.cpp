// The Software Update object for our LwM2M server: a package over https from
// openssl s_server (manifest, two files, an object definition; digests
// computed here), its URCs and states up to DELIVERED, Install with its files
// in place and the reboot; the refusals and the failures with their results.
#include <gtest/gtest.h>

#include <string.h>

#include "lwm2m/objects/software/software_fixture.h"
#include "lwm2m/objects/software/software_object.h"

namespace {

using namespace software_test;

TEST_F(SoftwareUpdate, ServerInstallsAPackageAndTheModuleReboots) {
    EXPECT_TRUE(registered(9)) << registration;
    package.write(www, base(https->port()));
    EXPECT_EQ(text("/9/0/7"), "0");
    EXPECT_GE(execute("/9/0/4").code, 0x80);  // nothing delivered

    ASSERT_EQ(write_text("/9/0/3", base(https->port()) + "manifest.json").code, 0x44);
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"SWMGM\",\"DOWNLOAD STARTED\"", 20s)) << term.pending();
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"SWMGM\",\"DOWNLOADED\"", 60s)) << term.pending() << why();
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"SWMGM\",\"DELIVERED\"", 20s)) << term.pending() << why();
    ASSERT_TRUE(reaches("3", "0", 5s)) << why();
    EXPECT_EQ(text("/9/0/0"), "demo-app");
    EXPECT_EQ(text("/9/0/1"), "1.2.3");
    EXPECT_EQ(text("/9/0/12"), "0");
    // Another URI while a package waits is refused.
    EXPECT_EQ(write_text("/9/0/3", base(https->port()) + "manifest.json").code, 0x80);

    int reboots = fw.reboot_requests();
    ASSERT_EQ(execute("/9/0/4").code, 0x44) << why();
    EXPECT_TRUE(term.expect("#LWM2MINFO: \"SWMGM\",\"INSTALLED REBOOT\"", 5s)) << term.pending();
    EXPECT_EQ(text("/9/0/7"), "4");
    EXPECT_EQ(text("/9/0/9"), "2");
    for (const auto *v : {&package.files, &package.objects})
        for (const Package::File &f : *v) {
            const std::string dir = v == &package.files ? "/mod/" : "/XML/";
            EXPECT_EQ(ssl_test::read_file(fw.host_path(dir + f.name)), f.body) << f.name;
        }
    auto end = std::chrono::steady_clock::now() + 15s;
    while (fw.reboot_requests() == reboots && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fw.reboot_requests(), reboots + 1);
    EXPECT_TRUE(fw.file_exists("lwm2m/VZW/lwm2m_swmgm_success"));
}

// A refused URI leaves INITIAL with result 56: at once for a scheme other
// than https, at the download for a path that names no plain file.
TEST_F(SoftwareUpdate, UrisThatNameNoHttpsFileGive56) {
    const std::string port = std::to_string(https->port());
    for (const std::string uri :
         {"http://localhost:" + port + "/manifest.json", std::string("coap://localhost/m.json"),
          "https://localhost:" + port + "/..", "https://localhost:" + port + "/"}) {
        SCOPED_TRACE(uri);
        EXPECT_TRUE(fails_with(uri, "56")) << why();
    }
    EXPECT_GE(write_text("/9/0/3", "").code, 0x80);
    EXPECT_GE(write_text("/9/0/3", "https://" + std::string(250, 'h')).code, 0x80);  // over 254 bytes
    // What only the module sets stays out of the server's reach.
    EXPECT_GE(write_text("/9/0/7", "4").code, 0x80);
    EXPECT_GE(write_text("/9/0/0", "forged").code, 0x80);
    EXPECT_EQ(text("/9/0/7"), "0");
    EXPECT_EQ(text("/9/0/0"), "");
}

// A download that fails returns to INITIAL with its result and leaves no
// download behind; the object takes the next URI.
TEST_F(SoftwareUpdate, DownloadFailuresReturnToInitialWithTheirResult) {
    const uint16_t port = https->port();
    package.write(www, base(port), "badfile.json", "app.cfg");
    package.write(www, base(port), "badsum.json", "", true);
    struct Case {
        const char *name;
        std::string uri;
        const char *result;
    } cases[] = {
        {"a file's digest", base(port) + "badfile.json", "53"},
        {"the manifest's checksum", base(port) + "badsum.json", "53"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fails_with(c.uri, c.result)) << why();
        EXPECT_FALSE(fw.file_exists("/temp_app_dwnl"));
        EXPECT_EQ(text("/9/0/12"), "0");
    }
}

// A server whose certificate is for another name is not taken: 52.
TEST_F(SoftwareUpdate, AnUnverifiedServerGives52) {
    auto other = serve("other");
    ASSERT_TRUE(other->ready());
    package.write(www, base(other->port()));
    EXPECT_TRUE(fails_with(base(other->port()) + "manifest.json", "52")) << why();
    EXPECT_FALSE(fw.file_exists("/temp_app_dwnl"));
}

// Uninstall by state and argument, Install only in DELIVERED, the Activate
// pair accepted.
TEST_F(SoftwareUpdate, UninstallAndInstallFollowTheState) {
    package.write(www, base(https->port()));
    EXPECT_EQ(execute("/9/0/10").code, 0x44);
    EXPECT_EQ(execute("/9/0/11").code, 0x44);
    EXPECT_EQ(execute("/9/0/6").code, 0x44);  // no argument, INITIAL: nothing to do
    ASSERT_EQ(write_text("/9/0/3", base(https->port()) + "manifest.json").code, 0x44);
    ASSERT_TRUE(reaches("3", "0")) << why();
    EXPECT_GE(ask(2, "/9/0/6", lwm2m_peer::to_bytes("1")).code, 0x80);  // 1 only once installed
    EXPECT_GE(ask(2, "/9/0/6", lwm2m_peer::to_bytes("5")).code, 0x80);
    EXPECT_EQ(text("/9/0/7"), "3");
    EXPECT_EQ(ask(2, "/9/0/6", lwm2m_peer::to_bytes("9")).code, 0x44);
    EXPECT_EQ(text("/9/0/7"), "0");
    EXPECT_EQ(text("/9/0/0"), "");
    EXPECT_FALSE(fw.file_exists("/temp_app_dwnl"));
    EXPECT_GE(execute("/9/0/4").code, 0x80);
    EXPECT_FALSE(fw.file_exists("/mod/app.bin"));
}

// The manifest's own checksum covers its text without that member, one
// member a line or all on one line.
TEST(SoftwareManifestDigest, LeavesOutTheChecksumMember) {
    struct Case {
        const char *name;
        std::string manifest, covered;
    } cases[] = {
        {"lines", "{\n \"a\": 1,\n \"baseUrl\": \"https://h/\",\n \"package_checksum\": \"00\"\n}\n",
         "{\n \"a\": 1,\n \"baseUrl\": \"https://h/\"\n}\n"},
        {"CR LF lines", "{\r\n \"baseUrl\": \"u\",\r\n \"package_checksum\": \"00\"\r\n}\r\n",
         "{\r\n \"baseUrl\": \"u\"\r\n}\r\n"},
        {"one line", "{\"a\":1,\"baseUrl\":\"u\",\"package_checksum\":\"0f\",\"b\":2}",
         "{\"a\":1,\"baseUrl\":\"u\",\"b\":2}"},
        {"no checksum", "{\"a\":1}", "{\"a\":1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t digest[32];
        ASSERT_EQ(Zavel_SwMgmObject_ManifestDigest(c.manifest.data(), uint32_t(c.manifest.size()), digest),
                  0);
        char hex[65];
        for (int k = 0; k < 32; k++) snprintf(hex + 2 * k, 3, "%02x", digest[k]);
        EXPECT_EQ(std::string(hex), sha_hex(c.covered));
    }
}

}  // namespace
