// #LWM2MSTS, #LWM2MREG, #LWM2MCFG, #LWM2MCUST and #LWM2MCIPHERENA: the
// commands that steer an agent's servers and settings.
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/client_requests.h"
#include "lwm2m/commands/atlwm2m.h"
#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_values.h"

namespace {

constexpr int kStsRes = 9, kCustRes = 27, kGetRegRes = 28, kCfgRes = 92, kCipherReadRes = 18;
constexpr size_t kUrlMax = 255;

bool refuse_form(at_cmd &cmd) {
    if (cmd.is_set()) return false;
    if (cmd.is_read() || cmd.is_test()) {
        cmd.ok();
    } else {
        cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    }
    return true;
}

// Number of servers of the selected agent; -1 when the command failed.
int reg_entries(atlwm2m_sync &s, int agent) {
    if (!s.open({kGetRegRes}, 0, agent) || !s.call(ovra_lwm2m_get_reg_entries(s.handle()))) return -1;
    return s.answer<zavel_lwm2m_get_reg_res>().count;
}

// Action 3 into a list of n entries lent to the request; nullptr when the
// command failed (the list stays valid until the next open).
const zavel_lwm2m_reg_entry *reg_list(atlwm2m_sync &s, int agent, const uint16_t *id, uint16_t n) {
    if (!s.open({OVRA_LWM2M_REG_RES}, 0, agent)) return nullptr;
    auto *list = static_cast<zavel_lwm2m_reg_entry *>(s.lend(sizeof(zavel_lwm2m_reg_entry) * n));
    uint16_t *server = id ? static_cast<uint16_t *>(s.lend(sizeof *server)) : nullptr;
    if (list == nullptr || (id && server == nullptr)) return nullptr;
    if (server) *server = *id;
    const OVRA_LWM2M_REG_T rec{0, server, 3};
    if (!s.wait(ovra_lwm2m_reg(s.handle(), &rec, list, n))) return nullptr;
    const auto &a = s.answer<zavel_lwm2m_reg_res>();
    if (a.result != 0) {
        if (a.status == 4) ATLWM2M_LOG(TL_ERROR, "Client not enabled");
        if (a.status == 3 && id) ATLWM2M_LOG(TL_ERROR, "Server ID %d not found", *id);
        if (a.status == 3 && !id) ATLWM2M_LOG(TL_ERROR, "No servers found");
        s.fail("listing refused");
        return nullptr;
    }
    return list;
}

// Actions 0..2 on one server: true when the agent carried it out.
bool reg_action(atlwm2m_sync &s, int agent, uint32_t action, uint16_t id, bool answer_failure) {
    if (!s.open({OVRA_LWM2M_REG_RES}, 0, agent)) return false;
    auto *server = static_cast<uint16_t *>(s.lend(sizeof(uint16_t)));
    if (server == nullptr) return false;
    *server = id;
    const OVRA_LWM2M_REG_T rec{0, server, action};
    if (!s.wait(ovra_lwm2m_reg(s.handle(), &rec, nullptr, 0))) return false;
    const auto &a = s.answer<zavel_lwm2m_reg_res>();
    if (a.result == 0) return true;
    if (a.status == 4) ATLWM2M_LOG(TL_ERROR, "Client not enabled");
    if (a.status == 3) ATLWM2M_LOG(TL_ERROR, "Server ID %d not found", id);
    if (answer_failure) s.fail("action refused");
    return false;
}

// "#LWM2MREG: ..." lines of a list, CR LF between them.
void print_list(at_cmd &cmd, atlwm2m_sync &s, const zavel_lwm2m_reg_entry *list, uint16_t n) {
    char *out = s.out();
    size_t used = 0;
    out[0] = '\0';
    for (uint16_t i = 0; i < n; ++i) {
        const zavel_lwm2m_reg_entry &e = list[i];
        const int w =
            snprintf(out + used, ATLWM2M_OUT_SIZE - used, "%s%s: %d,%d,%lld,%lld,%lld", i ? "\r\n" : "",
                     "#LWM2MREG", e.short_server_id, int(e.status), static_cast<long long>(e.registered_s),
                     static_cast<long long>(e.next_update_s), static_cast<long long>(e.last_update_s));
        if (w < 0 || size_t(w) >= ATLWM2M_OUT_SIZE - used) break;
        used += size_t(w);
    }
    cmd.line(out);
}

}  // namespace

// ---- #LWM2MREG ----

