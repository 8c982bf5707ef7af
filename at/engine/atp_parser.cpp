// The parser task "ATPTask": port events and API calls arrive on "ATPQueue";
// each AT instance assembles its command lines, splits them into commands,
// runs registered ones through their callbacks and forwards the rest to the
// modem's AT parser through the instance's virtual serial device.
#include <algorithm>
#include <cstring>

#include "at/engine/atp_command_scan.h"
#include "at/engine/atp_core.h"
#include "at/engine/atp_escape.h"
#include "at/engine/atp_parser_internal.h"
#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

using namespace atp_parser_internal;

namespace atp_parser_internal {
AtpSnoop _snoops[OVRA_ATP_INSTANCES][_max_snoops];
uint8_t _snoop_count[OVRA_ATP_INSTANCES];
}  // namespace atp_parser_internal

namespace {

/* Port id of each AT instance: UART1, USB0, USB1, UART2, application instance 0. */
constexpr uint8_t _default_port_map[OVRA_ATP_INSTANCES] = {1, 3, 4, 2, 5};

constexpr uint32_t _task_stack = 32 * 1024;
constexpr uint32_t _task_priority = 230;

AtpInstance _instances[OVRA_ATP_INSTANCES];
AtpSettings _settings[OVRA_ATP_INSTANCES];
ovra_os_q _queue = nullptr;
ovra_os_task _task = nullptr;
std::atomic<bool> _started{false};
std::atomic<bool> _rx_posted[OVRA_ATP_INSTANCES];
std::atomic<bool> _ext_posted[OVRA_ATP_INSTANCES];

bool _fwd_raw[OVRA_ATP_INSTANCES]; /* host bytes go to the modem as they are */

AtpStatus _post(uint8_t id, uint16_t instance, uint8_t sub = 0, uint16_t value = 0) {
    AtpQueueMessage m{};
    m.id = id;
    m.instance = instance;
    m.sub = sub;
    m.value = value;
    return atp_queue_post(m);
}

// One receive event per instance waits in the queue at a time.
void _post_rx(AtpInstance *in) {
    if (!_rx_posted[in->number].exchange(true) &&
        _post(ATP_MSG_PORT_EVENT, in->number, HW_ASC_EV_RX, 0) != AtpStatus::ok)
        _rx_posted[in->number] = false;
}

void _update_state_from_assembler(AtpInstance *in) {
    switch (in->assembler.phase) {
        case AtpLinePhase::Idle:
            in->state = AtpState::IDLE;
            break;
        case AtpLinePhase::AGot:
            in->state = AtpState::AGOT;
            break;
        case AtpLinePhase::Body:
            in->state = (in->assembler.length > 0 && in->line[0] == '#') ? AtpState::HASH : AtpState::SYNC;
            break;
    }
}

void _parse_next(AtpInstance *in);
void _line_done(AtpInstance *in);

void _write_error(AtpInstance *in) {
    in->response_started = false;
    in->text_written = false;
    ovra_atp_send_release_message(in->number, OVRA_ATP_ERROR, -1, nullptr);
}

// ---- commands of a line ----

using Parsed = AtpParsedCommand;

bool _parse_command(AtpInstance *in, Parsed &p) {
    return atp_command_scan(in->cursor, p);
}

void _fill_params(AtpInstance *in, const Parsed &p) {
    AtpInputParams &ip = in->params;
    std::memcpy(in->param_buf, in->line + p.param_start, p.param_len);
    in->param_buf[p.param_len] = '\0';
    ip.command_name = in->name_buf;
    ip.type = p.type;
    ip.param_text = in->param_buf;
    ip.param_length = p.param_len;
    ip.items = in->items;
    ip.item_count = 0;
    if (p.type != OVRA_ATP_SET) return;
    if (p.param_len == 0) ip.type = OVRA_ATP_RAW;
}

// Splits the parameter text into items; more than 32 give the unsplit form.
void _split_items(AtpInstance *in, char *work) {
    AtpInputParams &ip = in->params;
    const int n =
        atp_command_split_items(ip.param_text, ip.param_length, work, in->items, OVRA_ATP_MAX_ITEMS);
    if (n < 0) {
        ip.type = OVRA_ATP_RAW;
        ip.item_count = 0;
        return;
    }
    ip.item_count = static_cast<uint16_t>(n);
}

char _item_work[OVRA_ATP_INSTANCES][OVRA_ATP_LINE_MAX + 1];

bool _rest_has_command(AtpInstance *in, uint16_t from) {
    for (uint16_t i = from; i < in->cursor.length; ++i)
        if (in->line[i] != ' ' && in->line[i] != ';') return true;
    return false;
}

void _skip_separators(AtpInstance *in) {
    AtpLineCursor &c = in->cursor;
    while (c.pos < c.length && (c.line[c.pos] == ' ' || c.line[c.pos] == ';')) ++c.pos;
}

void _run_registered(AtpInstance *in) {
    in->running = true;
    in->forwarding = false;
    in->line_ran = true;
    in->response_started = false;
    in->text_written = false;
    in->state = AtpState::RUNNING;
    AtpCommandEvent ev{in->number};
    in->command.callback(in->command.owner, OVRA_ATP_EV_COMMAND, sizeof(ev), &ev, in->command.user_data);
}

// #ATDELAY: the instance's next command waits for the delay; the parser
// serves the other instances meanwhile (_check_delays resumes it).
bool _delay_first(AtpInstance *in) {
    if (in->delay_pending) return true;
    const uint16_t d = ovra_atp_get_atdelay(in->number);
    if (d == 0) return false;
    in->delay_pending = true;
    in->delay_deadline = ovra_os_ticks_get() + ovra_os_ms2ticks(d * 100u);
    return true;
}

void _parse_next(AtpInstance *in) {
    in->state = AtpState::PARSING;
    _skip_separators(in);
    AtpLineCursor &c = in->cursor;
    if (c.pos >= c.length && in->line_ran) {
        _line_done(in);
        return;
    }
    if (_delay_first(in)) return;
    if (c.pos >= c.length) {
        // A bare "AT" is the modem's to answer.
        in->line_ran = true;
        in->more_commands = false;
        _snoop_count[in->number] = 0;
        if (!_forward(in, "", 0)) {
            _write_error(in);
            _line_done(in);
        }
        return;
    }
    Parsed p;
    bool ok = _parse_command(in, p);
    if (ok && atp_registry_lookup(p.name, &in->command, in->name_buf, sizeof(in->name_buf))) {
        _fill_params(in, p);
        if (in->params.type == OVRA_ATP_SET) _split_items(in, _item_work[in->number]);
        in->more_commands = _rest_has_command(in, c.pos);
        _run_registered(in);
        return;
    }
    // Unregistered: this command and every unregistered one after it go to the
    // modem as one line, so that it gives one final result for them.
    _snoop_count[in->number] = 0;
    _snoop_command(in, in->line + p.seg_start, p.seg_end - p.seg_start);
    uint16_t group_end = p.seg_end;
    for (;;) {
        uint16_t save = c.pos;
        _skip_separators(in);
        if (c.pos >= c.length) {
            c.pos = save;
            break;
        }
        Parsed q;
        bool qok = _parse_command(in, q);
        AtpCommandEntry probe;
        char probe_name[sizeof(in->name_buf)];
        if (qok && atp_registry_lookup(q.name, &probe, probe_name, sizeof(probe_name))) {
            c.pos = save;
            break;
        }
        _snoop_command(in, in->line + q.seg_start, q.seg_end - q.seg_start);
        group_end = q.seg_end;
    }
    in->line_ran = true;
    in->more_commands = _rest_has_command(in, c.pos);
    if (!_forward(in, in->line + p.seg_start, group_end - p.seg_start)) {
        _write_error(in);
        _line_done(in);
    }
}

void _start_line(AtpInstance *in, AtpFeed feed) {
    in->state = AtpState::PARSING;
    if (feed == AtpFeed::Overflow) {
        OVRA_TRACE(TC_GENERIC, TL_WARNING, "%s: instance [%d]: line too long", __func__, in->number);
        in->line_ran = true;
        _write_error(in);
        _line_done(in);
        return;
    }
    uint16_t len;
    if (feed == AtpFeed::Repeat) {
        std::memcpy(in->line, in->prev, in->prev_len + 1u);
        len = in->prev_len;
    } else {
        len = in->assembler.length;
        std::memcpy(in->prev, in->line, len + 1u);
        in->prev_len = len;
    }
    in->cursor.line = in->line;
    in->cursor.length = len;
    in->cursor.pos = 0;
    in->cursor.token = 0;
    in->cursor.s3 = atp_settings(in->number)->s3;
    in->line_ran = false;
    in->line_error = false;
    _parse_next(in);
}

// Feeds waiting host bytes to the assembler until a line is complete.
void _command_pump(AtpInstance *in) {
    AtpSettings *s = atp_settings(in->number);
    char echo[sizeof(in->stash) * 4];
    size_t echo_len = 0;
    for (;;) {
        if (in->stash_pos >= in->stash_len) {
            int n = VSD_Read(static_cast<uint8_t>(in->at_port), in->stash, sizeof(in->stash));
            in->stash_pos = 0;
            in->stash_len = n > 0 ? static_cast<uint16_t>(n) : 0;
            if (n <= 0) break;
        }
        AtpFeed feed = AtpFeed::None;
        while (in->stash_pos < in->stash_len && feed == AtpFeed::None) {
            AtpEcho e;
            feed = atp_line_feed(in->assembler, in->stash[in->stash_pos++], s->s3, s->s5, &e);
            if (s->echo) {
                std::memcpy(echo + echo_len, e.bytes, e.count);
                echo_len += e.count;
            }
        }
        if (echo_len) {
            atp_port_write(in, echo, echo_len, 10);
            echo_len = 0;
        }
        _update_state_from_assembler(in);
        if (feed != AtpFeed::None) {
            _start_line(in, feed);
            return;
        }
    }
}

void _line_done(AtpInstance *in) {
    atp_forward_tail_end(in, false);
    in->running = false;
    in->forwarding = false;
    _fwd_raw[in->number] = false;
    in->more_commands = false;
    in->input_mode = 0;
    in->state = AtpState::IDLE;
    atp_line_reset(in->assembler);
    atp_urc_flush(in);
    uint8_t ati_index;
    if (tal_port_is_ati(in->port_id, &ati_index)) ati_answer_complete(ati_index);
    // Input typed ahead waits in the stash or the port.
    _post_rx(in);
}

void _forward_raw_input(AtpInstance *in) {
    for (;;) {
        if (in->stash_pos >= in->stash_len) {
            int n = VSD_Read(static_cast<uint8_t>(in->at_port), in->stash, sizeof(in->stash));
            in->stash_pos = 0;
            in->stash_len = n > 0 ? static_cast<uint16_t>(n) : 0;
            if (n <= 0) return;
        }
        int taken = m2m_vsd_rx_usr_data(static_cast<uint8_t>(in->number), in->stash + in->stash_pos,
                                        in->stash_len - in->stash_pos);
        if (taken <= 0) return;
        in->stash_pos = static_cast<uint16_t>(in->stash_pos + taken);
    }
}

void _on_port_rx(AtpInstance *in) {
    _rx_posted[in->number] = false;
    if (!_started || in->delay_pending) return;  // typed-ahead input waits
    if (in->forwarding) {
        if (_fwd_raw[in->number]) _forward_raw_input(in);
        return;  // typed-ahead input waits for the modem's answer
    }
    if (in->running) {
        if (in->input_mode.load() != 0) _data_pump(in);
        return;
    }
    if (in->state.load() == AtpState::STOP) return;
    _command_pump(in);
}

void _on_port_event(AtpInstance *in, uint8_t event, int16_t data) {
    switch (event) {
        case HW_ASC_EV_RX:
        case HW_ASC_EV_RX_CHAR:
            _on_port_rx(in);
            break;
        case HW_ASC_EV_TX_EMPTY:
            if (in->running && in->input_mode.load() != 0) _send_data_event(in, OVRA_ATP_DATA_TX_DONE);
            break;
        case HW_ASC_EV_DTR:
            if (data != 0) break;
            // The host went away: drop the half-typed line; a command in data
            // input hears of it; a modem data call is hung up.
            atp_line_reset(in->assembler);
            in->stash_pos = in->stash_len = 0;
            if (in->running && in->input_mode.load() != 0) _send_data_event(in, OVRA_ATP_DATA_CLOSED);
            if (in->forwarding && _fwd_raw[in->number] && in->channel != EXTATP_INVALID_CHANNEL &&
                in->channel)
                ovra_extatp_ioctl(in->channel, 16, nullptr, 0);
            if (!in->running && !in->forwarding) in->state = AtpState::IDLE;
            break;
        default:
            break;
    }
}

void _on_release(AtpInstance *in, uint8_t response, uint16_t error_code, char *text) {
    if (!in->running) {
        // Not ours to end (already ended, or a modem command runs): only the
        // end of a data connection is still worth telling the host.
        if (response == OVRA_ATP_TEXT && !in->forwarding)
            ovra_atp_send_release_message(in->number, response, error_code == 0xFFFF ? -1 : error_code, text);
        ovra_os_free(text);
        return;
    }
    in->running = false;
    in->input_mode = 0;
    {
        Lock g(in->data_mtx);
        in->data_rd = in->data_wr = in->data_count = 0;
        in->data_event_pending = false;
        in->escape.held = 0;
        in->escape_armed = false;
    }
    bool stalled;
    {
        Lock g(in->data_mtx);
        stalled = in->rx_stalled;
        in->rx_stalled = false;
    }
    if (response == OVRA_ATP_OK && in->more_commands) {
        ovra_os_free(text);
        _parse_next(in);
        return;
    }
    ovra_atp_send_release_message(in->number, response, error_code == 0xFFFF ? -1 : error_code, text);
    ovra_os_free(text);
    _line_done(in);
    if (stalled) _post_rx(in);
}

void _on_ext_state(AtpInstance *in, uint16_t state, uint8_t error_flag) {
    switch (state) {
        case 0:
            if (!in->forwarding) return;
            _drain_ext(in);
            _fwd_raw[in->number] = false;
            in->forwarding = false;
            if (!error_flag) _apply_snoops(in);
            _snoop_count[in->number] = 0;
            // The line's last command gives the one final result.
            atp_forward_tail_end(in, !error_flag && in->more_commands);
            if (!error_flag && in->more_commands)
                _parse_next(in);
            else
                _line_done(in);
            break;
        case 3:
            if (in->forwarding) {
                _drain_ext(in);
                atp_forward_tail_end(in, false);
                _fwd_raw[in->number] = true;
                in->state = AtpState::ONLINE;
                _post_rx(in);
            }
            break;
        case 4:
            if (in->forwarding) {
                _drain_ext(in);
                atp_forward_tail_end(in, false);
                _fwd_raw[in->number] = true;
                _post_rx(in);
            }
            break;
        case 5:
            if (in->forwarding && in->state.load() != AtpState::ONLINE) _fwd_raw[in->number] = false;
            break;
        default:
            break;
    }
}

void _on_forward_text(AtpInstance *in, char *text) {
    if (!text) return;
    in->running = false;
    in->input_mode = 0;
    in->line_ran = true;
    _snoop_count[in->number] = 0;
    _snoop_command(in, text, std::strlen(text));
    if (!_forward(in, text, std::strlen(text))) {
        _write_error(in);
        _line_done(in);
    }
    ovra_os_free(text);
}

void _check_escapes() {
    const uint32_t now = ovra_os_ticks_get();
    for (auto &in : _instances) {
        if (!in.escape_armed.load(std::memory_order_acquire)) continue;  // no escape can be pending
        bool escape = false;
        {
            Lock g(in.data_mtx);
            escape = atp_escape_due(in.escape, now);
            in.escape_armed = in.escape.held == 3;
        }
        if (escape) _send_data_event(&in, OVRA_ATP_DATA_ESCAPE);
    }
}

void _check_delays() {
    const uint32_t now = ovra_os_ticks_get();
    for (auto &in : _instances) {
        if (!in.delay_pending || static_cast<int32_t>(now - in.delay_deadline) < 0) continue;
        in.delay_pending = false;
        ovra_atp_take_atdelay(in.number);
        _parse_next(&in);
    }
}

uint32_t _next_wait() {
    uint32_t wait = OVRA_OS_WAIT_FOREVER;
    const uint32_t now = ovra_os_ticks_get();
    auto until = [&](uint32_t deadline) {
        int32_t left = static_cast<int32_t>(deadline - now);
        uint32_t w = left > 0 ? static_cast<uint32_t>(left) : 1u;
        if (w < wait) wait = w;
    };
    for (auto &in : _instances) {
        if (in.escape_armed.load(std::memory_order_acquire)) {
            Lock g(in.data_mtx);
            if (in.escape.held == 3) until(in.escape.deadline);
        }
        if (in.delay_pending) until(in.delay_deadline);
    }
    return wait;
}

void _task_main(void *) {
    for (;;) {
        AtpQueueMessage m{};
        ovra_os_result r = ovra_os_q_rx(_queue, &m, _next_wait());
        _check_escapes();
        _check_delays();
        if (r != OVRA_OS_SUCCESS) continue;
        atp_process_message(m);
    }
}

bool _init_instances() {
    for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        AtpInstance &in = _instances[i];
        in.number = i;
        in.at_port = static_cast<uint16_t>(i + 1);
        in.port_id = _default_port_map[i];
        atp_line_init(in.assembler, in.line, OVRA_ATP_LINE_MAX);
        in.cursor = AtpLineCursor{in.line, 0, 0, 0, 13};
        in.params.items = in.items;
        in.params.command_name = in.name_buf;
        in.params.param_text = in.param_buf;
        in.data_ring = static_cast<uint8_t *>(ovra_os_malloc(ATP_DATA_RING));
        in.channel = EXTATP_INVALID_CHANNEL;
        if (!in.data_ring) return false;
        _settings[i] = AtpSettings{};
    }
    atp_instance_tables_set(_instances, sizeof(AtpInstance), _settings, sizeof(AtpSettings));
    return true;
}

}  // namespace

