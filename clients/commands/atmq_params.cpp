// Message texts and port output of the #MQ and #MQSN families.
#include "clients/commands/atmq_params.h"

#include <cstring>
#include <string_view>

#include "ovra/ovra_os.h"

std::string atmq_unquote_message(const char *t) {
    std::string_view v(t ? t : "");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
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
