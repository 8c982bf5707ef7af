#include "lwm2m/agent/startup/agent_start.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <atomic>
#include <mutex>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/access/custom_objects.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_loop.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/startup/psk_info.h"
#include "lwm2m/agent/store/static_store.h"
#include "lwm2m/agent/util/generic_data.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/coap_network.h"
#include "lwm2m/core/startup/lwm2m_startup.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr size_t kAddressField = 64;  // the customization's bootstrap server address
constexpr uint32_t kStartStack = 10240;
constexpr uint32_t kPriority = 220;

std::array<std::atomic<zavel_lwm2m_agent_run *>, ZAVEL_LWM2M_AGENT_COUNT> s_runs{};

// The SMS manager's record of the maker agent's customization.
std::mutex s_sms_custom_lock;
zavel_lwm2m_customization s_sms_custom = zavel_lwm2m_appconfig_defaults;

bool has_scheme(const char *address) {
    return strlen(address) >= 5 && (strncmp(address, "coaps:", 6) == 0 || strncmp(address, "coap:", 5) == 0);
}

// The address of "0_0_STS" in the working folder, else the customization's.
bool server_address(StaticClient *client, const zavel_lwm2m_customization *c, char *out, size_t size,
                    int *bootstrap) {
    Lwm2mStsRecord sts{};
    if (Lwm2m_parseStsObjInitFile(client->client->core, &sts) == 0) {
        if (strlen(sts.uri) >= kAddressField) {
            ZAVEL_LOG(2, "Bootstrap server URI of %zu characters refused", strlen(sts.uri));
            return false;
        }
        snprintf(out, size, "%s", sts.uri);
        *bootstrap = sts.bootstrap;
        return true;
    }
    snprintf(out, size, "%s", c->boot_server_address);
    *bootstrap = c->boot_is_bootstrapped ? 0 : 1;
    return out[0] != '\0';
}

void wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

// The bootstrap server's PSK of the client's mode; both texts heap (or NULL).
void bootstrap_psk(StaticClient *client, const char *endpoint, char **key, char **identity, bool *raw) {
    zavel_lwm2m_psk_choose(client, endpoint, key, identity, raw);
    if (*identity == nullptr || (*identity)[0] == '\0') ZAVEL_LOG(3, "publicKey NULL");
    if (*key == nullptr || (*key)[0] == '\0') ZAVEL_LOG(3, "psk NULL");
}

void free_secret(char *text, size_t size) {
    if (text == nullptr) return;
    wipe(text, size);
    ovra_os_free(text);
}

// The maker's agent woke from PSM: PSM is on and the RTC alarm powered the
// module on (the loop then resumes the enable "lwm2m_enabled" kept).
uint8_t woke_from_psm(int agent) {
    if (agent != 0) return 0;
    uint32_t psm = 0;
    if (zavel_lwm2m_utils_psm_get_psm_enabled(&psm) != 0) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_psm_get_psm_enabled Error");
        return 0;
    }
    uint8_t rtc = 0;
    return psm != 0 && zavel_lwm2m_utils_get_pon_reason_rtc(&rtc) == 0 && rtc ? 1 : 0;
}

// The task's details and customization record go with the task.
// Only the task's own: another task of the same agent keeps its details.
void release_details() {
    zavel_lwm2m_task_details *d = zavel_lwm2m_init_take_own_task_details();
    if (!d) return;
    ovra_os_free(d->customization);
    ovra_os_free(d);
}

void body(lwm2m_agent_start start) {
    int agent = zavel_lwm2m_carrier_config_get_agent_by_name(start.name);
    zavel_lwm2m_customization *custom = nullptr;
    if (agent < ZAVEL_LWM2M_AGENT_COUNT && zavel_lwm2m_init_set_task_agent_id(nullptr, agent) == 0)
        custom = zavel_lwm2m_appconfig_get_customization();
    if (!custom) {
        ZAVEL_LOG(2, "Error retrieving application data.");
        return;
    }
    zavel_lwm2m_appconfig_load(custom, start.ini_path);
    if (custom->run_out) {
        ZAVEL_LOG(2, "Activation of agent %d denied.", agent);
        return release_details();
    }
    char endpoint[128];
    StaticClient *client = nullptr;
    if (zavel_lwm2m_main_build_endpoint_name(endpoint, sizeof endpoint) != 0 ||
        !Lwm2mClient_IsEndpointNameSafe(endpoint)) {
        ZAVEL_LOG(2, "Endpoint name refused: it cannot go into a registration");
        return release_details();
    }
    if (zavel_lwm2m_main_start_client(agent, custom, endpoint, &client) != 0) return release_details();
    zavel_lwm2m_agent_run run{};
    run.agent = agent;
    run.client = client;
    run.cid = custom->apn_cid ? custom->apn_cid : 1;
    run.manage_pdp = 1;
    run.psm_wakeup = woke_from_psm(agent);
    zavel_lwm2m_agent_run *expected = nullptr;
    bool tracked = s_runs[agent].compare_exchange_strong(expected, &run);
    zavel_lwm2m_main_run(&run);
    if (tracked) s_runs[agent] = nullptr;
    zavel_lwm2m_static_release_client(client);
    StaticClient_Delete(client);
    release_details();
}

}  // namespace

