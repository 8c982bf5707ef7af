#pragma once

// What the files of the #LWM2M client control commands share: their
// handlers (registered by atlwm2m.cpp's table), the module lock, the SMS
// handle and the reader of a checked parameter's value.
//
// Owner: lwm2m/commands. Callers: atlwm2m*.cpp.

#include <stddef.h>
#include <stdint.h>

#include "at/engine/at_kit.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"

#define ATLWM2M_LOG(lvl, ...) ovra_trace_emit("atlwm2m", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

// The module mutex (for commands that do not exchange with an agent).
bool atlwm2m_lock(void);
void atlwm2m_unlock(void);
// The SMS handle, opened on first use; under the module mutex.
OVRA_SMS_HANDLE atlwm2m_sms_locked(void);

// Checks class and length of item i (at_param_check_format), then reads its
// value (base 10 or 16). A refusal is recorded on cmd (cmd.reason()).
bool atlwm2m_param_value(at_cmd &cmd, int i, int cls, size_t max, int64_t *out);

void atlwm2m_ena(at_cmd &cmd);
void atlwm2m_ena_answer(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, uint16_t size, void *value);
void atlwm2m_ack(at_cmd &cmd);
void atlwm2m_stat(at_cmd &cmd);
void atlwm2m_smssecena(at_cmd &cmd);
void atlwm2m_sts(at_cmd &cmd);
void atlwm2m_skip(at_cmd &cmd);
void atlwm2m_odis(at_cmd &cmd);
void atlwm2m_coapack(at_cmd &cmd);
void atlwm2m_injkeys(at_cmd &cmd);
void atlwm2m_cust(at_cmd &cmd);
void atlwm2m_reg(at_cmd &cmd);
void atlwm2m_cipherena(at_cmd &cmd);
void atlwm2m_cfg(at_cmd &cmd);
