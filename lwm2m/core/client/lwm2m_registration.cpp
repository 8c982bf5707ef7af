/*
 * Carries a server's registration through its CoAP requests (register, update, deregister) and
 * turns the answers into state changes on the server's record. A send function builds the URL and
 * payload, has the address resolved, and hands both to post, which files the message id with the
 * server. The matching handler later finds the record by that id, or by its state, and moves it
 * on. The record is the shared state: its state, location, socket index and update reasons must be
 * consistent between a request and its answer, so senders advance the state only once the request
 * is posted. The remaining functions report to the agent and compute intervals, delays and the
 * registration query.
 */
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_registration_send.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"

namespace {

// Stored as the location when a 201 brings no usable one. no_location treats it like an empty
// location, so a deregistration then ends locally without a request.
constexpr const char *kInvalidLocation = "/InVaLiD";
constexpr int kContentLinkFormat = 40;
constexpr size_t kPayloadSize = 6144;

// Indexed by the numeric state, so the order must follow the state enum and a new state needs its
// entry at the same position. Several texts occur twice, so a name can't be mapped back to one
// state.
constexpr const char *kStateNames[] = {
    "NOT REG",          "REG TO DO",     "REG ONGOING",     "REG OK",          "DEREG TO DO",
    "DEREG ONGOING",    "DEREG ONGOING", "REG FAILED",      "RETRY REG",       "UPDATING REG",
    "REG UPDATE TO DO", "SUSPEND TO DO", "SUSPEND ONGOING", "SUSPEND ONGOING", "SUSPENDED",
    "REG UPDATE TO DO", "DEREGISTERED",  "REG REJECTED",
};

int agent_of(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    return c ? c->agent : 0;
}

bool no_location(const Lwm2mServerRecord *s) {
    return s->location[0] == 0 || strcmp(s->location, kInvalidLocation) == 0;
}

// A primitive with {32-bit code, 16-bit id} (8 bytes) or INFO_IND's 20 bytes.
}  // namespace

// The buffer is zeroed, so bytes not written here reach the receiver as 0. INFO_IND keeps only the
// low 8 bits of the code, and the other layout only the low 16 bits of the server id.
void Lwm2mRegistration_PostPrimitive(Lwm2mCoreContext *core, int id, int code, int short_server_id) {
    size_t size = id == Primitive_InfoInd ? 20 : 8;
    auto *p = static_cast<uint8_t *>(ovra_os_calloc(size));
    if (p == nullptr) {
        LWM2M_ERROR("Error allocating info msg pointer");
        return;
    }
    if (id == Primitive_InfoInd) {
        p[0] = uint8_t(code);
        int32_t ssid = short_server_id;
        memcpy(p + 4, &ssid, 4);
    } else {
        int32_t c = code;
        uint16_t ssid = uint16_t(short_server_id);
        memcpy(p, &c, 4);
        memcpy(p + 4, &ssid, 2);
    }
    // Ownership passes with a successful send; only a refused primitive is still ours to free.
    if (lwm2m_agent_services()->primitive_send(agent_of(core), id, p) != 0) ovra_os_free(p);
}

namespace {}  // namespace

// Tells the agent which step a server is due for, once per state: server_info_sent blocks repeats
// until a state change clears it. A result of 0 also covers "not due yet" and "already told"; for
// example elapsed 4000 with threshold 5000 sends nothing and returns 0. A state without an event
// gives -1.
int Lwm2mRegistration_PrepareToSendEvent(Lwm2mCoreContext *core, Lwm2mServerRecord *s, uint64_t elapsed,
                                         uint64_t threshold) {
    int event;
    switch (s->state) {
        case Reg_ToDo:
            event = 3;
            break;
        case Reg_Ok:
        case Reg_UpdateToDo:
        case Reg_UpdateRejected:
            event = 10;
            break;
        case Reg_DeregToDo:
            event = 5;
            break;
        case Reg_SuspendToDo:
            event = 7;
            break;
        case Reg_Suspended:
        case Reg_Deregistered:
            event = 9;
            break;
        default:
            LWM2M_ERROR("Lwm2m_PrepareToSendEvent failed for SSHID %d with RegStatus %d. UNK-EVT",
                        s->short_server_id, s->state);
            return -1;
    }
    if (elapsed < threshold || s->server_info_sent) return 0;
    if (lwm2m_agent_services()->send_srv_info(agent_of(core), event, s->short_server_id) != 0) {
        LWM2M_ERROR("Lwm2m_PrepareToSendEvent for SSHID %d with RegStatus %d. SRVINFO-EVT",
                    s->short_server_id, s->state);
        return -1;
    }
    // Set only after the agent accepted the event, so a failed send is tried again on the next
    // call.
    s->server_info_sent = 1;
    if (event == 10) s->update_requested = 1;
    return 0;
}

