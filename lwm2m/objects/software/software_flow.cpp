// The Software Update object's refresh on the agent task: the downloads of
// the manifest and of its files, the checks, the hand-over, Install with its
// delayed reboot, the start-up recovery, and the mailbox the update agent's
// thread and the reboot timer park their outcomes in.
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "lwm2m/agent/config/file_digest.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/objects/common/update_parking.h"
#include "lwm2m/objects/firmware/firmware_object.h"
#include "lwm2m/objects/software/software_data.h"
#include "ovra/ovra_power.h"
#include "platform/efs/efs.h"

using namespace software_object;

namespace {

constexpr uint32_t kRebootMs = 4000;
constexpr const char *kMarker = "lwm2m_swmgm_success";
// The server's chain and host name are checked against the CA file.
const fota_http_tls_params kVerify = {0, 1, nullptr, 0};

// What the update agent and the reboot path park for the agent's step:
// result 0 the download.
Lwm2mUpdateParking g_parked;

ZavelSwTimerStart g_timer_start = zavel_lwm2m_utils_tmr_start;

OVRA_FOTA_HANDLE task_handle(const SoftwareData *d) {
    return reinterpret_cast<OVRA_FOTA_HANDLE>(zavel_lwm2m_init_get_task_handle(d->task, LWM2M_HANDLE_FOTA_2));
}

void urc(const char *what) {
    char text[64];
    snprintf(text, sizeof text, "#LWM2MINFO: \"SWMGM\",\"%s\"", what);
    if (zavel_lwm2m_utils_debug_urc(text, 1) != 0) ZAVEL_LOG(2, "SWMGM OBJ - error sending URC");
}

void set_file_available(SoftwareData *d, uint8_t on) {
    if (zavel_lwm2m_init_set_file_info(d->task, on) != 0)
        ZAVEL_LOG(2, "An error occured when resetting the file availability");
}

uint32_t entry_count(const SoftwareData *d) {
    return d->manifest.files_count + d->manifest.lwm2m_objects_count;
}

// The files first, then the object definitions.
const zavel_lwm2m_app_manifest_file *entry_at(const SoftwareData *d, uint32_t k) {
    if (k < d->manifest.files_count) return d->manifest.files ? &d->manifest.files[k] : nullptr;
    k -= d->manifest.files_count;
    if (k < d->manifest.lwm2m_objects_count)
        return d->manifest.lwm2m_objects ? &d->manifest.lwm2m_objects[k] : nullptr;
    return nullptr;
}

// A file name of the download directory: no directory part, no "..".
bool plain_name(std::string_view name) {
    return !name.empty() && int(name.size()) < kNameSize && name.find('/') == std::string_view::npos &&
           name != "." && name != "..";
}

bool https(std::string_view uri) {
    return uri.substr(0, 8) == "https://";
}

int download_package(SoftwareData *d, bool manifest) {
    OVRA_FOTA_HANDLE h = task_handle(d);
    if (h == nullptr) {
        ZAVEL_LOG(2, "Dowload failed: NULL FOTA_APP HANDLE");
        set_state(d, SW_STATE_INITIAL, SW_RESULT_CONNECTION_LOST);
        return 0;
    }
    std::string uri;
    std::string name;
    if (manifest) {
        uri = d->uri;
    } else {
        const zavel_lwm2m_app_manifest_file *e = entry_at(d, d->entry);
        if (e == nullptr || e->src == nullptr || d->manifest.base_url == nullptr) {
            set_state(d, SW_STATE_INITIAL, SW_RESULT_INTEGRITY);
            return -1;
        }
        uri = std::string(d->manifest.base_url) + e->src;
        name = e->src;
    }
    bool parsed = d->protocol == kProtocolHttps && https(uri) &&
                  Zavel_FirmwareObject_ParseHttpUri(uri.c_str(), 1, d->http.host, kUriSize - 1, &d->http.port,
                                                    d->http.path, kUriSize - 1) == 0;
    if (parsed && manifest) {
        std::string_view path(d->http.path);
        name = std::string(path.substr(path.rfind('/') + 1));
    }
    if (!parsed || !plain_name(name)) {
        ZAVEL_LOG(2, "Failed Parsing %s URI ", manifest ? "manifest" : "file");
        set_state(d, SW_STATE_INITIAL, SW_RESULT_INVALID_URI);
        return 0;
    }
    if (manifest) snprintf(d->manifest_name, sizeof d->manifest_name, "%s", name.c_str());
    d->http.secure = 1;
    d->http.tls = &kVerify;
    d->http.cid = zavel_lwm2m_init_get_task_apn_cid(d->task);
    if (zavel_lwm2m_utils_fota_config(d->task, name.c_str()) != 0 ||
        zavel_lwm2m_utils_fota_package_download(d->task, 0, &d->http, 1) != 1) {
        ZAVEL_LOG(2, "Call to package download failed");
        set_state(d, SW_STATE_INITIAL, SW_RESULT_CONNECTION_LOST);
        return 0;
    }
    d->phase = manifest ? PHASE_MANIFEST : PHASE_FILE;
    set_state(d, SW_STATE_DOWNLOAD_STARTED, SW_RESULT_DOWNLOADING);
    return 0;
}

bool digest_matches(const char *path, const uint8_t *expected) {
    uint8_t digest[32];
    uint8_t equal = 0;
    if (zavel_lwm2m_utils_file_calc_SHA256(path, digest) != 0) {
        ZAVEL_LOG(2, "SHA calculation error");
        return false;
    }
    if (zavel_lwm2m_utils_file_cmp_SHA256(digest, expected, &equal) != 0) {
        ZAVEL_LOG(2, "SHA256 compare error");
        return false;
    }
    return equal != 0;
}

void package_integrity_check(SoftwareData *d) {
    for (uint32_t k = 0; k < entry_count(d); k++) {
        const zavel_lwm2m_app_manifest_file *e = entry_at(d, k);
        std::string path = std::string(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) + (e && e->src ? e->src : "");
        if (e == nullptr || e->src == nullptr || !digest_matches(path.c_str(), e->checksum)) {
            ZAVEL_LOG(2, "Zavel_SwMgmObject_PackageIntegrityCheck failed %d", -1);
            set_state(d, SW_STATE_INITIAL, SW_RESULT_INTEGRITY);
            return;
        }
    }
    d->phase = 2;
    set_state(d, SW_STATE_DOWNLOADED, SW_RESULT_INITIAL);
    urc("DOWNLOADED");
}

int controller_download(SoftwareData *d) {
    ZAVEL_LOG(3, "CONTROLLER DOWNLOAD ENTERED");
    if (d->uri_changed) {
        d->uri_changed = 0;
        d->phase = PHASE_IDLE;
        set_activation(d, false);
        set_state(d, SW_STATE_DOWNLOAD_STARTED, SW_RESULT_DOWNLOADING);
        urc("DOWNLOAD STARTED");
        return 0;
    }
    if (d->state != SW_STATE_DOWNLOAD_STARTED || d->result != SW_RESULT_DOWNLOADING) return 0;
    switch (d->phase) {
        case PHASE_IDLE:
            return d->uri[0] ? download_package(d, true) : 0;
        case PHASE_NEXT_FILE:
            return download_package(d, false);
        case PHASE_ALL_FILES:
            package_integrity_check(d);
            return 0;
        default:
            return 0;
    }
}

// The manifest's checksum covers its own text without that member.
bool manifest_verified(SoftwareData *d, const char *path) {
    zavel_lwm2m_generic_data data{};
    bool ok = false;
    uint8_t digest[32];
    if (zavel_lwm2m_utils_files_getContentFromFileAsValue(path, &data) == 0 &&
        Zavel_SwMgmObject_ManifestDigest(reinterpret_cast<const char *>(data.bytes), uint32_t(data.size),
                                         digest) == 0)
        ok = memcmp(digest, d->manifest.package_checksum, sizeof digest) == 0;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    if (!ok) ZAVEL_LOG(2, "Manifest Integrity Check failed %d", -1);
    return ok;
}

int manifest_management(SoftwareData *d) {
    if (d->phase == PHASE_MANIFEST) {
        std::string path = std::string(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) + d->manifest_name;
        appManifest_deleteInfo(&d->manifest);
        if (zavel_lwm2m_utils_appManifest_parse_file(path.c_str(), &d->manifest) != 0 ||
            !manifest_verified(d, path.c_str())) {
            set_file_available(d, 0);
            set_state(d, SW_STATE_INITIAL, SW_RESULT_INTEGRITY);
            return 0;
        }
        set_text(d, 0, d->manifest.name);
        set_text(d, 1, d->manifest.version);
        d->entry = 0;
        d->phase = PHASE_MANIFEST_OK;
    }
    if (d->phase == PHASE_MANIFEST_OK || d->phase == PHASE_FILE) {
        // A file arrived: the next one, or the check of them all.
        if (d->phase == PHASE_FILE) d->entry++;
        set_file_available(d, 0);
        d->phase = d->entry < entry_count(d) ? PHASE_NEXT_FILE : PHASE_ALL_FILES;
    }
    return 0;
}

int controller_installation(SoftwareData *d) {
    ZAVEL_LOG(3, "CONTROLLER INSTALLATION ENTERED");
    if (d->state != SW_STATE_DOWNLOADED || d->result != SW_RESULT_INITIAL) return 0;
    d->phase = PHASE_DELIVERED;
    if (zavel_lwm2m_utils_appManifest_stop_app(&d->manifest) != 0 ||
        zavel_lwm2m_utils_appManifest_uninstall_files(&d->manifest) != 0) {
        ZAVEL_LOG(2, "Prepare Installation error %d", -1);
        set_state(d, SW_STATE_DELIVERED, SW_RESULT_INSTALL_FAILED);
        return 0;
    }
    set_state(d, SW_STATE_DELIVERED, SW_RESULT_INITIAL);
    urc("DELIVERED");
    return 0;
}

// A download ended (on the agent task).
void apply_download(SoftwareData *d, int result) {
    if (d->phase != PHASE_MANIFEST && d->phase != PHASE_FILE) return;
    if (result == 0) {
        if (zavel_lwm2m_init_set_file_info(d->task, 1) == 0) return;
        ZAVEL_LOG(2, "Error setting new file availability");
        set_state(d, SW_STATE_INITIAL, SW_RESULT_CONNECTION_LOST);
        return;
    }
    uint32_t code = result == 2 || result == 6 ? SW_RESULT_INVALID_URI
                    : result == 8              ? SW_RESULT_NO_SPACE
                                               : SW_RESULT_CONNECTION_LOST;
    set_state(d, SW_STATE_INITIAL, code);
}

// On the timer thread: the marker, then the reboot; a failure takes the
// marker back and leaves the report to the agent's refresh.
void delayed_reboot(ovra_os_tmr, void *argument) {
    auto *client = static_cast<StaticClient *>(argument);
    SoftwareData *d = data_of(client);
    char marker[128] = "";
    if (d == nullptr || zavel_lwm2m_spine_agent_file(zavel_lwm2m_init_get_task_agent_id(d->task), kMarker,
                                                     marker, sizeof marker) != 0)
        snprintf(marker, sizeof marker, "%s", kMarker);
    OVRA_POWER_HANDLE power{};
    bool rebooting = false;
    if (ovra_power_init(&power, nullptr, nullptr) != 1) {
        ZAVEL_LOG(2, "Error ovra_power_init");
    } else if (efs_replace(marker, "", 0, 0660) != 0) {
        ZAVEL_LOG(2, "Create LWM2M_SWMGM_FILE file failed");
        ovra_power_deinit(power);
    } else {
        rebooting = ovra_power_reboot(power) == 1;
        if (!rebooting) {
            ZAVEL_LOG(2, "Error ovra_power_reboot");
            ovra_power_deinit(power);
        }
    }
    if (rebooting) return;
    if (file_size_get(marker) == 0 && efs_unlink(marker) != 0)
        ZAVEL_LOG(2, "Removing LWM2M_SWMGM_FILE file failed");
    g_parked.reboot_failed(client);
}

void install_failed(SoftwareData *d) {
    d->phase = PHASE_DELIVERED;
    d->locked = 0;
    set_state(d, SW_STATE_DELIVERED, SW_RESULT_INSTALL_FAILED);
}

}  // namespace

