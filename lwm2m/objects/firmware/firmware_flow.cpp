// The Firmware Update object's agent step: download, package check, update
// start and the reboot, and the mailbox the update agent's threads and the
// reboot timer park their outcomes in.
#include <stdio.h>
#include <string.h>

#include "fota/agent/fota_events.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/objects/common/update_parking.h"
#include "lwm2m/objects/firmware/firmware_data.h"
#include "ovra/ovra_power.h"
#include "platform/efs/efs.h"

using namespace firmware_object;

namespace {

constexpr uint32_t kRebootMs = 4000;

// What the update agent and the reboot path park for the agent's step:
// result 0 the download, 1 the check (0 passed, else failed).
Lwm2mUpdateParking g_parked;

ZavelFirmwareTimerStart g_timer_start = zavel_lwm2m_utils_tmr_start;

OVRA_FOTA_HANDLE task_handle(const FirmwareData *d) {
    return reinterpret_cast<OVRA_FOTA_HANDLE>(zavel_lwm2m_init_get_task_handle(d->task, LWM2M_HANDLE_FOTA_1));
}

void set_session_mode(FirmwareData *d, bool on) {
    // The host module has one access technology: nothing to switch.
    d->session_mode = on;
}

void hook_reset(FirmwareData *d) {
    int out = 0;
    if (call_hook(d, 0, &out) != 0) ZAVEL_LOG(2, "Failed resetting the FOTA decision");
}

int download_result_to_update_result(int result) {
    switch (result) {
        case 2:
        case 6:
            return FW_RESULT_INVALID_URI;
        case 4:
        case 7:
            return FW_RESULT_CONNECTION_LOST;
        case 8:
            return FW_RESULT_NO_STORAGE;
        default:
            return FW_RESULT_UPDATE_FAILED;
    }
}

int download_package(FirmwareData *d) {
    if (task_handle(d) == nullptr) {
        ZAVEL_LOG(2, "Dowload failed: NULL FOTA HANDLE ");
        set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_CONNECTION_LOST);
        return 0;
    }
    void *parameters = nullptr;
    uint32_t kind = 0;
    if (d->protocol == kProtocolHttp || d->protocol == kProtocolHttps) {
        d->http.secure = d->protocol != kProtocolHttp;
        if (Zavel_FirmwareObject_ParseHttpUri(d->uri, d->http.secure, d->http.host, sizeof d->http.host,
                                              &d->http.port, d->http.path, sizeof d->http.path) != 0) {
            ZAVEL_LOG(2, "Failed Parsing %s URI ", d->http.secure ? "HTTPS" : "HTTP");
            set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_INVALID_URI);
            return 0;
        }
        d->http.cid = zavel_lwm2m_init_get_task_apn_cid(d->task);
        parameters = &d->http;
    } else if (d->protocol == kProtocolFtp) {
        if (Zavel_FirmwareObject_ParseFtpUri(d->uri, d->ftp.user, sizeof d->ftp.user, d->ftp.password,
                                             sizeof d->ftp.password, d->ftp.url, sizeof d->ftp.url) != 0) {
            ZAVEL_LOG(2, "Failed Parsing %s URI ", "FTP");
            set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_INVALID_URI);
            return 0;
        }
        d->ftp.cid = zavel_lwm2m_init_get_task_apn_cid(d->task);
        parameters = &d->ftp;
        kind = 2;
    } else {
        set_result(d, FW_RESULT_UNSUPPORTED_PROTOCOL);
        return 0;
    }
    int rc = zavel_lwm2m_utils_fota_package_download(d->task, kind, parameters, 0);
    // The download took its own copy: no credentials stay in the record.
    fota_secret_wipe(d->ftp.password, sizeof d->ftp.password);
    if (rc != 1) {
        ZAVEL_LOG(2, "Call to package download failed");
        set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
        return 0;
    }
    if (zavel_lwm2m_utils_fota_remove_sync_files(2) != 0) ZAVEL_LOG(3, "Failed removing the FOTA markers");
    d->phase = PHASE_DOWNLOADING;
    set_state_and_result(d, FW_STATE_DOWNLOADING, FW_RESULT_INITIAL);
    return 0;
}

