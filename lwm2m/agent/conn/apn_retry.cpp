// APN retry states, their settings file and the network match.
#include "lwm2m/agent/conn/apn_retry.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/context/shared_details.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

int (*retry_clock)(uint64_t *) = nullptr;

int now_ms(uint64_t *out) {
    return retry_clock != nullptr ? retry_clock(out) : zavel_lwm2m_utils_os_get_time_ms(out);
}

// A whole decimal number within [lo, hi].
bool strict_number(const char *text, long long lo, long long hi, long long *out) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// One "mcc:mnc" item.
bool parse_pair(const std::string &item, int *mcc, int *mnc) {
    size_t colon = item.find(':');
    long long a = 0, b = 0;
    if (colon == std::string::npos) return false;
    if (!strict_number(item.substr(0, colon).c_str(), 0, 999, &a) ||
        !strict_number(item.substr(colon + 1).c_str(), 0, 999, &b))
        return false;
    *mcc = static_cast<int>(a);
    *mnc = static_cast<int>(b);
    return true;
}

// One settings line: -1 for a refused value, 0 otherwise.
int apply_line(zavel_lwm2m_att_conn_ext_state *state, const char *path, const char *line) {
    char value[256];
    long long v = 0;
    if (sscanf(line, "MCCMNClist = %255s", value) == 1) {
        uint8_t match = 0;
        if (zavel_lwm2m_utils_att_conn_ext_match_network(value, &match) != 0) {
            ZAVEL_LOG(2, "%s: failed to readvalue from key MCCMNClist", path);
            return -1;
        }
        char *copy = strdup(value);
        if (copy == nullptr) {
            ZAVEL_LOG(2, "Allocation Error");
            return -1;
        }
        free(state->mccmnc_list);
        state->mccmnc_list = copy;
    } else if (sscanf(line, "fallbackAPNcid = %255s", value) == 1) {
        // 0 is "no fallback"; a cid beyond the six contexts names nothing.
        if (!strict_number(value, 0, 6, &v)) {
            ZAVEL_LOG(2, "%s: failed to readvalue from key fallbackAPNcid", path);
            return -1;
        }
        state->fallback_cid = static_cast<uint8_t>(v);
    } else if (sscanf(line, "fallbackAPNretries = %255s", value) == 1) {
        if (!strict_number(value, INT32_MIN, INT32_MAX, &v)) {
            ZAVEL_LOG(2, "%s: failed to read value from key fallbackAPNretries", path);
            return -1;
        }
        state->fallback_retries = static_cast<int32_t>(v);
    } else if (line[0] != '\0' && line[0] != '#' && line[0] != ';') {
        ZAVEL_LOG(2, "%s: unrecognized line: %s", path, line);
    }
    return 0;
}

// Records the attempt: false when the clock cannot be read.
bool stamp(zavel_lwm2m_att_conn_ext_state *state) {
    uint64_t now = 0;
    if (now_ms(&now) != 0) return false;
    state->last_try_time = now;
    return true;
}

bool fallback_applies(const zavel_lwm2m_att_conn_ext_state *state) {
    uint8_t match = 0;
    return state->fallback_cid != 0 && state->mccmnc_list != nullptr &&
           zavel_lwm2m_utils_att_conn_ext_match_network(state->mccmnc_list, &match) == 0 && match == 1;
}

}  // namespace

void zavel_lwm2m_utils_att_conn_ext_set_clock(int (*clock)(uint64_t *out)) {
    retry_clock = clock;
}

int zavel_lwm2m_utils_att_conn_ext_match_network(const char *list, uint8_t *match) {
    if (list == nullptr || match == nullptr) return -2;
    *match = 0;
    if (strcmp(list, "ALL") == 0) {
        *match = 1;
        return 0;
    }
    if (strcmp(list, "NONE") == 0) return 0;
    uint32_t mcc = 0, mnc = 0;
    if (zavel_lwm2m_utils_get_operator_mcc(&mcc) != 0 || zavel_lwm2m_utils_get_operator_mnc(&mnc) != 0) {
        ZAVEL_LOG(2, "Failed to get mcc:mnc from the system");
        mcc = mnc = 0;
    }
    std::string text(list);
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int a = 0, b = 0;
        if (!parse_pair(item, &a, &b)) {
            ZAVEL_LOG(2, "Unrecognized format %s", item.c_str());
            ZAVEL_LOG(2, "Failed to parse mcc mnc list (error code %d)", -1);
            *match = 0;
            return -1;
        }
        if (static_cast<uint32_t>(a) == mcc && static_cast<uint32_t>(b) == mnc) *match = 1;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return 0;
}