namespace {

// A socket that already carried a registration is kept. Otherwise a URI with a bracketed IPv6
// literal takes socket 1 if there is more than one socket; with a single socket, or with a host
// name, the result is 0.
int socket_for(Lwm2mCoreContext *core, Lwm2mServerRecord *s, const char *uri) {
    if (s->socket_index >= 0) return s->socket_index;
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int count = c ? coap_instance_socket_count(c->coap) : 0;
    return strstr(uri, "://[") != nullptr && count > 1 ? 1 : 0;
}

// Finds the record an answer belongs to: by message id first, else the first server in list order
// that is in state a or b. A record found by id may be in any state, so the handlers must check
// the state themselves.
Lwm2mServerRecord *waiting_server(Lwm2mCoreContext *core, uint16_t mid, int a, int b) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByNack(core, mid);
    if (s) return s;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *r = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (r->state == a || r->state == b) return r;
    }
    return nullptr;
}

// Ends a registration attempt: 201 makes the server registered, any other answer rejects it and
// informs the agent. An answer arriving when deregistration has already begun is dropped, so that
// it can't bring the registration back.
void handle_register_response(uint16_t mid, Lwm2mCoreContext *core, int, const char *path, int code, int,
                              const uint8_t *, int) {
    Lwm2mServerRecord *s = waiting_server(core, mid, Reg_Ongoing, Reg_Ongoing);
    if (s == nullptr) {
        LWM2M_ERROR("HandleRegisterResponse failed. INVALID ARGS");
        return;
    }
    // SendRegister passes id 0 to clear the server's whole id list, so an answer without an id
    // must not reach this call.
    if (mid) Lwm2mServer_RemoveNack(core, s->short_server_id, mid);
    // No answer: the step's time-out retries.
    if (code == 0 || s->state == Reg_DeregToDo || s->state == Reg_DeregOngoing || s->state == Reg_DeregFinish)
        return;
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    // A path such as "/rd/5a" is stored as the location, while a bare "/rd" stores the marker.
    // Either way the server counts as registered.
    if (code == 201) {
        size_t n = path ? strlen(path) : 0;
        // The request path comes back when the answer carries no location; a
        // location that did not fit was cut. Neither may address this client.
        if (n == 0 || n >= 128 || strcmp(path, "/rd") == 0) {
            LWM2M_ERROR("Registered but token is invalid (size %d)", int(n));
            snprintf(s->location, sizeof s->location, "%s", kInvalidLocation);
        } else {
            snprintf(s->location, sizeof s->location, "%s", path);
        }
        s->last_message = s->last_registration = s->last_activity = now;
        s->update_requested = 0;
        s->server_info_sent = 0;
        s->state = Reg_Ok;
        // Resets the back-off, so a later failure starts again from the first retry step.
        s->attempts = 0;
        s->retry_delay = Lwm2mRegistration_GetTransactionTimeout(core);
        if (lwm2m_agent_services()->send_srv_info(agent_of(core), 4, s->short_server_id) != 0)
            LWM2M_ERROR("Error Sending registered SRV-Info");
        return;
    }
    LWM2M_WARN("Change status to Rejected. Attempts %d", s->attempts);
    s->server_info_sent = 0;
    s->state = Reg_Rejected;
    Lwm2mRegistration_PostPrimitive(core, Primitive_InfoInd, 5, s->short_server_id);
}

