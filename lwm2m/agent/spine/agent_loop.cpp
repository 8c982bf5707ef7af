#include "lwm2m/agent/spine/agent_loop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/agent/access/observer_marks.h"
#include "lwm2m/agent/access/whitelist.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/conn/agent_pdp.h"
#include "lwm2m/agent/conn/agent_radio.h"
#include "lwm2m/agent/conn/apn_retry.h"
#include "lwm2m/agent/conn/service_mgmt.h"
#include "lwm2m/agent/fota/agent_fota.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/os/agent_polling.h"
#include "lwm2m/agent/spine/agent_loop_steps.h"
#include "lwm2m/agent/startup/service_handles.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/agent_primitives.h"
#include "lwm2m/agent/spine/agent_registry.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/client/lwm2m_bootstrap.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

namespace {

constexpr uint32_t kTickMs = 500;
constexpr uint32_t kServeGapMs = 50;
constexpr uint32_t kWakeBits = ZAVEL_LWM2M_WAKE_ENABLE | ZAVEL_LWM2M_WAKE_REQUEST;
// Ticks the stop waits for the deregistration to go out.
constexpr int kStopTicks = 20;

thread_local zavel_lwm2m_agent_run *t_run = nullptr;

struct loop_state {
    uint32_t tick = 0;
    int activity = -1;
    int force_exit = -1;
    int enabled = 0;
    int services = -1;
    int pdp_up = 0;  // the previous pass's reading
    bool pdp_known = false;
    zavel_lwm2m_loop_refresh refresh{};
    zavel_lwm2m_restore_record restore{};
    int restore_state = -1;
    int check_recorded = -1;
    int cold_start = 0;
};

bool stopping() {
    return t_run && t_run->stop;
}

void sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

// The loop runs once per tick: passes are due every kTickMs of kernel time,
// and a pass sleeps what its work left until the next is due. The kernel
// sleeps whole ticks, so it wakes up to one kernel tick early and the rest
// goes to the next pass: on average the period is kTickMs. After a pass
// that overran, the next is due at once and the count starts from there.
void sleep_until_due(uint64_t *due) {
    *due += kTickMs;
    uint64_t now = 0;
    if (zavel_lwm2m_utils_os_get_time_ms(&now) != 0 || now >= *due) {
        *due = now;
        return;
    }
    // ovra_os_ms2ticks rounds up by one tick: one less never sleeps past the due time.
    const uint32_t ticks = ovra_os_ms2ticks(uint32_t(*due - now)) - 1;
    if (ticks > 0) ovra_os_taskSleep(ticks);
}

Lwm2mCoreContext *core_of(StaticClient *client) {
    return client && client->client ? client->client->core : nullptr;
}

bool servers_in(Lwm2mCoreContext *core, bool (*match)(int32_t state)) {
    if (!core) return false;
    for (Lwm2mList *n = core->servers.next; n != &core->servers; n = n->next)
        if (match(Lwm2mList_As<Lwm2mServerRecord>(n)->state)) return true;
    return false;
}

bool deregistering(StaticClient *client) {
    return servers_in(core_of(client), [](int32_t s) { return s == Reg_DeregToDo || s == Reg_DeregOngoing; });
}

// The core gave up: a server failed its registration attempts, or the
// bootstrap failures reached the maximum.
bool attempts_used_up(StaticClient *client) {
    Lwm2mCoreContext *core = core_of(client);
    if (!core) return false;
    const Lwm2mClient *c = client->client;
    if (c->max_attempts > 0 && c->bootstrap_failure_count >= uint32_t(c->max_attempts)) return true;
    return servers_in(core, [](int32_t s) { return s == Reg_Failed; });
}

bool file_exists(int agent, const char *name, char *path, unsigned size) {
    struct efs_stat st {};
    return zavel_lwm2m_spine_agent_file(agent, name, path, size) == 0 && efs_stat(path, &st) == 0;
}

// A PSM wake-up resumes the enable that "lwm2m_enabled" kept: each value
// only when it is in range, else the default stays.
void resume_values(zavel_lwm2m_agent_run *run, zavel_lwm2m_enable_req *r) {
    char path[64], text[51] = "";
    zavel_lwm2m_spine_agent_file(run->agent, "lwm2m_enabled", path, sizeof path);
    int fd = efs_open(path, EFS_O_RDONLY, 0);
    if (fd < 0) {
        ZAVEL_LOG(3, "file lwm2m_enabled not opened");
        return;
    }
    long n = efs_read(fd, text, sizeof text - 1);
    if (efs_close(fd) != 0) ZAVEL_LOG(3, "file lwm2m_enabled not closed");
    if (n <= 0) {
        ZAVEL_LOG(3, "file lwm2m_enabled empty");
        return;
    }
    text[n] = '\0';
    int cid, ack, a, b;
    if (sscanf(text, "%d,%d,%d,%d", &cid, &ack, &a, &b) != 4) {
        ZAVEL_LOG(3, "file lwm2m_enabled not well formatted");
        return;
    }
    if (cid >= 0 && cid <= 255 && zavel_lwm2m_utils_is_cid_valid(run->agent, uint8_t(cid)))
        r->cid = uint8_t(cid);
    if (ack >= 0 && ack < 3) r->ack_mode = uint32_t(ack);
    if (a >= 1 && a <= 100) r->timeout_a = uint8_t(a);
    if (b >= 1 && b <= 100) r->timeout_b = uint8_t(b);
}

// The maker's agent enables itself once after a PSM wake-up or when a
// marker file asks for it.
// True when the enable was posted.
bool enable_from_markers(zavel_lwm2m_agent_run *run) {
    char b01[64], swmgm[64], enabled[64];
    bool has_b01 = file_exists(run->agent, "lwm2m_b01_enabled", b01, sizeof b01);
    bool has_swmgm = file_exists(run->agent, "lwm2m_swmgm_success", swmgm, sizeof swmgm);
    bool resume = run->psm_wakeup && file_exists(run->agent, "lwm2m_enabled", enabled, sizeof enabled);
    if (!has_b01 && !has_swmgm && !resume) return false;
    auto *r = static_cast<zavel_lwm2m_enable_req *>(ovra_os_calloc(sizeof(zavel_lwm2m_enable_req)));
    if (!r) return false;
    r->cid = run->cid;
    r->timeout_a = r->timeout_b = 5;
    if (resume) resume_values(run, r);
    bool posted = zavel_lwm2m_primitive_send(run->agent, LWM2M_PRIM_ENABLE_REQ, r) == 0;
    if (!posted) ovra_os_free(r);
    if (has_b01 && efs_unlink(b01) != 0) ZAVEL_LOG(3, "Removing b01 file failed");
    if (has_swmgm && efs_unlink(swmgm) != 0) ZAVEL_LOG(3, "Removing swmgm file failed");
    return posted;
}

// The task's services: the push slot with the agent's senders, and on the
// module (not in tests that run without a modem) the information, PDP and
// network services. The maker's agent starts with the PDP-user service off.
void open_task_services(zavel_lwm2m_agent_run *run) {
    zavel_lwm2m_utils_polling_reset(run->agent);
    if (zavel_lwm2m_main_sms_push_open(run->agent, run->client) != 0) ZAVEL_LOG(3, "No SMS push slot");
    // The software management object of the maker's customization recovers
    // from the restart, on whichever agent runs it.
    const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects();
    if (o->swmgm_reset && run->client && o->swmgm_reset(run->client) != 0)
        ZAVEL_LOG(3, "Failed to check and update Sw Mgm Object");
    if (!run->manage_pdp) return;
    zavel_lwm2m_utils_info_init();
    if (zavel_lwm2m_utils_pdp_init() != 0) ZAVEL_LOG(2, "Error Setting PDP context user data.");
    if (zavel_lwm2m_utils_net_init(nullptr, nullptr, nullptr) != 0) ZAVEL_LOG(3, "No network service");
    if (run->agent != 0) return;
    uint8_t done = 0;
    if (zavel_lwm2m_utils_service_mgmt_set(run->agent, 2, 0, &done) != 0)
        ZAVEL_LOG(3, "Failed to disable PdpUserActivatedStatus");
}

void close_task_services(zavel_lwm2m_agent_run *run) {
    zavel_lwm2m_main_sms_push_close();
    int open = 1;  // the services of the agent's mode that the loop opened
    zavel_lwm2m_main_services_refresh(run->agent, 0, &open);
    // The managed-services list goes with the agent's records, so that the
    // next start builds it again from "serviceMgmt".
    zavel_lwm2m_utils_service_mgmt_deinit(run->agent);
    // The slots the objects opened go with the task too.
    zavel_lwm2m_utils_close_service_handles();
    if (!run->manage_pdp) return;
    zavel_lwm2m_utils_info_deinit();
    zavel_lwm2m_utils_net_deinit();
    zavel_lwm2m_utils_pdp_deinit();
}

// The firmware object asks the FOTA helpers before a download or update.
void attach_fota_decision(StaticClient *client) {
    const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects();
    if (client && o->fota_set_decision && o->fota_set_decision(client, zavel_lwm2m_utils_fota_manage) != 0)
        ZAVEL_LOG(3, "No firmware object data for the client");
}

int wait_events(ovra_os_ev ev, uint32_t *bits) {
    // In slices, so that a stop is seen.
    while (!stopping()) {
        ovra_os_result rc =
            ovra_os_ev_get(ev, kWakeBits, OVRA_OS_EV_OR_CLEAR, bits, ovra_os_ms2ticks(kTickMs));
        if (rc == OVRA_OS_SUCCESS) return 0;
        if (rc != OVRA_OS_NO_EVENTS) return -1;
    }
    return -1;
}

void wait_for_enable() {
    while (!stopping() && zavel_lwm2m_main_wait_primitives(1) != 0) {
        if (stopping()) break;
        ZAVEL_LOG(3, "manageATCommandLoop FAILED!");
        sleep_ms(kTickMs);
    }
}

int activity_status(const zavel_lwm2m_agent_run *run) {
    return run->agent == 0 &&
                   (!zavel_lwm2m_state_machine_is_enabled() || zavel_lwm2m_state_machine_is_deregistering())
               ? 0
               : 1;
}

// The context of the agent's cid: up, or brought up when it may be. A run
// that does not keep the context (tests) counts it as up.
bool context_up(zavel_lwm2m_agent_run *run) {
    if (!run->manage_pdp) return true;
    uint8_t may = 1, active = 0;
    zavel_lwm2m_utils_apn_retry_check(run->agent, run->client, &may);
    if (!may) return false;
    return zavel_lwm2m_utils_check_pdp_context(run->agent, &active) == 0 && active;
}

// Steps C1 to C5: the update objects, the PDP bookkeeping, the mode
// services and the signal level, on the tick count before this pass.
void periodic_steps(zavel_lwm2m_agent_run *run, loop_state &ls) {
    if (zavel_lwm2m_state_machine_is_enabled())
        zavel_lwm2m_main_refresh_updates(run->client, ls.tick, ls.pdp_up, &ls.refresh);
    if (run->manage_pdp) zavel_lwm2m_main_pdp_bookkeeping(run->agent);
    if (ls.tick % 10 == 0 && ls.services != 0) {
        int status = ls.activity >= 0 ? ls.activity : zavel_lwm2m_state_machine_is_enabled() ? 1 : 0;
        zavel_lwm2m_main_services_refresh(run->agent, status, &ls.services);
    }
    if (ls.tick % 60 == 0 && run->manage_pdp && zavel_lwm2m_utils_refresh_srxlev() != 0)
        ZAVEL_LOG(3, "error in updating srxlev!");
}

// Step C7: the context's state and the polling of the client.
void pdp_and_polling(zavel_lwm2m_agent_run *run, loop_state &ls, int enabled) {
    StaticClient *client = run->client;
    if (!client) return;
    // The cid as the APN retry or swap left it.
    uint8_t cid = zavel_lwm2m_init_get_agent_apn_cid(run->agent);
    int up = run->manage_pdp ? (zavel_lwm2m_utils_is_pdp_active(nullptr, cid) == 1 ? 1 : 0) : 1;
    bool changed = ls.pdp_up != up;
    if (changed && ls.pdp_known) ZAVEL_LOG(3, "LWM2MPDP CHANGE TO %s", up ? "UP" : "DOWN");
    ls.pdp_up = up;
    ls.pdp_known = true;
    if (ls.check_recorded == 0 && Lwm2mCore_CountServers(core_of(client)) > 0 && enabled)
        zavel_lwm2m_utils_polling_check(client, changed ? 1 : 0);
}

// Step C12 while enabled and registered: the persistency restore once the
// context is up, then the core's step.
void drive_core(zavel_lwm2m_agent_run *run, loop_state &ls) {
    StaticClient *client = run->client;
    if (ls.restore_state != 0 && context_up(run)) {
        ls.restore_state = zavel_lwm2m_main_restore_persistency(client, &ls.restore, ls.cold_start);
        if (ls.restore_state == 0 && ls.check_recorded != 0) {
            zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_task_details_ref(nullptr, nullptr);
            if (d) d->persistency_check = 1;
            ls.check_recorded = 0;
        }
    }
    StaticClient_Process(client, 5);
}

void tick(zavel_lwm2m_agent_run *run, loop_state &ls) {
    StaticClient *client = run->client;
    periodic_steps(run, ls);
    ls.tick++;
    int enabled = zavel_lwm2m_state_machine_is_enabled();
    pdp_and_polling(run, ls, enabled);
    uint8_t seen = 0;
    if (zavel_lwm2m_main_manage_primitives(3, &seen) < 0) ZAVEL_LOG(2, "failed to manage the primitives");
    int activity = activity_status(run);
    bool dereg = deregistering(client);
    if (activity == 1 && !dereg && attempts_used_up(client) && ls.force_exit != 0) {
        ls.force_exit = zavel_lwm2m_main_force_exit(run->agent);
        if (ls.force_exit != 0)
            ZAVEL_LOG(2, "Error deactivating agent");
        else if (run->agent != 0)
            run->agent_state = 3;
    }
    zavel_lwm2m_sm_context *sm = zavel_lwm2m_state_machine_context();
    if (run->agent == 0) {
        if (zavel_lwm2m_state_machine_take_dereg_request() && client) StaticClient_Deregister(client);
        // The core finished the deregistration: the state machine may leave DEREGISTERING.
        if (activity == 0 && sm && sm->state == ZAVEL_LWM2M_SM_DEREGISTERING && sm->dereg_issued && !dereg &&
            zavel_lwm2m_state_machine_force_deregistered(run->agent) != 0)
            ZAVEL_LOG(3, "Error forcing SM to deregistered.");
    }
    // Pushes from the agent's senders wake its servers' updates.
    if (zavel_lwm2m_main_sms_push_deliver(client) > 0 && run->agent == 0 &&
        zavel_lwm2m_primitive_send(run->agent, LWM2M_PRIM_SMS_PUSH_IND, nullptr) != 0)
        ZAVEL_LOG(3, "SMS push not signalled");
    if (activity != ls.activity && !dereg) {
        ZAVEL_LOG(3, "Task changed status... from %d to %d", ls.activity, activity);
        ls.tick = 0;
        ls.force_exit = -1;
        ls.services = -1;
        ls.activity = activity;
        if (activity == 1 &&
            zavel_lwm2m_init_set_cid_pdp_active(zavel_lwm2m_init_get_agent_apn_cid(run->agent)) != 0)
            ZAVEL_LOG(2, "Can't notify context change");
    }
    enabled = zavel_lwm2m_state_machine_is_enabled();
    if (client && enabled && lwm2m_agent_services()->net_registered(run->agent) == 1) drive_core(run, ls);
    if (client && ls.enabled && !enabled && client->client->coap &&
        coap_instance_clear_transactions(client->client->coap) != 0)
        ZAVEL_LOG(3, "Clear of transactions failed.");
    zavel_lwm2m_observer_marks_deliver(uint32_t(run->agent), client);
    ls.enabled = enabled;
}

void stop_client(zavel_lwm2m_agent_run *run) {
    StaticClient *client = run->client;
    Lwm2mCoreContext *core = core_of(client);
    if (!core || Lwm2mCore_CountServers(core) == 0) return;
    StaticClient_Deregister(client);
    for (int i = 0; i < kStopTicks && deregistering(client); i++) {
        StaticClient_Process(client, 5);
        sleep_ms(kTickMs);
    }
}

}  // namespace

