// The registration step: one action per server and state, then the fall-back
// to bootstrap when no server can be reached.

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_registration_send.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_core_context.h"

namespace {

constexpr uint64_t kTenSeconds = 10000;

struct Step {
    Lwm2mCoreContext *core;
    int agent;
    uint64_t now;
    uint64_t transaction_timeout;
    bool net;
};

uint64_t since(uint64_t now, uint64_t then) {
    return now > then ? now - then : 0;
}

void reset_coap(const Step &st, Lwm2mServerRecord *s) {
    Lwm2mClient *c = Lwm2mClient_Of(st.core);
    char uri[256];
    if (c == nullptr || c->coap == nullptr ||
        Lwm2m_GetServerURI(st.core, s->short_server_id, uri, sizeof uri) <= 0) {
        LWM2M_ERROR("Can't reset coap, sshid %d, socket index %d", s->short_server_id, s->socket_index);
        return;
    }
    coap_instance_reset_server(c->coap, uri, s->socket_index < 0 ? 0 : s->socket_index);
}

void full_registration(const Step &st, Lwm2mServerRecord *s) {
    Lwm2mServer_SetupFullRegistration(st.core, s);
}

void on_reg_to_do(const Step &st, Lwm2mServerRecord *s, uint64_t elapsed) {
    if (!st.net) return;
    if (s->update_in_flight) return;
    if (Lwm2mRegistration_PrepareToSendEvent(st.core, s, elapsed, elapsed) != 0)
        LWM2M_ERROR("Lwm2m_PrepareToSendEvent failed for server %d with RegStatus %d", s->short_server_id,
                    s->state);
    s->server_info_sent = 0;
    Lwm2mRegistration_SendRegister(st.core, s);
    s->retry_delay = Lwm2mRegistration_GetRetryDelay(s->attempts, st.transaction_timeout);
    LWM2M_WARN("Full registration ongoing (attempt %d, delay from next %" PRIu64 ")", s->attempts,
               s->retry_delay);
}

void on_reg_ok(const Step &st, Lwm2mServerRecord *s, uint64_t elapsed) {
    uint64_t from_reg = since(st.now, s->last_registration);
    // A lifetime of 0 never expires.
    if (s->lifetime > 0 && from_reg >= uint64_t(s->lifetime) * 1000) {
        if (!(s->update_requested && (s->update_reasons & UpdateLifetime))) {
            LWM2M_WARN("Lifetime expired. Go to re-register for shsid %d", s->short_server_id);
            full_registration(st, s);
            return;
        }
    }
    Lwm2mClient *c = Lwm2mClient_Of(st.core);
    if (c) c->bootstrap_success_count = c->bootstrap_failure_count = 0;
    uint64_t interval = Lwm2mRegistration_GetUpdateInterval(s->lifetime, st.agent);
    if (interval == 0) {
        LWM2M_ERROR("Invalid registration interval, cannot send update registration");
        return;
    }
    if (!s->update_requested && elapsed < interval) return;
    if (!st.net || s->update_in_flight) return;
    if (elapsed < interval && (s->update_reasons & UpdateWakeUp) && elapsed < kTenSeconds) {
        LWM2M_WARN("RegStatus %d, UpdateRegistration skipped", s->state);
        s->update_requested = 0;
        return;
    }
    // Without a usable location an update cannot reach this registration.
    if (strcmp(s->location, "/InVaLiD") == 0 || s->location[0] == 0) {
        full_registration(st, s);
        return;
    }
    Lwm2mRegistration_PrepareToSendEvent(st.core, s, elapsed, s->update_requested ? elapsed : interval);
    s->server_info_sent = 0;
    Lwm2mRegistration_SendUpdate(st.core, s);
    s->update_requested = 0;
}

void on_dereg_or_suspend(const Step &st, Lwm2mServerRecord *s, uint64_t elapsed) {
    if (s->location[0] == 0 || strcmp(s->location, "/InVaLiD") == 0) {
        s->state = Reg_Deregistered;
        s->server_info_sent = s->update_in_flight = 0;
        return;
    }
    if (s->state != s->previous_state) {
        Lwm2mRegistration_PrepareToSendEvent(st.core, s, elapsed, elapsed);
        s->last_message = st.now;
    }
    if (st.net) {
        s->server_info_sent = s->update_in_flight = 0;
        int before = s->state;
        Lwm2mRegistration_SendDeregister(st.core, s);
        s->last_message = st.now;
        s->update_requested = 0;
        if (s->state != before) return;
    }
    if (since(st.now, s->last_message) >= kTenSeconds) {
        if (s->state == Reg_SuspendToDo) {
            LWM2M_WARN("No net or context. Forcing status to Suspending");
            s->state = Reg_SuspendOngoing;
        } else {
            LWM2M_WARN("No net or context. Forcing status to Deregistering");
            s->state = Reg_DeregOngoing;
        }
    }
}

void finish(const Step &st, Lwm2mServerRecord *s) {
    if (s->state == Reg_SuspendFinish) {
        s->state = Reg_Suspended;
        Lwm2mRegistration_PostPrimitive(st.core, Primitive_SrvInfoInd, 8, s->short_server_id);
    } else {
        s->location[0] = 0;
        s->state = Reg_Deregistered;
        Lwm2mRegistration_PostPrimitive(st.core, Primitive_DeregisteredInd, 6, s->short_server_id);
    }
    s->server_info_sent = s->update_in_flight = 0;
    reset_coap(st, s);
    if (Lwm2mSecurity_ResetServerInfo(st.core, s->short_server_id) != 0)
        LWM2M_ERROR("Reset address for shsid %d failed", s->short_server_id);
}

void on_update_to_do(const Step &st, Lwm2mServerRecord *s, uint64_t elapsed) {
    if (s->lifetime > 0 && since(st.now, s->last_registration) > uint64_t(s->lifetime) * 1000) {
        if (s->update_in_flight) {
            LWM2M_WARN("Lifetime expired. Go to re-register for shsid");
            full_registration(st, s);
        } else {
            reset_coap(st, s);
            s->update_in_flight = 1;
        }
        return;
    }
    if (!st.net) return;
    if (elapsed >= st.transaction_timeout) {
        LWM2M_WARN("No response from last registration update attempt. Forcing a new registration update");
        s->update_in_flight = 0;
    }
    if (s->update_in_flight) {
        LWM2M_WARN("Skip reg update for server %d. Already ongoing", s->short_server_id);
        return;
    }
    // No activity recorded (a restored server whose times were of an
    // earlier clock): nothing to keep apart from.
    if (s->last_activity != 0 && since(st.now, s->last_activity) < kTenSeconds) {
        LWM2M_WARN("Skip reg update for server %d. Too early (%" PRIu64 ")", s->short_server_id,
                   since(st.now, s->last_activity));
        return;
    }
    if (strcmp(s->location, "/InVaLiD") == 0 || s->location[0] == 0) {
        full_registration(st, s);
        return;
    }
    Lwm2mRegistration_PrepareToSendEvent(st.core, s, elapsed, elapsed);
    Lwm2mRegistration_SendUpdate(st.core, s);
    s->update_in_flight = 1;
    s->server_info_sent = 0;
}

void act(const Step &st, Lwm2mServerRecord *s, int *failed) {
    uint64_t elapsed = since(st.now, s->last_message);
    uint64_t wait = std::max(s->retry_delay, st.transaction_timeout);
    switch (s->state) {
        case Reg_NotRegistered:
        case Reg_Deregistered:
            break;
        case Reg_ToDo:
            on_reg_to_do(st, s, elapsed);
            break;
        case Reg_Ongoing:
            if (elapsed >= st.transaction_timeout) {
                LWM2M_WARN("Reg attempt %d to server %d timed out. Change status to RegisterFailedRetry",
                           s->attempts, s->short_server_id);
                reset_coap(st, s);
                s->state = Reg_Retry;
            }
            break;
        case Reg_Ok:
            on_reg_ok(st, s, elapsed);
            break;
        case Reg_DeregToDo:
        case Reg_SuspendToDo:
            on_dereg_or_suspend(st, s, elapsed);
            break;
        case Reg_DeregOngoing:
        case Reg_SuspendOngoing:
            if (elapsed >= kTenSeconds)
                s->state = s->state == Reg_SuspendOngoing ? Reg_SuspendFinish : Reg_DeregFinish;
            break;
        case Reg_DeregFinish:
        case Reg_SuspendFinish:
            finish(st, s);
            break;
        case Reg_Failed:
            (*failed)++;
            break;
        case Reg_Retry: {
            Lwm2mClient *c = Lwm2mClient_Of(st.core);
            int max = c ? c->max_attempts : 6;
            if (s->attempts >= max) {
                s->state = Reg_Failed;
                s->server_info_sent = 0;
                s->attempts = 0;
                (*failed)++;
            } else if (elapsed >= wait) {
                Lwm2mSecurity_ResetServerInfo(st.core, s->short_server_id);
                s->state = Reg_ToDo;
            }
            break;
        }
        case Reg_Updating:
            if (elapsed >= st.transaction_timeout) {
                LWM2M_WARN("RegUpdate attempt of server %d timed out", s->short_server_id);
                s->server_info_sent = s->update_in_flight = 0;
                s->state = Reg_UpdateToDo;
            }
            break;
        case Reg_UpdateToDo:
        case Reg_UpdateRejected:
            on_update_to_do(st, s, elapsed);
            break;
        case Reg_Suspended: {
            uint64_t threshold = s->disable_timeout > 2 ? uint64_t(s->disable_timeout - 2) * 1000 : 0;
            Lwm2mRegistration_PrepareToSendEvent(st.core, s, elapsed, threshold);
            if (elapsed >= threshold) {
                s->server_info_sent = 0;
                s->state = Reg_ToDo;
            }
            break;
        }
        case Reg_Rejected:
            if (elapsed + kTenSeconds >= wait) {
                LWM2M_WARN("Change status to RegisterFailedRetry");
                reset_coap(st, s);
                s->state = Reg_Retry;
            }
            break;
        default:
            LWM2M_WARN("WARNING: Lwm2mRegistrationState UNKNOWN (%d) for server %d", s->state,
                       s->short_server_id);
    }
}

}  // namespace

