// Request-manager families of the serial ports of the hardware API: 15 USB,
// 16 UART. Descriptors an application opens are recorded in its client; the
// callback it gives is replaced by a relay that queues the event to the
// application's support task, which hands it over as an indication.
#include <map>
#include <mutex>

#include "at/hwapi/serial_rm.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_uart.h"
#include "ovra/ovra_usb.h"

// Sub ids (parameters in params[0..] in the order given; a new descriptor
// comes back as an application id in out[0]).
enum : uint16_t {
    _serial_open = 0,   // (path, flags) → result fd
    _serial_close = 1,  // (id)
    _serial_ioctl = 2,  // (id, request, arg)
    _serial_read = 3,   // (id, buffer, count)
    _serial_write = 4,  // (id, data, count)
};

namespace {

uintptr_t _p(const ovra_rm_request *r, unsigned i) {
    return i < OVRA_RM_MAX_PARAMS ? r->params[i] : 0;
}
template <typename T>
T *_ptr(const ovra_rm_request *r, unsigned i) {
    return reinterpret_cast<T *>(_p(r, i));
}

// ---- serial ports ----
struct _serial_family {
    uint32_t family;
    int32_t (*open)(const char *, uint32_t);
    int32_t (*close)(int32_t);
    int32_t (*ioctl)(int32_t, uint32_t, void *);
    int32_t (*read)(int32_t, void *, uint32_t);
    int32_t (*write)(int32_t, const void *, uint32_t);
};
constexpr _serial_family _uart{OVRA_RM_FAM_UART, ovra_uart_open, ovra_uart_close,
                               ovra_uart_ioctl,  ovra_uart_read, ovra_uart_write};
constexpr _serial_family _usb{OVRA_RM_FAM_USB, ovra_usb_open, ovra_usb_close,
                              ovra_usb_ioctl,  ovra_usb_read, ovra_usb_write};

struct _relay {
    ovra_rm_client *client;
    uint32_t family;
    void *callback;
    void *argument;
};
std::mutex _relay_lock;
std::map<int32_t, _relay> _relays;  // by descriptor

void *_fd_handle(int32_t fd) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}
int32_t _handle_fd(void *h) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}

// On the application's support task.
void _serial_deliver(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _relay r;
    {
        std::lock_guard g(_relay_lock);
        auto it = _relays.find(_handle_fd(handle));
        if (it == _relays.end()) return;
        r = it->second;
    }
    OVRA_UART_EVENT_MSG msg{};
    msg.event = event;
    msg.app_id = ovra_rm_get_handle_id(handle, r.family);
    msg.callback = r.callback;
    msg.argument = r.argument;
    msg.data_size = size;
    msg.line_state = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(data));
    ovra_rm_post_msg(r.family, 0, &msg, sizeof msg, 0, 0, r.client);
}

// On the port's driver thread: the event goes to the application's task.
void _serial_relay(int32_t fd, uint32_t event, uint16_t size, void *data, void *) {
    ovra_rm_queued_request q{};
    q.handle = _fd_handle(fd);
    q.event = event;
    q.size = size;
    // The line byte travels by value: the pointer is the port's own.
    q.data = event == OVRA_UART_EV_LINE && data
                 ? reinterpret_cast<void *>(uintptr_t(*static_cast<uint8_t *>(data)))
                 : nullptr;
    q.step = _serial_deliver;
    ovra_rm_queue_request(&q);
}

uint32_t _serial_dispatch(const _serial_family &f, ovra_rm_request *r, ovra_rm_response *resp) {
    if (r->sub_id == _serial_open) {
        int32_t fd = f.open(_ptr<const char>(r, 0), static_cast<uint32_t>(_p(r, 1)));
        resp->result = fd;
        if (fd < 0) return OVRA_RM_OK;
        uintptr_t id = 0;
        if (!ovra_rm_client_add_handle(r->client, f.family, _fd_handle(fd), &id)) {
            f.close(fd);
            resp->result = -1;
            return OVRA_RM_OK;
        }
        resp->out[0] = id;
        return OVRA_RM_OK;
    }
    if (r->sub_id > _serial_write) return OVRA_RM_UNKNOWN;
    void *h = ovra_rm_client_find_handle(r->client, f.family, _p(r, 0));
    if (!h) return OVRA_RM_INVALID;
    int32_t fd = _handle_fd(h);
    switch (r->sub_id) {
        case _serial_close:
            resp->result = f.close(fd);
            if (resp->result == 0) {
                ovra_rm_client_remove_handle(r->client, f.family, h);
                std::lock_guard g(_relay_lock);
                _relays.erase(fd);
            }
            break;
        case _serial_ioctl: {
            uint32_t req = static_cast<uint32_t>(_p(r, 1));
            auto *cfg = _ptr<const OVRA_UART_CFG>(r, 2);
            if (req == OVRA_UART_IOCTL_SET_CFG && cfg) {
                // The application's callback runs in its own task, through the relay.
                OVRA_UART_CFG mine = *cfg;
                mine.callback = cfg->callback ? _serial_relay : nullptr;
                mine.user_data = nullptr;
                resp->result = f.ioctl(fd, req, &mine);
                if (resp->result == 1) {
                    std::lock_guard g(_relay_lock);
                    if (cfg->callback)
                        _relays[fd] = {r->client, f.family, reinterpret_cast<void *>(cfg->callback),
                                       cfg->user_data};
                    else
                        _relays.erase(fd);
                }
            } else if (req == OVRA_UART_IOCTL_GET_CFG && cfg) {
                auto *out = _ptr<OVRA_UART_CFG>(r, 2);
                resp->result = f.ioctl(fd, req, out);
                std::lock_guard g(_relay_lock);
                auto it = _relays.find(fd);
                out->callback =
                    it == _relays.end() ? nullptr : reinterpret_cast<ovra_uart_cb>(it->second.callback);
                out->user_data = it == _relays.end() ? nullptr : it->second.argument;
            } else {
                resp->result = f.ioctl(fd, req, _ptr<void>(r, 2));
            }
            break;
        }
        case _serial_read:
            resp->result = f.read(fd, _ptr<void>(r, 1), static_cast<uint32_t>(_p(r, 2)));
            break;
        case _serial_write:
            resp->result = f.write(fd, _ptr<const void>(r, 1), static_cast<uint32_t>(_p(r, 2)));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t _serial_release(const _serial_family &f, void *handle) {
    if (!handle) return OVRA_RM_INVALID;
    int32_t fd = _handle_fd(handle);
    {
        std::lock_guard g(_relay_lock);
        _relays.erase(fd);
    }
    return f.close(fd) == 0 ? 0 : OVRA_RM_FAILED;
}

}  // namespace

extern "C" {

uint32_t ovra_uart_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return _serial_dispatch(_uart, r, resp);
}
uint32_t ovra_usb_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return _serial_dispatch(_usb, r, resp);
}
uint32_t ovra_uart_rm_release(void *handle, void *) {
    return _serial_release(_uart, handle);
}
uint32_t ovra_usb_rm_release(void *handle, void *) {
    return _serial_release(_usb, handle);
}
}
