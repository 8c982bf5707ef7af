#pragma once

// The agent's nine mutexes and the table of ten per-task contexts: which agent
// and carrier a task works for, the service handles it opened, its state,
// working directory and the values the object modules and the connectivity
// functions exchange through it. A task gets a slot on its first call and keeps
// it until it ends (the task-end hook frees it).
//
// Task arguments: 0 is the calling task. Getters answer their default when the
// task has no slot (agent 6, carrier 6, APN cid 0xFF, handle 0, state 2).
//
// Owner: lwm2m/agent/context. Callers: the LwM2M agent, system/subsystem_parts.cpp.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_os.h"

#define LWM2M_TASK_SLOTS 10
#define LWM2M_AGENT_MUTEXES 9
#define LWM2M_TASK_HANDLE_KINDS 20
#define LWM2M_TASK_DIR_SIZE 80
#define LWM2M_PDP_ACTIVATION_SLOTS 6

// Index of the service handles and service state words of a context.
enum LwM2mTaskHandleKind {
    LWM2M_HANDLE_INFO = 0,
    LWM2M_HANDLE_NET = 1,
    LWM2M_HANDLE_NET_EVENT = 2,
    LWM2M_HANDLE_NV = 3,
    LWM2M_HANDLE_NV_EVENT = 4,
    LWM2M_HANDLE_PDP = 5,
    LWM2M_HANDLE_SMS_PUSH = 6,
    LWM2M_HANDLE_TASK_EVENTS = 7,
    LWM2M_HANDLE_ATI = 8,
    LWM2M_HANDLE_FOTA_1 = 9,
    LWM2M_HANDLE_SMS = 10,
    LWM2M_HANDLE_SMS_EVENT = 11,
    LWM2M_HANDLE_SYS = 12,
    LWM2M_HANDLE_SYS_EVENT = 13,
    LWM2M_HANDLE_XML = 14,
    LWM2M_HANDLE_PSM = 15,
    LWM2M_HANDLE_PSM_EVENT = 16,
    LWM2M_HANDLE_GNSS = 17,
    LWM2M_HANDLE_ATP = 18,
    LWM2M_HANDLE_FOTA_2 = 19,
};

struct zavel_lwm2m_customization;

// Per agent task, created by the customization loader on the task's first
// request and attached to its context.
struct zavel_lwm2m_task_details {
    uint32_t coap_port_v4;  // 6001 + slot
    uint32_t coap_port_v6;  // 6011 + slot
    uint8_t reserved_block[80];
    zavel_lwm2m_customization *customization;
    uint8_t server_block[680];
    void *client;  // the agent's static LwM2M client
    uint8_t details_flag;
    uint8_t pdp_managed_by_user;
    uint8_t reserved[32];
    uint8_t persistency_check;
};

// An item of a context's instance creation or deletion list.
struct zavel_lwm2m_task_item {
    uint16_t object_id;
    uintptr_t function;
    zavel_lwm2m_task_item *next;
};

struct zavel_lwm2m_task_context {
    uintptr_t owner;  // 0: free
    int32_t agent_id;
    int32_t customization_id;
    uintptr_t handles[LWM2M_TASK_HANDLE_KINDS];
    char *nv_data;
    uint32_t nv_data_len;
    int32_t nv_last_result;
    uint32_t service_words[LWM2M_TASK_HANDLE_KINDS];
    int32_t agent_state;
    int32_t registration_state;
    uint64_t registration_state_time;
    uint64_t agent_state_time;
    zavel_lwm2m_task_details *details;
    void *state_machine;
    zavel_lwm2m_task_item *delete_list;
    zavel_lwm2m_task_item *create_list;
    uint32_t dereg_flag;
    char working_dir[LWM2M_TASK_DIR_SIZE];
    uint32_t apn_cid;
    int32_t dtls_timeout;
    int32_t pdp_status;
    uint64_t pdp_status_time;
    uint32_t update_counter;
    uint32_t polling_cycle;
    uint8_t delta_info;
    uint8_t *pdp_activation_flags;
    uint64_t *pdp_activation_values;
    int32_t pdp_activity_timeout;
    uint8_t connectivity_flag;
    uint8_t ipv4_only;
    uint8_t file_info;
};