int Lwm2mRegistration_Process(Lwm2mCoreContext *core) {
    if (core == nullptr) return 0;
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Step st{core, c ? c->agent : 0, Lwm2mCore_GetMsFromEpoch(), Lwm2mRegistration_GetTransactionTimeout(core),
            lwm2m_agent_services()->net_registered(c ? c->agent : 0) == 1};
    bool writing = c && c->bootstrap_config_status != 0;
    int valid = 0, failed = 0;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id == 0xFFFF) continue;
        if (s->state != s->previous_state && s->state == Reg_Deregistered)
            Lwm2mObservers_FreeAllByServer(core, s->short_server_id);
        if (s->state != s->previous_state)
            LWM2M_WARN("Status of server %d: %s (%d)", s->short_server_id,
                       Lwm2mRegistration_StateName(s->state), s->state);
        valid++;
        if (!writing) act(st, s, &failed);
        s->previous_state = s->state;
        if (s->state != s->stored_state || s->last_registration != s->stored_registration)
            Lwm2mServer_StoreRegActivity(core, s->short_server_id);
    }
    if (valid == 0) {
        LWM2M_WARN("Empty serverList. Retry Bootstrap");
        Lwm2mCore_EnterBootstrapState(core, Bootstrap_HoldOff);
    } else if (failed >= valid) {
        LWM2M_WARN("Registration from any existing server entry failed");
        Lwm2mCore_EnterBootstrapState(core, Bootstrap_HoldOff);
    }
    return 0;
}

