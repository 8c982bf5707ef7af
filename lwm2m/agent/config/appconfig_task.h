#pragma once

// The calling task's customization: its task details (made on the task's
// first call, with its own copy of the default record and its two local
// CoAP ports) and the accessors the agent and the core read them with; the
// polling period and PDP flag of a running agent; the endpoint name of the
// calling task's client.
//
// Owner: lwm2m/agent/config. Callers: the LwM2M agent, the core (through
// its services table, installed from system/).

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/task_context.h"

// The calling task's details, made on first use; NULL on a heap failure.
zavel_lwm2m_task_details *zavel_lwm2m_appconfig_get_task_details(void);
zavel_lwm2m_customization *zavel_lwm2m_appconfig_get_customization(void);
// The record's mode; 3 without a record.
int zavel_lwm2m_appconfig_get_mode(void);
uint8_t zavel_lwm2m_appconfig_get_dtls_max_alerts(void);
uint8_t zavel_lwm2m_appconfig_get_boot_max_attempts(void);
uint8_t zavel_lwm2m_appconfig_get_dm_max_attempts(void);
uint8_t zavel_lwm2m_appconfig_get_atcmd_instance(void);
void *zavel_lwm2m_appconfig_get_client(void);
char *zavel_lwm2m_appconfig_get_task_name(void);
// Family 0 (IPv4): the first port, else the second; 6001 / 6011 without details.
uint32_t zavel_lwm2m_appconfig_get_coap_port(int family);
int zavel_lwm2m_appconfig_get_persistency_check(uint8_t *out);
int zavel_lwm2m_appconfig_get_report_flag(int agent, uint8_t *out);
int zavel_lwm2m_appconfig_set_pdp_user_managed(int agent, uint8_t flag);
// Every running agent equal to agent (all for 6): 0 when one was set, -1,
// -2 for a period below 2.
int zavel_lwm2m_appconfig_set_polling_period(int agent, uint32_t period);
// The polling period of the agent's running record: 0, or -1.
int zavel_lwm2m_appconfig_get_polling_period(int agent, uint32_t *out);
// The calling task's endpoint name: 0, or -1.
int zavel_lwm2m_main_build_endpoint_name(char *buffer, size_t size);
