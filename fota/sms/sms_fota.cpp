// The SMS-triggered update: the download attempts on contexts 1..6, the
// check, start and reboot.
#include "fota/sms/sms_fota.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "at/util/at_param_util.h"
#include "fota/agent/fota_events.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint8_t kLastCid = 6;
constexpr uint32_t kPriority = 231;
constexpr uint32_t kStopPauseMs = 5000;
constexpr size_t kCheckBuffer = 164;
constexpr char kStartCommand[] = "FOTA_START:";

#define SMS_LOG(level, ...) OVRA_TRACE(TC_LWM2M, level, __VA_ARGS__)

struct Context {
    uint8_t cid = 0;
    char customization[4] = {};
    OVRA_PDP_HANDLE pdp = nullptr;
    OVRA_FOTA_HANDLE agent = nullptr;
    fota_ftp_request *request = nullptr;
    ovra_os_task download_task = nullptr;
    ovra_os_task install_task = nullptr;
    sms_fota_params *params = nullptr;
};
Context _ctx;
std::atomic<uint8_t> _in_progress{0};

void _sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

bool _no_retry_customization() {
    return strcmp(_ctx.customization, "VZW") == 0 || strcmp(_ctx.customization, "ATT") == 0;
}

void _urc(uint32_t event) {
    if (fota_urc_event_send(event, nullptr, 1) != 1) SMS_LOG(TL_WARNING, "%s", "Failed to send URC");
}

// Frees the FTP request; the message's texts stay for a retry but lose their
// credentials too, so that nothing of them outlives the update.
int sms_fota_buffer_free() {
    if (_ctx.params) fota_secret_wipe(_ctx.params, sizeof *_ctx.params);
    if (!_ctx.request) return 1;
    fota_secret_wipe(_ctx.request, sizeof *_ctx.request);
    ovra_os_free(_ctx.request);
    _ctx.request = nullptr;
    return 1;
}

int smsfota_task_stop() {
    if (!_ctx.download_task) return 0;
    if (int rc = int(ovra_os_taskTerminate(_ctx.download_task)); rc != 0) {
        SMS_LOG(TL_ERROR, "%s", "FA1: Task Deleted  FAIL");
        return rc;
    }
    if (int rc = int(ovra_os_taskDelete(_ctx.download_task)); rc != 0) {
        SMS_LOG(TL_ERROR, "Error deleting GETDELTA task %lX!", (unsigned long)(uintptr_t)_ctx.download_task);
        return rc;
    }
    _ctx.download_task = nullptr;
    return 0;
}

// Every end of an update but the reboot.
void _attempt_end() {
    smsfota_task_stop();
    _in_progress = 0;
    sms_fota_buffer_free();
}

void sms_fota_task(void *argument) {
    auto *params = static_cast<sms_fota_params *>(argument);
    if (!params) return;
    if (!_ctx.request) {
        _in_progress = 0;
        return;
    }
    sms_fota_ftp_params_build(_ctx.request, *params, _ctx.cid);
    SMS_LOG(TL_LOG, "FA1: download on cid %d", int(_ctx.cid));
    if (ovra_fota_get_delta(_ctx.agent, 2, _ctx.request) != 1) {
        // No callback follows a refused download.
        _in_progress = 0;
        sms_fota_buffer_free();
    }
}