int controller_download(FirmwareData *d) {
    if (d->new_uri) {
        set_session_mode(d, true);
        set_state_and_result(d, FW_STATE_DOWNLOADING, FW_RESULT_INITIAL);
        ZAVEL_LOG(3, "NEW URI CHANGE RESET");
        d->new_uri = 0;
        return 0;
    }
    if (d->state != FW_STATE_DOWNLOADING || d->result != FW_RESULT_INITIAL) return 0;
    if (d->phase == PHASE_DOWNLOADING && d->uri[0]) return 0;
    int out = 0;
    if (call_hook(d, 1, &out) != 0) ZAVEL_LOG(2, "Download not allowed");
    if (out == 0 || d->uri[0] == '\0') return 0;
    if (out == 2) {
        if (reset_controller(d) != 0) ZAVEL_LOG(2, "Failed resetting the firmware object SM");
        return 0;
    }
    if (download_package(d) != 0) ZAVEL_LOG(2, "Download failed");
    return 0;
}

// A finished download, on the agent task.
void apply_download(FirmwareData *d, int result) {
    if (d->pending[0]) {
        char next[kUriSize];
        snprintf(next, sizeof next, "%.255s", d->pending);
        set_uris(d, next, int(strlen(next)), d->pending_protocol, "", 0, kProtocolEnd, nullptr, -1);
        d->phase = PHASE_NONE;
        d->new_uri = 1;
        if (controller_download(d) != 0) {
            ZAVEL_LOG(2, "An error occurred when restarting the download");
            hook_reset(d);
            set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
        }
        return;
    }
    if (d->uri[0] == '\0') {
        hook_reset(d);
        d->phase = PHASE_NONE;
        return;
    }
    if (result == 0) {
        if (zavel_lwm2m_init_set_delta_info(d->task, 1) != 0) {
            ZAVEL_LOG(2, "Error setting new delta availability");
            hook_reset(d);
            d->phase = PHASE_NONE;
            set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
        }
        return;
    }
    d->phase = PHASE_NONE;
    set_state_and_result(d, FW_STATE_IDLE, uint32_t(download_result_to_update_result(result)));
}

int check_integrity(FirmwareData *d) {
    bool failed = false;
    if (d->check_status == CHECK_NONE) {
        d->check_status = CHECK_RUNNING;
        zavel_lwm2m_utils_fota_set_internal_status(d->task, 5);
        if (zavel_lwm2m_utils_fota_get_state(d->task, d) != 0) {
            ZAVEL_LOG(2, "Integrity check error");
            failed = true;
        }
    } else if (d->check_status == CHECK_DONE && d->check_passed) {
        d->phase = PHASE_CHECKED;
        set_state_and_result(d, FW_STATE_DOWNLOADED, FW_RESULT_INITIAL);
        zavel_lwm2m_utils_fota_set_internal_status(d->task, 4);
    } else if (d->check_status == CHECK_DONE) {
        failed = true;
    }
    if (failed) {
        d->phase = PHASE_NONE;
        set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_INTEGRITY);
    }
    if (failed || d->check_status == CHECK_DONE) {
        if (zavel_lwm2m_init_set_delta_info(d->task, 0) != 0)
            ZAVEL_LOG(2, "An error occured when resetting the firmware delta availability");
        hook_reset(d);
    }
    return failed ? -1 : 0;
}

void reboot_now(ovra_os_tmr, void *argument) {
    auto *client = static_cast<StaticClient *>(argument);
    FirmwareData *d = data_of(client);
    if (d) hook_reset(d);
    OVRA_POWER_HANDLE power{};
    bool started = false;
    if (ovra_power_init(&power, nullptr, nullptr) != 1) {
        ZAVEL_LOG(2, "Error ovra_power_init");
    } else {
        started = ovra_power_reboot(power) == 1;
        if (!started) {
            ZAVEL_LOG(2, "Error ovra_power_reboot");
            ovra_power_deinit(power);
        }
    }
    if (started || d == nullptr) return;
    // The agent's step reports it (State 0, result 8).
    g_parked.reboot_failed(client);
}

struct __attribute__((packed)) RebootInfo {
    uint8_t kind;
    uint32_t delay_ms;
    uint8_t reserved[15];
};
static_assert(sizeof(RebootInfo) == 20);

