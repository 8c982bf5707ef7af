#pragma once

// MQTT-SN client API internals shared inside clients/: the release entry and
// the family-33 dispatcher, release and relay of the request manager.
//
// Owns nothing beyond ovra_mqttsn.cpp's handles. Callers: the request-manager
// family table (row 33), the MQTT-SN tests.

#include "ovra/ovra_mqttsn.h"
#include "ovra/ovra_rm.h"

uint32_t ovra_mqttsn_release(OVRA_MQTTSN_HANDLE handle);

uint32_t ovra_mqttsn_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_mqttsn_rm_release(void *handle, void *argument);
// The callback of every handle created for an application: queues the event
// for the application's support task.
void ovra_mqttsn_app_relay_cb(void *handle, uint32_t event, uint16_t size, void *data, void *user_data);
// Runs on the application's support task: posts the queued event to it.
void ovra_mqttsn_app_deliver(void *handle, uint32_t event, uint16_t size, void *data, void *client);
