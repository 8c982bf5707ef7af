#include "lwm2m/core/client/lwm2m_objects.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_definition.h"
#include "lwm2m/core/model/lwm2m_object_store.h"

namespace {

struct Row {
    int id;
    const char *name;
    int type;
    uint16_t max, min;
    int8_t ops;
};

// Security resources carry no operations: only the core and bootstrap write.
constexpr Row kSecurityRows[] = {
    {0, "LWM2MServerURI", ResourceTypeEnum_TypeString, 1, 1, Operations_None},
    {1, "BootstrapServer", ResourceTypeEnum_TypeBoolean, 1, 1, Operations_None},
    {2, "SecurityMode", ResourceTypeEnum_TypeInteger, 1, 1, Operations_None},
    {3, "PublicKeyorIDentity", ResourceTypeEnum_TypeOpaque, 1, 1, Operations_None},
    {4, "ServerPublicKeyorIDentity", ResourceTypeEnum_TypeOpaque, 1, 1, Operations_None},
    {5, "SecretKey", ResourceTypeEnum_TypeOpaque, 1, 1, Operations_None},
    {6, "SMSSecurityMode", ResourceTypeEnum_TypeInteger, 1, 0, Operations_None},
    {7, "SMSBindingKeyParameters", ResourceTypeEnum_TypeOpaque, 1, 0, Operations_None},
    {8, "SMSBindingSecretKeys", ResourceTypeEnum_TypeOpaque, 1, 0, Operations_None},
    {9, "LWM2MServerSMSNumber", ResourceTypeEnum_TypeString, 1, 0, Operations_None},
    {10, "ShortServerID", ResourceTypeEnum_TypeInteger, 1, 0, Operations_None},
    {11, "ClientHoldOffTime", ResourceTypeEnum_TypeInteger, 1, 0, Operations_None},
    {12, "BootstrapServeraccountTimeout", ResourceTypeEnum_TypeInteger, 1, 0, Operations_None},
};

constexpr Row kServerRows[] = {
    {0, "ShortServerID", ResourceTypeEnum_TypeInteger, 1, 1, Operations_R},
    {1, "Lifetime", ResourceTypeEnum_TypeInteger, 1, 1, Operations_RW},
    {2, "DefaultMinimumPeriod", ResourceTypeEnum_TypeInteger, 1, 1, Operations_RW},
    {3, "DefaultMaximumPeriod", ResourceTypeEnum_TypeInteger, 1, 1, Operations_RW},
    {4, "Disable", ResourceTypeEnum_TypeNone, 1, 1, Operations_E},
    {5, "DisableTimeout", ResourceTypeEnum_TypeInteger, 1, 1, Operations_RW},
    {6, "NotificationStoringWhenDisabledorOffline", ResourceTypeEnum_TypeBoolean, 1, 1, Operations_RW},
    {7, "Binding", ResourceTypeEnum_TypeString, 1, 1, Operations_RW},
    {8, "RegistrationUpdateTrigger", ResourceTypeEnum_TypeNone, 1, 1, Operations_E},
};

int define(Lwm2mCoreContext *core, const char *name, int object, const ObjectStoreHandlers &oh,
           const ResourceStoreHandlers &rh, const Row *rows, size_t count) {
    if (core == nullptr || Lwm2mCore_DefineObjectType(core, name, object, 65535, 1, &oh) != 0) return -1;
    for (size_t k = 0; k < count; k++)
        if (Lwm2mCore_DefineResourceType(core, rows[k].name, object, rows[k].id, rows[k].type, rows[k].max,
                                         rows[k].min, rows[k].ops, &rh) != 0)
            return -1;
    return 0;
}

// Integers come from the trees as 8 bytes (or 4): the records keep 4.
int narrow(const uint8_t *value, int length, int32_t *out) {
    if (value == nullptr || length < 4) return -1;
    if (length >= 8) {
        int64_t w;
        memcpy(&w, value, 8);
        if (w < INT32_MIN || w > INT32_MAX) return -1;
        *out = int32_t(w);
    } else {
        memcpy(out, value, 4);
    }
    return 0;
}

bool is_integer(const Row *rows, size_t count, int r) {
    for (size_t k = 0; k < count; k++)
        if (rows[k].id == r) return rows[k].type == ResourceTypeEnum_TypeInteger;
    return false;
}

// The store's instance, then the record; neither stays when the record fails.
int create_instance(Lwm2mCoreContext *core, int o, int i, bool (*make)(Lwm2mCoreContext *, int)) {
    int id = Lwm2mCore_ObjectStoreCreateInstance(core, o, i);
    if (id < 0) return -1;
    if (!make(core, id)) {
        LWM2M_ERROR("Failed to add object info (/%d/%d)", o, id);
        ObjectStore_Delete(core->store, o, id, -1, -1);
        return -1;
    }
    return id;
}

int security_create(Lwm2mCoreContext *core, int o, int i) {
    return create_instance(
        core, o, i, [](Lwm2mCoreContext *c, int id) { return Lwm2mSecurity_Create(c, id) != nullptr; });
}

int security_delete(Lwm2mCoreContext *core, int o, int i, int r, int) {
    if (o != 0 || r != -1) {
        LWM2M_ERROR("Lwm2mSecurity_ObjectDeleteHandler Invalid OIR: /%d/%d", o, i);
        return -1;
    }
    return Lwm2mSecurity_DeleteInstance(core, i);
}

// A write through a record's writer: integers narrowed to the record's 4
// bytes first; the changed flag on success.
template <size_t N, typename W>
int write_through(const Row (&rows)[N], int r, const uint8_t *value, int length, bool *changed, W write) {
    int32_t v = 0;
    int n;
    if (is_integer(rows, N, r)) {
        if (narrow(value, length, &v) != 0) return -1;
        n = write(&v, 4);
    } else {
        n = write(value, length);
    }
    if (n >= 0 && changed) *changed = true;
    return n;
}

int security_write(Lwm2mCoreContext *core, int, int i, int r, int, const uint8_t *value, int length,
                   bool *changed) {
    return write_through(kSecurityRows, r, value, length, changed,
                         [&](const void *v, int n) { return Lwm2mSecurity_Write(core, i, r, v, n, false); });
}

int security_read(Lwm2mCoreContext *core, int, int i, int r, int, const void **value, int *length) {
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, i);
    if (value == nullptr || length == nullptr) return 500;
    if (s == nullptr) return -1;
    switch (r) {
        case 0:
            *value = s->server_uri, *length = int(strlen(s->server_uri));
            break;
        case 1:
            *value = &s->bootstrap_server, *length = 1;
            break;
        case 2:
            *value = &s->security_mode, *length = 1;
            break;
        case 10:
            *value = &s->short_server_id, *length = 4;
            break;
        case 11:
            *value = &s->client_hold_off_time, *length = 4;
            break;
        case 12:
            *value = &s->bootstrap_account_timeout, *length = 4;
            break;
        // Keys and identities are not read back out of the record.
        default:
            *value = nullptr, *length = 0;
            break;
    }
    return *length;
}

