#pragma once

// What the LwM2M core asks of the agent above it: the log, the module
// customization, the calling task's details, the agent's files, the
// stored-value cipher, time stamps and primitives. The agent installs one table
// at start-up; until it does (and in tests that install none) every entry has
// a safe default: the log writes the trace, files go through the file system,
// there is no cipher (so nothing secret is stored), no primitive is sent.
//
// The pure helpers that the core shares with the agent (URL decoder, base64,
// hex, URI check, chained-key lookup, generic data, text buffer) live here too.
//
// Owner: lwm2m/core. Callers: every core module.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct zavel_lwm2m_generic_data {
    uint32_t size;
    uint8_t *bytes;
};

// The default content types that the object modules keep for a client: the
// configured one and the built-in one.
struct Lwm2mContentTypes {
    uint16_t configured;
    uint16_t builtin;
};

// A server's registration activity as the agent's connection persistency
// keeps it. Status: 0 not registered or failed, 1 registered, 2 registering,
// 3 updating, 4 suspended, 5 deregistering or deregistered.
struct Lwm2mServerInfo {
    uint16_t short_server_id;
    uint8_t valid;
    uint8_t status;
    uint64_t last_registration;
    uint64_t last_message;
    uint64_t last_activity;
    char location[129];
    int16_t socket_index;
    // The DTLS session of the server (dtls_valid 1), kept so that the first
    // handshake after a restart resumes it.
    uint8_t dtls_valid;
    uint8_t session_id_len;  // 1..32
    uint8_t session_id[32];
    uint8_t client_random[32];
    uint8_t server_random[32];
    uint8_t master_secret_len;  // 1..48
    uint8_t master_secret[48];
    uint32_t cipher_suite0, option_flag, cipher_suite, born_on, timeout;
};

// A notification the agent keeps while its server cannot be reached.
struct Lwm2mQueuedNotification {
    uint16_t short_server_id;
    int32_t o, i, r;
    uint32_t sequence;
    uint64_t time;
    int32_t content_format;
    uint8_t *payload;  // ovra_os_malloc'd
    uint32_t payload_len;
};

// An observation as the agent's connection persistency keeps it: the path
// (65535 for an absent level), the token, the last value the filters
// compare against, the time of the last notification, the sequence number
// and message id of the next one and of the last, and the content format the
// observer asked for (65535: none).
struct Lwm2mObservationInfo {
    uint16_t short_server_id;
    uint16_t path[4];
    uint8_t token_len;
    uint8_t token[8];
    uint8_t value_len;
    uint8_t value[64];
    uint64_t last_notify;
    uint32_t sequence;
    uint32_t last_mid;
    uint16_t content_format;
};

// Notification attributes written on a path by a server; set: pmin, pmax,
// gt, lt, st.
struct Lwm2mAttributeInfo {
    uint16_t short_server_id;
    uint16_t path[4];
    uint32_t pmin, pmax;
    double gt, lt, st;
    uint8_t set[5];
};

// The CoAP transmission parameters of one network bearer (0..7).
struct Lwm2mCoapDetails {
    int32_t bearer;
    uint8_t ack_timeout;
    uint8_t max_retransmit;
};

// Receives the stored records of a load one by one.
typedef void (*Lwm2mObservationSink)(void *context, const Lwm2mObservationInfo *info);
typedef void (*Lwm2mAttributeSink)(void *context, const Lwm2mAttributeInfo *info);
typedef void (*Lwm2mCoapDetailsSink)(void *context, const Lwm2mCoapDetails *details);