// Ends an update: 204 renews the registration, 404 leads to a full one, other codes mark the
// update as rejected. Code 0 (no answer) removes the message id but leaves the state alone.
void handle_update_response(uint16_t mid, Lwm2mCoreContext *core, int, const char *, int code, int,
                            const uint8_t *, int) {
    Lwm2mServerRecord *s = waiting_server(core, mid, Reg_Updating, Reg_Updating);
    if (s == nullptr) {
        LWM2M_ERROR("HandleRegisterUpdateResponse failed. INVALID ARGS");
        return;
    }
    if (mid) Lwm2mServer_RemoveNack(core, s->short_server_id, mid);
    if (code == 0) return;
    // A late answer must not return a server that is leaving, suspended or gone to Reg_Ok.
    switch (s->state) {
        case Reg_DeregToDo:
        case Reg_DeregOngoing:
        case Reg_DeregFinish:
        case Reg_SuspendToDo:
        case Reg_SuspendOngoing:
        case Reg_SuspendFinish:
        case Reg_Suspended:
        case Reg_Deregistered:
            return;
        default:
            break;
    }
    s->server_info_sent = 0;
    s->update_in_flight = 0;
    if (code == 204) {
        s->last_message = s->last_activity = Lwm2mCore_GetMsFromEpoch();
        s->state = Reg_Ok;
        // SendUpdate cleared the reasons when it posted, so a bit set now was added while the
        // update was under way. If, say, the object list changed meanwhile, update_requested stays
        // set for another update.
        if ((s->update_reasons & (UpdateLifetime | UpdateBinding | UpdateObjects)) == 0)
            s->update_requested = 0;
        s->last_registration = s->last_message;
        return;
    }
    if (code == 404) {
        // The server does not know the registration (it lost it, or the
        // client was moved to it): register anew instead of updating until
        // the lifetime runs out.
        LWM2M_WARN("Registration of server %d unknown there: full registration", s->short_server_id);
        Lwm2mServer_SetupFullRegistration(core, s);
        return;
    }
    // Another refusal is tried again after the step's 10 s, not at once.
    s->last_activity = Lwm2mCore_GetMsFromEpoch();
    s->state = Reg_UpdateRejected;
}

// Serves both deregistration and suspension, which use the same DELETE; the state tells which one
// finishes. Any code but 202 leaves the state unchanged.
void handle_deregister_response(uint16_t mid, Lwm2mCoreContext *core, int, const char *, int code, int,
                                const uint8_t *, int) {
    Lwm2mServerRecord *s = waiting_server(core, mid, Reg_DeregOngoing, Reg_SuspendOngoing);
    if (s == nullptr) {
        LWM2M_ERROR("HandleDeregisterResponse failed. INVALID ARGS");
        return;
    }
    if (mid) Lwm2mServer_RemoveNack(core, s->short_server_id, mid);
    if (code != 202 || s->state == Reg_NotRegistered || s->state == Reg_Suspended ||
        s->state == Reg_Deregistered)
        return;
    s->state = s->state == Reg_SuspendOngoing ? Reg_SuspendFinish : Reg_DeregFinish;
}

// Posts a request and keeps its message id with the server: 0, -1.
int post(Lwm2mCoreContext *core, Lwm2mServerRecord *s, int method, const char *url, int content_format,
         const uint8_t *payload, size_t length, Lwm2mCoapResponseCallback callback, int socket) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr || c->coap == nullptr) return -1;
    // The id must be read before the request, which uses it up; another request between the two
    // calls would file the wrong id.
    uint16_t mid = coap_instance_peek_mid(c->coap);
    int r = coap_instance_request(c->coap, method, url, content_format, 0, payload, length, callback, socket);
    if (r != 0) return -1;
    // The request is already out, so this is only logged; waiting_server can still match the
    // answer by state.
    if (Lwm2mServer_AddNack(core, s->short_server_id, mid) != 0) LWM2M_ERROR("msgID %d not added", int(mid));
    return 0;
}

// Resolves the server's address for its socket and keeps it in its Security
// record, so that its answers and requests are recognised.
int resolve(Lwm2mCoreContext *core, Lwm2mServerRecord *s, const char *uri, int socket) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Lwm2mAddress address{};
    if (c == nullptr || coap_instance_resolve(c->coap, uri, socket, &address) != 0) return -1;
    // A resolved address that can't be stored counts as a failure too, since answers could not be
    // matched to the server.
    return Lwm2mSecurity_SetAddress(core, s->short_server_id, &address);
}

