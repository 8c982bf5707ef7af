#include "lwm2m/core/client/lwm2m_observation.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_access_hooks.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_links.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint64_t kAckWait = 60000;
constexpr int kAckRetries = 5;
constexpr int kNotifyInd = 64;  // NOTIFY_IND, no payload

bool matches(const Lwm2mObserver *ob, int o, int i, int r) {
    return (o < 0 || ob->o == o) && (i < 0 || ob->i == i) && (r < 0 || ob->r == r);
}

Lwm2mObserver *find(Lwm2mCoreContext *core, int ssid, int o, int i, int r) {
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (ob->short_server_id == ssid && ob->o == o && ob->i == i && ob->r == r) return ob;
    }
    return nullptr;
}

uint16_t level(int32_t id) {
    return id < 0 ? 65535 : uint16_t(id);
}

int agent_of(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    return c ? c->agent : 0;
}

// The agent keeps each observation (remove 1: drops it), so that a restarted
// client goes on notifying. A path of o -1 names every one of the server.
void store(Lwm2mCoreContext *core, const Lwm2mObserver *ob, int ssid, int o, int remove) {
    Lwm2mObservationInfo info{};
    info.short_server_id = uint16_t(ssid);
    info.path[0] = level(o);
    info.path[1] = info.path[2] = info.path[3] = 65535;
    if (ob != nullptr) {
        info.path[1] = level(ob->i);
        info.path[2] = level(ob->r);
        info.token_len = uint8_t(ob->token_len);
        memcpy(info.token, ob->token, sizeof info.token);
        info.value_len = ob->last_value_len;
        memcpy(info.value, ob->last_value, ob->last_value_len);
        info.last_notify = ob->last_notify;
        info.sequence = ob->sequence;
        info.last_mid = uint32_t(ob->last_mid);
        info.content_format = ob->content_format < 0 ? 65535 : uint16_t(ob->content_format);
    }
    int rc = lwm2m_agent_services()->store_observation(agent_of(core), &info, remove);
    if (rc != 0 && rc != -3) LWM2M_ERROR("Observation persistency for /%d (%d) failed. RES %d", o, ssid, rc);
}

void store(Lwm2mCoreContext *core, const Lwm2mObserver *ob, int remove) {
    store(core, ob, ob->short_server_id, ob->o, remove);
}

// The observation as it stands once the notification about to leave (or be
// queued) has gone, stored before it goes: a program killed right after the
// send must not restart with this notification's counter as the next one,
// or the server sees a value that is not newer and may drop it. A send that
// fails leaves the stored counter ahead, which only skips a number.
void store_ahead(Lwm2mCoreContext *core, const Lwm2mObserver *ob, uint64_t now, int32_t mid) {
    Lwm2mObserver next = *ob;
    next.sequence = ob->sequence + 1;
    next.last_notify = now;
    next.last_mid = mid;
    store(core, &next, 0);
}

// forget: the observation has ended (cancel, deletion, new registration),
// not only this client's record of it.
void free_observer(Lwm2mCoreContext *core, Lwm2mObserver *ob, bool forget) {
    LWM2M_WARN("Free observation entered for /%d/%d/%d (%d).", ob->o, ob->i, ob->r, ob->short_server_id);
    if (forget) store(core, ob, 1);
    Lwm2mList_Remove(&ob->link);
    ovra_os_free(ob);
}

