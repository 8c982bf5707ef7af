// Request-manager families of the hardware API: 14 GPIO device, 17 I2C,
// 35 GPIO (15 USB and 16 UART: at/hwapi/serial_rm_dispatch.cpp). Handles an application opens are recorded in
// its client; callbacks it gives are replaced by relays that queue the event to the application's support
// task, which hands it over as an indication.
#include <map>
#include <mutex>

#include "ovra/ovra_gpio.h"
#include "ovra/ovra_i2c.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_dispatchers.h"
#include "runtime/rm/rm_family.h"
#include "runtime/hw/hw_gpio.h"

// Sub ids of the families (parameters in params[0..] in the order given; new
// handles come back as application ids in out[0]).
enum : uint16_t {
    _i2c_open = 0,         // (sda pin, scl pin)
    _i2c_close = 1,        // (id)
    _i2c_write = 2,        // (id, address, register, data, length)
    _i2c_read = 3,         // (id, address, register, buffer, length)
    _gpio_init = 0,        // (OVRA_GPIO_CFG*)
    _gpio_deinit = 1,      // (id)
    _gpio_read = 2,        // (id, value out)
    _gpio_write = 3,       // (id, value)
    _gpio_ioctl = 4,       // (id, request, arg)
    _gpio_dev_int = 10,    // (id, OVRA_GPIO_INT_CFG*): family 14
    _gpio_dev_open = 501,  // (OVRA_GPIO_CFG*, OVRA_GPIO_INT_CFG*): family 14
};

namespace {

// ---- GPIO ----
// A GPIO handle of the client, opened through either GPIO family.
OVRA_GPIO_HANDLE _gpio_of(ovra_rm_request *r, uint32_t *family) {
    for (uint32_t fam : {uint32_t(OVRA_RM_FAM_GPIO), uint32_t(OVRA_RM_FAM_GPIO_DEV)}) {
        void *h = ovra_rm_client_find_handle(r->client, fam, rm_arg<uintptr_t>(r, 0));
        if (h) {
            if (family) *family = fam;
            return static_cast<OVRA_GPIO_HANDLE>(h);
        }
    }
    return nullptr;
}

// On the application's support task.
void _gpio_deliver(void *handle, uint32_t event, uint16_t, void *, void *user_data) {
    auto gpio = static_cast<OVRA_GPIO_HANDLE>(handle);
    ovra_gpio_s copy;
    if (!hw_gpio_lookup(gpio, &copy) || !copy.app_cb) return;
    ovra_rm_callback_msg msg{};
    msg.event = event;
    uint32_t family = OVRA_RM_FAM_GPIO;
    msg.app_id = ovra_rm_get_handle_id(handle, family);
    if (!msg.app_id) {
        family = OVRA_RM_FAM_GPIO_DEV;
        msg.app_id = ovra_rm_get_handle_id(handle, family);
    }
    msg.callback = copy.app_cb;
    msg.argument = copy.app_arg;
    ovra_rm_post_msg(family, 0, &msg, sizeof msg, 0, 0, user_data);
}

// Installs the application's interrupt through the relay.
int32_t _gpio_set_int(OVRA_GPIO_HANDLE gpio, ovra_rm_client *client, const OVRA_GPIO_INT_CFG *app) {
    if (!app) return -1;
    OVRA_GPIO_INT_CFG mine{app->trigger, app->callback ? ovra_gpio_rm_int_cb : nullptr, client};
    int32_t rc = ovra_gpio_ioctl(gpio, OVRA_GPIO_IOCTL_INT_CB, &mine);
    if (rc == 0) hw_gpio_set_app_cb(gpio, reinterpret_cast<void *>(app->callback), app->user_data);
    return rc;
}

uint32_t _gpio_adopt(ovra_rm_request *r, ovra_rm_response *resp, uint32_t family, const OVRA_GPIO_CFG *cfg,
                     const OVRA_GPIO_INT_CFG *ic) {
    OVRA_GPIO_HANDLE h = nullptr;
    resp->result = ovra_gpio_init(&h, cfg);
    if (resp->result != 0) return OVRA_RM_OK;
    uintptr_t id = 0;
    if (!ovra_rm_client_add_handle(r->client, family, h, &id) ||
        (ic && _gpio_set_int(h, r->client, ic) != 0)) {
        ovra_rm_client_remove_handle(r->client, family, h);
        ovra_gpio_deinit(h);
        resp->result = -1;
        return OVRA_RM_OK;
    }
    resp->out[0] = id;
    return OVRA_RM_OK;
}

uint32_t _gpio_release(void *handle) {
    if (!handle) return OVRA_RM_INVALID;
    return ovra_gpio_deinit(static_cast<OVRA_GPIO_HANDLE>(handle)) == 0 ? 0 : OVRA_RM_FAILED;
}

}  // namespace

