/*
 * Reads the agent's millisecond clock and splits it into seconds and a remainder; lwm2m_time
 * builds on that split and answers 0 when the clock fails.
 */
#include "lwm2m/core/coap/lwm2m_time.h"

#include "lwm2m/core/agent_services.h"

int m2m_get_timeofday(m2m_timeval *tv, void *) {
    if (tv == nullptr) {
        LWM2M_ERROR("m2m_get_timeofday failed. BAD ARGS");
        return -2;
    }
    uint64_t ms = 0;
    int rc = lwm2m_agent_services()->timestamp_ms(&ms);
    if (rc != 0) {
        LWM2M_ERROR("m2m_get_timeofday failed. TIME ERR");
        return rc;
    }
    // 61234 ms becomes 61 s and 234 ms.
    tv->tv_sec = uint32_t(ms / 1000);
    tv->tv_msec = uint32_t(ms % 1000);
    return 0;
}

uint32_t lwm2m_time(uint32_t *out) {
    m2m_timeval tv{};
    if (m2m_get_timeofday(&tv, nullptr) != 0) {
        LWM2M_ERROR("lwm2m_time failed. TIME ERR");
        return 0;
    }
    if (out) *out = tv.tv_sec;
    return tv.tv_sec;
}