void sms_fota_task_start(sms_fota_params *params) {
    if (smsfota_task_stop() != 0) return;
    const ovra_os_result rc = os_task_create(&_ctx.download_task,
                                             {{OVRA_OS_ATTR_NAME, "smsFOTA_Task1"},
                                              {OVRA_OS_TASK_ATTR_STACK_SIZE, 4096},
                                              {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                                              {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                                              {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                             sms_fota_task, params);
    if (rc != OVRA_OS_SUCCESS) {
        SMS_LOG(TL_ERROR, "HW_ASC : Thread creation failed; error %d", int(rc));
        _in_progress = 0;
        sms_fota_buffer_free();
    }
}

void sms_fota_update_task(void *argument) {
    auto *agent = static_cast<OVRA_FOTA_HANDLE *>(argument);
    if (ovra_fota_update_package_check(*agent, 0) == 1) {
        if (int rc = ovra_fota_start(*agent); rc != 1) {
            SMS_LOG(TL_ERROR, "ovra_fota_start ERROR = %d", rc);
        } else {
            sms_fota_buffer_free();
            _urc(10);
            OVRA_POWER_HANDLE power = nullptr;
            if (ovra_power_init(&power, nullptr, nullptr) != 1) {
                SMS_LOG(TL_ERROR, "%s", "Error ovra_power_init");
            } else if (ovra_power_reboot(power) != 1) {
                SMS_LOG(TL_ERROR, "%s", "Error ovra_power_reboot");
                if (ovra_power_deinit(power) != 1) SMS_LOG(TL_ERROR, "%s", "Error ovra_power_deinit");
            }
        }
    }
    _attempt_end();
}

uint32_t _task_state(ovra_os_task t) {
    uint32_t state = 2;
    ovra_os_taskGetItem(t, OVRA_OS_TASK_ITEM_STATE, &state, sizeof state);
    return state;
}

void sms_fota_update_task_start(OVRA_FOTA_HANDLE *agent) {
    if (_ctx.install_task) {
        uint32_t state = _task_state(_ctx.install_task);
        for (int tries = 0; state != 1 && state != 2 && tries < 5; tries++) {
            ovra_os_taskTerminate(_ctx.install_task);
            _sleep_ms(kStopPauseMs);
            SMS_LOG(TL_WARNING, "Error: task %lX required to stop, but status is %d!",
                    (unsigned long)(uintptr_t)_ctx.install_task, int(state));
            state = _task_state(_ctx.install_task);
        }
        if (state == 1 || state == 2) {
            if (ovra_os_taskDelete(_ctx.install_task) == OVRA_OS_SUCCESS)
                _ctx.install_task = nullptr;
            else
                SMS_LOG(TL_ERROR, "Error deleting task %lX!", (unsigned long)(uintptr_t)_ctx.install_task);
        }
    }
    if (!_ctx.install_task) {
        const ovra_os_result rc = os_task_create(&_ctx.install_task,
                                                 {{OVRA_OS_ATTR_NAME, "FotUpd_Task1"},
                                                  {OVRA_OS_TASK_ATTR_STACK_SIZE, 3072},
                                                  {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                                                  {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                                                  {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                                                 sms_fota_update_task, agent);
        if (rc == OVRA_OS_SUCCESS) return;
        SMS_LOG(TL_ERROR, "FOTA Update: Thread creation failed; error %d", int(rc));
    }
    SMS_LOG(TL_ERROR, "%s", "FOTA Update failed. Task not created. Free info");
    _attempt_end();
}

// Runs on the FTP download's task, after the agent is free again.
void sms_fota_event_cb(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t, void *payload, void *) {
    if (!handle || event != 1 || !payload) return;
    const uint8_t result = *static_cast<const uint8_t *>(payload);
    if (result == 0 && handle == _ctx.agent) {
        sms_fota_update_task_start(&_ctx.agent);
        return;
    }
    if (result == 0 || _no_retry_customization()) {
        _attempt_end();
        return;
    }
    if (result <= 8 && _ctx.cid < kLastCid) {
        _ctx.cid++;
        smsfota_task_stop();
        sms_fota_task_start(_ctx.params);
        return;
    }
    const bool last = _ctx.cid == kLastCid;
    _attempt_end();
    if (last) _urc(4);
}

}  // namespace

void sms_fota_ftp_params_build(fota_ftp_request *request, const sms_fota_params &params, uint8_t cid) {
    request->cid = cid;
    if (_ctx.pdp) {
        uint8_t on = 0;
        request->context_active = ovra_pdp_status_get(_ctx.pdp, cid, &on) == 1 && on ? 1 : 0;
    }
    const char *server = params.slot[SMS_FOTA_SERVER];
    const char *path = params.slot[SMS_FOTA_PATH];
    snprintf(request->url, sizeof request->url,
             strstr(server, "ftp://") ? "%.96s/%.96s" : "ftp://%.96s/%.96s", server, path);
    snprintf(request->user, sizeof request->user, "%.96s", params.slot[SMS_FOTA_USER]);
    snprintf(request->password, sizeof request->password, "%.96s", params.slot[SMS_FOTA_PASSWORD]);
    request->passive = 1;
    request->address_ignore = 0;
}

int sms_fota_start(sms_fota_params texts) {
    if (!_ctx.pdp && ovra_pdp_init(&_ctx.pdp, nullptr, nullptr) != 1) _ctx.pdp = nullptr;
    if (!fota_customization_read(_ctx.customization, sizeof _ctx.customization) || !_ctx.customization[0])
        SMS_LOG(TL_WARNING, "%s", "Cannot read module customization");
    _ctx.cid = strcmp(_ctx.customization, "VZW") == 0 ? 3 : 1;
    if (!_ctx.params) _ctx.params = static_cast<sms_fota_params *>(ovra_os_calloc(sizeof(sms_fota_params)));
    if (!_ctx.params) {
        fota_secret_wipe(&texts, sizeof texts);
        return 0;
    }
    fota_secret_wipe(_ctx.params, sizeof *_ctx.params);
    for (int i = 0; i < 5; i++)
        snprintf(_ctx.params->slot[i], SMS_FOTA_TEXT, "%.*s", SMS_FOTA_TEXT - 1, texts.slot[i]);
    fota_secret_wipe(&texts, sizeof texts);
    if (!_ctx.request)
        _ctx.request = static_cast<fota_ftp_request *>(ovra_os_calloc(sizeof(fota_ftp_request)));
    if (!_ctx.request) {
        sms_fota_buffer_free();
        return 0;
    }
    if (!_ctx.agent) {
        if (int rc = ovra_fota_init(&_ctx.agent, sms_fota_event_cb, nullptr); rc != 1) {
            _ctx.agent = nullptr;
            sms_fota_buffer_free();
            return rc;
        }
    }
    sms_fota_task_start(_ctx.params);
    return 1;
}

void sms_fota_in_progress_set(uint8_t value) {
    _in_progress = value;
}
uint8_t sms_fota_in_progress_get(void) {
    return _in_progress;
}
void sms_fota_set_active(uint8_t value) {
    _in_progress = value;
}

int fota_start_sms_check(const char *text, uint8_t alphabet, const char *token) {
    char buffer[kCheckBuffer] = {};
    if (text && alphabet == 1) {
        const size_t length = strlen(text);
        // The decoded text keeps its terminator inside the buffer.
        if (length > 2 * (kCheckBuffer - 1)) return 0;
        if (length &&
            util_hexstr_to_bytes(text, length, reinterpret_cast<uint8_t *>(buffer), kCheckBuffer - 1, 0) != 1)
            return 0;
    }
    if (!token) return 0;
    const size_t n = sizeof kStartCommand - 1;
    return strncmp(buffer, kStartCommand, n) == 0 && strcmp(buffer + n, token) == 0 ? 1 : 0;
}