// A numeric resource's value as a double; false for other kinds.
bool numeric_value(Lwm2mCoreContext *core, const Lwm2mObserver *ob, double *out) {
    if (ob->r < 0) return false;
    int type = Definition_GetResourceType(core->definitions, ob->o, ob->r);
    const void *v = nullptr;
    int len = 0;
    if (type != ResourceTypeEnum_TypeInteger && type != ResourceTypeEnum_TypeFloat &&
        type != ResourceTypeEnum_TypeTime)
        return false;
    if (Lwm2mCore_ReadResourceValue(core, ob->o, ob->i, ob->r, 0, &v, &len) < 0 || v == nullptr) return false;
    if (type == ResourceTypeEnum_TypeFloat) {
        if (len == 4) {
            float f;
            memcpy(&f, v, 4);
            *out = f;
        } else if (len == 8) {
            memcpy(out, v, 8);
        } else {
            return false;
        }
        return true;
    }
    int64_t w = 0;
    if (len == 8) {
        memcpy(&w, v, 8);
    } else if (len == 4) {
        int32_t x;
        memcpy(&x, v, 4);
        w = x;
    } else if (len == 2) {
        int16_t x;
        memcpy(&x, v, 2);
        w = x;
    } else if (len == 1) {
        w = *static_cast<const int8_t *>(v);
    } else {
        return false;
    }
    *out = double(w);
    return true;
}

// The filter of a numeric resource: whether a move from old to now notifies.
bool passes_filter(Lwm2mCoreContext *core, const Lwm2mObserver *ob, double old, double now) {
    if (old == now) return false;
    const Lwm2mAttributeEntry *e[3] = {Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, ob->i, ob->r),
                                       Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, ob->i, -1),
                                       Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, -1, -1)};
    const Lwm2mAttributeEntry *gt = Lwm2mAttributes_FirstSet(AttributeGt, e[0], e[1], e[2]);
    const Lwm2mAttributeEntry *lt = Lwm2mAttributes_FirstSet(AttributeLt, e[0], e[1], e[2]);
    const Lwm2mAttributeEntry *st = Lwm2mAttributes_FirstSet(AttributeSt, e[0], e[1], e[2]);
    if (gt && ((old <= gt->gt) != (now <= gt->gt))) return true;
    if (lt && ((old < lt->lt) != (now < lt->lt))) return true;
    if (st) return fabs(now - old) >= st->st;
    return gt == nullptr && lt == nullptr;
}

void periods(Lwm2mCoreContext *core, const Lwm2mObserver *ob, int *pmin, int *pmax) {
    const Lwm2mAttributeEntry *res =
        ob->r >= 0 ? Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, ob->i, ob->r) : nullptr;
    const Lwm2mAttributeEntry *inst =
        ob->i >= 0 ? Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, ob->i, -1) : nullptr;
    const Lwm2mAttributeEntry *obj = Lwm2mCore_GetPathEntry(core, ob->short_server_id, ob->o, -1, -1);
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, ob->short_server_id);
    const Lwm2mAttributeEntry *a = Lwm2mAttributes_FirstSet(AttributePmin, res, inst, obj);
    const Lwm2mAttributeEntry *b = Lwm2mAttributes_FirstSet(AttributePmax, res, inst, obj);
    *pmin = a ? a->pmin : s ? s->default_pmin : 0;
    *pmax = b ? b->pmax : s ? s->default_pmax : 60;
}

void path_text(const Lwm2mObserver *ob, char *out, size_t size) {
    if (ob->r >= 0) {
        snprintf(out, size, "/%d/%d/%d", ob->o, ob->i, ob->r);
    } else if (ob->i >= 0) {
        snprintf(out, size, "/%d/%d", ob->o, ob->i);
    } else {
        snprintf(out, size, "/%d", ob->o);
    }
}

// Without network the agent keeps the notification of a server that stores
// them; true when queued (it counts as handled: no second copy is queued).
bool queue_notification(Lwm2mClient *c, const Lwm2mServerRecord *s, const Lwm2mObserver *ob,
                        const uint8_t *payload, int length, int format) {
    LWM2M_WARN("NO NET or CONTEXT");
    if (!s->notification_storing) return false;
    Lwm2mQueuedNotification e{uint16_t(ob->short_server_id), ob->o,  ob->i,   ob->r,           ob->sequence,
                              Lwm2mCore_GetMsFromEpoch(),    format, nullptr, uint32_t(length)};
    e.payload = static_cast<uint8_t *>(ovra_os_malloc(length > 0 ? size_t(length) : 1));
    if (e.payload == nullptr) return false;
    if (length > 0) memcpy(e.payload, payload, size_t(length));
    int rc = lwm2m_agent_services()->obs_queue_add(c->agent, &e);
    if (rc != 0) {
        ovra_os_free(e.payload);
        LWM2M_ERROR("Failed queuing obs seq %d for /%d/%d/%d ( %d ). RES %d", int(ob->sequence), ob->o, ob->i,
                    ob->r, ob->short_server_id, rc);
        return false;
    }
    return true;
}

