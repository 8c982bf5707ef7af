#pragma once

// The core start-up stub: at power-up it picks the agents to run (the
// maker's "ZVL" and the one of the module customization, unless skipped),
// starts the SMS wake-up manager, the agent tasks "Agent<name>" and the DTLS
// retransmission thread; lwm2mCbk turns the LwM2M API's events into traces
// and #LWM2M URCs; the update marker check enables the maker's agent once
// after an update. The customization id goes into file paths, so only
// letters and digits are accepted: anything else means no agent.
//
// The agent layer's calls come through the hook table below, installed from
// system/; an absent hook is skipped (a URC is then only traced).
//
// Callers: the agent's start-up task "lwm2m", system/subsystem_parts.cpp
// (the main loop's marker check), tests.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_os.h"

// The argument of an agent task: its INI path and agent name.
struct lwm2m_agent_start {
    char ini_path[65];
    char name[4];
};

struct Lwm2mStartupHooks {
    void (*init_mutexes)(void);
    // 0 and *enabled, or a failure (power saving counts as off).
    int (*psm_enabled)(uint8_t *enabled);
    // 0 with the carrier file's text (1 to 3 characters).
    int (*carrier_file_read)(char *out, size_t size);
    void (*set_module_customization)(const char *id);
    void (*set_current_server)(int server);
    int (*clean_after_sts)(const char *id);       // 0 done
    int (*clean_after_flashing)(const char *id);  // 0 done
    int (*check_msisdn)(void);                    // 0 done
    // The agent task body; it gets a heap lwm2m_agent_start it frees.
    ovra_os_task_entry agent_task_body;
    int (*set_task_carrier)(ovra_os_task task, const char *name);  // 0 done
    int (*set_task_working_dir)(ovra_os_task task, int present);   // 0 done
    int (*dtls_timer_thread_start)(void);                          // -1 failed; absent: the core's own thread
    // #LWM2M URC of kind 1 (ring), 2 (end) or 4 (general); 1 sent.
    int (*send_urc)(int kind, const char *text, int32_t number);
    void (*post_enable_request)(void);
};

// NULL restores the empty table.
void lwm2m_startup_set_hooks(const Lwm2mStartupHooks *hooks);

// Agents of the carrier table: "ZVL" 0 ... "TMO" 4, 6 none.
#define LWM2M_AGENT_NONE 6
int lwm2m_startup_agent_by_name(const char *name);

// Response records of lwm2mCbk's events (pointers at full width).
struct lwm2m_cbk_set {  // 6: result, a heap block freed here
    uint8_t result;
    void *data;
};
struct lwm2m_cbk_pair {  // 60 ring (kind, number), 61 end
    uint8_t first;
    uint8_t second;
};
struct lwm2m_cbk_info {  // 62: kind, data and its length
    uint8_t kind;
    void *data;
    uint32_t length;
};
struct lwm2m_cbk_server {  // 63: state, short server id
    uint8_t state;
    uint16_t number;
};

void lwm2m_m2m_stub_main(void *unused);
void lwm2m_m2m_stub_create_agent_tasks(const char *ini_path, const char *name, ovra_os_task *task);
void lwm2mCbk(void *handle, int event, int unused, void *response);
void zavel_lwm2m_init_check_fota_markers(uint8_t *once, uint64_t seconds);
