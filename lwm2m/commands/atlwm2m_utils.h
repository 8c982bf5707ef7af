#pragma once

// Exchange records of the #LWM2M commands: one record per request to an
// agent owns the answer slot and every buffer lent to the request, under a
// sequence number. A command that times out abandons its record instead of
// freeing it; the late answer then lands in the record and frees it, so the
// agent never writes into freed memory and the next command's answer is not
// taken by the previous one. Each record accepts only the answer ids of its
// command, and the agent answers in order, so an answer goes to the oldest
// open record that accepts its id.
//
// Owner: lwm2m/commands. Callers: the #LWM2M command handlers, their API
// callbacks, tests.

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

struct atlwm2m_exchange;

// Opens a record with a zeroed slot of slot_size bytes that takes the given
// answer ids. NULL on heap failure.
atlwm2m_exchange *atlwm2m_exchange_begin(size_t slot_size, std::initializer_list<int> answers);
// Zeroed memory of size bytes that lives as long as the record (buffers,
// key and status records lent to the agent). NULL on heap failure.
void *atlwm2m_exchange_lend(atlwm2m_exchange *x, size_t size);
uint32_t atlwm2m_exchange_seq(const atlwm2m_exchange *x);
// The answer slot (valid until end).
uint8_t *atlwm2m_exchange_slot(atlwm2m_exchange *x);

// Waits up to timeout_ms for the answer: 1 answered in full, 0 timed out
// (the record is abandoned and goes with its late answer), -1 an answer
// shorter than the slot or a failed callback. An answer that came before the
// wait counts.
int atlwm2m_exchange_wait(atlwm2m_exchange *x, uint32_t timeout_ms);
// Ends a record whose wait returned 1 or -1 (frees it). After a time-out the
// record is no longer the caller's: do not call.
void atlwm2m_exchange_end(atlwm2m_exchange *x);
// The callbacks' side: hands an answer to the oldest open record that takes
// event, copying at most what slot and payload hold. 1 taken, 0 no record.
// Never blocks on a waiter.
int atlwm2m_exchange_answer(int event, const void *payload, size_t size);
// The callback failed (no payload): the oldest open record fails.
void atlwm2m_exchange_fail(void);
// Open records, abandoned ones included (tests).
size_t atlwm2m_exchange_open_count(void);