int zavel_lwm2m_main_server_uri(const char *address, int dtls, char *out, size_t size) {
    if (!address || !out || !*address || strlen(address) >= kAddressField) {
        ZAVEL_LOG(2, "Invalid bootstrap server address");
        return -1;
    }
    int n = has_scheme(address)
                ? snprintf(out, size, "%s", address)
                : snprintf(out, size, dtls == 1 ? "coaps://%s:5684" : "coap://%s:5683", address);
    return n > 0 && size_t(n) < size ? 0 : -1;
}

void zavel_lwm2m_utils_fill_server_keys(StaticClientServerBlock *b, const char *identity, const char *key,
                                        bool raw) {
    size_t n = identity ? strnlen(identity, sizeof b->identity) : 0;
    memset(b->identity, 0, sizeof b->identity);
    if (n > 0) memcpy(b->identity, identity, n < sizeof b->identity ? n : sizeof b->identity - 1);
    memset(b->secret_key, 0, sizeof b->secret_key);
    size_t bytes = 0;
    if (key && raw) {
        bytes = strnlen(key, sizeof b->secret_key);
        memcpy(b->secret_key, key, bytes);
    } else if (key) {
        bytes = strnlen(key, 2 * sizeof b->secret_key) / 2;
        for (size_t k = 0; k < bytes; k++) b->secret_key[k] = zavel_lwm2m_utils_generic_hex_pair(key + 2 * k);
    }
    b->secret_key_len = int32_t(bytes);
}

void zavel_lwm2m_utils_fill_server_block(StaticClientServerBlock *b, int security_mode, const char *uri,
                                         const char *binding, int lifetime, int short_server_id) {
    memset(b, 0, sizeof *b);
    snprintf(b->server_uri, sizeof b->server_uri, "%s", uri ? uri : "");
    snprintf(b->binding, sizeof b->binding, "%s", binding && *binding ? binding : "U");
    b->bootstrap = uint8_t(security_mode);
    b->lifetime = lifetime;
    b->default_pmin = 1;
    b->default_pmax = 60;
    b->disable_timeout = 86400;
    b->notification_storing = 1;
    b->short_server_id = uint16_t(short_server_id);
}

int zavel_lwm2m_main_start_client(int agent, const zavel_lwm2m_customization *c, const char *endpoint,
                                  StaticClient **out) {
    // The clients' network and the client layer's links: from the first agent on.
    static std::once_flag links;
    std::call_once(links, [] {
        lwm2m_coap_transport_install(&lwm2m_network_transport);
        Lwm2mClient_InstallLinks();
    });
    StaticClient *client = StaticClient_New(agent);
    if (!client) return -1;
    char dir[16];
    snprintf(dir, sizeof dir, "%s/", zavel_lwm2m_spine_working_dir(agent));
    char address[kAddressField + 1] = "", uri[256];
    int bootstrap = 1;
    StaticClientServerBlock block;
    char *key = nullptr, *identity = nullptr;
    bool ok = StaticClient_SetEndPointName(client, endpoint) == 0 &&
              StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 0, 0) == 0 &&
              StaticClient_SetWorkingDir(client, dir) == 0 &&
              server_address(client, c, address, sizeof address, &bootstrap) &&
              zavel_lwm2m_main_server_uri(address, c->dtls_enabled, uri, sizeof uri) == 0;
    if (ok) {
        bool raw = false;
        bootstrap_psk(client, endpoint, &key, &identity, &raw);
        zavel_lwm2m_utils_fill_server_block(&block, c->boot_security_mode, uri, c->dm_binding_mode,
                                            int(c->dm_lifetime), atoi(c->boot_short_server_id));
        zavel_lwm2m_utils_fill_server_keys(&block, identity, key, raw);
        ok = StaticClient_SetBootstrapServerUri(client, uri) == 0 && StaticClient_Init(client, &block) == 0;
        // A bootstrap server gets the keys in its Security instance; a
        // factory server takes them with the block.
        if (ok && bootstrap && block.secret_key_len > 0 &&
            StaticClient_SetBootstrapPsk(client, reinterpret_cast<const char *>(block.identity),
                                         block.secret_key, block.secret_key_len) != 0)
            ZAVEL_LOG(2, "Bootstrap server keys not set");
        ok = ok && (bootstrap || StaticClient_SetFactoryBootstrapInformation(client, &block) == 0);
        wipe(&block, sizeof block);
        free_secret(key, ZAVEL_PSK_KEY_SIZE);
        free_secret(identity, ZAVEL_PSK_IDENTITY_SIZE);
    }
    if (!ok) {
        ZAVEL_LOG(2, "Failed starting the client of agent %d", agent);
        StaticClient_Delete(client);
        return -1;
    }
    if (c->dm_max_attempts) client->client->max_attempts = c->dm_max_attempts;
    // The firmware's object modules: defined once per client, their
    // instances made for this task's client.
    zavel_lwm2m_agent_define_objects(client, c->mode);
    zavel_lwm2m_agent_create_instances(client, c->mode);
    // Objects and white-listed instances installed as files.
    zavel_lwm2m_main_load_custom_objects(agent, client);
    *out = client;
    return 0;
}