namespace software_object {

void clear_mailbox(SoftwareData *d) {
    g_parked.clear(task_handle(d));
}

int manage_installation(SoftwareData *d) {
    if (d->state != SW_STATE_DELIVERED || d->locked) return 500;
    // A package whose manifest is gone (a restart since the download) has
    // nothing to install: that is no success.
    if (entry_count(d) == 0) {
        ZAVEL_LOG(2, "Manage Installation error %d", -2);
        install_failed(d);
        return 500;
    }
    d->locked = 1;
    // A module that never held an application lacks the targets.
    for (const char *dir : {ZAVEL_APP_MANIFEST_FILES_DIR, ZAVEL_APP_MANIFEST_OBJECTS_DIR})
        if (zavel_lwm2m_utils_files_is_directory(dir) != 0 && zavel_lwm2m_utils_files_make_dirs(dir) != 0)
            ZAVEL_LOG(2, "Failed creating %s", dir);
    if (zavel_lwm2m_utils_appManifest_install_files(&d->manifest) != 0 ||
        zavel_lwm2m_utils_appManifest_install_objects(&d->manifest) != 0) {
        ZAVEL_LOG(2, "Manage Installation error %d", -1);
        install_failed(d);
        return 500;
    }
    std::string path = std::string(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) + d->manifest_name;
    if (file_size_get(path.c_str()) == 0 && zavel_lwm2m_utils_files_remove(path.c_str()) != 0)
        ZAVEL_LOG(2, "DeleteManifestFile fail");
    set_state(d, SW_STATE_INSTALLED, SW_RESULT_INSTALLED);
    ovra_os_tmr timer{};
    if (g_timer_start(&timer, kRebootMs, delayed_reboot, d->client) != 0) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_tmr_start error");
        install_failed(d);
        return 500;
    }
    urc("INSTALLED REBOOT");
    return 200;
}

}  // namespace software_object

