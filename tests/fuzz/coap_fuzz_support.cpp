// The OS mutex for the CoAP fuzz targets, beside the core's stand-ins
// (single-threaded: it does nothing).
#include "ovra/ovra_os.h"

extern "C" {
ovra_os_result ovra_os_mtx_setAttrItem(ovra_os_attr *, int, ...) {
    return 0;
}
ovra_os_result ovra_os_mtx_init(ovra_os_mtx *mtx, ovra_os_attr *) {
    static int token;
    *mtx = reinterpret_cast<ovra_os_mtx>(&token);
    return 0;
}
ovra_os_result ovra_os_mtx_get(ovra_os_mtx, uint32_t) {
    return 0;
}
ovra_os_result ovra_os_mtx_put(ovra_os_mtx) {
    return 0;
}
}
