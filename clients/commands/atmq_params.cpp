// Parameter texts and port output of the #MQ and #MQSN families.
#include "clients/commands/atmq_params.h"

#include <cstring>
#include <string_view>

#include "ovra/ovra_os.h"

bool atmq_number(const char *t, uint32_t *out) {
    size_t n = t ? strlen(t) : 0;
    if (n == 0 || n > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    if (v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool atmq_number8(const char *t, uint8_t *out) {
    uint32_t v = 0;
    if (!atmq_number(t, &v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

int atmq_flag(const char *t) {
    if (t && t[0] && !t[1] && (t[0] == '0' || t[0] == '1')) return t[0] - '0';
    return -1;
}

std::string atmq_unquote(const char *t) {
    std::string_view v(t ? t : "");
    size_t q = v.find('"');
    if (q == std::string_view::npos) return std::string(v);
    std::string out(v.substr(0, q));
    std::string_view rest = v.substr(q + 1);
    return out + std::string(rest.substr(0, rest.find('"')));
}

std::string atmq_unquote_message(const char *t) {
    std::string_view v(t ? t : "");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool atmq_quotes_closed(const AtpInputParams *p) {
    size_t n = 0;
    for (uint16_t i = 0; p && i < p->param_length; i++) n += p->param_text[i] == '"';
    return n % 2 == 0;
}

bool atmq_tx_all(OVRA_ATP_HANDLE h, uint16_t at, const uint8_t *p, size_t n) {
    int idle = 0;
    while (n) {
        int room = ovra_atp_tx(h, at, nullptr, -1);
        if (room <= 0) {
            if (++idle > 50) return false;  // no room for five seconds
            ovra_os_taskSleep(ovra_os_ms2ticks(100));
            continue;
        }
        idle = 0;
        size_t k = n < static_cast<size_t>(room) ? n : static_cast<size_t>(room);
        int w = ovra_atp_tx(h, at, p, static_cast<int>(k));
        if (w != static_cast<int>(k)) return false;
        p += k;
        n -= k;
        if (n) ovra_os_taskSleep(ovra_os_ms2ticks(100));
    }
    return true;
}
