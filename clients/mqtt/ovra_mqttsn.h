#pragma once

// MQTT-SN client API internals shared inside clients/: the release entry of
// the request manager (family 33).
//
// Owns nothing beyond ovra_mqttsn.cpp's handles. Callers: the MQTT-SN tests.

#include "ovra/ovra_mqttsn.h"

uint32_t ovra_mqttsn_release(OVRA_MQTTSN_HANDLE handle);
