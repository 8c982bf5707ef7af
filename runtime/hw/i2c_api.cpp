// I2C family: bus handles and register transfers over the board's buses.
#include "ovra/ovra_i2c.h"

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"

struct ovra_i2c_s {
    uint32_t sda;
    uint32_t scl;
};

namespace {

OVRA_LIST_HANDLE _list = nullptr;
OVRA_LIST_CALLBACKS _cbs = {nullptr, nullptr};  // matched by address

bool _copy(OVRA_I2C_HANDLE h, ovra_i2c_s *out) {
    if (!h || !_list) return false;
    ovra_list_lock(_list);
    bool ok = ovra_FindItemInList(_list, h) >= 0;
    if (ok) *out = *h;
    ovra_list_unlock(_list);
    return ok;
}

int32_t _result(int rc, const char *fn, uint32_t addr) {
    switch (rc) {
        case DEVINFO_OK:
            return OVRA_I2C_OK;
        case DEVINFO_ERR_NO_DEVICE:
            ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s: no device at 0x%02x", fn,
                            unsigned(addr));
            return OVRA_I2C_ERR_NO_DEVICE;
        case DEVINFO_ERR_TIMEOUT:
            ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s: device 0x%02x time-out", fn,
                            unsigned(addr));
            return OVRA_I2C_ERR_TIMEOUT;
        default:
            return OVRA_I2C_ERR_ARGS;
    }
}

bool _args_ok(const void *buf, uint32_t addr, uint32_t reg, uint32_t len) {
    return buf && len && len <= OVRA_I2C_MAX_LEN && addr <= 0x7F && reg <= 0xFF;
}

void _bad(const char *fn, int line) {
    ovra_trace_emit(__FILE__, line, TC_GENERIC, TL_ERROR, "%s@%d: invalid arguments", fn, line);
}

}  // namespace

extern "C" {

int32_t ovra_i2c_open(OVRA_I2C_HANDLE *i2c, uint32_t sda_pin, uint32_t scl_pin) {
    if (!i2c || sda_pin >= DEVINFO_GPIO_PIN_COUNT || scl_pin >= DEVINFO_GPIO_PIN_COUNT ||
        sda_pin == scl_pin) {
        _bad(__func__, __LINE__);
        return OVRA_I2C_ERR_ARGS;
    }
    auto *h = static_cast<OVRA_I2C_HANDLE>(ovra_os_calloc(sizeof(ovra_i2c_s)));
    if (!h) return OVRA_I2C_ERR_ARGS;
    *h = {sda_pin, scl_pin};
    if (ovra_AddHandleIntoList(&_list, &_cbs, h) != 1) {
        ovra_os_free(h);
        return OVRA_I2C_ERR_ARGS;
    }
    *i2c = h;
    return OVRA_I2C_OK;
}

int32_t ovra_i2c_close(OVRA_I2C_HANDLE i2c) {
    if (!i2c || !_list) return OVRA_I2C_ERR_ARGS;
    ovra_list_lock(_list);
    int i = ovra_FindItemInList(_list, i2c);
    if (i >= 0) ovra_DeleteItemFromList(_list, i);
    ovra_list_unlock(_list);
    if (i < 0) _bad(__func__, __LINE__);
    return i >= 0 ? OVRA_I2C_OK : OVRA_I2C_ERR_ARGS;
}

int32_t ovra_i2c_write(OVRA_I2C_HANDLE i2c, uint32_t dev_addr, uint32_t reg, const uint8_t *data,
                       uint32_t len) {
    ovra_i2c_s h;
    if (!_copy(i2c, &h) || !_args_ok(data, dev_addr, reg, len)) {
        _bad(__func__, __LINE__);
        return OVRA_I2C_ERR_ARGS;
    }
    return _result(devinfo_i2c_write(h.sda, h.scl, dev_addr, reg, data, len), __func__, dev_addr);
}

int32_t ovra_i2c_read(OVRA_I2C_HANDLE i2c, uint32_t dev_addr, uint32_t reg, uint8_t *data, uint32_t len) {
    ovra_i2c_s h;
    if (!_copy(i2c, &h) || !_args_ok(data, dev_addr, reg, len)) {
        _bad(__func__, __LINE__);
        return OVRA_I2C_ERR_ARGS;
    }
    return _result(devinfo_i2c_read(h.sda, h.scl, dev_addr, reg, data, len), __func__, dev_addr);
}

}  // extern "C"
