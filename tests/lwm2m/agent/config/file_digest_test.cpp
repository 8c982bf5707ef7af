// File and text digests against sha256sum; the cipher list mode file.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "lwm2m/agent/config/file_digest.h"
#include "tests/lwm2m/agent/config/config_fixture.h"

namespace {

using config_test::ConfigRoot;

std::string sha256sum(const std::string &host_path) {
    std::string cmd = "sha256sum '" + host_path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char out[65] = "";
    if (p != nullptr) {
        if (fscanf(p, "%64s", out) != 1) out[0] = '\0';
        pclose(p);
    }
    return out;
}

std::string hex(const uint8_t *d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", d[i]), s += b;
    return s;
}

using FileDigest = ConfigRoot;

TEST_F(FileDigest, FilesOfEverySizeAroundThePieceMatchSha256sum) {
    for (size_t size : {0, 1, 2047, 2048, 2049, 4096, 6145, 20000}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; i++) content[i] = static_cast<char>((i * 131 + size) & 0xFF);
        put("pkg/file.bin", content);
        uint8_t digest[32];
        ASSERT_EQ(zavel_lwm2m_utils_file_calc_SHA256("pkg/file.bin", digest), 0);
        EXPECT_EQ(hex(digest, 32), sha256sum(host("pkg/file.bin")));
    }
    uint8_t digest[32];
    EXPECT_EQ(zavel_lwm2m_utils_file_calc_SHA256("pkg/missing.bin", digest), -1);
    EXPECT_EQ(zavel_lwm2m_utils_file_calc_SHA256(nullptr, digest), -2);
    EXPECT_TRUE(logged("zavel_lwm2m_utils_file_calc_SHA256 error -1"));
}

TEST_F(FileDigest, CompareAndTextDigest) {
    uint8_t a[32], b[32];
    for (int i = 0; i < 32; i++) a[i] = b[i] = static_cast<uint8_t>(i);
    uint8_t equal = 9;
    EXPECT_EQ(zavel_lwm2m_utils_file_cmp_SHA256(a, b, &equal), 0);
    EXPECT_EQ(equal, 1);
    b[31] ^= 1;
    EXPECT_EQ(zavel_lwm2m_utils_file_cmp_SHA256(a, b, &equal), 0);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(zavel_lwm2m_utils_file_cmp_SHA256(a, nullptr, &equal), -2);

    put("abc", "abc");
    char text[65];
    ASSERT_EQ(zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>("abc"), 3, text), 0);
    EXPECT_EQ(std::string(text), sha256sum(host("abc")));
    ASSERT_EQ(zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>(""), 0, text), 0);
    EXPECT_STREQ(text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>("abc"), 3, nullptr), -1);
}

TEST_F(FileDigest, CipherModeFile) {
    uint32_t mode = 7;
    EXPECT_EQ(zavel_lwm2m_utils_cipher_read_mode(2, &mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_store_mode(2, 3), 0);
    EXPECT_EQ(read("lwm2m/ATT/config/CipherList"), std::string("\x03\x00\x00\x00", 4));
    EXPECT_EQ(zavel_lwm2m_utils_cipher_get_mode(2, &mode), 0);
    EXPECT_EQ(mode, 3u);
    put("lwm2m/ATT/config/CipherList", "\x05");
    EXPECT_EQ(zavel_lwm2m_utils_cipher_read_mode(2, &mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_get_mode(7, &mode), -2);
    // The API's request, for the calling task's agent.
    ASSERT_EQ(zavel_lwm2m_init_set_task_agent_id(nullptr, 4), 0);
    const uint32_t request[2] = {0, 2};
    EXPECT_EQ(zavel_lwm2m_utils_cipher_store(request), 0);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_read_mode(4, &mode), 0);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_store(nullptr), -2);
    // A failed rewrite keeps the stored mode.
    EXPECT_EQ(zavel_lwm2m_utils_cipher_store_mode(1, 1), 0);
    efs_ctl_fail_after(EFS_STEP_RENAME, 0, 0);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_store_mode(1, 2), -1);
    efs_ctl_fail_after(EFS_STEP_RENAME, -1, 0);
    EXPECT_EQ(zavel_lwm2m_utils_cipher_read_mode(1, &mode), 0);
    EXPECT_EQ(mode, 1u);
}

}  // namespace
