// The agent mutexes, the context table's start and slots, and the per-task
// accessors of the context fields.
#include "lwm2m/agent/context/task_context.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/context_table.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "ovra/ovra_rtc.h"

namespace lwm2m_context {
zavel_lwm2m_task_context contexts[LWM2M_TASK_SLOTS];
}

using namespace lwm2m_context;

namespace {

constexpr const char *_mutex_names[LWM2M_AGENT_MUTEXES] = {
    "myMtxDtls",     "myMtxAgentObjInit", "myMtxCoapInit",   "myMtxAppConfig", "myMtxConnConfig",
    "myMtxConnStat", "myMtxAtCommands",   "myMtxInitEvents", "myMtxCoapBw",
};
constexpr int _table_mutex = 3;
constexpr int _static_mutex = 1;
constexpr int _coap_bw_mutex = 8;

ovra_os_mtx _mutexes[LWM2M_AGENT_MUTEXES];
int _startup_result = -1;

// 0, or 0xFE / 0x1C as the set's creation reports them.
int _create_mutex(ovra_os_mtx *mtx, const char *name) {
    if (mtx == nullptr || name == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Agent initialization: Invalid parameters.");
        return 0xFE;
    }
    ovra_os_attr attr = nullptr;
    if (ovra_os_mtx_setAttrItem(&attr, 2, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_V(0), OVRA_V(name)) ==
            OVRA_OS_SUCCESS &&
        ovra_os_mtx_init(mtx, &attr) == OVRA_OS_SUCCESS)
        return 0;
    ZAVEL_LOG(TL_ERROR, "Agent initialization: Error occurs setting mutex attibutes.");
    if (attr != nullptr &&
        ovra_os_mtx_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0)) != OVRA_OS_SUCCESS)
        ZAVEL_LOG(TL_ERROR, "Agent initialization: Failed deleting attributes.");
    *mtx = nullptr;
    return 0x1C;
}

int _create_mutex_set() {
    for (int i = 0; i < LWM2M_AGENT_MUTEXES; i++) {
        if (_mutexes[i] != nullptr) continue;  // a second start keeps the set
        if (_create_mutex(&_mutexes[i], _mutex_names[i]) == 0) continue;
        ZAVEL_LOG(TL_ERROR, "Agent initialization: Error occurs creating mutex.");
        for (int j = i - 1; j >= 0; j--) {
            ovra_os_mtx_deinit(_mutexes[j]);
            _mutexes[j] = nullptr;
        }
        return -1;
    }
    return 0;
}

void _free_items(zavel_lwm2m_task_item *&head) {
    while (head != nullptr) {
        zavel_lwm2m_task_item *next = head->next;
        ovra_os_free(head);
        head = next;
    }
}

// The start values; keeps (and clears) the PDP activation arrays. false when
// one of them could not be allocated.
bool _reset(zavel_lwm2m_task_context &c) {
    uint8_t *flags = c.pdp_activation_flags;
    uint64_t *values = c.pdp_activation_values;
    ovra_os_free(c.nv_data);
    _free_items(c.delete_list);
    _free_items(c.create_list);
    c = zavel_lwm2m_task_context{};
    c.agent_id = ZAVEL_LWM2M_AGENT_NONE;
    c.customization_id = ZAVEL_LWM2M_AGENT_NONE;
    c.dtls_timeout = -1;
    c.apn_cid = 0xFF;  // not set
    if (flags == nullptr) flags = static_cast<uint8_t *>(ovra_os_malloc(LWM2M_PDP_ACTIVATION_SLOTS));
    if (flags == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Memory allocation error");
        return false;
    }
    c.pdp_activation_flags = flags;
    memset(flags, 0, LWM2M_PDP_ACTIVATION_SLOTS);
    if (values == nullptr)
        values = static_cast<uint64_t *>(ovra_os_malloc(LWM2M_PDP_ACTIVATION_SLOTS * sizeof(uint64_t)));
    if (values == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Not enough heap space");
        return false;
    }
    c.pdp_activation_values = values;
    memset(values, 0, LWM2M_PDP_ACTIVATION_SLOTS * sizeof(uint64_t));
    return true;
}