void Zavel_SwMgmObject_FotaEvent(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t size, void *payload,
                                 void *) {
    if (payload == nullptr || size < 1) {
        ZAVEL_LOG(2, "Bad arguments, resp_struct is NULL");
        return;
    }
    if (event != 0) return;
    uint8_t result = *static_cast<const uint8_t *>(payload);
    g_parked.park(handle, 0, result);
}

int Zavel_SwMgmObject_refreshState(StaticClient *client) {
    SoftwareData *d = data_of(client);
    if (d == nullptr) return -2;
    int16_t parked[Lwm2mUpdateParking::kResults];
    g_parked.take(task_handle(d), parked);
    const int download = parked[0];
    if (g_parked.take_reboot_failed(client)) install_failed(d);
    if (download >= 0) apply_download(d, download);

    uint8_t registered = 0;
    bool up = zavel_lwm2m_utils_is_registered(&registered) == 0 && registered;
    int rc = up ? controller_download(d) : -1;
    uint8_t available = 0;
    if (rc == 0 && zavel_lwm2m_init_get_file_info(d->task, &available) == 0 && available &&
        (rc = manifest_management(d)) != 0)
        ZAVEL_LOG(2, "Manifest management error");
    if (rc == 0 && (rc = controller_installation(d)) != 0) ZAVEL_LOG(2, "Preapare installation error");
    if (rc != 0)
        ZAVEL_LOG(3, "Zavel_SwMgmObject_refreshState failed: %d NET STATUS %s", rc, up ? "OK" : "NOK");
    return up ? rc : 0;
}

