// #LWM2MR, #LWM2MW, #LWM2ME, #LWM2MSET, #LWM2MGET and #LWM2MMON, and the
// registration of every resource and instance command.

#include "lwm2m/commands/atlwm2m_res.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>

#include "lwm2m/agent/access/data_answers.h"
#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_res_call.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_os.h"

namespace {

void _read(at_cmd &cmd);
void _write(at_cmd &cmd);
void _exec(at_cmd &cmd);
void _set(at_cmd &cmd);
void _get(at_cmd &cmd);
void _mon(at_cmd &cmd);

constexpr std::array<at_kit_row, 15> _commands = {{
    {"#LWM2MR", 0, _read},
    {"#LWM2MW", 0, _write},
    {"#LWM2ME", 0, _exec},
    {"#LWM2MSET", 0, _set},
    {"#LWM2MGET", 0, _get},
    {"#LWM2MMON", 0, _mon},
    {"#LWM2MNEWINST", 0, atlwm2m_res_newinst, atlwm2m_res_inst_answer},
    {"#LWM2MDELINST", 0, atlwm2m_res_delinst, atlwm2m_res_inst_answer},
    {"#LWM2MLIST", 0, atlwm2m_res_list},
    {"#LWM2MEXIST", 0, atlwm2m_res_exist},
    {"#LWM2MNFYACKENA", 0, atlwm2m_res_nfyackena},
    {"#LWM2MNFYACKURI", 0, atlwm2m_res_nfyackuri},
    {"#LWM2MNFYLIST", 0, atlwm2m_res_nfylist},
    {"#LWM2MOBJSET", 0, atlwm2m_res_objset, atlwm2m_res_objset_text},
    {"#LWM2MOBJGET", 0, atlwm2m_res_objget},
}};

constexpr uint16_t kNotAllowed = 3, kNotSupported = 4;

// Value buffer of #LWM2MR by resource data type.
size_t read_size(int type) {
    switch (atlwm2m_base_type(type)) {
        case 2:
            return 255;
        case 3:
        case 4:
        case 5:
        case 7:
            return 8;
        case 6:
            return 1024;
        case 8:
            return 4;
        default:
            return 6144;
    }
}

// Count, strict path and agent of #LWM2MR, #LWM2MW and #LWM2ME: false when
// the command has been answered.
bool resource_params(at_cmd &cmd, int min, int max, OVRA_LWM2M_URI *path, uint32_t *agent) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(0-%d),(0-%d),(0-%d),(0-%d)", cmd.name(), 3, 65535, 65535, 65535, 65535);
        cmd.ok();
        return false;
    }
    if (!cmd.is_set()) {
        cmd.cme(kNotSupported, "***** DEFAULT *****");
        return false;
    }
    if (cmd.count() < min || cmd.count() > max) {
        cmd.cme(kNotSupported, "Parameter number mismatch");
        return false;
    }
    atlwm2m_items items = atlwm2m_res_items(cmd);
    bool present[4];
    if (atlwm2m_parse_uri(items.v, items.count, present, path, true) != ATLWM2M_URI_OK ||
        !atlwm2m_res_number(cmd, 0, AT_PARAM_NUMBER, 1, agent)) {
        cmd.cme(kNotAllowed, "Parameter is not in the correct format");
        return false;
    }
    return !atlwm2m_reboot_refused(cmd, int(*agent));
}

void _read(at_cmd &cmd) {
    OVRA_LWM2M_URI path{};
    uint32_t agent = 0;
    if (!resource_params(cmd, 5, 5, &path, &agent)) return;
    atlwm2m_sync s(cmd);
    if (!s.held()) return;
    const int type = atlwm2m_res_type(s, agent, path);
    if (type < 0) return;
    const size_t size = read_size(type);
    if (!s.open({ATLWM2M_EV_READ}, 0, int(agent))) return;
    auto *value = static_cast<uint8_t *>(s.lend(size));
    if (value == nullptr || !s.call(ovra_lwm2m_read(s.handle(), &path, value, uint32_t(size)))) return;
    const auto &a = s.answer<zavel_lwm2m_read_res>();
    if (a.length > size || atlwm2m_format_value(type, value, a.length, s.out(), ATLWM2M_OUT_SIZE) < 0)
        return s.fail("no output form for the value");
    cmd.info("#LWM2MR: %s", s.out());
    cmd.ok();
}

// The longest value text #LWM2MW takes for a data type.
size_t write_max(int type) {
    const int base = atlwm2m_base_type(type);
    return base == 2 ? 255 : base == 6 ? 2048 : 512;
}

