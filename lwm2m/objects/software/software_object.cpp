// The Software Update object's table, handler, URI write, Uninstall and the
// state setters that tell observers and persist the instance.
#include "lwm2m/objects/software/software_object.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/objects/software/software_data.h"

using namespace software_object;

namespace {

struct SoftwareProtocolRow {
    uint8_t kind;
    char prefix[10];
};
// Searched in order; ended by kind kProtocolNone. https only: the package's
// digests come from its own manifest, so the server's identity is all that
// vouches for it.
constexpr SoftwareProtocolRow kProtocols[] = {{kProtocolHttps, "https://"}, {kProtocolNone, ""}};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "PkgName", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    {1, "PkgVersion", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_R},
    // Every resource exists with the instance, the URI too.
    {3, "Package URI", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_W},
    {4, "Install", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {6, "Uninstall", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {7, "Update State", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
    {9, "Update Result", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
    {10, "Activate", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {11, "Deactivate", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {12, "Activation State", ResourceTypeEnum_TypeBoolean, 1, 1, LWM2M_OP_R},
};

// What outlives a restart; the URI, which starts an update, never does.
const uint16_t kPersistent[] = {0, 1, 7, 9, 12};

constexpr uint32_t kResultLimit = 60;

void start_record(void *record, StaticClient *client, int instance_id) {
    auto *d = static_cast<SoftwareData *>(record);
    d->client = client;
    d->instance = uint16_t(instance_id);
    d->task = ovra_os_taskCurrent();
    d->protocol = kProtocolNone;
    d->http.cid = zavel_lwm2m_init_get_task_apn_cid(d->task);
    snprintf(d->http.host, sizeof d->http.host, "%s", "127.0.0.1");
    d->http.port = 8080;
    snprintf(d->http.path, sizeof d->http.path, "%s", "/pubfile/lwm2m/manifest.json");
    d->http.timeout = 1800;
}

void end_record(void *record) {
    auto *d = static_cast<SoftwareData *>(record);
    appManifest_deleteInfo(&d->manifest);
}

// The instance's values as the core stores them; nothing while the client
// keeps no persistence.
void persist(SoftwareData *d, int r) {
    zavel_lwm2m_object_local_change(d->client, 9, d->instance, r);
    Lwm2mCoreContext *core = d->client && d->client->client ? d->client->client->core : nullptr;
    if (core == nullptr) return;
    int rc = Lwm2mCore_SaveObjectInstance(core, 9, d->instance);
    if (rc != 0 && rc != -3) ZAVEL_LOG(2, "Wrong persistency folder");
}

uint32_t match_protocol(std::string_view uri) {
    for (const SoftwareProtocolRow &row : kProtocols) {
        if (row.kind == kProtocolNone) break;
        if (uri.substr(0, strlen(row.prefix)) == row.prefix) return row.kind;
    }
    return kProtocolNone;
}

int write_uri(SoftwareData *d, const char *text, int length) {
    if (length >= kUriSize - 1) return 500;
    if (length == 0) {
        ZAVEL_LOG(2, "Package URI empty Error");
        return 500;
    }
    // A second URI while the manifest comes is taken and ignored; in any
    // other state but INITIAL it is refused.
    if (d->phase == PHASE_MANIFEST) {
        ZAVEL_LOG(3, "Process already on the way...");
        return 204;
    }
    if (d->state != SW_STATE_INITIAL) return 400;
    std::string_view uri(text, size_t(length));
    if (match_protocol(uri) == kProtocolNone) {
        // The scheme only: the rest may carry credentials.
        size_t scheme = std::min(uri.find(':'), size_t(16));
        ZAVEL_LOG(2, "Protocol %.*s is not supported", int(scheme), text);
        memset(d->uri, 0, sizeof d->uri);
        d->protocol = kProtocolNone;
        set_state(d, SW_STATE_INITIAL, SW_RESULT_INVALID_URI);
        return 204;
    }
    ZAVEL_LOG(3, "NEW URI CHANGE");
    clear_mailbox(d);
    memset(d->uri, 0, sizeof d->uri);
    memcpy(d->uri, text, size_t(length));
    d->protocol = kProtocolHttps;
    d->uri_changed = 1;
    d->active = 1;
    return 204;
}

// A write of the local API (the server sees these resources read-only) or
// of the stored instance at start: the value only, no state change.
int write_local(SoftwareData *d, int r, const void *bytes, int length) {
    const auto *b = static_cast<const uint8_t *>(bytes);
    int64_t number = 0;
    switch (r) {
        case 0:
        case 1: {
            char text[kTextSize];
            snprintf(text, sizeof text, "%.*s", length, static_cast<const char *>(bytes));
            snprintf(r == 0 ? d->pkg_name : d->pkg_version, kTextSize, "%s", text);
            return 204;
        }
        case 7:
        case 9:
            if (length < 1 || length > 8 || !Lwm2mCore_StoredInt(b, length, &number) || number < 0 ||
                number > 0xFFFFFFFFll)
                return 500;
            (r == 7 ? d->state : d->result) = uint32_t(number);
            return 204;
        case 12:
            if (length < 1) return 500;
            d->activation = b[0] != 0;
            return 204;
        default:
            return 500;
    }
}

int read_resource(SoftwareData *d, int r, void **value, int *length) {
    switch (r) {
        case 0:
            return zavel_lwm2m_object_reply_text(d->pkg_name, value, length);
        case 1:
            return zavel_lwm2m_object_reply_text(d->pkg_version, value, length);
        case 7:
            return zavel_lwm2m_object_reply_int(d->state, value, length);
        case 9:
            return zavel_lwm2m_object_reply_int(d->result, value, length);
        case 12:
            return zavel_lwm2m_object_reply_bool(d->activation != 0, value, length);
        case 3:
            // The core's own read before a write (the server cannot read it).
            return zavel_lwm2m_object_reply_text(d->uri, value, length);
        default:
            return 500;
    }
}

int uninstall(SoftwareData *d, const void *argument, int length) {
    if (d->state != SW_STATE_INITIAL && d->state != SW_STATE_DOWNLOADED && d->state != SW_STATE_DELIVERED &&
        d->state != SW_STATE_INSTALLED)
        return 500;
    std::string_view arg(static_cast<const char *>(argument), argument ? size_t(length < 0 ? 0 : length) : 0);
    if (arg.empty() || arg == "0") return 200;
    if (arg != "1" && arg != "9") return 500;
    if (d->locked || (arg == "1" && d->state != SW_STATE_INSTALLED)) {
        ZAVEL_LOG(2, "ResetStateMachine_Arg_1 failed %d", -1);
        return 500;
    }
    reset_state_machine(d, arg == "9");
    return 200;
}

int execute(SoftwareData *d, int r, void **value, int *length) {
    switch (r) {
        case 4:
            return manage_installation(d);
        case 6:
            return uninstall(d, value ? *value : nullptr, length ? *length : 0);
        case 10:
        case 11:
            return 200;
        default:
            return 500;
    }
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    (void)ri;
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    // The read-only rows take the local writes: the opening checks run as
    // for a read.
    int rc = zavel_lwm2m_object_handler_begin(&zavel_sw_mgmt_object, client,
                                              op == LWM2M_H_WRITE ? LWM2M_H_READ : op, o, i, r, &e, &done);
    if (rc || done) return rc;
    auto *d = static_cast<SoftwareData *>(e->record);
    if (op == LWM2M_H_CREATE_RESOURCE) return 201;
    if (op == LWM2M_H_DELETE_RESOURCE) return 202;
    if (op == LWM2M_H_EXECUTE) return execute(d, r, value, length);
    if (value == nullptr || length == nullptr) return 500;
    if (op == LWM2M_H_READ) return read_resource(d, r, value, length);
    if (op != LWM2M_H_WRITE || *length < 0) return 500;
    rc = r == 3 ? write_uri(d, static_cast<const char *>(*value), *length)
                : write_local(d, r, *value, *length);
    if (rc == 204 && changed) *changed = true;
    return rc;
}

// The stored values of the instance (state, result, activation, name,
// version) come back through the handler.
void load_stored(StaticClient *client, int instance_id) {
    Lwm2mCoreContext *core = client->client ? client->client->core : nullptr;
    if (core == nullptr) return;
    int kind = Lwm2mCore_SelectDirKind(core->working_folder);
    if (kind != DirKind_Current && kind != DirKind_Bootstrap) return;
    char path[160];
    snprintf(path, sizeof path, "%s%s9_%d", core->working_folder, Lwm2mCore_DirName(kind), instance_id);
    if (file_size_get(path) == 0) Lwm2mCore_LoadObjectInstance(core, path, nullptr);
}

void create_instance(StaticClient *client, int instance_id) {
    // The agent task's software-update handle, its downloads' service.
    if (zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_2) == 0) {
        OVRA_FOTA_HANDLE h = nullptr;
        if (ovra_fota_init(&h, Zavel_SwMgmObject_FotaEvent, client) == 1 &&
            setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_FOTA_2, reinterpret_cast<uintptr_t>(h)) != 0) {
            ZAVEL_LOG(2, "Invalid argument");
            ovra_fota_deinit(h);
        }
    }
    zavel_lwm2m_object_create_instance(&zavel_sw_mgmt_object, client, instance_id);
    load_stored(client, instance_id);
}

}  // namespace

const Lwm2mObjectModule zavel_sw_mgmt_object = {9,
                                                "Software Update",
                                                0,
                                                1,
                                                kRows,
                                                sizeof kRows / sizeof kRows[0],
                                                kPersistent,
                                                sizeof kPersistent / sizeof kPersistent[0],
                                                0x08u,
                                                false,
                                                sizeof(SoftwareData),
                                                start_record,
                                                handler,
                                                create_instance,
                                                nullptr,
                                                nullptr,
                                                end_record};

namespace software_object {

SoftwareData *data_of(StaticClient *client, int instance) {
    if (client == nullptr) return nullptr;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e =
        zavel_lwm2m_object_instance_data(&zavel_sw_mgmt_object, client, instance, nullptr, 0);
    SoftwareData *d = e ? static_cast<SoftwareData *>(e->record) : nullptr;
    zavel_lwm2m_objects_unlock();
    return d;
}

void set_result(SoftwareData *d, uint32_t result) {
    if (result >= kResultLimit) return;
    d->result = result;
    persist(d, 9);
}

void set_activation(SoftwareData *d, bool on) {
    d->activation = on;
    persist(d, 12);
}

void set_text(SoftwareData *d, int which, const char *text) {
    snprintf(which == 0 ? d->pkg_name : d->pkg_version, kTextSize, "%s", text ? text : "");
    persist(d, which == 0 ? 0 : 1);
}

void drop_download(SoftwareData *d) {
    if (d->manifest_name[0]) {
        char path[160];
        snprintf(path, sizeof path, "%s%s", ZAVEL_APP_MANIFEST_DOWNLOAD_DIR, d->manifest_name);
        if (file_size_get(path) == 0 && zavel_lwm2m_utils_files_remove(path) != 0)
            ZAVEL_LOG(2, "DeleteManifestFile fail");
    }
    appManifest_deleteInfo(&d->manifest);
    d->entry = 0;
    if (zavel_lwm2m_utils_files_is_directory(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) == 0 &&
        zavel_lwm2m_utils_files_remove_tree(ZAVEL_APP_MANIFEST_DOWNLOAD_DIR) != 0)
        ZAVEL_LOG(2, "Delete files in default path download fail");
}

void set_state(SoftwareData *d, uint32_t state, uint32_t result) {
    if (result < kResultLimit) d->result = result;
    if (state == SW_STATE_INITIAL) {
        d->active = 0;
        d->locked = 0;
        d->phase = PHASE_IDLE;
        drop_download(d);
        if (zavel_lwm2m_utils_debug_urc("#LWM2MINFO: \"SWMGM\",\"INITIAL\"", 1) != 0)
            ZAVEL_LOG(2, "SWMGM OBJ - error sending URC");
    }
    d->state = state;
    zavel_lwm2m_object_local_change(d->client, 9, d->instance, 9);
    persist(d, 7);
}

void reset_state_machine(SoftwareData *d, bool keep_active) {
    uint8_t active = d->active;
    d->activation = 0;
    d->pkg_name[0] = d->pkg_version[0] = '\0';
    memset(d->uri, 0, sizeof d->uri);
    d->protocol = kProtocolNone;
    d->uri_changed = 0;
    clear_mailbox(d);
    set_state(d, SW_STATE_INITIAL, kResultLimit);
    if (keep_active) d->active = active;
    for (int r : {0, 1, 12}) zavel_lwm2m_object_local_change(d->client, 9, d->instance, r);
}

}  // namespace software_object

int Zavel_SwMgmObject_GetState(StaticClient *client, uint32_t *state, uint32_t *result) {
    SoftwareData *d = data_of(client);
    if (d == nullptr) return -1;
    if (state) *state = d->state;
    if (result) *result = d->result;
    return 0;
}
