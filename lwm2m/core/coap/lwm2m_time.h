#pragma once

// The core clock of the CoAP layers: the agent's millisecond clock (through
// the agent table, so one fake clock drives the tests) as a time of day and
// as whole seconds. No state.
//
// Owner: lwm2m/core/coap. Callers: coap_instance, the client layer.

#include <stdint.h>

struct m2m_timeval {
    uint32_t tv_sec;
    uint32_t tv_msec;
};

// 0; -2 for a NULL record; the clock's failure code otherwise.
int m2m_get_timeofday(m2m_timeval *tv, void *zone);
// Whole seconds (also through out when not NULL), 0 on failure.
uint32_t lwm2m_time(uint32_t *out);
