// Default agent services of the LwM2M core and the helpers it shares with
// the agent.
#include "lwm2m/core/agent_services.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

void default_log(const char *file, int line, int trace_class, int level, const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    ovra_trace_emit(file, line, trace_class, level, "%s", text);
}

int default_customization(char *, size_t) {
    return -1;
}
int default_task_agent_index() {
    return -1;
}
void *default_task_settings() {
    return nullptr;
}
Lwm2mContentTypes *default_content_types() {
    return nullptr;
}
int default_acl_mode() {
    return 0;
}
void *default_objects_context() {
    return nullptr;
}

int default_files_get_content(const char *path, zavel_lwm2m_generic_data *data) {
    if (path == nullptr || data == nullptr) return -1;
    struct efs_stat st {};
    if (efs_stat(path, &st) != 0) return -1;
    int fd = efs_open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    size_t size = size_t(st.st_size);
    uint8_t *bytes = static_cast<uint8_t *>(ovra_os_malloc(size + 1));
    if (bytes == nullptr) {
        efs_close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < size) {
        long n = efs_read(fd, bytes + got, size - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    efs_close(fd);
    if (got != size) {
        ovra_os_free(bytes);
        return -1;
    }
    bytes[size] = 0;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
    data->bytes = bytes;
    data->size = uint32_t(size);
    return 0;
}

// Whole-file writes replace the file at once: a cut leaves the old one.
int default_files_set_content(const char *path, const zavel_lwm2m_generic_data *data, int append) {
    if (path == nullptr || data == nullptr) return -1;
    if (!append) return efs_replace(path, data->bytes, data->size, 0644) == 0 ? 0 : -1;
    int fd = efs_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return -1;
    long n = data->size ? efs_write(fd, data->bytes, data->size) : 0;
    efs_close(fd);
    return n == long(data->size) ? 0 : -1;
}

int default_files_remove(const char *path) {
    struct efs_stat st {};
    if (path == nullptr) return -1;
    if (efs_stat(path, &st) != 0) return 0;
    return efs_unlink(path) == 0 ? 0 : -1;
}

int default_files_make_dir(const char *path) {
    struct efs_stat st {};
    if (path == nullptr) return -1;
    if (efs_stat(path, &st) == 0) return 0;
    return efs_mkdir(path, 0755) == 0 ? 0 : -1;
}

int default_timestamp_ms(uint64_t *out) {
    struct timespec ts {};
    if (out == nullptr || clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    *out = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return 0;
}

int default_rtc_seconds(uint64_t *out) {
    if (out == nullptr) return -1;
    *out = uint64_t(time(nullptr));
    return 0;
}

int default_primitive_send(int, int, void *) {
    return -1;
}

int default_send_srv_info(int, int, int) {
    return 0;
}

int default_net_registered(int) {
    return 1;
}

int default_provisioned_psk(int, uint8_t *, size_t *, uint8_t *, size_t *) {
    return -1;
}

const char *default_carrier_name(int agent) {
    static const char *const kNames[] = {"ZVL", "VZW", "ATT", "DCM", "TMO"};
    return agent >= 0 && agent < int(sizeof kNames / sizeof *kNames) ? kNames[agent] : "---";
}

int default_store_server_info(int, const Lwm2mServerInfo *) {
    return -3;
}

int default_load_server_info(int, Lwm2mServerInfo *, int, int *count) {
    if (count) *count = 0;
    return -3;
}

int default_ack_timeout(int, int *) {
    return -1;
}

int default_obs_queue_add(int, const Lwm2mQueuedNotification *) {
    return -3;
}

int default_obs_queue_get(int, int, Lwm2mQueuedNotification *) {
    return -3;
}

int default_obs_queue_remove(int, int) {
    return -3;
}

int default_app_config_mode(int) {
    return 3;
}

int default_carrier_server(int) {
    return 0;
}

int default_server_kind(int) {
    return 0;
}

int default_store_observation(int, const Lwm2mObservationInfo *, int) {
    return -3;
}

int default_load_observations(int, Lwm2mObservationSink, void *, int *failed) {
    if (failed) *failed = 0;
    return -3;
}

int default_store_attributes(int, const Lwm2mAttributeInfo *) {
    return -3;
}

int default_load_attributes(int, Lwm2mAttributeSink, void *, int *failed) {
    if (failed) *failed = 0;
    return -3;
}

int default_store_coap_details(int, const Lwm2mCoapDetails *) {
    return -3;
}

int default_load_coap_details(int, Lwm2mCoapDetailsSink, void *, int *failed) {
    if (failed) *failed = 0;
    return -3;
}

int default_network_bearer(int) {
    return 8;
}

int default_remove_custom_dir(int) {
    return 0;
}

int default_reset_connection_data(int, int) {
    return -3;
}

constexpr Lwm2mAgentServices kDefaults = {
    default_log,
    default_customization,
    default_task_agent_index,
    default_task_settings,
    default_files_get_content,
    default_files_set_content,
    default_files_remove,
    default_files_make_dir,
    nullptr,
    nullptr,
    default_objects_context,
    default_acl_mode,
    default_content_types,
    default_timestamp_ms,
    default_rtc_seconds,
    default_primitive_send,
    default_send_srv_info,
    default_net_registered,
    default_provisioned_psk,
    default_carrier_name,
    default_store_server_info,
    default_load_server_info,
    default_ack_timeout,
    default_obs_queue_add,
    default_obs_queue_get,
    default_obs_queue_remove,
    default_app_config_mode,
    default_carrier_server,
    default_server_kind,
    default_store_observation,
    default_load_observations,
    default_store_attributes,
    default_load_attributes,
    default_store_coap_details,
    default_load_coap_details,
    default_network_bearer,
    default_remove_custom_dir,
    default_reset_connection_data,
};

Lwm2mAgentServices _installed = kDefaults;
std::atomic<const Lwm2mAgentServices *> _services{&kDefaults};

template <typename F>
void fill(F &slot, F fallback) {
    if (slot == nullptr) slot = fallback;
}

}  // namespace

const Lwm2mAgentServices *lwm2m_agent_services(void) {
    return _services.load(std::memory_order_acquire);
}

Lwm2mAgentServices lwm2m_agent_services_defaults(void) {
    return kDefaults;
}

void lwm2m_agent_services_install(const Lwm2mAgentServices *services) {
    if (services == nullptr) {
        _services.store(&kDefaults, std::memory_order_release);
        return;
    }
    Lwm2mAgentServices t = *services;
    fill(t.log, kDefaults.log);
    fill(t.customization, kDefaults.customization);
    fill(t.task_agent_index, kDefaults.task_agent_index);
    fill(t.task_settings, kDefaults.task_settings);
    fill(t.files_get_content, kDefaults.files_get_content);
    fill(t.files_set_content, kDefaults.files_set_content);
    fill(t.files_remove, kDefaults.files_remove);
    fill(t.files_make_dir, kDefaults.files_make_dir);
    fill(t.objects_context, kDefaults.objects_context);
    fill(t.content_types, kDefaults.content_types);
    fill(t.acl_mode, kDefaults.acl_mode);
    fill(t.timestamp_ms, kDefaults.timestamp_ms);
    fill(t.rtc_seconds, kDefaults.rtc_seconds);
    fill(t.primitive_send, kDefaults.primitive_send);
    fill(t.send_srv_info, kDefaults.send_srv_info);
    fill(t.net_registered, kDefaults.net_registered);
    fill(t.provisioned_psk, kDefaults.provisioned_psk);
    fill(t.carrier_name, kDefaults.carrier_name);
    fill(t.store_server_info, kDefaults.store_server_info);
    fill(t.load_server_info, kDefaults.load_server_info);
    fill(t.ack_timeout, kDefaults.ack_timeout);
    fill(t.obs_queue_add, kDefaults.obs_queue_add);
    fill(t.obs_queue_get, kDefaults.obs_queue_get);
    fill(t.obs_queue_remove, kDefaults.obs_queue_remove);
    fill(t.app_config_mode, kDefaults.app_config_mode);
    fill(t.carrier_server, kDefaults.carrier_server);
    fill(t.server_kind, kDefaults.server_kind);
    fill(t.store_observation, kDefaults.store_observation);
    fill(t.load_observations, kDefaults.load_observations);
    fill(t.store_attributes, kDefaults.store_attributes);
    fill(t.load_attributes, kDefaults.load_attributes);
    fill(t.store_coap_details, kDefaults.store_coap_details);
    fill(t.load_coap_details, kDefaults.load_coap_details);
    fill(t.network_bearer, kDefaults.network_bearer);
    fill(t.remove_custom_dir, kDefaults.remove_custom_dir);
    fill(t.reset_connection_data, kDefaults.reset_connection_data);
    // Installed once at start-up, before any agent task runs.
    _installed = t;
    _services.store(&_installed, std::memory_order_release);
}

void lwm2m_core_log(const char *file, int line, int level, const char *format, ...) {
    const char *base = strrchr(file, '/');
    va_list args;
    va_start(args, format);
    lwm2m_agent_services()->log(base ? base + 1 : file, line, TC_LWM2M, level, format, args);
    va_end(args);
}

int zavel_lwm2m_utils_generic_data_set(zavel_lwm2m_generic_data *data, const void *bytes, size_t size) {
    if (data == nullptr || (bytes == nullptr && size > 0) || size > UINT32_MAX) return -1;
    uint8_t *copy = static_cast<uint8_t *>(ovra_os_malloc(size ? size : 1));
    if (copy == nullptr) return -1;
    if (size) memcpy(copy, bytes, size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, data);
    data->bytes = copy;
    data->size = uint32_t(size);
    return 0;
}

void zavel_lwm2m_utils_generic_data_reset(const char *, int, zavel_lwm2m_generic_data *data) {
    if (data == nullptr) return;
    ovra_os_free(data->bytes);
    data->bytes = nullptr;
    data->size = 0;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

int zavel_lwm2m_utils_generic_hex_to_bytes(uint8_t *out, const char *hex, size_t len) {
    if (out == nullptr || hex == nullptr || len % 2 != 0) return 0;
    for (size_t i = 0; i < len; i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return 0;
        out[i / 2] = uint8_t(hi << 4 | lo);
    }
    return 1;
}

void lwm2m_bytes_to_hex(char *out, const uint8_t *bytes, size_t len) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * len] = '\0';
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

int lwm2m_base64_encode(const uint8_t *in, size_t len, char *out, size_t out_size) {
    size_t need = (len + 2) / 3 * 4;
    if (out == nullptr || (in == nullptr && len > 0) || out_size < need + 1 || need > INT32_MAX) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < len) v |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < len) v |= in[i + 2];
        out[o++] = kB64[v >> 18 & 63];
        out[o++] = kB64[v >> 12 & 63];
        out[o++] = i + 1 < len ? kB64[v >> 6 & 63] : '=';
        out[o++] = i + 2 < len ? kB64[v & 63] : '=';
    }
    out[o] = '\0';
    return int(o);
}

