// The data input of a registered command: host bytes into its ring, and the
// events that hand them over.
#include "at/engine/atp_parser_internal.h"

#include <algorithm>
#include <cstring>

#include "at/engine/atp_command_scan.h"
#include "at/engine/atp_core.h"
#include "at/engine/atp_escape.h"
#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace atp_parser_internal {

// ---- data input of a registered command ----

size_t _ring_push(AtpInstance *in, const uint8_t *p, size_t n) {
    const size_t put = std::min(n, ATP_DATA_RING - in->data_count);
    const size_t first = std::min(put, ATP_DATA_RING - in->data_wr);
    std::memcpy(in->data_ring + in->data_wr, p, first);
    std::memcpy(in->data_ring, p + first, put - first);
    in->data_wr = (in->data_wr + put) % ATP_DATA_RING;
    in->data_count += put;
    return put;
}

void _send_data_event(AtpInstance *in, uint8_t kind, void *value, uint16_t size) {
    if (!in->running) return;
    AtpDataEvent ev{in->number, kind, size, value};
    in->command.callback(in->command.owner, OVRA_ATP_EV_DATA, sizeof(ev), &ev, in->command.user_data);
}

bool _online_mode(uint8_t mode) {
    return mode == 3 || mode == 4 || mode == 5 || mode == 7;
}

uint32_t _guard_ticks(AtpInstance *in) {
    uint8_t e2esc = 0;
    ovra_atp_get_escape_cfg(in->number, nullptr, &e2esc);
    // #E2ESC, in seconds, takes the place of the S12 guard time (20 ms units).
    const uint32_t ms = e2esc ? e2esc * 1000u : static_cast<uint32_t>(atp_settings(in->number)->s12) * 20u;
    return ovra_os_ms2ticks(ms);
}

void _data_pump(AtpInstance *in) {
    const uint8_t mode = in->input_mode.load();
    const uint8_t s2 = atp_settings(in->number)->s2;
    uint8_t skipesc = 0;
    ovra_atp_get_escape_cfg(in->number, &skipesc, nullptr);
    uint8_t chunk[2048];
    bool signal = false;
    if (in->stash_pos < in->stash_len) {
        // Typed after the command on the same burst: the command's data now.
        Lock g(in->data_mtx);
        in->stash_pos = static_cast<uint16_t>(
            in->stash_pos + _ring_push(in, in->stash + in->stash_pos, in->stash_len - in->stash_pos));
        if (in->data_count > 0 && !in->data_event_pending) in->data_event_pending = signal = true;
    }
    for (;;) {
        size_t room;
        {
            Lock g(in->data_mtx);
            room = ATP_DATA_RING - in->data_count;
            if (room <= 3) {  // held '+' of an escape may need the last bytes
                in->rx_stalled = true;
                break;
            }
        }
        size_t want = room - 3 < sizeof(chunk) ? room - 3 : sizeof(chunk);
        int n = VSD_Read(static_cast<uint8_t>(in->at_port), chunk, static_cast<uint16_t>(want));
        if (n <= 0) break;
        const uint32_t now = ovra_os_ticks_get();
        Lock g(in->data_mtx);
        if (!_online_mode(mode)) {
            _ring_push(in, chunk, static_cast<size_t>(n));
            in->escape.last_rx = now;
        } else {
            uint8_t data[sizeof chunk + 3];
            const size_t k = atp_escape_feed(in->escape, chunk, static_cast<size_t>(n), now, _guard_ticks(in),
                                             s2, skipesc != 0, data);
            _ring_push(in, data, k);
            in->escape_armed = in->escape.held == 3;
        }
        if (in->data_count > 0 && !in->data_event_pending) {
            in->data_event_pending = true;
            signal = true;
        }
    }
    if (signal) _send_data_event(in, OVRA_ATP_DATA_RX);
}

}  // namespace atp_parser_internal
