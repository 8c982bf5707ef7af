// Device-information settings and hardware identification (in memory).
#include "platform/devinfo/devinfo_service.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "platform/devinfo/devinfo.h"

namespace {

std::mutex _mtx;
uint32_t _gnss_setting = 0;
uint8_t _hw_id = 0, _second = 0;
std::atomic<uint32_t> _next_client{1};

}  // namespace

extern "C" {

int devinfo_svc_open(devinfo_svc_client *out) {
    if (!out) return DEVINFO_ERR_ARGS;
    *out = _next_client++;
    return DEVINFO_OK;
}

int devinfo_svc_set(devinfo_svc_client client, uint32_t id, uint32_t value) {
    if (!client || id != DEVINFO_SVC_GNSS_SET) return DEVINFO_ERR_ARGS;
    std::lock_guard lk(_mtx);
    _gnss_setting = value;
    return DEVINFO_OK;
}

int devinfo_svc_get(devinfo_svc_client client, uint32_t id, void *out, size_t size) {
    if (!client || id != DEVINFO_SVC_GNSS_GET || !out || size < DEVINFO_SVC_GNSS_GET_LEN)
        return DEVINFO_ERR_ARGS;
    uint8_t rec[DEVINFO_SVC_GNSS_GET_LEN] = {};
    {
        std::lock_guard lk(_mtx);
        memcpy(rec + 8, &_gnss_setting, sizeof _gnss_setting);
    }
    memcpy(out, rec, sizeof rec);
    return DEVINFO_OK;
}

int devinfo_svc_hw_id(uint8_t *hw_id, uint8_t *second) {
    if (!hw_id || !second) return DEVINFO_ERR_ARGS;
    std::lock_guard lk(_mtx);
    *hw_id = _hw_id;
    *second = _second;
    return DEVINFO_OK;
}

}  // extern "C"

namespace devinfo {
void set_hw_id(uint8_t hw_id, uint8_t second) {
    std::lock_guard lk(_mtx);
    _hw_id = hw_id;
    _second = second;
}
}  // namespace devinfo