struct Lwm2mAgentServices {
    void (*log)(const char *file, int line, int trace_class, int level, const char *format, va_list args);
    // Module customization text ("ATT", "VZW"...), 0 or -1 when none.
    int (*customization)(char *out, size_t size);
    // Agent index of the calling task, -1 for none.
    int (*task_agent_index)(void);
    // The calling task's settings record, passed to the object loader.
    void *(*task_settings)(void);
    // File contents: 0 and a heap copy in data.
    int (*files_get_content)(const char *path, zavel_lwm2m_generic_data *data);
    // Writes data to path; 0 when written.
    int (*files_set_content)(const char *path, const zavel_lwm2m_generic_data *data, int append);
    int (*files_remove)(const char *path);
    int (*files_make_dir)(const char *path);
    // Stored-value cipher: enciphers or deciphers `in` into a heap block
    // (`*out`, `*out_len`); 0 on success. NULL: no cipher installed.
    int (*value_encipher)(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len);
    int (*value_decipher)(const uint8_t *in, size_t len, uint8_t **out, size_t *out_len);
    // The object modules' context of the calling task's client, or NULL.
    void *(*objects_context)(void);
    // Access control of the module customization: 0 off, 1 ACL_ACTIVE, 2
    // ACL_TEST_ACTIVE (objects 2 and 16 only).
    int (*acl_mode)(void);
    // The content types of the calling task's client, or NULL for none.
    Lwm2mContentTypes *(*content_types)(void);
    // Milliseconds: 0 and the value, non-zero on failure.
    int (*timestamp_ms)(uint64_t *out);
    int (*rtc_seconds)(uint64_t *out);
    // Posts a primitive to the agent's queue; 0 when posted (the receiver owns
    // the payload then).
    int (*primitive_send)(int agent, int id, void *payload);
    // Server-information event (SRV_INFO) of a server to the agent's state
    // machine; 0 when taken.
    int (*send_srv_info)(int agent, int event, int short_server_id);
    // 1 when the agent's bearer is registered with the network.
    int (*net_registered)(int agent);
    // The provisioned DTLS identity and pre-shared key of an agent: 0 and
    // both copied (lengths in: buffer sizes, out: bytes), -1 when none.
    int (*provisioned_psk)(int agent, uint8_t *identity, size_t *identity_len, uint8_t *key, size_t *key_len);
    // The carrier name of an agent id (its directory under "lwm2m"): "ZVL"
    // 0 ... "TMO" 4, "---" for any other id.
    const char *(*carrier_name)(int agent);
    // The agent's stored registration activity: one server's record stored
    // (0, -3 when the agent keeps none), and every stored record loaded into
    // out (0 and the count, -3 when nothing is stored).
    int (*store_server_info)(int agent, const Lwm2mServerInfo *info);
    int (*load_server_info)(int agent, Lwm2mServerInfo *out, int capacity, int *count);
    // The agent's acknowledge time-out in seconds (how early it wants to hear
    // of a coming notification): 0 and the value, -1 when it has none.
    int (*ack_timeout)(int agent, int *seconds);
    // The agent's notification queue: add takes the entry's payload (0, -3
    // no queue); get copies the n-th entry, oldest first, with a payload
    // copy the caller frees (0, -5 past the end, -3 no queue); remove drops
    // the n-th (0).
    int (*obs_queue_add)(int agent, const Lwm2mQueuedNotification *entry);
    int (*obs_queue_get)(int agent, int n, Lwm2mQueuedNotification *out);
    int (*obs_queue_remove)(int agent, int n);
    // The agent's application-configuration mode (3 by default; 0 and 1
    // change the client's start-up defaults) and its current carrier server
    // selection (0: none).
    int (*app_config_mode)(int agent);
    int (*carrier_server)(int agent);
    // The kind of server the agent talks to now (1: its device-management
    // server account is rebuilt by the DM connection set-up).
    int (*server_kind)(int agent);
    // The agent's stored observations, attributes and CoAP parameters:
    // stores return 0 (-3 when the agent keeps none); an observation with
    // remove 1 is dropped (a path of no levels: every one of its server);
    // loads hand each record to the sink, 0 and *failed lines that did not
    // decode (-3 nothing kept).
    int (*store_observation)(int agent, const Lwm2mObservationInfo *info, int remove);
    int (*load_observations)(int agent, Lwm2mObservationSink sink, void *context, int *failed);
    int (*store_attributes)(int agent, const Lwm2mAttributeInfo *info);
    int (*load_attributes)(int agent, Lwm2mAttributeSink sink, void *context, int *failed);
    int (*store_coap_details)(int agent, const Lwm2mCoapDetails *details);
    int (*load_coap_details)(int agent, Lwm2mCoapDetailsSink sink, void *context, int *failed);
    // The network bearer the agent uses now (0..7), 8 for none.
    int (*network_bearer)(int agent);
    // Removes the agent's custom directory (0, also when there was none).
    int (*remove_custom_dir)(int agent);
    // Removes one feature of the agent's connection persistency (0..4: its
    // servers, observations, attributes, queued notifications, CoAP
    // parameters): 0, -3 when the agent keeps none.
    int (*reset_connection_data)(int agent, int feature);
};

// The installed table, or the defaults. Never NULL.
const Lwm2mAgentServices *lwm2m_agent_services(void);
// Installs a table (NULL restores the defaults). Entries left NULL take their
// default, except the cipher, which stays absent.
void lwm2m_agent_services_install(const Lwm2mAgentServices *services);
// The defaults, for a caller that overrides only some entries.
Lwm2mAgentServices lwm2m_agent_services_defaults(void);

// The core's log line: source name, line, TC_LWM2M, level.
void lwm2m_core_log(const char *file, int line, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
#define LWM2M_ERROR(...) lwm2m_core_log(__FILE__, __LINE__, 2, __VA_ARGS__)
#define LWM2M_WARN(...) lwm2m_core_log(__FILE__, __LINE__, 3, __VA_ARGS__)

// Generic data: a {size, bytes} heap buffer.
int zavel_lwm2m_utils_generic_data_set(zavel_lwm2m_generic_data *data, const void *bytes, size_t size);
void zavel_lwm2m_utils_generic_data_reset(const char *file, int line, zavel_lwm2m_generic_data *data);

// Hex text (two digits per byte) into out; nonzero when the whole text was hex.
int zavel_lwm2m_utils_generic_hex_to_bytes(uint8_t *out, const char *hex, size_t len);
// Bytes as lower-case hex text with its terminator into out (2 * len + 1).
void lwm2m_bytes_to_hex(char *out, const uint8_t *bytes, size_t len);

// Base64 (standard alphabet, '=' padding). Encode returns the text length
// (out holds 4 * ceil(len / 3) + 1), -1 when out is too small. Decode returns
// the byte count, -1 on a malformed text or a short out.
int lwm2m_base64_encode(const uint8_t *in, size_t len, char *out, size_t out_size);
int lwm2m_base64_decode(const char *in, size_t len, uint8_t *out, size_t out_size);

// URL of a server: scheme "://" host [":" port]; an IPv6 host in brackets.
// 0 and the parts (texts terminated, within their sizes), -1 otherwise.
int zavel_lwm2m_utils_generic_decode_url(const char *url, char *scheme, size_t scheme_size, char *host,
                                         size_t host_size, int *port);

// Path record of four 16-bit ids, 65535 for an absent level: 1 when every
// present level has its upper levels present.
int zavel_lwm2m_utils_uri_is_valid(const uint16_t path[4]);

// 1 for the objects whose notifications are queued by the agent (0, 1, 2, 5).
int zavel_lwm2m_utils_obs_queue_is_queued_type(uint16_t id);
