// Accessors of the context table by agent, the firmware objects' flags, PDP
// activation records, NV data, the running-agent queries and the instance
// lists.
#include <string.h>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/context/context_table.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

using namespace lwm2m_context;

namespace {

bool _valid_agent(int32_t agent) {
    return agent >= 0 && agent < ZAVEL_LWM2M_AGENT_COUNT;
}

// The delta-info and file-info pairs: same checks, same texts but the name.
int _set_flag(ovra_os_task task, uint8_t zavel_lwm2m_task_context::*field, uint8_t value, const char *what) {
    if (zavel_lwm2m_init_get_mutex() == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to set %s. INVALID MTX", what);
        return -1;
    }
    int r = with_task(task, -2, [&](zavel_lwm2m_task_context &c) {
        c.*field = value;
        return 0;
    });
    if (r == -2) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to set %s.", what);
        return -1;
    }
    return r;
}

int _get_flag(ovra_os_task task, uint8_t zavel_lwm2m_task_context::*field, uint8_t *out, const char *what) {
    if (out == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get %s. NULL PTR", what);
        return -2;
    }
    if (zavel_lwm2m_init_get_mutex() == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get %s. INVALID MTX", what);
        return -1;
    }
    int r = with_task(task, -2, [&](zavel_lwm2m_task_context &c) {
        *out = c.*field;
        return 0;
    });
    if (r == -2) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get %s.", what);
        return -1;
    }
    return r;
}

// The four agent-keyed setters: agent check, first context of the agent.
template <class F>
int _set_for_agent(int32_t agent, const char *failed, F f) {
    if (!_valid_agent(agent)) return -2;
    int r = with_agent(agent, false, -1, [&](zavel_lwm2m_task_context &c) {
        f(c);
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "%s failed. RES %d", failed, r);
    return r;
}

int _add_item(zavel_lwm2m_task_item *zavel_lwm2m_task_context::*list, ovra_os_task task, uintptr_t function,
              uint16_t object_id) {
    return with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        zavel_lwm2m_task_item **tail = &(c.*list);
        for (; *tail != nullptr; tail = &(*tail)->next)
            if ((*tail)->object_id == object_id) return 0;
        auto *item = static_cast<zavel_lwm2m_task_item *>(ovra_os_calloc(sizeof(zavel_lwm2m_task_item)));
        if (item == nullptr) return -1;
        item->object_id = object_id;
        item->function = function;
        *tail = item;
        return 0;
    });
}

// Contexts of running agents (agent state 2, agent id below 5), in slot order.
template <class F>
uint32_t _each_running(F f) {
    uint32_t n = 0;
    for (auto &c : contexts) {
        if (c.owner == 0 || c.agent_state != 2 || c.agent_id < 0 || c.agent_id >= ZAVEL_LWM2M_AGENT_COUNT)
            continue;
        f(c, n);
        n++;
    }
    return n;
}

template <class T>
T *_list_running(uint32_t *count, T (*pick)(const zavel_lwm2m_task_context &)) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || !lock(__FILE__, __LINE__)) return nullptr;
    uint32_t n = _each_running([](zavel_lwm2m_task_context &, uint32_t) {});
    T *out = nullptr;
    if (n > 0) {
        out = static_cast<T *>(ovra_os_calloc(n * sizeof(T)));
        if (out == nullptr)
            ZAVEL_LOG(TL_ERROR, "Not enough heap space");
        else
            _each_running([&](zavel_lwm2m_task_context &c, uint32_t i) { out[i] = pick(c); });
    }
    unlock(__FILE__, __LINE__);
    if (out != nullptr) *count = n;
    return out;
}

}  // namespace

// ---- APN cid, PDP status and time by agent ----

int zavel_lwm2m_init_set_agent_apn_cid(int32_t agent, uint32_t cid) {
    if (agent < 0 || agent >= LWM2M_TASK_SLOTS) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to set context");
        return -1;
    }
    return with_agent(agent, false, -1, [&](zavel_lwm2m_task_context &c) {
        c.apn_cid = cid;
        return 0;
    });
}

uint8_t zavel_lwm2m_init_get_agent_apn_cid(int32_t agent) {
    if (agent < 0 || agent >= LWM2M_TASK_SLOTS) return 0xFF;
    return with_agent(agent, false, uint8_t{0xFF},
                      [](zavel_lwm2m_task_context &c) { return uint8_t(c.apn_cid & 0xFF); });
}