int Zavel_SwMgmObject_GetRefreshPeriod(StaticClient *client, uint32_t *seconds) {
    if (seconds == nullptr) {
        ZAVEL_LOG(3, "Get SwMgm refresh period failed %d", -2);
        return -2;
    }
    // No instance: a client of a mode without the object, asked every 8th tick.
    SoftwareData *d = data_of(client);
    if (d == nullptr) return -1;
    switch (d->phase) {
        case PHASE_MANIFEST:
        case 2:
        case PHASE_MANIFEST_OK:
        case PHASE_NEXT_FILE:
        case PHASE_FILE:
        case PHASE_ALL_FILES:
            *seconds = 2;
            break;
        default:
            *seconds = 4;
    }
    if (!d->active) *seconds = 0;
    return 0;
}

int Zavel_SwMgmObject_Reset(StaticClient *client) {
    SoftwareData *d = data_of(client);
    if (d == nullptr) {
        ZAVEL_LOG(2, "clientSwMgmObj error");
        return -1;
    }
    // The marker is left only by the reboot that follows an installation: on
    // a client that keeps no objects it is all that tells of it.
    char marker[128];
    if (zavel_lwm2m_spine_agent_file(zavel_lwm2m_init_get_task_agent_id(d->task), kMarker, marker,
                                     sizeof marker) == 0 &&
        file_size_get(marker) == 0 && d->state != SW_STATE_INSTALLED) {
        d->state = SW_STATE_INSTALLED;
        d->result = SW_RESULT_INSTALLED;
    }
    if (d->state == SW_STATE_INSTALLED && d->result == SW_RESULT_INSTALLED) {
        d->locked = 0;
        set_activation(d, true);
    } else if (d->state == SW_STATE_DOWNLOAD_STARTED) {
        // Cut during the download: it starts again from a new URI.
        reset_state_machine(d, false);
        set_result(d, SW_RESULT_INITIAL);
    }
    return 0;
}

