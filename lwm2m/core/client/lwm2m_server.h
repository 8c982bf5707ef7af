#pragma once

// The Server object (1) of a client: one record per instance in the core
// context's server list, holding the object's resources (short server id,
// lifetime, default periods, disable time-out, notification storing,
// binding) and what registration tracks per server: its state, time stamps,
// attempts, location, credential copies, socket and the message ids still
// waiting for an answer (NACK list).
//
// Owner: lwm2m/core/client. Callers: registration, the links, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

enum Lwm2mServerResource {
    ServerShortServerId = 0,
    ServerLifetime = 1,
    ServerDefaultMinimumPeriod = 2,
    ServerDefaultMaximumPeriod = 3,
    ServerDisableTimeout = 5,
    ServerNotificationStoring = 6,
    ServerBinding = 7,
};

// Lwm2mRegistrationState.
enum Lwm2mRegistrationState {
    Reg_NotRegistered = 0,
    Reg_ToDo = 1,
    Reg_Ongoing = 2,
    Reg_Ok = 3,
    Reg_DeregToDo = 4,
    Reg_DeregOngoing = 5,
    Reg_DeregFinish = 6,
    Reg_Failed = 7,
    Reg_Retry = 8,
    Reg_Updating = 9,
    Reg_UpdateToDo = 10,
    Reg_SuspendToDo = 11,
    Reg_SuspendOngoing = 12,
    Reg_SuspendFinish = 13,
    Reg_Suspended = 14,
    Reg_UpdateRejected = 15,
    Reg_Deregistered = 16,
    Reg_Rejected = 17,
};

// Update reason bits.
enum : uint32_t { UpdateLifetime = 0x1, UpdateBinding = 0x2, UpdateObjects = 0x4, UpdateWakeUp = 0x8 };

struct Lwm2mNackNode {
    Lwm2mList link;
    uint16_t mid;
};

struct Lwm2mServerRecord {
    Lwm2mList link;
    int32_t instance_id;
    char location[129];
    int32_t state;
    int32_t previous_state;
    uint64_t last_message;
    uint64_t last_registration;
    uint64_t last_sms;
    uint64_t last_activity;
    uint64_t last_notify;
    int32_t attempts;
    uint64_t retry_delay;
    uint8_t update_requested;
    uint32_t update_reasons;
    uint32_t last_sent_reasons;
    uint8_t server_info_sent;
    int32_t lifetime_lower_bound;
    int32_t lifetime;
    int32_t short_server_id;  // 0xFFFF: not in use
    int32_t default_pmin;
    int32_t default_pmax;  // -1: not set
    int32_t disable_timeout;
    uint8_t notification_storing;
    char binding[7];
    uint8_t identity[65];
    int32_t identity_len;
    uint8_t secret_key[64];
    int32_t secret_key_len;
    uint8_t update_in_flight;
    Lwm2mList nacks;
    int16_t socket_index;
    // What the agent's store holds of this server (-1: nothing yet).
    int32_t stored_state;
    uint64_t stored_registration;
    uint64_t last_handshake;  // ms of the last forced resume, 0: none
};

// A record with the defaults (lifetime 86400, binding "U", the client's
// lower bound and periods), the existing one for a known id; NULL when short.
Lwm2mServerRecord *Lwm2mServer_CreateInstance(Lwm2mCoreContext *core, int instance_id);
// Cancels the pending requests and observations of the server, then frees
// its record.
int Lwm2mServer_DeleteInstance(Lwm2mCoreContext *core, int instance_id);
// Frees every record; the agent's stored observations stay.
void Lwm2mServer_DestroyList(Lwm2mCoreContext *core);

// Writes one resource: the bytes taken, or -1 when refused (the old value
// stays): a short server id outside 1..65534 or used by another instance, a
// lifetime below 12 or the lower bound, a minimum above the maximum (and the
// other way), a binding of more than 6 characters.
int Lwm2mServer_Write(Lwm2mCoreContext *core, int instance_id, int resource, const void *value, int length);

