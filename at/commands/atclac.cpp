// Module atclac: +CLAC lists the firmware's own commands (kept current in
// "./clac.txt" from the registry), then hands the command to the modem's
// parser, whose list and final result follow.
#include <atomic>
#include <cstring>
#include <string>

#include "at/commands/at_modules.h"
#include "at/engine/at_kit.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"

namespace {

void _clac_handler(at_cmd &cmd);

constexpr const char *_name = "+CLAC";
constexpr uint16_t _type_flags = 0;
constexpr at_kit_row _commands[] = {{_name, _type_flags, _clac_handler}};

/* Registry generation of the last write; the file is rewritten when the
 * registry changed since. */
std::atomic<bool> _written{false};
std::atomic<uint32_t> _written_generation{0};
ovra_os_mtx _file_mtx = nullptr;

#define LOCAL_LOG(...) ovra_trace_emit("atclac", __LINE__, TC_GENERIC, TL_ERROR, __VA_ARGS__)

int _collect(const char *name, uint16_t type_flags, int, void *ctx) {
    if (type_flags & OVRA_ATP_CMD_HIDDEN) return 1;
    auto *text = static_cast<std::string *>(ctx);
    text->append(name);
    text->append("\r\n");
    return 1;
}

// The visible commands in registry order, one "NAME\r\n" each.
std::string _list() {
    std::string text;
    ovra_atp_foreach_command(_collect, &text);
    return text;
}

bool _write_file(const std::string &text) {
    if (efs_replace(ATCLAC_FILE, text.data(), text.size(), 0660) != 0) {
        LOCAL_LOG("write -%s- fail %d %d", "list", efs_errno(), static_cast<int>(text.size()));
        return false;
    }
    return true;
}

void _clac_handler(at_cmd &cmd) {
    OVRA_ATP_HANDLE handle = cmd.handle();
    const uint16_t instance = cmd.instance();
    AtpInputParams *p = cmd.params();
    if (!p || !p->command_name) {
        LOCAL_LOG("Unable to get input data");
        cmd.cme(cme_code::not_supported);
        return;
    }
    if (p->type == OVRA_ATP_TEST) {
        cmd.ok();
        return;
    }
    if (p->type != OVRA_ATP_EXEC) {
        LOCAL_LOG("Unsupported cmd type");
        cmd.cme(cme_code::not_supported);
        return;
    }
    if (atclac_update_file() != 1) {
        LOCAL_LOG("Invalid CLAC list");
        cmd.cme(cme_code::not_supported);
        return;
    }
    // The firmware's own commands first; the modem's answer adds its own.
    const std::string text = _list();
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        ovra_atp_msgout(handle, instance, line.c_str());
        at = end + 2;
    }
    if (ovra_atp_forward_parser(handle, instance, _name) != 1) {
        LOCAL_LOG("CLAC not processed");
        cmd.cme(cme_code::not_supported);
    }
}

}  // namespace

extern "C" int atclac_update_file(void) {
    if (_file_mtx) ovra_os_mtx_get(_file_mtx, OVRA_OS_WAIT_FOREVER);
    const uint32_t generation = ovra_atp_command_list_generation();
    OVRA_FS_STAT st;
    int ok = 1;
    if (!_written.load() || _written_generation.load() != generation || ovra_fs_stat(ATCLAC_FILE, &st) != 0) {
        ok = _write_file(_list()) ? 1 : 0;
        if (ok) {
            _written_generation = generation;
            _written = true;
        }
    }
    if (_file_mtx) ovra_os_mtx_put(_file_mtx);
    return ok;
}

extern "C" int atclac_init(OVRA_ATP_HANDLE handle) {
    if (!_file_mtx) {
        os_mtx_create(&_file_mtx, {{OVRA_OS_ATTR_NAME, "CLAC_AT"}});
    }
    // The module tasks are shared by every module: a failed registration
    // leaves them running for the others.
    if (at_kit_register(handle, _commands) != 1) {
        LOCAL_LOG("atclac_init");
        return 0;
    }
    return 1;
}