int zavel_lwm2m_utils_att_conn_ext_load_config(zavel_lwm2m_att_conn_ext_state *state, int agent, int instance,
                                               uint8_t cid) {
    if (state == nullptr || !zavel_lwm2m_carrier_config_check_agent_id(agent, 0)) return -2;
    char path[114];
    snprintf(path, sizeof path, "%s/%s/%s/%s_%d_%d", "lwm2m",
             zavel_lwm2m_carrier_config_get_carrier_name(agent), "config", "att_conn_ext_config", instance,
             cid);
    if (zavel_lwm2m_utils_files_is_regular_file(path) != 0) return -5;
    EFS_FILE *f = efs_fopen(path, "r");
    if (f == nullptr) {
        ZAVEL_LOG(2, "Failed to open %s", path);
        return -1;
    }
    int res = 0;
    char line[257];
    while (efs_fgets(line, sizeof line, f) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (apply_line(state, path, line) != 0) res = -1;
    }
    if (efs_fclose(f) != 0) ZAVEL_LOG(2, "Failed to close file %s", path);
    if (res != 0) ZAVEL_LOG(2, "Failed to load the file (error code %d)", res);
    return res;
}

int zavel_lwm2m_utils_att_conn_ext_init(zavel_lwm2m_att_conn_ext_state **out, int agent, int instance,
                                        uint8_t cid) {
    int res = -2;
    if (out != nullptr) {
        auto *s =
            static_cast<zavel_lwm2m_att_conn_ext_state *>(calloc(1, sizeof(zavel_lwm2m_att_conn_ext_state)));
        if (s == nullptr) {
            ZAVEL_LOG(2, "Failed to allocate memory");
            res = -1;
        } else {
            s->primary_cid = cid;
            s->fallback_retries = 1;
            res = zavel_lwm2m_utils_att_conn_ext_load_config(s, agent, instance, cid);
            if (res == -5) res = 0;
            if (res != 0) {
                ZAVEL_LOG(2, "Failed to load info from file");
                zavel_lwm2m_utils_att_conn_ext_deinit(s);
            } else {
                *out = s;
            }
        }
    }
    if (res != 0) ZAVEL_LOG(2, "Failed initialization (error code %d)", res);
    return res;
}

int zavel_lwm2m_utils_att_conn_ext_deinit(zavel_lwm2m_att_conn_ext_state *state) {
    if (state == nullptr) {
        ZAVEL_LOG(2, "Failed de-initialization (error code %d)", -2);
        return -2;
    }
    free(state->mccmnc_list);
    free(state);
    return 0;
}

int zavel_lwm2m_utils_att_conn_ext_reset_state(zavel_lwm2m_att_conn_ext_state *state) {
    if (state == nullptr) {
        ZAVEL_LOG(2, "Failed to reset state (error code %d)", -2);
        return -2;
    }
    state->state = LWM2M_APN_STATE_PRIMARY;
    state->retry_counter = 0;
    state->last_try_time = 0;
    return 0;
}

int zavel_lwm2m_utils_att_conn_ext_must_wait(const zavel_lwm2m_att_conn_ext_state *state,
                                             int32_t interval_s) {
    if (state == nullptr || interval_s < 0) return 0;
    uint64_t now = 0;
    if (now_ms(&now) != 0) {
        ZAVEL_LOG(2, "Error getting the current uptime");
        return 0;
    }
    uint64_t since_try = now > state->last_try_time ? now - state->last_try_time : 0;
    // The attach stamp is a time of day: compare it on its own clock.
    uint64_t today = 0, attach = zavel_lwm2m_init_get_attach_time();
    zavel_lwm2m_utils_os_get_timestamp_ms(&today);
    uint64_t since_attach = today > attach ? today - attach : 0;
    return since_try < static_cast<uint64_t>(interval_s) * 1000 || since_try <= 1999 || since_attach <= 999;
}

