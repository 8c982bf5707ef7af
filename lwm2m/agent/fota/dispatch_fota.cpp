// Requests of this group are not served yet: the dispatcher refuses them.

#include "lwm2m/agent/spine/dispatch_parts.h"

bool zavel_lwm2m_dispatch_fota_request(zavel_lwm2m_sm_context *, uint32_t, uint8_t, void *) {
    return false;
}
