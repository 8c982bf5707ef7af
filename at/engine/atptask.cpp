// The shared module tasks "AtpTask%d": registration of module commands and
// the hand-over of their events from the parser task.
#include "at/engine/atptask.h"

#include <cstdio>
#include <cstring>

#include "at/engine/at_kit.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _default_priority = 231;
constexpr uint32_t _default_stack = 16384;
constexpr uint32_t _queue_depth = 100;
constexpr uint32_t _msg_words = sizeof(AtpTaskMessage) / 4;
static_assert(sizeof(AtpTaskMessage) % 4 == 0, "queue messages are whole words");

uint8_t _queue_storage[OVRA_ATP_INSTANCES][_queue_depth * sizeof(AtpTaskMessage)];

struct {
    uint8_t created;
    AtpTaskGroup *group;
} _process_group;

AtpTaskMessage _dispatch_msg; /* only the parser task dispatches */

#define LOCAL_LOG_ERR(...) ovra_trace_emit("atptask", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

int _compare(const void *a, const void *b) {
    return (a && b && a == b) ? 0 : 1;
}

void _release(void *item) {
    auto *inst = static_cast<AtpTaskInstance *>(item);
    _atptask_deinit_instance(inst);
    ovra_os_free(inst);
}

int _atptask_init_instance(AtpTaskInstance *inst, uint32_t priority, uint32_t stack) {
    if (!inst) {
        LOCAL_LOG_ERR("Invalid input");
        return 0;
    }
    std::snprintf(inst->queue_name, sizeof(inst->queue_name), "AtpTaskQueue%d", inst->instance);
    std::snprintf(inst->task_name, sizeof(inst->task_name), "AtpTask%d", inst->instance);
    ovra_os_result r = os_q_create(&inst->queue, {{OVRA_OS_ATTR_NAME, inst->queue_name},
                                                  {OVRA_OS_Q_ATTR_MSG_WORDS, _msg_words},
                                                  {OVRA_OS_Q_ATTR_BUFFER, _queue_storage[inst->instance]},
                                                  {OVRA_OS_Q_ATTR_SIZE, sizeof(_queue_storage[0])}});
    if (r != OVRA_OS_SUCCESS) {
        LOCAL_LOG_ERR("%s: Queue creation failed; error %d", __func__, static_cast<int>(r));
        return 0;
    }
    if (!priority) priority = _default_priority;
    if (!stack) stack = _default_stack;
    r = os_task_create(&inst->task,
                       {{OVRA_OS_TASK_ATTR_STACK_SIZE, stack},
                        {OVRA_OS_ATTR_NAME, inst->task_name},
                        {OVRA_OS_TASK_ATTR_PRIORITY, priority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, priority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       atptask_instance_thread, inst);
    if (r != OVRA_OS_SUCCESS) {
        LOCAL_LOG_ERR("%s: Thread creation failed; error %d", __func__, static_cast<int>(r));
        ovra_os_q_deinit(inst->queue);
        inst->queue = nullptr;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int atptask_init(AtpTaskGroup **group, uint32_t priority, uint32_t stack_size) {
    if (!group || *group) {
        LOCAL_LOG_ERR("Invalid input");
        return 0;
    }
    if (_process_group.created && _process_group.group) {
        *group = _process_group.group;
        return 1;
    }
    auto *g = static_cast<AtpTaskGroup *>(ovra_os_calloc(sizeof(AtpTaskGroup)));
    if (!g) {
        LOCAL_LOG_ERR("Handle creation error");
        return 0;
    }
    g->callbacks.compare = _compare;
    g->callbacks.release = _release;
    if (ovra_CreateHandleList(&g->instances, 1, &g->callbacks) != 1) {
        ovra_os_free(g);
        return 0;
    }
    for (uint8_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
        auto *inst = static_cast<AtpTaskInstance *>(ovra_os_calloc(sizeof(AtpTaskInstance)));
        bool ok = inst != nullptr;
        if (ok) {
            inst->instance = i;
            ok = _atptask_init_instance(inst, priority, stack_size) == 1;
            if (ok && ovra_AddItemIntoList(g->instances, inst) < 0) {
                LOCAL_LOG_ERR("Handle insertion error");
                _atptask_deinit_instance(inst);
                ok = false;
            }
        }
        if (!ok) {
            ovra_os_free(inst);
            atptask_deinit(g);
            return 0;
        }
        ++g->count;
    }
    *group = g;
    _process_group.group = g;
    _process_group.created = 1;
    return 1;
}

int atptask_register(OVRA_ATP_HANDLE handle, const char *name, uint16_t type_flags,
                     atptask_cmd_handler command, atptask_data_handler data, AtpTaskGroup *group) {
    if (!group) {
        LOCAL_LOG_ERR("ATPTASK : atptask_register got NULL atptaskHandle");
        return -1;
    }
    auto *rec = static_cast<AtptaskCommandRecord *>(ovra_os_calloc(sizeof(AtptaskCommandRecord)));
    if (!rec) {
        LOCAL_LOG_ERR("ATPTASK : atptask_register failed allocating");
        return 0;
    }
    rec->command = command;
    rec->data = data;
    int r = ovra_atp_register_command(handle, name, type_flags, atptask_dispatch, rec);
    if (r != 1) ovra_os_free(rec);
    return r;
}

int atptask_register_kit(OVRA_ATP_HANDLE handle, const at_kit_row *row, AtpTaskGroup *group) {
    if (!group) {
        LOCAL_LOG_ERR("ATPTASK : atptask_register got NULL atptaskHandle");
        return -1;
    }
    if (!row || !row->handler) return 0;
    auto *rec = static_cast<AtptaskCommandRecord *>(ovra_os_calloc(sizeof(AtptaskCommandRecord)));
    if (!rec) {
        LOCAL_LOG_ERR("ATPTASK : atptask_register failed allocating");
        return 0;
    }
    rec->row = row;
    int r = ovra_atp_register_command(handle, row->name, row->flags, atptask_dispatch, rec);
    if (r != 1) ovra_os_free(rec);
    return r;
}

int atptask_release_userdata(OVRA_ATP_HANDLE handle, const char *name) {
    if (!handle || !name) {
        LOCAL_LOG_ERR("Invalid input");
        return 0;
    }
    void *ud = nullptr;
    ovra_atp_get_cmd_userdata(handle, name, &ud);
    int r = atp_unregister_command(handle, name);
    if (r == 1 && ud) ovra_os_free(ud);
    return r;
}

int atptask_deinit(AtpTaskGroup *group) {
    if (!group) {
        LOCAL_LOG_ERR("Invalid input");
        return 0;
    }
    ovra_list_destroy(&group->instances);
    if (_process_group.group == group) {
        _process_group.group = nullptr;
        _process_group.created = 0;
    }
    ovra_os_free(group);
    return 1;
}

void atptask_dispatch(OVRA_ATP_HANDLE handle, uint8_t event, uint16_t size, void *data, void *user_data) {
    if (!data || size < sizeof(uint16_t)) {
        LOCAL_LOG_ERR("Invalid resp_struct");
        return;
    }
    uint16_t instance = 0;
    if (event == OVRA_ATP_EV_COMMAND || event == OVRA_ATP_EV_DATA)
        std::memcpy(&instance, data, sizeof(instance));
    else
        LOCAL_LOG_ERR("UNKNOWN EVENT");
    AtpTaskGroup *g = _process_group.group;
    AtpTaskInstance *inst =
        g ? static_cast<AtpTaskInstance *>(ovra_GetItemFromList(g->instances, instance)) : nullptr;
    void *copy = ovra_os_calloc(size);
    bool sent = false;
    if (copy && inst) {
        std::memcpy(copy, data, size);
        _dispatch_msg =
            AtpTaskMessage{handle, event, size, copy, static_cast<AtptaskCommandRecord *>(user_data)};
        ovra_os_result r = ovra_os_q_tx(inst->queue, &_dispatch_msg, atp_event_post_wait(event), 0);
        if (r == 0)
            sent = true;
        else
            LOCAL_LOG_ERR("Send message to ATP queue failed; error %d", static_cast<int>(r));
    }
    if (sent) return;
    ovra_os_free(copy);
    // A lost command event must still end its command.
    if (event == OVRA_ATP_EV_COMMAND)
        ovra_atp_release(handle, instance, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

void atptask_instance_thread(void *instance_record) {
    auto *inst = static_cast<AtpTaskInstance *>(instance_record);
    for (;;) {
        AtpTaskMessage m{};
        if (ovra_os_q_rx(inst->queue, &m, OVRA_OS_WAIT_FOREVER) != 0) continue;
        if (m.event == OVRA_ATP_EV_COMMAND) {
            if (m.data && m.command && (m.command->command || m.command->row)) {
                uint16_t instance;
                std::memcpy(&instance, m.data, sizeof(instance));
                if (m.command->row)
                    at_kit_run(*m.command->row, m.handle, instance);
                else
                    m.command->command(m.handle, instance);
            }
        } else if (m.event == OVRA_ATP_EV_DATA) {
            if (m.data && m.size >= sizeof(AtpDataEvent)) {
                AtpDataEvent ev;
                std::memcpy(&ev, m.data, sizeof(ev));
                uint8_t mode = 0;
                if (ovra_atp_get_input_mode(m.handle, ev.instance, &mode) != 1) {
                    LOCAL_LOG_ERR("atptask error getting input mode");
                    mode = 0;
                }
                if (mode != 0 && m.command && m.command->row && m.command->row->data)
                    m.command->row->data(m.handle, ev.instance, ev.kind, ev.size, ev.value);
                else if (mode != 0 && m.command && !m.command->row && m.command->data)
                    m.command->data(m.handle, ev.instance, ev.kind, ev.value);
                else if (ev.value && ev.kind == OVRA_ATP_DATA_RX)
                    ovra_os_free(ev.value);  // an undelivered item
            }
        }
        ovra_os_free(m.data);
    }
}

int _atptask_deinit_instance(AtpTaskInstance *inst) {
    if (!inst) {
        LOCAL_LOG_ERR("Invalid input");
        return 0;
    }
    if (inst->task) {
        ovra_os_taskTerminate(inst->task);
        ovra_os_result r = ovra_os_taskDelete(inst->task);
        if (r != 0)
            LOCAL_LOG_ERR("_atptask_deinit_instance: Thread deletion failed; error %d", static_cast<int>(r));
        inst->task = nullptr;
    }
    if (inst->queue) {
        ovra_os_result r = ovra_os_q_deinit(inst->queue);
        if (r != 0)
            LOCAL_LOG_ERR("_atptask_deinit_instance: Queue deinit failed; error %d", static_cast<int>(r));
        inst->queue = nullptr;
    }
    return 1;
}

}  // extern "C"