AtpInstance *atp_instance(uint16_t instance) {
    return instance < OVRA_ATP_INSTANCES ? &_instances[instance] : nullptr;
}
AtpSettings *atp_settings(uint16_t instance) {
    return instance < OVRA_ATP_INSTANCES ? &_settings[instance] : nullptr;
}
bool atp_is_parser_task() {
    return _task && ovra_os_taskCurrent() == _task;
}
bool atp_started() {
    return _started.load();
}

void atp_process_message(const AtpQueueMessage &m) {
    AtpInstance *in = atp_instance(m.instance);
    switch (m.id) {
        case ATP_MSG_START:
            _started = true;
            for (auto &i : _instances) _post_rx(&i);
            return;
        case ATP_MSG_LOW_POWER:
            return;
        default:
            break;
    }
    if (!in) {
        if (m.id == ATP_MSG_RELEASE || m.id == ATP_MSG_FORWARD_TEXT || m.id == ATP_MSG_DATA_OUT ||
            m.id == ATP_MSG_DATA_DELIVER)
            ovra_os_free(reinterpret_cast<void *>(m.word2));
        return;
    }
    switch (m.id) {
        case ATP_MSG_PORT_EVENT:
            _on_port_event(in, m.sub, static_cast<int16_t>(m.value));
            break;
        case ATP_MSG_RX_RESUME:
            _on_port_rx(in);
            break;
        case ATP_MSG_DATA_OUT: {
            void *buf = reinterpret_cast<void *>(m.word2);
            if (buf && m.word1) atp_port_write(in, buf, m.word1, 100);
            ovra_os_free(buf);
            break;
        }
        case ATP_MSG_DATA_DELIVER: {
            void *item = reinterpret_cast<void *>(m.word2);
            if (in->running && in->input_mode.load() == OVRA_ATP_MODE_ASYNC)
                _send_data_event(in, OVRA_ATP_DATA_RX, item,
                                 static_cast<uint16_t>(m.word1 > 0xFFFF ? 0xFFFF : m.word1));
            else
                ovra_os_free(item);
            break;
        }
        case ATP_MSG_PARSE_NEXT:
            if (in->state.load() == AtpState::PARSING) _parse_next(in);
            break;
        case ATP_MSG_RELEASE:
            _on_release(in, m.sub, m.value, reinterpret_cast<char *>(m.word2));
            break;
        case ATP_MSG_URC:
            in->urc_posted = false;
            if (in->state.load() == AtpState::IDLE && !in->running && !in->forwarding) atp_urc_flush(in);
            break;
        case ATP_MSG_EXT_STATE:
            _on_ext_state(in, m.value, m.sub);
            break;
        case ATP_MSG_EXT_DATA:
            _ext_posted[in->number] = false;
            _drain_ext(in);
            break;
        case ATP_MSG_FORWARD_TEXT:
            _on_forward_text(in, reinterpret_cast<char *>(m.word2));
            break;
        default:
            break;
    }
}

