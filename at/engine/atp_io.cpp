// Handler input and output: parameters of the running command, information
// texts, input modes, raw data in and out.
#include <cstring>

#include "at/engine/atp_core.h"
#include "at/serial/at_pipe.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_trace.h"

namespace {

// The instance locks are its own (recursive, as a handler may write while it
// holds the output).
using Lock = std::lock_guard<std::recursive_mutex>;

int _post_data(uint8_t id, uint16_t instance, void *buffer, uint32_t length) {
    AtpQueueMessage m{};
    m.id = id;
    m.instance = instance;
    m.word1 = length;
    m.word2 = reinterpret_cast<uintptr_t>(buffer);
    if (atp_queue_post(m) == AtpStatus::ok) return 1;
    if (atp_is_parser_task()) {
        atp_process_message(m);
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int ovra_atp_get_input_data(OVRA_ATP_HANDLE, uint16_t instance, AtpInputParams **params) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !params) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "WRONG INPUT");
        return -1;
    }
    *params = &in->params;
    return 1;
}

int ovra_atp_msgout(OVRA_ATP_HANDLE, uint16_t instance, const char *text) {
    if (!text) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "INVALID BUFFER");
        return -1;
    }
    AtpInstance *in = atp_instance(instance);
    if (!in) return 0;
    const AtpSettings s = *atp_settings(instance);
    size_t n = std::strlen(text);
    if (n > OVRA_ATP_LINE_MAX) n = OVRA_ATP_LINE_MAX;
    char *buf = static_cast<char *>(ovra_os_malloc(n + 4));
    if (!buf) return 0;
    size_t len = 0;
    Lock g(in->out_mtx);
    if (!in->response_started.exchange(true) && s.verbose) {
        buf[len++] = static_cast<char>(s.s3);
        buf[len++] = static_cast<char>(s.s4);
    }
    std::memcpy(buf + len, text, n);
    len += n;
    buf[len++] = static_cast<char>(s.s3);
    buf[len++] = static_cast<char>(s.s4);
    in->text_written = true;
    int written = atp_port_write_locked(in, buf, len, 100);
    ovra_os_free(buf);
    if (written != static_cast<int>(len)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "OUTPUT BUFFER IS FULL");
        return 0;
    }
    return 1;
}

int ovra_atp_rx(OVRA_ATP_HANDLE, uint16_t instance, void *buffer, int length) {
    AtpInstance *in = atp_instance(instance);
    if (!in) return -1;
    if (!buffer) {
        if (length == -1) {
            Lock g(in->data_mtx);
            return static_cast<int>(in->data_count);
        }
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "ERROR: Input buffer is NULL");
        return -1;
    }
    if (length <= 0) return length == 0 ? -1 : -1;
    size_t got = 0;
    {
        Lock g(in->data_mtx);
        uint8_t *out = static_cast<uint8_t *>(buffer);
        while (got < static_cast<size_t>(length) && in->data_count > 0) {
            size_t run = ATP_DATA_RING - in->data_rd;
            if (run > in->data_count) run = in->data_count;
            if (run > static_cast<size_t>(length) - got) run = static_cast<size_t>(length) - got;
            std::memcpy(out + got, in->data_ring + in->data_rd, run);
            got += run;
            in->data_rd = (in->data_rd + run) % ATP_DATA_RING;
            in->data_count -= run;
        }
        // In the same section as the read: bytes that arrive after it raise
        // a new event.
        in->data_event_pending = false;
    }
    atp_data_release_space(in);
    return static_cast<int>(got);
}

int ovra_atp_tx(OVRA_ATP_HANDLE, uint16_t instance, const void *buffer, int length) {
    AtpInstance *in = atp_instance(instance);
    if (!in) return -1;
    if (!buffer) {
        if (length == -1) return VSD_TxSpace(static_cast<uint8_t>(in->at_port));
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "ERROR: Input buffer is NULL");
        return -1;
    }
    if (length <= 0) return 0;
    Lock g(in->out_mtx);
    return VSD_Write(static_cast<uint8_t>(in->at_port), buffer,
                     static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length));
}

