#pragma once

// The record every agent task shares: the last results and values that the
// network, SMS, system and PSM functions cache (each group under its own
// mutex), and under the table mutex the global carrier, the URC mode, the
// network registration and its attach time.
//
// Task arguments only name the slot that failure lines print (0: the calling
// task). Results: 0, -1; -2 for the PSM parameter checks.
//
// Owner: lwm2m/agent/context. Callers: the LwM2M agent, system/subsystem_parts.cpp.

#include <stdint.h>

#include "ovra/ovra_os.h"

#define LWM2M_SMS_SCA_MAX 21

struct zavel_lwm2m_shared_details {
    ovra_os_mtx net_mutex;
    int32_t net_last_result;
    uint32_t net_data;
    ovra_os_mtx sms_mutex;
    int32_t sms_last_result;
    char sms_sca[24];
    ovra_os_mtx sys_mutex;
    int32_t sys_last_result;
    uint16_t operating_mode;
    ovra_os_mtx psm_mutex;
    int32_t psm_last_result;
    uint8_t psm_param0;
    uint32_t psm_param1;
    uint32_t psm_param2;
    int32_t global_carrier;
    uint8_t urc_mode;
    uint8_t net_registration;
    uint64_t attach_time;
};

// Clears the data groups and creates their mutexes (once); start-up only.
void zavel_lwm2m_shared_details_init(void);

int zavel_lwm2m_init_set_net_data(ovra_os_task task, int index, uint32_t value);
int zavel_lwm2m_init_get_net_data(ovra_os_task task, int index, uint32_t *out);
int zavel_lwm2m_init_set_net_last_result(ovra_os_task task, int32_t value);
int zavel_lwm2m_init_get_net_last_result(ovra_os_task task, int32_t *out);
int setTaskLwm2mSMSHandleLastResult(ovra_os_task task, int32_t value);
int zavel_lwm2m_init_get_sms_last_result(ovra_os_task task, int32_t *out);
int setTaskLwm2mSMSHandleSCA(ovra_os_task task, const char *text);
// Copies the stored text and its NUL (buffer of 22 bytes at least).
int zavel_lwm2m_init_get_sms_sca(ovra_os_task task, char *buffer);
int setTaskLwm2mSYSHandleLastResult(ovra_os_task task, int32_t value);
int zavel_lwm2m_init_get_sys_last_result(ovra_os_task task, int32_t *out);
int setTaskLwm2mSYSHandleOperatingMode(ovra_os_task task, uint16_t mode);
int zavel_lwm2m_init_get_operating_mode(ovra_os_task task, uint16_t *out);
int setTaskLwm2mPSMHandleLastResult(ovra_os_task task, int32_t value);
int zavel_lwm2m_init_get_psm_last_result(ovra_os_task task, int32_t *out);
int setTaskLwm2mPSMHandleConfParam(ovra_os_task task, int param, uint32_t value);
int getTaskLwm2mPSMHandleConfParam(ovra_os_task task, int param, uint32_t *out);

int zavel_lwm2m_init_set_global_carrier(const char *name);
int32_t zavel_lwm2m_init_get_global_carrier(void);
int zavel_lwm2m_init_set_urc_mode(uint8_t mode);
uint8_t zavel_lwm2m_init_get_urc_mode(void);
// 1 registered, 0 not; 1 when the mutex fails.
uint8_t zavel_lwm2m_init_get_net_reg_status(void);
// Logs a change and keeps the attach time of a new registration.
int zavel_lwm2m_init_set_net_reg_status(uint8_t status);
// The same without the log line and time (start-up).
int zavel_lwm2m_init_set_net_reg_status_quiet(uint8_t status);
uint64_t zavel_lwm2m_init_get_attach_time(void);