int Lwm2mCore_Process(Lwm2mCoreContext *core) {
    if (core == nullptr) return 1000;
    Lwm2mCore_FinishBootstrap(core);
    if (core->bootstrap_state == Bootstrap_Done) Lwm2mRegistration_Process(core);
    if (core->bootstrap_state != Bootstrap_Done) Lwm2mCore_BootstrapProcess(core);
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Lwm2mObservers_Process(core, c ? c->notification_limit : 3);
    return 1000;
}

int Lwm2mCore_BuildObjectList(Lwm2mCoreContext *core, const char *root, char *buffer, size_t size, int enable,
                              bool *truncated) {
    if (core == nullptr || buffer == nullptr || size == 0) {
        LWM2M_ERROR("Invalid parameters");
        return 500;
    }
    buffer[0] = 0;
    if (truncated) *truncated = false;
    if (!enable) return 200;
    const char *r = root ? root : "";
    size_t reserve = strlen(r) + 17, used = 0;
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr || c->agent == 0)
        used = size_t(snprintf(buffer, size, "<%s>;ct=%d", root ? root : "/", 11543));
    for (int o = Definition_GetNextObjectType(core->definitions, -1); o >= 0;
         o = Definition_GetNextObjectType(core->definitions, o)) {
        if (used + reserve >= size) {
            LWM2M_WARN("Exiting from object/instance list creation");
            if (truncated) *truncated = true;
            break;
        }
        const char *sep = used ? "," : "";
        int i = Lwm2mCore_GetNextObjectInstanceID(core, o, -1);
        if (i < 0) {
            used += size_t(snprintf(buffer + used, size - used, "%s<%s%d>", sep, r, o));
            continue;
        }
        for (; i >= 0; i = Lwm2mCore_GetNextObjectInstanceID(core, o, i)) {
            if (used + reserve >= size) {
                LWM2M_WARN("Residual size too short. Skipping next objects and instances writing");
                if (truncated) *truncated = true;
                return 200;
            }
            used += size_t(snprintf(buffer + used, size - used, "%s<%s%d/%d>", used ? "," : "", r, o, i));
        }
    }
    return 200;
}

int Lwm2mRegistration_GetOverallStatus(Lwm2mCoreContext *core) {
    int status = -1;
    if (core == nullptr) return -1;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id == 0xFFFF) continue;
        switch (s->state) {
            case 0:
            case 4:
            case 5:
            case 6:
                if (status == -1) status = 2;
                break;
            case 1:
            case 2:
                if (status != 4 && status != 5) status = 3;
                break;
            case 3:
            case 9:
                status = 4;
                break;
            case 7:
            case 8:
            case 17:
                if (status != 4) status = 5;
                break;
            default:
                break;
        }
    }
    return status;
}

void Lwm2mCore_Deregister(Lwm2mCoreContext *core) {
    if (core == nullptr) return;
    Lwm2mCore_DeregisterAllServers(core);
    Lwm2mRegistration_Process(core);
}
