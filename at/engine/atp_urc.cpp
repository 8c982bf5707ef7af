// Unsolicited results and the bridge to the modem's AT parser: the URC list of
// each instance (written when no command runs), the routing of the modem's
// output, the channel callbacks and the forwarding of a registered command.
#include <cstring>

#include "at/engine/atp_core.h"
#include "at/engine/atp_psm_ring.h"
#include "at/engine/atp_routing.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint16_t _urc_max_entries = 64;
constexpr size_t _urc_max_text = 4096;
constexpr size_t _forward_buffer = 32;

// The instance locks are its own (recursive, as a handler may write while it
// holds the output).
using Lock = std::lock_guard<std::recursive_mutex>;

void _post_urc(AtpInstance *in) {
    if (in->urc_posted.exchange(true)) return;
    AtpQueueMessage m{};
    m.id = ATP_MSG_URC;
    m.instance = in->number;
    if (atp_queue_post(m) != AtpStatus::ok) in->urc_posted = false;
}

void _post_state(uint16_t instance, uint16_t state, uint8_t sub) {
    AtpQueueMessage m{};
    m.id = ATP_MSG_EXT_STATE;
    m.instance = instance;
    m.value = state;
    m.sub = sub;
    atp_queue_post(m);
}

bool _online(const AtpInstance *in) {
    return in->state.load() == AtpState::ONLINE || (in->input_mode.load() >= 3 && in->input_mode.load() != 6);
}

// Drops the modem's echo of the text we forwarded, when it echoes.
size_t _strip_echo(AtpInstance *in, const char *&text, size_t len) {
    if (!in->forwarding) return len;
    const AtpEchoStep step = atp_echo_match_feed(in->echo_match, text, len);
    if (step.give_back) atp_port_write(in, in->forward_echo, step.give_back, 100);
    text += step.skip;
    return len - step.skip;
}

// Output of a forwarded part that more commands follow: everything but the
// last bytes goes out; those may be the part's final result, which the line's
// last command gives instead.
void _hold_tail(AtpInstance *in, const char *text, size_t len) {
    constexpr size_t cap = sizeof(in->fwd_tail);
    const size_t total = in->fwd_tail_len + len;
    const size_t out = total > cap ? total - cap : 0;
    const size_t from_tail = out < in->fwd_tail_len ? out : in->fwd_tail_len;
    const size_t from_text = out - from_tail;
    if (from_tail) atp_port_write(in, in->fwd_tail, from_tail, 100);
    if (from_text) atp_port_write(in, text, from_text, 100);
    std::memmove(in->fwd_tail, in->fwd_tail + from_tail, in->fwd_tail_len - from_tail);
    in->fwd_tail_len = static_cast<uint8_t>(in->fwd_tail_len - from_tail);
    std::memcpy(in->fwd_tail + in->fwd_tail_len, text + from_text, len - from_text);
    in->fwd_tail_len = static_cast<uint8_t>(in->fwd_tail_len + len - from_text);
}

}  // namespace

void atp_forward_tail_end(AtpInstance *in, bool drop_final) {
    size_t n = in->fwd_tail_len;
    in->fwd_tail_len = 0;
    if (n == 0) return;
    if (drop_final) {
        const AtpSettings &s = *atp_settings(in->number);
        char ok[6];
        size_t k = 0;
        if (s.verbose) {
            const char v1[6] = {char(s.s3), char(s.s4), 'O', 'K', char(s.s3), char(s.s4)};
            std::memcpy(ok, v1, sizeof v1);
            k = 6;
        } else {
            ok[0] = '0';
            ok[1] = char(s.s3);
            k = 2;
        }
        if (n >= k && std::memcmp(in->fwd_tail + n - k, ok, k) == 0) n -= k;
    }
    if (n) atp_port_write(in, in->fwd_tail, n, 100);
}

