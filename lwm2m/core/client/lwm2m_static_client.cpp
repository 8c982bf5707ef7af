#include "lwm2m/core/client/lwm2m_static_client.h"

#include <string.h>

#include <initializer_list>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_factory.h"
#include "lwm2m/core/client/lwm2m_objects.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "ovra/ovra_os.h"

namespace {

// The bootstrap Security instance when none was chosen.
constexpr int16_t kBootstrapInstance = 0;

// 31 for no client, 9 once the client is initialised or running.
int settable(const StaticClient *c) {
    if (c == nullptr) return StaticClient_NoClient;
    return c->initialised || c->running ? StaticClient_Locked : StaticClient_Ok;
}

Lwm2mCoreContext *core_of(const StaticClient *c) {
    return c ? c->client->core : nullptr;
}

int write_uri(Lwm2mCoreContext *core, int instance, const char *uri) {
    int n = int(strlen(uri));
    return Lwm2mSecurity_Write(core, instance, SecurityServerUri, uri, n, false) == n ? 0 : -1;
}

int create_bootstrap_instance(StaticClient *c) {
    Lwm2mCoreContext *core = core_of(c);
    int id = c->bootstrap_security_instance;
    if (Lwm2mSecurity_Create(core, id) == nullptr) return -1;
    uint8_t yes = 1;
    if (Lwm2mSecurity_Write(core, id, SecurityBootstrapServer, &yes, 1, false) != 1) return -1;
    return write_uri(core, id, c->bootstrap_server_uri);
}

int write32(Lwm2mCoreContext *core, bool security, int id, int resource, int32_t value) {
    return security ? Lwm2mSecurity_Write(core, id, resource, &value, 4, false)
                    : Lwm2mServer_Write(core, id, resource, &value, 4);
}

// The factory Security and Server instances of a block; new instances are
// removed again when a value is refused.
int create_factory_server(Lwm2mCoreContext *core, int id, const StaticClientServerBlock *b) {
    bool fresh = Lwm2mSecurity_FindByInstanceID(core, id) == nullptr;
    bool fresh_server = Lwm2mServer_FindByInstanceID(core, id) == nullptr;
    if (Lwm2mSecurity_Create(core, id) == nullptr) return -1;
    uint8_t zero = 0;
    size_t identity_len = strnlen(reinterpret_cast<const char *>(b->identity), sizeof b->identity);
    size_t binding_len = strnlen(b->binding, sizeof b->binding);
    bool ok = strnlen(b->server_uri, sizeof b->server_uri) < sizeof b->server_uri &&
              write_uri(core, id, b->server_uri) == 0 &&
              Lwm2mSecurity_Write(core, id, SecurityBootstrapServer, &zero, 1, false) == 1 &&
              Lwm2mSecurity_Write(core, id, SecurityMode, &b->bootstrap, 1, false) == 1 &&
              write32(core, true, id, SecurityShortServerId, b->short_server_id) == 4 &&
              write32(core, true, id, SecurityClientHoldOffTime, 30) == 4;
    if (ok && identity_len > 0)
        ok = Lwm2mSecurity_Write(core, id, SecurityPublicKeyOrIdentity, b->identity, int(identity_len),
                                 false) == int(identity_len);
    if (ok && b->secret_key_len > 0)
        ok = b->secret_key_len <= int32_t(sizeof b->secret_key) &&
             Lwm2mSecurity_Write(core, id, SecuritySecretKey, b->secret_key, b->secret_key_len, false) ==
                 b->secret_key_len;
    Lwm2mServerRecord *server = ok ? Lwm2mServer_CreateInstance(core, id) : nullptr;
    ok = server != nullptr && write32(core, false, id, ServerShortServerId, b->short_server_id) == 4 &&
         write32(core, false, id, ServerLifetime, b->lifetime) == 4 &&
         write32(core, false, id, ServerDefaultMinimumPeriod, b->default_pmin) == 4 &&
         write32(core, false, id, ServerDefaultMaximumPeriod, b->default_pmax) == 4 &&
         write32(core, false, id, ServerDisableTimeout, b->disable_timeout) == 4 &&
         Lwm2mServer_Write(core, id, ServerNotificationStoring, &b->notification_storing, 1) == 1 &&
         Lwm2mServer_Write(core, id, ServerBinding, b->binding, int(binding_len)) == int(binding_len);
    if (!ok) {
        if (server && fresh_server) Lwm2mServer_DeleteInstance(core, id);
        if (fresh) Lwm2mSecurity_DeleteInstance(core, id);
        return -1;
    }
    server->state = Reg_ToDo;
    return 0;
}

// The access control instances a new client starts with: with the test
// mode those of /16/0 and /16/1 (owners from the block's short server id),
// without a carrier server the maker's one of /1/1.
void create_acl_defaults(StaticClient *c, const StaticClientServerBlock *block) {
    Lwm2mCoreContext *core = core_of(c);
    const Lwm2mAgentServices *agent = lwm2m_agent_services();
    if (agent->app_config_mode(c->client->agent) == 1) return;
    int base = block ? block->short_server_id : 0;
    if (agent->acl_mode() == 2) {
        Lwm2mAcl_CreateInstanceFor(core, 16, 0, base);
        Lwm2mAcl_CreateInstanceFor(core, 16, 1, base + 1);
    }
    if (agent->carrier_server(c->client->agent) != 0) return;
    int id = Lwm2mAcl_CreateInstanceFor(core, 1, 1, 102);
    uint8_t all = 0xF;
    for (int ssid : {101, 1000})
        if (id < 0 || Lwm2mCore_WriteResourceValue(core, 2, id, 2, ssid, &all, 1) != 0)
            LWM2M_ERROR("Failed to populate ACL object instance for /%d/%d", 1, 1);
}

}  // namespace

