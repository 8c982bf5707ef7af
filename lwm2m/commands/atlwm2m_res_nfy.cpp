// #LWM2MNFYACKENA, #LWM2MNFYACKURI (notification acknowledgements the host
// wants to hear of) and #LWM2MNFYLIST (the servers' observations).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lwm2m/commands/atlwm2m_res_call.h"
#include "lwm2m/commands/atlwm2m_values.h"

namespace {

constexpr uint16_t kNotAllowed = 3, kNotSupported = 4;
constexpr uint16_t kUnset = 65535;

// Agent and action of the two notify-ack commands; false when answered.
bool nfyack_params(at_cmd &cmd, int min, int max, uint32_t *agent, uint32_t *action) {
    if (!cmd.is_set()) {
        cmd.cme(kNotSupported, "***** DEFAULT *****");
        return false;
    }
    if (!cmd.count_in(min, max)) {
        cmd.cme(kNotSupported, "Parameter number mismatch");
        return false;
    }
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, agent) ||
        !atlwm2m_res_number(cmd, 1, AT_PARAM_DIGITS, 1, action) || *agent > 3 || *action > 2) {
        cmd.cme(kNotAllowed, "Parameter is not in the correct format");
        return false;
    }
    return !atlwm2m_res_reboot_blocked(cmd, *agent);
}

// Lines "<prefix>\"<text>\"" of a list, joined by CR LF.
void add_line(std::string &text, const char *prefix, const char *body) {
    if (!text.empty()) text += "\r\n";
    text += prefix;
    text += body;
}

void nfyack_list(at_cmd &cmd, OVRA_LWM2M_HANDLE h, uint32_t agent) {
    constexpr uint8_t kEntries = 6;
    atlwm2m_call call(cmd, sizeof(atlwm2m_nfyack_list_res), {ATLWM2M_EV_NFYACK_LIST});
    auto *list = static_cast<OVRA_LWM2M_URI *>(call.lend(kEntries * sizeof(OVRA_LWM2M_URI)));
    if (!call.opened()) return;
    if (list == nullptr) return cmd.cme(kNotSupported, "Not enough space in HEAP");
    auto *a = call.answer<atlwm2m_nfyack_list_res>(ovra_lwm2m_nfyack_list(h, list, kEntries));
    if (a == nullptr) return;
    if (a->result != 0 || a->agent != agent) return cmd.cme(kNotAllowed, "list failed");
    if (a->count == 0) return cmd.ok();
    if (a->count > kEntries || a->list != list) return cmd.cme(kNotSupported, "list mismatch");
    std::string text;
    for (uint8_t i = 0; i < a->count; ++i) {
        char body[32];
        if (list[i].resource == kUnset)
            snprintf(body, sizeof body, "\"/%hu/%hu\"", list[i].object, list[i].instance);
        else
            snprintf(body, sizeof body, "\"/%hu/%hu/%hu\"", list[i].object, list[i].instance, list[i].resource);
        add_line(text, "#LWM2MNFYACKURI: ", body);
    }
    cmd.line(text.c_str());
    cmd.ok();
}

// One #LWM2MNFYLIST line of an entry {server, object, instance, resource}.
std::string nfylist_line(const uint16_t *e) {
    char line[40];
    if (e[1] == kUnset && e[2] == kUnset && e[3] == kUnset)
        snprintf(line, sizeof line, "%d,\"EMPTYLIST\"", e[0]);
    else if (e[2] != kUnset && e[3] != kUnset)
        snprintf(line, sizeof line, "%d,%d,%d,%d", e[0], e[1], e[2], e[3]);
    else if (e[2] != kUnset)
        snprintf(line, sizeof line, "%d,%d,%d", e[0], e[1], e[2]);
    else
        snprintf(line, sizeof line, "%d,%d", e[0], e[1]);
    return line;
}

}  // namespace

void atlwm2m_res_nfyackena(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MNFYACKENA: (0-%d),(0-%d)", 3, 2);
        return cmd.ok();
    }
    uint32_t agent = 0, action = 0;
    if (!nfyack_params(cmd, 2, 2, &agent, &action)) return;
    std::lock_guard lk(atlwm2m_res_lock());
    OVRA_LWM2M_HANDLE h = atlwm2m_res_handle(agent);
    if (h == nullptr) return cmd.cme(kNotSupported, "Wrong result in agent setting");
    atlwm2m_call call(cmd, sizeof(atlwm2m_nfyack_status_res), {ATLWM2M_EV_NFYACK_STATUS});
    if (!call.opened()) return;
    const uint8_t set = action == 2 ? 0 : 1, enable = action == 1 ? 1 : 0;
    auto *a = call.answer<atlwm2m_nfyack_status_res>(ovra_lwm2m_nfyack_status(h, set, enable));
    if (a == nullptr) return;
    if (a->head.result != 0 || a->head.agent != agent) return cmd.cme(kNotAllowed, "status failed");
    if (action == 2) cmd.info("#LWM2MNFYACKENA: %hu,%hu", a->head.agent, uint16_t(a->enabled));
    cmd.ok();
}

