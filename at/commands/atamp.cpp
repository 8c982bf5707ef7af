// Module atamp: flow control (&K), DCD behaviour (&C), DTR behaviour (&D).
#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_atp_config.h"
#include "ovra/ovra_trace.h"

namespace {

void _amp_handler(at_cmd &cmd);

constexpr uint16_t _type_flags = 7;
struct AmpCommand {
    at_kit_row row;
    const char *param;
    const char *log_name; /* as the start-up log spells it */
    uint8_t default_value;
    bool (*accepted)(int value);
    uint8_t (*startup_fix)(uint8_t stored); /* a stored value out of range */
};
constexpr AmpCommand _commands[] = {
    {{"&K", _type_flags, _amp_handler},
     "nKset",
     "&K",
     0,
     [](int v) { return v == 0 || v == 3; },
     [](uint8_t v) -> uint8_t { return v == 0 || v == 3 ? v : 0; }},
    {{"&C", _type_flags, _amp_handler},
     "nCset",
     "&c",
     1,
     [](int v) { return v >= 0 && v <= 2; },
     [](uint8_t v) -> uint8_t { return v <= 2 ? v : 1; }},
    {{"&D", _type_flags, _amp_handler},
     "nDset",
     "&D",
     0,
     [](int v) { return v >= 0 && v <= 4; },
     [](uint8_t v) -> uint8_t { return v <= 2 ? v : 0; }},
};

#define LOCAL_LOG(...) ovra_trace_emit("atamp", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

const AmpCommand *_find(const char *name) {
    for (const AmpCommand &c : _commands)
        if (name && name[0] == '&' && name[1] == c.row.name[1]) return &c;
    return nullptr;
}

// ---- handlers ----

void _amp_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    const AmpCommand *c = p ? _find(p->command_name) : nullptr;
    const int v = cmd.basic_value(1);
    if (!c || v < 0 || !c->accepted(v)) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    const uint8_t value = static_cast<uint8_t>(v);
    if (ovra_atp_at_command_conf(handle, instance, c->row.name, 1, v) != 1 ||
        ovra_atp_profile_param_set(handle, instance, c->param, &value, 1) != 1) {
        cmd.cme(cme_code::not_supported);
        return;
    }
    cmd.ok();
}

}  // namespace

extern "C" int app_init_atamp(OVRA_ATP_HANDLE handle) {
    int ok = 1;
    for (const AmpCommand &c : _commands) {
        if (at_kit_register_row(handle, c.row) != 1 ||
            ovra_atp_profile_param_register(handle, c.param, 1, &c.default_value, 1) != 1) {
            LOCAL_LOG("%s: %s registration ERROR", __func__, c.row.name);
            ok = 0;
        }
        // The stored file keeps an out-of-range value until the next write.
        for (uint16_t i = 0; i < OVRA_ATP_INSTANCES; ++i) {
            uint8_t v = c.default_value;
            ovra_atp_profile_param_get(handle, i, c.param, &v, 1);
            if (ovra_atp_at_command_conf(handle, i, c.row.name, 1, static_cast<int>(c.startup_fix(v))) != 1)
                LOCAL_LOG("app_init_atamp %s error initializing instance %d", c.log_name, i);
        }
    }
    return ok;
}