extern "C" {

void ovra_gpio_rm_int_cb(OVRA_GPIO_HANDLE gpio, void *user_data) {
    ovra_rm_queued_request q{};
    q.handle = gpio;
    q.user_data = user_data;
    q.step = _gpio_deliver;
    ovra_rm_queue_request(&q);
}

uint32_t ovra_i2c_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (r->sub_id == _i2c_open) {
        OVRA_I2C_HANDLE h = nullptr;
        resp->result = ovra_i2c_open(&h, static_cast<uint32_t>(rm_arg<uintptr_t>(r, 0)),
                                     static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1)));
        if (resp->result != OVRA_I2C_OK) return OVRA_RM_OK;
        uintptr_t id = 0;
        if (!ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_I2C, h, &id)) {
            ovra_i2c_close(h);
            resp->result = OVRA_I2C_ERR_ARGS;
            return OVRA_RM_OK;
        }
        resp->out[0] = id;
        return OVRA_RM_OK;
    }
    if (r->sub_id > _i2c_read) return OVRA_RM_UNKNOWN;
    auto h = static_cast<OVRA_I2C_HANDLE>(
        ovra_rm_client_find_handle(r->client, OVRA_RM_FAM_I2C, rm_arg<uintptr_t>(r, 0)));
    if (!h) return OVRA_RM_INVALID;
    auto addr = static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1)),
         reg = static_cast<uint32_t>(rm_arg<uintptr_t>(r, 2)),
         len = static_cast<uint32_t>(rm_arg<uintptr_t>(r, 4));
    switch (r->sub_id) {
        case _i2c_close:
            resp->result = ovra_i2c_close(h);
            if (resp->result == OVRA_I2C_OK) ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_I2C, h);
            break;
        case _i2c_write:
            resp->result = ovra_i2c_write(h, addr, reg, rm_arg<const uint8_t *>(r, 3), len);
            break;
        case _i2c_read:
            resp->result = ovra_i2c_read(h, addr, reg, rm_arg<uint8_t *>(r, 3), len);
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}
uint32_t ovra_i2c_rm_release(void *handle, void *) {
    if (!handle) return OVRA_RM_INVALID;
    return ovra_i2c_close(static_cast<OVRA_I2C_HANDLE>(handle)) == OVRA_I2C_OK ? 0 : OVRA_RM_FAILED;
}

uint32_t ovra_gpio_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (r->sub_id == _gpio_init)
        return _gpio_adopt(r, resp, OVRA_RM_FAM_GPIO, rm_arg<const OVRA_GPIO_CFG *>(r, 0), nullptr);
    if (r->sub_id > _gpio_ioctl) return OVRA_RM_UNKNOWN;
    uint32_t family = 0;
    OVRA_GPIO_HANDLE h = _gpio_of(r, &family);
    if (!h) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case _gpio_deinit:
            resp->result = ovra_gpio_deinit(h);
            if (resp->result == 0) ovra_rm_client_remove_handle(r->client, family, h);
            break;
        case _gpio_read:
            resp->result = ovra_gpio_read_value(h, rm_arg<uint32_t *>(r, 1));
            break;
        case _gpio_write:
            resp->result = ovra_gpio_write_value(h, static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1)));
            break;
        case _gpio_ioctl:
            resp->result = rm_arg<uintptr_t>(r, 1) == OVRA_GPIO_IOCTL_INT_CB
                               ? _gpio_set_int(h, r->client, rm_arg<const OVRA_GPIO_INT_CFG *>(r, 2))
                               : ovra_gpio_ioctl(h, static_cast<uint32_t>(rm_arg<uintptr_t>(r, 1)),
                                                 rm_arg<void *>(r, 2));
            break;
        default:
            return OVRA_RM_UNKNOWN;
    }
    return OVRA_RM_OK;
}
uint32_t ovra_gpio_rm_release(void *handle, void *) {
    return _gpio_release(handle);
}

uint32_t ovra_gpio_dev_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    switch (r->sub_id) {
        case _gpio_dev_open:
            return _gpio_adopt(r, resp, OVRA_RM_FAM_GPIO_DEV, rm_arg<const OVRA_GPIO_CFG *>(r, 0),
                               rm_arg<const OVRA_GPIO_INT_CFG *>(r, 1));
        case _gpio_dev_int: {
            OVRA_GPIO_HANDLE h = _gpio_of(r, nullptr);
            if (!h) return OVRA_RM_INVALID;
            resp->result = _gpio_set_int(h, r->client, rm_arg<const OVRA_GPIO_INT_CFG *>(r, 1));
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}
uint32_t ovra_gpio_dev_rm_release(void *handle, void *) {
    return _gpio_release(handle);
}

}  // extern "C"
