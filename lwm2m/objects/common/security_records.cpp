// The Security instance records, one list per client.
#include "lwm2m/objects/common/security_records.h"

#include <string.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_os.h"

namespace {

struct ClientRecords {
    ClientRecords *next;
    Lwm2mSecurityInstanceRecord *records;
    StaticClient *client;
};

ClientRecords *g_clients = nullptr;

ClientRecords *client_records(StaticClient *client) {
    for (ClientRecords *c = g_clients; c; c = c->next)
        if (c->client == client) return c;
    auto *c = static_cast<ClientRecords *>(ovra_os_malloc(sizeof(ClientRecords)));
    if (c == nullptr) return nullptr;
    *c = ClientRecords{g_clients, nullptr, client};
    g_clients = c;
    return c;
}

}  // namespace

Lwm2mSecurityInstanceRecord *Zavel_SecurityObject_GetData(StaticClient *client, int instance_id, int *count,
                                                          int create) {
    if (client == nullptr) return nullptr;
    ClientRecords *c = client_records(client);
    if (c == nullptr) return nullptr;
    int n = 0;
    Lwm2mSecurityInstanceRecord *found = nullptr;
    Lwm2mSecurityInstanceRecord **tail = &c->records;
    for (; *tail; tail = &(*tail)->next, ++n)
        if ((*tail)->instance_id == instance_id) found = *tail;
    if (found == nullptr && create && n < LWM2M_SECURITY_RECORDS_MAX) {
        found =
            static_cast<Lwm2mSecurityInstanceRecord *>(ovra_os_malloc(sizeof(Lwm2mSecurityInstanceRecord)));
        if (found) {
            memset(found, 0, sizeof *found);
            found->instance_id = instance_id;
            found->word = -1;
            *tail = found;
            ++n;
        }
    }
    if (count) *count = n;
    return found;
}

int Zavel_SecurityObject_Mark(StaticClient *client, int resource_id, int instance_id, int mode) {
    Lwm2mSecurityInstanceRecord *r = Zavel_SecurityObject_GetData(client, instance_id, nullptr, 1);
    if (r == nullptr) return -1;
    if (resource_id >= 0 && resource_id < LWM2M_SECURITY_MARKS)
        r->changed[resource_id] = 1;
    else if (mode == 0 && resource_id == 30000)
        r->bootstrap = 1;
    return 0;
}

void Zavel_SecurityObject_ReleaseClient(StaticClient *client) {
    for (ClientRecords **p = &g_clients; *p; p = &(*p)->next) {
        ClientRecords *c = *p;
        if (c->client != client) continue;
        *p = c->next;
        while (Lwm2mSecurityInstanceRecord *r = c->records) {
            c->records = r->next;
            ovra_os_free(r);
        }
        ovra_os_free(c);
        return;
    }
}