// ---- start, table and slot ----
// Creates the agent mutexes and the shared details' mutexes, resets the ten
// contexts; 0 or -1 (also kept as the start-up result word).
int zavel_lwm2m_init_mutexes(void);
int zavel_lwm2m_init_startup_result(void);
// Slot 0..9, LWM2M_TASK_SLOTS when the table is full or the mutex fails.
uint32_t zavel_lwm2m_init_get_task_slot(ovra_os_task task);
zavel_lwm2m_task_context *zavel_lwm2m_init_get_task_context(ovra_os_task task);
// Agent mutex by index (0..8), NULL before start or for other indexes.
ovra_os_mtx zavel_lwm2m_init_agent_mutex(int index);
ovra_os_mtx zavel_lwm2m_init_get_mutex(void);
ovra_os_mtx zavel_lwm2m_static_get_mutex(void);
ovra_os_mtx zavel_lwm2m_init_get_coap_bw_mutex(void);
// Task-end hook: gives the slot of the ended task back (its NV copy and lists
// freed, its fields at their start values).
void zavel_lwm2m_init_task_ended(uintptr_t task);

// The calling task's agent id and AT parser handle for the log, claiming no
// slot: -1 / 0 without a context, for threads the OS wrappers did not create
// and before start.
int zavel_lwm2m_init_log_agent(void);
uintptr_t zavel_lwm2m_init_log_atp_handle(void);
// The customization mode of the calling task's details, -1 for none.
int zavel_lwm2m_init_log_customization_mode(void);

// ---- per-task values ----
int zavel_lwm2m_init_set_task_agent_id(ovra_os_task task, int32_t agent);
int32_t zavel_lwm2m_init_get_task_agent_id(ovra_os_task task);
// Carrier id of an exact, case-sensitive carrier-table name; 6 for none.
int32_t zavel_lwm2m_init_carrier_by_name(const char *name);
int setTaskCustomizationIDForTask(ovra_os_task task, const char *carrier);
int32_t zavel_lwm2m_init_get_task_carrier(ovra_os_task task);
int setTaskDirPath(ovra_os_task task, int with_prefix);
// The working directory (of the running context of the same agent for a task
// that is not an agent task); "" when the task has no slot.
const char *zavel_lwm2m_init_get_task_working_dir(ovra_os_task task);
int setTaskLwm2mHandle(ovra_os_task task, int kind, uintptr_t handle);
uintptr_t zavel_lwm2m_init_get_task_handle(ovra_os_task task, int kind);
uintptr_t zavel_lwm2m_init_get_agent_handle(int32_t agent, int kind);
int zavel_lwm2m_init_set_task_service_word(ovra_os_task task, int kind, uint32_t value);
uint32_t *zavel_lwm2m_init_get_task_service_word(ovra_os_task task, int kind);
int zavel_lwm2m_init_set_task_state(ovra_os_task task, int32_t state);
int32_t zavel_lwm2m_init_get_task_state(ovra_os_task task);
uint64_t zavel_lwm2m_init_get_task_state_time(ovra_os_task task);
int zavel_lwm2m_init_set_registration_state(ovra_os_task task, int32_t state);
int32_t zavel_lwm2m_state_machine_get_context(ovra_os_task task);
int zavel_lwm2m_init_set_task_details(ovra_os_task task, zavel_lwm2m_task_details *details);
zavel_lwm2m_task_details *zavel_lwm2m_init_get_task_details_ref(ovra_os_task task, uint32_t *slot);
// Takes the calling task's own details out of its context (never another
// task's of the same agent, which the look-up above may give): the caller
// frees them. NULL when it has none.
zavel_lwm2m_task_details *zavel_lwm2m_init_take_own_task_details(void);
int zavel_lwm2m_init_set_task_sm(void *state_machine);
void *zavel_lwm2m_init_get_task_sm(void);
void *zavel_lwm2m_init_get_agent_sm(int32_t agent);
int zavel_lwm2m_init_set_task_dereg_flag(ovra_os_task task, uint32_t value);
uint32_t zavel_lwm2m_init_get_task_dereg_flag(ovra_os_task task);
int zavel_lwm2m_init_set_task_apn_cid(ovra_os_task task, uint32_t cid);
uint8_t zavel_lwm2m_init_get_task_apn_cid(ovra_os_task task);
int zavel_lwm2m_init_set_agent_apn_cid(int32_t agent, uint32_t cid);
uint8_t zavel_lwm2m_init_get_agent_apn_cid(int32_t agent);
int zavel_lwm2m_init_set_task_pdp_status(ovra_os_task task, int32_t status);
int32_t zavel_lwm2m_init_get_task_pdp_status(ovra_os_task task);
int zavel_lwm2m_init_set_cid_pdp_active(uint32_t cid);
uint64_t zavel_lwm2m_init_get_agent_times(int32_t agent);
int zavel_lwm2m_init_update_task_counter(ovra_os_task task, int flag);
uint32_t zavel_lwm2m_init_get_task_counter(ovra_os_task task);
uint32_t zavel_lwm2m_init_next_polling_cycle(void);
int zavel_lwm2m_init_set_delta_info(ovra_os_task task, uint8_t value);
int zavel_lwm2m_init_get_delta_info(ovra_os_task task, uint8_t *out);
int zavel_lwm2m_init_set_file_info(ovra_os_task task, uint8_t value);
int zavel_lwm2m_init_get_file_info(ovra_os_task task, uint8_t *out);
int zavel_lwm2m_init_set_pdp_activation(ovra_os_task task, int index, uint8_t flag, uint64_t value);
int zavel_lwm2m_init_get_pdp_activation(ovra_os_task task, int index, uint8_t *flag, uint64_t *value);
int zavel_lwm2m_init_set_agent_dtls_timeout(int32_t agent, int32_t seconds);
int zavel_lwm2m_init_set_agent_ipv4_only(int32_t agent, uint8_t flag);
int zavel_lwm2m_init_set_agent_pdp_activity_timeout(int32_t agent, int32_t seconds);
int zavel_lwm2m_init_get_agent_ipv4_only(int32_t agent, uint8_t *out);
// The polling time of the customization of the agent's running context: 0;
// -2 for an invalid agent, no running context or no customization.
int zavel_lwm2m_init_set_agent_polling_time(int32_t agent, uint32_t seconds);
int zavel_lwm2m_init_get_agent_polling_time(int32_t agent, uint32_t *out);
// The DTLS time-out of the first context of the agent, -1 when none is set.
int32_t zavel_lwm2m_init_get_agent_dtls_timeout(int32_t agent);

