#include "lwm2m/core/client/lwm2m_security.h"

#include <string.h>
#include <strings.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_object_store.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kKeyField = 64;

Lwm2mSecurityRecord *first(Lwm2mCoreContext *core, bool (*match)(const Lwm2mSecurityRecord *, int), int key) {
    if (core == nullptr) return nullptr;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (match(s, key)) return s;
    }
    return nullptr;
}

// A fixed-size integer field: the bytes the field needs must all arrive.
int write_int(int32_t &field, const void *value, int length) {
    if (length < int(sizeof(int32_t))) {
        LWM2M_WARN("Source size is insufficient in Write (expect %d, got %d)\n", int(sizeof(int32_t)),
                   length);
        return -1;
    }
    memcpy(&field, value, sizeof field);
    return int(sizeof field);
}

int write_byte(uint8_t &field, const void *value, int length) {
    if (length < 1) {
        LWM2M_WARN("Source size is insufficient in Write (expect %d, got %d)\n", 1, length);
        return -1;
    }
    field = *static_cast<const uint8_t *>(value);
    return 1;
}

int write_bytes(uint8_t *field, size_t field_size, uint32_t &field_len, const void *value, int length,
                const char *too_big) {
    if (length < 0 || length > kKeyField) {
        LWM2M_ERROR("%s", too_big);
        return -1;
    }
    memset(field, 0, field_size);
    if (length) memcpy(field, value, size_t(length));
    field_len = uint32_t(length);
    return length;
}

int write_secret_key(Lwm2mSecurityRecord *s, const void *value, int length, bool hex_key) {
    if (!hex_key)
        return write_bytes(s->secret_key, sizeof s->secret_key, s->secret_key_len, value, length,
                           "Failed to write LWM2M_OBJ_SECURITY_SECRET_KEY - value is too big\n");
    // Hex text: an odd length, a non-hex digit or more than 64 bytes is
    // refused whole.
    uint8_t bytes[kKeyField];
    char text[2 * kKeyField + 1];
    if (length <= 0 || length % 2 != 0 || length > 2 * kKeyField) {
        LWM2M_ERROR("Failed to write LWM2M_OBJ_SECURITY_SECRET_KEY - invalid key text\n");
        return -1;
    }
    memcpy(text, value, size_t(length));
    text[length] = 0;
    if (!zavel_lwm2m_utils_generic_hex_to_bytes(bytes, text, size_t(length))) {
        LWM2M_ERROR("Failed to write LWM2M_OBJ_SECURITY_SECRET_KEY - invalid key text\n");
        return -1;
    }
    memset(s->secret_key, 0, sizeof s->secret_key);
    memcpy(s->secret_key, bytes, size_t(length / 2));
    s->secret_key_len = uint32_t(length / 2);
    return length;
}

int write_uri(Lwm2mSecurityRecord *s, const void *value, int length) {
    char uri[256];
    if (value == nullptr || length < 0) {
        LWM2M_ERROR("Failed to write server uri. Invalid arguments");
        return -1;
    }
    if (length > 255) {
        LWM2M_ERROR("Failed to write LWM2M_OBJ_SECURITY_SERVER_URI - uri string is too long");
        return -1;
    }
    memcpy(uri, value, size_t(length));
    uri[length] = 0;
    if (!Lwm2mSecurity_IsUriValid(uri)) {
        LWM2M_ERROR("Failed to write server uri. INVALID URL");
        return -1;
    }
    s->address_resolved[0] = s->address_resolved[1] = 0;
    memset(s->server_uri, 0, sizeof s->server_uri);
    memcpy(s->server_uri, uri, size_t(length) + 1);
    return length;
}

int write_short_server_id(Lwm2mCoreContext *core, Lwm2mSecurityRecord *s, const void *value, int length) {
    int32_t id = 0;
    if (write_int(id, value, length) < 0) return -1;
    if (id < 1 || id > 65534) {
        LWM2M_ERROR("Received an invalid server identifier: %u", unsigned(id));
        return -1;
    }
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *o = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (o != s && o->short_server_id == id) {
            LWM2M_ERROR("Duplicated short server ID");
            return -1;
        }
    }
    s->short_server_id = id;
    return int(sizeof id);
}

bool resolved_to(const Lwm2mSecurityRecord *s, const Lwm2mAddress *address) {
    return strlen(s->server_uri) > 1 && s->address_resolved[0] &&
           Lwm2mCore_CompareAddresses(&s->address, address) == 0;
}

}  // namespace

int Lwm2mSecurity_IsUriValid(const char *uri) {
    char scheme[16], host[256];
    int port = 0;
    if (uri == nullptr || strlen(uri) > 255) return 0;
    if (zavel_lwm2m_utils_generic_decode_url(uri, scheme, sizeof scheme, host, sizeof host, &port) != 0)
        return 0;
    if (strncasecmp(scheme, "coap", 4) != 0 || (scheme[4] != 0 && strcasecmp(scheme + 4, "s") != 0)) {
        LWM2M_ERROR("Failed to write server uri. Invalid protocol %s", scheme);
        return 0;
    }
    const char *bracket = strstr(uri, "://[");
    if (strchr(host, '.') == nullptr && bracket == nullptr) {
        LWM2M_ERROR("Failed to write server uri. Invalid address %s", host);
        return 0;
    }
    return 1;
}

