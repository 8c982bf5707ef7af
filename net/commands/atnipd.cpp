// The #NIPD commands: non-IP data for the AT user.
#include "net/commands/atnipd.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "at/engine/at_kit.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_nipd.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

#define LOCAL_LOG(...) ovra_trace_emit("atnipd", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

namespace {

void _cfg(at_cmd &cmd);
void _conn(at_cmd &cmd);
void _send(at_cmd &cmd);
void _recv(at_cmd &cmd);

constexpr at_kit_row _commands[] = {
    {"#NIPDCFG", 3, _cfg},
    {"#NIPDCONN", 0, _conn},
    {"#NIPDSEND", 0, _send},
    {"#NIPDRECV", 0, _recv},
};

constexpr uint32_t _nv_item = 90000;
constexpr uint8_t _nv_hide_below = 4;
constexpr std::chrono::milliseconds _nv_wait_c{15000};
constexpr size_t _cred_max = 127;
constexpr uint32_t _size_min = 50, _size_max = 1150;
constexpr size_t _send_max = 100;
constexpr uint32_t _recv_max = 1024;
constexpr int _connect_tries = 10;
constexpr uint32_t _connect_wait_ms = 3000, _connect_poll_ms = 50;
constexpr uint8_t _cid_max = 6;

// A received packet: one block from the firmware's pool, chained in order.
struct _packet {
    _packet *next;
    uint32_t length;
    uint8_t data[1];
};
_packet *_packet_new(const void *data, uint32_t length) {
    auto *p = static_cast<_packet *>(ovra_os_malloc(offsetof(_packet, data) + length));
    if (!p) return nullptr;
    p->next = nullptr;
    p->length = length;
    memcpy(p->data, data, length);
    return p;
}

// Configuration, queue and totals: the AT task and the data-service thread
// both use them, always under _mtx.
std::mutex _mtx;
uint8_t _mode;
uint8_t _cid;
std::string _user, _password;  // the password is never shown, traced or stored
uint32_t _size;
_packet *_head, *_tail;
_packet *_current;  // the packet being read
size_t _offset;
uint32_t _read_total, _received_total;

OVRA_NIPD_HANDLE _nipd;
OVRA_ATP_HANDLE _atp;

int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first AT instance on the main port (port id 1) or a running
// multiplexer channel gets the expected packet size.
void _announce_size(uint32_t size) {
    for (uint16_t i = 0; i < 5; ++i) {
        uint8_t at_port = 0, port_id = 0;
        if (ovra_atp_get_port_map(_atp, i, &at_port, &port_id) != 1) continue;
        if (port_id == 1 || VSD_IsMainOrMuxPort(at_port) == 1) {
            ovra_atp_ioctl(_atp, uint8_t(i), OVRA_ATP_IOCTL_PACKET_SIZE, 1, size);
            return;
        }
    }
}

// With _mtx held.
void _clear_locked() {
    while (_head) {
        _packet *n = _head->next;
        ovra_os_free(_head);
        _head = n;
    }
    _tail = nullptr;
    if (_current) ovra_os_free(_current);
    _current = nullptr;
    _offset = 0;
    _read_total = 0;
    _received_total = 0;
}

void _disconnect(uint8_t cid) {
    {
        std::lock_guard lk(_mtx);
        _clear_locked();
    }
    ovra_nipd_deactivate(_nipd, cid);
}

void _event_cb(OVRA_NIPD_HANDLE, uint32_t event, uint32_t size, void *data, uint8_t cid, void *) {
    if (event == OVRA_NIPD_EV_DOWN) {
        std::lock_guard lk(_mtx);
        _clear_locked();
        return;
    }
    if (event != OVRA_NIPD_EV_DATA || size == 0) return;
    if (!data) {
        LOCAL_LOG("_nipd_add_cmd_list NULL data\n");
        return;
    }
    _packet *pkt = _packet_new(data, size);
    if (!pkt) {
        LOCAL_LOG("_nipd_add_cmd_list No memory\n");
        return;
    }
    uint32_t announce;
    {
        std::lock_guard lk(_mtx);
        if (_tail)
            _tail->next = pkt;
        else
            _head = pkt;
        _tail = pkt;
        _received_total += size;
        announce = _size;
    }
    char urc[32];
    snprintf(urc, sizeof urc, "#NIPDSRING: %u", unsigned(size));
    ovra_atp_unsolicited_broadcast(_atp, urc, 0);
    if (announce >= _size_min && announce <= _size_max) _announce_size(announce);
}

void _cfg(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error();
    AtpInputParams *p = cmd.params();
    const char *name = p->command_name ? p->command_name : "#NIPDCFG";
    char line[160];
    if (p->type == OVRA_ATP_READ) {
        std::lock_guard lk(_mtx);
        snprintf(line, sizeof line, "%s: %d,%d,\"%s\",%d,0", name, _mode, _cid, _user.c_str(), int(_size));
        cmd.line(line);
        return cmd.ok();
    }
    if (p->type == OVRA_ATP_TEST) {
        snprintf(line, sizeof line, "%s: (0,1),(1-%d),%d,%d,(0,%d-%d),(0)", name, _cid_max, int(_cred_max),
                 int(_cred_max), int(_size_min), int(_size_max));
        cmd.line(line);
        return cmd.ok();
    }
    // "NAME=" alone changes nothing and answers OK; a line of more than 32
    // parameters is refused with the other counts.
    if (p->type == OVRA_ATP_RAW && p->param_length == 0) {
        LOCAL_LOG("***** NOPARAMS *****");
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET && p->type != OVRA_ATP_RAW) return cmd.error();
    if (!cmd.count_in(2, 6) || cmd.count() == 3) return cmd.error();
    unsigned mode = 0, cid = 0;
    if (!cmd.flag(0, &mode) || !cmd.digit(1, &cid, _cid_max) || cid == 0) return cmd.error();
    std::string_view user, password;
    bool creds = cmd.count() >= 4;
    if (creds && (!cmd.text(2, &user, _cred_max) || !cmd.text(3, &password, _cred_max))) return cmd.error();
    uint32_t size = 0;
    bool has_size = cmd.count() >= 5;
    if (has_size && (!cmd.number(4, &size, 0, _size_max) || (size != 0 && size < _size_min)))
        return cmd.error();
    if (cmd.count() == 6) {
        uint32_t n = 0;
        if (!cmd.number(5, &n, 0, 0)) {
            LOCAL_LOG("<n> %s not supported", p->items[5] ? p->items[5] : "");
            return cmd.error();
        }
    }
    {
        std::lock_guard lk(_mtx);
        _mode = uint8_t(mode);
        _cid = uint8_t(cid);
        if (creds) {
            _user = user;
            _password = password;
        }
        if (has_size) _size = size;
    }
    if (has_size && size == 0)
        ovra_atp_ioctl(cmd.handle(), uint8_t(cmd.instance()), OVRA_ATP_IOCTL_PACKET_SIZE, 1, 0);
    cmd.ok();
}

bool _connect() {
    uint8_t cid, mode;
    std::string user, password;
    {
        std::lock_guard lk(_mtx);
        cid = _cid;
        mode = _mode;
        user = _user;
        password = _password;
    }
    uint8_t state = 0;
    ovra_nipd_state_get(_nipd, cid, &state);
    for (int i = 0; i < _connect_tries && state != 1; ++i) {
        ovra_nipd_release(_nipd, cid);
        ovra_nipd_activate(_nipd, cid, user.empty() ? nullptr : user.c_str(),
                           password.empty() ? nullptr : password.c_str(), mode);
        // Up to 3 s for the call; it may answer sooner.
        for (uint32_t waited = 0; waited < _connect_wait_ms && state != 1; waited += _connect_poll_ms) {
            ovra_os_taskSleep(ovra_os_ms2ticks(_connect_poll_ms));
            ovra_nipd_state_get(_nipd, cid, &state);
        }
    }
    return state == 1;
}

void _conn(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error();
    AtpInputParams *p = cmd.params();
    const char *name = p->command_name ? p->command_name : "#NIPDCONN";
    char line[48];
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        cid = _cid;
    }
    if (p->type == OVRA_ATP_READ) {
        uint8_t state = 0;
        ovra_nipd_state_get(_nipd, cid, &state);
        snprintf(line, sizeof line, "%s: %d", name, state);
        cmd.line(line);
        return cmd.ok();
    }
    if (p->type == OVRA_ATP_TEST) {
        snprintf(line, sizeof line, "%s: (0,1)", name);
        cmd.line(line);
        return cmd.ok();
    }
    unsigned op = 0;
    if (p->type != OVRA_ATP_SET || !cmd.count_in(1, 1) || !cmd.flag(0, &op)) return cmd.error();
    if (op == 0) {
        _disconnect(cid);
        return cmd.ok();
    }
    _connect() ? cmd.ok() : cmd.error();
}

