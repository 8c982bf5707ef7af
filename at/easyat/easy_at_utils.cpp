// Easy-AT: table-driven command registration with one task per module.
#include "at/easyat/easy_at_utils.h"

#include <stdarg.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "at/engine/atptask.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t _default_priority = 231;
constexpr uint32_t _default_stack = 16384;
constexpr uint32_t _queue_depth = 100;
constexpr uint32_t _msg_words = sizeof(EasyAtMessage) / 4;
static_assert(sizeof(EasyAtMessage) % 4 == 0, "queue messages are whole words");
constexpr const char *_queue_name = "ATPTASKQueue";
constexpr size_t _trace_buffer = 512;
constexpr size_t _cme_buffer = 200;

constexpr const char *_event_names[] = {"CMD", "DELEG", "SET", "READ", "TEST", "EXEC", "NOPAR"};

#define LOCAL_TRACE(ctx, level, ...) _trace_at(__LINE__, (ctx), (level), __VA_ARGS__)

void _vtrace_at(int line, const EasyAtContext *ctx, int level, const char *format, va_list ap) {
    char text[_trace_buffer];
    std::vsnprintf(text, sizeof(text), format, ap);
    ovra_trace_emit("easy_at_utils", line, TC_M2M_USER, level, " %s - %s", ctx ? ctx->name : "?", text);
}

void _trace_at(int line, const EasyAtContext *ctx, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void _trace_at(int line, const EasyAtContext *ctx, int level, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    _vtrace_at(line, ctx, level, format, ap);
    va_end(ap);
}

// Removes every registration of a name made through this handle and frees
// their command records.
void _unregister_name(OVRA_ATP_HANDLE handle, const char *name) {
    if (!name) return;
    for (;;) {
        void *ud = nullptr;
        ovra_atp_get_cmd_userdata(handle, name, &ud);
        if (!ud || atp_unregister_command(handle, name) != 1) break;
        ovra_os_free(ud);
    }
}

// Stops the module task (a terminated task runs none of its code again), then
// its queue, and frees the task record.
void _task_remove(EasyAtTask *t) {
    if (!t) return;
    if (t->task) {
        ovra_os_taskTerminate(t->task);
        ovra_os_taskDelete(t->task);
        t->task = nullptr;
    }
    if (t->queue) {
        ovra_os_q_deinit(t->queue);
        t->queue = nullptr;
    }
    ovra_os_free(t);
}

// The module start-up shared by easy-AT rows and kit rows: context, handle,
// task, then the rows; on a failure nothing of the module stays.
template <class Register, class Unregister>
EasyAtContext *_module_init(const char *module_name, Register register_rows, Unregister unregister_rows) {
    ovra_trace_enable(TC_M2M_USER);
    auto *ctx = static_cast<EasyAtContext *>(ovra_os_calloc(sizeof(EasyAtContext)));
    if (!ctx) return nullptr;
    // The name is the log prefix: a long one is cut, never left open.
    if (module_name) std::snprintf(ctx->name, sizeof(ctx->name), "%s", module_name);
    ctx->instance = 0xFFFF;
    LOCAL_TRACE(ctx, TL_LOG, "easy_at_init start");
    OVRA_ATP_HANDLE handle = nullptr;
    if (ovra_atp_init(&handle, nullptr, nullptr) != 1) {
        LOCAL_TRACE(ctx, TL_ERROR, "m2m_atp_init failed! Aborting.");
        ovra_os_free(ctx);
        return nullptr;
    }
    if (!handle) {
        LOCAL_TRACE(ctx, TL_ERROR, "atpHandle is NULL! Aborting.");
        ovra_os_free(ctx);
        return nullptr;
    }
    LOCAL_TRACE(ctx, TL_LOG, "ovra_atp_init succeeded");
    EasyAtTask *task = nullptr;
    if (_atptask_init(ctx, &task, 0, 0) != 1) {
        LOCAL_TRACE(ctx, TL_ERROR, "aptask_init failed! Aborting.");
        ovra_atp_deinit(handle);
        ovra_os_free(ctx);
        return nullptr;
    }
    LOCAL_TRACE(ctx, TL_LOG, "_atptask_init succeeded");
    if (!register_rows(ctx, handle, task)) {
        LOCAL_TRACE(ctx, TL_ERROR, "_easy_at_registerAllCommands failed! Aborting.");
        // Nothing may keep pointing at the context that is freed below.
        unregister_rows(handle);
        _task_remove(task);
        ovra_atp_deinit(handle);
        ovra_os_free(ctx);
        return nullptr;
    }
    ctx->handle = handle;
    return ctx;
}

// 0 on success; the parse result otherwise.
int _parse(const char *text, const char *allowed, bool is_signed, long long *value) {
    if (!text || !value) return -3;
    if (std::strspn(text, allowed) != std::strlen(text)) return -4;
    char *end = nullptr;
    errno = 0;
    long long v =
        is_signed ? std::strtoll(text, &end, 10) : static_cast<long long>(std::strtoull(text, &end, 10));
    if (end == text) return -2;
    if (errno == ERANGE || (errno != 0 && v == 0)) return -1;
    *value = v;
    return 0;
}

}  // namespace