void atp_data_release_space(AtpInstance *in) {
    bool resume = false;
    {
        Lock g(in->data_mtx);
        if (in->rx_stalled) {
            in->rx_stalled = false;
            resume = true;
        }
    }
    if (resume) _post(ATP_MSG_RX_RESUME, in->number);
}

extern "C" {

int m2m_send_message_to_ATP(const AtpQueueMessage *message) {
    if (!message) return OVRA_OS_PTR_ERROR;
    int os_code = 0;
    switch (atp_queue_post(*message, &os_code)) {
        case AtpStatus::ok:
            return 0;
        case AtpStatus::dropped:
            return 11;
        case AtpStatus::refused:
            return OVRA_OS_PTR_ERROR;
        case AtpStatus::failed:
            break;
    }
    return os_code;
}

int ovra_atp_data_indication(uint8_t at_port, uint8_t event, int16_t data) {
    if (at_port < 1 || at_port > OVRA_ATP_INSTANCES) return 0;
    const uint16_t i = static_cast<uint16_t>(at_port - 1);
    if (event == VSD_EV_EXT_DATA) {
        if (!_ext_posted[i].exchange(true)) {
            AtpQueueMessage m{};
            m.id = ATP_MSG_EXT_DATA;
            m.instance = i;
            if (atp_queue_post(m) != AtpStatus::ok) _ext_posted[i] = false;
        }
        return 0;
    }
    if (event == HW_ASC_EV_RX || event == HW_ASC_EV_RX_CHAR) {
        _post_rx(&_instances[i]);
        return 0;
    }
    // Output drained matters only to a command in data input.
    if (event == HW_ASC_EV_TX_EMPTY && !(_instances[i].running && _instances[i].input_mode.load() != 0))
        return 0;
    _post(ATP_MSG_PORT_EVENT, i, event, static_cast<uint16_t>(data));
    return 0;
}

void atp_post_parse_next(AtpInstance *in) {
    if (!in) return;
    _post(ATP_MSG_PARSE_NEXT, in->number);
}

int atp_forward_command(uint16_t instance, const char *text, uint16_t length) {
    return atp_forward_text(instance, text, length) == AtpStatus::ok ? 1 : 2;
}

int ovra_atp_forward_parser(OVRA_ATP_HANDLE handle, uint16_t instance, const char *text) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !text) return 0;
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(ovra_os_malloc(n + 1));
    if (!copy) return 0;
    std::memcpy(copy, text, n + 1);
    AtpQueueMessage m{};
    m.id = ATP_MSG_FORWARD_TEXT;
    m.instance = instance;
    m.word2 = reinterpret_cast<uintptr_t>(copy);
    if (atp_queue_post(m) != AtpStatus::ok) {
        if (atp_is_parser_task()) {
            atp_process_message(m);
            return 1;
        }
        ovra_os_free(copy);
        return 0;
    }
    return 1;
}

