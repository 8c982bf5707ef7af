#pragma once

// The SMS wake-up manager: every received short message is decoded and
// classified in order: the update start check ("FOTA_START:"), the secured
// command texts ("F01,", "FA1,", "D01,", "B01,", checked and run by the
// agent), else a push for the agents whose white list holds the sender.
// Consumed messages are deleted from storage. The maker's agent is enabled
// (when the agent-enable flag is set) for an accepted update start and for
// an F01 whose check succeeded, never for a refused or unchecked one.
//
// Owns the task "ChSMS_Task%d", its queue "SMSTaskQueue" and event object
// "smsEvent" (made on the first message, which keeps the event), the push semaphore "smsPushSem", the SMS
// handle and the message count. The agent's calls come through the hook table below, installed from system/;
// an absent hook matches nothing.
//
// Callers: the core start-up stub, the agent (push semaphore,
// count flag), tests.

#include <stdint.h>

#include "lwm2m/core/sms/lwm2m_sms_pdu.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_sms.h"

struct Lwm2mSmsHooks {
    // Loads the maker agent's customization from its INI file.
    void (*appconfig_load)(const char *ini_path);
    // 1 when text is a secured command with header and was consumed; the
    // sender number lets the agent refuse commands of other senders.
    int (*check_key_string)(const char *text, const char *header, const char *sender);
    // The command result of the last F01 check: 1 deciphered, verified, run.
    int (*f01_result)(void);
    // Asks the agent layer to enable the maker's agent.
    void (*post_enable_request)(void);
    // 1 with the accepting agent slots in slots (*count on entry: room).
    int (*push_process)(const char *number, uint8_t *slots, uint8_t *count);
    // Stores a push for slot: encoding 2 bytes, 3 a text of hex digits.
    int (*push_add)(uint8_t slot, int encoding, const uint8_t *data, uint32_t length);
    // The LwM2M application handle of the manager; 1 when made.
    int (*lwm2m_init)(void);
};

// NULL restores the empty table.
void lwm2m_sms_manager_set_hooks(const Lwm2mSmsHooks *hooks);

// 0 when the new-message indication could be switched on, else -1.
int lwm2m_sms_manager_init(const char *ini_path);
void lwm2m_sms_manager_event_cb(OVRA_SMS_HANDLE handle, uint32_t event, uint16_t length, void *data,
                                void *user_context);
// Decodes with traces; a PDU that does not fit leaves the record empty.
void pduToPayload(lwm2m_sms_record *rec, uint32_t length, const uint8_t *pdu, uint8_t *eight_bit);
// Queues a heap record (ovra_os_malloc) for the task, made on first use;
// the record is freed here when it cannot be queued.
void lwm2m_sms_manager_start_task(lwm2m_sms_record *rec);
// 1 with *empty set when the module customization was read, 0 when not,
// -1 for NULL.
int isRowConfig(uint8_t *empty);

uint32_t lwm2m_sms_manager_get_state(void);
void lwm2m_sms_manager_clear_count(void);
void lwm2m_sms_manager_set_count_flag(uint8_t suppress);
void lwm2m_sms_manager_set_agent_enable(uint8_t enable);
// The task's event object, made with the task (NULL before).
ovra_os_ev lwm2m_sms_manager_event(void);
// The semaphore the push consumers take too; NULL when it cannot be made.
ovra_os_sem lwm2m_sms_manager_push_sem(void);

// The provisioned 16-byte SMS key of the credentials store in a new heap
// block (the caller frees it), NULL when none is provisioned.
uint8_t *sms_default_key_get(void);