void announce_reboot(int mode) {
    if (mode != 3) {
        if (zavel_lwm2m_utils_debug_urc("#LWM2MINFO: \"GEN\",\"FOTA REBOOT\"", 1) != 0)
            ZAVEL_LOG(2, "FW Update OBJ - error sending URC");
        return;
    }
    if (zavel_lwm2m_init_get_task_sm() == nullptr) {
        ZAVEL_LOG(2, "FW Update OBJ - Error sending URC");
        return;
    }
    auto *info = static_cast<RebootInfo *>(ovra_os_calloc(sizeof(RebootInfo)));
    if (info == nullptr) {
        ZAVEL_LOG(2, "Error allocating info msg pointer");
        return;
    }
    *info = RebootInfo{0, kRebootMs, {}};
    if (zavel_lwm2m_primitive_send(zavel_lwm2m_init_get_task_agent_id(nullptr), LWM2M_PRIM_INFO_IND, info) !=
        0)
        ovra_os_free(info);
}

// The boot-time marker first, then the timer: a timer that does not start
// takes the marker back, so no marker ever promises an update that was not
// scheduled.
bool schedule_reboot(FirmwareData *d, int mode) {
    const char *marker = mode == 3 ? "FOTA_LWM2M_ZVL" : "FOTA_LWM2M_CAR";
    if (efs_replace(marker, "", 0, 0660) != 0) ZAVEL_LOG(2, "Failed creating the FOTA marker %s", marker);
    ovra_os_tmr timer{};
    if (g_timer_start(&timer, kRebootMs, reboot_now, d->client) != 0) {
        ZAVEL_LOG(2, "Failed starting the reboot timer");
        efs_unlink(marker);
        return false;
    }
    if (mode == 0) {
        if (d->client && d->client->client && d->client->client->core)
            d->client->client->core->object_list_mode = 0;
        if (zavel_conn_persistency_reset_cfg(zavel_lwm2m_init_get_task_agent_id(d->task), 0) != 0)
            ZAVEL_LOG(2, "Failed resetting the server persistency");
    }
    return true;
}

}  // namespace

namespace firmware_object {

FirmwareData *data_of(StaticClient *client) {
    if (client == nullptr) return nullptr;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_firmware_object, client, 0, nullptr, 0);
    FirmwareData *d = e ? static_cast<FirmwareData *>(e->record) : nullptr;
    zavel_lwm2m_objects_unlock();
    return d;
}

int call_hook(FirmwareData *d, int request, int *out) {
    *out = 0;
    if (d == nullptr || request > 3) return -2;
    if (d->hook == nullptr) return 0;
    return d->hook(d->task, request, out);
}

void set_state(FirmwareData *d, uint32_t state) {
    if (state != FW_STATE_DOWNLOADING && state != FW_STATE_UPDATING) set_session_mode(d, false);
    if (state == FW_STATE_IDLE) d->ongoing = 0;
    d->state = state;
    zavel_lwm2m_utils_fota_set_external_status(d->task, state);
}

void set_result(FirmwareData *d, uint32_t result) {
    if (result >= 10) return;
    if (result != FW_RESULT_INITIAL) {
        set_session_mode(d, false);
        d->ongoing = 0;
    }
    d->result = result;
    zavel_lwm2m_object_local_change(d->client, 5, 0, 5);
    if (result >= 2 && result <= 8) zavel_lwm2m_utils_fota_set_internal_status(d->task, 9);
}

void set_state_and_result(FirmwareData *d, uint32_t state, uint32_t result) {
    set_result(d, result);
    set_state(d, state);
    zavel_lwm2m_object_local_change(d->client, 5, 0, 3);
}

void reset_check(FirmwareData *d) {
    d->check_passed = 0;
    d->check_status = CHECK_NONE;
}

int reset_controller(FirmwareData *d) {
    set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_INITIAL);
    reset_check(d);
    d->phase = PHASE_NONE;
    int out = 0;
    if (call_hook(d, 0, &out) != 0) return -1;
    fota_urc_event_send(15, nullptr, 0);
    return 0;
}

void clear_mailbox(FirmwareData *d) {
    g_parked.clear(task_handle(d));
}