uint32_t zavel_lwm2m_main_tick_ms(void) {
    return kTickMs;
}

namespace {

// Serves queued primitives: up to n (0: until the queue is empty), or up to
// the first enable when stop_at_enable is set.
int serve_primitives(int n, uint8_t *enable_seen, bool stop_at_enable) {
    int agent = zavel_lwm2m_spine_task_agent();
    if (agent < 0 || agent >= 5) {
        ZAVEL_LOG(2, "Invalid task id: %d", agent);
        return -1;
    }
    if (!enable_seen) {
        ZAVEL_LOG(2, "Bad argument");
        return -2;
    }
    int served = 0, result = 0;
    for (;;) {
        uint32_t id = LWM2M_PRIM_MSG_NONE;
        void *payload = nullptr;
        zavel_lwm2m_primitive_receive(agent, &id, &payload);
        if (id == LWM2M_PRIM_ENABLE_REQ) *enable_seen = 1;
        result = zavel_lwm2m_state_machine_update(id, payload);
        ovra_os_free(payload);
        if (id == LWM2M_PRIM_MSG_NONE) return 0;
        served++;
        if (stop_at_enable && *enable_seen) return result;
        if (n == 0)
            sleep_ms(kServeGapMs);
        else if (served == n)
            return result;
    }
}

}  // namespace

