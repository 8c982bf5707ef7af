// Device-information items: buffers sized per item and their contents.
#include "ovra/ovra_devinfo.h"

#include "ovra/ovra_os.h"
#include "platform/devinfo/devinfo.h"

extern "C" {

void *ovra_devinfo_buf_alloc(uint32_t item, uint32_t *size) {
    if (!size || item >= OVRA_DEVINFO_ITEM_COUNT) return nullptr;
    uint32_t n = devinfo_item_size(item);
    void *buf = ovra_os_calloc(n);
    if (buf) *size = n;
    return buf;
}

int32_t ovra_devinfo_get(uint32_t item, void *buf, uint32_t size) {
    if (!buf || item >= OVRA_DEVINFO_ITEM_COUNT || size < devinfo_item_size(item)) return 0;
    return devinfo_item_read(item, buf, size) >= 0 ? 1 : 0;
}

}  // extern "C"