int start_update(FirmwareData *d) {
    if (d->state != FW_STATE_UPDATING || d->result != FW_RESULT_INITIAL || d->phase == PHASE_UPDATING)
        return 0;
    int out = 0;
    if (call_hook(d, 2, &out) != 0) {
        ZAVEL_LOG(2, "Failed checking FOTA permissions");
        return -1;
    }
    if (out == 0) return 0;
    if (out == 2) {
        if (reset_controller(d) != 0) ZAVEL_LOG(2, "Failed resetting the firmware object SM");
        return 0;
    }
    if (zavel_lwm2m_utils_fota_start_update() == 1) {
        int mode = zavel_lwm2m_appconfig_get_mode();
        if (schedule_reboot(d, mode)) {
            announce_reboot(mode);
            d->phase = PHASE_UPDATING;
            set_state_and_result(d, FW_STATE_UPDATING, FW_RESULT_INITIAL);
        } else {
            set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
        }
        return 0;
    }
    if (call_hook(d, 0, &out) != 0) {
        ZAVEL_LOG(2, "An error occured when resetting the firmware object controller");
        return -1;
    }
    set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
    return 0;
}

}  // namespace firmware_object

void Zavel_FirmwareObject_FotaEvent(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t size, void *payload,
                                    void *) {
    if (payload == nullptr || size < 1) {
        ZAVEL_LOG(2, "Bad arguments, resp_struct is NULL");
        return;
    }
    if (event > 2) return;
    uint8_t result = *static_cast<const uint8_t *>(payload);
    g_parked.park(handle, event == 2 ? 1 : 0, result);
}

int Zavel_FirmwareObject_SetField(StaticClient *client, ZavelFirmwareHook hook) {
    FirmwareData *d = data_of(client);
    if (d == nullptr) return -1;
    d->hook = hook;
    return 0;
}

int Zavel_FirmwareObject_GetState(StaticClient *client, uint32_t *state, uint32_t *result) {
    FirmwareData *d = data_of(client);
    if (d == nullptr) return -1;
    if (state) *state = d->state;
    if (result) *result = d->result;
    return 0;
}

int Zavel_FirmwareObject_Tick(StaticClient *client) {
    FirmwareData *d = data_of(client);
    if (d == nullptr) return -1;
    // What the update agent and the timer parked, taken at once.
    int16_t parked[Lwm2mUpdateParking::kResults];
    g_parked.take(task_handle(d), parked);
    const int download = parked[0], check = parked[1];
    const bool reboot_failed = g_parked.take_reboot_failed(client);
    if (reboot_failed) {
        d->phase = PHASE_NONE;
        set_state_and_result(d, FW_STATE_IDLE, FW_RESULT_UPDATE_FAILED);
    }
    if (check >= 0) {
        d->check_passed = check == 0;
        d->check_status = CHECK_DONE;
    }
    if (download >= 0) apply_download(d, download);

    uint8_t registered = 0;
    if (zavel_lwm2m_utils_is_registered(&registered) != 0 || !registered) {
        ZAVEL_LOG(3, "FOTA update status failed: %d NET STATUS %s", 0, "DOWN");
        return 0;
    }
    int rc = controller_download(d);
    uint8_t delta = 0;
    if (rc != 0) {
        ZAVEL_LOG(2, "FOTA Controller download failed %d", rc);
    } else if (zavel_lwm2m_init_get_delta_info(d->task, &delta) == 0) {
        uint8_t passed_before = d->check_passed;
        if (delta == 1 && check_integrity(d) != 0) {
            d->check_passed = 0;
            d->check_status = CHECK_DONE;
        }
        if (d->check_status == CHECK_DONE || passed_before) {
            start_update(d);
            d->check_passed = passed_before;
            d->check_status = CHECK_NONE;
        }
    }
    if (d->session_mode) set_session_mode(d, false);
    return 0;
}

int Zavel_FirmwareObject_Refresh(StaticClient *client) {
    FirmwareData *d = data_of(client);
    // A URI taken before the persistency check counts as ongoing too: its
    // download must not wait for it.
    if (d == nullptr || (!d->ongoing && !d->new_uri && d->state == FW_STATE_IDLE)) return 0;
    uint32_t status = 0;
    uint64_t seconds = 0;
    zavel_lwm2m_utils_fota_get_expiry(&status, &seconds);
    return status == 3 || status == 5 ? 2 : 4;
}

void Zavel_FirmwareObject_SetTimerStart(ZavelFirmwareTimerStart start) {
    g_timer_start = start ? start : zavel_lwm2m_utils_tmr_start;
}