void atlwm2m_reg(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(%d-%d),(1-%d)", "#LWM2MREG", 3, 0, 3, 65534);
        return cmd.ok();
    }
    if (refuse_form(cmd)) return;
    if (!cmd.count_in(2, 3)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t agent = 0, action = 0, id = 0;
    if (!atlwm2m_param_value(cmd, 0, 0, 1, &agent) || agent < 0 || agent > 3 ||
        !atlwm2m_param_value(cmd, 1, 0, 1, &action) || action < 0 || action > 3)
        return cmd.cme(cme_code::not_allowed);
    if (atlwm2m_reboot_refused(cmd, int(agent))) return;
    const bool with_id = cmd.has(2);
    if (action < 3 && !with_id) return cmd.cme(cme_code::not_allowed, "server id missing");
    if (with_id && (!atlwm2m_param_value(cmd, 2, 0, 10, &id) || id < 1 || id > 65534))
        return cmd.cme(cme_code::not_allowed, "server id out of range");
    const uint16_t server = uint16_t(id);
    atlwm2m_sync s(cmd);
    if (!s.held()) return;
    if (action < 3) {
        if (reg_action(s, int(agent), uint32_t(action), server, true)) cmd.ok();
        return;
    }
    int n = 1;
    if (!with_id) {
        n = reg_entries(s, int(agent));
        if (n < 0) return;
        if (n == 0) return s.fail("No servers found");
    }
    const zavel_lwm2m_reg_entry *list = reg_list(s, int(agent), with_id ? &server : nullptr, uint16_t(n));
    if (list == nullptr) return;
    print_list(cmd, s, list, uint16_t(n));
    cmd.ok();
}

// ---- #LWM2MSTS ----

void atlwm2m_sts(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (refuse_form(cmd)) return;
    if (!cmd.count_in(1, 4)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t agent = 0;
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &agent)) return cmd.cme(cme_code::not_allowed);
    if (agent > 3) return cmd.cme(cme_code::not_supported, "agent out of range");
    OVRA_LWM2M_STS_T req{5, nullptr, 0, 0, 0};
    char url[kUrlMax + 1];
    if (cmd.count() >= 2) {
        int64_t srv = 0;
        if (!atlwm2m_param_value(cmd, 1, 1, 3, &srv)) return cmd.cme(cme_code::not_allowed);
        if (srv != 999) {
            if (cmd.count() != 2 || !at_param_check_format(cmd.item(1), 1, 2))
                return cmd.cme(cme_code::not_allowed, "server id of more than 2 characters");
            req = {0, nullptr, 0, 0, uint32_t(srv)};
        } else {
            size_t n = 0;
            if (!atlwm2m_unquote(cmd.item(2), url, sizeof url, &n) || n == 0)
                return cmd.cme(cme_code::not_allowed, "URL missing");
            req = {1, url, uint32_t(n), 0, 0};
            if (cmd.count() == 4) {
                int64_t mode = 0;
                if (!atlwm2m_param_value(cmd, 3, 1, 1, &mode)) return cmd.cme(cme_code::not_allowed);
                req.kind = 2;
                req.bootstrap = uint8_t(mode);
            }
        }
    }
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kStsRes}, 0, int(agent))) return;
    if (!s.call(ovra_lwm2m_sts(s.handle(), &req))) return;
    // The new server is used from the next start; until then the agent's
    // registered servers go and its commands wait for the restart.
    const int n = reg_entries(s, int(agent));
    if (n < 0) return atlwm2m_set_reboot_needed(int(agent));
    if (n > 0) {
        const zavel_lwm2m_reg_entry *listed = reg_list(s, int(agent), nullptr, uint16_t(n));
        if (listed == nullptr) return;
        zavel_lwm2m_reg_entry copy[16];
        const int count = n < 16 ? n : 16;
        memcpy(copy, listed, sizeof(zavel_lwm2m_reg_entry) * size_t(count));
        for (int i = 0; i < count; ++i)
            if (copy[i].status == ZAVEL_LWM2M_REG_REGISTERED &&
                !reg_action(s, int(agent), 0, copy[i].short_server_id, false))
                ATLWM2M_LOG(TL_ERROR, "Deregistration of server %d failed", copy[i].short_server_id);
    }
    atlwm2m_set_reboot_needed(int(agent));
    cmd.ok();
}

// ---- #LWM2MCFG ----

