// Request and response layouts of the modem's diagnostic channel, used by
// the firmware that sends them and the modem that answers.
#include <string.h>

#include "platform/modem/modem_diag.h"

void diag_put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t diag_get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> diag_request(uint8_t subsystem, uint16_t command, std::initializer_list<uint32_t> args) {
    std::vector<uint8_t> out = {DIAG_SUBSYS_CMD, subsystem, uint8_t(command), uint8_t(command >> 8)};
    for (uint32_t a : args) diag_put32(out, a);
    return out;
}

std::vector<uint8_t> diag_write_request(uint32_t descriptor, uint32_t offset, const uint8_t *data,
                                        size_t len) {
    std::vector<uint8_t> out = diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_WRITE, {descriptor, offset});
    out.insert(out.end(), data, data + len);
    return out;
}

diag_reply diag_parse_reply(const std::vector<uint8_t> &request, const uint8_t *rsp, size_t len) {
    if (len == 1 && rsp[0] == DIAG_BAD_COMMAND) return {diag_reply::kind::bad_command, 0, 0};
    if (len < 8) return {diag_reply::kind::short_reply, 0, 0};
    if (request.size() < 4 || memcmp(request.data(), rsp, 4) != 0)
        return {diag_reply::kind::other_command, 0, 0};
    uint32_t value = len >= 12 ? diag_get32(rsp + 8) : 0;
    return {diag_reply::kind::ok, int32_t(diag_get32(rsp + 4)), value};
}
