// FOTA details of the agents and the acknowledgement decision.
#include "lwm2m/agent/fota/agent_fota.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_trace.h"

namespace {

// Holds the FOTA state of each agent and decides whether a download or update may go on, has to
// wait for the host's acknowledgement, or is dropped. The accessors turn a task into its agent and
// touch that agent's row under one mutex. zavel_lwm2m_utils_fota_manage drives the decision: the
// first call that needs an acknowledgement sends a ring and notes the time, and later calls check
// the acknowledgement and the elapsed time. zavel_lwm2m_utils_fota_ack only sets a flag, so its
// effect shows at the next such call.
struct FotaDetails {
    uint16_t mode;
    uint64_t operation_time;
    uint8_t ack;
    uint8_t sm_status;
    uint16_t timeout_action;
    uint32_t internal_status;
    uint32_t external_status;
};

// Starts zeroed: mode 0 needs no acknowledgement, no ring is pending, and timeout action 0 drops
// an expired wait.
FotaDetails details_table[ZAVEL_LWM2M_AGENT_COUNT];
std::mutex details_mutex;
int (*fota_clock)(uint64_t *) = nullptr;

int now_ms(uint64_t *out) {
    return fota_clock != nullptr ? fota_clock(out) : zavel_lwm2m_utils_os_get_time_ms(out);
}

// Runs fn on the task's details under the table lock: its result, or -1
// when the task works for no agent.
template <typename Fn>
int with_details(ovra_os_task task, Fn fn) {
    // The agent is looked up before the lock is taken and its range checked, since it indexes the
    // table.
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(task);
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(2, "Error. Not able to find the FOTA details");
        return -1;
    }
    // The mutex is not recursive, so fn must work on the row directly and not call another
    // accessor. The lock covers this one call; a series of accessor calls is not one atomic step.
    std::lock_guard<std::mutex> lock(details_mutex);
    return fn(details_table[agent]);
}

// Field is a pointer to a member of FotaDetails, so one body serves all the getters. The cast lets
// a getter return a wider type than the field, as the timeout action does (16 bits stored, 32
// returned). On failure *out is left as it was.
template <typename T, typename Field>
int get_field(ovra_os_task task, T *out, Field field) {
    if (out == nullptr) {
        ZAVEL_LOG(2, "Invalid parameter");
        return -2;
    }
    return with_details(task, [&](FotaDetails &d) {
        *out = static_cast<T>(d.*field);
        return 0;
    });
}

template <typename T, typename Field>
int set_field(ovra_os_task task, T value, Field field) {
    return with_details(task, [&](FotaDetails &d) {
        d.*field = value;
        return 0;
    });
}

}  // namespace

// The new clock must share its time base with operation times already stored, because elapsed time
// is the difference of the two.
void zavel_lwm2m_utils_fota_set_clock(int (*clock)(uint64_t *out)) {
    fota_clock = clock;
}

int zavel_lwm2m_utils_fota_get_mode(ovra_os_task task, uint16_t *out) {
    return get_field(task, out, &FotaDetails::mode);
}

int zavel_lwm2m_utils_fota_set_mode(ovra_os_task task, uint16_t mode) {
    ZAVEL_LOG(3, "Change fota mode to %d", mode);
    return set_field(task, mode, &FotaDetails::mode);
}

int zavel_lwm2m_utils_fota_get_ack(ovra_os_task task, uint8_t *out) {
    ZAVEL_LOG(3, "Getting Fota Ack status");
    return get_field(task, out, &FotaDetails::ack);
}

int zavel_lwm2m_utils_fota_set_ack(ovra_os_task task, uint8_t ack) {
    return set_field(task, ack, &FotaDetails::ack);
}

// Despite the name this returns sm_status, the field written by
// zavel_lwm2m_utils_fota_set_sm_status, and not the FOTA mode.
int zavel_lwm2m_utils_fota_get_ack_mode(ovra_os_task task, uint8_t *out) {
    return get_field(task, out, &FotaDetails::sm_status);
}