// An update or deregistration of a registration restored after a restart
// goes out before any registration resolved the server in this run.
int ensure_resolved(Lwm2mCoreContext *core, Lwm2mServerRecord *s, const char *uri, int socket) {
    Lwm2mSecurityRecord *sec = Lwm2mSecurity_FindByShortServerID(core, s->short_server_id);
    // A non-empty address_resolved means the address is known, which saves another lookup.
    if (sec && sec->address_resolved[0]) return 0;
    return resolve(core, s, uri, socket);
}

}  // namespace

// Makes one registration attempt. Each call counts as an attempt, even when it fails before
// anything is sent.
void Lwm2mRegistration_SendRegister(Lwm2mCoreContext *core, Lwm2mServerRecord *s) {
    char uri[256], query[1024];
    // Set first, so that an early return on a passing problem (address, memory, post) leaves the
    // server to be retried. A missing URI or an unusable query overwrites it with Reg_Failed, and
    // a posted request with Reg_Ongoing.
    s->state = Reg_Retry;
    s->attempts++;
    s->last_message = Lwm2mCore_GetMsFromEpoch();
    if (Lwm2m_GetServerURI(core, s->short_server_id, uri, sizeof uri) <= 0) {
        LWM2M_ERROR("Registration: Server URI is not specified");
        s->state = Reg_Failed;
        s->server_info_sent = 0;
        return;
    }
    int socket = socket_for(core, s, uri);
    if (resolve(core, s, uri, socket) != 0) {
        LWM2M_ERROR("Registration: network address not yet resolved. %d (%d)", s->short_server_id, socket);
        s->server_info_sent = 0;
        LWM2M_WARN("Change status to RegisterFailedRetry. Attempts %d", s->attempts);
        return;
    }
    if (Lwm2mRegistration_BuildQuery(core, s, query, sizeof query) != 0) {
        s->state = Reg_Failed;
        s->server_info_sent = 0;
        return;
    }
    auto *payload = static_cast<char *>(ovra_os_malloc(kPayloadSize));
    // The 3 is for "/rd" and the 1 for the terminator: a 20-character URI and a 30-character query
    // need 54 bytes.
    size_t url_len = strlen(uri) + 3 + strlen(query) + 1;
    auto *url = static_cast<char *>(ovra_os_malloc(url_len));
    if (payload == nullptr || url == nullptr) {
        LWM2M_ERROR("Registration fail, memory allocation error");
        ovra_os_free(payload), ovra_os_free(url);
        return;
    }
    Lwm2mServer_SyncSecurityInfo(core, s->short_server_id);
    Lwm2mCore_BuildObjectList(core, "/", payload, kPayloadSize, 1, nullptr);
    // A new registration starts without observations. They are dropped before the post, the
    // agent's stored ones included, so they are gone even if the post fails.
    Lwm2mObservers_FreeAllByServer(core, s->short_server_id);
    snprintf(url, url_len, "%s/rd%s", uri, query);
    // Forgets the ids of earlier attempts, so that a late answer to one of them is no longer
    // matched by its id.
    if (Lwm2mServer_RemoveNack(core, s->short_server_id, 0) != 0)
        LWM2M_ERROR("NACK mid list not removed, server %hu", uint16_t(s->short_server_id));
    if (post(core, s, Lwm2mCoap_Post, url, kContentLinkFormat, reinterpret_cast<uint8_t *>(payload),
             strlen(payload), handle_register_response, socket) != 0) {
        LWM2M_ERROR("Post Request fail. Invalid msgID %d", 0);
    } else {
        // Pins the socket for later updates and deregistration; a failed post leaves the choice
        // open.
        s->socket_index = int16_t(socket);
        s->state = Reg_Ongoing;
    }
    ovra_os_free(payload);
    ovra_os_free(url);
}

