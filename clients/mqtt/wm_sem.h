#pragma once

// The MQTT kit's lock semaphores on the OS wrappers: two-state semaphores
// named "SleepFotaSemParameters", created taken (count 0). The kit creates
// three per client and unlocks each once; its waiters create one per
// request.
//
// Callers: the MQTT and MQTT-SN client APIs (through mqtt_sem_ops).

#include <stdint.h>

#include "platform/mqtt/mqtt_client.h"

int wm_SemInit(MqttSem *slot);
int wm_SemFree(MqttSem *slot);
int wm_SemLock(MqttSem *slot);
int wm_SemLock_timer(MqttSem *slot, int32_t ms);
int wm_SemUnlock(MqttSem *slot);

// The five functions (and the kernel clock) as the kit takes them.
const MqttSemOps *mqtt_sem_ops(void);