int zavel_lwm2m_utils_fota_set_sm_status(ovra_os_task task, uint8_t status) {
    ZAVEL_LOG(3, "Change fota status to %d", status);
    return set_field(task, status, &FotaDetails::sm_status);
}

int zavel_lwm2m_utils_fota_get_operation_time(ovra_os_task task, uint64_t *out) {
    return get_field(task, out, &FotaDetails::operation_time);
}

int zavel_lwm2m_utils_fota_set_operation_time(ovra_os_task task, uint64_t time) {
    ZAVEL_LOG(3, "Setting operation time: %lld", static_cast<long long>(time));
    return set_field(task, time, &FotaDetails::operation_time);
}

int zavel_lwm2m_utils_fota_get_timeout_action(ovra_os_task task, uint32_t *out) {
    int res = get_field(task, out, &FotaDetails::timeout_action);
    if (res != 0) ZAVEL_LOG(2, "Failed with error %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_set_timeout_action(ovra_os_task task, uint16_t action) {
    int res = set_field(task, action, &FotaDetails::timeout_action);
    if (res != 0) ZAVEL_LOG(2, "Set Tout action failed. ERR %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_get_internal_status(ovra_os_task task, uint32_t *out) {
    int res = get_field(task, out, &FotaDetails::internal_status);
    if (res != 0) ZAVEL_LOG(2, "Failed getting internal FOTA status. RES %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_set_internal_status(ovra_os_task task, uint32_t status) {
    ZAVEL_LOG(3, "Setting internal FOTA status: %d", static_cast<int>(status));
    int res = set_field(task, status, &FotaDetails::internal_status);
    if (res != 0) ZAVEL_LOG(2, "Failed setting internal FOTA status. RES %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_get_external_status(ovra_os_task task, uint32_t *out) {
    int res = get_field(task, out, &FotaDetails::external_status);
    if (res != 0) ZAVEL_LOG(2, "Failed getting external FOTA status. RES %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_set_external_status(ovra_os_task task, uint32_t status) {
    ZAVEL_LOG(3, "Setting external FOTA status: %d", static_cast<int>(status));
    int res = set_field(task, status, &FotaDetails::external_status);
    if (res != 0) ZAVEL_LOG(2, "Failed setting external FOTA status. RES %d", res);
    return res;
}

// Ends a pending wait: with sm_status back at 0, the next event that needs an acknowledgement
// rings again. Mode, timeout action and both status values are kept.
int zavel_lwm2m_utils_fota_reset_sm(ovra_os_task task) {
    return with_details(task, [](FotaDetails &d) {
        d.operation_time = 0;
        d.ack = 0;
        d.sm_status = 0;
        return 0;
    });
}

// Clears the acknowledgement with the status but leaves sm_status and the ring time, so a wait
// that has begun keeps running.
int zavel_lwm2m_utils_fota_reset_internal_status(ovra_os_task task) {
    ZAVEL_LOG(3, "Resetting internal FOTA status");
    int res = with_details(task, [](FotaDetails &d) {
        d.internal_status = LWM2M_FOTA_ST_IDLE;
        d.ack = 0;
        return 0;
    });
    if (res != 0) ZAVEL_LOG(2, "Failed resetting internal FOTA status. RES %d", res);
    return res;
}

int zavel_lwm2m_utils_fota_get_elapsed(ovra_os_task task, uint64_t *out) {
    if (out == nullptr) return -2;
    uint64_t since = 0, now = 0;
    int res = zavel_lwm2m_utils_fota_get_operation_time(task, &since);
    // The clock is asked only when the ring time could be read, so the first error is the one
    // returned.
    if (res == 0 && now_ms(&now) != 0) res = -1;
    if (res != 0) {
        ZAVEL_LOG(2, "Failed retrieving elapsed time. ERR %d", res);
        return res;
    }
    // The ring time comes from the same monotonic clock; a value ahead of it
    // (set by hand) counts as no time passed.
    *out = now >= since ? now - since : 0;
    ZAVEL_LOG(3, "time passed is %lld", static_cast<long long>(*out / 1000));
    return 0;
}

namespace {

// Shared by case 0 of zavel_lwm2m_utils_fota_manage and by the expiry in decide_waiting.
int manage_reset(ovra_os_task task) {
    int res = zavel_lwm2m_utils_fota_reset_sm(task);
    if (res != 0) ZAVEL_LOG(2, "Failed resetting fota SM");
    return res;
}

// Mode 1 asks for event 1 only, mode 2 for event 2 only, and mode 3 for both. Other modes give
// false, mode 4 included; that one is reported by zavel_lwm2m_utils_fota_is_allowed, not here.
bool needs_ack(uint16_t mode, int event) {
    return mode == LWM2M_FOTA_MODE_ACK_BOTH || (mode == LWM2M_FOTA_MODE_ACK_DOWNLOAD && event == 1) ||
           (mode == LWM2M_FOTA_MODE_ACK_UPDATE && event == 2);
}

uint32_t go_status(int event) {
    return event == 1 ? LWM2M_FOTA_ST_DOWNLOAD_GO : LWM2M_FOTA_ST_UPDATE_GO;
}

// The wait of an event rung before: *out 1 acknowledged or expired with
// action 1, 2 expired and dropped; false keeps the status as it is.
bool decide_waiting(ovra_os_task task, int event, int *out, uint32_t *candidate) {
    bool set = true;
    uint8_t ack = 0;
    if (zavel_lwm2m_utils_fota_get_ack(task, &ack) == 0) {
        // The flag is not used up: later calls find the same acknowledgement until a reset clears
        // it.
        if (ack == 1) {
            *out = 1;
            ZAVEL_LOG(3, "Fota operation acked");
            *candidate = go_status(event);
        } else {
            set = false;
        }
    }
    // Runs after an acknowledgement as well, so once the limit has passed the timeout action has
    // the last word.
    uint64_t elapsed = 0;
    if (zavel_lwm2m_utils_fota_get_elapsed(task, &elapsed) != 0) return set;
    // Exactly 604800000 ms still waits; one more expires. The false also covers an acknowledged
    // event, whose status the caller stores because *out is 1.
    if (elapsed <= LWM2M_FOTA_ACK_WAIT_MS) return false;
    ZAVEL_LOG(3, "Expired timeout");
    uint32_t action = 0;
    // Any action other than 1, or one that cannot be read, falls through to dropping the
    // operation.
    if (zavel_lwm2m_utils_fota_get_timeout_action(task, &action) == 0 && action == 1) {
        *out = 1;
        *candidate = go_status(event);
        return true;
    }
    ZAVEL_LOG(3, "Resetting FOTA SM");
    // The reset also clears the acknowledgement and the ring state, so the next request starts
    // with a new ring.
    if (manage_reset(task) != 0) ZAVEL_LOG(2, "Failed managing fota reset");
    *candidate = LWM2M_FOTA_ST_IDLE;
    *out = 2;
    return true;
}

// Returns 0 whenever a decision was reached, even for "wait"; the decision itself is in *out. The
// internal status is written last, from the candidate chosen on the way.
int manage_action(ovra_os_task task, int event, int *out) {
    if (out == nullptr) {
        ZAVEL_LOG(2, "Invalid arguments");
        return -2;
    }
    *out = 0;
    uint16_t mode = 0;
    uint8_t sm = 0;
    if (zavel_lwm2m_utils_fota_get_mode(task, &mode) != 0) {
        ZAVEL_LOG(2, "Failed getting fota mode");
        return -1;
    }
    if (zavel_lwm2m_utils_fota_get_ack_mode(task, &sm) != 0) {
        ZAVEL_LOG(2, "Failed reading fota SM status");
        return -1;
    }
    bool set = true;
    // Waiting is the default; the branches below replace it when the event may go on or is
    // dropped.
    uint32_t candidate = event == 1 ? LWM2M_FOTA_ST_DOWNLOAD_WAIT : LWM2M_FOTA_ST_UPDATE_WAIT;
    if (!needs_ack(mode, event)) {
        ZAVEL_LOG(3, "Current combination is: event (%d), fota mode (%d)", event, mode);
        *out = 1;
        candidate = go_status(event);
    } else if (sm == 0) {
        // A failed ring does not stop the wait, which can still end by acknowledgement or timeout.
        // The ring goes to the calling task's agent, while the details changed are those of task.
        if (zavel_lwm2m_utils_fota_send_ring(event) != 0) ZAVEL_LOG(3, "Failed sending URC");
        uint64_t now = 0;
        now_ms(&now);
        zavel_lwm2m_utils_fota_set_operation_time(task, now);
        // Makes the next call take the waiting branch instead of ringing again.
        zavel_lwm2m_utils_fota_set_sm_status(task, 1);
    } else if (sm == 1) {
        set = decide_waiting(task, event, out, &candidate);
    }
    // Both tests are needed: an acknowledgement within the limit comes back with set false but
    // *out 1, and a drop with *out 2 but set true. Only a wait that simply continues skips the
    // write.
    if ((*out == 1 || set) && zavel_lwm2m_utils_fota_set_internal_status(task, candidate) != 0)
        ZAVEL_LOG(3, "Failed setting internal state");
    return 0;
}

}  // namespace

int zavel_lwm2m_utils_fota_manage(ovra_os_task task, int which, int *result) {
    if (which < 0 || which >= 4 || result == nullptr) {
        ZAVEL_LOG(2, "Bad arguments");
        return -2;
    }
    // Checked up front, so an unknown task gets -1 before *result is touched.
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(task);
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(2, "Invalid task handle");
        return -1;
    }
    int res = 0;
    if (which == 0) {
        // The result is 2 whether or not the reset worked; the return value tells the difference.
        res = manage_reset(task);
        if (res != 0) ZAVEL_LOG(2, "Failed managing _manageReset");
        *result = 2;
    } else if (which == 3) {
        // Event 3 exists for the ring only. The call returns 0 and leaves *result alone, so the
        // caller has to preset it.
        ZAVEL_LOG(2, "Invalid case: (%d)", which);
    } else {
        res = manage_action(task, which, result);
        if (res != 0) ZAVEL_LOG(2, "Failed managing _manageAction");
    }
    return res;
}

int zavel_lwm2m_utils_fota_is_allowed(uint8_t *out) {
    if (out == nullptr) {
        ZAVEL_LOG(2, "Bad arguments");
        return -2;
    }
    uint16_t mode = 0;
    // The null handle stands for the calling task, here and in the functions below.
    if (zavel_lwm2m_utils_fota_get_mode(nullptr, &mode) != 0) {
        ZAVEL_LOG(2, "Invalid task handler");
        return -1;
    }
    *out = mode == LWM2M_FOTA_MODE_NOT_ALLOWED ? 0 : 1;
    if (*out == 0) ZAVEL_LOG(3, "Fota is not allowed");
    return 0;
}

int zavel_lwm2m_utils_fota_get_expiry(uint32_t *status, uint64_t *seconds) {
    if (status == nullptr || seconds == nullptr) return -2;
    *status = 0;
    *seconds = 0;
    uint8_t allowed = 0;
    if (zavel_lwm2m_utils_fota_is_allowed(&allowed) != 0) return -1;
    // Status 8 is derived from the mode and not stored, so the agent's internal status is
    // unchanged underneath.
    if (allowed == 0) {
        *status = LWM2M_FOTA_ST_NOT_ALLOWED;
        return 0;
    }
    int res = zavel_lwm2m_utils_fota_get_internal_status(nullptr, status);
    if (res != 0) {
        ZAVEL_LOG(2, "Failed reading status. Err %d", res);
        return -1;
    }
    // Only the two waiting states have a time left. An elapsed time of 604790500 ms leaves 9500
    // ms, reported as 9 seconds. Zero can also mean that the wait has run out but
    // zavel_lwm2m_utils_fota_manage has not been called since.
    if (*status == LWM2M_FOTA_ST_DOWNLOAD_WAIT || *status == LWM2M_FOTA_ST_UPDATE_WAIT) {
        uint64_t elapsed = 0;
        if (zavel_lwm2m_utils_fota_get_elapsed(nullptr, &elapsed) != 0) {
            ZAVEL_LOG(2, "Failed getting elapsed time");
        } else {
            *seconds = elapsed <= LWM2M_FOTA_ACK_WAIT_MS ? (LWM2M_FOTA_ACK_WAIT_MS - elapsed) / 1000 : 0;
            ZAVEL_LOG(3, "expiring time is %lld", static_cast<long long>(*seconds));
        }
    }
    return 0;
}

int zavel_lwm2m_utils_fota_read_external_status(uint32_t *out) {
    if (out == nullptr) return -2;
    *out = 0;
    int res = zavel_lwm2m_utils_fota_get_external_status(nullptr, out);
    if (res != 0) ZAVEL_LOG(2, "Failed reading ext status. Err %d", res);
    return res;
}

// Records the acknowledgement and starts nothing by itself; decide_waiting acts on it when the
// firmware object next asks.
int zavel_lwm2m_utils_fota_ack(void) {
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(2, "Invalid task handler");
        return -1;
    }
    int res = zavel_lwm2m_utils_fota_set_ack(nullptr, 1);
    if (res != 0) ZAVEL_LOG(2, "Failed setting fota Ack");
    return res;
}

int zavel_lwm2m_utils_fota_post_ring(int agent, int event) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) return -2;
    int res = -1;
    if (!zavel_lwm2m_primitive_is_ready(agent)) {
        ZAVEL_LOG(3, "Unable to send primitive. Not Ready");
    } else {
        auto *payload = static_cast<uint8_t *>(ovra_os_malloc(4));
        if (payload == nullptr) {
            res = -102;
        } else {
            // The payload is the agent id in two bytes of the host's byte order, then the event
            // and a zero. On a little-endian core, agent 1 with event 2 gives 1, 0, 2, 0.
            uint16_t id = static_cast<uint16_t>(agent);
            memcpy(payload, &id, 2);
            payload[2] = static_cast<uint8_t>(event);
            payload[3] = 0;
            res = zavel_lwm2m_primitive_send(agent, LWM2M_PRIM_FOTA_RING_IND, payload);
            if (res != 0) {
                ZAVEL_LOG(2, "Send primitive failed");
                // The block is freed here only when sending failed; after a success it belongs to
                // the receiving side.
                ovra_os_free(payload);
                res = -1;
            }
        }
    }
    if (res != 0) ZAVEL_LOG(2, "fotaURC Send primitive for taskID %hu failed. RES %d", agent, res);
    return res;
}

int zavel_lwm2m_utils_fota_send_ring(int event) {
    // Indexed by event. Entry 0 has no word, so event 0 must be turned away below before the text
    // is formatted.
    static const char *const kWords[] = {nullptr, "DOWNLOAD", "UPDATE", "FOTA REJECTED"};
    if (event < 0 || event >= 4) {
        ZAVEL_LOG(2, "Bad arguments");
        return -2;
    }
    int32_t agent = zavel_lwm2m_init_get_task_agent_id(nullptr);
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 1)) {
        ZAVEL_LOG(2, "Invalid agent id: %d", agent);
        return -1;
    }
    if (event == 0) {
        ZAVEL_LOG(2, "Invalid event (%d)", event);
        return -1;
    }
    char text[96];
    // Agent 1 with event 1 gives #LWM2MFOTARING: 1,"DOWNLOAD".
    snprintf(text, sizeof text, "%s: %d,\"%s\"", "#LWM2MFOTARING", agent, kWords[event]);
    // Any failure of the primitive becomes -1, and the URC still goes out, so the host hears of
    // the event even when the agent's queue was not ready.
    int res = zavel_lwm2m_utils_fota_post_ring(agent, event) == 0 ? 0 : -1;
    zavel_lwm2m_utils_debug_urc(text, 1);
    return res;
}