int zavel_lwm2m_init_set_cid_pdp_active(uint32_t cid) {
    uint64_t now = epoch_ms();
    if (!lock(__FILE__, __LINE__)) return -1;
    for (auto &c : contexts) {
        if (c.owner != 0 && c.apn_cid == cid) {
            c.pdp_status = 1;
            c.pdp_status_time = now;
        }
    }
    unlock(__FILE__, __LINE__);
    return 0;
}

uint64_t zavel_lwm2m_init_get_agent_times(int32_t agent) {
    if (!_valid_agent(agent)) return 0;
    return with_agent(agent, false, uint64_t{0},
                      [](zavel_lwm2m_task_context &c) { return c.pdp_status_time; });
}

// ---- firmware objects' flags, PDP activation records ----

int zavel_lwm2m_init_set_delta_info(ovra_os_task task, uint8_t value) {
    return _set_flag(task, &zavel_lwm2m_task_context::delta_info, value, "delta info");
}

int zavel_lwm2m_init_get_delta_info(ovra_os_task task, uint8_t *out) {
    return _get_flag(task, &zavel_lwm2m_task_context::delta_info, out, "delta info");
}

int zavel_lwm2m_init_set_file_info(ovra_os_task task, uint8_t value) {
    return _set_flag(task, &zavel_lwm2m_task_context::file_info, value, "file info");
}

int zavel_lwm2m_init_get_file_info(ovra_os_task task, uint8_t *out) {
    return _get_flag(task, &zavel_lwm2m_task_context::file_info, out, "file info");
}

int zavel_lwm2m_init_set_pdp_activation(ovra_os_task task, int index, uint8_t flag, uint64_t value) {
    if (zavel_lwm2m_init_get_mutex() == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to set pdp LwM2M activated info. INVALID MTX");
        return -1;
    }
    int r = index < 1 || index > LWM2M_PDP_ACTIVATION_SLOTS
                ? -1
                : with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
                      if (c.pdp_activation_flags == nullptr || c.pdp_activation_values == nullptr) return -1;
                      c.pdp_activation_flags[index - 1] = flag;
                      c.pdp_activation_values[index - 1] = value;
                      return 0;
                  });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "Error. Not able to set pdp LwM2M activated info.");
    return r;
}

int zavel_lwm2m_init_get_pdp_activation(ovra_os_task task, int index, uint8_t *flag, uint64_t *value) {
    if (index < 1 || index > LWM2M_PDP_ACTIVATION_SLOTS || flag == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get pdp LwM2M activated info. Invalid ARGS");
        return -2;
    }
    if (zavel_lwm2m_init_get_mutex() == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Error. Not able to get pdp LwM2M activated info. INVALID MTX");
        return -1;
    }
    int r = with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        if (c.pdp_activation_flags == nullptr || c.pdp_activation_values == nullptr) return -1;
        *flag = c.pdp_activation_flags[index - 1];
        if (value != nullptr) *value = c.pdp_activation_values[index - 1];
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "Error. Not able to get pdp LwM2M activated info.");
    return r;
}

// ---- carrier settings of an agent's contexts ----

int zavel_lwm2m_init_set_agent_dtls_timeout(int32_t agent, int32_t seconds) {
    int r = _set_for_agent(agent, "Set DTLS TOUT",
                           [&](zavel_lwm2m_task_context &c) { c.dtls_timeout = seconds; });
    if (r == 0) ZAVEL_LOG(TL_WARNING, "NEW DTLS TOUT %d", static_cast<int>(seconds));
    return r;
}

int32_t zavel_lwm2m_init_get_agent_dtls_timeout(int32_t agent) {
    if (!_valid_agent(agent)) return -1;
    return with_agent(agent, false, int32_t{-1}, [](zavel_lwm2m_task_context &c) { return c.dtls_timeout; });
}

namespace {
// f(customization) of the agent's running context under the table mutex; -2
// without one.
template <class F>
int _with_customization(int32_t agent, F f) {
    if (!_valid_agent(agent)) return -2;
    return with_agent(agent, true, -2, [&](zavel_lwm2m_task_context &c) {
        if (c.details == nullptr || c.details->customization == nullptr) return -2;
        f(*c.details->customization);
        return 0;
    });
}
}  // namespace

