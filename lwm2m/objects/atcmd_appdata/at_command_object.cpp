// The AT Command object's table, handler, run and answer callback.
#include "lwm2m/objects/atcmd_appdata/at_command_object.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

namespace {

constexpr int kTraceClass = 11;
constexpr int kObject = 33206;
constexpr size_t kCommandSize = OVRA_ATI_BUFFER_SIZE;  // with the line end
constexpr size_t kAnswerChunk = 6144;

struct AtCommandRecord {
    int32_t instance_id;
    int32_t piece;  // the piece being filled
    int32_t echo;   // skip the command's echo
    int32_t status;
    uint32_t command_size;
    char command[kCommandSize];
    uint16_t piece_size[ZAVEL_ATCMD_PIECES];
    char pieces[ZAVEL_ATCMD_PIECES][ZAVEL_ATCMD_PIECE_SIZE];
    uint8_t run;
};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "Command", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_RW},
    {1, "Response", ResourceTypeEnum_MultipleString, 1, ZAVEL_ATCMD_PIECES, LWM2M_OP_R},
    {2, "Status", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {4, "Run", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
};

// Status table, ended by the largest code.
struct StatusName {
    int32_t code;
    char name[12];
};
const StatusName kStatus[] = {{0, "IDLE"}, {1, "RUNNING"}, {2, "TIMEOUT"}, {2147483647, ""}};

// The run in progress: at most one, on the agent's AT interface.
struct ActiveRun {
    StaticClient *client;
    int instance;
    OVRA_ATI_HANDLE handle;
    ovra_os_task task;  // whose AT interface handle it is
    uintptr_t generation;
    ovra_os_tmr timer;
};
std::recursive_mutex g_run_lock;
ActiveRun g_run{};
uintptr_t g_generation = 0;
uint32_t g_timeout_ms = 0;
char g_chunk[kAnswerChunk];

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

bool same_nocase(const char *a, const char *b, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        char x = a[k] >= 'a' && a[k] <= 'z' ? char(a[k] - 32) : a[k];
        char y = b[k] >= 'a' && b[k] <= 'z' ? char(b[k] - 32) : b[k];
        if (x != y) return false;
    }
    return true;
}

void start_record(void *record, StaticClient *, int instance_id) {
    auto *rec = static_cast<AtCommandRecord *>(record);
    rec->instance_id = instance_id;
    zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
    rec->echo = c != nullptr && c->misc_atcmd_skip_eco ? 1 : 0;
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_at_command_object, client, instance_id);
}

AtCommandRecord *record_of(StaticClient *client, int instance) {
    Lwm2mObjectInstance *e =
        zavel_lwm2m_object_instance_data(&zavel_at_command_object, client, instance, nullptr, 0);
    return e ? static_cast<AtCommandRecord *>(e->record) : nullptr;
}

void clear_pieces(AtCommandRecord *rec) {
    memset(rec->piece_size, 0, sizeof rec->piece_size);
    rec->piece = 0;
}

// Appends answer bytes to the pieces, 255 bytes each.
void append_answer(AtCommandRecord *rec, const char *bytes, size_t n) {
    while (n > 0) {
        if (rec->piece_size[rec->piece] == ZAVEL_ATCMD_PIECE_SIZE) {
            if (rec->piece + 1 >= ZAVEL_ATCMD_PIECES) {
                zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                      "Not enough instances to report the command response");
                return;
            }
            ++rec->piece;
        }
        size_t room = ZAVEL_ATCMD_PIECE_SIZE - rec->piece_size[rec->piece];
        size_t k = n < room ? n : room;
        memcpy(rec->pieces[rec->piece] + rec->piece_size[rec->piece], bytes, k);
        rec->piece_size[rec->piece] = uint16_t(rec->piece_size[rec->piece] + k);
        bytes += k;
        n -= k;
    }
}

// Closes the run's AT interface and forgets the run; g_run_lock held.
void close_run(bool from_timer) {
    if (g_run.handle) {
        if (ovra_ati_deinit(g_run.handle) != 1)
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 3, "ovra_ati_deinit failed!");
        setTaskLwm2mHandle(g_run.task, LWM2M_HANDLE_ATI, 0);
    }
    // A timer does not delete itself: the next run or end does.
    if (g_run.timer && !from_timer) {
        zavel_lwm2m_utils_tmr_delete(g_run.timer);
        g_run.timer = nullptr;
    }
    ovra_os_tmr timer = g_run.timer;
    g_run = ActiveRun{};
    g_run.timer = timer;
}