int _set_state(ovra_os_task task, int32_t state, bool registration) {
    if (state >= 5) return -1;
    uint64_t now = clock_ms32();
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        if (registration) {
            c.registration_state = state;
            c.registration_state_time = now;
        } else {
            c.agent_state = state;
            c.agent_state_time = now;
        }
        return 0;
    });
}

// Reads of single words that only the owning task writes: no lock, no claim.
zavel_lwm2m_task_context *_own_unlocked(ovra_os_task task) {
    uintptr_t key = key_of(task);
    for (auto &c : contexts)
        if (c.owner == key) return &c;
    return nullptr;
}

}  // namespace

// ---- shared with the other files of the table ----

namespace lwm2m_context {

uintptr_t key_of(ovra_os_task task) {
    return task != nullptr ? reinterpret_cast<uintptr_t>(task) : ovra_os_get_last_error();
}

uint32_t slot_locked(uintptr_t key, bool claim) {
    uint32_t free_slot = LWM2M_TASK_SLOTS;
    for (uint32_t i = 0; i < LWM2M_TASK_SLOTS; i++) {
        if (contexts[i].owner == key) return i;
        if (contexts[i].owner == 0 && free_slot == LWM2M_TASK_SLOTS) free_slot = i;
    }
    if (!claim || free_slot == LWM2M_TASK_SLOTS) return LWM2M_TASK_SLOTS;
    contexts[free_slot].owner = key;
    return free_slot;
}

bool lock(const char *file, int line) {
    ovra_os_mtx m = _mutexes[_table_mutex];
    return m != nullptr && ovra_os_mtx_get_traced(m, file, line) == OVRA_OS_SUCCESS;
}

void unlock(const char *file, int line) {
    ovra_os_mtx_put_traced(_mutexes[_table_mutex], file, line);
}

uint64_t clock_ms32(void) {
    uint64_t ms = 0;
    ovra_os_time_ms_get(&ms);
    return ms & 0xFFFFFFFFu;
}

uint64_t epoch_ms(void) {
    int rtc = ovra_rtc_open(OVRA_RTC_DEVICE, 0);
    uint64_t ms = zavel_lwm2m_utils_rtc_time_ms(&rtc);
    if (rtc != -1) ovra_rtc_close(rtc);
    return ms;
}

}  // namespace lwm2m_context

// ---- start, table and slot ----

int zavel_lwm2m_init_mutexes(void) {
    int result = 0;
    if (_create_mutex_set() != 0) {
        ZAVEL_LOG(TL_ERROR, "Init of Mutexes failed");
        result = -1;
    }
    zavel_lwm2m_shared_details_init();
    bool locked = lock(__FILE__, __LINE__);
    for (auto &c : contexts) {
        if (!_reset(c)) {
            result = -1;
            break;
        }
    }
    if (locked) unlock(__FILE__, __LINE__);
    zavel_lwm2m_init_set_urc_mode(0);
    zavel_lwm2m_init_set_net_reg_status_quiet(1);
    _startup_result = result;
    return result;
}

int zavel_lwm2m_init_startup_result(void) {
    return _startup_result;
}

uint32_t zavel_lwm2m_init_get_task_slot(ovra_os_task task) {
    uintptr_t key = key_of(task);
    if (!lock(__FILE__, __LINE__)) return LWM2M_TASK_SLOTS;
    uint32_t slot = slot_locked(key, true);
    unlock(__FILE__, __LINE__);
    return slot;
}

zavel_lwm2m_task_context *zavel_lwm2m_init_get_task_context(ovra_os_task task) {
    uint32_t slot = zavel_lwm2m_init_get_task_slot(task);
    return slot < LWM2M_TASK_SLOTS ? &contexts[slot] : nullptr;
}

