// The Firmware Update object's table, handler, URI write and URI parsers.
#include "lwm2m/objects/firmware/firmware_object.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "fota/agent/fota_events.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/objects/firmware/firmware_data.h"

using namespace firmware_object;

namespace {

struct FirmwareProtocolRow {
    uint32_t id;
    char prefix[12];
};
// Searched in order; ended by kProtocolEnd.
constexpr FirmwareProtocolRow kProtocols[] = {
    {0, "coap://"}, {1, "coaps://"}, {2, "http://"}, {3, "https://"}, {99, "ftp://"}, {kProtocolEnd, ""},
};

constexpr Lwm2mObjectResourceRow kPackage{0, "Package", ResourceTypeEnum_TypeOpaque, 1, 1, LWM2M_OP_W};
constexpr Lwm2mObjectResourceRow kUri{1, "Package URI", ResourceTypeEnum_TypeString, 1, 1, LWM2M_OP_RW};
constexpr Lwm2mObjectResourceRow kUpdate{2, "Update", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E};
constexpr Lwm2mObjectResourceRow kState{3, "State", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R};
constexpr Lwm2mObjectResourceRow kSupportedObjects{
    4, "Update Supported Objects", ResourceTypeEnum_TypeBoolean, 1, 1, LWM2M_OP_RW};
constexpr Lwm2mObjectResourceRow kResult{5, "Update Result", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R};
constexpr Lwm2mObjectResourceRow kName{6, "PkgName", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R};
constexpr Lwm2mObjectResourceRow kVersion{7, "PkgVersion", ResourceTypeEnum_TypeString, 0, 1, LWM2M_OP_R};
constexpr Lwm2mObjectResourceRow kProtocolSupport{
    8, "Firmware Update Protocol Support", ResourceTypeEnum_TypeInteger, 1, 2, LWM2M_OP_R};
constexpr Lwm2mObjectResourceRow kDelivery{
    9, "Firmware Update Delivery Method", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R};
// Resource 4 only in customization mode 0.
const Lwm2mObjectResourceRow kRows[] = {kPackage, kUri,     kUpdate,          kState,   kResult,
                                        kName,    kVersion, kProtocolSupport, kDelivery};
const Lwm2mObjectResourceRow kRowsMode0[] = {kPackage, kUri,  kUpdate,  kState,           kSupportedObjects,
                                             kResult,  kName, kVersion, kProtocolSupport, kDelivery};

struct Settings {
    char host[FOTA_HTTP_HOST_MAX] = "127.0.0.1";
    uint16_t port = 8080;
    char path[kUriSize] = "/fota/package.bin";
    bool ftp = false;
} g_settings;

void start_record(void *record, StaticClient *client, int) {
    auto *d = static_cast<FirmwareData *>(record);
    d->client = client;
    d->task = ovra_os_taskCurrent();
    d->hook = zavel_lwm2m_utils_fota_manage;
    reset_sm(d);
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed);

void create_instance(StaticClient *client, int instance_id);

int write_uri(FirmwareData *d, const char *text, int length);

// The FOTA permission; a failure to read it counts as allowed.
bool fota_allowed(const char *failure) {
    uint8_t allowed = 1;
    if (zavel_lwm2m_utils_fota_is_allowed(&allowed) != 0) {
        ZAVEL_LOG(2, "%s", failure);
        allowed = 1;
    }
    if (allowed) return true;
    ZAVEL_LOG(2, "Fota request is rejected due to fota settings");
    if (zavel_lwm2m_utils_fota_send_ring(LWM2M_FOTA_EVENT_REJECTED) != 0)
        ZAVEL_LOG(2, "Failed sending the FOTA reject URC");
    return false;
}

int read_resource(FirmwareData *d, int r, int ri, void **value, int *length) {
    switch (r) {
        case 1: {
            char masked[kUriSize];
            Zavel_FirmwareObject_MaskUri(d->uri, masked, sizeof masked);
            return zavel_lwm2m_object_reply_text(masked, value, length);
        }
        case 3:
            return zavel_lwm2m_object_reply_int(d->state, value, length);
        case 4:
            return zavel_lwm2m_object_reply_bool(d->supported_objects != 0, value, length);
        case 5:
            return zavel_lwm2m_object_reply_int(d->result, value, length);
        case 6:
            return zavel_lwm2m_object_reply_text(
                d->pkg_name[0] == '\0' && zavel_lwm2m_appconfig_get_mode() == 1 ? "-" : d->pkg_name, value,
                length);
        case 7: {
            char version[256] = "";
            if (zavel_lwm2m_utils_get_fw_version(version, sizeof version) != 0) return 500;
            version[strcspn(version, "\r\n")] = '\0';
            return zavel_lwm2m_object_reply_text(version, value, length);
        }
        case 8: {
            uint32_t n = ri < 0 ? 0 : uint32_t(ri);
            if (n >= d->protocol_count) return 500;
            return zavel_lwm2m_object_reply_int(d->protocols[n], value, length);
        }
        case 9:
            return zavel_lwm2m_object_reply_int(d->delivery, value, length);
        default:
            return 500;
    }
}

int execute_update(FirmwareData *d) {
    if ((d->state != FW_STATE_DOWNLOADED && d->state != FW_STATE_UPDATING) ||
        zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1) == 0)
        return 400;
    if (d->state == FW_STATE_DOWNLOADED) {
        set_state_and_result(d, FW_STATE_UPDATING, FW_RESULT_INITIAL);
        if (start_update(d) != 0) return 500;
    }
    return 200;
}