// Builds the notification with the same read the server's GET made and
// sends it, the observation stored ahead first: true when it went out (or
// into the agent's queue).
bool send_notify(Lwm2mCoreContext *core, Lwm2mObserver *ob, uint64_t now) {
    static thread_local uint8_t payload[6144];
    Lwm2mClient *c = Lwm2mClient_Of(core);
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, ob->short_server_id);
    char uri[256], path[32], url[300];
    if (c == nullptr || c->coap == nullptr || s == nullptr ||
        Lwm2m_GetServerURI(core, ob->short_server_id, uri, sizeof uri) <= 0) {
        LWM2M_ERROR("Invalid server URI");
        return false;
    }
    // A restored observation reads as its server, whose address the
    // registration of this run resolved.
    if (ob->address.length == 0) {
        Lwm2mSecurityRecord *sec = Lwm2mSecurity_FindByShortServerID(core, ob->short_server_id);
        if (sec == nullptr || !sec->address_resolved[0]) return false;
        ob->address = sec->address;
    }
    // A session idle past the DTLS time-out is resumed first, before the
    // read below counts as the server's activity (a failure is logged
    // there; the send then handshakes as it must).
    Lwm2mCore_checkForDTLSResume(core, ob->short_server_id, 0);
    path_text(ob, path, sizeof path);
    int16_t format = -1;
    int length = int(sizeof payload), code = 0;
    Lwm2mCore_HandleRequest(Lwm2mRequest_Get, core, &ob->address, path, "", -1, nullptr, 0,
                            ob->content_format, &format, payload, &length, &code);
    if (code != 205) return false;
    if (lwm2m_agent_services()->net_registered(c->agent) != 1) {
        store_ahead(core, ob, now, ob->last_mid);
        return queue_notification(c, s, ob, payload, length, format);
    }
    snprintf(url, sizeof url, "%s%s", uri, path);
    const int32_t expected = coap_instance_peek_mid(c->coap);
    store_ahead(core, ob, now, expected);
    int mid = coap_instance_notify(c->coap, url, ob->token, ob->token_len, payload, size_t(length),
                                   ob->sequence, s->socket_index < 0 ? 0 : s->socket_index, format);
    LWM2M_WARN("Send Notify to %s%s with seq %d. MSGID %d - contentType %d%s", uri, path, int(ob->sequence),
               mid, int(format), mid < 0 ? " fails" : "");
    if (mid < 0) return false;
    Lwm2mServer_AddNack(core, ob->short_server_id, uint16_t(mid));
    ob->last_sent = Lwm2mCore_GetMsFromEpoch();
    ob->last_mid = mid;
    s->last_activity = ob->last_sent;
    // Another message took the id in between: the stored one is corrected.
    if (mid != expected) store_ahead(core, ob, now, mid);
    return true;
}

// NOTIFY_IND ahead of a notification, by the agent's acknowledge time-out,
// once per notification.
void early_indication(Lwm2mCoreContext *core, Lwm2mObserver *ob, int64_t elapsed, int pmin, int pmax) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    int t = 0;
    if (c == nullptr || ob->indication_sent || lwm2m_agent_services()->ack_timeout(c->agent, &t) != 0) return;
    if (!((ob->changed && elapsed > pmin - t) || (pmax > 0 && elapsed >= pmax - t))) return;
    if (lwm2m_agent_services()->primitive_send(c->agent, kNotifyInd, nullptr) == 0) ob->indication_sent = 1;
}

}  // namespace