int ovra_atp_startup_create_handle(void) {
    if (_task) return 1;
    OVRA_ATP_HANDLE h = atp_main_handle();
    if (!h && ovra_atp_init(&h, nullptr, nullptr) != 1) return 0;
    if (!_init_instances()) return 0;
    if (os_q_create(&_queue, {{OVRA_OS_ATTR_NAME, "ATPQueue"},
                              {OVRA_OS_Q_ATTR_MSG_WORDS, ATP_QUEUE_WORDS},
                              {OVRA_OS_Q_ATTR_SIZE, ATP_QUEUE_DEPTH * sizeof(AtpQueueMessage)}}) !=
        OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: ATPQueue creation failed", __func__);
        return 0;
    }
    ovra_init_profiles();
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "ATPTask"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, _task_stack},
                        {OVRA_OS_TASK_ATTR_PRIORITY, _task_priority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, _task_priority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _task_main, nullptr) != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: ATPTask creation failed", __func__);
        return 0;
    }
    return 1;
}

int ovra_atp_startup_configure_instances(void) {
    for (auto &in : _instances) {
        VSD_Reattach(static_cast<uint8_t>(in.at_port), in.port_id);
        VSD_RegisterEventCb(static_cast<uint8_t>(in.at_port), ovra_atp_data_indication);
    }
    ati_install_port_ops();
    return ovra_atp_bind_external_parser(atp_main_handle());
}