int zavel_lwm2m_main_manage_primitives(int n, uint8_t *enable_seen) {
    return serve_primitives(n, enable_seen, false);
}

int zavel_lwm2m_main_wait_primitives(int mode) {
    ovra_os_ev ev = zavel_lwm2m_spine_task_events();
    if (!ev) return -1;
    for (;;) {
        uint32_t bits = 0;
        if (wait_events(ev, &bits) != 0) return -1;
        uint8_t seen = 0;
        // Waiting for an enable, the wait ends at it: requests that keep
        // coming behind it (a host polling the status) are the loop's to
        // serve, or they would keep the enabled client from ever running.
        if (serve_primitives(0, &seen, mode == 1) < 0) {
            ZAVEL_LOG(3, "failed to manage primitives");
            seen = 0;
        }
        if (mode == 1 && ((bits & ZAVEL_LWM2M_WAKE_ENABLE) || seen)) return 0;
    }
}

int zavel_lwm2m_main_force_exit(int agent) {
    if (agent < 0 || agent >= 5) return -1;
    if (agent == 0) {
        auto *info = static_cast<zavel_lwm2m_info_prim *>(ovra_os_calloc(sizeof(zavel_lwm2m_info_prim)));
        if (!info) {
            ZAVEL_LOG(3, "Error allocating info msg pointer");
            return -1;
        }
        info->words[0] = 3;
        if (zavel_lwm2m_primitive_send(0, LWM2M_PRIM_INFO_IND, info) != 0) {
            ovra_os_free(info);
            return -1;
        }
        auto *off = static_cast<zavel_lwm2m_disable_req *>(ovra_os_calloc(sizeof(zavel_lwm2m_disable_req)));
        if (!off) return -1;
        int rc = zavel_lwm2m_primitive_send(0, LWM2M_PRIM_DISABLE_REQ, off);
        if (rc != 0) ovra_os_free(off);
        zavel_lwm2m_utils_agent_urc(0, "FORCE_EXIT", 1);
        return rc;
    }
    zavel_lwm2m_sm_context *sm = zavel_lwm2m_spine_agent_sm(agent);
    if (sm && sm->client) StaticClient_Deregister(sm->client);
    zavel_lwm2m_utils_agent_urc(agent, "FORCE_EXIT", 1);
    return 0;
}