int zavel_lwm2m_init_set_agent_polling_time(int32_t agent, uint32_t seconds) {
    int r = _with_customization(agent,
                                [&](zavel_lwm2m_customization &c) { c.external_polling_period = seconds; });
    if (r == 0)
        ZAVEL_LOG(TL_WARNING, "NEW POLLING TIME %d", static_cast<int>(seconds));
    else
        ZAVEL_LOG(TL_ERROR, "Set POLLING TIME failed. RES %d", r);
    return r;
}

int zavel_lwm2m_init_get_agent_polling_time(int32_t agent, uint32_t *out) {
    if (out == nullptr) return -2;
    return _with_customization(agent,
                               [&](zavel_lwm2m_customization &c) { *out = c.external_polling_period; });
}

int zavel_lwm2m_init_set_agent_ipv4_only(int32_t agent, uint8_t flag) {
    int r = _set_for_agent(agent, "SET current IPv4-only use setting",
                           [&](zavel_lwm2m_task_context &c) { c.ipv4_only = flag; });
    if (r == 0) ZAVEL_LOG(TL_WARNING, "NEW IPv4-use setting %d", flag);
    return r;
}

int zavel_lwm2m_init_set_agent_pdp_activity_timeout(int32_t agent, int32_t seconds) {
    int r = _set_for_agent(agent, "SET pdp activity timeout",
                           [&](zavel_lwm2m_task_context &c) { c.pdp_activity_timeout = seconds; });
    if (r == 0) ZAVEL_LOG(TL_WARNING, "NEW pdp activityTimeout setting %d", static_cast<int>(seconds));
    return r;
}

int zavel_lwm2m_init_get_agent_ipv4_only(int32_t agent, uint8_t *out) {
    int r = -2;
    if (_valid_agent(agent) && out != nullptr)
        r = with_agent(agent, false, -1, [&](zavel_lwm2m_task_context &c) {
            *out = c.ipv4_only;
            return 0;
        });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "GET current IPv4-only use status failed. RES %d", r);
    return r;
}

// ---- NV data ----

int zavel_lwm2m_init_set_nv_data(ovra_os_task task, const void *bytes, uint32_t length) {
    int r = bytes == nullptr ? -1 : with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        ovra_os_free(c.nv_data);
        c.nv_data_len = 0;
        c.nv_data = static_cast<char *>(ovra_os_malloc(size_t(length) + 1));
        if (c.nv_data == nullptr) return -1;
        memcpy(c.nv_data, bytes, length);
        c.nv_data[length] = '\0';
        c.nv_data_len = length;
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "NVData update fails: taskHandle %x", unsigned(key_of(task)));
    return r;
}

int zavel_lwm2m_init_get_nv_data(ovra_os_task task, char *buffer) {
    int r = buffer == nullptr ? -1 : with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        if (c.nv_data == nullptr) return -1;
        memcpy(buffer, c.nv_data, size_t(c.nv_data_len) + 1);
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "NVData get fails: taskHandle %x", unsigned(key_of(task)));
    return r;
}

int zavel_lwm2m_init_set_nv_last_result(ovra_os_task task, int32_t value) {
    int r = with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        c.nv_last_result = value;
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "NVLastResult set fails: taskHandle %x", unsigned(key_of(task)));
    return r;
}

int zavel_lwm2m_init_get_nv_last_result(ovra_os_task task, int32_t *out) {
    int r = out == nullptr ? -1 : with_task(task, -1, [&](zavel_lwm2m_task_context &c) {
        *out = c.nv_last_result;
        return 0;
    });
    if (r != 0) ZAVEL_LOG(TL_ERROR, "NVLastResult get fails: taskHandle %x", unsigned(key_of(task)));
    return r;
}

// ---- running agents ----

int zavel_lwm2m_init_is_agent_running(int32_t agent) {
    return with_agent(agent, true, -1, [](zavel_lwm2m_task_context &) { return 0; });
}

zavel_lwm2m_task_details *zavel_lwm2m_init_get_agent_details(int32_t agent) {
    if (!lock(__FILE__, __LINE__)) return nullptr;
    zavel_lwm2m_task_details *d = nullptr;
    for (auto &c : contexts) {
        if (c.owner != 0 && c.agent_id == agent && c.details != nullptr && c.agent_state != 0) {
            d = c.details;
            break;
        }
    }
    unlock(__FILE__, __LINE__);
    return d;
}

