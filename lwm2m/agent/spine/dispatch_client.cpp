// The client requests of the dispatcher: server setting (STS), carrier
// selection (CUST), configuration (CFG), registrations (GET_REG, REG),
// injected keys, the ODIS values and the cipher mode. Work is done only when
// the state machine allowed the request (r 0); otherwise r is answered.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ovra/ovra_trace.h"

#include "lwm2m/agent/access/obj_if.h"
#include "lwm2m/agent/access/uri_rules.h"
#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_names.h"
#include "lwm2m/agent/config/customization.h"
#include "lwm2m/agent/config/file_digest.h"
#include "lwm2m/agent/config/housekeeping.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/access/carrier_select.h"
#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/client_requests.h"
#include "lwm2m/agent/spine/dispatch_parts.h"
#include "lwm2m/agent/spine/state_machine.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "ovra/ovra_os.h"

namespace {

using Ctx = zavel_lwm2m_sm_context;

constexpr int kInjkeysRes = 22, kOdisRes = 23, kStsRes = 9, kCustRes = 27, kCfgRes = 92, kGetRegRes = 28;
constexpr int kCipherReadRes = 18;
constexpr size_t kOdisMax = 64;

// Request ids of this group.
enum : uint32_t {
    kInjkeysReq = 13,
    kOdisReq = 14,
    kCipherCfgReq = 17,
    kCipherCfgReadReq = 18,
    kStsReq = 28,
    kCustReq = 35,
    kCfgReq = 36,
    kGetRegReq = 37,
    kRegReq = 38,
};

Lwm2mCoreContext *core_of(Ctx *c) {
    return c->client && c->client->client ? c->client->client->core : nullptr;
}

template <class T>
T *answer_of(Ctx *c, int event) {
    auto *out = reinterpret_cast<T *>(zavel_lwm2m_state_machine_answer_buffer(c, event));
    memset(out, 0, zavel_lwm2m_app_event_size(event));
    return out;
}

void send(Ctx *c, const void *request, int event, const void *out) {
    zavel_lwm2m_agent_notify_event(zavel_lwm2m_dispatch_requester(request), event, out,
                                   zavel_lwm2m_app_event_size(event));
}

void send_result(Ctx *c, const void *request, int event, uint8_t result) {
    auto *out = answer_of<uint8_t>(c, event);
    *out = result;
    send(c, request, event, out);
}

// ---- INJKEYS ----

uint8_t injkeys(Ctx *c, const zavel_lwm2m_injkeys_req &r) {
    const int agent = int(c->agent_id);
    const OVRA_LWM2M_KEYS_T *k = r.keys;
    if (k == nullptr && r.action == 0) return 5;
    zavel_lwm2m_generic_data none{0, nullptr};
    switch (r.action) {
        case 0: {
            const size_t ep = strnlen(k->endpoint, OVRA_LWM2M_KEY_FIELD);
            const size_t id = strnlen(k->identity, OVRA_LWM2M_KEY_FIELD);
            const size_t key = strnlen(k->key, OVRA_LWM2M_KEY_FIELD);
            if (ep > kOdisMax) {
                ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ bad endpoint_name lenght");
                return 5;
            }
            if (id > kOdisMax || key > kOdisMax) {
                ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ bad key(s) lenght(s)");
                return 5;
            }
            if ((id == 0) != (key == 0) || (ep == 0 && id == 0)) {
                ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ wrong key(s) lenght(s)");
                return 5;
            }
            // The key material goes through the data buffers only, never the log.
            if (ep != 0) {
                zavel_lwm2m_generic_data d{uint32_t(ep),
                                           reinterpret_cast<uint8_t *>(const_cast<char *>(k->endpoint))};
                if (zavel_lwm2m_utils_injected_epn(agent, &d, 1) != 0) return 1;
            }
            if (id != 0) {
                zavel_lwm2m_generic_data i{uint32_t(id),
                                           reinterpret_cast<uint8_t *>(const_cast<char *>(k->identity))};
                zavel_lwm2m_generic_data s{uint32_t(key),
                                           reinterpret_cast<uint8_t *>(const_cast<char *>(k->key))};
                if (zavel_lwm2m_utils_injected_sec_keys(agent, &i, &s, 1) != 0) return 1;
            }
            break;
        }
        case 1:
        case 3:
            if (zavel_lwm2m_utils_injected_epn(agent, &none, 1) != 0) {
                ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ ep_name delete failure");
                return 1;
            }
            if (r.action == 1) break;
            [[fallthrough]];
        case 2: {
            zavel_lwm2m_generic_data none2{0, nullptr};
            if (zavel_lwm2m_utils_injected_sec_keys(agent, &none, &none2, 1) != 0) {
                ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ publicKey and psk delete failure");
                return 1;
            }
            break;
        }
        default:
            ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ invalid action %hu", uint16_t(r.action));
            return 5;
    }
    char dir[64];
    snprintf(dir, sizeof dir, "%s/%s/", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent));
    if (zavel_lwm2m_utils_clean_persistency_dirs(dir, 1) != 0) {
        ZAVEL_LOG(2, "ZAVEL_OVRA_TO_CL_INJKEYS_REQ error removing persistence folders");
        return 1;
    }
    // A pair injected while the client runs is its next handshake's.
    if (r.action == 0 && r.keys && r.keys->identity[0] != '\0' && c->client) {
        zavel_lwm2m_task_details *d = zavel_lwm2m_init_get_agent_details(agent);
        const int ssid = d && d->customization ? atoi(d->customization->boot_short_server_id) : 0;
        if (zavel_lwm2m_main_apply_injected_keys(c->client, ssid) != 0)
            ZAVEL_LOG(3, "Injected keys kept for the next start");
    }
    return 0;
}

