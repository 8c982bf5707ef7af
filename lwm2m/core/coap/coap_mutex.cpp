#include "lwm2m/core/coap/coap_mutex.h"

ovra_os_mtx lwm2m_coap_mutex(void) {
    static ovra_os_mtx mtx = [] {
        ovra_os_mtx m = nullptr;
        ovra_os_attr a = nullptr;
        if (ovra_os_mtx_setAttrItem(&a, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0),
                                    OVRA_V("MtxCoapCore")) != 0)
            return m;
        if (ovra_os_mtx_init(&m, &a) != OVRA_OS_SUCCESS) {
            ovra_os_mtx_setAttrItem(&a, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            m = nullptr;
        }
        return m;
    }();
    return mtx;
}