// The client is read under the context lock: the details go with their task,
// which may end on its own task meanwhile.
void *zavel_lwm2m_init_get_agent_client(int32_t agent) {
    if (!lock(__FILE__, __LINE__)) return nullptr;
    void *client = nullptr;
    for (auto &c : contexts) {
        if (c.owner != 0 && c.agent_id == agent && c.details != nullptr && c.agent_state != 0) {
            client = c.details->client;
            break;
        }
    }
    unlock(__FILE__, __LINE__);
    return client;
}

uintptr_t zavel_lwm2m_init_get_agent_task(int32_t agent) {
    if (agent < 0 || agent >= LWM2M_TASK_SLOTS) return 0;
    return with_agent(agent, false, uintptr_t{0}, [](zavel_lwm2m_task_context &c) { return c.owner; });
}

uint32_t zavel_lwm2m_init_count_running_agents(void) {
    return _each_running([](zavel_lwm2m_task_context &, uint32_t) {});
}

zavel_lwm2m_task_details **zavel_lwm2m_init_list_agent_details(uint32_t *count) {
    return _list_running<zavel_lwm2m_task_details *>(
        count, [](const zavel_lwm2m_task_context &c) { return c.details; });
}

void **zavel_lwm2m_init_list_tasks(uint32_t *count) {
    return _list_running<void *>(count, [](const zavel_lwm2m_task_context &c) {
        return c.details != nullptr ? c.details->client : nullptr;
    });
}

int zavel_lwm2m_event_set(ovra_os_ev group, uint32_t bits) {
    return group != nullptr && ovra_os_ev_set(group, bits, OVRA_OS_EV_OR) == OVRA_OS_SUCCESS ? 0 : -1;
}

int zavel_lwm2m_init_raise_task_events(uint32_t bits) {
    ovra_os_mtx m = zavel_lwm2m_init_get_mutex();
    if (m == nullptr || !lock(__FILE__, __LINE__)) return -2;
    for (auto &c : contexts) {
        if (c.owner == 0 || c.agent_id < 0 || c.agent_id >= ZAVEL_LWM2M_AGENT_COUNT) continue;
        if (c.handles[LWM2M_HANDLE_TASK_EVENTS] != 0)
            zavel_lwm2m_event_set(reinterpret_cast<ovra_os_ev>(c.handles[LWM2M_HANDLE_TASK_EVENTS]), bits);
    }
    ovra_os_result rc = ovra_os_mtx_put(m);
    if (rc != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(TL_ERROR, "Error releasing mutex %p. RES %d", m, static_cast<int>(rc));
        return -1;
    }
    return 0;
}

uint64_t zavel_lwm2m_init_get_reg_retry_delay(uint64_t transaction_ms, int attempt) {
    static constexpr uint64_t minutes_by_rest[5] = {1440, 2, 4, 6, 8};
    uint64_t minutes = attempt <= 0 ? 1 : minutes_by_rest[attempt % 5];
    uint64_t delay = minutes * 60000;
    return delay > transaction_ms ? delay : transaction_ms;
}

// ---- the core's instances ----

int zavel_lwm2m_init_check_handle(StaticClient *client, int object, int instance) {
    if (client == nullptr || client->client == nullptr || client->client->core == nullptr) return 31;
    return Lwm2mCore_AddObjectInstance(client->client->core, object, instance) == -1 ? 17 : 0;
}

int zavel_lwm2m_init_get_handle_kind(const void *record) {
    return record != nullptr ? *static_cast<const uint8_t *>(record) : 0;
}

// ---- instance lists ----

int zavel_lwm2m_init_add_delete_handler(ovra_os_task task, uintptr_t function, uint16_t object_id) {
    return _add_item(&zavel_lwm2m_task_context::delete_list, task, function, object_id);
}

int zavel_lwm2m_init_add_task_item(ovra_os_task task, uintptr_t function, uint16_t object_id) {
    return _add_item(&zavel_lwm2m_task_context::create_list, task, function, object_id);
}

uintptr_t zavel_lwm2m_init_get_task_item(ovra_os_task task, uint16_t object_id) {
    return with_task(task, uintptr_t{0}, [&](zavel_lwm2m_task_context &c) {
        for (zavel_lwm2m_task_item *i = c.create_list; i != nullptr; i = i->next)
            if (i->object_id == object_id) return i->function;
        return uintptr_t{0};
    });
}