// ---- ODIS ----

uint8_t odis(Ctx *c, const zavel_lwm2m_odis_req &r) {
    bool valid = r.instance <= 1;
    for (const char *t : r.texts) valid = valid && t != nullptr && strnlen(t, kOdisMax + 1) <= kOdisMax;
    if (!valid) {
        ZAVEL_LOG(2, "Invalid Odis parameter(s)");
        return 5;
    }
    int res[OVRA_LWM2M_ODIS_SLOTS];
    bool ok = true;
    for (int i = 0; i < OVRA_LWM2M_ODIS_SLOTS; ++i) {
        res[i] = StaticClient_SetResourceValue(c->client, 16, r.instance, i, -1,
                                               reinterpret_cast<const uint8_t *>(r.texts[i]),
                                               int(strlen(r.texts[i])));
        ok = ok && res[i] == 0;
    }
    if (!ok) {
        ZAVEL_LOG(2, "Failed writing Odis parameter(s). RES %d %d %d %d", res[0], res[1], res[2], res[3]);
        return 1;
    }
    return 0;
}

// ---- cipher mode ----

void cipher_cfg(Ctx *c, uint8_t result, const zavel_lwm2m_value_req &r) {
    auto *out = answer_of<zavel_lwm2m_cipher_cfg_res>(c, OVRA_LWM2M_CIPHER_CFG_RES);
    out->result = 1;
    out->mode = uint32_t(r.value);
    if (result != 0) {
        out->result = result;
    } else if (r.value != 0 && r.value != 1) {
        ZAVEL_LOG(2, "Invalid cipher mode");
    } else {
        static constexpr uint8_t kPlain[] = {54, 2}, kAll[] = {55, 56, 54, 2};
        const int rc = r.value == 1 ? DTLS_SetCipherSuites(kAll, 4) : DTLS_SetCipherSuites(kPlain, 2);
        if (rc == 0 && zavel_lwm2m_utils_cipher_store_mode(int(c->agent_id), uint32_t(r.value)) != 0)
            ZAVEL_LOG(2, "Error while saving cipher persistence data");
        else if (rc == 0)
            out->result = 0;
    }
    send(c, &r, OVRA_LWM2M_CIPHER_CFG_RES, out);
}

