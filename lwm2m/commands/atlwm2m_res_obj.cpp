// #LWM2MOBJSET (the object text typed after the prompt, ended by Ctrl-Z)
// and #LWM2MOBJGET.

#include <string.h>

#include <string>

#include "lwm2m/commands/atlwm2m_internal.h"
#include "lwm2m/commands/atlwm2m_res_call.h"
#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint16_t kNotAllowed = 3, kNotSupported = 4;
constexpr size_t kTextMax = ATLWM2M_OUT_SIZE - 1;
constexpr char kCtrlZ = 0x1A, kEsc = 0x1B, kBackspace = 0x08;

// The open text entry: the parameters as they were checked at the command,
// so that the end of the entry sends exactly what was checked.
struct text_entry {
    uint32_t agent;
    uint16_t object, instance;
    size_t length;
    char text[ATLWM2M_OUT_SIZE];
};
text_entry *g_entry = nullptr;  // under the module mutex

enum class step { more, send, cancel, overflow };

// Takes the bytes typed so far; what the entry does next.
step take(text_entry &e, const char *bytes, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == kCtrlZ) return step::send;
        if (c == kEsc) return step::cancel;
        if (c == kBackspace) {
            if (e.length > 0) --e.length;
            continue;
        }
        if (e.length == kTextMax) return step::overflow;
        e.text[e.length++] = c;
    }
    return step::more;
}

void drain(OVRA_ATP_HANDLE h, uint16_t instance) {
    char rest[256];
    while (ovra_atp_rx(h, instance, rest, sizeof rest) > 0) {
    }
}

// Sends the entry's text to its agent; OK or ERROR.
void send(atlwm2m_sync &s, at_cmd &cmd, text_entry &e) {
    e.text[e.length] = '\0';
    const OVRA_LWM2M_OBJSET_T request{e.object, e.instance, e.text, uint32_t(e.length + 1)};
    if (!s.open({ATLWM2M_EV_OBJSET}, 0, int(e.agent)) || !s.call(ovra_lwm2m_objset(s.handle(), &request)))
        return;
    cmd.ok();
}

}  // namespace

void atlwm2m_res_objset(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(0-%d),(0-%d)", "#LWM2MOBJSET", 3, 65535, 65534);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    uint32_t agent = 0, object = 0, instance = 0;
    if (!cmd.count_in(3, 3) || !atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent) || agent > 3 ||
        !atlwm2m_res_number(cmd, 1, AT_PARAM_DIGITS, 5, &object) || object > 65535 ||
        !atlwm2m_res_number(cmd, 2, AT_PARAM_DIGITS, 5, &instance) || instance > 65534)
        return cmd.cme(kNotAllowed, "Failed checking #LWM2MOBJSET parameters");
    if (!atlwm2m_lock()) return cmd.cme(kNotAllowed, "Failed getting the mutex");
    struct unlock {
        ~unlock() { atlwm2m_unlock(); }
    } unlock_at_end;
    if (g_entry != nullptr) return cmd.cme(kNotAllowed, "a text entry is open");
    g_entry = static_cast<text_entry *>(ovra_os_calloc(sizeof(text_entry)));
    if (g_entry == nullptr) return cmd.cme(kNotSupported, "Not enough space in HEAP");
    *g_entry = text_entry{agent, uint16_t(object), uint16_t(instance), 0, {}};
    if (ovra_atp_change_input_mode(cmd.handle(), cmd.instance(), OVRA_ATP_MODE_PROMPT) != 1) {
        ovra_os_free(g_entry);
        g_entry = nullptr;
        return cmd.cme(kNotAllowed, "no prompt");
    }
}

void atlwm2m_res_objset_text(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, uint16_t, void *value) {
    if (value != nullptr && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
    if (kind != OVRA_ATP_DATA_RX && kind != OVRA_ATP_DATA_CLOSED && kind != OVRA_ATP_DATA_ESCAPE) return;
    at_cmd cmd(h, instance);
    atlwm2m_sync s(cmd);
    s.plain_error();
    if (!s.held()) return;
    if (g_entry == nullptr) return cmd.error("no text entry open");
    step next = kind == OVRA_ATP_DATA_RX ? step::more : step::cancel;
    char bytes[256];
    int n = 0;
    while (next == step::more && (n = ovra_atp_rx(h, instance, bytes, sizeof bytes)) > 0)
        next = take(*g_entry, bytes, n);
    if (next == step::more) return;
    drain(h, instance);
    if (next == step::send)
        send(s, cmd, *g_entry);
    else if (next == step::overflow)
        cmd.error("object text too long");
    else if (kind == OVRA_ATP_DATA_RX)
        cmd.ok();  // ESC: nothing sent
    else
        cmd.error("text entry cut");
    ovra_os_free(g_entry);
    g_entry = nullptr;
}

void atlwm2m_res_objget(at_cmd &cmd) {
    if (cmd.is_test()) {
        cmd.info("%s: (0-%d),(0-%d),(0-%d),(0-%d)", "#LWM2MOBJGET", 3, 65535, 65534, 65535);
        return cmd.ok();
    }
    if (!cmd.is_set()) return cmd.cme(kNotSupported, "***** DEFAULT *****");
    if (!cmd.count_in(2, 4)) return cmd.cme(kNotAllowed, "Parameter number mismatch");
    static constexpr uint32_t kMax[3] = {65535, 65534, 65535};
    uint32_t agent = 0, level[3] = {};
    if (!atlwm2m_res_number(cmd, 0, AT_PARAM_DIGITS, 1, &agent) || agent > 3)
        return cmd.cme(kNotAllowed, "Invalid agent");
    for (int i = 0; i + 1 < cmd.count(); ++i)
        if (!atlwm2m_res_number(cmd, i + 1, AT_PARAM_DIGITS, 5, &level[i]) || level[i] > kMax[i])
            return cmd.cme(kNotAllowed, "Invalid path");
    atlwm2m_sync s(cmd);
    if (!s.held() || !s.open({ATLWM2M_EV_OBJGET}, 0, int(agent))) return;
    auto *text = static_cast<char *>(s.lend(ATLWM2M_OUT_SIZE));
    const OVRA_LWM2M_OBJGET_T selector{
        uint16_t(agent),
        {uint8_t(cmd.count() - 1), uint16_t(level[0]), uint16_t(level[1]), uint16_t(level[2]), 0}};
    if (text == nullptr || !s.call(ovra_lwm2m_objget(s.handle(), &selector, text, ATLWM2M_OUT_SIZE))) return;
    text[ATLWM2M_OUT_SIZE - 1] = '\0';
    // The information text ends its own last line.
    size_t n = strlen(text);
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n') text[n - 2] = '\0';
    if (text[0] == '\0') return s.fail("empty object text");
    cmd.line(text);
    cmd.ok();
}
