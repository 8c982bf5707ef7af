// GPIO family: pin handles, levels and interrupts over the board's pins.
#include "ovra/ovra_gpio.h"

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"
#include "runtime/hw/hw_gpio.h"

namespace {

OVRA_LIST_HANDLE _list = nullptr;
// No compare: handles are matched by address, so only live handles pass.
OVRA_LIST_CALLBACKS _cbs = {nullptr, nullptr};

bool _valid(OVRA_GPIO_HANDLE h) {
    return h && h != OVRA_GPIO_INVALID_HANDLE;
}

void _bad(const char *fn, int line) {
    ovra_trace_emit(__FILE__, line, TC_GENERIC, TL_ERROR, "%s@%d: invalid arguments", fn, line);
}

// Copies the handle's record while it is in the list; false when it is not.
bool _lookup(OVRA_GPIO_HANDLE h, ovra_gpio_s *copy) {
    if (!_valid(h) || !_list) return false;
    ovra_list_lock(_list);
    bool found = ovra_FindItemInList(_list, h) >= 0;
    if (found && copy) *copy = *h;
    ovra_list_unlock(_list);
    return found;
}

OVRA_GPIO_HANDLE _by_pin(uint32_t pin) {
    if (!_list) return nullptr;
    OVRA_GPIO_HANDLE found = nullptr;
    for (int i = 0, n = ovra_list_item_count(_list); i < n && !found; i++) {
        auto *h = static_cast<OVRA_GPIO_HANDLE>(ovra_GetItemFromList(_list, i));
        if (h && h->cfg.pin == pin) found = h;
    }
    return found;
}

// Driver context: the pin changed as its trigger asks.
void _isr(uint32_t pin, void *) {
    if (!_list) return;
    ovra_list_lock(_list);
    OVRA_GPIO_HANDLE h = _by_pin(pin);
    ovra_gpio_int_cb cb = h ? h->int_cfg.callback : nullptr;
    void *user = h ? h->int_cfg.user_data : nullptr;
    ovra_list_unlock(_list);
    if (cb) cb(h, user);
}

}  // namespace

bool hw_gpio_lookup(OVRA_GPIO_HANDLE h, ovra_gpio_s *copy) {
    return _lookup(h, copy);
}

int32_t hw_gpio_set_app_cb(OVRA_GPIO_HANDLE h, void *app_cb, void *app_arg) {
    if (!_lookup(h, nullptr)) return -1;
    ovra_list_lock(_list);
    h->app_cb = app_cb;
    h->app_arg = app_arg;
    ovra_list_unlock(_list);
    return 0;
}

extern "C" {

int32_t ovra_gpio_init(OVRA_GPIO_HANDLE *gpio, const OVRA_GPIO_CFG *cfg) {
    if (!gpio || !cfg || cfg->pin >= DEVINFO_GPIO_PIN_COUNT || cfg->dir > OVRA_GPIO_OUTPUT) {
        _bad(__func__, __LINE__);
        return -1;
    }
    ovra_list_lock(_list);
    bool taken = _by_pin(cfg->pin) != nullptr;
    ovra_list_unlock(_list);
    if (taken) {
        ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s: pin %u is in use", __func__,
                        unsigned(cfg->pin));
        return -1;
    }
    auto *h = static_cast<OVRA_GPIO_HANDLE>(ovra_os_calloc(sizeof(ovra_gpio_s)));
    if (!h) return -1;
    h->cfg = *cfg;
    if (devinfo_gpio_config(cfg->pin, cfg->func, cfg->dir, cfg->pull, cfg->drive) != DEVINFO_OK ||
        ovra_AddHandleIntoList(&_list, &_cbs, h) != 1) {
        ovra_os_free(h);
        return -1;
    }
    *gpio = h;
    return 0;
}

int32_t ovra_gpio_deinit(OVRA_GPIO_HANDLE gpio) {
    if (!_lookup(gpio, nullptr)) {
        _bad(__func__, __LINE__);
        return -1;
    }
    devinfo_gpio_int_deregister(gpio->cfg.pin);
    ovra_list_lock(_list);
    int i = ovra_FindItemInList(_list, gpio);
    if (i >= 0) ovra_DeleteItemFromList(_list, i);  // the list owns and frees it
    ovra_list_unlock(_list);
    return i >= 0 ? 0 : -1;
}

int32_t ovra_gpio_read_value(OVRA_GPIO_HANDLE gpio, uint32_t *value) {
    ovra_gpio_s h;
    if (!value || !_lookup(gpio, &h) || h.cfg.dir != OVRA_GPIO_INPUT) {
        _bad(__func__, __LINE__);
        return -1;
    }
    uint32_t level = 0;
    if (devinfo_gpio_read(h.cfg.pin, &level) != DEVINFO_OK) return -1;
    *value = level ? 1 : 0;
    return 0;
}

int32_t ovra_gpio_write_value(OVRA_GPIO_HANDLE gpio, uint32_t value) {
    ovra_gpio_s h;
    if (!_lookup(gpio, &h) || h.cfg.dir != OVRA_GPIO_OUTPUT) {
        _bad(__func__, __LINE__);
        return -1;
    }
    return devinfo_gpio_write(h.cfg.pin, value == 1 ? 1 : 0) == DEVINFO_OK ? 0 : -1;
}

int32_t ovra_gpio_ioctl(OVRA_GPIO_HANDLE gpio, uint32_t request, void *arg) {
    ovra_gpio_s h;
    if (!_lookup(gpio, &h) || request != OVRA_GPIO_IOCTL_INT_CB || !arg) {
        _bad(__func__, __LINE__);
        return -1;
    }
    const auto *ic = static_cast<const OVRA_GPIO_INT_CFG *>(arg);
    if (!ic->callback) {
        devinfo_gpio_int_deregister(h.cfg.pin);
        ovra_list_lock(_list);
        gpio->int_cfg = {};
        ovra_list_unlock(_list);
        return 0;
    }
    if (h.cfg.dir != OVRA_GPIO_INPUT || ic->trigger > OVRA_GPIO_TRIGGER_LOW) {
        _bad(__func__, __LINE__);
        return -1;
    }
    ovra_list_lock(_list);
    gpio->int_cfg = *ic;
    ovra_list_unlock(_list);
    return devinfo_gpio_int_register(h.cfg.pin, ic->trigger, _isr, nullptr) == DEVINFO_OK ? 0 : -1;
}

}  // extern "C"