// The end of a run: complete (IDLE) or timed out; g_run_lock held.
void end_run(int status, bool from_timer) {
    StaticClient *client = g_run.client;
    int instance = g_run.instance;
    zavel_lwm2m_objects_lock();
    AtCommandRecord *rec = record_of(client, instance);
    if (rec) rec->status = status;
    zavel_lwm2m_objects_unlock();
    close_run(from_timer);
    // A client that went meanwhile has nobody to tell.
    if (rec == nullptr) return;
    if (status == ZAVEL_ATCMD_IDLE) zavel_lwm2m_object_local_change(client, kObject, instance, 1);
    zavel_lwm2m_object_local_change(client, kObject, instance, 2);
}

void take_answer(OVRA_ATI_HANDLE handle) {
    for (;;) {
        int n = ovra_ati_read_answer(handle, g_chunk, sizeof g_chunk);
        if (n <= 0) return;
        zavel_lwm2m_objects_lock();
        AtCommandRecord *rec = record_of(g_run.client, g_run.instance);
        if (rec && rec->run) {
            const char *bytes = g_chunk;
            size_t size = size_t(n);
            // The echo of the command line is left out, not the answer after it.
            size_t echo = rec->command_size;
            if (rec->echo && size >= echo && same_nocase(bytes, rec->command, echo)) {
                bytes += echo;
                size -= echo;
                if (size > 0 && *bytes == '\r') ++bytes, --size;
                if (size > 0 && *bytes == '\n') ++bytes, --size;
            }
            append_answer(rec, bytes, size);
        }
        zavel_lwm2m_objects_unlock();
    }
}

void timed_out(ovra_os_tmr, void *argument) {
    std::lock_guard<std::recursive_mutex> g(g_run_lock);
    if (g_run.handle == nullptr || g_run.generation != reinterpret_cast<uintptr_t>(argument)) return;
    end_run(ZAVEL_ATCMD_TIMEOUT, true);
}

// The agent's AT interface: the task's own (kind 8) or one opened for the run.
OVRA_ATI_HANDLE open_ati(void) {
    if (uintptr_t h = zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_ATI))
        return reinterpret_cast<OVRA_ATI_HANDLE>(h);
    OVRA_ATI_HANDLE h = nullptr;
    int rc = ovra_ati_init(&h, OVRA_ATI_ANY_INSTANCE, Zavel_AtCommandObject_AtiCallback, nullptr);
    if (rc != 1 || h == nullptr)
        rc = ovra_ati_init(&h, zavel_lwm2m_appconfig_get_atcmd_instance(), Zavel_AtCommandObject_AtiCallback,
                           nullptr);
    if (rc != 1 || h == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "OVRA_ATI init failed! Error %d.", rc);
        return nullptr;
    }
    if (setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_ATI, reinterpret_cast<uintptr_t>(h)) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "zavel_lwm2m_utils_ati_init failed - Not able to store handle value");
        ovra_ati_deinit(h);
        return nullptr;
    }
    return h;
}

int run_command(StaticClient *client, int instance) {
    std::lock_guard<std::recursive_mutex> g(g_run_lock);
    char line[kCommandSize + 1];
    uint32_t size = 0;
    zavel_lwm2m_objects_lock();
    AtCommandRecord *rec = record_of(client, instance);
    bool ok = rec && rec->command_size >= 2 && same_nocase(rec->command, "AT", 2) &&
              rec->status != ZAVEL_ATCMD_RUNNING && g_run.handle == nullptr;
    if (ok) {
        size = rec->command_size;
        memcpy(line, rec->command, size);
        line[size++] = '\r';
    } else {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "zavel_atcommand_send_cmd Skipping CMD ATIdata %x, AT command size %d, "
                              "ATISTATUS %d, ATIHandle %x",
                              rec ? 1u : 0u, rec ? int(rec->command_size) : 0, rec ? int(rec->status) : -1,
                              g_run.handle ? 1u : 0u);
    }
    zavel_lwm2m_objects_unlock();
    if (!ok) return 500;
    OVRA_ATI_HANDLE h = open_ati();
    if (h == nullptr) return 500;
    if (g_run.timer) {
        zavel_lwm2m_utils_tmr_delete(g_run.timer);
        g_run.timer = nullptr;
    }
    g_run = ActiveRun{client, instance, h, ovra_os_taskCurrent(), ++g_generation, nullptr};
    // What the instance still holds of an earlier line is not this answer.
    while (ovra_ati_read_answer(h, g_chunk, sizeof g_chunk) > 0) {
    }
    zavel_lwm2m_objects_lock();
    if ((rec = record_of(client, instance)) != nullptr) {
        clear_pieces(rec);
        rec->status = ZAVEL_ATCMD_RUNNING;
        rec->run = 1;
    }
    zavel_lwm2m_objects_unlock();
    int written = rec ? ovra_ati_write(h, line, size) : 0;
    if (written != 1) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              "zavel_atcommand_send_cmd Error Sending Command %d", written);
        zavel_lwm2m_objects_lock();
        if ((rec = record_of(client, instance)) != nullptr) rec->status = ZAVEL_ATCMD_IDLE;
        zavel_lwm2m_objects_unlock();
        close_run(false);
        return 500;
    }
    uint32_t ms = g_timeout_ms ? g_timeout_ms : ZAVEL_ATCMD_TIMEOUT_MS;
    if (zavel_lwm2m_utils_tmr_start(&g_run.timer, ms, timed_out,
                                    reinterpret_cast<void *>(g_run.generation)) != 0)
        g_run.timer = nullptr;
    zavel_lwm2m_object_local_change(client, kObject, instance, 2);
    return 200;
}

