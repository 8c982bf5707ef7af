#pragma once

// Shared by the crypto tests: a module root of its own (flash file system,
// modem state, trusted state) without booting the whole firmware, and the
// openssl command line as the reference for known answers.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/ovra_crypto.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "security/crypto/crypto_service.h"

namespace crypto_test {

using bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string hex(const bytes &b) {
    return hex(b.data(), b.size());
}

inline bytes unhex(const std::string &s) {
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline bytes pattern(size_t n, uint8_t seed = 1) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7);
    return b;
}

inline bytes read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), {});
}

inline void write_file(const std::string &p, const bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Runs a shell command; its stdout, or "" with ok false on a failure.
inline std::string sh(const std::string &cmd, bool *ok = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (ok) *ok = rc == 0;
    return out;
}

class Crypto : public ::testing::Test {
   protected:
    void SetUp() override {
        char dir[] = "/tmp/crypto-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        std::filesystem::create_directories(root + "/efs");
        ASSERT_EQ(efs_set_root((root + "/efs").c_str()), 0);
        modem_set_state_dir((root + "/modem").c_str());
        ASSERT_EQ(tz_set_root((root + "/modem").c_str()), 0);
        ovra_os_mem_default_pool_create(0);
        crypto_service_reset();
        tz_app_reset();
        tz_faults_clear();
        tz_set_record_hook(nullptr, nullptr);
    }
    void TearDown() override {
        tz_set_record_hook(nullptr, nullptr);
        tz_faults_clear();
        crypto_service_reset();
        tz_app_reset();
        std::filesystem::remove_all(root);
    }
    std::string path(const std::string &name) const { return root + "/" + name; }
    // openssl with `in` on a file; its output file's bytes.
    bytes openssl(const std::string &args, const bytes &in) {
        write_file(path("in.bin"), in);
        bool ok = false;
        sh("openssl " + args + " -in " + path("in.bin") + " -out " + path("out.bin") + " 2>/dev/null", &ok);
        EXPECT_TRUE(ok) << args;
        return read_file(path("out.bin"));
    }
    // openssl with the words IN and OUT of args standing for the files (whole
    // words only: the temporary folder's name may hold the letters).
    bytes openssl_io(std::string args, const bytes &in) {
        write_file(path("in.bin"), in);
        std::string line, word;
        std::istringstream words(args);
        while (words >> word) {
            if (word == "IN") word = path("in.bin");
            if (word == "OUT") word = path("out.bin");
            line += (line.empty() ? "" : " ") + word;
        }
        args = line;
        bool ok = false;
        sh("openssl " + args + " 2>/dev/null", &ok);
        EXPECT_TRUE(ok) << args;
        return read_file(path("out.bin"));
    }
    std::string root;
};

}  // namespace crypto_test
