// The shared details record: four data groups under their own mutexes and
// the table-mutex fields.
#include "lwm2m/agent/context/shared_details.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/context/context_table.h"

namespace {

zavel_lwm2m_shared_details _details{nullptr, 0, 0, nullptr, 0, "", nullptr, 0, 0,
                                    nullptr, 0, 0, 0,       0, 6,  0,       1, 0};

struct _group {
    ovra_os_mtx zavel_lwm2m_shared_details::*mutex;
    const char *name;
    const char *label;
};
constexpr _group _groups[4] = {
    {&zavel_lwm2m_shared_details::net_mutex, "myMtxNetObjInit", "myUserMtxNetObjInit"},
    {&zavel_lwm2m_shared_details::sms_mutex, "myMtxSmsObjInit", "myUserSmsNetObjInit"},
    {&zavel_lwm2m_shared_details::sys_mutex, "myMtxSysObjInit", "myUserSysNetObjInit"},
    {&zavel_lwm2m_shared_details::psm_mutex, "myMtxPsmObjInit", "myUserPsmNetObjInit"},
};

void _create_group_mutex(unsigned group) {
    ovra_os_mtx &m = _details.*(_groups[group].mutex);
    if (m != nullptr) return;
    ovra_os_attr attr = nullptr;
    if (ovra_os_mtx_setAttrItem(&attr, 3, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_ATTR_LABEL,
                                OVRA_V(0), OVRA_V(_groups[group].name),
                                OVRA_V(_groups[group].label)) != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(TL_ERROR, "Error occurs setting %s mutex attributes.", _groups[group].name);
    } else if (ovra_os_mtx_init(&m, &attr) != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(TL_ERROR, "Error occurs initializing %s mutex", _groups[group].name);
        ovra_os_mtx_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
    } else {
        return;
    }
    m = nullptr;
    ZAVEL_LOG(TL_ERROR, "Init of common details %u mutex failed", group);
}

int _slot_of(ovra_os_task task) {
    return static_cast<int>(zavel_lwm2m_init_get_task_slot(task));
}

// Runs f() under the group's mutex: its result, or -1 (logging `failed` with
// the task's slot) when the mutex is missing or fails, or f refuses.
template <class F>
int _in_group(ovra_os_mtx mtx, ovra_os_task task, const char *failed, F f) {
    int r = -1;
    if (mtx != nullptr && ovra_os_mtx_get_traced(mtx, __FILE__, __LINE__) == OVRA_OS_SUCCESS) {
        r = f();
        ovra_os_mtx_put_traced(mtx, __FILE__, __LINE__);
    }
    if (r == -1 && failed != nullptr) ZAVEL_LOG(TL_ERROR, failed, _slot_of(task));
    return r;
}

// Runs f() under the table mutex; -1 when it cannot be taken.
template <class F>
int _in_table(F f) {
    if (!lwm2m_context::lock(__FILE__, __LINE__)) return -1;
    int r = f();
    lwm2m_context::unlock(__FILE__, __LINE__);
    return r;
}

}  // namespace

void zavel_lwm2m_shared_details_init(void) {
    _details.net_last_result = 0;
    _details.net_data = 0;
    _details.sms_last_result = 0;
    memset(_details.sms_sca, 0, sizeof _details.sms_sca);
    _details.sys_last_result = 0;
    _details.operating_mode = 0;
    _details.psm_last_result = 0;
    _details.psm_param0 = 0;
    _details.psm_param1 = 0;
    _details.psm_param2 = 0;
    for (unsigned g = 0; g < 4; g++) _create_group_mutex(g);
}

// ---- network group ----

int zavel_lwm2m_init_set_net_data(ovra_os_task task, int index, uint32_t value) {
    char failed[80];
    snprintf(failed, sizeof failed, "NetData set fails: taskIndex %%d netDataIndex %d", index);
    return _in_group(_details.net_mutex, task, failed, [&] {
        if (index != 0) return -1;
        _details.net_data = value;
        return 0;
    });
}

int zavel_lwm2m_init_get_net_data(ovra_os_task task, int index, uint32_t *out) {
    char failed[80];
    snprintf(failed, sizeof failed, "NetData get fails: taskIndex %%d netDataIndex %d", index);
    return _in_group(_details.net_mutex, task, failed, [&] {
        if (index != 0 || out == nullptr) return -1;
        *out = _details.net_data;
        return 0;
    });
}

// The last-result pairs of the four groups.
#define SHARED_LAST_RESULT(setter, getter, mtx, field, set_text, get_text) \
    int setter(ovra_os_task task, int32_t value) {                         \
        return _in_group(_details.mtx, task, set_text, [&] {               \
            _details.field = value;                                        \
            return 0;                                                      \
        });                                                                \
    }                                                                      \
    int getter(ovra_os_task task, int32_t *out) {                          \
        return _in_group(_details.mtx, task, get_text, [&] {               \
            if (out == nullptr) return -1;                                 \
            *out = _details.field;                                         \
            return 0;                                                      \
        });                                                                \
    }

SHARED_LAST_RESULT(zavel_lwm2m_init_set_net_last_result, zavel_lwm2m_init_get_net_last_result, net_mutex,
                   net_last_result, "NetData set Last Res fails: taskIndex %d",
                   "NetData get Last Res fails: taskIndex %d")
SHARED_LAST_RESULT(setTaskLwm2mSMSHandleLastResult, zavel_lwm2m_init_get_sms_last_result, sms_mutex,
                   sms_last_result, "SmsData set Last Res fails: taskIndex %d",
                   "SmsData get Last Res fails: taskIndex %d")
