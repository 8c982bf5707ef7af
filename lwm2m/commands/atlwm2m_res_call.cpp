// Shared parts of the #LWM2M resource and instance commands (see the header).

#include "lwm2m/commands/atlwm2m_res_call.h"

#include <stdlib.h>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/commands/atlwm2m_values.h"

atlwm2m_items atlwm2m_res_items(const at_cmd &cmd) {
    atlwm2m_items items{};
    items.count = cmd.count();
    for (int i = 0; i < 6; ++i) items.v[i] = cmd.item(i);
    return items;
}

bool atlwm2m_res_number(const at_cmd &cmd, int i, int cls, size_t digits, uint32_t *out) {
    const char *text = cmd.item(i);
    if (!at_param_check_format(text, cls, digits)) return false;
    const long v = strtol(text, nullptr, 10);
    if (v < 0) return false;
    *out = uint32_t(v);
    return true;
}

int atlwm2m_res_type(atlwm2m_sync &s, uint32_t agent, const OVRA_LWM2M_URI &path) {
    if (!s.open({ATLWM2M_EV_GET_TYPE}, 0, int(agent))) return -1;
    void *out = s.lend(2);
    if (out == nullptr || !s.call(ovra_lwm2m_get_res_type(s.handle(), &path, out))) return -1;
    return s.answer<zavel_lwm2m_get_type_res>().type;
}