int Lwm2m_Observe(Lwm2mCoreContext *core, const Lwm2mAddress *address, const uint8_t *token, int token_len,
                  int o, int i, int r, int content_format) {
    if (core == nullptr || address == nullptr || o <= 0 || (i < 0 && r >= 0)) {
        LWM2M_ERROR("Lwm2m_Observe failed. Invalid resource details /%d/%d/%d", o, i, r);
        return -1;
    }
    if (token_len < 0 || token_len > int(sizeof(Lwm2mObserver{}.token))) return -1;
    int ssid = Lwm2mSecurity_GetShortServerIDByPriority(core, address, 1);
    if (ssid < 1 || ssid >= 0xFFFF) {
        LWM2M_ERROR("Lwm2m_Observe failed. Invalid SHSID %d", ssid);
        return -1;
    }
    Lwm2mObserver *ob = find(core, ssid, o, i, r);
    if (ob == nullptr) {
        ob = static_cast<Lwm2mObserver *>(ovra_os_calloc(sizeof(Lwm2mObserver)));
        if (ob == nullptr) {
            LWM2M_ERROR("Error allocating memory\n");
            return -1;
        }
        Lwm2mList_Init(&ob->link);
        Lwm2mList_Append(&core->observers, &ob->link);
    }
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    ob->last_notify = ob->last_failure = now;
    ob->last_sent = ob->last_ack = 0;
    ob->ack_retries = ob->send_errors = 0;
    ob->o = o, ob->i = i, ob->r = r;
    ob->address = *address;
    memcpy(ob->token, token, size_t(token_len));
    ob->token_len = token_len;
    ob->sequence = 1;
    ob->changed = 0;
    ob->short_server_id = ssid;
    ob->content_format = content_format;
    double v;
    ob->last_value_len = 0;
    if (numeric_value(core, ob, &v)) {
        memcpy(ob->last_value, &v, sizeof v);
        ob->last_value_len = sizeof v;
    }
    store(core, ob, 0);
    return 0;
}

bool Lwm2mObservers_PathServed(Lwm2mCoreContext *core, int o, int i, int r) {
    if (Lwm2mCore_Exists(core, o, i, r, -1)) return true;
    return r >= 0 && i >= 0 && Lwm2mCore_Exists(core, o, i, -1, -1) &&
           Definition_LookupResourceDefinition(core->definitions, o, r) != nullptr;
}

int Lwm2mObservers_Restore(Lwm2mCoreContext *core, const Lwm2mObservationInfo *info) {
    if (core == nullptr || info == nullptr) return -2;
    int o = info->path[0] == 65535 ? -1 : info->path[0];
    int i = info->path[1] == 65535 ? -1 : info->path[1];
    int r = info->path[2] == 65535 ? -1 : info->path[2];
    int ssid = info->short_server_id;
    if (o <= 0 || (i < 0 && r >= 0) || ssid < 1 || ssid >= 0xFFFF || info->token_len > 8) return -2;
    // Its server and its path may come later (objects defined by the agent).
    if (GetServerObjectByShortServerID(core, ssid) == nullptr || !Lwm2mObservers_PathServed(core, o, i, r))
        return -1;
    Lwm2mObserver *ob = find(core, ssid, o, i, r);
    if (ob == nullptr) {
        ob = static_cast<Lwm2mObserver *>(ovra_os_calloc(sizeof(Lwm2mObserver)));
        if (ob == nullptr) return -1;
        Lwm2mList_Init(&ob->link);
        Lwm2mList_Append(&core->observers, &ob->link);
    }
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    ob->o = o, ob->i = i, ob->r = r;
    ob->short_server_id = ssid;
    memset(&ob->address, 0, sizeof ob->address);
    memcpy(ob->token, info->token, info->token_len);
    ob->token_len = info->token_len;
    // A time ahead of this run's clock cannot be compared: counted from now.
    ob->last_notify = info->last_notify <= now ? info->last_notify : now;
    ob->last_failure = now;
    ob->last_sent = ob->last_ack = 0;
    ob->ack_retries = ob->send_errors = 0;
    ob->sequence = info->sequence;
    ob->last_mid = int32_t(info->last_mid);
    ob->content_format = info->content_format == 65535 ? -1 : info->content_format;
    ob->changed = 0;
    ob->indication_sent = 0;
    ob->last_value_len = info->value_len == sizeof(double) ? info->value_len : 0;
    memcpy(ob->last_value, info->value, ob->last_value_len);
    return 0;
}