void _send(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error();
    AtpInputParams *p = cmd.params();
    const char *name = p->command_name ? p->command_name : "#NIPDSEND";
    if (p->type == OVRA_ATP_TEST) {
        char line[48];
        snprintf(line, sizeof line, "%s: (0,1),%d,(%d-%d)", name, int(_send_max), 0, 2);
        cmd.line(line);
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET || !cmd.count_in(2, 3)) return cmd.error();
    unsigned view = 0, rai = 0;
    std::string_view text;
    if (!cmd.flag(0, &view) || !cmd.text(1, &text, _send_max) || text.empty()) return cmd.error();
    if (cmd.count() == 3 && !cmd.digit(2, &rai, 2)) return cmd.error();
    std::vector<uint8_t> bytes;
    if (view == 1) {
        if (text.size() % 2) return cmd.error();
        for (size_t i = 0; i < text.size(); i += 2) {
            int hi = _hex(text[i]), lo = _hex(text[i + 1]);
            if (hi < 0 || lo < 0) return cmd.error();
            bytes.push_back(uint8_t(hi << 4 | lo));
        }
    } else {
        bytes.assign(text.begin(), text.end());
    }
    uint8_t cid;
    {
        std::lock_guard lk(_mtx);
        cid = _cid;
    }
    if (rai && ovra_nipd_rai_set(_nipd, cid, rai) != 1) {
        LOCAL_LOG("%s RAI set failed", name);
        return cmd.error();
    }
    ovra_nipd_send(_nipd, cid, bytes.data(), uint32_t(bytes.size())) == 1 ? cmd.ok() : cmd.error();
}

