// Forwarding to the modem's parser: the command text into the instance's
// virtual serial device, the modem's output back, and the result settings
// a forwarded command changes.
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

namespace {
constexpr size_t _ext_chunk = 2048;
}  // namespace

// ---- forwarding to the modem's parser ----

void _snoop_command(AtpInstance *in, const char *cmd, size_t n) {
    const AtpSnoop sn = atp_command_snoop(cmd, n);
    if (sn.kind != AtpSnoopKind::None && _snoop_count[in->number] < _max_snoops)
        _snoops[in->number][_snoop_count[in->number]++] = sn;
}

void _apply_snoops(AtpInstance *in) {
    AtpSettings *s = atp_settings(in->number);
    for (uint8_t i = 0; i < _snoop_count[in->number]; ++i) {
        const AtpSnoop &sn = _snoops[in->number][i];
        switch (sn.kind) {
            case AtpSnoopKind::None:
                break;
            case AtpSnoopKind::V:
                s->verbose = sn.value;
                break;
            case AtpSnoopKind::Cmee:
                s->cmee = sn.value;
                break;
            case AtpSnoopKind::S3:
                s->s3 = sn.value;
                break;
            case AtpSnoopKind::S4:
                s->s4 = sn.value;
                break;
            case AtpSnoopKind::S5:
                s->s5 = sn.value;
                break;
            case AtpSnoopKind::E:
                s->echo = sn.value;
                break;
            case AtpSnoopKind::Reload:
            case AtpSnoopKind::Factory: {
                // The modem restored its own settings; the firmware's results
                // follow them, and the settings the firmware owns come back from
                // the profile store.
                s->verbose = 1;
                s->cmee = 0;
                s->s3 = 13;
                s->s4 = 10;
                s->s5 = 8;
                uint8_t active = 0;
                if (sn.kind == AtpSnoopKind::Reload &&
                    ovra_atp_get_active_profile(atp_main_handle(), in->number, &active) != 1)
                    active = 0;
                const uint8_t profile = (active & 0x7F) <= 1 ? (active & 0x7F) : 0;
                atp_profile_ext_event_cb(sn.kind == AtpSnoopKind::Reload ? 0 : 1,
                                         static_cast<uint8_t>(in->number), profile, 0);
                break;
            }
        }
    }
    _snoop_count[in->number] = 0;
}

// Writes "AT" + text + S3 into the instance's device. False when refused.
bool _forward(AtpInstance *in, const char *text, size_t n) {
    if (!in->channel || in->channel == EXTATP_INVALID_CHANNEL) return false;
    const size_t total = n + 3;
    char *buf = static_cast<char *>(ovra_os_malloc(total));
    if (!buf) return false;
    buf[0] = 'A';
    buf[1] = 'T';
    std::memcpy(buf + 2, text, n);
    buf[n + 2] = static_cast<char>(atp_settings(in->number)->s3);
    // The copy stays for the echo match, whatever the line's length.
    ovra_os_free(in->forward_echo);
    in->forward_echo = buf;
    atp_echo_match_start(in->echo_match, buf, total);
    in->forwarding = true;
    in->state = AtpState::RUNNING;
    in->response_started = false;
    in->text_written = false;
    int taken =
        m2m_vsd_rx_usr_data(static_cast<uint8_t>(in->number), reinterpret_cast<uint8_t *>(buf), total);
    if (taken != static_cast<int>(total)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: instance [%d]: modem took %d of %d bytes", __func__, in->number,
                   taken, static_cast<int>(total));
        in->forwarding = false;
        return false;
    }
    return true;
}

void _drain_ext(AtpInstance *in) {
    uint8_t buf[_ext_chunk];
    for (;;) {
        int n = m2m_vsd_tx_usr_data(static_cast<uint8_t>(in->number), buf, sizeof(buf));
        if (n <= 0) break;
        _ovra_atp_route_ext_data(in->number, reinterpret_cast<char *>(buf), n);
    }
}

}  // namespace atp_parser_internal