void _write(at_cmd &cmd) {
    OVRA_LWM2M_URI path{};
    uint32_t agent = 0;
    if (!resource_params(cmd, 5, 6, &path, &agent)) return;
    std::string data(strlen(cmd.item(5)) + 1, '\0');
    if (!at_param_present(cmd.item(5)) || !atlwm2m_unquote(cmd.item(5), data.data(), data.size(), nullptr))
        return cmd.cme(kNotAllowed, "Invalid input data");
    atlwm2m_sync s(cmd);
    if (!s.held()) return;
    const int type = atlwm2m_res_type(s, agent, path);
    if (type < 0) return;
    const int size = atlwm2m_getDataSizeForType(type, data.c_str(), write_max(type));
    if (size < 0) return cmd.cme(kNotSupported, "Data type not supported. Resource not writable");
    std::string value(size_t(size) + 1, '\0');
    if (atlwm2m_convertDataForWrite(type, data.c_str(), value.data(), size_t(size)) != 1)
        return cmd.cme(kNotSupported, "Unsuccessful data conversion");
    if (!s.open({ATLWM2M_EV_WRITE}, 0, int(agent)) ||
        !s.call(ovra_lwm2m_write(s.handle(), &path, value.data(), uint32_t(size))))
        return;
    cmd.ok();
}

void _exec(at_cmd &cmd) {
    OVRA_LWM2M_URI path{};
    uint32_t agent = 0;
    if (!resource_params(cmd, 5, 5, &path, &agent)) return;
    if (agent >= ATLWM2M_AGENTS) return cmd.cme(kNotAllowed, "Wrong result in agent setting");
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({ATLWM2M_EV_EXEC}, 0, int(agent)) || !s.call(ovra_lwm2m_exec(s.handle(), &path)))
        return;
    cmd.ok();
}

bool refused(at_cmd &cmd, const char *why) {
    cmd.cme(kNotSupported, why);
    return false;
}

// The value of #LWM2MSET by AT type; false (answered +CME ERROR 4) when the
// text has no value of that type.
bool set_value(at_cmd &cmd, uint8_t at_type, const char *text, std::string *value) {
    const size_t length = strlen(text);
    std::string bare(length + 1, '\0');
    atlwm2m_unquote(text, bare.data(), bare.size(), nullptr);
    bare.resize(strlen(bare.c_str()));
    const char *why = nullptr;
    switch (at_type) {
        case 0:
        case 5:
            why = at_type == 0 ? "Parameter not valid for INTEGER SET" : "Parameter not valid for TIME SET";
            value->assign(8, '\0');
            if (atlwm2m_checkNumericFormat(3, text) != 1 ||
                atlwm2m_convertDataForWrite(3, text, value->data(), 8) != 1)
                return refused(cmd, why);
            return true;
        case 1:
            value->assign(8, '\0');
            if (atlwm2m_checkNumericFormat(4, text) != 1 ||
                atlwm2m_convertDataForWrite(4, text, value->data(), 8) != 1)
                return refused(cmd, "Parameter not valid for FLOAT SET");
            return true;
        case 2:
            if (bare.size() > 255) return refused(cmd, "Data value string too long");
            *value = bare;
            return true;
        case 3:
            if (length < 2 || text[0] != '"' || text[length - 1] != '"')
                return refused(cmd, "HEX string not well formatted!");
            if (bare.size() % 2 != 0) return refused(cmd, "Data value string is odd");
            if (bare.size() > 2048) return refused(cmd, "Data value string too long");
            value->assign(bare.size() / 2, '\0');
            if (atlwm2m_convertDataForWrite(6, bare.c_str(), value->data(), value->size()) != 1)
                return refused(cmd, "Not HEX number in input string");
            return true;
        case 4:
            value->assign(4, '\0');
            if (bare.size() > 255 || atlwm2m_convertDataForWrite(8, bare.c_str(), value->data(), 4) != 1)
                return refused(cmd, "Wrong ObjLink format");
            return true;
        default:
            return refused(cmd, "data type without a value form");
    }
}

// Parameters of #LWM2MSET and #LWM2MGET; false when answered.
bool typed_params(at_cmd &cmd, int count, OVRA_LWM2M_URI *path, uint8_t *at_type) {
    if (!cmd.is_set()) {
        cmd.cme(kNotSupported, "***** DEFAULT *****");
        return false;
    }
    atlwm2m_items items = atlwm2m_res_items(cmd);
    if (atlwm2m_parse_typed_uri(count, items.v, items.count, path, at_type) != 1) {
        cmd.cme(kNotAllowed, "Invalid input parameters");
        return false;
    }
    return !atlwm2m_reboot_refused(cmd, 0);
}

// Whether the resource takes the AT type (asked of agent 0); false when answered.
bool typed_resource(atlwm2m_sync &s, const OVRA_LWM2M_URI &path, uint8_t at_type) {
    const int type = atlwm2m_res_type(s, 0, path);
    if (type < 0) return false;
    if (atlwm2m_check_type_compat(at_type, type)) return true;
    s.fail("Internal failure, wrong data type");
    return false;
}