void _recv(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.error();
    AtpInputParams *p = cmd.params();
    const char *name = p->command_name ? p->command_name : "#NIPDRECV";
    char head[64];
    if (p->type == OVRA_ATP_TEST) {
        snprintf(head, sizeof head, "%s: (0-%d)", name, int(_recv_max));
        cmd.line(head);
        return cmd.ok();
    }
    if (p->type != OVRA_ATP_SET || !cmd.count_in(1, 2)) return cmd.error();
    uint32_t max = 0;
    unsigned view = 0;
    if (!cmd.number(0, &max, 0, _recv_max)) return cmd.error();
    if (cmd.count() == 2 && !cmd.flag(1, &view)) return cmd.error();
    if (max == 0) {
        std::lock_guard lk(_mtx);
        snprintf(head, sizeof head, "%s: %u,%u,%u", name, unsigned(_received_total), unsigned(_read_total),
                 unsigned(_received_total - _read_total));
        cmd.line(head);
        return cmd.ok();
    }
    std::vector<uint8_t> out;
    {
        std::lock_guard lk(_mtx);
        while (out.size() < max) {
            if (!_current || _offset >= _current->length) {
                if (_current) ovra_os_free(_current);
                _current = _head;
                _offset = 0;
                if (!_current) break;
                _head = _current->next;
                if (!_head) _tail = nullptr;
            }
            size_t take = std::min(max - out.size(), size_t(_current->length) - _offset);
            out.insert(out.end(), _current->data + _offset, _current->data + _offset + take);
            _offset += take;
        }
        // A packet read to its end goes at once.
        if (_current && _offset >= _current->length) {
            ovra_os_free(_current);
            _current = nullptr;
            _offset = 0;
        }
        _read_total += uint32_t(out.size());
    }
    if (out.empty()) return cmd.error();
    std::string line = std::string(name) + ": " + std::to_string(out.size()) + ",";
    static const char digits[] = "0123456789ABCDEF";
    for (uint8_t b : out) {
        if (view == 1) {
            line.push_back(digits[b >> 4]);
            line.push_back(digits[b & 15]);
        } else {
            line.push_back(char(b));
        }
    }
    cmd.line(line.c_str());
    cmd.ok();
}