// ---- NV data ----
int zavel_lwm2m_init_set_nv_data(ovra_os_task task, const void *bytes, uint32_t length);
int zavel_lwm2m_init_get_nv_data(ovra_os_task task, char *buffer);
int zavel_lwm2m_init_set_nv_last_result(ovra_os_task task, int32_t value);
int zavel_lwm2m_init_get_nv_last_result(ovra_os_task task, int32_t *out);

// ---- agent-level queries ----
int zavel_lwm2m_init_is_agent_running(int32_t agent);
zavel_lwm2m_task_details *zavel_lwm2m_init_get_agent_details(int32_t agent);
void *zavel_lwm2m_init_get_agent_client(int32_t agent);
uintptr_t zavel_lwm2m_init_get_agent_task(int32_t agent);
uint32_t zavel_lwm2m_init_count_running_agents(void);
// Heap arrays (ovra_os_free) of the running agents' details / clients.
zavel_lwm2m_task_details **zavel_lwm2m_init_list_agent_details(uint32_t *count);
void **zavel_lwm2m_init_list_tasks(uint32_t *count);
int zavel_lwm2m_init_raise_task_events(uint32_t bits);
int zavel_lwm2m_event_set(ovra_os_ev group, uint32_t bits);
// Retry delay in ms of a registration attempt, at least transaction_ms.
uint64_t zavel_lwm2m_init_get_reg_retry_delay(uint64_t transaction_ms, int attempt);

// ---- the core's instances ----
struct StaticClient;
// Adds /object/instance to the client's core: 0, 17 when the core refuses,
// 31 without a client.
int zavel_lwm2m_init_check_handle(StaticClient *client, int object, int instance);
// The first byte of a record, 0 for none.
int zavel_lwm2m_init_get_handle_kind(const void *record);

// ---- instance lists ----
int zavel_lwm2m_init_add_delete_handler(ovra_os_task task, uintptr_t function, uint16_t object_id);
int zavel_lwm2m_init_add_task_item(ovra_os_task task, uintptr_t function, uint16_t object_id);
uintptr_t zavel_lwm2m_init_get_task_item(ovra_os_task task, uint16_t object_id);