void set_test(at_cmd &cmd) {
    const char *range = "(0-65535),(0-65535),(0-65535),(0-65535)";
    char text[512];
    snprintf(text, sizeof text,
             "#LWM2MSET: 0,%s,(%" PRId64 "-%" PRId64
             ")\r\n#LWM2MSET: 1,%s,(%e-%e)\r\n#LWM2MSET: 2,%s,%d\r\n"
             "#LWM2MSET: 3,%s,%d\r\n#LWM2MSET: 4,%s,11\r\n#LWM2MSET: 5,%s,(%" PRId64 "-%" PRId64 ")\r\n",
             range, INT64_MIN, INT64_MAX, range, -1.7976931348623157e308, 1.7976931348623157e308, range, 255,
             range, 2048, range, range, INT64_MIN, INT64_MAX);
    cmd.line(text);
    cmd.ok();
}

void _set(at_cmd &cmd) {
    if (cmd.is_test()) return set_test(cmd);
    OVRA_LWM2M_URI path{};
    uint8_t at_type = 0;
    if (!typed_params(cmd, 6, &path, &at_type)) return;
    std::string value;
    if (!set_value(cmd, at_type, cmd.item(5), &value)) return;
    atlwm2m_sync s(cmd);
    if (!s.held() || !typed_resource(s, path, at_type) || !s.open({ATLWM2M_EV_SET}, 0, 0) ||
        !s.call(ovra_lwm2m_set(s.handle(), &path, value.data(), uint32_t(value.size()))))
        return;
    cmd.ok();
}

void _get(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MGET: (0-%d),(0-65535),(0-65535),(0-65535),(0-65535)", 5);
        return cmd.ok();
    }
    OVRA_LWM2M_URI path{};
    uint8_t at_type = 0;
    if (!typed_params(cmd, 5, &path, &at_type)) return;
    if (at_type > 5) return cmd.cme(kNotSupported, "data type without a value form");
    static constexpr size_t kSizes[6] = {8, 8, 255, 1024, 4, 8};
    const size_t size = kSizes[at_type];
    atlwm2m_sync s(cmd);
    if (!s.held() || !typed_resource(s, path, at_type) || !s.open({ATLWM2M_EV_GET}, 0, 0)) return;
    auto *value = static_cast<uint8_t *>(s.lend(size));
    if (value == nullptr || !s.call(ovra_lwm2m_get(s.handle(), &path, value, uint32_t(size)))) return;
    const auto &a = s.answer<zavel_lwm2m_get_res>();
    if (a.length > size || atlwm2m_format_value(atlwm2m_type_of_at_type(at_type), value, a.length, s.out(),
                                                ATLWM2M_OUT_SIZE) < 0)
        return s.fail("Invalid data returned");
    cmd.info("#LWM2MGET: %s", s.out());
    cmd.ok();
}

// The monitored objects of agent 0, one line each.
void mon_read(at_cmd &cmd) {
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({ATLWM2M_EV_MON}, 0, 0)) return;
    const OVRA_LWM2M_URI any{1, 0, 0, 0, 0};
    const uint8_t setting[2] = {1, 0};
    if (!s.wait(ovra_lwm2m_mon(s.handle(), &any, setting))) return;
    const auto &a = s.answer<zavel_lwm2m_mon_res>();
    auto *list = static_cast<zavel_lwm2m_uri_entry *>(a.list);
    if (a.result != 0 || list == nullptr) {
        if (list != nullptr) ovra_os_free(list);
        return s.fail("READ FAILED!");
    }
    std::string text;
    // A full list has no 0 entry: six entries at most.
    for (int i = 0; i < 6 && list[i].object != 0; ++i)
        text += "#LWM2MMON: \"" + std::to_string(list[i].object) + "\"\r\n";
    ovra_os_free(list);
    if (!text.empty()) {
        text.resize(text.size() - 2);
        cmd.line(text.c_str());
    }
    cmd.ok();
}

void _mon(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("#LWM2MMON: (0,1),(1-65535)");
        return cmd.ok();
    }
    if (cmd.is_read()) {
        if (atlwm2m_reboot_refused(cmd, 0)) return;
        return mon_read(cmd);
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (cmd.count() != 2) return cmd.cme(kNotSupported, "Parameter number mismatch");
    uint32_t action = 0, object = 0;
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &action) ||
        !atlwm2m_res_number(cmd, 1, AT_PARAM_DIGITS, 5, &object) || strlen(cmd.item(0)) != 1)
        return cmd.cme(kNotAllowed, "At least one parameter is not numerical");
    if (object == 0 || object > 65535) return cmd.cme(kNotAllowed, "Object not monitorable");
    if (action > 1) return cmd.cme(kNotAllowed, "Invalid action parameter range");
    if (atlwm2m_reboot_refused(cmd, 0)) return;
    atlwm2m_sync s(cmd);
    const OVRA_LWM2M_URI path{1, uint16_t(object), 0, 0, 0};
    const uint8_t setting[2] = {0, uint8_t(action)};
    if (!s.held() || !s.open({ATLWM2M_EV_MON}, 0, 0) || !s.call(ovra_lwm2m_mon(s.handle(), &path, setting)))
        return;
    cmd.ok();
}

}  // namespace

int app_init_atlwm2m_res(OVRA_ATP_HANDLE handle) {
    return at_kit_register_each(handle, _commands);
}
