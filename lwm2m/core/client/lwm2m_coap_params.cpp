// The CoAP parameters per network bearer and the connection reset that
// takes them back from the agent's store.

#include "lwm2m/core/client/lwm2m_coap_params.h"

#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/coap/coap_engine.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

constexpr int kNoBearer = 8;
// The bearers the module uses.
constexpr int kBearers[] = {0, 6, 7};

int current_bearer(const Lwm2mClient *c) {
    const Lwm2mAgentServices *agent = lwm2m_agent_services();
    if (agent->net_registered(c->agent) != 1) return kNoBearer;
    int bearer = agent->network_bearer(c->agent);
    return bearer >= 0 && bearer < kNoBearer ? bearer : kNoBearer;
}

void list_details(void *context, const Lwm2mCoapDetails *d) {
    auto *c = static_cast<Lwm2mClient *>(context);
    if (d->bearer < 0 || d->bearer >= kNoBearer) return;
    c->coap_details[d->bearer] = {1, d->ack_timeout, d->max_retransmit};
}

}  // namespace

int Lwm2mCore_SetCoapParams(Lwm2mCoreContext *core, const Lwm2mCoapDetails *d, int persist) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (core == nullptr || d == nullptr || c == nullptr) {
        LWM2M_ERROR("Invalid arguments context %p, coap Deets %p", static_cast<void *>(core),
                    static_cast<const void *>(d));
        return -2;
    }
    if (d->bearer < 0 || d->bearer >= kNoBearer) return -2;
    int rc = !persist || d->bearer == current_bearer(c)
                 ? coap_instance_set_param(c->coap, d->ack_timeout, d->max_retransmit)
                 : coap_param_check(d->ack_timeout, d->max_retransmit);
    if (rc != 0) {
        LWM2M_ERROR("CoAP set params %d", rc);
        return rc;
    }
    if (!persist) return 0;
    if (core->bootstrap_state != Bootstrap_Done) {
        LWM2M_WARN("Not bootstrapped: CoAP Deets not saved to file");
        return 0;
    }
    rc = lwm2m_agent_services()->store_coap_details(c->agent, d);
    if (rc != 0 && rc != -3) {
        LWM2M_ERROR("CoAP persistency set params %d", rc);
        return rc;
    }
    list_details(c, d);
    return 0;
}

int Lwm2mCore_SetCoapDetails(Lwm2mCoreContext *core, const Lwm2mCoapDetails *details, int persist) {
    return Lwm2mCore_SetCoapParams(core, details, persist);
}

int Lwm2mCore_GetCoapDetails(Lwm2mCoreContext *core, Lwm2mCoapDetails *d) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (core == nullptr || d == nullptr || c == nullptr) return -2;
    if (d->bearer < 0 || d->bearer >= kNoBearer || !c->coap_details[d->bearer].known) return -5;
    d->ack_timeout = c->coap_details[d->bearer].ack_timeout;
    d->max_retransmit = c->coap_details[d->bearer].max_retransmit;
    return 0;
}

int Lwm2mCore_ResetServerConnection(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (core == nullptr || c == nullptr) return -2;
    for (auto &d : c->coap_details) d = {0, 0, 0};
    int failed = 0;
    int rc = lwm2m_agent_services()->load_coap_details(c->agent, list_details, c, &failed);
    if (rc == -3) rc = 0;
    if (rc == 0 && failed != 0) rc = -1;
    if (rc != 0) {
        LWM2M_ERROR("Failed to load coap details, result %d", rc);
        return rc;
    }
    int current = current_bearer(c);
    for (int bearer : kBearers) {
        Lwm2mCoapDetails listed{bearer, 0, 0};
        if (Lwm2mCore_GetCoapDetails(core, &listed) != 0 ||
            coap_param_check(listed.ack_timeout, listed.max_retransmit) != 0) {
            Lwm2mCoapDetails defaults{bearer, COAP_DEFAULT_ACK_TIMEOUT, COAP_DEFAULT_MAX_RETRANSMIT};
            if (int r = Lwm2mCore_SetCoapParams(core, &defaults, 1)) {
                LWM2M_WARN("Failed setCoapDeetsDefault: netBearer %d", bearer);
                rc = r;
            }
        } else if (bearer == current) {
            if (int r = Lwm2mCore_SetCoapParams(core, &listed, 0)) {
                LWM2M_WARN("Failed setCoapDeetsTemp: netBearer %d", bearer);
                rc = r;
            }
        }
    }
    if (rc != 0) LWM2M_ERROR("Failed to load coap details, result %d", rc);
    return rc;
}