ovra_os_mtx zavel_lwm2m_init_agent_mutex(int index) {
    return index >= 0 && index < LWM2M_AGENT_MUTEXES ? _mutexes[index] : nullptr;
}

ovra_os_mtx zavel_lwm2m_init_get_mutex(void) {
    return _mutexes[_table_mutex];
}

ovra_os_mtx zavel_lwm2m_static_get_mutex(void) {
    return _mutexes[_static_mutex];
}

ovra_os_mtx zavel_lwm2m_init_get_coap_bw_mutex(void) {
    return _mutexes[_coap_bw_mutex];
}

void zavel_lwm2m_init_task_ended(uintptr_t task) {
    if (task == 0 || !lock(__FILE__, __LINE__)) return;
    uint32_t slot = slot_locked(task, false);
    if (slot < LWM2M_TASK_SLOTS) _reset(contexts[slot]);
    unlock(__FILE__, __LINE__);
}

namespace {
// f(context) on the calling task's own context without claiming one.
template <class R, class F>
R _peek_own(R fallback, F f) {
    uintptr_t key = ovra_os_get_last_error();
    if (key == 10 || !lock(__FILE__, __LINE__)) return fallback;
    uint32_t slot = slot_locked(key, false);
    R r = slot < LWM2M_TASK_SLOTS ? f(contexts[slot]) : fallback;
    unlock(__FILE__, __LINE__);
    return r;
}
}  // namespace

int zavel_lwm2m_init_log_agent(void) {
    return _peek_own(-1, [](zavel_lwm2m_task_context &c) {
        return c.agent_id >= 0 && c.agent_id < ZAVEL_LWM2M_AGENT_COUNT ? c.agent_id : -1;
    });
}

uintptr_t zavel_lwm2m_init_log_atp_handle(void) {
    return _peek_own(uintptr_t{0}, [](zavel_lwm2m_task_context &c) { return c.handles[LWM2M_HANDLE_ATP]; });
}

int zavel_lwm2m_init_log_customization_mode(void) {
    return _peek_own(-1, [](zavel_lwm2m_task_context &c) {
        return c.details != nullptr && c.details->customization != nullptr ? c.details->customization->mode
                                                                           : -1;
    });
}

// ---- per-task values ----

int zavel_lwm2m_init_set_task_agent_id(ovra_os_task task, int32_t agent) {
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.agent_id = agent;
        return 0;
    });
}

int32_t zavel_lwm2m_init_get_task_agent_id(ovra_os_task task) {
    return with_task(task, int32_t{ZAVEL_LWM2M_AGENT_NONE},
                     [](zavel_lwm2m_task_context &c) { return c.agent_id; });
}

// Exact, case-sensitive match with a row of the carrier table; 6 for none.
int32_t zavel_lwm2m_init_carrier_by_name(const char *name) {
    if (name == nullptr) return ZAVEL_LWM2M_AGENT_NONE;
    for (int i = 0; i < ZAVEL_LWM2M_AGENT_COUNT; i++)
        if (strcmp(zavel_lwm2m_carrier_config_get_carrier_name(i), name) == 0) return i;
    return ZAVEL_LWM2M_AGENT_NONE;
}

int setTaskCustomizationIDForTask(ovra_os_task task, const char *carrier) {
    int32_t id = zavel_lwm2m_init_carrier_by_name(carrier);
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.customization_id = id;
        return 0;
    });
}

int32_t zavel_lwm2m_init_get_task_carrier(ovra_os_task task) {
    return with_task(task, int32_t{ZAVEL_LWM2M_AGENT_NONE},
                     [](zavel_lwm2m_task_context &c) { return c.customization_id; });
}