StaticClient *StaticClient_New(int agent) {
    auto *c = static_cast<StaticClient *>(ovra_os_calloc(sizeof(StaticClient)));
    if (c == nullptr) return nullptr;
    c->client = Lwm2mClient_New(agent);
    if (c->client == nullptr) {
        ovra_os_free(c);
        return nullptr;
    }
    c->default_dm_server_instance = -1;
    c->hide_object_range = 1;
    c->bootstrap_security_instance = kBootstrapInstance;
    Lwm2mCore_SetClient(c->client->core, c);
    return c;
}

void StaticClient_Delete(StaticClient *client) {
    if (client == nullptr) return;
    Lwm2mClient_Delete(client->client);
    ovra_os_free(client);
}

int StaticClient_GetHideObjRange(StaticClient *client, uint8_t *hide) {
    if (client == nullptr || hide == nullptr) {
        LWM2M_ERROR("Getting hide obj range error %d", int(StaticClient_NoClient));
        return StaticClient_NoClient;
    }
    *hide = client->hide_object_range;
    return StaticClient_Ok;
}

int StaticClient_SetEndPointName(StaticClient *client, const char *name) {
    if (int r = settable(client)) return r;
    if (name == nullptr) return StaticClient_NoClient;
    int r = StaticClient_SetEndPointName(client->client, name);
    if (r == 0) client->endpoint_name_set = 1;
    return r;
}

int StaticClient_SetCoAPListenAddressPort(StaticClient *client, const char *address, int port, int socket) {
    if (int r = settable(client)) return r;
    if (address == nullptr) return StaticClient_NoClient;
    size_t n = strlen(address);
    if (n >= sizeof client->listen_address[0]) return StaticClient_TooLong;
    int s = socket == 0 ? 0 : 1;
    memcpy(client->listen_address[s], address, n + 1);
    client->listen_port[s] = port;
    client->listen_set[s] = 1;
    return StaticClient_Ok;
}