int zavel_lwm2m_main_apply_injected_keys(StaticClient *client, int short_server_id) {
    if (client == nullptr || client->client == nullptr || !client->initialised) return -1;
    char *key = nullptr, *identity = nullptr;
    bool raw = false;
    zavel_lwm2m_psk_choose(client, "", &key, &identity, &raw);
    int rc = -1;
    if (raw && key && identity && key[0] != '\0') {
        StaticClientServerBlock block;
        zavel_lwm2m_utils_fill_server_keys(&block, identity, key, raw);
        Lwm2mCoreContext *core = client->client->core;
        const Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByShortServerID(core, short_server_id);
        int id = s ? s->instance_id : client->bootstrap_security_instance;
        if (Lwm2mSecurity_FindByInstanceID(core, id) != nullptr &&
            Lwm2mSecurity_Write(
                core, id, SecurityPublicKeyOrIdentity, block.identity,
                int(strnlen(reinterpret_cast<const char *>(block.identity), sizeof block.identity)),
                false) >= 0 &&
            Lwm2mSecurity_Write(core, id, SecuritySecretKey, block.secret_key, block.secret_key_len, false) ==
                block.secret_key_len)
            rc = 0;
        wipe(&block, sizeof block);
    }
    free_secret(key, ZAVEL_PSK_KEY_SIZE);
    free_secret(identity, ZAVEL_PSK_IDENTITY_SIZE);
    return rc;
}

void zavel_lwm2m_main_task_body(void *start) {
    lwm2m_agent_start copy{};
    if (start) memcpy(&copy, start, sizeof copy);
    ovra_os_free(start);
    body(copy);
}

void zavel_lwm2m_main_stop_agents(unsigned timeout_ms) {
    for (auto &r : s_runs)
        if (zavel_lwm2m_agent_run *run = r.load()) run->stop = 1;
    for (unsigned waited = 0; waited < timeout_ms; waited += 10) {
        bool any = false;
        for (auto &r : s_runs) any = any || r.load();
        if (!any) return;
        ovra_os_taskSleep(ovra_os_ms2ticks(10));
    }
}

void zavel_lwm2m_init_sms_appconfig_load(const char *ini_path) {
    std::lock_guard lk(s_sms_custom_lock);
    s_sms_custom = zavel_lwm2m_appconfig_defaults;
    zavel_lwm2m_appconfig_load(&s_sms_custom, ini_path);
}

void zavel_lwm2m_init_post_enable_request(void) {
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(0);
    if (cid == 0 || cid > LWM2M_PDP_CIDS) {
        std::lock_guard lk(s_sms_custom_lock);
        cid = s_sms_custom.apn_cid ? s_sms_custom.apn_cid : 0xFF;
    }
    auto *r = static_cast<zavel_lwm2m_enable_req *>(ovra_os_calloc(sizeof(zavel_lwm2m_enable_req)));
    if (!r) return;
    r->cid = cid;
    r->timeout_a = r->timeout_b = 5;
    if (!zavel_lwm2m_primitive_is_ready(0) || zavel_lwm2m_primitive_send(0, LWM2M_PRIM_ENABLE_REQ, r) != 0) {
        ZAVEL_LOG(2, "Enable of the maker's agent not posted");
        ovra_os_free(r);
    }
}

namespace {
int (*event_handle_open)(void) = nullptr;
}  // namespace

void zavel_lwm2m_init_set_event_handle_open(int (*open)(void)) {
    event_handle_open = open;
}

int zavel_lwm2m_init_start(void) {
    // A module without LwM2M files has no agent to start.
    struct efs_stat st {};
    if (efs_stat("lwm2m", &st) != 0) {
        ZAVEL_LOG(3, "No LwM2M files: no agent started");
        return 1;
    }
    // The core's callback hears the agents' indications (rings, session
    // ends, information such as an execute) and makes the #LWM2M URCs: its
    // handle of the LwM2M API is opened before the agents start and stays
    // open for the module's life (the API lies above the agents, so the
    // composition root installs the opener).
    static bool events_open = false;
    if (!events_open && event_handle_open != nullptr) {
        events_open = event_handle_open() == 1;
        if (!events_open) ZAVEL_LOG(2, "The LwM2M URCs have no handle");
    }
    ovra_os_attr attr = nullptr;
    ovra_os_task task = nullptr;
    if (ovra_os_taskSetAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME,
                                OVRA_OS_TASK_ATTR_STACK_SIZE, OVRA_OS_TASK_ATTR_PRIORITY, OVRA_V(0),
                                OVRA_V("lwm2m"), OVRA_V(kStartStack), OVRA_V(kPriority)) != OVRA_OS_SUCCESS ||
        ovra_os_taskCreate(&task, &attr, lwm2m_m2m_stub_main, nullptr) != OVRA_OS_SUCCESS) {
        ZAVEL_LOG(2, "Error creating the lwm2m task");
        return 0;
    }
    return 1;
}