AtpStatus atp_urc_add(AtpInstance *in, const char *text, size_t len, bool raw) {
    if (len > _urc_max_text) len = _urc_max_text;
    {
        Lock g(in->urc_mtx);
        if (in->urc_count >= _urc_max_entries) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: instance [%d]: URC list full, URC discarded", __func__,
                       in->number);
            return AtpStatus::dropped;
        }
        auto *u = static_cast<AtpUrc *>(ovra_os_malloc(sizeof(AtpUrc) + len));
        if (!u) return AtpStatus::dropped;
        u->next = nullptr;
        u->length = static_cast<uint16_t>(len);
        u->raw = raw ? 1 : 0;
        std::memcpy(u->text, text, len);
        u->text[len] = '\0';
        if (in->urc_tail)
            in->urc_tail->next = u;
        else
            in->urc_head = u;
        in->urc_tail = u;
        ++in->urc_count;
    }
    _post_urc(in);
    return AtpStatus::ok;
}

void atp_urc_flush(AtpInstance *in) {
    AtpUrc *list;
    {
        Lock g(in->urc_mtx);
        list = in->urc_head;
        in->urc_head = in->urc_tail = nullptr;
        in->urc_count = 0;
    }
    const AtpSettings s = *atp_settings(in->number);
    const char eol[2] = {static_cast<char>(s.s3), static_cast<char>(s.s4)};
    while (list) {
        AtpUrc *u = list;
        list = u->next;
        if (u->raw) {
            atp_port_write(in, u->text, u->length, 100);
        } else {
            char *buf = static_cast<char *>(ovra_os_malloc(u->length + 4u));
            if (buf) {
                size_t n = 0;
                if (s.verbose) {
                    std::memcpy(buf, eol, 2);
                    n = 2;
                }
                std::memcpy(buf + n, u->text, u->length);
                n += u->length;
                std::memcpy(buf + n, eol, 2);
                atp_port_write(in, buf, n + 2, 100);
                ovra_os_free(buf);
            }
        }
        ovra_os_free(u);
    }
}

void atp_urc_clear(AtpInstance *in) {
    Lock g(in->urc_mtx);
    while (in->urc_head) {
        AtpUrc *u = in->urc_head;
        in->urc_head = u->next;
        ovra_os_free(u);
    }
    in->urc_tail = nullptr;
    in->urc_count = 0;
}

extern "C" {

int ovra_atp_unsolicited_add(uint16_t instance, const char *text, uint8_t flag) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !text || instance >= 3) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s Invalid Input", __func__);
        return 0;
    }
    VsdAtPort *port = VSD_GetAtPort(static_cast<uint8_t>(in->at_port));
    if (!port || port->port_id == 0) {
        OVRA_TRACE(TC_GENERIC, TL_WARNING, "%s Invalid Lower Port, URC discarded", __func__);
        return 1;
    }
    if (flag == 1 && _online(in)) return 1;
    if (atp_urc_add(in, text, std::strlen(text), false) != AtpStatus::ok) return 0;
    ovra_atp_send_PSM_URC_ring(instance);
    return 1;
}

int ovra_atp_unsolicited_instance(OVRA_ATP_HANDLE, uint16_t instance, const char *text, uint8_t flag) {
    if (!text || instance >= 3) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s Msg Error", __func__);
        return -1;
    }
    return ovra_atp_unsolicited_add(instance, text, flag);
}

int ovra_atp_unsolicited_broadcast(OVRA_ATP_HANDLE handle, const char *text, uint8_t flag) {
    if (!text) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s Msg Error", __func__);
        return 0;
    }
    for (uint16_t i = 0; i < 3; ++i) {
        int r = ovra_atp_unsolicited_instance(handle, i, text, flag);
        if (r != 1) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s Add Error on instance %d", __func__, i);
            return r;
        }
    }
    return 1;
}

int ovra_atp_unsolicited_broadcast_text(const char *text) {
    if (!text || !atp_started()) return -1;
    return ovra_atp_unsolicited_broadcast(atp_main_handle(), text, 0) == 1 ? 0 : -1;
}

