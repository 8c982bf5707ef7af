#pragma once

// The LwM2M management command "B01," of a verified secured SMS: agent id, an
// unread field, the server URL, the bootstrap flag and a "0" padding that
// makes the body 96 characters. Agent 0 gets its "lwm2m_b01_enabled" marker
// (the agent enables itself from it at start); the URL goes to the agent as
// a server-setting request (STS) on a management handle of the LwM2M API,
// opened by the first B01 and kept. A good answer restarts the module two
// seconds later; a refused request restarts nothing.
//
// Callers: the secured SMS check, tests.

#include <stdint.h>

#define SMS_B01_FIELDS 5
#define SMS_B01_FIELD_SIZE 96

// 0 run, -1 refused, -2 bad arguments, -102 no memory.
int zavel_lwm2m_utils_sms_manager_parse(uint8_t count, char *body, const char *header);
int zavel_lwm2m_utils_sms_manager_check_format(uint8_t count, const char *header);
// The management handle: 0 open (or already), -1 not.
int zavel_lwm2m_utils_lwm2m_init(void);
int zavel_lwm2m_utils_lwm2m_deinit(void);
// Its callback: event 9 (the STS answer) with result 0 restarts the module.
void zavel_lwm2m_utils_sms_manager_lwm2m_cb(void *handle, uint32_t event, uint16_t size, void *data,
                                            void *user_data);