int read_resource(AtCommandRecord *rec, int r, int ri, void **value, int *length) {
    Lwm2mObjectValue *v = zavel_lwm2m_object_value();
    switch (r) {
        case 0:
            *value = rec->command;
            *length = int(rec->command_size);
            return 205;
        case 1: {
            // Nothing to read while the answer is still coming.
            if (rec->status == ZAVEL_ATCMD_RUNNING) return 404;
            int n = ri < 0 ? 0 : ri;
            size_t size = n <= rec->piece && n < ZAVEL_ATCMD_PIECES ? rec->piece_size[n] : 0;
            memcpy(v->text, rec->pieces[n < ZAVEL_ATCMD_PIECES ? n : 0], size);
            *value = v->text;
            *length = int(size);
            return 205;
        }
        case 2:
            for (const StatusName &s : kStatus)
                if (s.code == rec->status) return zavel_lwm2m_object_reply_text(s.name, value, length);
            return 500;
        default:
            return 500;
    }
}

int write_command(AtCommandRecord *rec, const char *text, int size) {
    if (rec->status == ZAVEL_ATCMD_RUNNING) return 500;
    if (size < 0 || size_t(size) >= kCommandSize) return 500;
    if (memchr(text, ';', size_t(size)) != nullptr) return 400;
    if (size > 0 && (size < 2 || !same_nocase(text, "AT", 2))) return 400;
    memcpy(rec->command, text, size_t(size));
    rec->command_size = uint32_t(size);
    clear_pieces(rec);
    if (size == 0) rec->run = 0;
    return 204;
}

// The Response resource carries all its pieces from the start.
int create_pieces(StaticClient *client, int i) {
    Lwm2mCoreContext *core = client->client ? client->client->core : nullptr;
    for (int ri = 1; ri < ZAVEL_ATCMD_PIECES; ++ri)
        if (Lwm2mCore_CreateOptionalResourceInstance(core, kObject, i, 1, ri) != 0) {
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "Failed to write data to resource instance %d", ri);
            return 500;
        }
    return 201;
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    auto *sc = static_cast<StaticClient *>(client);
    // The answer's pieces are instances of their own (the shared opening
    // answers the other resource creates).
    if (op == LWM2M_H_CREATE_RESOURCE && o == kObject && r == 1) return create_pieces(sc, i);
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_at_command_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op == LWM2M_H_EXECUTE) return r == 4 ? run_command(sc, i) : 500;
    if (value == nullptr || length == nullptr) return 500;
    auto *rec = static_cast<AtCommandRecord *>(e->record);
    return zavel_lwm2m_object_locked(
        op, changed, [&] { return read_resource(rec, r, ri, value, length); },
        [&] { return r == 0 ? write_command(rec, static_cast<const char *>(*value), *length) : 500; });
}

}  // namespace

const Lwm2mObjectModule zavel_at_command_object = {kObject,
                                                   "Zavel AT Command",
                                                   1,
                                                   1,
                                                   kRows,
                                                   sizeof kRows / sizeof kRows[0],
                                                   nullptr,
                                                   0,
                                                   1u << 3,
                                                   false,
                                                   sizeof(AtCommandRecord),
                                                   start_record,
                                                   handler,
                                                   create_instance,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr};

void Zavel_AtCommandObject_AtiCallback(OVRA_ATI_HANDLE handle, uint32_t event, uint32_t, void *, void *) {
    std::lock_guard<std::recursive_mutex> g(g_run_lock);
    // A handle of an ended run may still have had an event under way.
    if (handle == nullptr || handle != g_run.handle) return;
    if (event == OVRA_ATI_EV_ANSWER) {
        take_answer(handle);
    } else if (event == OVRA_ATI_EV_COMPLETE) {
        take_answer(handle);
        end_run(ZAVEL_ATCMD_IDLE, false);
    } else if (event == ZAVEL_ATCMD_EV_TIMEOUT) {
        end_run(ZAVEL_ATCMD_TIMEOUT, false);
    }
}

void zavel_at_command_set_timeout_ms(uint32_t ms) {
    g_timeout_ms = ms;
}