int Lwm2m_CancelObserve(Lwm2mCoreContext *core, const Lwm2mAddress *address, int o, int i, int r) {
    int ssid = core && address ? Lwm2mSecurity_GetShortServerIDByPriority(core, address, 1) : -1;
    Lwm2mObserver *ob = ssid > 0 ? find(core, ssid, o, i, r) : nullptr;
    if (ob == nullptr) {
        LWM2M_WARN("Cancel Observe /%d/%d/%d. Not Found.", o, i, r);
        return -1;
    }
    free_observer(core, ob, true);
    return 0;
}

void Lwm2mObservers_FreeAllByServer(Lwm2mCoreContext *core, int short_server_id, bool forget) {
    if (core == nullptr) return;
    for (Lwm2mList *n = core->observers.next; n != &core->observers;) {
        Lwm2mList *next = n->next;
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (ob->short_server_id == short_server_id) free_observer(core, ob, false);
        n = next;
    }
    // Stored ones not restored yet end too.
    if (forget && short_server_id > 0 && short_server_id < 0xFFFF)
        store(core, nullptr, short_server_id, -1, 1);
}

void Lwm2mObservers_FreeAll(Lwm2mCoreContext *core) {
    if (core == nullptr) return;
    while (!Lwm2mList_IsEmpty(&core->observers))
        free_observer(core, Lwm2mList_As<Lwm2mObserver>(core->observers.next), false);
}

int Lwm2mObservers_Count(Lwm2mCoreContext *core, int short_server_id) {
    int count = 0;
    if (core == nullptr) return 0;
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        int id = Lwm2mList_As<Lwm2mObserver>(n)->short_server_id;
        if (short_server_id == 0 ? id != 0xFFFF : id == short_server_id) count++;
    }
    return count;
}

void Lwm2mCore_MarkObserversChanged(Lwm2mCoreContext *core, int o, int i, int r, bool force) {
    if (core == nullptr) return;
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        // A write below the observed path, or of the whole observed path.
        if (!(matches(ob, o, i, r) || (ob->o == o && (ob->i < 0 || ob->i == i) && (ob->r < 0 || ob->r == r))))
            continue;
        double now;
        if (!force && ob->last_value_len == sizeof now && numeric_value(core, ob, &now)) {
            double old;
            memcpy(&old, ob->last_value, sizeof old);
            if (!passes_filter(core, ob, old, now)) continue;
            memcpy(ob->last_value, &now, sizeof now);
        }
        ob->changed = 1;
    }
}

int Lwm2mObservers_CheckChanges(Lwm2mCoreContext *core, int (*is_dynamic)(int object_id)) {
    if (core == nullptr) return 0;
    int marked = 0, skipped = -1;
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (is_dynamic && is_dynamic(ob->o) == 1) {
            if (skipped != ob->o) LWM2M_WARN("Object /%d is dynamic. Skipping", ob->o);
            skipped = ob->o;
            continue;
        }
        double now, old;
        if (ob->changed || ob->last_value_len != sizeof now || !numeric_value(core, ob, &now)) continue;
        memcpy(&old, ob->last_value, sizeof old);
        if (!passes_filter(core, ob, old, now)) continue;
        memcpy(ob->last_value, &now, sizeof now);
        ob->changed = 1;
        marked++;
    }
    return marked;
}