void cipher_read(Ctx *c, const zavel_lwm2m_out_count_req &r) {
    auto *out = answer_of<zavel_lwm2m_cipher_read_res>(c, kCipherReadRes);
    out->list = r.out;
    const uint32_t running = zavel_lwm2m_init_count_running_agents();
    if (r.out == nullptr || r.count == 0 || running == 0) {
        ZAVEL_LOG(2, "Invalid data");
        out->failed = 1;
    } else {
        // The running agents in agent order, as many as the list holds.
        const uint16_t n = uint16_t(running < r.count ? running : r.count);
        auto *list = static_cast<zavel_lwm2m_cipher_entry *>(r.out);
        uint16_t filled = 0;
        for (int agent = 0; agent < ZAVEL_LWM2M_AGENT_COUNT && filled < n; ++agent) {
            if (zavel_lwm2m_init_is_agent_running(agent) != 0) continue;
            list[filled].agent = uint16_t(agent);
            uint32_t mode = 0;
            const int rc = zavel_lwm2m_utils_cipher_get_mode(agent, &mode);
            if (rc == 0) {
                list[filled++].enable = mode;
            } else {
                ZAVEL_LOG(2, "failed to retrive cipher cfg. RES %d", rc);
                out->failed = 1;
            }
        }
        if (out->failed) ZAVEL_LOG(2, "Failed retrieving cipher cfg data");
        out->count = filled;
    }
    send(c, &r, kCipherReadRes, out);
}

// ---- STS ----

uint8_t sts_reset(int agent) {
    if (agent < 0 || agent >= ZAVEL_LWM2M_AGENT_COUNT) {
        ZAVEL_LOG(2, "invalid agent specified");
        return 1;
    }
    char dir[64];
    snprintf(dir, sizeof dir, "%s/%s", "lwm2m", zavel_lwm2m_carrier_config_get_carrier_name(agent));
    if (zavel_lwm2m_utils_files_is_directory(dir) != 0) {
        ZAVEL_LOG(2, "Failed. File path not existent");
        return 1;
    }
    bool ok = true;
    for (const char *name : {"0_0_STS", "0_0_STS_NC"}) {
        char path[96];
        snprintf(path, sizeof path, "%s/%s", dir, name);
        if (file_size_get(path) == 0 && zavel_lwm2m_utils_files_remove(path) != 0) {
            ZAVEL_LOG(2, "Failed removing persistency files");
            ok = false;
        }
    }
    if (zavel_lwm2m_utils_clean_persistency_dirs(dir, 1) != 0) {
        ZAVEL_LOG(2, "Error removing persistence folders");
        ok = false;
    }
    return ok ? 0 : 1;
}

void sts(Ctx *c, uint8_t result, zavel_lwm2m_data_req &r) {
    if (result == 0 && r.kind == 5) {
        result = sts_reset(int(r.agent));
    } else if (result == 0 && c->state >= ZAVEL_LWM2M_SM_DISABLED &&
               c->state <= ZAVEL_LWM2M_SM_DEREGISTERING) {
        // A server URL ("URL,flag") goes through the object interface as the firmware's own write.
        const zavel_lwm2m_obj_path path{c->agent_id, r.object, r.instance, r.resource,
                                        r.kind == 4 ? r.resource_instance : LWM2M_LEVEL_ABSENT};
        int type = 0;
        if (zavel_lwm2m_obj_if_write_resource(&path, static_cast<const uint8_t *>(r.data), int(r.length), 1,
                                              &type) != 0)
            result = 1;
    }
    ovra_os_free(r.data);
    r.data = nullptr;
    send_result(c, &r, kStsRes, result);
}

// ---- CUST ----

uint8_t cust(const OVRA_LWM2M_CUST_T *rec) {
    if (rec == nullptr) {
        ZAVEL_LOG(2, "Failed to manage cust data. INVALID ARGS");
        return 1;
    }
    if (rec->action == 1) {
        if (zavel_lwm2m_module_config_set_carrier(nullptr, 1) == 0) return 0;
        ZAVEL_LOG(2, "Failed deleting the carrier customization file");
        return 1;
    }
    if (rec->action != 0) {
        ZAVEL_LOG(2, "Invalid parameter identifier: (%d)", int(rec->action));
        return 1;
    }
    if (rec->type != 2) {
        ZAVEL_LOG(2, "Invalid data type: %d", rec->type);
        return 1;
    }
    char name[32] = {};
    if (rec->name == nullptr || rec->length == 0 || rec->length >= sizeof name) {
        ZAVEL_LOG(2, "Failed managing the CUST entry data");
        return 1;
    }
    memcpy(name, rec->name, rec->length);
    if (zavel_lwm2m_module_config_set_carrier(name, 0) != 0) {
        ZAVEL_LOG(2, "Failed managing the CUST entry data");
        return 1;
    }
    return 0;
}