extern "C" {

void easy_at_trace(const EasyAtContext *context, int level, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    _vtrace_at(0, context, level, format, ap);
    va_end(ap);
}

int _atptask_init(EasyAtContext *context, EasyAtTask **task, uint32_t priority, uint32_t stack_size) {
    if (!context || !task) return 0;
    LOCAL_TRACE(context, TL_DEBUG, "ATPTASK : _atptask_init %d", 16);
    LOCAL_TRACE(context, TL_DEBUG, "msgSize %d", 4);
    // Each module's queue gets its own storage (allocated by the queue init).
    auto *t = static_cast<EasyAtTask *>(ovra_os_calloc(sizeof(EasyAtTask)));
    if (!t) return 0;
    t->context = context;
    ovra_os_result r = os_q_create(&t->queue, {{OVRA_OS_ATTR_NAME, _queue_name},
                                               {OVRA_OS_Q_ATTR_MSG_WORDS, _msg_words},
                                               {OVRA_OS_Q_ATTR_SIZE, _queue_depth * sizeof(EasyAtMessage)}});
    if (r != OVRA_OS_SUCCESS) {
        LOCAL_TRACE(context, TL_DEBUG, "ATPTASK : Queue creation failed; error %d", static_cast<int>(r));
        ovra_os_free(t);
        return 0;
    }
    LOCAL_TRACE(context, TL_DEBUG, "ATPTASK : Thread creation");
    if (!priority) priority = _default_priority;
    if (!stack_size) stack_size = _default_stack;
    r = os_task_create(&t->task,
                       {{OVRA_OS_TASK_ATTR_STACK_SIZE, stack_size},
                        {OVRA_OS_ATTR_NAME, context->name},
                        {OVRA_OS_ATTR_LABEL, context->name},
                        {OVRA_OS_TASK_ATTR_PRIORITY, priority},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, _default_priority},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       easy_at_task, t);
    if (r != OVRA_OS_SUCCESS) {
        LOCAL_TRACE(context, TL_DEBUG, "ATPTASK : Thread creation failed; error %d", static_cast<int>(r));
        ovra_os_q_deinit(t->queue);
        ovra_os_free(t);
        return 0;
    }
    *task = t;
    return 1;
}

int easy_at_register_command(EasyAtContext *context, OVRA_ATP_HANDLE handle, const char *name, uint16_t type,
                             easy_at_cmd_handler command, easy_at_data_handler data, EasyAtTask *task) {
    if (!task) return 0;
    auto *c = static_cast<EasyAtCommand *>(ovra_os_calloc(sizeof(EasyAtCommand)));
    if (!c) return 0;
    *c = EasyAtCommand{task->task, task->queue, command, data, context, nullptr};
    int r = ovra_atp_register_command(handle, name, type, easy_at_dispatch, c);
    if (r != 1) ovra_os_free(c);
    return r;
}

int _easy_at_registerAllCommands(EasyAtContext *context, OVRA_ATP_HANDLE handle, const EasyAtRow *rows,
                                 uint16_t row_count, EasyAtTask *task) {
    for (uint16_t i = 0; i < row_count; ++i) {
        const EasyAtRow &row = rows[i];
        if (!row.quiet) LOCAL_TRACE(context, TL_LOG, "register AT%s ", row.name ? row.name : "");
        int first =
            easy_at_register_command(context, handle, row.name, row.type, row.command, row.data, task);
        if (first != 1) {
            int second =
                easy_at_register_command(context, handle, row.name, row.type, row.command, row.data, task);
            LOCAL_TRACE(context, TL_ERROR, "Cannot register! error: %d\r\n", second);
            return first;
        }
        LOCAL_TRACE(context, TL_DEBUG, "Command Registered!\r\n");
    }
    return 1;
}

EasyAtContext *easy_at_init(const char *module_name, const EasyAtRow *rows, uint16_t row_count) {
    return _module_init(
        module_name,
        [&](EasyAtContext *ctx, OVRA_ATP_HANDLE handle, EasyAtTask *task) {
            return rows && _easy_at_registerAllCommands(ctx, handle, rows, row_count, task) == 1;
        },
        [&](OVRA_ATP_HANDLE handle) {
            for (uint16_t i = 0; rows && i < row_count; ++i) _unregister_name(handle, rows[i].name);
        });
}

void easy_at_dispatch(OVRA_ATP_HANDLE handle, uint8_t event, uint16_t size, void *data, void *command) {
    auto *cmd = static_cast<EasyAtCommand *>(command);
    if (!cmd) return;
    void *copy = data && size ? ovra_os_calloc(size) : nullptr;
    bool sent = false;
    if (copy) {
        std::memcpy(copy, data, size);
        EasyAtMessage m{handle, event, size, copy, cmd};
        ovra_os_result r = ovra_os_q_tx(cmd->queue, &m, atp_event_post_wait(event), 0);
        if (r == 0)
            sent = true;
        else
            LOCAL_TRACE(cmd->context, TL_ERROR, "Send message to ATP queue failed; error %d",
                        static_cast<int>(r));
    }
    if (sent) return;
    ovra_os_free(copy);
    // A lost command event must still end its command.
    if (event == OVRA_ATP_EV_COMMAND && data && size >= sizeof(uint16_t)) {
        uint16_t instance;
        std::memcpy(&instance, data, sizeof(instance));
        ovra_atp_release(handle, instance, OVRA_ATP_ERROR, OVRA_ATP_NO_ERROR_CODE, nullptr);
    }
}

void easy_at_task(void *task) {
    auto *t = static_cast<EasyAtTask *>(task);
    const ovra_os_q queue = t->queue;
    for (;;) {
        EasyAtMessage m{};
        if (ovra_os_q_rx(queue, &m, OVRA_OS_WAIT_FOREVER) != 0) continue;
        EasyAtContext *ctx = t->context;
        if (ctx) {
            LOCAL_TRACE(
                ctx, TL_DEBUG, "task entry, message event type: %s",
                m.event < sizeof(_event_names) / sizeof(_event_names[0]) ? _event_names[m.event] : "?");
            ctx->handle = m.handle;
        }
        if (m.data && m.command && m.size >= sizeof(uint16_t)) {
            uint16_t instance;
            std::memcpy(&instance, m.data, sizeof(instance));
            if (ctx) ctx->instance = instance;
            const at_kit_row *row = m.command->row;
            if (m.event == OVRA_ATP_EV_COMMAND && row) {
                at_kit_run(*row, m.handle, instance);
            } else if (m.event == OVRA_ATP_EV_COMMAND && m.command->command) {
                m.command->command(m.handle, instance);
            } else if (m.event == OVRA_ATP_EV_DATA && m.size >= sizeof(AtpDataEvent)) {
                AtpDataEvent ev;
                std::memcpy(&ev, m.data, sizeof(ev));
                easy_at_data_handler data = row ? row->data : m.command->data;
                if (data)
                    data(m.handle, instance, ev.kind, ev.size, ev.value);
                else if (ev.value && ev.kind == OVRA_ATP_DATA_RX)
                    ovra_os_free(ev.value);  // an undelivered item
            }
        }
        ovra_os_free(m.data);
    }
}

int easy_at_release_cme(const EasyAtContext *context, const EasyAtCommandPair *pair, uint16_t code,
                        const char *format, ...) {
    if (!pair) return -1;
    if (!format) return ovra_atp_release(pair->handle, pair->instance, OVRA_ATP_CME_ERROR, code, nullptr);
    char text[_cme_buffer];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    LOCAL_TRACE(context, TL_DEBUG, "CMEE message: <%s>", text);
    return ovra_atp_release(pair->handle, pair->instance, OVRA_ATP_CME_ERROR, code, text);
}

int easy_at_parse_signed_decimal(const char *text, int32_t *out) {
    if (!out) return -3;
    long long v = 0;
    int r = _parse(text, "0123456789-+", true, &v);
    if (r != 0) return r;
    if (v > INT32_MAX || v < INT32_MIN) return -1;
    *out = static_cast<int32_t>(v);
    return 0;
}

int easy_at_parse_decimal(const char *text, uint32_t *out) {
    if (!out) return -3;
    long long v = 0;
    int r = _parse(text, "0123456789", false, &v);
    if (r != 0) return r;
    if (static_cast<unsigned long long>(v) > UINT32_MAX) return -1;
    *out = static_cast<uint32_t>(v);
    return 0;
}

}  // extern "C"

EasyAtContext *at_kit_module_init(const char *module_name, std::span<const at_kit_row> rows) {
    return _module_init(
        module_name,
        [&](EasyAtContext *ctx, OVRA_ATP_HANDLE handle, EasyAtTask *task) {
            for (const at_kit_row &row : rows) {
                LOCAL_TRACE(ctx, TL_LOG, "register AT%s ", row.name ? row.name : "");
                auto *c = static_cast<EasyAtCommand *>(ovra_os_calloc(sizeof(EasyAtCommand)));
                if (!c) return false;
                *c = EasyAtCommand{task->task, task->queue, nullptr, nullptr, ctx, &row};
                const int r =
                    row.handler ? ovra_atp_register_command(handle, row.name, row.flags, easy_at_dispatch, c)
                                : 0;
                if (r != 1) {
                    ovra_os_free(c);
                    LOCAL_TRACE(ctx, TL_ERROR, "Cannot register! error: %d\r\n", r);
                    return false;
                }
            }
            return true;
        },
        [&](OVRA_ATP_HANDLE handle) {
            for (const at_kit_row &row : rows) _unregister_name(handle, row.name);
        });
}