int server_create(Lwm2mCoreContext *core, int o, int i) {
    return create_instance(
        core, o, i, [](Lwm2mCoreContext *c, int id) { return Lwm2mServer_CreateInstance(c, id) != nullptr; });
}

int server_delete(Lwm2mCoreContext *core, int o, int i, int r, int) {
    if (o != 1 || r != -1) return -1;
    return Lwm2mServer_DeleteInstance(core, i) == 0 ? 0 : -1;
}

int server_write(Lwm2mCoreContext *core, int, int i, int r, int, const uint8_t *value, int length,
                 bool *changed) {
    return write_through(kServerRows, r, value, length, changed,
                         [&](const void *v, int n) { return Lwm2mServer_Write(core, i, r, v, n); });
}

int server_read(Lwm2mCoreContext *core, int, int i, int r, int, const void **value, int *length) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, i);
    if (value == nullptr || length == nullptr) return 500;
    if (s == nullptr) return -1;
    switch (r) {
        case 0:
            *value = &s->short_server_id, *length = 4;
            break;
        case 1:
            *value = &s->lifetime, *length = 4;
            break;
        case 2:
            *value = &s->default_pmin, *length = 4;
            break;
        case 3:
            *value = &s->default_pmax, *length = 4;
            break;
        case 5:
            *value = &s->disable_timeout, *length = 4;
            break;
        case 6:
            *value = &s->notification_storing, *length = 1;
            break;
        case 7:
            *value = s->binding, *length = int(strlen(s->binding));
            break;
        default:
            return -1;
    }
    return *length;
}

int server_execute(Lwm2mCoreContext *core, int, int i, int r, const uint8_t *, int) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, i);
    if (s == nullptr) return -1;
    if (r == 4) return Lwm2mServer_Disable(core, i);
    if (r == 8) {
        Lwm2mServer_RequestUpdate(s, 0);
        return 0;
    }
    return -1;
}

}  // namespace

int Lwm2mSecurity_DefineObject(Lwm2mCoreContext *core) {
    ObjectStoreHandlers oh = {security_delete, security_create};
    ResourceStoreHandlers rh = {security_write, security_read, nullptr, nullptr};
    if (core) rh.CreateOptionalResource = core->default_resource_handlers.CreateOptionalResource;
    return define(core, "LWM2MSecurity", 0, oh, rh, kSecurityRows,
                  sizeof kSecurityRows / sizeof *kSecurityRows);
}

int Lwm2mServer_DefineObject(Lwm2mCoreContext *core) {
    ObjectStoreHandlers oh = {server_delete, server_create};
    ResourceStoreHandlers rh = {server_write, server_read, server_execute, nullptr};
    if (core) rh.CreateOptionalResource = core->default_resource_handlers.CreateOptionalResource;
    return define(core, "LWM2MServer", 1, oh, rh, kServerRows, sizeof kServerRows / sizeof *kServerRows);
}