void atlwm2m_res_nfyackuri(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MNFYACKURI: (0-%d),(0-%d),(0-%d),(0-%d),(0-%d)", 3, 2, 65535, 65535, 65535);
        return cmd.ok();
    }
    uint32_t agent = 0, action = 0;
    if (!nfyack_params(cmd, 2, 5, &agent, &action)) return;
    const int n = cmd.count();
    if (action == 2 ? n != 2 : n < 4) return cmd.cme(kNotAllowed, "Parameter number mismatch for the action");
    uint32_t object = 0, instance = 0, resource = kUnset;
    if (action != 2 &&
        (!atlwm2m_res_number(cmd, 2, AT_PARAM_DIGITS, 5, &object) || object > 65535 ||
         !atlwm2m_res_number(cmd, 3, AT_PARAM_DIGITS, 5, &instance) || instance > 65535 ||
         (n == 5 && (!atlwm2m_res_number(cmd, 4, AT_PARAM_DIGITS, 5, &resource) || resource >= kUnset))))
        return cmd.cme(kNotAllowed, "Parameter is not in the correct format");
    std::lock_guard lk(atlwm2m_res_lock());
    OVRA_LWM2M_HANDLE h = atlwm2m_res_handle(agent);
    if (h == nullptr) return cmd.cme(kNotSupported, "Wrong result in agent setting");
    if (action == 2) return nfyack_list(cmd, h, agent);
    atlwm2m_call call(cmd, sizeof(atlwm2m_nfyack_uri_res), {ATLWM2M_EV_NFYACK_URI});
    if (!call.opened()) return;
    const OVRA_LWM2M_URI uri{3, uint16_t(object), uint16_t(instance), uint16_t(resource), 0};
    auto *a = call.answer<atlwm2m_nfyack_uri_res>(ovra_lwm2m_nfyack_uri(h, uint8_t(action), &uri));
    if (a == nullptr) return;
    if (a->result != 0 || a->agent != agent) return cmd.cme(kNotAllowed, "uri failed");
    cmd.ok();
}

void atlwm2m_res_nfylist(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(1-%d)", "#LWM2MNFYLIST", 3, 65534);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (!cmd.count_in(1, 2)) return cmd.cme(kNotSupported, "Parameter number mismatch");
    uint32_t agent = 0, server = 0;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_NUMBER, 1, &agent) || agent > 3)
        return cmd.cme(kNotAllowed, "Wrong result in agent setting");
    if (atlwm2m_res_reboot_blocked(cmd, agent)) return;
    if (cmd.count() == 2 && (!atlwm2m_res_number(cmd, 1, AT_PARAM_NUMBER, 10, &server) || server < 1 ||
                             server > 65534))
        return cmd.cme(kNotAllowed, "Invalid short server id");
    std::lock_guard lk(atlwm2m_res_lock());
    OVRA_LWM2M_HANDLE h = atlwm2m_res_handle(agent);
    if (h == nullptr) return cmd.cme(kNotSupported, "Wrong result in agent setting");
    uint16_t n = 0;
    {
        atlwm2m_call call(cmd, sizeof(atlwm2m_nfylist_num_res), {ATLWM2M_EV_NFYLIST_NUM});
        if (!call.opened()) return;
        const OVRA_LWM2M_NFYCOUNT_T count{uint16_t(agent), uint16_t(server)};
        auto *a = call.answer<atlwm2m_nfylist_num_res>(ovra_lwm2m_get_nfylist_entries(h, &count));
        if (a == nullptr) return;
        if (a->result != 0 || a->total == 0) return cmd.cme(kNotAllowed, "no observation entries");
        n = a->total;
    }
    atlwm2m_call call(cmd, sizeof(atlwm2m_nfylist_res), {ATLWM2M_EV_NFYLIST});
    auto *entries = static_cast<uint16_t *>(call.lend(size_t(n) * 8));
    auto *server_id = static_cast<uint16_t *>(call.lend(sizeof(uint16_t)));
    if (!call.opened()) return;
    if (entries == nullptr || server_id == nullptr) return cmd.cme(kNotSupported, "Not enough space in HEAP");
    *server_id = uint16_t(server);
    const OVRA_LWM2M_NFYLIST_T record{0, server == 0 ? nullptr : server_id};
    auto *a = call.answer<atlwm2m_nfylist_res>(ovra_lwm2m_nfylist(h, &record, entries, n));
    if (a == nullptr) return;
    if (a->result != 0 || a->size > n) return cmd.cme(kNotAllowed, "list failed");
    std::string text = "#LWM2MNFYLIST:";
    for (uint16_t i = 0; i < a->size; ++i) text += "\r\n" + nfylist_line(entries + 4 * i);
    cmd.line(text.c_str());
    cmd.ok();
}
