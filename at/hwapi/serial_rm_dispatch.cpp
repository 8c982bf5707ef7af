// Request-manager families of the serial ports of the hardware API: 15 USB,
// 16 UART. Descriptors an application opens are recorded in its client; the
// callback it gives is replaced by the family's relay, which queues the
// event to the application's support task, where it is handed over as an
// indication.
#include "at/hwapi/serial_rm.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_uart.h"
#include "ovra/ovra_usb.h"
#include "runtime/rm/rm_family.h"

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

// ---- serial ports ----
// On the application's support task.
template <uint32_t Family>
void _serial_post(const rm_relay_event &e) {
    OVRA_UART_EVENT_MSG msg{};
    msg.event = e.event;
    msg.app_id = e.app_id;
    msg.callback = e.app.callback;
    msg.argument = e.app.user_context;
    msg.data_size = e.size;
    msg.line_state = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(e.data));
    ovra_rm_post_msg(Family, 0, &msg, sizeof msg, 0, 0, e.app.client);
}

rm_relay _uart_relay{OVRA_RM_FAM_UART, _serial_post<OVRA_RM_FAM_UART>};
rm_relay _usb_relay{OVRA_RM_FAM_USB, _serial_post<OVRA_RM_FAM_USB>};

struct _serial_family {
    uint32_t family;
    rm_relay *relay;
    int32_t (*open)(const char *, uint32_t);
    int32_t (*close)(int32_t);
    int32_t (*ioctl)(int32_t, uint32_t, void *);
    int32_t (*read)(int32_t, void *, uint32_t);
    int32_t (*write)(int32_t, const void *, uint32_t);
};
constexpr _serial_family _uart{OVRA_RM_FAM_UART, &_uart_relay,   ovra_uart_open, ovra_uart_close,
                               ovra_uart_ioctl,  ovra_uart_read, ovra_uart_write};
constexpr _serial_family _usb{OVRA_RM_FAM_USB, &_usb_relay,   ovra_usb_open, ovra_usb_close,
                              ovra_usb_ioctl,  ovra_usb_read, ovra_usb_write};

void *_fd_handle(int32_t fd) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}
int32_t _handle_fd(void *h) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}

// On the port's driver thread (user data: the family's relay).
void _serial_relay(int32_t fd, uint32_t event, uint16_t size, void *data, void *relay) {
    // The line byte travels by value: the pointer is the port's own.
    void *line = event == OVRA_UART_EV_LINE && data
                     ? reinterpret_cast<void *>(uintptr_t(*static_cast<uint8_t *>(data)))
                     : nullptr;
    if (relay) static_cast<rm_relay *>(relay)->queue(_fd_handle(fd), event, size, line, 0);
}

uint32_t _serial_dispatch(const _serial_family &f, ovra_rm_request *r, ovra_rm_response *resp) {
    if (r->sub_id == _serial_open) {
        int32_t fd = f.open(rm_arg<const char *>(r, 0), static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1)));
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
    void *h = ovra_rm_client_find_handle(r->client, f.family, rm_arg<uintptr_t>(r, 0));
    if (!h) return OVRA_RM_INVALID;
    int32_t fd = _handle_fd(h);
    switch (r->sub_id) {
        case _serial_close:
            resp->result = f.close(fd);
            if (resp->result == 0) {
                ovra_rm_client_remove_handle(r->client, f.family, h);
                f.relay->forget(h);
            }
            break;
        case _serial_ioctl: {
            uint32_t req = static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1));
            auto *cfg = rm_arg<const OVRA_UART_CFG *>(r, 2);
            if (req == OVRA_UART_IOCTL_SET_CFG && cfg) {
                // The application's callback runs in its own task, through the relay.
                OVRA_UART_CFG mine = *cfg;
                mine.callback = cfg->callback ? _serial_relay : nullptr;
                mine.user_data = cfg->callback ? f.relay : nullptr;
                // Recorded first: the port may report at once.
                rm_app before{};
                const bool had = f.relay->find(h, &before);
                if (cfg->callback)
                    f.relay->remember(
                        h, rm_app{r->client, reinterpret_cast<void *>(cfg->callback), cfg->user_data});
                resp->result = f.ioctl(fd, req, &mine);
                if (resp->result == 1 && !cfg->callback)
                    f.relay->forget(h);
                else if (resp->result != 1 && had)
                    f.relay->remember(h, before);
                else if (resp->result != 1 && cfg->callback)
                    f.relay->forget(h);
            } else if (req == OVRA_UART_IOCTL_GET_CFG && cfg) {
                auto *out = rm_arg<OVRA_UART_CFG *>(r, 2);
                resp->result = f.ioctl(fd, req, out);
                rm_app app{};
                f.relay->find(h, &app);
                out->callback = reinterpret_cast<ovra_uart_cb>(app.callback);
                out->user_data = app.user_context;
            } else {
                resp->result = f.ioctl(fd, req, rm_arg<void *>(r, 2));
            }
            break;
        }
        case _serial_read:
            resp->result = f.read(fd, rm_arg<void *>(r, 1), static_cast<uint32_t>(rm_arg<uintptr_t>(r, 2)));
            break;
        case _serial_write:
            resp->result =
                f.write(fd, rm_arg<const void *>(r, 1), static_cast<uint32_t>(rm_arg<uintptr_t>(r, 2)));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}

uint32_t _serial_release(const _serial_family &f, void *handle) {
    if (!handle) return OVRA_RM_INVALID;
    f.relay->forget(handle);
    return f.close(_handle_fd(handle)) == 0 ? 0 : OVRA_RM_FAILED;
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
