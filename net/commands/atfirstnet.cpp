// #FIRSTNET: the modem's FirstNet mode, offered on ATT modules only.
#include "net/commands/atfirstnet.h"

#include <stdio.h>
#include <string.h>

#include "at/engine/at_kit.h"
#include "at/engine/atptask.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_sim_support.h"
#include "ovra/ovra_trace.h"

// Reads and switches the modem's FirstNet mode, on modules whose customization text begins with
// ATT. Start-up has a fixed order: the text is read, the command's hidden flag is derived from it,
// the table is registered, and the support handle is opened last. The handler checks the text
// again and then passes the mode through that handle.
#define LOCAL_LOG(...) ovra_trace_emit("atfirstnet", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

namespace {

void FIRSTNETCallback(at_cmd &cmd);

// Hidden from +CLAC unless the module is an ATT one (set at start-up).
at_kit_row _commands[] = {{"#FIRSTNET", 3, FIRSTNETCallback}};

AtpTaskGroup *_group;
// Stays empty when the customization cannot be read, and the module then counts as not ATT.
char _customization[4];  // the first three characters
OVRA_SIM_SUPPORT_HANDLE _support;

bool _att() {
    return strcmp(_customization, "ATT") == 0;
}

void FIRSTNETCallback(at_cmd &cmd) {
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) return cmd.error();
    // Hiding only sets a flag on the table row, so the handler needs its own check.
    if (!_att()) {
        LOCAL_LOG("FIRSTNETCallback   curCustomizationOPERATOR is not ATT");
        return cmd.cme(cme_code::unknown);
    }
    const char *name = p->command_name ? p->command_name : "#FIRSTNET";
    char line[48];
    switch (p->type) {
        case OVRA_ATP_SET: {
            uint32_t mode = 0;
            if (p->item_count != 1 || !cmd.flag(0, &mode)) return cmd.error();
            if (ovra_firstnet_mode_set(_support, mode) != 1) return cmd.error();
            return cmd.ok();
        }
        case OVRA_ATP_READ: {
            uint32_t mode = 0;
            if (ovra_firstnet_mode_get(_support, &mode) != 1) return cmd.error();
            snprintf(line, sizeof line, "%s: %u", name, unsigned(mode));
            cmd.line(line);
            return cmd.ok();
        }
        case OVRA_ATP_TEST:
            snprintf(line, sizeof line, "%s: (0,1)", name);
            cmd.line(line);
            return cmd.ok();
        default:
            return cmd.error();
    }
}

void _read_customization() {
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        LOCAL_LOG("Failed to init info_handle");
        return;
    }
    char *text = nullptr;
    if (ovra_info_get_customization(info, &text) == 1 && text) {
        // The cut to three characters is what makes _att a prefix test: "ATTX" is stored as "ATT"
        // and matches.
        snprintf(_customization, sizeof _customization, "%s", text);
    } else {
        LOCAL_LOG("Cannot read module customization");
    }
    ovra_info_deinit(info);
}

}  // namespace

extern "C" int firstnet_sim_support_init(uint32_t value) {
    if (_support) return 0;
    OVRA_SIM_SUPPORT_HANDLE h = nullptr;
    if (ovra_sim_support_init(&h, value) != 1) return 0;
    // Stored only on success, so a later call can try again after a failure.
    _support = h;
    return 1;
}

extern "C" int app_init_FIRSTNET(OVRA_ATP_HANDLE handle) {
    if (!_group && atptask_init(&_group, 0, 0) != 1) {
        LOCAL_LOG("%s: atptask_init ERROR", __func__);
        return 0;
    }
    _read_customization();
    // Must come before at_kit_register, which is handed the table with these flags.
    _commands[0].flags = _att() ? 3 : uint16_t(3 | OVRA_ATP_CMD_HIDDEN);
    int rc = at_kit_register(handle, _commands) == 1 ? 1 : 0;
    // The result is left out of rc, which reports the registration alone.
    firstnet_sim_support_init(uint32_t(reinterpret_cast<uintptr_t>(_group)));
    return rc;
}