int StaticClient_SetBootstrapServerUri(StaticClient *client, const char *uri) {
    if (client == nullptr || uri == nullptr) return StaticClient_BadArgument;
    if (client->initialised) {
        if (Lwm2mSecurity_FindByInstanceID(core_of(client), client->bootstrap_security_instance) == nullptr)
            return StaticClient_BadArgument;
        return write_uri(core_of(client), client->bootstrap_security_instance, uri) == 0
                   ? StaticClient_Ok
                   : StaticClient_BadArgument;
    }
    if (client->running) return StaticClient_Locked;
    size_t n = strnlen(uri, sizeof client->bootstrap_server_uri - 1);
    memcpy(client->bootstrap_server_uri, uri, n);
    client->bootstrap_server_uri[n] = 0;
    client->bootstrap_info_set = 1;
    return StaticClient_Ok;
}

int StaticClient_SetBootstrapServerInstance(StaticClient *client, int16_t instance_id) {
    if (int r = settable(client)) return r;
    client->bootstrap_security_instance = instance_id;
    return StaticClient_Ok;
}

int StaticClient_SetHideObjRange(StaticClient *client, uint8_t hide) {
    int r = settable(client);
    if (r != 0) {
        LWM2M_ERROR("Setting hide obj range error %d", r);
        return r;
    }
    client->hide_object_range = hide;
    return StaticClient_Ok;
}

int StaticClient_SetBootstrapPsk(StaticClient *client, const char *identity, const uint8_t *key,
                                 int key_len) {
    if (client == nullptr || key == nullptr || key_len <= 0 || !client->initialised)
        return StaticClient_BadArgument;
    Lwm2mCoreContext *core = core_of(client);
    int id = client->bootstrap_security_instance;
    int n = identity ? int(strlen(identity)) : 0;
    bool ok =
        Lwm2mSecurity_FindByInstanceID(core, id) != nullptr &&
        (n == 0 || Lwm2mSecurity_Write(core, id, SecurityPublicKeyOrIdentity, identity, n, false) == n) &&
        Lwm2mSecurity_Write(core, id, SecuritySecretKey, key, key_len, false) == key_len;
    return ok ? StaticClient_Ok : StaticClient_Failed;
}

int StaticClient_SetWorkingDir(StaticClient *client, const char *folder) {
    if (client == nullptr || folder == nullptr) return -1;
    char *out = core_of(client)->working_folder;
    size_t n = strnlen(folder, sizeof core_of(client)->working_folder - 1);
    memcpy(out, folder, n);
    out[n] = 0;
    return 0;
}

int StaticClient_Init(StaticClient *client, const StaticClientServerBlock *block) {
    if (client == nullptr) return StaticClient_NoClient;
    if (client->initialised || client->running) return StaticClient_Locked;
    if (!(client->listen_set[0] || client->listen_set[1]) || !client->bootstrap_info_set ||
        !client->endpoint_name_set)
        return StaticClient_NotReady;
    Lwm2mCoreContext *core = core_of(client);
    Lwm2mCoapSocketConfig configs[2];
    int count = 0;
    for (int s = 0; s < 2; s++)
        if (client->listen_set[s])
            configs[count++] = {client->listen_address[s], s, uint16_t(client->listen_port[s]), 0, 0};
    Lwm2mCoapInstance *coap = coap_instance_create(core, configs, count);
    if (coap == nullptr) return StaticClient_Failed;
    Lwm2mClient_SetCoap(client->client, coap);
    if (Lwm2mSecurity_DefineObject(core) != 0 || Lwm2mServer_DefineObject(core) != 0)
        return StaticClient_Failed;
    if (client->bootstrap_server_uri[0] != 0 && create_bootstrap_instance(client) != 0) {
        LWM2M_ERROR("Bootstrap server not usable");
        return StaticClient_Failed;
    }
    if (Lwm2mAcl_DefineObject(core) != 0) return StaticClient_Failed;
    create_acl_defaults(client, block);
    StaticClient_LoadStoredObjects(client);
    client->initialised = 1;
    return StaticClient_Ok;
}