int ovra_atp_startup_start(void) {
    return ovra_atp_start(atp_main_handle());
}

int ovra_atp_start(OVRA_ATP_HANDLE handle) {
    if (!handle) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: invalid ATP handle", __func__);
        return -1;
    }
    AtpQueueMessage m{};
    m.id = ATP_MSG_START;
    if (atp_queue_post(m) != AtpStatus::ok) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s: unable to start AT parser %p", __func__,
                   static_cast<void *>(handle));
        return 0;
    }
    return 1;
}

}  // extern "C"

AtpStatus atp_queue_post(const AtpQueueMessage &message, int *os_code) {
    if (!_queue) return AtpStatus::refused;
    uint32_t used = 0;
    ovra_os_q_count(_queue, &used);
    const uint32_t free_slots = used < ATP_QUEUE_DEPTH ? ATP_QUEUE_DEPTH - used : 0;
    if (message.id == ATP_MSG_EXT_DATA && free_slots < 10) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Dropped external data indication, only %d free elements in queue",
                   static_cast<int>(free_slots));
        return AtpStatus::dropped;
    }
    const bool self = atp_is_parser_task();
    ovra_os_result r = ovra_os_q_tx(_queue, &message, self ? OVRA_OS_NO_WAIT : OVRA_OS_WAIT_FOREVER, 0);
    if (r != OVRA_OS_SUCCESS) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "m2m_send_message_to_ATP queue failed; error %d",
                   static_cast<int>(r));
        if (os_code) *os_code = static_cast<int>(r);
        return AtpStatus::failed;
    }
    return AtpStatus::ok;
}

AtpStatus atp_forward_text(uint16_t instance, const char *text, uint16_t length) {
    AtpInstance *in = atp_instance(instance);
    if (!in || !text || !length || !in->channel || in->channel == EXTATP_INVALID_CHANNEL)
        return AtpStatus::refused;
    int taken =
        m2m_vsd_rx_usr_data(static_cast<uint8_t>(instance), reinterpret_cast<const uint8_t *>(text), length);
    return taken == length ? AtpStatus::ok : AtpStatus::failed;
}
