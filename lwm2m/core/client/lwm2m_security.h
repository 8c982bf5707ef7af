#pragma once

// The Security object (0) of a client: one record per instance in the core
// context's security list, holding the server URI, the bootstrap flag, the
// security mode, the PSK identity and key, SMS data, the short server id that
// links it to a Server instance, the hold-off time and the account time-out.
// Writes are checked field by field; a refused write keeps the old value.
// Lookups by short server id, by instance id and by peer address.
//
// Owner: lwm2m/core/client. Callers: registration, bootstrap, the links.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

enum Lwm2mSecurityResource {
    SecurityServerUri = 0,
    SecurityBootstrapServer = 1,
    SecurityMode = 2,
    SecurityPublicKeyOrIdentity = 3,
    SecurityServerPublicKey = 4,
    SecuritySecretKey = 5,
    SecuritySmsSecurityMode = 6,
    SecuritySmsBindingKeyParameters = 7,
    SecuritySmsBindingSecretKeys = 8,
    SecuritySmsNumber = 9,
    SecurityShortServerId = 10,
    SecurityClientHoldOffTime = 11,
    SecurityBootstrapAccountTimeout = 12,
};

struct Lwm2mSecurityRecord {
    Lwm2mList link;
    char server_uri[256];
    Lwm2mAddress address;
    uint8_t address_resolved[2];
    uint8_t bootstrap_server;
    uint8_t security_mode;
    uint8_t identity[65];
    uint32_t identity_len;
    uint8_t server_public_key[65];
    uint32_t server_public_key_len;
    uint8_t secret_key[64];
    uint32_t secret_key_len;
    int32_t sms_security_mode;
    uint8_t sms_binding_key[64];
    uint32_t sms_binding_key_len;
    uint8_t sms_binding_secret[64];
    uint32_t sms_binding_secret_len;
    char sms_number[32];
    int32_t short_server_id;
    int32_t client_hold_off_time;
    int32_t bootstrap_account_timeout;
    int32_t instance_id;
};

// A record with that instance id (the existing one when there is one), or
// NULL when memory is short.
Lwm2mSecurityRecord *Lwm2mSecurity_Create(Lwm2mCoreContext *core, int instance_id);
// 0, or -1 for an unknown id or a bootstrap-server record (never deleted).
int Lwm2mSecurity_DeleteInstance(Lwm2mCoreContext *core, int instance_id);
// Deletes every record, the bootstrap server's too.
void Lwm2mSecurity_DestroyList(Lwm2mCoreContext *core);

// Writes one resource: the bytes taken, or -1 when refused (the old value
// stays). A secret key is raw bytes unless hex_key is set: then it is text
// of hex digit pairs.
int Lwm2mSecurity_Write(Lwm2mCoreContext *core, int instance_id, int resource, const void *value, int length,
                        bool hex_key);
// 1 when a text is a server URI this client can use: at most 255
// characters, a "coap" or "coaps" scheme, a host with a "." or in brackets.
int Lwm2mSecurity_IsUriValid(const char *uri);

Lwm2mSecurityRecord *Lwm2mSecurity_FindByShortServerID(Lwm2mCoreContext *core, int short_server_id);
Lwm2mSecurityRecord *Lwm2mSecurity_FindByInstanceID(Lwm2mCoreContext *core, int instance_id);
// The bootstrap server's record, or NULL.
Lwm2mSecurityRecord *Lwm2mSecurity_FindBootstrap(Lwm2mCoreContext *core);
// URI of a short server id into buffer: its length, -1 when unknown.
int Lwm2m_GetServerURI(Lwm2mCoreContext *core, int short_server_id, char *buffer, size_t size);
// Identity and key of a server: 0 and both copied (lengths in: sizes, out:
// bytes); -1 and both buffers zeroed.
int Lwm2m_GetAllPSKInfo(Lwm2mCoreContext *core, int short_server_id, uint8_t *identity, size_t *identity_len,
                        uint8_t *key, size_t *key_len);
// Short server id of the record resolved to an address: priority 0 prefers
// a registered server, else the bootstrap server; 1 management servers
// only; 2 any. -1 for none.
int Lwm2mSecurity_GetShortServerIDByPriority(Lwm2mCoreContext *core, const Lwm2mAddress *address,
                                             int priority);
// True when the address is the bootstrap server's (and not a registered one).
bool Lwm2mCore_IsBootstrapServerAddress(Lwm2mCoreContext *core, const Lwm2mAddress *address);
// Stores a resolved address for a short server id (0: the bootstrap record).
int Lwm2mSecurity_SetAddress(Lwm2mCoreContext *core, int short_server_id, const Lwm2mAddress *address);
int Lwm2mSecurity_ResetServerInfo(Lwm2mCoreContext *core, int short_server_id);