int _ovra_atp_route_ext_data(uint16_t instance, const char *text, int length) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !text || length < 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: invalid input", __func__);
        return -1;
    }
    size_t len = _strip_echo(in, text, static_cast<size_t>(length));
    if (len == 0) return length;
    const AtpState st = in->state.load();
    switch (st) {
        case AtpState::IDLE:
            atp_port_write(in, text, len, 100);
            break;
        case AtpState::AGOT:
        case AtpState::HASH:
        case AtpState::SYNC:
        case AtpState::PARSING:
            atp_urc_add(in, text, len, true);
            break;
        case AtpState::RUNNING:
        case AtpState::ONLINE:
            if (in->running)
                atp_urc_add(in, text, len, true);
            else if (st == AtpState::RUNNING && in->forwarding && in->more_commands)
                _hold_tail(in, text, len);
            else
                atp_port_write(in, text, len, 100);
            break;
        default:
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: instance [%d]: invalid state [%d]", __func__, instance,
                       static_cast<int>(st));
            return -1;
    }
    return length;
}

void _extatp_new_data_cb(uint8_t instance) {
    if (instance < OVRA_ATP_INSTANCES)
        ovra_atp_data_indication(static_cast<uint8_t>(instance + 1), VSD_EV_EXT_DATA, 0);
}

void _extatp_new_state_cb(uint8_t instance, uint8_t state, uint32_t argument) {
    static constexpr const char *names[] = {"(IDLE)",        "(RUNNING)",     "(CMD_MODE)",
                                            "(ONLINE_MODE)", "(PROMPT_OPEN)", "(PROMPT_CLOSED)",
                                            "(CMUX_ACTIVE)", "(CMUX_CLOSED)", "(CMD_STATE_CHN)",
                                            "(CALL_ACTIVE)", "(CALL_CLOSED)"};
    AtpInstance *in = atp_instance(instance);
    if (!in) return;
    OVRA_TRACE(TC_GENERIC, TL_DEBUG, "%s [%d, %d, %d] %s", __func__, instance, state,
               static_cast<int>(argument), state <= 10 ? names[state] : "");
    switch (state) {
        case 0:
        case 2:
            if (in->ext_running || in->ext_online) {
                in->ext_running = in->ext_online = 0;
                _post_state(instance, 0, argument ? 1 : 0);
            }
            break;
        case 1:
            if (!in->ext_running) {
                in->ext_running = 1;
                _post_state(instance, 1, 0);
            }
            break;
        case 3:
            if (!in->ext_online) {
                in->ext_online = 1;
                _post_state(instance, 3, 0);
            }
            break;
        case 4:
            if (!in->ext_prompt) {
                in->ext_prompt = 1;
                _post_state(instance, 4, 0);
            }
            break;
        case 5:
            if (in->ext_prompt) {
                in->ext_prompt = 0;
                _post_state(instance, 5, 0);
            }
            break;
        case 9:
            if (!in->ext_call) {
                in->ext_call = 1;
                _post_state(instance, 9, 0);
            }
            break;
        case 10:
            if (in->ext_call) {
                in->ext_call = 0;
                _post_state(instance, 10, 0);
            }
            break;
        default:
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: invalid status [%d]", __func__, state);
            break;
    }
}

void _extatp_lowpower_cb(uint8_t instance, uint8_t flag) {
    if (!atp_instance(instance)) return;
    AtpQueueMessage m{};
    m.id = ATP_MSG_LOW_POWER;
    m.instance = instance;
    m.value = flag ? 2 : 0;
    atp_queue_post(m);
}

int _extatp_tx_idle_cb(void) {
    for (uint8_t p = 1; p <= 6; ++p)
        if (VSD_TxQueued(p) > 0) return 0;
    return 1;
}

// Serial-control requests of the modem's stream on a device, carried out on
// the instance's physical port.
int _atp_sio_ioctl_request_cb(uint8_t instance, uint32_t command, uint32_t argc, void *argument) {
    uint32_t request = 0;
    uintptr_t value = 0;
    if (!ovra_extatp_get_vsd_ioctl_req(command, argc == 1 ? argument : nullptr, &request, &value)) return -1;
    AtpInstance *in = atp_instance(instance);
    if (!in) return -1;
    int r =
        request == 0x1A
            ? VSD_Ioctl(static_cast<uint8_t>(in->at_port), request, 0, reinterpret_cast<void *>(value))
            : VSD_Ioctl(static_cast<uint8_t>(in->at_port), request, static_cast<uint16_t>(value), nullptr);
    if (r != 0) return -1;
    return ovra_extatp_set_sio_ioctl_res(command, value, argc == 1 ? argument : nullptr) ? 0 : -1;
}