int zavel_lwm2m_main_run(zavel_lwm2m_agent_run *run) {
    if (!run || run->agent < 0 || run->agent >= 5) return 0;
    t_run = run;
    run->agent_state = 1;
    ovra_os_ev ev = ovra_os_utils_ev_create("LWM2M_AGENT");
    if (!ev || zavel_lwm2m_spine_activate(run->agent, ev) != 0) {
        ZAVEL_LOG(2, "Error activating agent %d. Already running. ", run->agent);
        if (ev) ovra_os_ev_deinit(ev);
        t_run = nullptr;
        return 0;
    }
    run->agent_state = 2;
    zavel_lwm2m_init_set_agent_apn_cid(run->agent, run->cid);
    open_task_services(run);
    zavel_lwm2m_primitive_create_queue(run->agent);  // the second carrier task reuses queue 1
    bool maker = run->agent == 0;
    zavel_lwm2m_state_machine_create(run->client, maker ? 0 : 1);
    if (zavel_lwm2m_sm_context *sm = zavel_lwm2m_state_machine_context()) sm->cid = run->cid;
    loop_state ls;
    zavel_lwm2m_main_restore_init(&ls.restore);
    if (maker) {
        // The maker's agent starts cold until it enabled itself from a marker.
        ls.cold_start = enable_from_markers(run) ? 0 : 1;
        if (core_of(run->client)) Lwm2mCore_BootstrapProcess(core_of(run->client));
        wait_for_enable();
    } else if (core_of(run->client)) {
        Lwm2mCore_BootstrapProcess(core_of(run->client));
    }
    attach_fota_decision(run->client);
    run->in_loop = 1;
    uint64_t due = 0;
    zavel_lwm2m_utils_os_get_time_ms(&due);
    while (run->agent_state != 3 && !run->stop) {
        tick(run, ls);
        if (run->stop) break;
        if (maker && !zavel_lwm2m_state_machine_is_enabled()) wait_for_enable();
        sleep_until_due(&due);
    }
    if (run->stop) stop_client(run);
    // A stopped agent still answers, with the refusals of its state.
    while (!run->stop) zavel_lwm2m_main_wait_primitives(0);
    // What is still queued is answered (and its payload freed) before the end.
    uint8_t seen = 0;
    zavel_lwm2m_main_manage_primitives(0, &seen);
    zavel_lwm2m_state_machine_destroy();
    close_task_services(run);
    zavel_lwm2m_spine_deactivate();
    ovra_os_ev_deinit(ev);
    zavel_lwm2m_spine_bind_task(-1);
    t_run = nullptr;
    return 1;
}
