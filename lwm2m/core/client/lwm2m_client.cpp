#include "lwm2m/core/client/lwm2m_client.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"

Lwm2mClient *Lwm2mClient_New(int agent) {
    auto *client = static_cast<Lwm2mClient *>(ovra_os_calloc(sizeof(Lwm2mClient)));
    if (client == nullptr) return nullptr;
    client->core = Lwm2mCore_New();
    if (client->core == nullptr) {
        ovra_os_free(client);
        return nullptr;
    }
    client->agent = agent;
    client->start_time = Lwm2mCore_GetMsFromEpoch();
    client->max_attempts = 6;
    client->lifetime_lower_bound = 12;
    client->default_pmin = 0;
    client->default_pmax = 86400;
    client->notification_limit = 3;
    client->queue_limit = 3;
    client->bootstrap_socket = -1;
    client->persist_connection = 0;
    Lwm2mCore_SetOwner(client->core, client);
    return client;
}

void Lwm2mClient_Delete(Lwm2mClient *client) {
    if (client == nullptr) return;
    Lwm2mServer_DestroyList(client->core);
    Lwm2mSecurity_DestroyList(client->core);
    Lwm2mObservers_FreeAll(client->core);
    coap_instance_release(&client->coap);
    Lwm2mCore_Delete(client->core);
    ovra_os_free(client);
}

Lwm2mClient *Lwm2mClient_Of(Lwm2mCoreContext *core) {
    return static_cast<Lwm2mClient *>(Lwm2mCore_GetOwner(core));
}

namespace {

bool path_ids(const char *path, int *o, int *i, int *r) {
    int count = 0;
    bool valid = false;
    return Lwm2mCore_ParseOIR(path, &count, o, i, r, &valid) == 0 && valid && count > 0;
}

void observe(const Lwm2mCoapRequest *request, int accept) {
    int o, i, r;
    if (Lwm2mCore_IsBootstrapServerAddress(request->core, &request->address) ||
        !path_ids(request->path, &o, &i, &r))
        return;
    Lwm2m_Observe(request->core, &request->address, request->token, request->token_len, o, i, r, accept);
}

void cancel(const Lwm2mCoapRequest *request) {
    int o, i, r;
    if (path_ids(request->path, &o, &i, &r)) Lwm2m_CancelObserve(request->core, &request->address, o, i, r);
}

// A server's request: Bootstrap-Finish on "/bs", everything else through the
// core's request handling. The answer stays valid until the next request.
void handle_coap_request(Lwm2mCoapRequest *request, Lwm2mCoapResponse *response) {
    static thread_local uint8_t answer[6144];
    Lwm2mCoreContext *core = request->core;
    if (strcmp(request->path, "/bs") == 0) {
        static constexpr int kMethods[] = {Lwm2mCoap_Get, Lwm2mCoap_Put, Lwm2mCoap_Post, Lwm2mCoap_Delete};
        int method = request->type >= 0 && request->type <= 3 ? kMethods[request->type] : 0;
        response->code = Lwm2mCore_HandleBootstrapFinish(core, method, &request->address);
        response->payload = nullptr;
        response->payload_len = 0;
        response->content_format = -1;
        return;
    }
    int16_t content_type = -1;
    int length = int(sizeof answer), code = 400;
    const char *query = request->query[0] == '?' ? request->query + 1 : request->query;
    int accept = request->type == Lwm2mCoapRequest_Get || request->type == Lwm2mCoapRequest_Observe
                     ? request->content_format
                     : -1;
    Lwm2mCore_HandleRequest(request->type, core, &request->address, request->path, query,
                            request->content_format, request->payload, request->payload_len, accept,
                            &content_type, answer, &length, &code);
    if (code == 205 && request->type == Lwm2mCoapRequest_Observe) observe(request, accept);
    if (request->type == Lwm2mCoapRequest_CancelObserve) cancel(request);
    response->code = code;
    response->content_format = content_type;
    response->payload = answer;
    response->payload_len = length;
}

}  // namespace

void Lwm2mClient_SetCoap(Lwm2mClient *client, Lwm2mCoapInstance *coap) {
    if (client == nullptr) return;
    client->coap = coap;
    if (coap) coap_instance_set_request_handler(coap, handle_coap_request);
}

void Lwm2mCore_SetBootstrapState(Lwm2mCoreContext *core, int state) {
    if (core == nullptr) return;
    Lwm2mClient *client = Lwm2mClient_Of(core);
    if (state == 5) {
        LWM2M_WARN("BOOTSTRAPPED");
        if (client) client->bootstrap_success_count++, client->bootstrap_failure_count = 0;
    } else if (state == 6) {
        if (client) client->bootstrap_failure_count++;
    } else if (state == 8 && core->bootstrap_state == 5) {
        LWM2M_WARN("Skip update bootstrap status from %d to %d", int(core->bootstrap_state), state);
        return;
    }
    core->bootstrap_state = uint8_t(state);
}

int Lwm2mCore_GetBootstrapState(Lwm2mCoreContext *core) {
    return core ? core->bootstrap_state : -1;
}