// The one-byte setting of NV item 90000; false when it cannot be read.
struct _nv_wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    uint8_t value = 0;
};

void _nv_cb(OVRA_NV_HANDLE, uint32_t event, uint16_t, void *data, void *user_data) {
    auto *w = static_cast<_nv_wait *>(user_data);
    std::lock_guard lk(w->m);
    auto *e = static_cast<OVRA_NV_READ_EVENT *>(data);
    if (event == OVRA_NV_EVENT_READ && e && e->result == 1 && e->buffer && e->bytes >= 1) {
        w->ok = true;
        w->value = *static_cast<const uint8_t *>(e->buffer);
    }
    // Every callback ends the wait, a failed read too.
    w->done = true;
    w->cv.notify_all();
}

// Kept for the run: a late callback after a given-up wait still finds it.
_nv_wait _nvw;

bool _nv_setting(uint8_t *value) {
    _nv_wait *w = &_nvw;
    {
        std::lock_guard lk(w->m);
        w->done = w->ok = false;
    }
    OVRA_NV_HANDLE nv = nullptr;
    if (ovra_nv_init(&nv, _nv_cb, w) != 1) {
        LOCAL_LOG("ovra_nv_init error");
        return false;
    }
    uint8_t buf[4] = {};
    bool ok = false;
    if (ovra_nv_read(nv, _nv_item, 1, buf) != 1) {
        LOCAL_LOG("ovra_nv_read error");
    } else {
        std::unique_lock lk(w->m);
        if (!w->cv.wait_for(lk, _nv_wait_c, [w] { return w->done; }))
            LOCAL_LOG("NV 90000 read: no answer");
        else if (w->ok)
            ok = true, *value = w->value;
    }
    ovra_nv_deinit(nv);
    return ok;
}

}  // namespace

extern "C" int app_init_NIPD(OVRA_ATP_HANDLE handle) {
    _atp = handle;
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        LOCAL_LOG("Failed to init info_handle");
    } else {
        char *text = nullptr;
        if (ovra_info_get_customization(info, &text) == 1 && text) {
            if (strcmp(text, "VZW") == 0) {
                std::lock_guard lk(_mtx);
                _cid = 3;
            }
        } else {
            LOCAL_LOG("Cannot read module customization");
        }
        ovra_info_deinit(info);
    }
    uint8_t setting = 0;
    bool read = _nv_setting(&setting);
    if (!read || setting >= _nv_hide_below) {
        if (at_kit_register(handle, _commands) != 1) LOCAL_LOG("%s: register ERROR", __func__);
    }
    if (!_nipd && ovra_nipd_init(&_nipd, _event_cb, nullptr) != 1) LOCAL_LOG("ovra_nipd_init failed");
    return 1;
}