void atlwm2m_cfg(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(0-%d),(%d,%d)", "#LWM2MCFG", 3, 10, 0, 1);
        return cmd.ok();
    }
    if (refuse_form(cmd)) return;
    if (!cmd.count_in(3, 4)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t agent = 0, param = 0, action = 0, value = 0;
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &agent) || agent > 3 ||
        !atlwm2m_param_value(cmd, 1, 1, 2, &param) || param > 10 ||
        !atlwm2m_param_value(cmd, 2, 1, 1, &action) || action > 1)
        return cmd.cme(cme_code::not_allowed);
    if ((action == 0) != cmd.has(3)) return cmd.cme(cme_code::not_allowed, "value and action disagree");
    if (action == 0) {
        if (!atlwm2m_param_value(cmd, 3, 0, 10, &value) || value < INT32_MIN || value > int64_t(UINT32_MAX))
            return cmd.cme(cme_code::not_allowed);
        // Compared as an unsigned 32-bit number: a negative value is a very large one.
        const uint32_t v = uint32_t(value);
        const bool in_range = (param == 0 && (v == 0 || (v >= 30 && v <= 604800))) ||
                              (param == 1 && v <= 1) || (param == 4 && v >= 2) || (param == 5 && v <= 6) ||
                              (param != 0 && param != 1 && param != 4 && param != 5);
        if (!in_range) return cmd.cme(cme_code::not_allowed, "value out of range");
    }
    const OVRA_LWM2M_CFG_T req{uint16_t(agent), uint32_t(param), uint32_t(action), uint32_t(value)};
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kCfgRes}, 0, int(agent))) return;
    if (!s.call(ovra_lwm2m_cfg(s.handle(), &req))) return;
    if (action == 1) {
        const auto &a = s.answer<zavel_lwm2m_cfg_res>();
        cmd.info("%s: %d,%d,%u", "#LWM2MCFG", int(agent), int(param), unsigned(a.value));
    }
    cmd.ok();
}

// ---- #LWM2MCUST ----

void atlwm2m_cust(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("%s: (0,%d)", "#LWM2MCUST", 1);
        return cmd.ok();
    }
    if (refuse_form(cmd)) return;
    if (!cmd.count_in(1, 2)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t action = 0;
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &action) || action > 1) return cmd.cme(cme_code::not_allowed);
    char name[32];
    size_t n = 0;
    OVRA_LWM2M_CUST_T req{1, nullptr, 0, 0};
    if (action == 0) {
        if (!atlwm2m_unquote(cmd.item(1), name, sizeof name, &n) || n == 0)
            return cmd.cme(cme_code::not_allowed, "name of 1 to 31 characters");
        req = {0, name, 2, uint32_t(n)};
    } else if (cmd.count() != 1) {
        return cmd.cme(cme_code::not_supported, "delete takes no name");
    }
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kCustRes})) return;
    if (s.call(ovra_lwm2m_cust(s.handle(), &req))) cmd.ok();
}

// ---- #LWM2MCIPHERENA ----

namespace {

void cipher_read(at_cmd &cmd) {
    // Any running agent lists them all.
    int agent = 0;
    while (agent < ATLWM2M_AGENTS && zavel_lwm2m_init_is_agent_running(agent) != 0) ++agent;
    if (agent == ATLWM2M_AGENTS) return cmd.cme(cme_code::not_allowed, "no agent runs");
    constexpr uint16_t kEntries = 3;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({kCipherReadRes}, 0, agent)) return;
    auto *list = static_cast<zavel_lwm2m_cipher_entry *>(s.lend(sizeof(zavel_lwm2m_cipher_entry) * kEntries));
    if (list == nullptr) return;
    if (!s.wait(ovra_lwm2m_cipher_cfg_read(s.handle(), list, kEntries))) return;
    const auto &a = s.answer<zavel_lwm2m_cipher_read_res>();
    if (a.failed) return s.fail("reading failed");
    if (a.count > kEntries || (a.count && a.list != list))
        return cmd.cme(cme_code::not_supported, "bad list");
    char *out = s.out();
    size_t used = 0;
    out[0] = '\0';
    for (uint16_t i = 0; i < a.count; ++i)
        used += size_t(snprintf(out + used, ATLWM2M_OUT_SIZE - used, "%s#LWM2MCIPHERENA: %hu,%u",
                                i ? "\r\n" : "", list[i].agent, unsigned(list[i].enable)));
    if (a.count) cmd.line(out);
    cmd.ok();
}

}  // namespace

void atlwm2m_cipherena(at_cmd &cmd) {
    if (!cmd.valid()) return cmd.cme(cme_code::not_allowed, "Invalid atpHandle");
    if (cmd.is_test()) {
        cmd.info("#LWM2MCIPHERENA: (0-%d),(0,%d)", 3, 1);
        return cmd.ok();
    }
    if (cmd.is_read()) return cipher_read(cmd);
    if (!cmd.is_set()) return cmd.cme(cme_code::not_supported, "***** DEFAULT *****");
    if (!cmd.count_in(2, 2)) return cmd.cme(cme_code::not_supported, "Parameter number mismatch");
    int64_t agent = 0, enable = 0;
    if (!atlwm2m_param_value(cmd, 0, 1, 1, &agent) || !atlwm2m_param_value(cmd, 1, 1, 1, &enable))
        return cmd.cme(cme_code::not_allowed);
    if (agent > 3 || enable > 1) return cmd.cme(cme_code::not_supported, "out of range");
    const int32_t mode = int32_t(enable);
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({OVRA_LWM2M_CIPHER_CFG_RES}, 0, int(agent))) return;
    if (s.call(ovra_lwm2m_cipher_cfg(s.handle(), &mode))) cmd.ok();
}