int Lwm2mCore_SetEndPointName(Lwm2mCoreContext *core, const char *name) {
    if (core == nullptr || name == nullptr) return 0;
    size_t n = strlen(name);
    if (n >= sizeof core->endpoint_name) return 0;
    memcpy(core->endpoint_name, name, n + 1);
    return int(n);
}

int StaticClient_SetEndPointName(Lwm2mClient *client, const char *name) {
    if (client == nullptr) return 1;
    // The name goes into the registration query as it is.
    if (!Lwm2mClient_IsEndpointNameSafe(name)) {
        LWM2M_ERROR("Endpoint name refused");
        return 4;
    }
    return Lwm2mCore_SetEndPointName(client->core, name) > 0 ? 0 : 4;
}

int Lwm2mClient_IsEndpointNameSafe(const char *name) {
    if (name == nullptr || name[0] == 0 || strlen(name) > 127) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        if (*p <= ' ' || *p == 0x7F || *p == '&' || *p == '=' || *p == '?') return 0;
    return 1;
}

// The links: the core and the CoAP layer ask the client layer through them.
namespace {

int requester_kind(Lwm2mCoreContext *core, const void *address) {
    if (address == nullptr) return Lwm2mRequester_Local;
    auto *a = static_cast<const Lwm2mAddress *>(address);
    return Lwm2mCore_IsBootstrapServerAddress(core, a) ? Lwm2mRequester_Bootstrap : Lwm2mRequester_Server;
}

int short_server_id_of(Lwm2mCoreContext *core, const void *address) {
    if (address == nullptr) return -1;
    return Lwm2mSecurity_GetShortServerIDByPriority(core, static_cast<const Lwm2mAddress *>(address), 0);
}

uint64_t last_activity(Lwm2mCoreContext *core, int short_server_id) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    return s ? s->last_activity : 0;
}

int set_last_activity(Lwm2mCoreContext *core, int short_server_id, uint64_t ms) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) return -1;
    s->last_activity = ms;
    return 0;
}

void request_update(Lwm2mCoreContext *core, int reason) {
    Lwm2mCore_SetUpdateRegistrationReason(core, 0xFFFF, uint32_t(reason));
}

int default_periods(Lwm2mCoreContext *core, int short_server_id, int *pmin, int *pmax) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr || pmin == nullptr || pmax == nullptr) return -1;
    *pmin = s->default_pmin;
    *pmax = s->default_pmax;
    return 0;
}

int agent_index(Lwm2mCoreContext *core) {
    Lwm2mClient *client = Lwm2mClient_Of(core);
    return client ? client->agent : 0;
}

// Any server at the address: a request of a registration in progress too.
int coap_short_server_id(Lwm2mCoreContext *core, const Lwm2mAddress *address) {
    return Lwm2mSecurity_GetShortServerIDByPriority(core, address, 2);
}

// The PSK of the server at an address: the Security record's, else the
// agent's provisioned one. Never logged.
int server_psk(Lwm2mCoreContext *core, const Lwm2mAddress *address, uint8_t *identity, size_t *identity_len,
               uint8_t *key, size_t *key_len) {
    int id = Lwm2mSecurity_GetShortServerIDByPriority(core, address, 2);
    if (id >= 0 && Lwm2m_GetAllPSKInfo(core, id, identity, identity_len, key, key_len) == 0) return 0;
    return lwm2m_agent_services()->provisioned_psk(agent_index(core), identity, identity_len, key, key_len);
}

void mark_changed(Lwm2mCoreContext *core, int o, int i, int r) {
    Lwm2mCore_MarkObserversChanged(core, o, i, r, false);
}

const Lwm2mClientLinks kClientLinks = {
    requester_kind,  short_server_id_of,     last_activity, set_last_activity, request_update,
    default_periods, Lwm2mCore_CountServers, agent_index,   mark_changed,      Lwm2mObservers_Drop,
};

// A wake-up SMS that comes too soon after the last one is handled too.
int server_wakeup(Lwm2mCoreContext *core, int server_instance, uint64_t ms) {
    return Lwm2mServer_WakeUpSms(core, server_instance, ms) >= 0 ? 0 : -1;
}

// The PSK of a Security instance: its record's, else the agent's provisioned
// one. Never logged.
int security_psk(Lwm2mCoreContext *core, int security_instance, uint8_t *identity, size_t *identity_len,
                 uint8_t *key, size_t *key_len) {
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, security_instance);
    if (s && Lwm2m_GetAllPSKInfo(core, s->short_server_id, identity, identity_len, key, key_len) == 0)
        return 0;
    return lwm2m_agent_services()->provisioned_psk(agent_index(core), identity, identity_len, key, key_len);
}

// The agent's IP settings are its own: the CoAP layer's defaults stay.
const Lwm2mCoapLinks kCoapLinks = {coap_short_server_id,
                                   server_psk,
                                   Lwm2mCore_NotifyAckCallback,
                                   server_wakeup,
                                   security_psk,
                                   nullptr,
                                   nullptr};

}  // namespace

void Lwm2mClient_InstallLinks(void) {
    lwm2m_client_links_install(&kClientLinks);
    lwm2m_coap_links_install(&kCoapLinks);
}