// Sends only what update_reasons names; with no reasons it is an update without query or payload.
// Every early return leaves state and reasons as they were, so the update stays due.
void Lwm2mRegistration_SendUpdate(Lwm2mCoreContext *core, Lwm2mServerRecord *s) {
    char uri[256], query[64] = "", binding[16];
    if (Lwm2m_GetServerURI(core, s->short_server_id, uri, sizeof uri) <= 0) return;
    if (int r = Lwm2mCore_checkForDTLSResume(core, s->short_server_id, 1))
        LWM2M_ERROR("Check for DTLS session resume failed. shsid %d RES %d", s->short_server_id, r);
    // Both reasons with lifetime 300 and binding "U" give "?lt=300&b=U"; binding alone gives
    // "?b=U". A lifetime that isn't positive is sent as 60.
    if (s->update_reasons & UpdateLifetime)
        snprintf(query, sizeof query, "?lt=%d", s->lifetime > 0 ? s->lifetime : 60);
    if (s->update_reasons & UpdateBinding) {
        snprintf(binding, sizeof binding, "%s", s->binding);
        size_t n = strlen(query);
        snprintf(query + n, sizeof query - n, "%cb=%s", n ? '&' : '?', binding);
    }
    // Must be zeroed: without UpdateObjects nothing is written to it, and the strlen below has to
    // yield 0, which also drops the content format.
    auto *payload = static_cast<char *>(ovra_os_calloc(kPayloadSize));
    size_t url_len = strlen(uri) + strlen(s->location) + strlen(query) + 1;
    auto *url = static_cast<char *>(ovra_os_malloc(url_len));
    if (payload == nullptr || url == nullptr) {
        LWM2M_ERROR("Registration update fail, memory allocation error");
        ovra_os_free(payload), ovra_os_free(url);
        return;
    }
    if (s->update_reasons & UpdateObjects)
        Lwm2mCore_BuildObjectList(core, "/", payload, kPayloadSize, 1, nullptr);
    size_t length = strlen(payload);
    snprintf(url, url_len, "%s%s%s", uri, s->location, query);
    if (ensure_resolved(core, s, uri, s->socket_index < 0 ? 0 : s->socket_index) != 0) {
        LWM2M_ERROR("Registration: network address not yet resolved. %d (%d)", s->short_server_id,
                    s->socket_index);
    } else if (post(core, s, Lwm2mCoap_Post, url, length ? kContentLinkFormat : -1,
                    reinterpret_cast<uint8_t *>(payload), length, handle_update_response,
                    s->socket_index < 0 ? 0 : s->socket_index) != 0) {
        LWM2M_ERROR("Post Request fail, invalid msgID %d", 0);
    } else {
        // The reasons are consumed only once the request is posted, so a failed send keeps them
        // for the next try.
        s->last_sent_reasons = s->update_reasons;
        s->update_reasons = 0;
        s->last_message = Lwm2mCore_GetMsFromEpoch();
        s->state = Reg_Updating;
    }
    ovra_os_free(payload);
    ovra_os_free(url);
}

// Sends the DELETE for both deregistration and suspension. If it can't be sent, state and
// observers stay untouched and the call can be repeated.
void Lwm2mRegistration_SendDeregister(Lwm2mCoreContext *core, Lwm2mServerRecord *s) {
    char uri[256], url[400];
    // Without a location there is nothing to address at the server, so the registration ends here
    // at once.
    if (no_location(s)) {
        LWM2M_WARN("Deregistered for Location value");
        s->state = Reg_NotRegistered;
        s->server_info_sent = 0;
        Lwm2mObservers_FreeAllByServer(core, s->short_server_id);
        return;
    }
    if (Lwm2m_GetServerURI(core, s->short_server_id, uri, sizeof uri) <= 0) return;
    if (int r = Lwm2mCore_checkForDTLSResume(core, s->short_server_id, 1))
        LWM2M_ERROR("Check for DTLS session resume failed. shsid %d RES %d", s->short_server_id, r);
    // Supplies a missing slash, so "rd/7" and "/rd/7" give the same URL.
    snprintf(url, sizeof url, s->location[0] == '/' ? "%s%s" : "%s/%s", uri, s->location);
    if (ensure_resolved(core, s, uri, s->socket_index < 0 ? 0 : s->socket_index) != 0 ||
        post(core, s, Lwm2mCoap_Delete, url, -1, nullptr, 0, handle_deregister_response,
             s->socket_index < 0 ? 0 : s->socket_index) != 0) {
        LWM2M_ERROR("Delete Request fail, invalid msgID %d", 0);
        return;
    }
    // The old state decides here, and the response handler later uses the result to choose between
    // SuspendFinish and DeregFinish.
    s->state = s->state == Reg_SuspendToDo ? Reg_SuspendOngoing : Reg_DeregOngoing;
    Lwm2mObservers_FreeAllByServer(core, s->short_server_id);
}