int lwm2m_base64_decode(const char *in, size_t len, uint8_t *out, size_t out_size) {
    if (in == nullptr || len % 4 != 0) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = in[i + k];
            if (c == '=' && i + 4 == len && k >= 2) {
                v[k] = 0;
                pad++;
            } else if (pad > 0 || (v[k] = b64_value(c)) < 0) {
                return -1;
            }
        }
        uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        int n = 3 - pad;
        if (o + size_t(n) > out_size || out == nullptr) return -1;
        out[o++] = uint8_t(w >> 16);
        if (n > 1) out[o++] = uint8_t(w >> 8);
        if (n > 2) out[o++] = uint8_t(w);
    }
    return int(o);
}

int zavel_lwm2m_utils_generic_decode_url(const char *url, char *scheme, size_t scheme_size, char *host,
                                         size_t host_size, int *port) {
    if (url == nullptr || scheme == nullptr || host == nullptr || port == nullptr) return -1;
    const char *sep = strstr(url, "://");
    if (sep == nullptr || sep == url || size_t(sep - url) >= scheme_size) return -1;
    memcpy(scheme, url, size_t(sep - url));
    scheme[sep - url] = '\0';
    const char *h = sep + 3;
    const char *h_end;
    const char *rest;
    if (*h == '[') {
        h_end = strchr(h, ']');
        if (h_end == nullptr) {
            LWM2M_ERROR("Decode URL info failed. INVALID IPV6 address");
            return -1;
        }
        h++;
        rest = h_end + 1;
    } else {
        h_end = h + strcspn(h, ":/");
        rest = h_end;
    }
    if (h_end == h || size_t(h_end - h) >= host_size) return -1;
    memcpy(host, h, size_t(h_end - h));
    host[h_end - h] = '\0';
    *port = -1;
    if (*rest == ':') {
        char *end = nullptr;
        long p = strtol(rest + 1, &end, 10);
        if (end == rest + 1 || p < 0 || p > 65535 || (*end != '\0' && *end != '/')) return -1;
        *port = int(p);
    } else if (*rest != '\0' && *rest != '/') {
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_uri_is_valid(const uint16_t path[4]) {
    if (path == nullptr) return 0;
    for (int i = 1; i < 4; i++)
        if (path[i] != 65535 && path[i - 1] == 65535) return 0;
    return 1;
}

int zavel_lwm2m_utils_obs_queue_is_queued_type(uint16_t id) {
    return id == 0 || id == 1 || id == 2 || id == 5;
}
