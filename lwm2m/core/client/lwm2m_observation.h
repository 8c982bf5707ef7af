#pragma once

// Observation: one observer per (server, path) in the core context's observer list, from a GET with Observe
// 0 until a cancel (Observe 1, or a RST answering a notification), a full registration or deregistration of
// its server. The agent stores each observation and the state of its notifications (before each one goes
// out, so that a kill never leaves a sent counter stored as the next), so that a restarted client goes on.
// Each step sends the due notifications as confirmable messages with a growing sequence number: a change
// once pmin has passed (numeric resources filtered by gt, lt and st), no change once pmax has passed. A
// notification left without acknowledgement is resent after 60 s (5 times at most); send failures back off
// (5 s, 60 s after 8); a limit caps the notifications of one step. The agent hears of a coming notification
// early (NOTIFY_IND) when it names an acknowledge time-out; while its network is away the notifications of a
// server that stores them go to its queue.
//
// Owner: lwm2m/core/client. Callers: the client's step, the links, tests.

#include <stdint.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/lwm2m_list.h"

struct Lwm2mCoreContext;

struct Lwm2mObserver {
    Lwm2mList link;
    uint64_t last_notify;
    uint64_t last_failure;
    uint64_t last_sent;
    uint64_t last_ack;
    int32_t ack_retries;
    int32_t o, i, r;
    Lwm2mAddress address;
    uint8_t changed;
    uint8_t token[8];
    int32_t token_len;
    uint32_t sequence;
    int32_t send_errors;
    uint8_t last_value[65];
    uint8_t last_value_len;
    int32_t short_server_id;
    int32_t last_mid;
    int32_t content_format;
    uint8_t indication_sent;  // NOTIFY_IND posted for the coming notification
};

// Starts (or refreshes) the observation of a path by the server at an
// address: 0, -1 for a bad path, token or server.
int Lwm2m_Observe(Lwm2mCoreContext *core, const Lwm2mAddress *address, const uint8_t *token, int token_len,
                  int o, int i, int r, int content_format);
// 0, -1 when no such observation exists.
int Lwm2m_CancelObserve(Lwm2mCoreContext *core, const Lwm2mAddress *address, int o, int i, int r);
// The observations of a server end (forget: the agent's stored ones too).
void Lwm2mObservers_FreeAllByServer(Lwm2mCoreContext *core, int short_server_id, bool forget = true);
// Frees the client's observers; the agent's store keeps them.
void Lwm2mObservers_FreeAll(Lwm2mCoreContext *core);
// An observation the agent stored, taken up again with its token, sequence
// number and times: 0; -1 while its server or path is missing (a later
// load may take it), -2 for a record that no observation can have.
int Lwm2mObservers_Restore(Lwm2mCoreContext *core, const Lwm2mObservationInfo *info);
// Whether a stored observation's or attribute's path can be served: in the
// object tree, or a defined resource of an instance there (objects served by
// a handler have no resource nodes). -1 stands for a level left out.
bool Lwm2mObservers_PathServed(Lwm2mCoreContext *core, int o, int i, int r);
// Observers of a server (0: of every server).
int Lwm2mObservers_Count(Lwm2mCoreContext *core, int short_server_id);
// Marks the observers of a path changed (-1 matches any id at that level).
void Lwm2mCore_MarkObserversChanged(Lwm2mCoreContext *core, int o, int i, int r, bool force);
// Compares each observed numeric resource with its last notified value and
// marks it changed when the observation's filter lets the move through;
// other kinds have no stored value to compare with. Objects for which
// is_dynamic (may be NULL) answers 1 are skipped. The number marked.
int Lwm2mObservers_CheckChanges(Lwm2mCoreContext *core, int (*is_dynamic)(int object_id));
// Drops the observers of a path and below it.
void Lwm2mObservers_Drop(Lwm2mCoreContext *core, int o, int i, int r);
// Sends what the agent queued while the network was away, oldest first, at
// most the client's queue limit per call; entries of a server that is not
// registered wait. 0 something sent, -5 nothing to send, -3 no queue or no
// network.
int Lwm2mCore_HandleNotificationQueue(Lwm2mCoreContext *core);

// Moves every observer's time stamps by delta ms, forward or back: 0, -2 no
// context (lwm2m_server_activity.cpp, with the servers' alignment).
int Lwm2mObservers_TimeAlignment(Lwm2mCoreContext *core, int forward, uint64_t delta);

// One notification step; at most limit notifications (0: no limit). The
// number sent.
int Lwm2mObservers_Process(Lwm2mCoreContext *core, int limit);
// A notification's fate from the CoAP layer: 1 acknowledged, 2 reset.
void Lwm2mCore_NotifyAckCallback(Lwm2mCoreContext *core, const Lwm2mAddress *address, uint16_t mid,
                                 const char *path, int result);
