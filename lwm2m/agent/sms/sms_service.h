#pragma once

// The agent's reads and writes of the SMS service-centre address (SCA) that
// the LwM2M objects show. Each call opens an SMS handle for its own time and
// waits for the modem's answer at most SMS_SCA_WAIT_MS, so a modem that
// never answers cannot hold the agent's task.
//
// Callers: the LwM2M objects, tests.

#include <stdint.h>

#define SMS_SCA_TEXT_MAX 21
#define SMS_SCA_WAIT_MS 5000

struct zavel_lwm2m_sms_sca {
    char text[SMS_SCA_TEXT_MAX + 1];
    uint8_t record[10];  // the address type text ("145" or "129") and zeros
};

// 0, -1 failure or no answer in time, -2 bad argument (a text of 22
// characters or more).
int zavel_lwm2m_utils_sms_get_sca(zavel_lwm2m_sms_sca *out);
int zavel_lwm2m_utils_sms_set_sca(zavel_lwm2m_sms_sca sca);
