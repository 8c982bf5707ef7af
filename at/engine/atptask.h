/*
 * Module tasks of the AT commands that firmware modules register: one shared
 * group of five tasks "AtpTask%d" with queues "AtpTaskQueue%d" (one per AT
 * instance, 100 messages each). The parser hands every event of such a
 * command to atptask_dispatch, which copies it to the instance's task; the
 * handlers then run there, never on "ATPTask".
 *
 * Callers: every AT module's app_init_<MODULE> (atptask_init, then one
 * atptask_register per command).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*atptask_cmd_handler)(OVRA_ATP_HANDLE handle, uint16_t instance);
/* kind and value of the data event (ovra_atp.h AtpDataEvent). */
typedef void (*atptask_data_handler)(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, void *value);

/* How long a module's event post waits for room in its queue: a command
 * event never waits (a lost one is answered ERROR), a data event waits so
 * that the host's bytes are held back rather than dropped while the module
 * task is busy; bounded so a task that waits on the parser cannot hang it. */
static inline uint32_t atp_event_post_wait(uint8_t event) {
    return event == OVRA_ATP_EV_DATA ? ovra_os_ms2ticks(5000) : OVRA_OS_NO_WAIT;
}

struct at_kit_row;

typedef struct {
    atptask_cmd_handler command;
    atptask_data_handler data;
    const struct at_kit_row *row; /* a kit row (at_kit.h): runs instead of command/data */
} AtptaskCommandRecord;

typedef struct {
    uint8_t instance;
    char task_name[30];
    ovra_os_task task;
    char queue_name[30];
    ovra_os_q queue;
} AtpTaskInstance;

typedef struct {
    OVRA_LIST_HANDLE instances;
    OVRA_LIST_CALLBACKS callbacks;
    uint8_t count;
} AtpTaskGroup;

/* The message of "AtpTaskQueue%d" (pointers at full width). */
typedef struct {
    OVRA_ATP_HANDLE handle;
    uint8_t event;
    uint16_t size;
    void *data;
    AtptaskCommandRecord *command;
} AtpTaskMessage;

/* *group must be NULL; priority 0 means 231, stack 0 means 16384. */
int atptask_init(AtpTaskGroup **group, uint32_t priority, uint32_t stack_size);
/* 1/0 as ovra_atp_register_command, 0 no memory, -1 NULL group. */
int atptask_register(OVRA_ATP_HANDLE handle, const char *name, uint16_t type_flags,
                     atptask_cmd_handler command, atptask_data_handler data, AtpTaskGroup *group);
/* As atptask_register for a kit row, which must outlive its registration. */
int atptask_register_kit(OVRA_ATP_HANDLE handle, const struct at_kit_row *row, AtpTaskGroup *group);
int atptask_release_userdata(OVRA_ATP_HANDLE handle, const char *name);
int atptask_deinit(AtpTaskGroup *group);
void atptask_dispatch(OVRA_ATP_HANDLE handle, uint8_t event, uint16_t size, void *data, void *user_data);
void atptask_instance_thread(void *instance_record);
int _atptask_deinit_instance(AtpTaskInstance *instance);

#ifdef __cplusplus
}
#endif