// ---- CFG ----

void cfg(Ctx *c, uint8_t result, const zavel_lwm2m_copy_req &r) {
    auto *out = answer_of<zavel_lwm2m_cfg_res>(c, kCfgRes);
    const auto *rec = static_cast<const OVRA_LWM2M_CFG_T *>(r.copy);
    out->result = result ? result : 1;
    if (rec == nullptr) {
        ZAVEL_LOG(2, "Invalid value");
    } else {
        out->agent = rec->agent;
        out->param = rec->param;
        out->action = rec->action;
        out->value = rec->value;
        const int agent = int(c->agent_id);
        if (result != 0) {
        } else if (rec->param > 10) {
            ZAVEL_LOG(2, "Unrecognized paramID");
        } else if (rec->action > 1) {
            ZAVEL_LOG(2, "Invalid actionId value %u", unsigned(rec->action));
        } else if (rec->param >= 6 && rec->param <= 8) {
            // The service list of agent 0 is not kept by this firmware.
            ZAVEL_LOG(2, "Command not supported for agent %d", agent);
        } else if (rec->action == 0) {
            if (zavel_lwm2m_carrier_config_set_param(agent, int(rec->param), int64_t(rec->value)) == 0)
                out->result = 0;
            else
                ZAVEL_LOG(2, "Failed setting parameter");
        } else {
            int32_t v = 0;
            if (zavel_lwm2m_carrier_config_get_param(agent, int(rec->param), &v) == 0) {
                out->value = uint32_t(v);
                out->result = 0;
            } else {
                ZAVEL_LOG(2, "Failed retrieving parameter");
            }
        }
    }
    send(c, &r, kCfgRes, out);
}

// ---- GET_REG, REG ----

void get_reg(Ctx *c, uint8_t result, const void *request) {
    auto *out = answer_of<zavel_lwm2m_get_reg_res>(c, kGetRegRes);
    Lwm2mCoreContext *core = core_of(c);
    out->result = core ? result : 1;
    if (core && result == 0) out->count = uint16_t(Lwm2mCore_CountServers(core));
    send(c, request, kGetRegRes, out);
}

bool registered(int state) {
    return state == Reg_Ok || state == Reg_Updating || state == Reg_UpdateToDo || state == Reg_UpdateRejected;
}

// Actions 0-2 on one server: 0, -3 refused by its state, -5 no such server.
int reg_action(Lwm2mCoreContext *core, uint32_t action, uint16_t id) {
    Lwm2mServerRecord *s = GetServerObjectByShortServerID(core, id);
    if (s == nullptr) return -5;
    if (action == 2) return Lwm2mServer_RequestUpdate(s, 0);
    if (action == 0) {
        if (!registered(s->state)) return -3;
        s->state = Reg_DeregToDo;
        return 0;
    }
    if (s->state != Reg_NotRegistered && s->state != Reg_Deregistered && s->state != Reg_Failed) return -3;
    s->attempts = 0;
    s->state = Reg_ToDo;
    return 0;
}

// Action 3: the servers (one, or all of them) into the caller's list.
uint32_t reg_list(Lwm2mCoreContext *core, const uint16_t *id, zavel_lwm2m_reg_entry *list, uint16_t size,
                  int agent) {
    if (list == nullptr || size == 0) {
        ZAVEL_LOG(2, "NULL server list");
        return 5;
    }
    uint16_t written = 0;
    for (Lwm2mList *n = core->servers.next; n != &core->servers && written < size; n = n->next) {
        auto *s = Lwm2mList_As<Lwm2mServerRecord>(n);
        if (s->short_server_id <= 0 || s->short_server_id >= 0xFFFF) continue;
        if (id && s->short_server_id != *id) continue;
        zavel_lwm2m_reg_entry &e = list[written++];
        e = {};
        e.short_server_id = uint16_t(s->short_server_id);
        e.status = uint32_t(Lwm2mServer_StoredStatus(s->state));
        if (e.status == 0) continue;
        e.registered_s = int64_t(s->last_registration / 1000);
        e.last_update_s = int64_t(s->last_message / 1000);
        if (s->lifetime < 0) {
            ZAVEL_LOG(2, "Invalid server lifetime value");
        } else if (uint64_t interval = Lwm2mRegistration_GetUpdateInterval(s->lifetime, agent);
                   interval == 0) {
            ZAVEL_LOG(2, "Invalid registration interval value");
        } else {
            e.next_update_s = int64_t((s->last_registration + interval) / 1000);
        }
    }
    if (written == 0) return 3;
    if (id == nullptr && (written != size || Lwm2mCore_CountServers(core) != size)) {
        ZAVEL_LOG(2, "Size mismatch: expected %d servers - got %d", int(size), int(written));
        return 5;
    }
    return 0;
}

