// #LWM2MNFYACKENA, #LWM2MNFYACKURI (notification acknowledgements the host
// wants to hear of) and #LWM2MNFYLIST (the servers' observations).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lwm2m/agent/access/data_answers.h"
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
    return !atlwm2m_reboot_refused(cmd, int(*agent));
}

// Lines "<prefix>\"<text>\"" of a list, joined by CR LF.
void add_line(std::string &text, const char *prefix, const char *body) {
    if (!text.empty()) text += "\r\n";
    text += prefix;
    text += body;
}

void nfyack_list(atlwm2m_sync &s, at_cmd &cmd, uint32_t agent) {
    constexpr uint8_t kEntries = 6;
    if (!s.open({ATLWM2M_EV_NFYACK_LIST}, 0, int(agent))) return;
    auto *list = static_cast<zavel_lwm2m_uri_entry *>(s.lend(kEntries * sizeof(zavel_lwm2m_uri_entry)));
    if (list == nullptr ||
        !s.call(ovra_lwm2m_nfyack_list(s.handle(), reinterpret_cast<OVRA_LWM2M_URI *>(list), kEntries)))
        return;
    const auto &a = s.answer<zavel_lwm2m_nfyack_list_res>();
    if (a.value != agent) return s.fail("answer of another agent");
    if (a.entries == 0) return cmd.ok();
    if (a.entries > kEntries || a.list != list) return cmd.cme(kNotSupported, "list mismatch");
    std::string text;
    for (uint8_t i = 0; i < a.entries; ++i) {
        char body[32];
        if (list[i].resource == kUnset)
            snprintf(body, sizeof body, "\"/%hu/%hu\"", list[i].object, list[i].instance);
        else
            snprintf(body, sizeof body, "\"/%hu/%hu/%hu\"", list[i].object, list[i].instance,
                     list[i].resource);
        add_line(text, "#LWM2MNFYACKURI: ", body);
    }
    cmd.line(text.c_str());
    cmd.ok();
}

// One #LWM2MNFYLIST line of an entry {server, object, instance, resource}.
std::string nfylist_line(const zavel_lwm2m_nfylist_entry &e) {
    char line[40];
    const int server = e.short_server_id, object = e.object, instance = e.instance, resource = e.resource;
    if (object == kUnset && instance == kUnset && resource == kUnset)
        snprintf(line, sizeof line, "%d,\"EMPTYLIST\"", server);
    else if (instance != kUnset && resource != kUnset)
        snprintf(line, sizeof line, "%d,%d,%d,%d", server, object, instance, resource);
    else if (instance != kUnset)
        snprintf(line, sizeof line, "%d,%d,%d", server, object, instance);
    else
        snprintf(line, sizeof line, "%d,%d", server, object);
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
    atlwm2m_sync s(cmd);
    const uint8_t set = action == 2 ? 0 : 1, enable = action == 1 ? 1 : 0;
    if (!s.held() || !s.open({ATLWM2M_EV_NFYACK_STATUS}, 0, int(agent)) ||
        !s.call(ovra_lwm2m_nfyack_status(s.handle(), set, enable)))
        return;
    const auto &a = s.answer<zavel_lwm2m_nfyack_status_res>();
    if (a.value != agent) return s.fail("answer of another agent");
    if (action == 2) cmd.info("#LWM2MNFYACKENA: %hu,%hu", a.value, uint16_t(a.enabled));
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
    atlwm2m_sync s(cmd);
    if (!s.held()) return;
    if (action == 2) return nfyack_list(s, cmd, agent);
    const OVRA_LWM2M_URI uri{3, uint16_t(object), uint16_t(instance), uint16_t(resource), 0};
    if (!s.open({ATLWM2M_EV_NFYACK_URI}, 0, int(agent)) ||
        !s.call(ovra_lwm2m_nfyack_uri(s.handle(), uint8_t(action), &uri)))
        return;
    if (s.answer<zavel_lwm2m_nfyack_uri_res>().value != agent) return s.fail("answer of another agent");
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
    if (atlwm2m_reboot_refused(cmd, int(agent))) return;
    if (cmd.count() == 2 &&
        (!atlwm2m_res_number(cmd, 1, AT_PARAM_NUMBER, 10, &server) || server < 1 || server > 65534))
        return cmd.cme(kNotAllowed, "Invalid short server id");
    atlwm2m_sync s(cmd);
    const OVRA_LWM2M_NFYCOUNT_T count{uint16_t(agent), uint16_t(server)};
    if (!s.held() || !s.open({ATLWM2M_EV_NFYLIST_NUM}, 0, int(agent)) ||
        !s.call(ovra_lwm2m_get_nfylist_entries(s.handle(), &count)))
        return;
    const uint16_t n = s.answer<zavel_lwm2m_nfylist_num_res>().entries;
    if (n == 0) return s.fail("no observation entries");
    if (!s.open({ATLWM2M_EV_NFYLIST}, 0, int(agent))) return;
    auto *entries =
        static_cast<zavel_lwm2m_nfylist_entry *>(s.lend(size_t(n) * sizeof(zavel_lwm2m_nfylist_entry)));
    auto *server_id = entries == nullptr ? nullptr : static_cast<uint16_t *>(s.lend(sizeof(uint16_t)));
    if (server_id == nullptr) return;
    *server_id = uint16_t(server);
    const OVRA_LWM2M_NFYLIST_T record{0, server == 0 ? nullptr : server_id};
    if (!s.call(ovra_lwm2m_nfylist(s.handle(), &record, entries, n))) return;
    const auto &a = s.answer<zavel_lwm2m_nfylist_res>();
    if (a.size > n) return s.fail("list mismatch");
    std::string text = "#LWM2MNFYLIST:";
    for (uint16_t i = 0; i < a.size; ++i) text += "\r\n" + nfylist_line(entries[i]);
    cmd.line(text.c_str());
    cmd.ok();
}