int setTaskDirPath(ovra_os_task task, int with_prefix) {
    char dir[LWM2M_TASK_DIR_SIZE] = "";
    int r = with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        if (c.customization_id < 0 || c.customization_id >= ZAVEL_LWM2M_AGENT_COUNT) return -1;
        const char *name = zavel_lwm2m_carrier_config_get_carrier_name(c.customization_id);
        size_t at = with_prefix ? strlen("lwm2m/") : 0;
        size_t len = strlen(name);
        if (len == 0 || len + 1 >= sizeof c.working_dir - at) return -1;
        snprintf(c.working_dir, sizeof c.working_dir, "%s%s/", with_prefix ? "lwm2m/" : "", name);
        memcpy(dir, c.working_dir, sizeof dir);
        return 0;
    });
    if (r != 0) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get task dir info. ");
        return -1;
    }
    zavel_lwm2m_utils_files_make_dirs(dir);  // nothing for 32 characters or more
    return 0;
}

const char *zavel_lwm2m_init_get_task_working_dir(ovra_os_task task) {
    return with_task(task, static_cast<const char *>(""), [](zavel_lwm2m_task_context &c) -> const char * {
        if (c.agent_state != 0) return c.working_dir;
        for (auto &o : contexts)
            if (o.owner != 0 && o.agent_id == c.agent_id && o.agent_state != 0) return o.working_dir;
        return c.working_dir;
    });
}

int setTaskLwm2mHandle(ovra_os_task task, int kind, uintptr_t handle) {
    if (kind < 0 || kind >= LWM2M_TASK_HANDLE_KINDS) return -1;
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.handles[kind] = handle;
        return 0;
    });
}

uintptr_t zavel_lwm2m_init_get_task_handle(ovra_os_task task, int kind) {
    if (kind < 0 || kind >= LWM2M_TASK_HANDLE_KINDS) return 0;
    return with_task(task, uintptr_t{0}, [&](zavel_lwm2m_task_context &c) { return c.handles[kind]; });
}

uintptr_t zavel_lwm2m_init_get_agent_handle(int32_t agent, int kind) {
    if (kind < 0 || kind >= LWM2M_TASK_HANDLE_KINDS) return 0;
    return with_agent(agent, true, uintptr_t{0},
                      [&](zavel_lwm2m_task_context &c) { return c.handles[kind]; });
}

int zavel_lwm2m_init_set_task_service_word(ovra_os_task task, int kind, uint32_t value) {
    if (kind < 0 || kind >= LWM2M_TASK_HANDLE_KINDS) return -1;
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.service_words[kind] = value;
        return 0;
    });
}

uint32_t *zavel_lwm2m_init_get_task_service_word(ovra_os_task task, int kind) {
    if (kind < 0 || kind >= LWM2M_TASK_HANDLE_KINDS) return nullptr;
    return with_task(task, static_cast<uint32_t *>(nullptr),
                     [&](zavel_lwm2m_task_context &c) { return &c.service_words[kind]; });
}

int zavel_lwm2m_init_set_task_state(ovra_os_task task, int32_t state) {
    return _set_state(task, state, false);
}

int32_t zavel_lwm2m_init_get_task_state(ovra_os_task task) {
    zavel_lwm2m_task_context *c = _own_unlocked(task);
    return c != nullptr ? c->agent_state : 2;
}

uint64_t zavel_lwm2m_init_get_task_state_time(ovra_os_task task) {
    zavel_lwm2m_task_context *c = _own_unlocked(task);
    return c != nullptr ? c->agent_state_time : 0;
}

int zavel_lwm2m_init_set_registration_state(ovra_os_task task, int32_t state) {
    return _set_state(task, state, true);
}

int32_t zavel_lwm2m_state_machine_get_context(ovra_os_task task) {
    zavel_lwm2m_task_context *c = _own_unlocked(task);
    return c != nullptr ? c->registration_state : 2;
}

int zavel_lwm2m_init_set_task_details(ovra_os_task task, zavel_lwm2m_task_details *details) {
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.details = details;
        return 0;
    });
}