void Lwm2mObservers_Drop(Lwm2mCoreContext *core, int o, int i, int r) {
    if (core == nullptr) return;
    for (Lwm2mList *n = core->observers.next; n != &core->observers;) {
        Lwm2mList *next = n->next;
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (ob->o == o && (i < 0 || ob->i == i) && (r < 0 || ob->r == r)) free_observer(core, ob, true);
        n = next;
    }
}

int Lwm2mObservers_Process(Lwm2mCoreContext *core, int limit) {
    if (core == nullptr) return 0;
    uint64_t now = Lwm2mCore_GetMsFromEpoch();
    int sent = 0;
    for (Lwm2mList *n = core->observers.next; n != &core->observers;) {
        Lwm2mList *next = n->next;
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        n = next;
        int pmin = 0, pmax = 0;
        periods(core, ob, &pmin, &pmax);
        uint64_t elapsed = (now > ob->last_notify ? now - ob->last_notify : 0) / 1000;
        if (ob->send_errors > 0) {
            uint64_t wait = ob->send_errors > 8 ? 60000 : 5000;
            if (now - ob->last_failure < wait) continue;
            if (ob->send_errors > 8) ob->send_errors = 0;
        }
        Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, ob->short_server_id);
        if (s == nullptr || !Lwm2mServer_IsRegistered(core, ob->short_server_id)) continue;
        if (ob->last_sent > ob->last_ack && !s->notification_storing && ob->ack_retries < kAckRetries &&
            now - ob->last_sent > kAckWait) {
            LWM2M_WARN("Ack for notify /%d/%d/%d shsid %d not received. Forcing changed status", ob->o, ob->i,
                       ob->r, ob->short_server_id);
            ob->changed = 1;
            ob->last_sent = ob->last_ack = 0;
            ob->ack_retries++;
        }
        early_indication(core, ob, int64_t(elapsed), pmin, pmax);
        bool due =
            ob->changed ? elapsed >= uint64_t(pmin < 0 ? 0 : pmin) : pmax > 0 && elapsed >= uint64_t(pmax);
        if (!due) continue;
        LWM2M_WARN("Send notify /%d/%d/%d shsid %d - Elapsed %" PRIu64 " - pMin %d, pMax %d", ob->o, ob->i,
                   ob->r, ob->short_server_id, elapsed, pmin, pmax);
        // send_notify stored the state below before the notification left.
        if (send_notify(core, ob, now)) {
            ob->sequence++;
            ob->changed = 0;
            ob->last_notify = now;
            ob->indication_sent = 0;
            ob->send_errors = 0;
            sent++;
        } else {
            ob->send_errors++;
            ob->last_failure = now;
            LWM2M_WARN("/%d/%d/%d Send failed, sentError=%d", ob->o, ob->i, ob->r, ob->send_errors);
        }
        if (limit > 0 && sent >= limit) {
            LWM2M_WARN("Simultaneous notifies limit reached. Skip to the next time slots");
            break;
        }
    }
    return sent;
}

namespace {
// The application may want to hear how a listed notification ended.
void report_ack(Lwm2mCoreContext *core, const char *path, int ssid, int result) {
    auto *hooks = lwm2m_access_hooks();
    Lwm2mClient *c = Lwm2mClient_Of(core);
    unsigned short o = 0, i = 0, r = 0;
    if (!hooks->notify_ack || !c || ssid < 0 || sscanf(path, "/%5hu/%5hu/%5hu", &o, &i, &r) != 3) return;
    hooks->notify_ack(c->agent, o, i, r, uint16_t(ssid), result == 1 ? 1 : 0);
}
}  // namespace

