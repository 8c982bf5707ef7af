/*
 * Request families 2 (SMS) and 10 (information) for customer applications:
 * their dispatchers and release functions, rows of the request-manager family
 * table. An application's SMS handle gets ovra_sms_rm_event_cb, which queues
 * each event to the application's own support task.
 */
#pragma once

#include "ovra/ovra_info.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sms.h"

uint32_t ovra_sms_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_sms_rm_release(void *handle, void *argument);
void ovra_sms_rm_event_cb(OVRA_SMS_HANDLE handle, uint32_t event, uint16_t length, void *payload,
                          void *user_data);

uint32_t ovra_info_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_info_rm_release(void *handle, void *argument);
