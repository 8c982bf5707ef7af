/*
 * Creates the mutex on the first call and returns the same handle afterwards.
 */
#include "lwm2m/core/coap/coap_mutex.h"

#include "runtime/os/os_named.h"

ovra_os_mtx lwm2m_coap_mutex(void) {
    static ovra_os_mtx mtx = [] {
        ovra_os_mtx m = nullptr;
        os_mtx_create(&m, {{OVRA_OS_ATTR_NAME, "MtxCoapCore"}});
        return m;
    }();
    return mtx;
}
