// #LWM2MNEWINST and #LWM2MDELINST (answered asynchronously to the AT
// instance that asked), #LWM2MLIST and #LWM2MEXIST.

#include <string.h>

#include <string>

#include "lwm2m/commands/atlwm2m_res_call.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint16_t kNotAllowed = 3, kNotSupported = 4;

// The AT instance an instance handle answers to.
struct instance_ctx {
    OVRA_ATP_HANDLE atp;
    uint16_t instance;
};
instance_ctx g_ctx[OVRA_ATP_INSTANCES];
OVRA_LWM2M_HANDLE g_handles[OVRA_ATP_INSTANCES];

// Hands the result byte of a NEW_INST or DEL_INST answer to the instance's
// running command.
void on_instance_event(void *, uint32_t event, uint16_t size, void *payload, void *user) {
    if (event != ATLWM2M_EV_NEW_INST && event != ATLWM2M_EV_DEL_INST) return;
    auto *ctx = static_cast<instance_ctx *>(user);
    if (ctx == nullptr) return;
    auto *copy = static_cast<uint8_t *>(ovra_os_malloc(1));
    if (copy != nullptr) *copy = payload != nullptr && size >= 1 ? *static_cast<uint8_t *>(payload) : 1;
    if (copy == nullptr || ovra_atp_data_out_deliver(ctx->atp, ctx->instance, copy, 1) != 1) {
        if (copy != nullptr) ovra_os_free(copy);
        at_cmd cmd(ctx->atp, ctx->instance);
        cmd.cme(kNotAllowed, "answer not handed over");
    }
}

OVRA_LWM2M_HANDLE instance_handle(OVRA_ATP_HANDLE atp, uint16_t instance) {
    if (instance >= OVRA_ATP_INSTANCES) return nullptr;
    std::lock_guard lk(atlwm2m_res_lock());
    g_ctx[instance] = {atp, instance};
    if (g_handles[instance] == nullptr &&
        ovra_lwm2m_init(&g_handles[instance], on_instance_event, &g_ctx[instance]) != 1)
        g_handles[instance] = nullptr;
    return g_handles[instance];
}

void instance_request(at_cmd &cmd, bool create) {
    if (cmd.is_test()) {
        cmd.info("%s: (0),(%d-%d),(0-%d)", cmd.name(), 7, 65535, 65534);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (create ? !cmd.count_in(3, 3) : !cmd.count_in(2, 3)) return cmd.cme(kNotSupported, "Parameter number mismatch");
    if (atlwm2m_res_reboot_blocked(cmd, 0)) return;
    uint32_t agent = 0, object = 0, instance = 65535;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent) || agent != 0)
        return cmd.cme(kNotAllowed, "Invalid agent");
    if (!atlwm2m_res_number(cmd, 1, AT_PARAM_DIGITS, 5, &object) || object < 7 || object > 65535)
        return cmd.cme(kNotAllowed, "Object ID not supported");
    if (cmd.count() == 3 && (!atlwm2m_res_number(cmd, 2, AT_PARAM_DIGITS, 5, &instance) || instance > 65534))
        return cmd.cme(kNotAllowed, "Object Instance ID not supported");
    OVRA_LWM2M_HANDLE h = instance_handle(cmd.handle(), cmd.instance());
    if (h == nullptr) return cmd.cme(kNotAllowed, "no handle for the instance");
    ovra_atp_change_input_mode(cmd.handle(), cmd.instance(), OVRA_ATP_MODE_ASYNC);
    const OVRA_LWM2M_URI path{2, uint16_t(object), uint16_t(instance), 0, 0};
    const uint16_t agent_id = uint16_t(agent);
    const int posted =
        create ? ovra_lwm2m_newinst(h, &path, &agent_id) : ovra_lwm2m_delinst(h, &path, &agent_id);
    if (posted != 1) cmd.cme(kNotAllowed, "Internal failure: request not posted");
}

// Entries of #LWM2MLIST: "</object>" or "</object/instance>", comma separated,
// '~' when the text is full or the agent has more.
std::string list_text(const uint16_t *entries, size_t count, bool more) {
    std::string text = "#LWM2MLIST: ";
    for (size_t i = 0; i < count; ++i) {
        const uint16_t object = entries[2 * i], instance = entries[2 * i + 1];
        std::string entry = (i ? ",</" : "</") + std::to_string(object);
        if (instance != 65535) entry += "/" + std::to_string(instance);
        entry += ">";
        if (text.size() + entry.size() + 1 >= ATLWM2M_TEXT_MAX) {
            text += "~";
            return text;
        }
        text += entry;
    }
    if (more) text += "~";
    return text;
}

}  // namespace

void atlwm2m_res_newinst(at_cmd &cmd) {
    instance_request(cmd, true);
}