Lwm2mSecurityRecord *Lwm2mSecurity_Create(Lwm2mCoreContext *core, int instance_id) {
    if (core == nullptr || instance_id < 0 || instance_id > 65534) return nullptr;
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, instance_id);
    if (s) return s;
    s = static_cast<Lwm2mSecurityRecord *>(ovra_os_calloc(sizeof *s));
    if (s == nullptr) {
        LWM2M_ERROR("Failed to allocate memory for security object (instanceID %d)\n", instance_id);
        return nullptr;
    }
    s->instance_id = instance_id;
    s->short_server_id = 0;
    Lwm2mList_Init(&s->link);
    Lwm2mList_Append(&core->securities, &s->link);
    return s;
}

namespace {
void remove_record(Lwm2mCoreContext *core, Lwm2mSecurityRecord *s) {
    if (core->store) ObjectStore_Delete(core->store, 0, s->instance_id, -1, -1);
    Lwm2mObjectTree_Delete(&core->object_tree, 0, s->instance_id, -1, -1);
    Lwm2mList_Remove(&s->link);
    // Key material does not outlive its record in the pool.
    memset(s, 0, sizeof *s);
    ovra_os_free(s);
}
}  // namespace

int Lwm2mSecurity_DeleteInstance(Lwm2mCoreContext *core, int instance_id) {
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, instance_id);
    if (s == nullptr) {
        LWM2M_ERROR("OBJ Security delete instance %d failed. NOT FOUND", instance_id);
        return -1;
    }
    if (s->bootstrap_server) {
        LWM2M_ERROR("OBJ Security delete instance %d failed. BST EXCEPTION", instance_id);
        return -1;
    }
    remove_record(core, s);
    return 0;
}

void Lwm2mSecurity_DestroyList(Lwm2mCoreContext *core) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mSecurity_DestroyList called with invalid context.");
        return;
    }
    while (!Lwm2mList_IsEmpty(&core->securities))
        remove_record(core, Lwm2mList_As<Lwm2mSecurityRecord>(core->securities.next));
    Lwm2mList_Init(&core->securities);
}

int Lwm2mSecurity_Write(Lwm2mCoreContext *core, int instance_id, int resource, const void *value, int length,
                        bool hex_key) {
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, instance_id);
    if (s == nullptr || (value == nullptr && length > 0)) return -1;
    int n = -1;
    switch (resource) {
        case SecurityServerUri:
            n = write_uri(s, value, length);
            break;
        case SecurityBootstrapServer:
            n = write_byte(s->bootstrap_server, value, length);
            break;
        case SecurityMode:
            n = write_byte(s->security_mode, value, length);
            break;
        case SecurityPublicKeyOrIdentity:
            n = write_bytes(s->identity, sizeof s->identity, s->identity_len, value, length,
                            "Failed to write LWM2M_OBJ_SECURITY_PUBLIC_KEY - value is too big\n");
            break;
        case SecurityServerPublicKey:
            n = write_bytes(s->server_public_key, sizeof s->server_public_key, s->server_public_key_len,
                            value, length,
                            "Failed to write LWM2M_OBJ_SECURITY_SERVER_PUBLIC_KEY - value is too big\n");
            break;
        case SecuritySecretKey:
            n = write_secret_key(s, value, length, hex_key);
            break;
        case SecuritySmsSecurityMode:
            n = write_int(s->sms_security_mode, value, length);
            break;
        case SecuritySmsBindingKeyParameters:
            n = write_bytes(s->sms_binding_key, sizeof s->sms_binding_key, s->sms_binding_key_len, value,
                            length,
                            "Failed to write LWM2M_OBJ_SECURITY_SMS_BINDING_PARAM - value is too big\n");
            break;
        case SecuritySmsBindingSecretKeys:
            n = write_bytes(s->sms_binding_secret, sizeof s->sms_binding_secret, s->sms_binding_secret_len,
                            value, length,
                            "Failed to write LWM2M_OBJ_SECURITY_SMS_BINDING_SECRET_KEY - value is too big\n");
            break;
        case SecuritySmsNumber:
            if (length < 0 || length >= int(sizeof s->sms_number)) return -1;
            memset(s->sms_number, 0, sizeof s->sms_number);
            if (length) memcpy(s->sms_number, value, size_t(length));
            n = length;
            break;
        case SecurityShortServerId:
            n = write_short_server_id(core, s, value, length);
            break;
        case SecurityClientHoldOffTime:
            n = write_int(s->client_hold_off_time, value, length);
            break;
        case SecurityBootstrapAccountTimeout:
            n = write_int(s->bootstrap_account_timeout, value, length);
            break;
        default:
            LWM2M_WARN("Unhandled write to resource %d\n", resource);
            return -1;
    }
    if (n >= 0 && (resource == SecurityPublicKeyOrIdentity || resource == SecurityServerPublicKey ||
                   resource == SecuritySecretKey))
        Lwm2mServer_SyncSecurityInfo(core, s->short_server_id);
    return n;
}