void Lwm2mCore_NotifyAckCallback(Lwm2mCoreContext *core, const Lwm2mAddress *address, uint16_t mid,
                                 const char *path, int result) {
    if (core == nullptr || address == nullptr || path == nullptr) {
        LWM2M_ERROR("Invalid parameter(s): ctxt %p, address %p, responsePath %p", static_cast<void *>(core),
                    static_cast<const void *>(address), static_cast<const void *>(path));
        return;
    }
    int ssid = Lwm2mSecurity_GetShortServerIDByPriority(core, address, 1);
    if (mid) Lwm2mServer_RemoveNack(core, ssid, mid);
    report_ack(core, path, ssid, result);
    if (result == 0) return;
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, ssid);
    if (s) s->last_activity = Lwm2mCore_GetMsFromEpoch();
    int o = -1, i = -1, r = -1;
    if (sscanf(path, "/%5d/%5d/%5d", &o, &i, &r) < 1) return;
    for (Lwm2mList *n = core->observers.next; n != &core->observers; n = n->next) {
        auto *ob = Lwm2mList_As<Lwm2mObserver>(n);
        if (ob->short_server_id != ssid || ob->last_mid != int(mid)) continue;
        if (result == 1) {
            ob->last_ack = Lwm2mCore_GetMsFromEpoch();
        } else {
            // A reset cancels the observation.
            free_observer(core, ob, true);
        }
        return;
    }
    if (result == 2) Lwm2m_CancelObserve(core, address, o, i, r);
}

int Lwm2mCore_HandleNotificationQueue(Lwm2mCoreContext *core) {
    Lwm2mClient *c = Lwm2mClient_Of(core);
    if (c == nullptr || c->coap == nullptr) return -3;
    const Lwm2mAgentServices *agent = lwm2m_agent_services();
    if (agent->net_registered(c->agent) != 1) return -3;
    int sent = 0;
    for (int n = 0;;) {
        Lwm2mQueuedNotification e{};
        int rc = agent->obs_queue_get(c->agent, n, &e);
        if (rc == -3 && sent == 0) return -3;
        if (rc != 0) break;
        LWM2M_WARN("Scan OBSQUEUE - Seq %u obsID /%d/%d/%d (%u)", e.sequence, e.o, e.i, e.r,
                   unsigned(e.short_server_id));
        Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, e.short_server_id);
        Lwm2mObserver *ob = find(core, e.short_server_id, e.o, e.i, e.r);
        char uri[256], path[32], url[300];
        if (s == nullptr || !Lwm2mServer_IsRegistered(core, e.short_server_id)) {
            LWM2M_WARN("SKIP Notify for shsid %u. Not registered", unsigned(e.short_server_id));
            n++;
        } else if (ob == nullptr || Lwm2m_GetServerURI(core, e.short_server_id, uri, sizeof uri) <= 0) {
            // Its observation is gone: nobody waits for it.
            agent->obs_queue_remove(c->agent, n);
        } else {
            path_text(ob, path, sizeof path);
            snprintf(url, sizeof url, "%s%s", uri, path);
            Lwm2mCore_checkForDTLSResume(core, e.short_server_id, 0);
            int mid =
                coap_instance_notify(c->coap, url, ob->token, ob->token_len, e.payload, e.payload_len,
                                     e.sequence, s->socket_index < 0 ? 0 : s->socket_index, e.content_format);
            LWM2M_WARN("Send Notify from queue to %s%s with seq %d. MSGID %d%s", uri, path, int(e.sequence),
                       mid, mid < 0 ? " fails" : "");
            if (mid >= 0) {
                Lwm2mServer_AddNack(core, e.short_server_id, uint16_t(mid));
                ob->last_sent = s->last_activity = Lwm2mCore_GetMsFromEpoch();
                ob->last_mid = mid;
                store(core, ob, 0);
                agent->obs_queue_remove(c->agent, n);
                sent++;
            } else {
                n++;
            }
        }
        ovra_os_free(e.payload);
        if (c->queue_limit > 0 && sent >= c->queue_limit) break;
    }
    return sent > 0 ? 0 : -5;
}