const char *Lwm2mRegistration_StateName(int state) {
    return state >= 0 && state < int(sizeof kStateNames / sizeof kStateNames[0]) ? kStateNames[state] : "---";
}

// Milliseconds between updates, kept below the lifetime to leave a margin. Lifetime 60 gives
// 30000, or 45000 for agent 2; 200 gives 170000; 3600 gives 3312000 (92 %); 86400 gives 86100000.
// A negative agent or a lifetime of 0 or less gives 0.
uint64_t Lwm2mRegistration_GetUpdateInterval(int lifetime, int agent) {
    if (agent < 0 || lifetime <= 0) return 0;
    uint64_t l = uint64_t(lifetime);
    if (l <= 60) return agent == 2 ? uint64_t(double(l) * 0.75 * 1000) : l * 500;
    if (l <= 250) return (l - 30) * 1000;
    if (l <= 3600) return l * 920;
    return (l - 300) * 1000;
}

// Attempts 1 to 4 wait 2, 4, 6 and 8 minutes, the fifth a whole day (5 % 5 is index 0), and the
// sixth starts again at 2. The transaction time-out is the lower bound: with 247000 ms, attempt 1
// waits 247000 rather than 120000.
uint64_t Lwm2mRegistration_GetRetryDelay(int attempt, uint64_t transaction_timeout_ms) {
    static constexpr uint64_t kMinutes[] = {1440, 2, 4, 6, 8};
    uint64_t minutes = attempt <= 0 ? 1 : kMinutes[attempt % 5];
    return std::max(minutes * 60000, transaction_timeout_ms);
}

// Falls back to 60 s when there is no client, the query fails or the time-out is 0, so callers
// never get 0.
uint64_t Lwm2mRegistration_GetTransactionTimeout(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    uint32_t seconds = 0;
    if (c == nullptr || coap_instance_transaction_timeout(c->coap, &seconds) != 0 || seconds == 0)
        return 60000;
    return uint64_t(seconds) * 1000;
}

// Builds for example "?ep=dev1&lt=300&b=U&lwm2m=1.0"; a lifetime that isn't positive and an empty
// binding are left out. Gives -1 for a null argument, an unusable endpoint name or a query that
// doesn't fit.
int Lwm2mRegistration_BuildQuery(Lwm2mCoreContext *core, const Lwm2mServerRecord *s, char *buffer,
                                 size_t size) {
    if (core == nullptr || s == nullptr || buffer == nullptr) return -1;
    // A name with its own separators would add parameters of its own.
    if (!Lwm2mClient_IsEndpointNameSafe(core->endpoint_name)) {
        LWM2M_ERROR("Registration refused: endpoint name not usable in a query");
        return -1;
    }
    // snprintf returns the length it needed, not what it wrote, so n may pass size. The later
    // calls then get a size of 0 and write nothing.
    int n = snprintf(buffer, size, "?ep=%s", core->endpoint_name);
    if (s->lifetime > 0)
        n += snprintf(buffer + n, size > size_t(n) ? size - size_t(n) : 0, "&lt=%d", s->lifetime);
    if (s->binding[0]) {
        n += snprintf(buffer + n, size > size_t(n) ? size - size_t(n) : 0, "&b=%s", s->binding);
    } else {
        LWM2M_WARN("binding mode not specified\n");
    }
    n += snprintf(buffer + n, size > size_t(n) ? size - size_t(n) : 0, "&lwm2m=%s", "1.0");
    // The terminator needs a byte too: with 1024 bytes a query of 1023 characters fits and one of
    // 1024 is refused.
    return size_t(n) < size ? 0 : -1;
}