zavel_lwm2m_task_details *zavel_lwm2m_init_take_own_task_details(void) {
    return with_task(nullptr, static_cast<zavel_lwm2m_task_details *>(nullptr),
                     [](zavel_lwm2m_task_context &c) -> zavel_lwm2m_task_details * {
                         zavel_lwm2m_task_details *d = c.details;
                         c.details = nullptr;
                         return d;
                     });
}

zavel_lwm2m_task_details *zavel_lwm2m_init_get_task_details_ref(ovra_os_task task, uint32_t *slot) {
    if (slot != nullptr) *slot = LWM2M_TASK_SLOTS;
    return with_task(task, static_cast<zavel_lwm2m_task_details *>(nullptr),
                     [&](zavel_lwm2m_task_context &c) -> zavel_lwm2m_task_details * {
                         zavel_lwm2m_task_context *from = &c;
                         if (c.agent_state == 0) {
                             for (auto &o : contexts) {
                                 if (o.owner != 0 && o.agent_id == c.agent_id && o.agent_state != 0) {
                                     from = &o;
                                     break;
                                 }
                             }
                         }
                         if (slot != nullptr) *slot = static_cast<uint32_t>(from - contexts);
                         return from->details;
                     });
}

int zavel_lwm2m_init_set_task_sm(void *state_machine) {
    return with_task(nullptr, -1, [&](zavel_lwm2m_task_context &c) {
        c.state_machine = state_machine;
        return 0;
    });
}

void *zavel_lwm2m_init_get_task_sm(void) {
    zavel_lwm2m_task_context *c = _own_unlocked(nullptr);
    return c != nullptr ? c->state_machine : nullptr;
}

void *zavel_lwm2m_init_get_agent_sm(int32_t agent) {
    for (int i = 0; i < 5; i++)
        if (contexts[i].owner != 0 && contexts[i].agent_id == agent) return contexts[i].state_machine;
    return nullptr;
}

int zavel_lwm2m_init_set_task_dereg_flag(ovra_os_task task, uint32_t value) {
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.dereg_flag = value;
        return 0;
    });
}

uint32_t zavel_lwm2m_init_get_task_dereg_flag(ovra_os_task task) {
    zavel_lwm2m_task_context *c = _own_unlocked(task);
    return c != nullptr ? c->dereg_flag : 0;
}

int zavel_lwm2m_init_set_task_apn_cid(ovra_os_task task, uint32_t cid) {
    int r = with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.apn_cid = cid;
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "Error. Not able to set context");
    return r;
}

uint8_t zavel_lwm2m_init_get_task_apn_cid(ovra_os_task task) {
    return with_task(task, uint8_t{0xFF},
                     [](zavel_lwm2m_task_context &c) { return uint8_t(c.apn_cid & 0xFF); });
}

int zavel_lwm2m_init_set_task_pdp_status(ovra_os_task task, int32_t status) {
    uint64_t now = epoch_ms();
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.pdp_status = status;
        c.pdp_status_time = now;
        return 0;
    });
}

int32_t zavel_lwm2m_init_get_task_pdp_status(ovra_os_task task) {
    return with_task(task, int32_t{0}, [](zavel_lwm2m_task_context &c) { return c.pdp_status; });
}

int zavel_lwm2m_init_update_task_counter(ovra_os_task task, int flag) {
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.update_counter = flag == 0 ? 0 : c.update_counter + 1;
        return 0;
    });
}

uint32_t zavel_lwm2m_init_get_task_counter(ovra_os_task task) {
    return with_task(task, uint32_t{0}, [](zavel_lwm2m_task_context &c) { return c.update_counter; });
}

uint32_t zavel_lwm2m_init_next_polling_cycle(void) {
    zavel_lwm2m_task_context *c = _own_unlocked(nullptr);
    if (c == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to retrieve current task polling cycle");
        return 0;
    }
    return c->polling_cycle++;
}
