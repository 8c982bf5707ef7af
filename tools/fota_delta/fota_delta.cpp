// Delta generator: records, name table, streams and the dump.
#include "tools/fota_delta/fota_delta.h"

#include "fota/installer/upi_layout.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace fota_delta {
namespace {
uint32_t get32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void set32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

header image_header() {
    header h{};
    h[VER] = kProtocolVersion;
    h[SCOUT_VER] = kScoutVersion;
    h[FLAGS] = kLittleEndian;
    h[NUM_BUFFER_SECTORS] = 1;
    h[SECTOR_SIZE] = 0x10000;
    h[RAM_SIZE] = 0x20000;
    h[NUM_FRAGS] = 1;
    return h;
}

int word_of(const std::string &name) {
    for (int i = 0; i < 25; i++)
        if (name == upi_header_names[i]) return i;
    return -1;
}

uint32_t crc32(const uint8_t *data, size_t n, uint32_t previous) {
    uLong c = previous;
    while (n) {
        uInt k = n > 0x40000000 ? 0x40000000 : uInt(n);
        c = ::crc32(c, data, k);
        data += k;
        n -= k;
    }
    return uint32_t(c);
}

void sign_record(bytes &delta, size_t offset) {
    if (delta.size() < offset + 8) throw std::runtime_error("record too short to sign");
    uint64_t size = get32(&delta[offset + 4]);
    if (delta.size() >= offset + 28) size |= uint64_t(get32(&delta[offset + 24])) << 32;
    if (size < 4 || offset + size > delta.size()) throw std::runtime_error("record size outside the delta");
    set32(&delta[offset], crc32(&delta[offset + 4], size - 4));
}

bytes make_record(header h, const bytes &body) {
    uint64_t size = kHeaderSize + body.size();
    h[DELTA_SIZE] = uint32_t(size);
    h[DELTA_SIZE_H] = uint32_t(size >> 32);
    bytes out(kHeaderSize);
    for (int i = 0; i < 25; i++) set32(&out[4 * i], h[i]);
    out.insert(out.end(), body.begin(), body.end());
    sign_record(out);
    return out;
}

bytes name_table(const std::vector<std::string> &names, uint32_t extra_runtype) {
    header h = image_header();
    h[RUNTYPE_FLAGS] = kRunNameTable | extra_runtype;
    // The table sits at 0x30, inside the header's own words.
    bytes rec(0x34);
    for (int i = 0; i < 12; i++) set32(&rec[4 * i], h[i]);
    set32(&rec[0x30], uint32_t(names.size()));
    for (const auto &n : names) put_u32(rec, uint32_t(n.size()));
    for (const auto &n : names) rec.insert(rec.end(), n.begin(), n.end());
    set32(&rec[4], uint32_t(rec.size()));
    set32(&rec[24], 0);
    sign_record(rec);
    return rec;
}

bytes lzma_stream(const bytes &data, uint32_t dict, uint8_t props) {
    if (dict == 0) dict = data.size() < 4096 ? 4096 : uint32_t(data.size());
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = dict;
    opt.lc = props % 9;
    opt.lp = (props / 9) % 5;
    opt.pb = props / 45;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes out(13);
    out[0] = props;
    set32(&out[1], dict);
    set32(&out[5], uint32_t(data.size()));
    set32(&out[9], uint32_t(uint64_t(data.size()) >> 32));
    ::lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK)
        throw std::runtime_error("LZMA encoder refused its options");
    bytes buf(data.size() + data.size() / 2 + 4096);
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = buf.data();
    z.avail_out = buf.size();
    lzma_ret r = lzma_code(&z, LZMA_FINISH);
    size_t n = buf.size() - z.avail_out;
    lzma_end(&z);
    if (r != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

bytes zblock_stream(const bytes &data, int level) {
    size_t blocks = (data.size() + 4095) / 4096;
    bytes out;
    put_u32(out, uint32_t(data.size()));
    bytes body;
    for (size_t b = 0; b < blocks; b++) {
        size_t len = data.size() - b * 4096 < 4096 ? data.size() - b * 4096 : 4096;
        z_stream z = {};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflate refused its options");
        bytes buf(deflateBound(&z, len));
        z.next_in = const_cast<uint8_t *>(data.data() + b * 4096);
        z.avail_in = uInt(len);
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
        int r = deflate(&z, Z_FINISH);
        size_t n = buf.size() - z.avail_out;
        deflateEnd(&z);
        if (r != Z_STREAM_END || n > 0x1200) throw std::runtime_error("deflate of a block failed");
        put_u16(out, uint32_t(n));
        body.insert(body.end(), buf.begin(), buf.begin() + n);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void put_u8(bytes &out, uint32_t v) {
    out.push_back(uint8_t(v));
}
void put_u16(bytes &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_u32(bytes &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void put_u16_or_u32(bytes &out, uint32_t v) {
    if (v < 0xFFFF) return put_u16(out, v);
    put_u16(out, 0xFFFF);
    put_u32(out, v);
}
void put_var(bytes &out, uint32_t v) {
    if (v < 0xFF) return put_u8(out, v);
    put_u8(out, 0xFF);
    if (v < 0xFFFF) return put_u16(out, v);
    put_u16(out, 0xFFFF);
    put_u32(out, v);
}
void put_signed_var(bytes &out, int64_t v) {
    if (v >= 0 && v <= 0x7FFFFFFF) return put_var(out, uint32_t(v * 2));
    if (v < 0 && v >= -0x7FFFFFFF) return put_var(out, uint32_t(-2 * v - 1));
    // Only non-negative u32 values have the escape form.
    if (v < 0 || v > 0xFFFFFFFFll) throw std::runtime_error("signed value out of range");
    put_var(out, 0xFFFFFFFFu);
    put_u32(out, uint32_t(v));
}

std::string dump(const bytes &d) {
    std::string s;
    size_t pos = 0;
    for (;;) {
        if (pos + 48 > d.size()) return s + "Delta: chain ends without a partition-name table\n";
        uint32_t rt = get32(&d[pos + 20]);
        uint64_t len = get32(&d[pos + 4]) | uint64_t(get32(&d[pos + 24])) << 32;
        if (rt & kRunNameTable) return s;
        if (len == 0) return s + "Delta: Delta size is 0\n";
        if (!(rt & kRunFs)) {
            if (pos + kHeaderSize > d.size()) return s + "Delta: record header cut short\n";
            header h;
            for (int i = 0; i < 25; i++) h[i] = get32(&d[pos + 4 * i]);
            s += "FOTA partition delta dump\n";
            upi_dump_header(
                h.data(), [](void *out, const char *text) { *static_cast<std::string *>(out) += text; }, &s);
        }
        pos += len;
    }
}

}  // namespace fota_delta