int ovra_atp_tx_room_wait(OVRA_ATP_HANDLE, uint16_t instance, uint32_t ticks) {
    AtpInstance *in = atp_instance(instance);
    if (!in) return -1;
    const uint8_t at_port = static_cast<uint8_t>(in->at_port);
    const AtPipeOps *pipe = nullptr;
    uint8_t idx = 0;
    if (VsdAtPort *e = VSD_GetAtPort(at_port)) pipe = at_pipe_of(e->port_id, &idx);
    // Armed before the look, so room freed in between still wakes the wait.
    at_pipe_room_arm(pipe, idx);
    int space = VSD_TxSpace(at_port);
    if (space > 0 || ticks == 0) return space;
    // A port that cannot say (gone, or not attached yet) is waited for
    // plainly, so that a caller's loop does not spin on it.
    if (space < 0)
        ovra_os_taskSleep(ticks);
    else
        at_pipe_room_wait(pipe, idx, ticks);
    return VSD_TxSpace(at_port);
}

int ovra_atp_data_out_process(OVRA_ATP_HANDLE, uint16_t instance, void *buffer, uint32_t length) {
    if (!atp_instance(instance)) return 0;
    if (_post_data(ATP_MSG_DATA_OUT, instance, buffer, length) != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: unable to send message to ATP", __func__);
        return 0;
    }
    return 1;
}

int ovra_atp_data_out_deliver(OVRA_ATP_HANDLE, uint16_t instance, void *item, uint32_t length) {
    if (!atp_instance(instance)) return 0;
    if (_post_data(ATP_MSG_DATA_DELIVER, instance, item, length) != 1) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: unable to send message to ATP", __func__);
        return 0;
    }
    return 1;
}

int ovra_atp_change_input_mode(OVRA_ATP_HANDLE, uint16_t instance, uint8_t mode) {
    AtpInstance *in = atp_instance(instance);
    if (!in || mode > 7) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: invalid argument instanceNum %d", __func__, instance);
        return -1;
    }
    // The new mode holds before the host can hear of it (a prompt, CONNECT):
    // a host that answers at once, or drops DTR at once, meets the new mode.
    auto enter = [in, mode] {
        if (mode != 0) {
            // The escape guard time counts from the switch.
            Lock g(in->data_mtx);
            atp_escape_reset(in->escape, ovra_os_ticks_get());
            in->escape_armed = false;
        }
        in->input_mode = mode;
    };
    switch (mode) {
        case 0:
            in->prompt_active = false;
            if (in->state.load() == AtpState::ONLINE) in->state = AtpState::RUNNING;
            enter();
            break;
        case 1:
        case 2: {
            enter();
            const char prompt[2] = {'>', ' '};
            atp_port_write(in, prompt, 2, 100);
            in->text_written = true;
            in->prompt_active = true;
            break;
        }
        case 3:
            in->state = AtpState::ONLINE;
            enter();
            ovra_atp_send_connect_message(instance, 10);
            break;
        case 4:
        case 5:
        case 7:
            if (ovra_atp_sync_vsd_settings(nullptr, instance, mode == 7 ? 1 : 0) != 1)
                OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s ERROR vsd sync failed", __func__);
            in->state = AtpState::ONLINE;
            enter();
            if (mode != 5) ovra_atp_send_connect_message(instance, 1);
            break;
        default:
            enter();
            break;
    }
    if (mode != 0 && mode != 6) {
        // Bytes that arrived before the switch belong to the command now.
        AtpQueueMessage m{};
        m.id = ATP_MSG_RX_RESUME;
        m.instance = instance;
        atp_queue_post(m);
    }
    return 1;
}

int ovra_atp_get_input_mode(OVRA_ATP_HANDLE, uint16_t instance, uint8_t *mode) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !mode) return -1;
    *mode = in->input_mode.load();
    return 1;
}

}  // extern "C"