SHARED_LAST_RESULT(setTaskLwm2mSYSHandleLastResult, zavel_lwm2m_init_get_sys_last_result, sys_mutex,
                   sys_last_result, "SysData set Last Res fails: taskIndex %d",
                   "SysData get Last Res fails: taskIndex %d")
SHARED_LAST_RESULT(setTaskLwm2mPSMHandleLastResult, zavel_lwm2m_init_get_psm_last_result, psm_mutex,
                   psm_last_result, nullptr, "PsmData get Last Res fails: taskIndex %d")

// ---- SMS group ----

int setTaskLwm2mSMSHandleSCA(ovra_os_task task, const char *text) {
    return _in_group(_details.sms_mutex, task, "SMS sca update fails to set: taskIndex %d", [&] {
        if (text == nullptr || strlen(text) > LWM2M_SMS_SCA_MAX) return -1;
        snprintf(_details.sms_sca, sizeof _details.sms_sca, "%s", text);
        return 0;
    });
}

int zavel_lwm2m_init_get_sms_sca(ovra_os_task task, char *buffer) {
    return _in_group(_details.sms_mutex, task, nullptr, [&] {
        if (buffer == nullptr) return -1;
        memcpy(buffer, _details.sms_sca, strlen(_details.sms_sca) + 1);
        return 0;
    });
}

// ---- system group ----

int setTaskLwm2mSYSHandleOperatingMode(ovra_os_task task, uint16_t mode) {
    return _in_group(_details.sys_mutex, task, "SYS operating mode update fails to set: taskIndex %d", [&] {
        if ((mode & 0xFF) >= 5) return -1;
        _details.operating_mode = mode;
        return 0;
    });
}

int zavel_lwm2m_init_get_operating_mode(ovra_os_task task, uint16_t *out) {
    return _in_group(_details.sys_mutex, task, "SYS operating mode update fails to get: taskIndex %d", [&] {
        if (out == nullptr) return -1;
        *out = _details.operating_mode;
        return 0;
    });
}

// ---- PSM group ----

int setTaskLwm2mPSMHandleConfParam(ovra_os_task task, int param, uint32_t value) {
    if (param < 0) {
        ZAVEL_LOG(TL_ERROR, "setTaskLwm2mPSMHandleConfParam got invalid confParam");
        return -2;
    }
    if (param >= 3) {
        ZAVEL_LOG(TL_ERROR, "PSM conf param update fails to set: taskIndex %d", _slot_of(task));
        return -1;
    }
    if (param == 0 && value > 1) {
        ZAVEL_LOG(TL_ERROR, "setTaskLwm2mPSMHandleConfParam got invalid confParamValue");
        return -2;
    }
    return _in_group(_details.psm_mutex, task, "PSM conf param update fails to set: taskIndex %d", [&] {
        if (param == 0) _details.psm_param0 = static_cast<uint8_t>(value);
        if (param == 1) _details.psm_param1 = value;
        if (param == 2) _details.psm_param2 = value;
        return 0;
    });
}

int getTaskLwm2mPSMHandleConfParam(ovra_os_task task, int param, uint32_t *out) {
    if (param < 0) {
        ZAVEL_LOG(TL_ERROR, "getTaskLwm2mPSMHandleConfParam got invalid confParam");
        return -2;
    }
    return _in_group(_details.psm_mutex, task, "PSM conf param update fails to get: taskIndex %d", [&] {
        if (param >= 3 || out == nullptr) return -1;
        *out = param == 0 ? _details.psm_param0 : param == 1 ? _details.psm_param1 : _details.psm_param2;
        return 0;
    });
}

// ---- table-mutex fields ----

int zavel_lwm2m_init_set_global_carrier(const char *name) {
    int32_t id = zavel_lwm2m_init_carrier_by_name(name);
    return _in_table([&] {
        _details.global_carrier = id;
        return 0;
    });
}

int32_t zavel_lwm2m_init_get_global_carrier(void) {
    return _details.global_carrier;
}

int zavel_lwm2m_init_set_urc_mode(uint8_t mode) {
    return _in_table([&] {
        _details.urc_mode = mode;
        return 0;
    });
}

uint8_t zavel_lwm2m_init_get_urc_mode(void) {
    return _details.urc_mode;
}

uint8_t zavel_lwm2m_init_get_net_reg_status(void) {
    uint8_t status = 1;
    _in_table([&] {
        status = _details.net_registration;
        return 0;
    });
    return status;
}

int zavel_lwm2m_init_set_net_reg_status(uint8_t status) {
    uint64_t now = status == 1 ? lwm2m_context::epoch_ms() : 0;
    bool changed = false;
    int r = _in_table([&] {
        if (_details.net_registration == status) return 0;
        changed = true;
        _details.net_registration = status;
        if (status == 1 && now != 0) _details.attach_time = now;
        return 0;
    });
    if (r != 0 || !changed) return r;
    ZAVEL_LOG(TL_WARNING, "NET REG STATUS CHANGES TO %s", status == 1 ? "OK" : "NOK");
    if (status == 1 && now == 0) ZAVEL_LOG(TL_ERROR, "Failed to set network attach time");
    return 0;
}

int zavel_lwm2m_init_set_net_reg_status_quiet(uint8_t status) {
    return _in_table([&] {
        _details.net_registration = status;
        return 0;
    });
}

uint64_t zavel_lwm2m_init_get_attach_time(void) {
    uint64_t t = 0;
    _in_table([&] {
        t = _details.attach_time;
        return 0;
    });
    return t;
}
