#pragma once

// What the MQTT and MQTT-SN client APIs share: the options both take (one
// table with each family's option numbers), a handle's receive task and
// keep-alive timer, and a family's list of handles with its ping task and
// its queue "ping_queue" (made with the first handle, ended with the last).
//
// Callers: ovra_mqtt.cpp, ovra_mqttsn.cpp.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"

// ---- options ----
struct MqttCommonConfig {
    char *client_id;  // owned copy
    uint32_t timeout_ms;
    uint16_t keepalive;
    uint8_t clean;
    uint8_t cid;
    OVRA_PDP_HANDLE pdp;
};

enum class MqttFamilyId : uint8_t { mqtt = 0, mqttsn = 1 };

// Time-out 10 s, keep-alive 20 s, clean session.
void mqtt_config_defaults(MqttCommonConfig *c);
// Sets or reads an option both families take (by the family's number):
// true with its result in *rc; false, with nothing taken from ap, for any
// other option.
bool mqtt_common_option(MqttCommonConfig *c, MqttFamilyId family, uint8_t option, va_list ap, int32_t *rc);

// A NUL-terminated heap copy of length bytes (NULL for no memory); the free
// leaves NULL behind.
char *mqtt_text_copy(const char *text, size_t length);
void mqtt_text_free(char **text);

// ---- a handle's receive task ----
// Made suspended; a start resumes it the first time and restarts it once it
// has finished. A stop asks it to leave and waits (bounded) until it has;
// the task checks `stop` between its reads and ends with mqtt_rx_finished.
struct MqttRxTask {
    ovra_os_task task;
    ovra_os_sem done;
    std::atomic<bool> running;
    std::atomic<bool> stop;
};

bool mqtt_rx_create(MqttRxTask *rx, const char *task_name, const char *done_name, ovra_os_task_entry entry,
                    void *arg);
bool mqtt_rx_start(MqttRxTask *rx);
// Not from the task itself; a net_context that is not NULL is woken
// (NetWake), so that a read under way ends at once.
void mqtt_rx_stop(MqttRxTask *rx, void *net_context, uint32_t wait_ms);
void mqtt_rx_finished(MqttRxTask *rx);
void mqtt_rx_delete(MqttRxTask *rx);

// ---- keep-alive timer (one shot, period in seconds) ----
using MqttTimerCb = void (*)(ovra_os_tmr timer, void *arg);
ovra_os_tmr mqtt_timer_create(const char *name, MqttTimerCb cb, void *arg, uint32_t seconds);
bool mqtt_timer_start(ovra_os_tmr t);  // from its full period again
bool mqtt_timer_stop(ovra_os_tmr t);
bool mqtt_timer_set_period(ovra_os_tmr t, uint32_t seconds);  // stopped
bool mqtt_timer_delete(ovra_os_tmr t);

// ---- a family of handles ----
struct MqttFamily {
    const char *ping_task_name;
    const char *ping_done_name;
    // The keep-alive work for a handle, on the ping task with `work` held
    // and the handle still listed.
    void (*ping)(void *handle);
    std::mutex lock;  // the fields below
    std::vector<void *> handles;
    ovra_os_q queue;
    ovra_os_task task;
    ovra_os_sem done;
    // Held while a handle is worked on by the ping task: a handle leaves
    // the family only between two pieces of work.
    std::mutex work;
};

enum class MqttFamilyRc { ok, queue_attr, queue, task };

// Lists the handle; the first one makes the queue and the ping task.
MqttFamilyRc mqtt_family_join(MqttFamily *f, void *handle);
// Unlists it (waiting for the ping task's work on it); the last one ends
// the ping task and the queue.
void mqtt_family_leave(MqttFamily *f, void *handle);
bool mqtt_family_has(MqttFamily *f, void *handle);
// Asks the ping task to run the family's ping for the handle.
bool mqtt_family_post(MqttFamily *f, void *handle);