int write_resource(FirmwareData *d, int r, const void *bytes, int length) {
    switch (r) {
        case 0: {
            int rc = 500;
            if (fota_allowed("Failed retrieving the fota mode") && d->delivery != 0) rc = 204;
            reset_check(d);
            return rc;
        }
        case 1:
            return write_uri(d, static_cast<const char *>(bytes), length);
        case 4: {
            int64_t flag = 0;
            if (length < 1 || length > 8 ||
                !Lwm2mCore_StoredInt(static_cast<const uint8_t *>(bytes), length, &flag))
                return 500;
            d->supported_objects = flag != 0;
            return 204;
        }
        default:
            return 500;
    }
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    const Lwm2mObjectModule *m =
        zavel_lwm2m_appconfig_get_mode() == 0 ? &zavel_firmware_object_mode0 : &zavel_firmware_object;
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(m, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    auto *d = static_cast<FirmwareData *>(e->record);
    // The core makes and drops the instance's resources of the rows.
    if (op == LWM2M_H_CREATE_RESOURCE) return 201;
    if (op == LWM2M_H_DELETE_RESOURCE) return 202;
    if (op == LWM2M_H_READ) return value && length ? read_resource(d, r, ri, value, length) : 500;
    if (op == LWM2M_H_EXECUTE) return r == 2 ? execute_update(d) : 500;
    if (op != LWM2M_H_WRITE || value == nullptr || length == nullptr || *length < 0) return 500;
    rc = write_resource(d, r, *value, *length);
    if (rc == 204 && changed) *changed = true;
    return rc;
}

void create_instance(StaticClient *client, int instance_id) {
    // The agent task's firmware-update handle (modes 0, 3 and 4), opened
    // here when the agent has none yet.
    int mode = zavel_lwm2m_appconfig_get_mode();
    if ((mode == 0 || mode == 3 || mode == 4) &&
        zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_FOTA_1) == 0) {
        OVRA_FOTA_HANDLE h = nullptr;
        if (ovra_fota_init(&h, Zavel_FirmwareObject_FotaEvent, client) == 1 &&
            setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_FOTA_1, reinterpret_cast<uintptr_t>(h)) != 0) {
            ZAVEL_LOG(2, "Failed storing the firmware-update handle");
            ovra_fota_deinit(h);
        }
    }
    const Lwm2mObjectModule *m =
        zavel_lwm2m_appconfig_get_mode() == 0 ? &zavel_firmware_object_mode0 : &zavel_firmware_object;
    zavel_lwm2m_object_create_instance(m, client, instance_id);
    // An update this kind of server started before the reboot: the boot-time
    // install left the success marker, or it failed. The markers stay until
    // the next download (the maker's agent enables itself on them).
    if (zavel_lwm2m_utils_fota_sync_marker_exists(mode == 3 ? 0 : 1) == 0) {
        zavel_lwm2m_objects_lock();
        Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(m, client, instance_id, nullptr, 0);
        if (e && e->record)
            static_cast<FirmwareData *>(e->record)->result =
                zavel_lwm2m_utils_fota_success_marker_exists() == 0 ? FW_RESULT_SUCCESS
                                                                    : FW_RESULT_UPDATE_FAILED;
        zavel_lwm2m_objects_unlock();
    }
}

uint32_t match_protocol(std::string_view uri) {
    for (const FirmwareProtocolRow &row : kProtocols) {
        if (row.id == kProtocolEnd) break;
        if (uri.substr(0, strlen(row.prefix)) == row.prefix) return row.id;
    }
    return kProtocolEnd;
}