int ovra_atp_bind_external_parser(OVRA_ATP_HANDLE handle) {
    if (!handle) return 0;
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        AtpInstance *in = atp_instance(i);
        ExtAtpChannel *ch = ovra_extatp_channel_open(static_cast<uint8_t>(i));
        if (ch == EXTATP_INVALID_CHANNEL || !ch) {
            OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: channel %d cannot be opened", __func__, i);
            return 0;
        }
        in->channel = ch;
        ovra_extatp_ioctl(ch, 2, reinterpret_cast<void *>(&_extatp_new_data_cb), 0);
        ovra_extatp_ioctl(ch, 4, reinterpret_cast<void *>(&_extatp_new_state_cb), 0);
        ovra_extatp_ioctl(ch, 14, reinterpret_cast<void *>(&_atp_sio_ioctl_request_cb), 0);
        ovra_extatp_ioctl(ch, 21, reinterpret_cast<void *>(&_extatp_lowpower_cb), 0);
        ovra_extatp_ioctl(ch, 8, reinterpret_cast<void *>(&atp_profile_ext_event_cb), 0);
        ovra_extatp_ioctl(ch, 18, reinterpret_cast<void *>(&_extatp_tx_idle_cb), 0);
        if (i < 3 && in->port_id >= 1 && in->port_id <= 4) {
            uint8_t port_type = in->port_id;
            VsdAtPort *port = VSD_GetAtPort(static_cast<uint8_t>(in->at_port));
            ovra_extatp_ioctl(ch, 6, &port_type, port ? port->link_data : 0);
        }
        _extatp_new_data_cb(static_cast<uint8_t>(i));
    }
    return 1;
}

int ovra_atp_forward_parser_command(OVRA_ATP_HANDLE handle, uint16_t instance) {
    AtpInputParams *p = nullptr;
    if (ovra_atp_get_input_data(handle, instance, &p) != 1 || !p) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "error retreiving the atp parameters");
        return 0;
    }
    char buf[_forward_buffer] = {};
    const size_t nl = std::strlen(p->command_name);
    if (nl + 3 >= sizeof(buf)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "input command string too long");
        ovra_atp_release(handle, instance, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
        return 0;
    }
    std::memcpy(buf, p->command_name, nl);
    switch (p->type) {
        case OVRA_ATP_SET:
        case OVRA_ATP_RAW:
            if (nl + 1 + p->param_length >= sizeof(buf)) {
                // Without its parameters the modem would run another command.
                OVRA_TRACE(TC_GENERIC, TL_ERROR, "request too long");
                ovra_atp_release(handle, instance, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
                return 0;
            }
            buf[nl] = '=';
            std::memcpy(buf + nl + 1, p->param_text, p->param_length);
            break;
        case OVRA_ATP_READ:
            std::memcpy(buf + nl, "?", 1);
            break;
        case OVRA_ATP_TEST:
            std::memcpy(buf + nl, "=?", 2);
            break;
        default:
            break;
    }
    int r = ovra_atp_forward_parser(handle, instance, buf);
    if (r != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "forwarding returned %hu", static_cast<unsigned short>(r));
        return 0;
    }
    return 1;
}

int ovra_atp_flush_urcs_apps(uint16_t instance, const char *text, uint16_t length) {
    if (instance >= OVRA_ATP_INSTANCES || !text || !length) return 0;
    if (atp_forward_text(instance, text, length) != AtpStatus::ok) return 0;
    if (AtpInstance *in = atp_instance(instance))
        in->flush_urcs_apps = true;
    else
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Error setting ATP_FLUSH_URCS_APPS");
    return 1;
}

}  // extern "C"