int zavel_lwm2m_utils_att_conn_ext_update(zavel_lwm2m_att_conn_ext_state *state, int32_t, int32_t,
                                          int32_t primary_retries, int32_t interval_s, int32_t backoff_s,
                                          uint8_t *apn_cid, uint8_t *try_now) {
    int res = 0;
    if (state == nullptr || apn_cid == nullptr || try_now == nullptr || primary_retries < 0 ||
        interval_s < 0 || backoff_s < 0) {
        res = -2;
    } else if (state->state == LWM2M_APN_STATE_PRIMARY || state->state == LWM2M_APN_STATE_FALLBACK ||
               state->state == LWM2M_APN_STATE_BACKOFF) {
        *try_now = 0;
        *apn_cid = state->primary_cid;
        if (state->state == LWM2M_APN_STATE_PRIMARY) {
            if (zavel_lwm2m_utils_att_conn_ext_must_wait(state, interval_s)) return 0;
            if (!fallback_applies(state)) {
                *try_now = 1;  // no fallback: the primary is retried without limit
                return 0;
            }
            if (state->retry_counter < static_cast<uint32_t>(primary_retries)) {
                if (!stamp(state)) return -1;
                *try_now = 1;
                state->retry_counter++;
                return 0;
            }
            state->retry_counter = 0;
            state->state = LWM2M_APN_STATE_FALLBACK;
            if (primary_retries > 0)
                ZAVEL_LOG(3, "Failed to enable APN %d after %d retries. Fallback to APN %d",
                          state->primary_cid, primary_retries, state->fallback_cid);
        }
        if (state->state == LWM2M_APN_STATE_FALLBACK) {
            *apn_cid = state->fallback_cid;
            if (zavel_lwm2m_utils_att_conn_ext_must_wait(state, interval_s)) return 0;
            if (static_cast<int64_t>(state->retry_counter) < state->fallback_retries) {
                if (!stamp(state)) return -1;
                *try_now = 1;
                state->retry_counter++;
                return 0;
            }
            state->retry_counter = 0;
            state->state = LWM2M_APN_STATE_BACKOFF;
            *apn_cid = state->primary_cid;
            ZAVEL_LOG(3, "Failed to enable fallback APN %d after %d retries. Entering back-off period (%d s)",
                      state->fallback_cid, state->fallback_retries, backoff_s);
        }
        if (zavel_lwm2m_utils_att_conn_ext_must_wait(state, backoff_s)) return 0;
        state->state = LWM2M_APN_STATE_PRIMARY;
        state->last_try_time = 0;
        ZAVEL_LOG(3, "Back-off period completed.");
        return 0;
    } else {
        res = -1;
    }
    ZAVEL_LOG(2, "Failed to update state (error code %d)", res);
    return res;
}

namespace {

// The agent side of both selections: the state reset while the context is
// up; while it is down and the module registered, select picks the cid
// (made the agent's) and whether to try now. select answers 0, 11 (no
// selection: try) or a failure.
template <class Select>
int apn_retry_step(int agent, uint8_t *may_activate, bool (*reset)(void *), void *state, Select select) {
    *may_activate = 1;
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(agent);
    int res = 0;
    if (zavel_lwm2m_utils_is_pdp_active(nullptr, cid) == 1) {
        if (reset && !reset(state)) {
            ZAVEL_LOG(2, "Can't reset state of the APN retry selection");
            res = -1;
        }
    } else {
        uint8_t registered = 0, chosen = cid, try_now = 1;
        int rc = 0;
        if (zavel_lwm2m_utils_is_registered(&registered) != 0) {
            res = -1;
        } else if (registered == 0) {
            *may_activate = 0;
        } else if ((rc = select(cid, &chosen, &try_now)) == 11) {
            return 0;
        } else if (rc != 0) {
            res = -1;
        } else {
            *may_activate = try_now;
            if (chosen != cid && zavel_lwm2m_init_set_agent_apn_cid(agent, chosen) != 0) {
                ZAVEL_LOG(2, "Failed to set context %d for taskID %d", chosen, agent);
                res = -1;
            }
        }
    }
    if (res != 0) ZAVEL_LOG(2, "Failed to update the state of APN retry");
    return res;
}

bool reset_state(void *state) {
    return zavel_lwm2m_utils_att_conn_ext_reset_state(static_cast<zavel_lwm2m_att_conn_ext_state *>(state)) ==
           0;
}

}  // namespace

int zavel_lwm2m_utils_update_apn_retry(int agent, zavel_lwm2m_att_conn_ext_state *state,
                                       int32_t primary_retries, int32_t interval_s, int32_t backoff_s,
                                       uint8_t *may_activate) {
    if (may_activate == nullptr || state == nullptr) return -2;
    return apn_retry_step(
        agent, may_activate, reset_state, state, [&](uint8_t, uint8_t *chosen, uint8_t *try_now) {
            return zavel_lwm2m_utils_att_conn_ext_update(state, 0, 0, primary_retries, interval_s, backoff_s,
                                                         chosen, try_now) == 0
                       ? 0
                       : -1;
        });
}

int zavel_lwm2m_utils_apn_retry_check(int agent, void *client, uint8_t *may_activate) {
    if (may_activate == nullptr) return -2;
    auto select = zavel_lwm2m_agent_objects()->apn_select;
    if (select == nullptr) {
        *may_activate = 1;
        return 0;
    }
    // The object keeps and resets its own states.
    return apn_retry_step(agent, may_activate, nullptr, nullptr,
                          [&](uint8_t cid, uint8_t *chosen, uint8_t *try_now) {
                              int rc = select(client, cid, chosen, try_now);
                              if (rc != 0 && rc != 11)
                                  ZAVEL_LOG(2, "Failed to find object instance /%d/%d", 10308, 0);
                              return rc;
                          });
}