bool supported(const FirmwareData *d, uint32_t id) {
    for (uint32_t k = 0; k < d->protocol_count && k < 5; k++)
        if (d->protocols[k] == id) return true;
    return false;
}

int write_uri(FirmwareData *d, const char *text, int length) {
    if (length >= 255) {
        if (length >= kUriSize) {
            if (d->state == FW_STATE_DOWNLOADING || d->state == FW_STATE_UPDATING) return 400;
            set_result(d, FW_RESULT_INVALID_URI);
        }
        return 500;
    }
    if (length == 0) {
        set_uris(d, "", 0, kProtocolEnd, "", 0, kProtocolEnd, nullptr, -1);
        if (reset_controller(d) != 0) {
            ZAVEL_LOG(2, "An error occured when resetting the firmware object controller");
            return 500;
        }
        zavel_lwm2m_utils_fota_reset_internal_status(d->task);
        return 204;
    }
    if (!fota_allowed("Failed retrieving the fota mode")) return 500;
    if (d->state == FW_STATE_DOWNLOADING || d->state == FW_STATE_UPDATING) return 400;
    std::string_view uri(text, size_t(length));
    uint32_t id = match_protocol(uri);
    if (id == kProtocolEnd) {
        set_uris(d, "", 0, kProtocolEnd, nullptr, -1, d->pending_protocol, nullptr, -1);
        set_result(d, FW_RESULT_INVALID_URI);
    } else if (!supported(d, id) || (id != kProtocolHttp && id != kProtocolHttps && id != kProtocolFtp)) {
        set_uris(d, "", 0, kProtocolEnd, nullptr, -1, d->pending_protocol, nullptr, -1);
        set_result(d, FW_RESULT_UNSUPPORTED_PROTOCOL);
    } else {
        zavel_lwm2m_utils_fota_reset_internal_status(d->task);
        uint8_t persistency = 1;
        if (zavel_lwm2m_appconfig_get_persistency_check(&persistency) != 0) {
            ZAVEL_LOG(2, "Failed reading the persistency check");
            persistency = 1;
        }
        if (persistency && fota_urc_event_send(11, nullptr, 0) != 1) ZAVEL_LOG(3, "Failed sending URC");
        zavel_lwm2m_utils_fota_set_internal_status(d->task, 1);
        if (d->phase == PHASE_DOWNLOADING) {
            set_uris(d, nullptr, -1, d->protocol, text, length, id, nullptr, -1);
        } else {
            ZAVEL_LOG(3, "NEW URI CHANGE");
            d->new_uri = 1;
            clear_mailbox(d);
            set_uris(d, text, length, id, nullptr, -1, d->pending_protocol, nullptr, -1);
        }
        if (persistency) {
            d->ongoing = 1;
            set_result(d, FW_RESULT_INITIAL);
        }
    }
    reset_check(d);
    return 204;
}

}  // namespace

const Lwm2mObjectModule zavel_firmware_object = {5,
                                                 "Firmware Update",
                                                 0,
                                                 1,
                                                 kRows,
                                                 sizeof kRows / sizeof kRows[0],
                                                 nullptr,
                                                 0,
                                                 0x18u,  // modes 3 and 4
                                                 false,
                                                 sizeof(FirmwareData),
                                                 start_record,
                                                 handler,
                                                 create_instance};
const Lwm2mObjectModule zavel_firmware_object_mode0 = {5,
                                                       "Firmware Update",
                                                       0,
                                                       1,
                                                       kRowsMode0,
                                                       sizeof kRowsMode0 / sizeof kRowsMode0[0],
                                                       nullptr,
                                                       0,
                                                       0x01u,
                                                       false,
                                                       sizeof(FirmwareData),
                                                       start_record,
                                                       handler,
                                                       create_instance};

