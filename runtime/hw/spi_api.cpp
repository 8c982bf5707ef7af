// SPI family: bus handles, configuration and full-duplex transfers.
#include "ovra/ovra_spi.h"

#include <mutex>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"

struct ovra_spi_s {
    uint32_t bus;
    OVRA_SPI_CFG cfg;
};

namespace {

OVRA_LIST_HANDLE _list = nullptr;
OVRA_LIST_CALLBACKS _cbs = {nullptr, nullptr};  // matched by address
std::mutex _open_lock;                          // one handle per bus

bool _copy(OVRA_SPI_HANDLE h, ovra_spi_s *out) {
    if (!h || !_list) return false;
    ovra_list_lock(_list);
    bool ok = ovra_FindItemInList(_list, h) >= 0;
    if (ok && out) *out = *h;
    ovra_list_unlock(_list);
    return ok;
}

void _bad(const char *fn, int line) {
    ovra_trace_emit(__FILE__, line, TC_SPI, TL_ERROR, "%s@%d: invalid arguments", fn, line);
}

int32_t _xfer(OVRA_SPI_HANDLE spi, const uint8_t *tx, uint8_t *rx, uint32_t len, const char *fn) {
    ovra_spi_s h;
    if (!_copy(spi, &h) || len == 0 || (!tx && !rx)) {
        _bad(fn, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    int rc = devinfo_spi_transfer(h.bus, tx, rx, len);
    if (rc == DEVINFO_ERR_NO_DEVICE) {
        ovra_trace_emit(__FILE__, __LINE__, TC_SPI, TL_ERROR, "%s: no device on bus %u", fn, unsigned(h.bus));
        return OVRA_SPI_ERR_NO_DEVICE;
    }
    return rc == DEVINFO_OK ? OVRA_SPI_OK : OVRA_SPI_ERR_ARGS;
}

}  // namespace

extern "C" {

int32_t ovra_spi_open(OVRA_SPI_HANDLE *spi, uint32_t bus) {
    if (!spi || bus >= DEVINFO_SPI_BUS_COUNT) {
        _bad(__func__, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    std::lock_guard g(_open_lock);
    if (_list) {
        ovra_list_lock(_list);
        bool taken = false;
        for (int i = 0, n = ovra_list_item_count(_list); i < n; i++)
            if (static_cast<OVRA_SPI_HANDLE>(ovra_GetItemFromList(_list, i))->bus == bus) taken = true;
        ovra_list_unlock(_list);
        if (taken) {
            ovra_trace_emit(__FILE__, __LINE__, TC_SPI, TL_ERROR, "%s: bus %u is in use", __func__,
                            unsigned(bus));
            return OVRA_SPI_ERR_ARGS;
        }
    }
    auto *h = static_cast<OVRA_SPI_HANDLE>(ovra_os_calloc(sizeof(ovra_spi_s)));
    if (!h) return OVRA_SPI_ERR_ARGS;
    h->bus = bus;
    h->cfg = {1000000, 0, 8, 0, 0};
    if (ovra_AddHandleIntoList(&_list, &_cbs, h) != 1) {
        ovra_os_free(h);
        return OVRA_SPI_ERR_ARGS;
    }
    *spi = h;
    return OVRA_SPI_OK;
}

int32_t ovra_spi_close(OVRA_SPI_HANDLE spi) {
    if (!spi || !_list) return OVRA_SPI_ERR_ARGS;
    std::lock_guard g(_open_lock);
    ovra_list_lock(_list);
    int i = ovra_FindItemInList(_list, spi);
    if (i >= 0) ovra_DeleteItemFromList(_list, i);
    ovra_list_unlock(_list);
    if (i < 0) _bad(__func__, __LINE__);
    return i >= 0 ? OVRA_SPI_OK : OVRA_SPI_ERR_ARGS;
}

int32_t ovra_spi_configure(OVRA_SPI_HANDLE spi, const OVRA_SPI_CFG *cfg) {
    if (!cfg || !_copy(spi, nullptr) || cfg->clock_hz == 0 || cfg->clock_hz > 50000000u || cfg->mode > 3 ||
        cfg->bits != 8 || cfg->cs != 0 || cfg->lsb_first > 1) {
        _bad(__func__, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    ovra_list_lock(_list);
    spi->cfg = *cfg;
    ovra_list_unlock(_list);
    return OVRA_SPI_OK;
}

int32_t ovra_spi_write(OVRA_SPI_HANDLE spi, const uint8_t *data, uint32_t len) {
    if (!data) {
        _bad(__func__, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    return _xfer(spi, data, nullptr, len, __func__);
}

int32_t ovra_spi_read(OVRA_SPI_HANDLE spi, uint8_t *data, uint32_t len) {
    if (!data) {
        _bad(__func__, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    return _xfer(spi, nullptr, data, len, __func__);
}

int32_t ovra_spi_transfer(OVRA_SPI_HANDLE spi, const uint8_t *tx, uint8_t *rx, uint32_t len) {
    if (!tx || !rx) {
        _bad(__func__, __LINE__);
        return OVRA_SPI_ERR_ARGS;
    }
    return _xfer(spi, tx, rx, len, __func__);
}

}  // extern "C"
