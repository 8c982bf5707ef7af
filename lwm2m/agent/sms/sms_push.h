#pragma once

// The SMS push store: up to 8 slots (one per core SMS transport), each with
// up to 6 registered sender numbers and a queue of the payloads of SMS from
// those senders, read oldest first as CoAP datagrams. A slot holds at most
// ZAVEL_LWM2M_SMS_PUSH_QUEUE_MAX messages: a flood drops the oldest (logged)
// instead of taking the heap.
//
// Owns the store and its mutex. Callers: the core's SMS manager (through
// its hooks, installed from system/), the core's SMS transport, tests.

#include <stdint.h>

#define ZAVEL_LWM2M_SMS_PUSH_SLOTS 8
#define ZAVEL_LWM2M_SMS_PUSH_SENDERS 6
#define ZAVEL_LWM2M_SMS_PUSH_NUMBER_MAX 29
#define ZAVEL_LWM2M_SMS_PUSH_QUEUE_MAX 16

// 0 with *slot, -1 when none is free.
int zavel_lwm2m_sms_push_init(uint8_t *slot);
int zavel_lwm2m_sms_push_register(uint8_t slot, const char *number);
// 1 with the matching slot in slots[0] and *count 1, 0 when none matches.
int zavel_lwm2m_sms_push_process(const char *number, uint8_t *slots, uint8_t *count);
// encoding 2: bytes; 3: a text of hexadecimal digits. 0 or -1.
int zavel_lwm2m_sms_push_add(uint8_t slot, int encoding, const uint8_t *data, uint32_t length);
// Bytes copied from the oldest message (which is removed), or -1 when none.
uint32_t zavel_lwm2m_sms_push_get(uint8_t slot, uint8_t *buffer, uint32_t size);
uint8_t zavel_lwm2m_sms_push_count(uint8_t slot);
// 1 when number is one of the slot's senders, 0 when not, -1 when the slot
// has none (or is not in use).
int zavel_lwm2m_sms_push_has_sender(uint8_t slot, const char *number);
// Gives a slot back with its senders and messages.
void zavel_lwm2m_sms_push_release(uint8_t slot);
// The slot an agent task took, kept in its context (service handle 6): bind
// on the calling task (0 done), and the slot of an agent's running task
// (1 with *slot, 0 none).
int zavel_lwm2m_sms_push_bind_task(uint8_t slot);
void zavel_lwm2m_sms_push_unbind_task(void);
int zavel_lwm2m_sms_push_task_slot(uint8_t *slot);
int zavel_lwm2m_sms_push_agent_slot(int agent, uint8_t *slot);
// Frees every slot and message (tests, shutdown).
void zavel_lwm2m_sms_push_reset(void);