namespace firmware_object {

void reset_sm(FirmwareData *d) {
    StaticClient *client = d->client;
    ovra_os_task task = d->task;
    ZavelFirmwareHook hook = d->hook;
    memset(d, 0, sizeof *d);
    d->client = client;
    d->task = task;
    d->hook = hook;
    d->protocol = d->pending_protocol = kProtocolEnd;
    const uint32_t list[5] = {kProtocolHttp, kProtocolHttps, kProtocolFtp, 0, 1};
    memcpy(d->protocols, list, sizeof list);
    d->protocol_count = g_settings.ftp ? 3 : 2;
    d->ftp.passive = 1;
    d->ftp.cid = zavel_lwm2m_init_get_task_apn_cid(task);
    d->http.cid = d->ftp.cid;
    snprintf(d->http.host, sizeof d->http.host, "%s", g_settings.host);
    d->http.port = g_settings.port;
    snprintf(d->http.path, sizeof d->http.path, "%s", g_settings.path);
    d->http.timeout = 1800;
}

int set_uris(FirmwareData *d, const char *current, int current_length, uint32_t protocol, const char *pending,
             int pending_length, uint32_t pending_protocol, const char *second, int second_length) {
    if (d == nullptr || current_length >= kUriSize || pending_length >= kUriSize || second_length >= kUriSize)
        return -2;
    auto put = [](char *field, const char *text, int length) {
        if (length < 0) return;
        memset(field, 0, kUriSize);
        if (text) memcpy(field, text, size_t(length));
    };
    put(d->uri, current, current_length);
    put(d->pending, pending, pending_length);
    put(d->second, second, second_length);
    d->protocol = protocol;
    d->pending_protocol = pending_protocol;
    return 0;
}

}  // namespace firmware_object

void Zavel_FirmwareObject_SetDefaultServer(const char *host, uint16_t port, const char *path) {
    if (host) snprintf(g_settings.host, sizeof g_settings.host, "%s", host);
    if (port) g_settings.port = port;
    if (path) snprintf(g_settings.path, sizeof g_settings.path, "%s", path);
}

void Zavel_FirmwareObject_SetFtpSupported(int on) {
    g_settings.ftp = on != 0;
}

namespace {

bool copy_out(std::string_view s, char *out, int size) {
    if (s.empty() || int(s.size()) >= size) return false;
    memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
}

}  // namespace

int Zavel_FirmwareObject_ParseHttpUri(const char *uri, int secure, char *host, int host_size, uint16_t *port,
                                      char *path, int path_size) {
    if (uri == nullptr || host == nullptr || port == nullptr || path == nullptr) return -1;
    std::string_view s(uri);
    size_t scheme = s.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return -1;
    s.remove_prefix(scheme + 3);
    size_t slash = s.find('/');
    if (slash == std::string_view::npos) return -1;
    std::string_view authority = s.substr(0, slash), rest = s.substr(slash);
    uint32_t number = secure ? 443 : 80;
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        if (digits.empty() || digits.size() > 5) return -1;
        number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return -1;
            number = number * 10 + uint32_t(c - '0');
        }
        if (number < 1 || number > 65535) return -1;
    }
    // The path is one word: the first blank ends it.
    rest = rest.substr(0, rest.find_first_of(" \t\r\n"));
    if (rest.size() < 2 || !copy_out(authority, host, host_size) || !copy_out(rest, path, path_size))
        return -1;
    *port = uint16_t(number);
    return 0;
}

int Zavel_FirmwareObject_ParseFtpUri(const char *uri, char *user, int user_size, char *password,
                                     int password_size, char *url, int url_size) {
    if (uri == nullptr || user == nullptr || password == nullptr || url == nullptr) return -1;
    std::string_view s(uri);
    size_t scheme = s.find("://");
    if (scheme == std::string_view::npos) return -1;
    s.remove_prefix(scheme + 3);
    size_t colon = s.find(':'), at = s.rfind('@');
    if (colon == std::string_view::npos || at == std::string_view::npos || colon > at) return -1;
    std::string_view rest = s.substr(at + 1);
    if (rest.empty() || int(rest.size() + 6) >= url_size) return -1;
    if (!copy_out(s.substr(0, colon), user, user_size) ||
        !copy_out(s.substr(colon + 1, at - colon - 1), password, password_size))
        return -1;
    snprintf(url, size_t(url_size), "ftp://%.*s", int(rest.size()), rest.data());
    return 0;
}

void Zavel_FirmwareObject_MaskUri(const char *uri, char *out, int size) {
    if (out == nullptr || size <= 0) return;
    std::string_view s(uri ? uri : "");
    size_t scheme = s.find("://");
    size_t at = s.rfind('@');
    size_t colon = scheme == std::string_view::npos ? std::string_view::npos : s.find(':', scheme + 3);
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
        snprintf(out, size_t(size), "%.*s", int(s.size()), s.data());
        return;
    }
    snprintf(out, size_t(size), "%.*s******%.*s", int(colon + 1), s.data(), int(s.size() - at),
             s.data() + at);
}
