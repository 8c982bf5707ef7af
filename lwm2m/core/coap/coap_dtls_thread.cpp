/*
 * Carries DTLS timer expiries from the OS timer callback to one worker thread, through a queue of
 * heap-allocated messages. dtls_timer_thread_start has to succeed before dtls_timer_start does
 * anything; it loads the retransmission setting on every call but sets up the queue and thread
 * once. A message is freed by the callback when posting fails and otherwise by the thread. The
 * thread takes the core mutex around a record, while the functions that arm and stop timers take
 * no lock and rely on their caller for it.
 */
#include "lwm2m/core/coap/coap_dtls_thread.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "runtime/os/os_mtx_guard.h"
#include "runtime/os/os_named.h"

namespace {

// Sized for 4-byte pointers. dtls_timer_thread_start multiplies it by the words per pointer, so a
// 64-bit host gets 800 bytes and still holds 100 messages.
constexpr uint32_t kQueueBytes = 400;  // 100 one-word messages
constexpr uint32_t kStack = 4096;
constexpr uint32_t kPriority = 219;

enum : uint32_t { kTimerExpired = 1 };

// Lives on the heap from timer_callback to the end of its turn in thread_entry; the queue carries
// only its address.
struct Message {
    dtls_timer_record *record;
    uint32_t kind;
};

std::once_flag _once;
ovra_os_q _queue = nullptr;
ovra_os_task _thread = nullptr;
// Set last, once both the queue and the thread exist, so true means that a timer may post to
// _queue.
std::atomic<bool> _started{false};

// Touches no record field and takes no mutex. The post has a wait of 0, so with a full queue the
// expiry is logged and lost instead of blocking the timer callback.
void timer_callback(ovra_os_tmr, void *argument) {
    auto *m = static_cast<Message *>(ovra_os_malloc(sizeof(Message)));
    if (m == nullptr) {
        LWM2M_ERROR("DTLS TIMER CB: MSG NOT POSTED - HEAP ERR ");
        return;
    }
    m->record = static_cast<dtls_timer_record *>(argument);
    m->kind = kTimerExpired;
    // Two words hold a pointer of 4 or 8 bytes. The queue copies only as many words as a pointer
    // needs.
    uint32_t word[2] = {0, 0};
    memcpy(word, &m, sizeof m);
    if (ovra_os_q_tx(_queue, word, 0, 0) != OVRA_OS_SUCCESS) {
        LWM2M_ERROR("DTLS TIMER CB: MSG NOT POSTED");
        ovra_os_free(m);
    }
}

void thread_entry(void *) {
    for (;;) {
        uint32_t word[2] = {0, 0};
        if (ovra_os_q_rx(_queue, word, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) {
            LWM2M_ERROR("DTLS TIMER: error receiving a new message");
            continue;
        }
        Message *m = nullptr;
        memcpy(&m, word, sizeof m);
        if (m == nullptr) {
            LWM2M_ERROR("DTLS TIMER: received NULL message");
            continue;
        }
        if (m->kind != kTimerExpired) {
            LWM2M_ERROR("DTLS TIMER: event not managed");
        } else if (m->record == nullptr) {
            LWM2M_ERROR("DTLS TIMER: received TIMEOUT with invalid timer");
        } else {
            // The session may be reset meanwhile: its record is read under
            // the core mutex, which the DTLS layer holds while it changes it.
            ovra_os_mtx_guard lock(lwm2m_coap_mutex());
            // The expired timer is deleted before the handler runs. In the other order, a timer
            // newly armed by the handler would be deleted here.
            dtls_timer_record *r = m->record;
            if (r->timer) {
                ovra_os_tmr_deinit(r->timer);
                r->timer = nullptr;
            }
            if (r->handler) r->handler(r);
        }
        // Reached for unknown kinds and null records too, and after the mutex has been released.
        ovra_os_free(m);
    }
}

// The maker agent's carrier setting "dtls_retrans" (a 4-byte little-endian
// word): 0 or 1; anything else is replaced by 0 in the file, and a missing
// file means 0. -1 when a bad value could not be replaced.
int load_thread_retransmission() {
    const Lwm2mAgentServices *svc = lwm2m_agent_services();
    const char *carrier = svc->carrier_name(0);
    char dir[113], path[113];
    snprintf(dir, sizeof dir, "/%s/%s/%s/", "lwm2m", carrier, "config");
    snprintf(path, sizeof path, "/%s/%s/%s/%s", "lwm2m", carrier, "config", "dtls_retrans");
    zavel_lwm2m_generic_data data{};
    bool present = svc->files_get_content(path, &data) == 0;
    // 2 stands for "no valid value": it survives when the file is missing or shorter than 4 bytes
    // and then takes the same path as a bad stored value. Bytes 01 00 00 00 give 1 and are kept.
    uint32_t value = 2;
    if (present && data.size >= 4)
        value = uint32_t(data.bytes[0]) | uint32_t(data.bytes[1]) << 8 | uint32_t(data.bytes[2]) << 16 |
                uint32_t(data.bytes[3]) << 24;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    int rc = 0;
    if (value > 1) {
        // A missing file is not created; only one that exists with a bad value is overwritten.
        if (present) {
            uint8_t zero[4] = {0, 0, 0, 0};
            zavel_lwm2m_generic_data out{4, zero};
            svc->files_make_dir(dir);
            if (svc->files_set_content(path, &out, 0) != 0) {
                LWM2M_ERROR("DTLS retransmission status: default value storing failed");
                rc = -1;
            }
        }
        value = 0;
    }
    // Runs even when rc is -1, so the DTLS layer gets 0 although the file could not be corrected.
    DTLS_SetThreadRetransmission(int(value));
    return rc;
}

}  // namespace

int dtls_timer_thread_start(void) {
    // Comes before call_once, so a failure here leaves the one-time setup open for a later call.
    if (load_thread_retransmission() != 0) return -1;
    // An early return from the lambda still uses up _once. Later calls then skip the setup and
    // return -1, because _started stays false.
    std::call_once(_once, [] {
        // A message is one pointer: two words on a 64-bit host.
        if (os_q_create(&_queue, {{OVRA_OS_ATTR_NAME, "DTLSQueue"},
                                  {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(void *) / sizeof(uint32_t)},
                                  {OVRA_OS_Q_ATTR_SIZE,
                                   kQueueBytes * (sizeof(void *) / sizeof(uint32_t))}}) != OVRA_OS_SUCCESS) {
            LWM2M_ERROR("DTLS TIMER: Queue init failed; error %d", -1);
            return;
        }
        if (os_task_create(&_thread,
                           {{OVRA_OS_ATTR_NAME, "DTLS_Handshake_Retrans"},
                            {OVRA_OS_TASK_ATTR_STACK_SIZE, kStack},
                            {OVRA_OS_TASK_ATTR_PRIORITY, kPriority},
                            {OVRA_OS_TASK_ATTR_PREEMPTION, kPriority},
                            {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                           thread_entry, nullptr) != OVRA_OS_SUCCESS) {
            LWM2M_ERROR("DTLS TIMER: thread start failed");
            return;
        }
        _started = true;
    });
    return _started ? 0 : -1;
}

int dtls_timer_thread_started(void) {
    return _started ? 1 : 0;
}

void dtls_timer_start(dtls_timer_record *record, uint32_t period_ms) {
    if (!_started) {
        LWM2M_ERROR("DTLS THREAD NOT YET INITIALIZED");
        return;
    }
    if (record == nullptr) return;
    // The new timer is created before the old one is deleted, so a failed creation leaves the
    // record with its previous timer.
    ovra_os_tmr t = nullptr;
    if (os_tmr_create(&t, {{OVRA_OS_ATTR_NAME, "mytmrDTLS"},
                           {OVRA_OS_TMR_ATTR_CALLBACK, &timer_callback},
                           {OVRA_OS_TMR_ATTR_ARGUMENT, record},
                           {OVRA_OS_TMR_ATTR_TICKS, ovra_os_ms2ticks(period_ms)},
                           {OVRA_OS_TMR_ATTR_PERIODIC, 0},
                           {OVRA_OS_TMR_ATTR_AUTO_START, 1}}) != OVRA_OS_SUCCESS) {
        LWM2M_ERROR("\r\nDTLS TIMER: not initialized: %d", -1);
        return;
    }
    if (record->timer) ovra_os_tmr_deinit(record->timer);
    record->timer = t;
}

void dtls_timer_stop(dtls_timer_record *record) {
    // The handle is cleared below, so stopping a record twice, or one whose timer the thread has
    // already deleted, does nothing.
    if (record == nullptr || record->timer == nullptr) return;
    ovra_os_tmr_stop(record->timer);
    ovra_os_tmr_deinit(record->timer);
    record->timer = nullptr;
}