Lwm2mServerRecord *Lwm2mServer_FindByInstanceID(Lwm2mCoreContext *core, int instance_id);
// Ids 1..65535 (65536 and above count as 65535), else NULL.
Lwm2mServerRecord *GetServerObjectByShortServerID(Lwm2mCoreContext *core, int short_server_id);
// REG OK, UPDATING REG or state 15.
bool Lwm2mServer_IsRegistered(Lwm2mCoreContext *core, int short_server_id);
// Records whose short server id is not 65535.
int Lwm2mCore_CountServers(Lwm2mCoreContext *core);
// Sets update requested and ORs the reasons while registered: 0, else -3.
int Lwm2mServer_RequestUpdate(Lwm2mServerRecord *server, uint32_t reasons);
// 65535: every server; 0, -1 none accepted, -5 unknown id or no server.
int Lwm2mCore_SetUpdateRegistrationReason(Lwm2mCoreContext *core, int short_server_id, uint32_t reasons);
// Every server not in 0, 5, 6 or 16 goes to DEREG TO DO.
void Lwm2mCore_DeregisterAllServers(Lwm2mCoreContext *core);
// Disable: SUSPEND TO DO and server information 7, unless NOT REG or
// DEREGISTERED. 0, -5 unknown instance.
int Lwm2mServer_Disable(Lwm2mCoreContext *core, int instance_id);
// Copies the Security record's identity and key of the same id.
int Lwm2mServer_SyncSecurityInfo(Lwm2mCoreContext *core, int short_server_id);
// Frees the observations of the server, state REG TO DO, flags cleared.
void Lwm2mServer_SetupFullRegistration(Lwm2mCoreContext *core, Lwm2mServerRecord *server);

// Registration activity (lwm2m_server_activity.cpp).
struct Lwm2mServerInfo;
// A stored registration: the state (19 keeps the current one), the three
// times, the socket and the location (1..128 characters). A registered state
// (3, 9, 10, 15) whose lifetime has passed becomes a full registration. 0,
// -5 unknown id, -1 a bad location (nothing changed).
int Lwm2mServer_SetRegistrationDetails(Lwm2mCoreContext *core, int short_server_id, int state,
                                       const Lwm2mServerInfo *details);
// The server's activity to the agent's store: 0 (also when the agent keeps
// none), -5 unknown server, else the store's failure.
int Lwm2mServer_StoreRegActivity(Lwm2mCoreContext *core, int short_server_id);

// DTLS sessions of the servers (lwm2m_dtls_resume.cpp).
// Fills the DTLS fields of info from the server's established session; 0,
// -1 none.
int Lwm2mServer_GetDtlsSession(Lwm2mCoreContext *core, const Lwm2mServerRecord *server,
                               Lwm2mServerInfo *info);
// Hands a stored session to the DTLS layer, so that the server's next
// handshake resumes it: 0; -3 no socket; -1 no address or refused.
int Lwm2mServer_RestoreDtlsSession(Lwm2mCoreContext *core, const Lwm2mServerInfo *info);
// Resumes the server's session when it has been idle past the DTLS time-out
// (or since before this start) and no update is in flight; outside a
// registration operation an update follows. Run before registration
// updates, deregistrations and notifications. 0 or a negative code.
int Lwm2mCore_checkForDTLSResume(Lwm2mCoreContext *core, int short_server_id, int is_reg_operation);
// 0; -2 NULL URI or negative socket; -1 no address or the DTLS layer refused.
int Lwm2mCore_ForceHandshakeResume(Lwm2mCoreContext *core, const char *uri, int short_server_id,
                                   int keep_session, int socket_index);
// The stored status code of a registration state.
int Lwm2mServer_StoredStatus(int state);
// A wake-up SMS for a Server instance at now (ms): an update with reason 0x8;
// 0, 1 ignored (within 30 s of the last one), -5 unknown instance.
int Lwm2mServer_WakeUpSms(Lwm2mCoreContext *core, int instance_id, uint64_t now);
// Moves every server's times by delta ms, forward or back: 0, -2 no context.
int Lwm2mServer_TimeAlignment(Lwm2mCoreContext *core, int forward, uint64_t delta);
// After the clock moved by delta ms: observers, then servers. 0, else the
// first failure.
int Lwm2mCore_TimeAlignment(Lwm2mCoreContext *core, uint64_t delta, int forward);

// NACK list: 0, -5 unknown server, -102 no memory. Removing mid 0 removes
// every node and cancels its CoAP transaction.
int Lwm2mServer_AddNack(Lwm2mCoreContext *core, int short_server_id, uint16_t mid);
int Lwm2mServer_RemoveNack(Lwm2mCoreContext *core, int short_server_id, uint16_t mid);
// The server whose NACK list holds a message id, or NULL.
Lwm2mServerRecord *Lwm2mServer_FindByNack(Lwm2mCoreContext *core, uint16_t mid);
