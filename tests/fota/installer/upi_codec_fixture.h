#pragma once
// Shared by the codec and image map tests: compressible sample data and
// zlib's own deflate of it, the reference the codec layer must match.
#include <zlib.h>

#include <cstring>

#include "fota/installer/upi_codec.h"

#include "upi_fixture.h"

// Runs of slowly drifting bytes with noise between them.
inline fd::bytes codec_sample(size_t n, uint32_t seed) {
    fd::bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        b[i] = (i % 96 < 50) ? uint8_t(i / 96) : uint8_t(x >> 25);
    }
    return b;
}

inline fd::bytes squeeze(const uint8_t *p, size_t n, int level = 6, bool zlib = false) {
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, zlib ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
    fd::bytes out(deflateBound(&z, uLong(n)) + 16);
    z.next_in = const_cast<uint8_t *>(p);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
inline fd::bytes squeeze(const fd::bytes &b, int level = 6, bool zlib = false) {
    return squeeze(b.data(), b.size(), level, zlib);
}

// A fresh engine context, a 1 MB arena and empty codec tables per test.
class CodecArenaTest : public ::testing::Test {
   protected:
    upi_test_port port;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100000);
    void SetUp() override {
        port.install();
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        upi_codec_reset();
    }
};
