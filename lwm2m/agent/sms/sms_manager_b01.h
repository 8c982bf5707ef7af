#pragma once

// The LwM2M management command "B01," of a verified secured SMS: agent id, an
// unread field, the server information, the bootstrap flag and a "0"
// padding that makes the body 96 characters. Agent 0 gets its
// "lwm2m_b01_enabled" marker (the agent enables itself from it at start);
// the module then restarts two seconds later.
//
// Callers: the secured SMS check, tests.

#include <stdint.h>

#define SMS_B01_FIELDS 5
#define SMS_B01_FIELD_SIZE 96

// 0 run, -1 refused, -2 bad arguments, -102 no memory.
int zavel_lwm2m_utils_sms_manager_parse(uint8_t count, char *body, const char *header);
int zavel_lwm2m_utils_sms_manager_check_format(uint8_t count, const char *header);
