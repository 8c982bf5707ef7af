#pragma once

// What the two files of the dispatcher's data part share: the answer buffer
// of an event as its record, its delivery to the requester, and the second
// file's requests (object texts, observation lists).
//
// Owner: lwm2m/agent/access. Callers: dispatch_data.cpp, dispatch_lists.cpp.

#include <stdint.h>

#include "lwm2m/agent/spine/state_machine.h"

// The zeroed answer buffer of the context for the event, as T (NULL when
// the event has none).
template <typename T>
T *zavel_lwm2m_answer(zavel_lwm2m_sm_context *c, int event) {
    static_assert(sizeof(T) <= ZAVEL_LWM2M_EVENT_MAX);
    return reinterpret_cast<T *>(zavel_lwm2m_state_machine_answer_buffer(c, event));
}
// Delivers the event's payload to the request's handle (a NULL payload is
// logged and nothing is sent).
void zavel_lwm2m_answer_send(const void *request, int event, const void *out);
// OBJSET, OBJGET, GET_NFYLIST_NUM, NFYLIST: true when taken.
bool zavel_lwm2m_dispatch_list_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result, void *request);