void atlwm2m_res_delinst(at_cmd &cmd) {
    instance_request(cmd, false);
}

void atlwm2m_res_inst_answer(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, uint16_t, void *value) {
    at_cmd cmd(h, instance);
    if (kind == OVRA_ATP_DATA_CLOSED) return cmd.error("port closed");
    if (kind != OVRA_ATP_DATA_RX || value == nullptr) return;
    const uint8_t result = *static_cast<uint8_t *>(value);
    ovra_os_free(value);
    if (result != 0) return cmd.error("instance request failed");
    cmd.ok();
}

void atlwm2m_res_list(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MLIST: (0-%d)", 3);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (!cmd.count_in(1, 1)) return cmd.cme(kNotSupported, "Parameter number mismatch");
    uint32_t agent = 0;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent) || agent > 3)
        return cmd.cme(kNotAllowed, "Wrong result in agent setting");
    if (atlwm2m_res_reboot_blocked(cmd, agent)) return;
    std::lock_guard lk(atlwm2m_res_lock());
    OVRA_LWM2M_HANDLE h = atlwm2m_res_handle(agent);
    if (h == nullptr) return cmd.cme(kNotSupported, "Wrong result in agent setting");
    uint16_t n = 0;
    {
        atlwm2m_call call(cmd, sizeof(atlwm2m_count_res), {ATLWM2M_EV_LIST_NUM});
        if (!call.opened()) return;
        auto *a = call.answer<atlwm2m_count_res>(ovra_lwm2m_get_list_entries(h));
        if (a == nullptr) return;
        if (a->result != 0) return cmd.cme(kNotAllowed, "Error retrieving the entries number");
        n = a->count;
    }
    if (n == 0) return cmd.cme(kNotAllowed, "empty object list");
    atlwm2m_call call(cmd, sizeof(atlwm2m_list_res), {ATLWM2M_EV_LIST});
    auto *entries = static_cast<uint16_t *>(call.lend(size_t(n) * 4));
    if (!call.opened()) return;
    if (entries == nullptr) return cmd.cme(kNotSupported, "Not enough space in HEAP");
    auto *a = call.answer<atlwm2m_list_res>(ovra_lwm2m_list(h, entries, n));
    if (a == nullptr) return;
    if (a->result != 0 || a->written == 0 || a->size != n || a->written > n || a->list != entries)
        return cmd.cme(kNotAllowed, "list failed");
    cmd.line(list_text(entries, a->written, a->more == 1).c_str());
    cmd.ok();
}

void atlwm2m_res_exist(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MEXIST: (0-%d),(%d-%d),(0-%d),(0-%d),(0-%d)", 3, 7, 65535, 65535, 65535, 65535);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    int given = 0;
    for (int i = 1; i < cmd.count(); ++i) given += cmd.has(i) ? 1 : 0;
    if (!cmd.count_in(1, 6) || cmd.count() != 1 + given) return cmd.cme(kNotSupported, "Parameter number mismatch");
    uint32_t agent = 0;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent))
        return cmd.cme(kNotSupported, "Parameter is not in the correct format");
    atlwm2m_items items = atlwm2m_res_items(cmd);
    bool present[4];
    OVRA_LWM2M_URI path{};
    if (atlwm2m_parse_uri(items.v, items.count, present, &path, false) != ATLWM2M_URI_OK)
        return cmd.cme(kNotSupported, "Input parameters not valid");
    if (path.object < 7) return cmd.cme(kNotSupported, "Object ID not supported");
    std::lock_guard lk(atlwm2m_res_lock());
    OVRA_LWM2M_HANDLE h = atlwm2m_res_handle(agent);
    if (h == nullptr) return cmd.cme(kNotSupported, "Wrong result in agent setting");
    if (atlwm2m_res_reboot_blocked(cmd, agent)) return;
    atlwm2m_call call(cmd, sizeof(atlwm2m_exist_res), {ATLWM2M_EV_EXIST});
    if (!call.opened()) return;
    const int posted = ovra_lwm2m_exist(h, &path);
    if (posted == -2) return (void)cmd.cme_text(kNotSupported, "Invalid agent");
    if (posted == -1) return cmd.cme(kNotSupported, "exist refused");
    if (posted != 1) return (void)cmd.cme_text(kNotSupported, "Internal Error");
    auto *a = call.answer<atlwm2m_exist_res>(posted);
    if (a == nullptr) return;
    if (a->head.result == 0 && a->present) return cmd.ok();
    if (a->head.result == 0) return (void)cmd.cme_text(kNotAllowed, "Invalid URI");
    if (a->head.result == 6) return (void)cmd.cme_text(kNotSupported, "Invalid URI");
    cmd.cme(kNotSupported, "exist failed");
}