Lwm2mSecurityRecord *Lwm2mSecurity_FindByShortServerID(Lwm2mCoreContext *core, int short_server_id) {
    return first(
        core, [](const Lwm2mSecurityRecord *s, int id) { return s->short_server_id == id; }, short_server_id);
}

Lwm2mSecurityRecord *Lwm2mSecurity_FindByInstanceID(Lwm2mCoreContext *core, int instance_id) {
    return first(
        core, [](const Lwm2mSecurityRecord *s, int id) { return s->instance_id == id; }, instance_id);
}

Lwm2mSecurityRecord *Lwm2mSecurity_FindBootstrap(Lwm2mCoreContext *core) {
    return first(
        core, [](const Lwm2mSecurityRecord *s, int) { return s->bootstrap_server != 0; }, 0);
}

int Lwm2m_GetServerURI(Lwm2mCoreContext *core, int short_server_id, char *buffer, size_t size) {
    Lwm2mSecurityRecord *s = short_server_id == 0 ? Lwm2mSecurity_FindBootstrap(core)
                                                  : Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (s == nullptr || buffer == nullptr || size == 0) {
        LWM2M_ERROR("Lwm2m_GetServerURI failed. INVALID SHSID %d", short_server_id);
        return -1;
    }
    size_t n = strnlen(s->server_uri, size - 1);
    memcpy(buffer, s->server_uri, n);
    buffer[n] = 0;
    return int(n);
}

int Lwm2m_GetAllPSKInfo(Lwm2mCoreContext *core, int short_server_id, uint8_t *identity, size_t *identity_len,
                        uint8_t *key, size_t *key_len) {
    if (identity == nullptr || identity_len == nullptr || key == nullptr || key_len == nullptr) return -1;
    Lwm2mSecurityRecord *s = short_server_id == 0 ? Lwm2mSecurity_FindBootstrap(core)
                                                  : Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (s == nullptr || s->identity_len == 0 || s->secret_key_len == 0 || *identity_len < s->identity_len ||
        *key_len < s->secret_key_len) {
        memset(identity, 0, *identity_len);
        memset(key, 0, *key_len);
        LWM2M_ERROR("GetAllPSKInfo failed");
        return -1;
    }
    memcpy(identity, s->identity, s->identity_len);
    memcpy(key, s->secret_key, s->secret_key_len);
    *identity_len = s->identity_len;
    *key_len = s->secret_key_len;
    return 0;
}

int Lwm2mSecurity_GetShortServerIDByPriority(Lwm2mCoreContext *core, const Lwm2mAddress *address,
                                             int priority) {
    if (core == nullptr || address == nullptr || priority < 0 || priority > 2) {
        LWM2M_ERROR("Get security info failed for context %p address %p. INVALID ARG",
                    static_cast<void *>(core), static_cast<const void *>(address));
        return -1;
    }
    int bootstrap = -1;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (!resolved_to(s, address)) continue;
        if (priority == 2) return s->short_server_id;
        if (priority == 1 && !s->bootstrap_server) return s->short_server_id;
        if (priority == 0) {
            if (!s->bootstrap_server && Lwm2mServer_IsRegistered(core, s->short_server_id))
                return s->short_server_id;
            if (s->bootstrap_server) bootstrap = s->short_server_id;
        }
    }
    return bootstrap;
}

bool Lwm2mCore_IsBootstrapServerAddress(Lwm2mCoreContext *core, const Lwm2mAddress *address) {
    if (core == nullptr || address == nullptr) return false;
    for (Lwm2mList *n = core->securities.next; n != &core->securities; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mSecurityRecord>(n);
        if (!resolved_to(s, address)) continue;
        if (!s->bootstrap_server && Lwm2mServer_IsRegistered(core, s->short_server_id)) return false;
    }
    Lwm2mSecurityRecord *b = Lwm2mSecurity_FindBootstrap(core);
    if (b == nullptr || !resolved_to(b, address)) {
        LWM2M_WARN("No security object matches address: %s", Lwm2mCore_DebugPrintAddress(address));
        return false;
    }
    return true;
}

int Lwm2mSecurity_SetAddress(Lwm2mCoreContext *core, int short_server_id, const Lwm2mAddress *address) {
    Lwm2mSecurityRecord *s = short_server_id == 0 ? Lwm2mSecurity_FindBootstrap(core)
                                                  : Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (s == nullptr || address == nullptr) return -1;
    s->address = *address;
    s->address_resolved[0] = s->address_resolved[1] = 1;
    return 0;
}

int Lwm2mSecurity_ResetServerInfo(Lwm2mCoreContext *core, int short_server_id) {
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByShortServerID(core, short_server_id);
    if (s == nullptr) {
        LWM2M_ERROR("Failed retrieving server info for SHSID %d. ERR %d", short_server_id, -1);
        return -1;
    }
    s->address_resolved[0] = s->address_resolved[1] = 0;
    return 0;
}