void Zavel_SwMgmObject_SetTimerStart(ZavelSwTimerStart start) {
    g_timer_start = start ? start : zavel_lwm2m_utils_tmr_start;
}

int Zavel_SwMgmObject_ManifestDigest(const char *text, uint32_t length, uint8_t digest[32]) {
    if (text == nullptr || digest == nullptr) return -1;
    std::string_view in(text, length);
    std::string out;
    out.reserve(in.size());
    if (in.find('\n') != std::string_view::npos) {
        // One member a line: the checksum's line goes, and the comma it left
        // behind on the base URL's line.
        for (size_t at = 0; at < in.size();) {
            size_t nl = in.find('\n', at);
            size_t end = nl == std::string_view::npos ? in.size() : nl + 1;
            std::string_view line = in.substr(at, end - at);
            at = end;
            if (line.find("package_checksum") != std::string_view::npos) continue;
            if (line.find("\"baseUrl\"") != std::string_view::npos) {
                size_t body = line.size();
                while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) body--;
                if (body > 0 && line[body - 1] == ',') {
                    out.append(line.substr(0, body - 1));
                    out.append(line.substr(body));
                    continue;
                }
            }
            out.append(line);
        }
    } else {
        constexpr std::string_view kKey = ",\"package_checksum\":\"";
        size_t k = in.find(kKey);
        if (k == std::string_view::npos) {
            out.assign(in);
        } else {
            size_t close = in.find('"', k + kKey.size());
            if (close == std::string_view::npos) return -1;
            out.append(in.substr(0, k));
            out.append(in.substr(close + 1));
        }
    }
    char hex[65];
    zavel_lwm2m_sha256 *ctx = zavel_lwm2m_utils_sha256_create();
    if (ctx == nullptr) return -1;
    bool hashed = zavel_lwm2m_utils_sha256_update(ctx, out.data(), out.size()) == 0;
    if (zavel_lwm2m_utils_sha256_finish(ctx, hex, sizeof hex) != 65 || !hashed) return -1;
    for (int k = 0; k < 32; k++) {
        unsigned v = 0;
        if (sscanf(hex + 2 * k, "%2x", &v) != 1) return -1;
        digest[k] = uint8_t(v);
    }
    return 0;
}