void reg(Ctx *c, uint8_t result, const zavel_lwm2m_copy_list_req &r) {
    auto *out = answer_of<zavel_lwm2m_reg_res>(c, OVRA_LWM2M_REG_RES);
    const auto *rec = static_cast<const zavel_lwm2m_server_list_copy *>(r.copy);
    Lwm2mCoreContext *core = core_of(c);
    uint32_t status = 5;
    if (rec == nullptr || core == nullptr || result != 0) {
        status = result == 4 ? 4 : 5;
    } else if (rec->action == 3) {
        status = reg_list(core, rec->server_id, static_cast<zavel_lwm2m_reg_entry *>(r.list), r.size,
                          int(c->agent_id));
    } else if (rec->action > 3) {
        status = 5;
    } else if (zavel_lwm2m_agent_index_of_client(c->client) == 0 &&
               (c->state <= ZAVEL_LWM2M_SM_DISABLED || c->state == ZAVEL_LWM2M_SM_DEREG_WAIT ||
                c->state == ZAVEL_LWM2M_SM_DEREGISTERING)) {
        status = 4;
    } else if (rec->server_id == nullptr) {
        ZAVEL_LOG(2, "Invalid server id paramter");
    } else {
        const int rc = reg_action(core, rec->action, *rec->server_id);
        status = rc == 0 ? 0 : rc == -5 ? 3 : rec->action == 1 ? 1 : 2;
    }
    out->result = status == 0 ? 0 : 1;
    out->status = status;
    if (status == 0 && rec && rec->action == 3) {
        out->list = r.list;
        out->size = r.size;
    }
    send(c, &r, OVRA_LWM2M_REG_RES, out);
}

}  // namespace

bool zavel_lwm2m_dispatch_client_request(zavel_lwm2m_sm_context *c, uint32_t id, uint8_t result,
                                         void *request) {
    switch (id) {
        case kInjkeysReq: {
            auto &r = *static_cast<zavel_lwm2m_injkeys_req *>(request);
            send_result(c, request, kInjkeysRes, result ? result : injkeys(c, r));
            return true;
        }
        case kOdisReq:
            send_result(c, request, kOdisRes,
                        result ? result : odis(c, *static_cast<zavel_lwm2m_odis_req *>(request)));
            return true;
        case kCipherCfgReq:
            cipher_cfg(c, result, *static_cast<zavel_lwm2m_value_req *>(request));
            return true;
        case kCipherCfgReadReq:
            cipher_read(c, *static_cast<zavel_lwm2m_out_count_req *>(request));
            return true;
        case kStsReq:
            sts(c, result, *static_cast<zavel_lwm2m_data_req *>(request));
            return true;
        case kCustReq: {
            const auto &r = *static_cast<zavel_lwm2m_copy_req *>(request);
            send_result(c, request, kCustRes,
                        result ? result : cust(static_cast<const OVRA_LWM2M_CUST_T *>(r.copy)));
            return true;
        }
        case kCfgReq:
            cfg(c, result, *static_cast<zavel_lwm2m_copy_req *>(request));
            return true;
        case kGetRegReq:
            get_reg(c, result, request);
            return true;
        case kRegReq:
            reg(c, result, *static_cast<zavel_lwm2m_copy_list_req *>(request));
            return true;
        default:
            return false;
    }
}
