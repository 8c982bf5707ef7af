// #LWM2MNEWINST and #LWM2MDELINST (answered asynchronously to the AT
// instance that asked), #LWM2MLIST and #LWM2MEXIST.

#include <string.h>

#include <string>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/commands/atlwm2m_res_call.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint16_t kNotAllowed = 3, kNotSupported = 4;

void instance_request(at_cmd &cmd, bool create) {
    if (cmd.is_test()) {
        cmd.info("%s: (0),(%d-%d),(0-%d)", cmd.name(), 7, 65535, 65534);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (create ? !cmd.count_in(3, 3) : !cmd.count_in(2, 3))
        return cmd.cme(kNotSupported, "Parameter number mismatch");
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    uint32_t agent = 0, object = 0, instance = 65535;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent) || agent != 0)
        return cmd.cme(kNotAllowed, "Invalid agent");
    if (!atlwm2m_res_number(cmd, 1, AT_PARAM_DIGITS, 5, &object) || object < 7 || object > 65535)
        return cmd.cme(kNotAllowed, "Object ID not supported");
    if (cmd.count() == 3 && (!atlwm2m_res_number(cmd, 2, AT_PARAM_DIGITS, 5, &instance) || instance > 65534))
        return cmd.cme(kNotAllowed, "Object Instance ID not supported");
    OVRA_LWM2M_HANDLE h = atlwm2m_async_begin(cmd, {create ? ATLWM2M_EV_NEW_INST : ATLWM2M_EV_DEL_INST});
    if (h == nullptr) return;
    const OVRA_LWM2M_URI path{2, uint16_t(object), uint16_t(instance), 0, 0};
    const uint16_t agent_id = uint16_t(agent);
    atlwm2m_async_posted(
        cmd, create ? ovra_lwm2m_newinst(h, &path, &agent_id) : ovra_lwm2m_delinst(h, &path, &agent_id));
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
        if (text.size() + entry.size() + 1 >= ATLWM2M_OUT_SIZE) {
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

void atlwm2m_res_inst_answer(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, uint16_t size, void *value) {
    atlwm2m_async_answer a{};
    if (!atlwm2m_async_take(kind, size, value, &a)) return;
    at_cmd cmd(h, instance);
    if (a.event != ATLWM2M_EV_NEW_INST && a.event != ATLWM2M_EV_DEL_INST)
        return cmd.error("Unexpected indication");
    if (a.size < 1 || a.data[0] != 0) return cmd.error("instance request failed");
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
    if (atlwm2m_reboot_refused(cmd, int(agent))) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({ATLWM2M_EV_LIST_NUM}, 0, int(agent)) ||
        !s.call(ovra_lwm2m_get_list_entries(s.handle())))
        return;
    const uint16_t n = s.answer<zavel_lwm2m_count_res>().count;
    if (n == 0) return s.fail("empty object list");
    if (!s.open({ATLWM2M_EV_LIST}, 0, int(agent))) return;
    auto *entries = static_cast<uint16_t *>(s.lend(size_t(n) * 4));
    if (entries == nullptr || !s.call(ovra_lwm2m_list(s.handle(), entries, n))) return;
    const auto &a = s.answer<zavel_lwm2m_list_res>();
    if (a.written == 0 || a.size != n || a.written > n || a.list != entries) return s.fail("list mismatch");
    cmd.line(list_text(entries, a.written, a.more == 1).c_str());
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
    if (!cmd.count_in(1, 6) || cmd.count() != 1 + given)
        return cmd.cme(kNotSupported, "Parameter number mismatch");
    uint32_t agent = 0;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent))
        return cmd.cme(kNotSupported, "Parameter is not in the correct format");
    atlwm2m_items items = atlwm2m_res_items(cmd);
    bool present[4];
    OVRA_LWM2M_URI path{};
    if (atlwm2m_parse_uri(items.v, items.count, present, &path, false) != ATLWM2M_URI_OK)
        return cmd.cme(kNotSupported, "Input parameters not valid");
    if (path.object < 7) return cmd.cme(kNotSupported, "Object ID not supported");
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({ATLWM2M_EV_EXIST}, 0, int(agent)) || atlwm2m_reboot_refused(cmd, int(agent)))
        return;
    const int posted = ovra_lwm2m_exist(s.handle(), &path);
    if (posted == -2) return (void)cmd.cme_text(kNotSupported, "Invalid agent");
    if (posted == -1) return cmd.cme(kNotSupported, "exist refused");
    if (posted != 1) return (void)cmd.cme_text(kNotSupported, "Internal Error");
    if (!s.wait(posted)) return;
    const auto &a = s.answer<zavel_lwm2m_exist_res>();
    if (a.uri.result == 0 && a.present) return cmd.ok();
    if (a.uri.result == 0) return (void)cmd.cme_text(kNotAllowed, "Invalid URI");
    if (a.uri.result == 6) return (void)cmd.cme_text(kNotSupported, "Invalid URI");
    cmd.cme(kNotSupported, "exist failed");
}
