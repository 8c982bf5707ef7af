// A server's registration activity beyond one run of the client: what the
// agent's store keeps of it and its restoring after a restart, wake-up SMS
// and the clock moving under the server's time stamps.

#include <inttypes.h>
#include <string.h>

#include <initializer_list>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

constexpr int kKeepState = 19;
constexpr uint64_t kWakeUpGap = 30000;

void shift(uint64_t &t, int forward, uint64_t delta) {
    if (forward)
        t += delta;
    else
        t = t > delta ? t - delta : 0;
}

}  // namespace

int Lwm2mServer_StoredStatus(int state) {
    switch (state) {
        case Reg_Ok:
            return 1;
        case Reg_ToDo:
        case Reg_Ongoing:
        case Reg_Retry:
        case Reg_Rejected:
            return 2;
        case Reg_Updating:
        case Reg_UpdateToDo:
        case Reg_UpdateRejected:
            return 3;
        case Reg_SuspendToDo:
        case Reg_SuspendOngoing:
        case Reg_SuspendFinish:
        case Reg_Suspended:
            return 4;
        case Reg_DeregToDo:
        case Reg_DeregOngoing:
        case Reg_DeregFinish:
        case Reg_Deregistered:
            return 5;
        default:
            return 0;
    }
}

int Lwm2mServer_SetRegistrationDetails(Lwm2mCoreContext *core, int short_server_id, int state,
                                       const Lwm2mServerInfo *details) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) {
        LWM2M_ERROR("Unknown short server id %d", short_server_id);
        LWM2M_ERROR("Set new registration details failed for shsid %d. RES %d", short_server_id, -5);
        return -5;
    }
    size_t n = details ? strnlen(details->location, sizeof details->location) : 0;
    if (n < 1 || n > 128) {
        LWM2M_ERROR("Invalid token of size %d", int(n));
        LWM2M_ERROR("Set new registration details failed for shsid %d. RES %d", short_server_id, -1);
        return -1;
    }
    if (state != kKeepState) s->state = state;
    s->last_registration = details->last_registration;
    s->last_message = details->last_message;
    s->last_activity = details->last_activity;
    s->socket_index = details->socket_index;
    memcpy(s->location, details->location, n);
    s->location[n] = 0;
    s->previous_state = s->state;
    s->stored_state = s->state;
    s->stored_registration = s->last_registration;
    bool registered = s->state == Reg_Ok || s->state == Reg_Updating || s->state == Reg_UpdateToDo ||
                      s->state == Reg_UpdateRejected;
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    // Times ahead of the clock were taken before a restart that began the
    // clock again: their age is unknown. Held as they are, they would keep the
    // restored update back, and the lifetime from running out, until the new
    // clock passed them. The registration counts from now (an update that
    // fails turns into a full registration within a lifetime); no last
    // message or activity is known (0), so the update goes out at once.
    if (s->last_registration > now || s->last_message > now || s->last_activity > now) {
        LWM2M_WARN("Stored times of shsid %d are ahead of the clock: counted from now", short_server_id);
        s->last_registration = now;
        s->last_message = s->last_activity = 0;
        s->stored_registration = s->last_registration;
    }
    if (registered && s->lifetime > 0 && now > s->last_registration &&
        now - s->last_registration > uint64_t(s->lifetime) * 1000) {
        LWM2M_WARN("Lifetime expired. Required full reg for shsid %d", short_server_id);
        Lwm2mServer_SetupFullRegistration(core, s);
    }
    return 0;
}

int Lwm2mServer_StoreRegActivity(Lwm2mCoreContext *core, int short_server_id) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, short_server_id);
    if (s == nullptr) {
        LWM2M_ERROR("UNKNOWN SERVER %d", short_server_id);
        return -5;
    }
    Lwm2mServerInfo info{};
    info.short_server_id =
        uint16_t(s->short_server_id > 0 && s->short_server_id < 0xFFFF ? s->short_server_id : 0xFFFF);
    info.valid = 1;
    info.status = uint8_t(Lwm2mServer_StoredStatus(s->state));
    info.last_registration = s->last_registration;
    info.last_message = s->last_message;
    info.last_activity = s->last_activity;
    memcpy(info.location, s->location, sizeof info.location);
    info.socket_index = s->socket_index;
    Lwm2mServer_GetDtlsSession(core, s, &info);
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int rc = lwm2m_agent_services()->store_server_info(c ? c->agent : 0, &info);
    memset(info.master_secret, 0, sizeof info.master_secret);
    s->stored_state = s->state;
    s->stored_registration = s->last_registration;
    if (rc == -3) return 0;
    if (rc != 0) LWM2M_ERROR("Store REG Activity failed. ERR %d", rc);
    return rc;
}

int Lwm2mServer_WakeUpSms(Lwm2mCoreContext *core, int instance_id, uint64_t now) {
    Lwm2mServerRecord *s = Lwm2mServer_FindByInstanceID(core, instance_id);
    if (s == nullptr) return -5;
    if (s->last_sms != 0 && now >= s->last_sms && now - s->last_sms <= kWakeUpGap) {
        LWM2M_WARN("Wake up SMS for SSHID %d received after %lld ms from the previous one, ignoring",
                   s->short_server_id, static_cast<long long>(now - s->last_sms));
        return 1;
    }
    s->last_sms = now;
    Lwm2mServer_RequestUpdate(s, UpdateWakeUp);
    return 0;
}

int Lwm2mServer_TimeAlignment(Lwm2mCoreContext *core, int forward, uint64_t delta) {
    if (core == nullptr) {
        LWM2M_ERROR("Lwm2mServer_TimeAlignment fails. Error %d", -2);
        return -2;
    }
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        for (uint64_t *t : {&s->last_message, &s->last_registration, &s->last_sms, &s->last_activity})
            if (*t != 0) shift(*t, forward, delta);
        LWM2M_WARN("Time alignment %s of %" PRIu64 " ms for server %d", forward ? "forward" : "backward",
                   delta, s->short_server_id);
    }
    return 0;
}

int Lwm2mObservers_TimeAlignment(Lwm2mCoreContext *core, int forward, uint64_t delta) {
    if (core == nullptr) {
        LWM2M_ERROR("Time alignment fails. RES %d", -2);
        return -2;
    }
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *o = Lwm2mList_As<Lwm2mObserver>(n);
        for (uint64_t *t : {&o->last_notify, &o->last_failure, &o->last_sent, &o->last_ack})
            if (*t != 0) shift(*t, forward, delta);
        LWM2M_WARN("Time alignment %s of %" PRIu64 " ms for obs /%d/%d/%d (shsid %d)",
                   forward ? "forward" : "backward", delta, o->o, o->i, o->r, o->short_server_id);
    }
    return 0;
}

int Lwm2mCore_TimeAlignment(Lwm2mCoreContext *core, uint64_t delta, int forward) {
    int rc = Lwm2mObservers_TimeAlignment(core, forward, delta);
    int servers = Lwm2mServer_TimeAlignment(core, forward, delta);
    if (rc == 0) rc = servers;
    if (rc != 0) LWM2M_ERROR("Lwm2mCore_TimeAlignment fails. Error %d", rc);
    return rc;
}
