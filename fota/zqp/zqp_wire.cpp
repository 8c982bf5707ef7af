// Byte layouts of the ZQP protocol, shared by the firmware and the host tool.
#include "fota/zqp/zqp_wire.h"

#include <algorithm>

namespace zqp {

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t word_sum(uint32_t sum, const uint8_t *data, size_t len) {
    size_t i = 0;
    for (; i + 1 < len; i += 2) sum += get16(data + i);
    if (i < len) sum += data[i];
    return sum;
}

data_header read_header(const uint8_t *frame) {
    return {get32(frame + 2), get32(frame + 6), get16(frame + 10)};
}

namespace {

// Header + as much data as fits in the first fragment, then fragments of
// 2 x fragment_words bytes; the last one holds what is left.
std::vector<std::vector<uint8_t>> _frames(const uint8_t type_bytes[4], std::string_view data,
                                          uint16_t fragment_words) {
    const size_t fragment = size_t(fragment_words) * 2;
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> first;
    put16(first, CMD_PROG);
    first.insert(first.end(), type_bytes, type_bytes + 4);
    put32(first, uint32_t(data.size() / 2));
    put16(first, fragment_words);
    size_t at = std::min(data.size(), fragment > HEADER ? fragment - HEADER : 0);
    first.insert(first.end(), data.begin(), data.begin() + at);
    out.push_back(std::move(first));
    while (at < data.size() && fragment) {
        size_t n = std::min(fragment, data.size() - at);
        out.emplace_back(data.begin() + at, data.begin() + at + n);
        at += n;
    }
    return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> program_frames(uint32_t type, std::string_view data,
                                                 uint16_t fragment_words) {
    const uint8_t t[4] = {uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24)};
    return _frames(t, data, fragment_words);
}

std::vector<std::vector<uint8_t>> afs_file_frames(std::string_view data, uint16_t fragment_words) {
    std::string padded(data);
    const bool pad = padded.size() % 2 != 0;
    if (pad) padded.push_back('\0');
    const uint8_t t[4] = {uint8_t(AFS_DATA | (pad ? AFS_PADDED : 0)), 0, 0, 0};
    return _frames(t, padded, fragment_words);
}

std::vector<uint8_t> sum_frame(std::string_view data) {
    std::vector<uint8_t> out;
    put32(out, word_sum(0, reinterpret_cast<const uint8_t *>(data.data()), data.size()));
    return out;
}

std::vector<uint8_t> custom_frame(uint16_t value) {
    std::vector<uint8_t> out;
    put16(out, CMD_CUSTOM);
    put16(out, 2);
    put16(out, value);
    return out;
}

}  // namespace zqp
