// Starting a stopped client again (see the header).
#include "lwm2m/agent/spine/client_start.h"

#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

int zavel_lwm2m_client_start(StaticClient *client) {
    Lwm2mCoreContext *core = client && client->client ? client->client->core : nullptr;
    if (core == nullptr) return -1;
    bool servers = false;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id <= 0 || s->short_server_id >= 0xFFFF) continue;
        servers = true;
        if (s->state == Reg_NotRegistered || s->state == Reg_Deregistered || s->state == Reg_DeregFinish ||
            s->state == Reg_Failed) {
            s->attempts = 0;
            Lwm2mServer_SetupFullRegistration(core, s);
        }
    }
    // The deregistration of a disable may have aborted the core; without a
    // server the client then asks for its bootstrap again.
    if (core->bootstrap_state == Bootstrap_Aborted)
        Lwm2mCore_SetBootstrapState(core, servers ? Bootstrap_Done : Bootstrap_ToSend);
    return 0;
}