int StaticClient_SetFactoryBootstrapInformation(StaticClient *client, const StaticClientServerBlock *block) {
    if (client == nullptr || block == nullptr || !client->initialised || client->running ||
        !client->listen_set[0])
        return StaticClient_NoClient;
    if (block->short_server_id == 0 || block->short_server_id == 0xFFFF) return StaticClient_NoClient;
    Lwm2mCoreContext *core = core_of(client);
    Lwm2mSecurityRecord *existing = Lwm2mSecurity_FindByShortServerID(core, block->short_server_id);
    int id = existing ? existing->instance_id : Lwm2mCore_GetNextFreeInstanceID(core, 0, 1);
    if (id < 0 || create_factory_server(core, id, block) != 0) return StaticClient_Failed;
    client->client->use_factory_bootstrap = 1;
    return StaticClient_Ok;
}

int StaticClient_Process(StaticClient *client, int budget) {
    if (client == nullptr) return -2;
    client->running = 1;
    Lwm2mCore_Process(core_of(client));
    if (client->client->coap == nullptr) return -1;
    int r = coap_instance_process(client->client->coap, budget);
    if (r != 0) LWM2M_ERROR("StaticClient_Process fails. RES %d", r);
    return r;
}

int StaticClient_Deregister(StaticClient *client) {
    if (client == nullptr) {
        LWM2M_ERROR("StaticClient_Deregister fails. ARG ERR");
        return 0;
    }
    Lwm2mCore_Deregister(core_of(client));
    Lwm2mCore_SetBootstrapState(core_of(client), Bootstrap_Aborted);
    return 0;
}

int StaticClient_DMConnectSetup(StaticClient *client, const char *text, size_t max_uri) {
    if (client == nullptr) return StaticClient_Failed;
    return Lwm2mCore_DMConnectSetup(core_of(client), text, max_uri) == 0 ? StaticClient_Ok
                                                                         : StaticClient_Failed;
}

int StaticClient_SetResourcePersistency(StaticClient *client, int object_id, int resource_id, int flag) {
    // Flag 1 is the core's mode 0 (stored and reloaded); 0 is mode 1.
    int mode = flag == 1 ? 0 : flag == 0 ? 1 : flag == 2 ? 2 : -1;
    ResourceDefinition *d = client && mode >= 0
                                ? Definition_LookupResourceDefinition(
                                      Lwm2mCore_GetDefinitions(core_of(client)), object_id, resource_id)
                                : nullptr;
    if (d == nullptr || Definition_SetPersistencyMode(d, mode) != 0) {
        LWM2M_ERROR("Set resource persistency failed");
        return StaticClient_Failed;
    }
    return StaticClient_Ok;
}

int StaticClient_TimeAlignment(StaticClient *client, uint64_t delta, int forward) {
    if (client == nullptr) return -2;
    int rc = Lwm2mCore_TimeAlignment(core_of(client), delta, forward);
    if (rc != 0) LWM2M_ERROR("StaticClient_TimeAlignment fails. RES %d", rc);
    return rc;
}

int StaticClient_HandleNotificationQueue(StaticClient *client) {
    if (client == nullptr) return StaticClient_Failed;
    int rc = Lwm2mCore_HandleNotificationQueue(core_of(client));
    if (rc == 0) return StaticClient_Ok;
    if (rc == -5 || rc == -3) return StaticClient_NotDefined;
    LWM2M_ERROR("Failed to handle notification queue. RES %d", rc);
    return StaticClient_Failed;
}

int StaticClient_GetInactiveFlag(StaticClient *client, bool *inactive) {
    if (client == nullptr || inactive == nullptr) return StaticClient_Failed;
    int state = Lwm2mCore_GetBootstrapState(core_of(client));
    *inactive = state == Bootstrap_Requested || state == Bootstrap_Writing;
    return StaticClient_Ok;
}

int StaticClient_IsBootstrapped(StaticClient *client, bool *bootstrapped) {
    if (client == nullptr || bootstrapped == nullptr) return -2;
    *bootstrapped = Lwm2mCore_GetBootstrapState(core_of(client)) == Bootstrap_Done;
    return StaticClient_Ok;
}
